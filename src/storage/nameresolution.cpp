// DNS name resolutions of the conversation store: every question and every answer record
// of a DNS message becomes an entry; entries with the same name (letter case ignored),
// direction, answer and reply code are merged.
#include <algorithm>
#include <string>
#include <utility>

#include "base/errors.h"
#include "storage/conversationstorage.h"

namespace morwick {

void tNameResolutionDetails::initialize(const tFQDN& NewFQDN, bool NewIsAnswer, uint8_t NewIPVersion,
                                        const tNameResolutionAnswer& NewAnswer, tMarkerSet NewMarker,
                                        tDNSRecordType NewQueryType, bool NewQueryOnly,
                                        tDNSReturnCode NewReturnCode) {
    FQDN = NewFQDN;
    isAnswer = NewIsAnswer;
    IPVersion = NewIPVersion;
    Answer = NewAnswer;
    Marker = NewMarker;
    QueryType = NewQueryType;
    QueryOnly = NewQueryOnly;
    ReplyCode = NewReturnCode;
}

void tConversationStorage::AddNameResolution(tNameResolutionEntry Value) {
    CheckIntakeClosed();
    MergeNameResolution(std::move(Value));
}

void tConversationStorage::MergeNameResolution(tNameResolutionEntry Value) {
    // The key is built in a buffer kept for it; the map copies it only for a new entry.
    Value.DictionaryKeyInto(priv_nameResolutionKey);
    const auto [item, inserted] = priv_dictNameResolutions.try_emplace(priv_nameResolutionKey, std::move(Value));
    if (inserted) return;
    tNameResolutionEntry& E = item->second;
    const tNameResolutionEntry& V = Value;
    E.FrameCount += V.FrameCount;
    // First and last values field by field, as for the other records.
    if (E.FirstFileID >= V.FirstFileID) {
        E.FirstFileID = std::min(E.FirstFileID, V.FirstFileID);
        E.FirstFrame = std::min(E.FirstFrame, V.FirstFrame);
        E.FirstFrameOffset = std::min(E.FirstFrameOffset, V.FirstFrameOffset);
        if (V.FirstFrameTime < E.FirstFrameTime) E.FirstFrameTime = V.FirstFrameTime;
    }
    if (V.LastFileID >= E.LastFileID) {
        E.LastFileID = std::max(E.LastFileID, V.LastFileID);
        E.LastFrame = std::max(E.LastFrame, V.LastFrame);
        E.LastFrameOffset = std::max(E.LastFrameOffset, V.LastFrameOffset);
        if (V.LastFrameTime > E.LastFrameTime) E.LastFrameTime = V.LastFrameTime;
    }
    E.QueryTypes |= V.QueryTypes;
    E.Attributes |= V.Attributes;
    E.Markers |= V.Markers;
}

void tConversationStorage::AddNameResolutionDetails(const tNameResolutionDetails& Details,
                                                    const tAbsoluteFileInterface& Interface,
                                                    const tFrameReference& Ref) {
    CheckIntakeClosed();
    if (Details.FQDN.FullFQDN.empty())
        throw tAssertionError("Empty FQDN (tConversationStorage.AddNameResolutionDetails)");
    tFactGroup facts;
    facts.AddNameResolution(priv_filedbindex, Details.FQDN, Details.isAnswer, Details.Answer, Details.Marker,
                            Details.QueryType, Details.QueryOnly, Details.ReplyCode, Interface, Ref);
    ApplyFacts(facts);
}

}  // namespace morwick
