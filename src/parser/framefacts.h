#pragma once
// The one exit of the parse walk towards the records: the facts of a frame (base/framefacts.h)
// read from its layers. Frames the quick walk takes are read by it; every other frame, and
// a frame whose application layer makes records of its own (DNS), takes the full walk.
// Either way the facts are the same.
#include <cstdint>

#include "base/framefacts.h"
#include "base/rawframe.h"
#include "parser/parsemaster.h"

namespace morwick {

// How the frames of a scan are walked.
struct tWalkSettings {
    tParseProcessMode Mode = ppmParseAll;
    // Whether the frames the quick walk takes (QuickWalk) go without the full walk; off,
    // every frame takes the full walk.
    bool QuickWalk = true;
};

// Adds the facts of the frame to Out; its records belong to the file FileIndex (as the
// store numbers its files). A frame without a known link layer adds nothing.
void WalkFrameFacts(const tRawFrame& Frame, const tWalkSettings& Settings, int32_t FileIndex, tFactGroup& Out);

}  // namespace morwick
