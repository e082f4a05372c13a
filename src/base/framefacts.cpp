/*
 * Appends one name resolution entry for a single DNS record and fills it where it lies in the
 * group's list, so the first and the last of each file, frame, offset and time are that one frame.
 */
#include "base/framefacts.h"

namespace morwick {

void tFactGroup::AddNameResolution(int32_t FileIndex, const tFQDN& Name, bool IsAnswer,
                                   const tNameResolutionAnswer& Answer, tMarkerSet Marker, tDNSRecordType QueryType,
                                   bool QueryOnly, tDNSReturnCode ReplyCode, const tAbsoluteFileInterface& Interface,
                                   const tFrameReference& Ref) {
    // Filled in place through this reference, so the name is copied only once.
    tNameResolutionEntry& entry = NameResolutions.emplace_back();
    entry.FirstFileID = FileIndex;
    entry.LastFileID = FileIndex;
    tInterfaceFileIDEntry iface;
    iface.initialize(Interface);
    entry.InterfaceList.push_back(iface);
    entry.FQDN = Name;
    entry.isAnswer = IsAnswer;
    entry.Answer = Answer;
    // The entry covers one frame so far, hence a count of 1.
    entry.FrameCount = 1;
    entry.FirstFrame = Ref.FrameIndex;
    entry.LastFrame = Ref.FrameIndex;
    entry.FirstFrameOffset = Ref.FileOffset;
    entry.LastFrameOffset = Ref.FileOffset;
    entry.FirstFrameTime = Ref.Timestamp;
    entry.LastFrameTime = Ref.Timestamp;
    // The set starts with this record's query type alone.
    entry.QueryTypes = tDNSRecordTypeSet{QueryType};
    entry.QueryOnly = QueryOnly;
    entry.Markers = Marker;
    entry.Attributes = Ref.Attributes;
    entry.ReplyCode = ReplyCode;
}

}  // namespace morwick
