#pragma once
// The per-frame step of a scan: the parse walk reads the facts of a frame straight into the
// store's group (parser/framefacts.h), and the store takes the frame (it applies the group
// once full, here or on its merge thread). Neither the walk nor the store knows the other;
// this is where they meet.
#include "base/rawframe.h"
#include "parser/framefacts.h"
#include "storage/conversationstorage.h"

namespace morwick {

// Walks the frame as Walk says and hands its facts to Store under the store's current file
// index. The frame stays the caller's. Inline: the scan calls it for every frame.
inline void AddFrame(tConversationStorage& Store, const tRawFrame& Frame, const tWalkSettings& Walk = {}) {
    WalkFrameFacts(Frame, Walk, Store.CurrentFileIndex(), Store.FrameFacts());
    Store.FrameAdded();
}

}  // namespace morwick
