#include "cli/scanpipeline.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

namespace morwick {

// One thread that merges the groups handed to it, in the order they come. Groups wait in a
// ring of a few, so the thread that fills them runs on while earlier ones are merged, and
// neither side has to wait for the other unless the ring is full or empty.
//
// The merge thread is mostly the faster one and so mostly waits for the next group. Waking
// a sleeping thread costs the waker more than most groups take (on a virtual machine above
// all), and the waker is the thread that parses. So the merge thread, its ring empty, spins
// a little, then naps in short and growing naps that end by themselves, and only then goes
// to sleep for good, saying so first: handing a group over wakes it only then. A side that
// waits for the ring to drain (the end of a file) wakes it from a nap too, so that the last
// groups of a small file wait for no nap. Before its naps, the merge thread does the idle
// work it was given (SetBackgroundWork), one call at a time, until a group comes or nothing is
// left to do. A side that waits for room in the ring or for the ring to drain spins a
// little, then sleeps, and is woken by the merge thread.
class tScanPipeline::tMergeWorker {
public:
    explicit tMergeWorker(tConversationStorage& Store) : priv_store(Store), priv_thread([this] { Run(); }) {}
    ~tMergeWorker() {
        AwaitDrained();  // an error of the last groups is dropped with the store
        priv_stop.store(true);
        priv_tail.fetch_add(1);
        Wake();
        priv_thread.join();
    }

    // The group being filled.
    tGroup& Current() { return priv_ring[priv_tail.load() % kRingSize]; }
    // Hands the current group over and returns the next one to fill, once there is room.
    tGroup& Publish() {
        const uint32_t tail = priv_tail.load() + 1;
        priv_tail.store(tail);
        WakeIfAsleep();
        for (uint32_t head = priv_head.load(); tail - head >= kRingSize; head = priv_head.load())
            AwaitChange(priv_head, head);
        return priv_ring[tail % kRingSize];
    }
    // Waits until every group handed over is merged; a merge error is passed on here.
    void Drain() {
        AwaitDrained();
        if (priv_error) std::rethrow_exception(std::exchange(priv_error, nullptr));
    }
    void SetIdleWork(std::function<bool()> Work) {
        priv_idleHalt.store(true);  // the idle loop makes no further call, so the lock comes soon
        std::lock_guard lock(priv_idleMutex);
        priv_idleWork = std::move(Work);
        priv_idleHalt.store(false);
    }
    // Groups handed over and not merged yet.
    uint32_t Backlog() const { return priv_tail.load() - priv_head.load(); }

private:
    // Groups of 256 frames take the parsing thread about 40 us each on real traffic; 32 of
    // them hold it through the merge thread's longer steps of idle work and naps (with 8 it
    // waited for room about 200 times a file, some 10 ms in all).
    static constexpr uint32_t kRingSize = 32;
    static constexpr int kSpins = 256;
    // The merge thread's naps while its ring is empty: from the first, doubling up to the
    // last, and this many in all before it sleeps until woken (about 5 ms of naps).
    static constexpr std::chrono::microseconds kFirstNap{20};
    static constexpr std::chrono::microseconds kLastNap{320};
    static constexpr int kNaps = 20;

    void AwaitDrained() {
        const uint32_t tail = priv_tail.load();
        if (priv_head.load() == tail) return;
        Wake();
        for (uint32_t head = priv_head.load(); head != tail; head = priv_head.load()) AwaitChange(priv_head, head);
    }
    // The filling side, after moving the tail on: wakes the merge thread if it went to sleep.
    // Seen from both threads in one order, either the merge thread saw the new tail before
    // it slept, or this sees it asleep.
    void WakeIfAsleep() {
        if (priv_asleep.load()) Wake();
    }
    // Ends the merge thread's nap or sleep; the tail was moved on before.
    void Wake() {
        std::lock_guard lock(priv_napMutex);
        priv_wake.notify_one();
    }
    // Returns once Value no longer holds From.
    static void AwaitChange(const std::atomic<uint32_t>& Value, uint32_t From) {
        for (int i = 0; i < kSpins; ++i) {
            if (Value.load() != From) return;
            SpinPause();
        }
        while (Value.load() == From) Value.wait(From);
    }
    // The merge thread's wait for the tail to leave From.
    void AwaitWork(uint32_t From) {
        for (int i = 0; i < kSpins; ++i) {
            if (priv_tail.load() != From) return;
            SpinPause();
        }
        const auto moved = [&] { return priv_tail.load() != From; };
        if (DoIdleWork(moved)) return;
        std::unique_lock lock(priv_napMutex);
        auto nap = kFirstNap;
        for (int i = 0; i < kNaps; ++i) {
            if (priv_wake.wait_for(lock, nap, moved)) return;
            nap = std::min(nap * 2, kLastNap);
        }
        priv_asleep.store(true);
        priv_wake.wait(lock, moved);
        priv_asleep.store(false);
    }
    // The idle work, while it has some and no group came; true once one came.
    template <typename Moved>
    bool DoIdleWork(const Moved& moved) {
        while (!moved() && !priv_idleHalt.load()) {
            std::lock_guard lock(priv_idleMutex);
            if (!priv_idleWork || !priv_idleWork()) break;
        }
        return moved();
    }
    static void SpinPause() {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }

    void Run() {
        for (uint32_t head = 0;; ++head) {
            AwaitWork(head);
            if (priv_stop.load()) return;
            tGroup& group = priv_ring[head % kRingSize];
            try {
                priv_store.ApplyFacts(group.Facts, &group.Notes);
            } catch (...) {
                if (!priv_error) priv_error = std::current_exception();
                group.Facts.clear();
                group.Notes.clear();
            }
            group.Frames = 0;
            priv_head.store(head + 1);
            priv_head.notify_one();
        }
    }

    tConversationStorage& priv_store;
    std::array<tGroup, kRingSize> priv_ring;
    // Groups handed over (tail) and merged (head), counted from the start; the counts
    // order the hand-over: a group and an error are written before the count moves on.
    std::atomic<uint32_t> priv_tail{0};
    std::atomic<uint32_t> priv_head{0};
    std::atomic<bool> priv_stop{false};
    std::atomic<bool> priv_asleep{false};  // the merge thread sleeps until woken
    std::mutex priv_napMutex;                // with priv_wake: the merge thread's naps and sleep
    std::condition_variable priv_wake;
    std::exception_ptr priv_error;
    std::mutex priv_idleMutex;  // held while the idle work runs
    std::atomic<bool> priv_idleHalt{false};  // the idle work is being replaced
    std::function<bool()> priv_idleWork;
    std::thread priv_thread;  // last: starts once the members above exist
};

tScanPipeline::tScanPipeline(tConversationStorage& Store, const tScanPipelineSettings& Settings)
    : priv_store(Store), priv_settings(Settings) {
    priv_settings.GroupFrames = std::max(priv_settings.GroupFrames, 1);
    if (priv_settings.MergeThread) {
        priv_worker = std::make_unique<tMergeWorker>(Store);
        priv_pending = &priv_worker->Current();
    }
    priv_store.setIntakeOpen(true);
}

tScanPipeline::~tScanPipeline() {
    try {
        Flush();
    } catch (...) {
        // the error of a scan that is given up anyway
    }
    priv_worker.reset();
    priv_store.setIntakeOpen(false);
}

void tScanPipeline::CompleteGroup() {
    if (!priv_worker) {
        priv_store.ApplyFacts(priv_pending->Facts);
        priv_pending->Frames = 0;
        return;
    }
    // While the merge thread lags behind on a store too large for the caches, this thread
    // notes the group's records for it, so that the two share the work whichever has more
    // of it.
    if (priv_worker->Backlog() >= priv_settings.NoteBacklog &&
        priv_store.RecordsApplied() >= priv_settings.NoteFromRecords)
        priv_store.NoteRecords(priv_pending->Facts, priv_pending->Notes);
    priv_pending = &priv_worker->Publish();
}

void tScanPipeline::Flush() {
    if (priv_worker) priv_worker->Drain();
    priv_store.ApplyFacts(priv_pending->Facts);
    priv_pending->Frames = 0;
    priv_store.setIntakeOpen(false);
}

uint32_t tScanPipeline::GroupsWaiting() const { return priv_worker ? priv_worker->Backlog() : 0; }

void tScanPipeline::SetBackgroundWork(std::function<bool()> Work) {
    if (priv_worker) priv_worker->SetIdleWork(std::move(Work));
}

}  // namespace morwick
