#pragma once
// The scan pipeline: the per-frame path of a scan and every thread and queue it uses.
//
//   loader -> parse walk -> group of facts -> [ring of groups] -> store
//
// The thread that reads the capture walks each frame into the facts of the group being
// filled (parser/framefacts.h); a full group goes to the store (storage/conversationstorage.h),
// which applies it by its merge rules. With a merge thread, full groups wait in a ring and a
// second thread applies them while the next ones are filled; that thread also does the
// pipeline's background work (the loader's work on the mapped file ahead of the reader)
// while it waits. Neither the walk nor the store knows the other, nor any thread: this is
// where they meet.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "base/framefacts.h"
#include "base/rawframe.h"
#include "parser/framefacts.h"
#include "storage/conversationstorage.h"

namespace morwick {

struct tScanPipelineSettings {
    // Frames whose facts are kept before they go to the store together.
    int32_t GroupFrames = 1;
    // Whether a second thread applies the groups.
    bool MergeThread = false;
    // While at least this many groups wait for the merge thread, and once the store holds
    // at least NoteFromRecords records, the filling thread notes the records a group
    // touches before it hands the group over, so that the merge thread fetches them a few
    // updates ahead (the records of a smaller store stay in the caches, where that gains
    // nothing). The store ends up the same either way.
    uint32_t NoteBacklog = 3;
    size_t NoteFromRecords = size_t{1} << 15;
};

class tScanPipeline {
public:
    // The store's intake is open from here, and from every Add after a Flush, until Flush.
    explicit tScanPipeline(tConversationStorage& Store, const tScanPipelineSettings& Settings = {});
    // Applies what is kept (an error is dropped then: Flush first to see it) and ends the
    // merge thread.
    ~tScanPipeline();
    tScanPipeline(const tScanPipeline&) = delete;
    tScanPipeline& operator=(const tScanPipeline&) = delete;

    // Walks the frame as Walk says and takes its facts, under the store's current file
    // index. The frame stays the caller's. Inline: the scan calls it for every frame.
    void Add(const tRawFrame& Frame, const tWalkSettings& Walk = {}) {
        if (priv_pending->Frames == 0) priv_store.setIntakeOpen(true);
        WalkFrameFacts(Frame, Walk, priv_store.CurrentFileIndex(), priv_pending->Facts);
        if (++priv_pending->Frames >= priv_settings.GroupFrames) CompleteGroup();
    }
    // Applies everything kept and waits for the merge thread; the store may be read then,
    // until the next Add. An error of a merge on the merge thread comes out here or from
    // a later Add.
    void Flush();

    // Work the merge thread does while it waits for groups: called again and again, each
    // time it finds no group waiting, while it returns true. Work must not throw. Setting
    // other work, or none, waits for a call under way to end, so that what the work touches
    // may go after. Without a merge thread it is never called.
    void SetBackgroundWork(std::function<bool()> Work);
    // Full groups handed to the merge thread and not applied yet.
    uint32_t GroupsWaiting() const;

    // The group being filled, with the frames whose facts it holds.
    struct tGroup {
        tFactGroup Facts;
        tConversationStorage::tRecordNotes Notes;  // of the records the facts touch, when noted
        int32_t Frames = 0;
    };

private:
    class tMergeWorker;
    // A full group: applied now, or handed to the merge thread.
    void CompleteGroup();

    tConversationStorage& priv_store;
    tScanPipelineSettings priv_settings;
    tGroup priv_ownGroup;  // the group while no merge thread runs
    std::unique_ptr<tMergeWorker> priv_worker;
    tGroup* priv_pending = &priv_ownGroup;  // the group being filled
};

// One frame straight into the store, with no pipeline: for tools and tests that feed a few
// frames and read the store between them.
inline void AddFrame(tConversationStorage& Store, const tRawFrame& Frame, const tWalkSettings& Walk = {}) {
    thread_local tFactGroup facts;
    WalkFrameFacts(Frame, Walk, Store.CurrentFileIndex(), facts);
    Store.ApplyFacts(facts);
}

}  // namespace morwick
