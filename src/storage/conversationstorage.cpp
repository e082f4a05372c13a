#include "storage/conversationstorage.h"

#include <algorithm>
#include <array>
#include <utility>
#include <type_traits>

#include <fmt/format.h>

#include "base/distinctcount.h"
#include "base/errors.h"

namespace morwick {

// What one frame tells every record it touches, under the names of a record's fields, so
// that the merge rule reads a frame as it reads a stored record that saw one frame. The
// attributes and markers are those of the layer being applied.
struct tConversationStorage::tFrameSight {
    tConversationAttributeSet Attributes;  // the frame's attributes, caSingleFrame among them
    tMarkerSet Markers;
    int32_t OriginFileIndex = 0;  // the store's file index when the frame came
    int32_t FirstFileID = 0;
    int32_t LastFileID = 0;
    int64_t FirstFrame = 0;  // the frame's number
    int64_t LastFrame = 0;
    int64_t FirstFrameOffset = 0;
    int64_t LastFrameOffset = 0;
    tFrameTimeStamp OriginTimestamp;
    tFrameTimeStamp FirstFrameTime;
    tFrameTimeStamp LastFrameTime;
    tInterfaceFileIDList InterfaceList;  // the frame's interface, one entry
    uint32_t WireSize = 0;

    // The part of the records taken (setPart; Partial: not all), and the number of the
    // next sighting.
    bool Partial = false;
    uint64_t PartFrom = 0;
    uint64_t PartTo = 0;
    uint64_t* Sightings = nullptr;
    tKeyCounts* Counts = nullptr;  // counting keys (StartCounting): nothing is applied

    // The group's record notes (none: the records are looked up as they come), and whether
    // they are being noted or used.
    std::vector<tRecordNote>* Notes = nullptr;
    bool Noting = false;
    size_t Next = 0;  // the note of the next record applied
};

// The dictionaries' distinct counts, in the order of kKindOf.
struct tConversationStorage::tKeyCounts {
    std::array<tDistinctCount, 9> Kinds;
};

namespace {

// Each record kind's place among the distinct counts.
template <typename R>
constexpr size_t kKindOf = std::is_same_v<R, tMACEndpoint>         ? 0
                           : std::is_same_v<R, tMACConversation>   ? 1
                           : std::is_same_v<R, tIPv4Endpoint>      ? 2
                           : std::is_same_v<R, tIPv4Conversation>  ? 3
                           : std::is_same_v<R, tIPv6Endpoint>      ? 4
                           : std::is_same_v<R, tIPv6Conversation>  ? 5
                           : std::is_same_v<R, tTCPConversation>   ? 6
                           : std::is_same_v<R, tUDPConversation>   ? 7
                                                                   : 8;

// The part hash of a key of the given hash: mixed again, as the map uses its bits for slots
// and tags.
uint64_t PartHashOf(uint64_t Hash) { return (Hash * 0x9E3779B97F4A7C15ull) >> 32; }

// Typical captures hold a few hundred to a few thousand conversations per kind; larger
// ones grow the maps as they go.
constexpr size_t kInitialBuckets = 512;

template <typename R>
constexpr bool kIsConversation = requires(R r) { r.OriginAddressPair; };
template <typename R>
constexpr bool kIsTCP = std::is_same_v<R, tTCPConversation>;

// MAC endpoints name their frame numbers differently (and keep them in 32 bits).
template <typename R>
auto& FirstFrameOf(R& r) {
    if constexpr (std::is_same_v<std::remove_const_t<R>, tMACEndpoint>) return r.FirstFrameIndex;
    else return r.FirstFrame;
}
template <typename R>
auto& LastFrameOf(R& r) {
    if constexpr (std::is_same_v<std::remove_const_t<R>, tMACEndpoint>) return r.LastFrameIndex;
    else return r.LastFrame;
}
template <typename R>
using tFrameNumberOf = std::remove_reference_t<decltype(FirstFrameOf(std::declval<R&>()))>;

// IP endpoints keep a TTL (IPv4) or hop limit (IPv6); their names struct tells which field
// and the marker of the packets whose own header tells it.
template <typename R>
constexpr bool kHasHopLimit = requires { R::kHopLimit; };
template <typename R>
auto& HopLimitOf(R& r) {
    return r.*std::remove_const_t<R>::kHopLimit;
}

// --- The merge rule: V (a record, or a frame as tFrameSight) merged into the stored E ---

// The part every kind shares: attributes, interfaces, first and last occurrence, markers.
// vAttributes are V's attributes as they count here (a conversation's flipped mark
// removed); SameSource() tells whether V's first frame came from E's first frame's source
// (asked of conversations only).
template <typename R, typename V, typename SameSource>
void MergeShared(R& E, const V& v, tConversationAttributeSet vAttributes, SameSource SameSourceAsStored) {
    if (vAttributes.has(caSingleFrame)) {
        if (!E.Attributes.has(caTimeOutOfOrder) && v.OriginFileIndex == E.LastFileID &&
            v.OriginTimestamp < E.LastFrameTime)
            E.Attributes.add(caTimeOutOfOrder);
        if constexpr (kIsConversation<R>) {
            if (E.Attributes.has(caOneSidedCommunication) && !SameSourceAsStored())
                E.Attributes.remove(caOneSidedCommunication);
        }
        vAttributes.remove(caSingleFrame);
    }

    // Both lists mostly hold one entry of the same file (every frame of a scan does): then
    // the flags are compared and ored in place, and the file set does not change.
    const tInterfaceFileIDEntry* vOne = v.InterfaceList.SoleEntry();
    tInterfaceFileIDEntry* eOne = vOne ? E.InterfaceList.SoleEntryOf(vOne->FileIndex) : nullptr;
    if (eOne != nullptr) {
        if (v.OriginFileIndex == E.LastFileID && eOne->InterfaceFlags != vOne->InterfaceFlags)
            E.Attributes.add(caMultipleInterfaces);
    } else if (v.OriginFileIndex == E.LastFileID && !E.InterfaceList.empty() && !v.InterfaceList.empty() &&
               E.InterfaceList[0].FileIndex == v.InterfaceList[0].FileIndex &&
               E.InterfaceList[0].InterfaceFlags != v.InterfaceList[0].InterfaceFlags) {
        E.Attributes.add(caMultipleInterfaces);
    }

    // One-sided only while every merged record is one-sided.
    if (!E.Attributes.has(caOneSidedCommunication)) vAttributes.remove(caOneSidedCommunication);
    else if (!vAttributes.has(caOneSidedCommunication)) E.Attributes.remove(caOneSidedCommunication);

    E.Attributes |= vAttributes;
    if (E.Attributes.has(caSingleFrame)) {
        E.Attributes.remove(caSingleFrame);
        E.OriginTimestamp.initialize();
    }

    if (eOne != nullptr) {
        eOne->InterfaceFlags |= vOne->InterfaceFlags;
    } else if constexpr (kIsTCP<R>) {
        if (!E.Attributes.has(caSpansMultipleFiles) && !SameFileSet(E.InterfaceList, v.InterfaceList))
            E.Attributes.add(caSpansMultipleFiles);
        MergeInterfaceListInto(E.InterfaceList, v.InterfaceList);
    } else {
        MergeInterfaceListInto(E.InterfaceList, v.InterfaceList);
        if (!E.Attributes.has(caSpansMultipleFiles) && E.InterfaceList.size() > 1)
            E.Attributes.add(caSpansMultipleFiles);
    }

    using tFileNo = decltype(E.FirstFileID);
    using tFrameNo = tFrameNumberOf<R>;
    // Each field moves only one way; written only when it moves (mostly the last ones).
    if (E.FirstFileID >= v.FirstFileID) {
        if (v.FirstFileID < E.FirstFileID) E.FirstFileID = static_cast<tFileNo>(v.FirstFileID);
        const auto first = static_cast<tFrameNo>(FirstFrameOf(v));
        if (first < FirstFrameOf(E)) FirstFrameOf(E) = first;
        if (v.FirstFrameOffset < E.FirstFrameOffset) E.FirstFrameOffset = v.FirstFrameOffset;
        if (v.FirstFrameTime < E.FirstFrameTime) E.FirstFrameTime = v.FirstFrameTime;
    }
    if (v.LastFileID >= E.LastFileID) {
        if (v.LastFileID > E.LastFileID) E.LastFileID = static_cast<tFileNo>(v.LastFileID);
        const auto last = static_cast<tFrameNo>(LastFrameOf(v));
        if (last > LastFrameOf(E)) LastFrameOf(E) = last;
        if (v.LastFrameOffset > E.LastFrameOffset) E.LastFrameOffset = v.LastFrameOffset;
        if (v.LastFrameTime > E.LastFrameTime) E.LastFrameTime = v.LastFrameTime;
    }

    E.Markers |= v.Markers;
}

// Only a packet's own header tells its TTL / hop limit; records from ARP, ICMP quotes or a
// database say nothing about it.
template <typename R>
void MergeHopLimit(R& E, tMarkerSet vMarkers, uint8_t vHopLimit) {
    if (vMarkers == tMarkerSet{R::kOwnHeader} && vHopLimit != 0) {
        uint8_t& hop = HopLimitOf(E);
        if (hop == 0) hop = vHopLimit;
        else if (hop != vHopLimit) E.Attributes.add(caMultiTTL);
    }
}

// --- TCP additions to the merge rule ---

// Counts V's payload to the side that sent it; whether that was the server (nothing is
// counted while E's client is unknown).
bool AccountTCPPayload(tTCPConversation& E, const tIPAddress& Sender, int32_t PayloadBytes) {
    if (E.ClientIP.isZeroAddress()) return false;
    const bool fromServer = !(Sender == E.ClientIP);
    if (fromServer) E.ServerPayloadBytes += PayloadBytes;
    else E.ClientPayloadBytes += PayloadBytes;
    E.PayloadBytes = static_cast<int32_t>(static_cast<uint32_t>(E.ClientPayloadBytes + E.ServerPayloadBytes));
    return fromServer;
}

int64_t WholeSecondsBetween(const tDateTime& a, const tDateTime& b) {
    const int64_t ms = a.ms >= b.ms ? a.ms - b.ms : b.ms - a.ms;
    return ms / 1000;
}

// The TCP fields one segment gives its record; a record that saw one segment holds them.
struct tSegmentRecord {
    bool SynSeen = false;
    bool FinSeen = false;
    bool RstSeen = false;
    tTCPFlagMask Flags;
    uint8_t SessionStatus = 0;
    tIPAddress ClientIP;
    tFrameTimeStamp SynTimestamp;
    uint32_t InitialSequenceNo = 0;
    uint32_t HandshakeThird = 0;
    int64_t ClientPayloadBytes = 0;
    uint32_t LastSeenSequence = 0;
    int32_t PayloadBytes = 0;
    tFrameTimeStamp FirstFrameTime;  // the segment's time
};

// Client, flags and session state of V (a record or a segment) merged into E; FromServer
// as AccountTCPPayload told.
template <typename V>
void MergeTCPSession(tTCPConversation& E, const V& v, bool FromServer) {
    if (!v.ClientIP.isZeroAddress() && E.ClientIP.isZeroAddress()) E.ClientIP = v.ClientIP;
    E.SynSeen = E.SynSeen || v.SynSeen;
    E.FinSeen = E.FinSeen || v.FinSeen;
    E.RstSeen = E.RstSeen || v.RstSeen;

    if (E.SessionStatus == 1) {
        if (!(v.ClientIP == E.ClientIP)) {
            if (v.SessionStatus == 1) E.SessionStatus = 3;
            if (v.SessionStatus == 2) E.SessionStatus = 4;
            if (v.RstSeen) {
                E.SessionStatus = 5;
                E.Attributes.add(caTCPSYNReset);
            }
        } else if (v.SessionStatus == 1 && v.InitialSequenceNo == E.InitialSequenceNo) {
            ++E.SynRetries;
            E.Attributes.add(caTCPMultiSYNRetry);
        }
    } else if (E.SessionStatus == 7 && v.SynSeen && v.SynTimestamp != E.SynTimestamp) {
        E.Attributes.add(caTCPPortReused);
    }

    if (v.FinSeen || v.RstSeen) {
        E.FinTimestamp = v.FirstFrameTime;
        switch (E.SessionStatus) {
            case 0: E.SessionStatus = 8; break;
            case 4: E.SessionStatus = 9; break;
            case 6:
                if (E.ClientPayloadBytes != 0 || E.ServerPayloadBytes != 0 || !FromServer ||
                    E.HandshakeThirdTime.datetime.ms == 0) {
                    E.SessionStatus = 7;
                } else {
                    // The server closed a socket on which the client never sent anything: a
                    // quick close is a refusal, a late one a time-out on the idle client.
                    const int64_t s = WholeSecondsBetween(v.FirstFrameTime.datetime, E.HandshakeThirdTime.datetime);
                    const int64_t r = E.InitialRTTns / 1'000'000'000;
                    E.SessionStatus = (s > 0 && s > 2 * r) ? 11 : 10;
                }
                break;
            default: break;  // 7 stays 7, the others do not change
        }
    }

    if (E.InitialRTTns == 0) {
        if (v.SynSeen && v.InitialSequenceNo > 0) {
            E.InitialSequenceNo = v.InitialSequenceNo;
            E.SynTimestamp = v.SynTimestamp;
        }
        if (!v.SynSeen && !v.FinSeen && !v.RstSeen && E.InitialSequenceNo > 0 &&
            v.LastSeenSequence == E.HandshakeThird) {
            E.InitialRTTns = NanosecondsBetween(v.FirstFrameTime, E.SynTimestamp);
            E.SessionStatus = 6;
            E.HandshakeThirdTime = v.FirstFrameTime;
            if (++E.HandshakeCount > 1) E.Attributes.add(caTCPMultiSession);
        }
    }

    E.Flags |= v.Flags;
}

// A stored record V merged into E.
template <typename R>
void MergeInto(R& E, const R& V) {
    bool fromServer = false;
    if constexpr (kIsTCP<R>) {
        // V's sender, read from V's direction.
        const tIPAddress& sender = V.Attributes.has(caAddressPairFlipped) ? V.SocketPair.Destination.IPAddress
                                                                         : V.SocketPair.Source.IPAddress;
        fromServer = AccountTCPPayload(E, sender, V.PayloadBytes);
    }
    auto vAttributes = V.Attributes;
    // The flipped mark keeps the direction of the record's first frame.
    if constexpr (kIsConversation<R>) vAttributes.remove(caAddressPairFlipped);
    MergeShared(E, V, vAttributes, [&] {
        if constexpr (kIsConversation<R>) return V.OriginAddressPair.Source == E.OriginAddressPair.Source;
        else return true;
    });

    if constexpr (kIsConversation<R>) {
        E.FramesSrcToDst += V.FramesSrcToDst;
        E.FramesDstToSrc += V.FramesDstToSrc;
        E.BytesSrcToDst += V.BytesSrcToDst;
        E.BytesDstToSrc += V.BytesDstToSrc;
    } else {
        E.FramesReceived += V.FramesReceived;
        E.FramesSent += V.FramesSent;
        E.BytesReceived += V.BytesReceived;
        E.BytesSent += V.BytesSent;
    }
    if constexpr (kIsTCP<R>) MergeTCPSession(E, V, fromServer);
    if constexpr (kHasHopLimit<R>) MergeHopLimit(E, V.Markers, HopLimitOf(V));
}

template <typename Map, typename R>
void MergeRecord(Map& map, const R& Value) {
    auto [it, inserted] = map.try_emplace(Value.BinaryKey(), Value);
    if (inserted) {
        if constexpr (kIsTCP<R>) {
            // A conversation that did not start with a SYN gets its client from the ports.
            R& stored = it->second;
            if (!stored.Flags.has(tcpSYN)) stored.ClientIP = ClientAddressByPorts(stored.SocketPair);
        }
        return;
    }
    R& E = it->second;
    if (&E == &Value) {
        // A stored record merged into itself: work from a copy, as E changes under way.
        const R copy = Value;
        MergeInto(E, copy);
    } else {
        MergeInto(E, Value);
    }
}

// --- A frame applied to the records of one layer ---

// While the merge thread lags behind, the adding thread notes the hash of every record a
// group's layer facts touch (tFrameSight::Noting; nothing of the store is read then). The
// merge thread then looks every record up by its noted hash and asks, a few records ahead, for
// the index slots and then the items the next lookups need, so that they wait for memory
// side by side instead of one after the other. A group without notes is applied as it
// comes.
constexpr size_t kSlotsAhead = 16;
constexpr size_t kItemsAhead = 8;

template <typename Map>
void PrefetchSlotOf(const void* map, uint64_t Hash) {
    static_cast<const Map*>(map)->PrefetchSlotHashed(Hash);
}
template <typename Map>
void PrefetchItemOf(const void* map, uint64_t Hash) {
    static_cast<const Map*>(map)->PrefetchItemHashed(Hash);
}

// The record of Key, and whether the frame S is its first: a new record takes the fields
// every kind takes from its first frame, with the attributes NewAttributes. Null while
// the hashes are noted.
template <typename Map, typename Sighting>
std::pair<typename Map::mapped_type*, bool> Sight(Map& map, const typename Map::key_type& Key, Sighting& S,
                                                  tConversationAttributeSet NewAttributes) {
    using R = typename Map::mapped_type;
    uint64_t hash = 0;  // of the noted hashes; worked out below without notes
    uint64_t number = 0;
    if (S.Counts != nullptr) {
        if (!S.Noting) S.Counts->Kinds[kKindOf<R>].Add(Map::HashOf(Key));
        return {nullptr, false};
    }
    if (S.Partial) {
        // Every sighting counts, taken or not, so that each pass numbers alike.
        if (!S.Noting) number = (*S.Sightings)++;
        const uint64_t part = PartHashOf(Map::HashOf(Key));
        if (part < S.PartFrom || part >= S.PartTo) return {nullptr, false};
    }
    if (S.Noting) {
        S.Notes->push_back({Map::HashOf(Key), &map, &PrefetchSlotOf<Map>, &PrefetchItemOf<Map>});
        return {nullptr, false};
    }
    if (S.Notes != nullptr) {
        const auto& notes = *S.Notes;
        const size_t at = S.Next++;
        if (at >= notes.size()) throw tAssertionError("Record notes out of step (tConversationStorage.ApplyFacts)");
        if (at + kSlotsAhead < notes.size()) {
            const auto& ahead = notes[at + kSlotsAhead];
            ahead.PrefetchSlot(ahead.Map, ahead.Hash);
        }
        if (at + kItemsAhead < notes.size()) {
            const auto& ahead = notes[at + kItemsAhead];
            ahead.PrefetchItem(ahead.Map, ahead.Hash);
        }
        hash = notes[at].Hash;
    }
    // One of the records the frames before touched last needs no look-up.
    if (auto* recent = map.recent(Key)) return {&recent->second, false};
    if (S.Notes == nullptr) hash = Map::HashOf(Key);
    auto [item, isNew] = map.try_emplace_hashed(Key, hash);
    R& r = item->second;
    if (isNew && S.Partial) map.NumberNewest(number);
    if (isNew) {
        r.FirstFileID = S.OriginFileIndex;
        r.LastFileID = S.OriginFileIndex;
        r.OriginFileIndex = S.OriginFileIndex;
        r.InterfaceList = S.InterfaceList;
        r.FirstFrameTime = S.OriginTimestamp;
        r.LastFrameTime = S.OriginTimestamp;
        r.OriginTimestamp = S.OriginTimestamp;
        FirstFrameOf(r) = static_cast<tFrameNumberOf<R>>(S.FirstFrame);
        LastFrameOf(r) = static_cast<tFrameNumberOf<R>>(S.LastFrame);
        r.FirstFrameOffset = S.FirstFrameOffset;
        r.LastFrameOffset = S.LastFrameOffset;
        r.Attributes = NewAttributes;
        r.Markers = S.Markers;
    }
    return {&r, isNew};
}

// How an endpoint counts a frame.
enum class tEndpointCount { Sent, Received, None };

// The endpoint of Address (the field Address of R) sighted in the frame; HopLimit is the
// TTL or hop limit the frame tells for it (0: none).
template <auto AddressField, typename Map, typename A, typename Sighting>
void SightEndpoint(Map& map, const A& Address, Sighting& S, tEndpointCount Count, uint8_t HopLimit = 0) {
    using R = typename Map::mapped_type;
    auto [record, isNew] = Sight(map, Address.BinaryKey(), S, S.Attributes);
    if (record == nullptr) return;  // noted
    R& E = *record;
    if (isNew) {
        E.*AddressField = Address;
        if constexpr (kHasHopLimit<R>) HopLimitOf(E) = HopLimit;
    } else {
        MergeShared(E, S, S.Attributes, [] { return true; });
        if constexpr (kHasHopLimit<R>) MergeHopLimit(E, S.Markers, HopLimit);
    }
    switch (Count) {
        case tEndpointCount::Sent:
            E.FramesSent += 1;
            E.BytesSent += S.WireSize;
            break;
        case tEndpointCount::Received:
            E.FramesReceived += 1;
            E.BytesReceived += S.WireSize;
            break;
        case tEndpointCount::None: break;  // ARP tells who is there, not what was sent
    }
}

// The address a conversation's direction is told by: the address of a socket.
const tIPAddress& AddressOf(const tIPSocket& s) { return s.IPAddress; }
template <typename A>
const A& AddressOf(const A& a) {
    return a;
}

// How a conversation takes a frame.
struct tConversationSight {
    bool Counted = true;      // counts frames and bytes in the frame's direction
    bool MarkFlipped = true;  // a first frame against the normalised direction marks it
};

// The conversation keyed Key sighted in the frame S; Flipped: the frame went against the
// normalised direction, that is its source address is not the normalised source address
// (addresses only: a segment between two ports of one host counts source to destination).
// Origin() gives the pair as the frame carried it, for a new record; SameSource(Stored)
// whether the frame came from the source Stored of the stored record's first frame. Null
// while the hashes are noted.
template <auto PairField, typename Map, typename Sighting, typename MakeOrigin, typename FromSource>
std::pair<typename Map::mapped_type*, bool> SightKeyedConversation(Map& map, const typename Map::key_type& Key,
                                                                   bool Flipped, MakeOrigin Origin,
                                                                   FromSource SameSource, Sighting& S,
                                                                   tConversationSight How) {
    tConversationAttributeSet attributes = S.Attributes;
    attributes.add(caOneSidedCommunication);
    tConversationAttributeSet newAttributes = attributes;
    if (Flipped && How.MarkFlipped) newAttributes.add(caAddressPairFlipped);
    auto [record, isNew] = Sight(map, Key, S, newAttributes);
    if (record == nullptr) return {nullptr, false};  // noted
    auto& E = *record;
    if (isNew) {
        const auto origin = Origin();
        auto pair = origin;
        pair.normalize();
        E.*PairField = pair;
        E.OriginAddressPair = origin;
    } else {
        MergeShared(E, S, attributes, [&] { return SameSource(E.OriginAddressPair.Source); });
    }
    if (How.Counted) {
        if (Flipped) {
            E.FramesDstToSrc += 1;
            E.BytesDstToSrc += S.WireSize;
        } else {
            E.FramesSrcToDst += 1;
            E.BytesSrcToDst += S.WireSize;
        }
    }
    return {&E, isNew};
}

// The conversation of the pair Origin (as the frame carried it; the field PairField of R
// holds it normalised) sighted in the frame.
template <auto PairField, typename Map, typename P, typename Sighting>
std::pair<typename Map::mapped_type*, bool> SightConversation(Map& map, const P& Origin, Sighting& S,
                                                              tConversationSight How = {}) {
    P pair = Origin;
    pair.normalize();
    const bool flipped = !(AddressOf(pair.Source) == AddressOf(Origin.Source));
    return SightKeyedConversation<PairField>(
        map, pair.BinaryKey(), flipped, [&] { return Origin; },
        [&](const auto& Stored) { return Origin.Source == Stored; }, S, How);
}

template <typename Map, typename Key>
const typename Map::mapped_type* FindIn(const Map& map, const Key& key) {
    const auto* item = map.lookup(key);
    return item ? &item->second : nullptr;
}
}  // namespace

tConversationStorage::tConversationStorage() {
    priv_dictMACEndpoints.reserve(kInitialBuckets);
    priv_dictMACConversations.reserve(kInitialBuckets);
    priv_dictIPv4Endpoints.reserve(kInitialBuckets);
    priv_dictIPv4Conversations.reserve(kInitialBuckets);
    priv_dictIPv6Endpoints.reserve(kInitialBuckets);
    priv_dictIPv6Conversations.reserve(kInitialBuckets);
    priv_dictTCPConversations.reserve(kInitialBuckets);
    priv_dictUDPConversations.reserve(kInitialBuckets);
}

tConversationStorage::~tConversationStorage() = default;

void tConversationStorage::Clear() {
    CheckIntakeClosed();
    priv_dictMACEndpoints.clear();
    priv_dictMACConversations.clear();
    priv_dictIPv4Endpoints.clear();
    priv_dictIPv4Conversations.clear();
    priv_dictIPv6Endpoints.clear();
    priv_dictIPv6Conversations.clear();
    priv_dictTCPConversations.clear();
    priv_dictUDPConversations.clear();
    priv_dictNameResolutions.clear();
    priv_recordsApplied.store(0, std::memory_order_relaxed);
    priv_overLimit.store(false, std::memory_order_relaxed);
    priv_sightings = 0;
    priv_counts.reset();
}

void tConversationStorage::CheckIntakeClosed() const {
    if (priv_intakeOpen)
        throw tAssertionError("Conversation store used while frames are on their way in (tConversationStorage)");
}

const tMACEndpoint* tConversationStorage::FindMACEndpoint(const tMACAddress& Address) const {
    CheckIntakeClosed();
    return FindIn(priv_dictMACEndpoints, Address.BinaryKey());
}
const tIPv4Endpoint* tConversationStorage::FindIPv4Endpoint(const tIPv4Address& Address) const {
    CheckIntakeClosed();
    return FindIn(priv_dictIPv4Endpoints, Address.BinaryKey());
}
const tIPv6Endpoint* tConversationStorage::FindIPv6Endpoint(const tIPv6Address& Address) const {
    CheckIntakeClosed();
    return FindIn(priv_dictIPv6Endpoints, Address.BinaryKey());
}
const tMACConversation* tConversationStorage::FindMACConversation(const tMACAddressPair& Pair) const {
    CheckIntakeClosed();
    return FindIn(priv_dictMACConversations, Pair.BinaryKey());
}
const tIPv4Conversation* tConversationStorage::FindIPv4Conversation(const tIPv4AddressPair& Pair) const {
    CheckIntakeClosed();
    return FindIn(priv_dictIPv4Conversations, Pair.BinaryKey());
}
const tIPv6Conversation* tConversationStorage::FindIPv6Conversation(const tIPv6AddressPair& Pair) const {
    CheckIntakeClosed();
    return FindIn(priv_dictIPv6Conversations, Pair.BinaryKey());
}
const tTCPConversation* tConversationStorage::FindTCPConversation(const tIPSocketPair& Pair) const {
    CheckIntakeClosed();
    return FindIn(priv_dictTCPConversations, Pair.BinaryKey());
}
const tUDPConversation* tConversationStorage::FindUDPConversation(const tIPSocketPair& Pair) const {
    CheckIntakeClosed();
    return FindIn(priv_dictUDPConversations, Pair.BinaryKey());
}


// ---- Frame groups ----

// The layer facts were written by the other thread and sit in its caches: they are asked
// for this many layers ahead, so that they travel over while the records are updated.
constexpr size_t kLayersAhead = 4;

void tConversationStorage::ApplyLayers(const tFactGroup& Facts, tFrameSight& Sight) {
    uint32_t sightFrame = UINT32_MAX;
    const tLayerFacts* const layers = Facts.Layers.data();
    const size_t count = Facts.Layers.size();
    for (size_t at = 0; at < count; ++at) {
        if (at + kLayersAhead < count) {
            const char* ahead = reinterpret_cast<const char*>(layers + at + kLayersAhead);
            for (size_t line = 0; line < sizeof(tLayerFacts); line += 64) __builtin_prefetch(ahead + line);
        }
        const tLayerFacts& layer = layers[at];
        if (layer.Frame != sightFrame) {
            sightFrame = layer.Frame;
            const tFrameFacts& frame = Facts.Frames[layer.Frame];
            const int32_t fileIndex = frame.Interface.FileIndex;
            Sight.OriginFileIndex = fileIndex;
            Sight.FirstFileID = fileIndex;
            Sight.LastFileID = fileIndex;
            Sight.FirstFrame = frame.FrameIndex;
            Sight.LastFrame = frame.FrameIndex;
            Sight.FirstFrameOffset = frame.FileOffset;
            Sight.LastFrameOffset = frame.FileOffset;
            Sight.OriginTimestamp = frame.Timestamp;
            Sight.FirstFrameTime = frame.Timestamp;
            Sight.LastFrameTime = frame.Timestamp;
            tInterfaceFileIDEntry entry;
            entry.initialize(frame.Interface);
            Sight.InterfaceList.clear();
            Sight.InterfaceList.push_back(entry);
            Sight.WireSize = frame.WireSize;
        }
        Sight.Attributes = layer.Attributes;
        (this->*kAppliers[layer.Kind])(layer, Sight);
    }
}

void tConversationStorage::NoteRecords(const tFactGroup& Facts, tRecordNotes& Notes) {
    tFrameSight sight;
    sight.Partial = !TakesAll();
    sight.PartFrom = priv_partFrom;
    sight.PartTo = priv_partTo;
    sight.Counts = priv_counts.get();
    Notes.clear();
    sight.Notes = &Notes;
    sight.Noting = true;
    ApplyLayers(Facts, sight);
}

void tConversationStorage::ApplyFacts(tFactGroup& Facts, tRecordNotes* Notes) {
    tFrameSight sight;
    sight.Partial = !TakesAll();
    sight.PartFrom = priv_partFrom;
    sight.PartTo = priv_partTo;
    sight.Sightings = &priv_sightings;
    sight.Counts = priv_counts.get();
    if (Notes && !Notes->empty()) {
        tRecordNotes& notes = *Notes;
        sight.Notes = Notes;
        for (size_t i = 0; i < std::min(kSlotsAhead, notes.size()); ++i) notes[i].PrefetchSlot(notes[i].Map, notes[i].Hash);
        for (size_t i = 0; i < std::min(kItemsAhead, notes.size()); ++i) notes[i].PrefetchItem(notes[i].Map, notes[i].Hash);
    }
    ApplyLayers(Facts, sight);
    Facts.Layers.clear();
    Facts.Frames.clear();
    if (Notes) Notes->clear();
    for (tNameResolutionEntry& entry : Facts.NameResolutions) {
        if (priv_counts) {
            entry.DictionaryKeyInto(priv_nameResolutionKey);
            priv_counts->Kinds[8].Add(tNameResolutionMap::HashOf(priv_nameResolutionKey));
            continue;
        }
        if (!sight.Partial) {
            MergeNameResolution(std::move(entry));
            continue;
        }
        const uint64_t number = priv_sightings++;
        entry.DictionaryKeyInto(priv_nameResolutionKey);
        const uint64_t part = PartHashOf(tNameResolutionMap::HashOf(priv_nameResolutionKey));
        if (part < priv_partFrom || part >= priv_partTo) continue;
        const size_t before = priv_dictNameResolutions.size();
        MergeNameResolution(std::move(entry));
        if (priv_dictNameResolutions.size() > before) priv_dictNameResolutions.NumberNewest(number);
    }
    Facts.NameResolutions.clear();
    priv_recordsApplied.store(priv_dictMACEndpoints.size() + priv_dictMACConversations.size() +
                                  priv_dictIPv4Endpoints.size() + priv_dictIPv4Conversations.size() +
                                  priv_dictIPv6Endpoints.size() + priv_dictIPv6Conversations.size() +
                                  priv_dictTCPConversations.size() + priv_dictUDPConversations.size(),
                              std::memory_order_relaxed);
    if (priv_recordByteLimit != 0 && EstimatedRecordBytes() > priv_recordByteLimit)
        priv_overLimit.store(true, std::memory_order_relaxed);
}

namespace {

// What Count records of a map take: their items, and their share of the index (two to four
// slots of 8 bytes at the map's load). A name resolution's texts mostly outgrow the
// strings' own room: about as much again.
template <typename Map>
size_t BytesOf(size_t Count) {
    const size_t item = sizeof(typename Map::value_type) + 24;
    return Count * (std::is_same_v<typename Map::mapped_type, tNameResolutionEntry> ? 2 * item : item);
}

}  // namespace

size_t tConversationStorage::EstimatedRecordBytes() const {
    size_t bytes = 0;
    EachMap([&](const auto& Map) { bytes += BytesOf<std::decay_t<decltype(Map)>>(Map.size()); });
    return bytes;
}

void tConversationStorage::StartCounting() {
    CheckIntakeClosed();
    priv_counts = std::make_unique<tKeyCounts>();
    EachMap([&](const auto& Map) {
        using tMap = std::decay_t<decltype(Map)>;
        for (const auto& [key, record] : Map) priv_counts->Kinds[kKindOf<typename tMap::mapped_type>].Add(tMap::HashOf(key));
    });
    // The records are counted: their memory goes.
    auto counts = std::move(priv_counts);
    Clear();
    priv_counts = std::move(counts);
}

size_t tConversationStorage::CountedRecordBytes() const {
    if (!priv_counts) return EstimatedRecordBytes();
    double bytes = 0;
    EachMap([&](const auto& Map) {
        using tMap = std::decay_t<decltype(Map)>;
        const double count = priv_counts->Kinds[kKindOf<typename tMap::mapped_type>].Estimate();
        bytes += count * static_cast<double>(BytesOf<tMap>(1));
    });
    return static_cast<size_t>(bytes);
}

void tConversationStorage::setPart(uint64_t From, uint64_t To) {
    CheckIntakeClosed();
    if (From >= To || To > PartHashEnd)
        throw tAssertionError(fmt::format("Part [{}, {}) (tConversationStorage.setPart)", From, To));
    priv_partFrom = From;
    priv_partTo = To;
    priv_sightings = 0;
}

size_t tConversationStorage::RecordCount() const {
    CheckIntakeClosed();
    return priv_dictMACEndpoints.size() + priv_dictMACConversations.size() + priv_dictIPv4Endpoints.size() +
           priv_dictIPv4Conversations.size() + priv_dictIPv6Endpoints.size() + priv_dictIPv6Conversations.size() +
           priv_dictTCPConversations.size() + priv_dictUDPConversations.size() + priv_dictNameResolutions.size();
}

template <typename R>
auto& tConversationStorage::DictOf() {
    if constexpr (std::is_same_v<R, tMACEndpoint>) return priv_dictMACEndpoints;
    else if constexpr (std::is_same_v<R, tMACConversation>) return priv_dictMACConversations;
    else if constexpr (std::is_same_v<R, tIPv4Endpoint>) return priv_dictIPv4Endpoints;
    else if constexpr (std::is_same_v<R, tIPv4Conversation>) return priv_dictIPv4Conversations;
    else if constexpr (std::is_same_v<R, tIPv6Endpoint>) return priv_dictIPv6Endpoints;
    else if constexpr (std::is_same_v<R, tIPv6Conversation>) return priv_dictIPv6Conversations;
    else if constexpr (std::is_same_v<R, tTCPConversation>) return priv_dictTCPConversations;
    else return priv_dictUDPConversations;
}

template <typename R>
void tConversationStorage::AddDirect(const R& Value) {
    CheckIntakeClosed();
    MergeRecord(DictOf<R>(), Value);
}

void tConversationStorage::AddMACEndpoint(const tMACEndpoint& Value) { AddDirect(Value); }
void tConversationStorage::AddIPv4Endpoint(const tIPv4Endpoint& Value) { AddDirect(Value); }
void tConversationStorage::AddIPv6Endpoint(const tIPv6Endpoint& Value) { AddDirect(Value); }
void tConversationStorage::AddMACConversation(const tMACConversation& Value) { AddDirect(Value); }
void tConversationStorage::AddIPv4Conversation(const tIPv4Conversation& Value) { AddDirect(Value); }
void tConversationStorage::AddIPv6Conversation(const tIPv6Conversation& Value) { AddDirect(Value); }
void tConversationStorage::AddTCPConversation(const tTCPConversation& Value) { AddDirect(Value); }
void tConversationStorage::AddUDPConversation(const tUDPConversation& Value) { AddDirect(Value); }

// ---- The layers' records: a frame's layer applied to the records it touches ----

const tConversationStorage::tApplier tConversationStorage::kAppliers[lfCount] = {
    &tConversationStorage::ApplyEthernet,    &tConversationStorage::ApplyARP,
    &tConversationStorage::ApplyIP<tIPv4Endpoint, tIPv4Conversation>,
    &tConversationStorage::ApplyIP<tIPv6Endpoint, tIPv6Conversation>,
    &tConversationStorage::ApplyTCPSegment, &tConversationStorage::ApplyUDPDatagram,
};

void tConversationStorage::ApplyEthernet(const tLayerFacts& Layer, tFrameSight& S) {
    S.Markers = tMarkerSet{mFoundByEthernet};
    const tMACAddressPair& macs = Layer.MACs();
    SightEndpoint<&tMACEndpoint::MACAddress>(priv_dictMACEndpoints, macs.Source, S, tEndpointCount::Sent);
    SightEndpoint<&tMACEndpoint::MACAddress>(priv_dictMACEndpoints, macs.Destination, S, tEndpointCount::Received);
    SightConversation<&tMACConversation::MACPair>(priv_dictMACConversations, macs, S);
}

void tConversationStorage::ApplyARP(const tLayerFacts& Layer, tFrameSight& S) {
    // ARP tells who is there, not what was sent: no frame or byte counts.
    S.Markers = tMarkerSet{mFoundByARP};
    const tMACAddressPair& macs = Layer.MACs();
    SightEndpoint<&tMACEndpoint::MACAddress>(priv_dictMACEndpoints, macs.Source, S, tEndpointCount::None);
    SightEndpoint<&tMACEndpoint::MACAddress>(priv_dictMACEndpoints, macs.Destination, S, tEndpointCount::None);
    SightConversation<&tMACConversation::MACPair>(priv_dictMACConversations, macs, S,
                                                  {.Counted = false, .MarkFlipped = false});
    const tIPv4Address sender = Layer.IPv4(0);
    const tIPv4Address target = Layer.IPv4(1);
    SightEndpoint<tIPv4Endpoint::kAddress>(priv_dictIPv4Endpoints, sender, S, tEndpointCount::None);
    SightEndpoint<tIPv4Endpoint::kAddress>(priv_dictIPv4Endpoints, target, S, tEndpointCount::None);
    tIPv4AddressPair ipPair;
    ipPair.initialize(sender, target);
    SightConversation<tIPv4Conversation::kPair>(priv_dictIPv4Conversations, ipPair, S, {.Counted = false});
}

template <typename Endpoint, typename Conversation>
void tConversationStorage::ApplyIP(const tLayerFacts& Layer, tFrameSight& S) {
    using tAddress = typename Endpoint::tAddress;
    const tAddress source = Layer.IPAddressAs<tAddress>(0);
    const tAddress destination = Layer.IPAddressAs<tAddress>(1);
    S.Markers = tMarkerSet{Layer.Quoted ? mFoundByICMP : Endpoint::kOwnHeader};
    constexpr bool ofSender = Endpoint::kHopLimitOfSender;
    auto& endpoints = DictOf<Endpoint>();
    SightEndpoint<Endpoint::kAddress>(endpoints, source, S, tEndpointCount::Sent, ofSender ? Layer.HopLimit : 0);
    SightEndpoint<Endpoint::kAddress>(endpoints, destination, S, tEndpointCount::Received,
                                      ofSender ? 0 : Layer.HopLimit);
    typename Conversation::tPair pair;
    pair.initialize(source, destination);
    SightConversation<Conversation::kPair>(DictOf<Conversation>(), pair, S);
}

namespace {

// The socket pair of a segment or datagram as it travelled.
tIPSocketPair OriginSocketPair(const tIPAddress& Source, uint16_t SourcePort, const tIPAddress& Destination,
                               uint16_t DestinationPort) {
    tIPSocket src, dst;
    src.initialize(Source, SourcePort, 0);
    dst.initialize(Destination, DestinationPort, 0);
    tIPSocketPair pair;
    pair.initialize(src, dst);
    return pair;
}

}  // namespace

template <auto PairField, typename Map>
std::pair<typename Map::mapped_type*, bool> tConversationStorage::SightSocketConversation(Map& map,
                                                                                         const tLayerFacts& Layer,
                                                                                         tFrameSight& S) {
    const uint16_t sourcePort = Layer.Segment.SourcePort, destinationPort = Layer.Segment.DestinationPort;
    auto origin = [&] { return OriginSocketPair(Layer.IP(0), sourcePort, Layer.IP(1), destinationPort); };
    if (Layer.IPVersion == 4) {
        // IPv4 addresses of full length, as frames give them, are ordered by their values
        // alone: the pair is keyed and its direction told from the values, and it is built
        // only for a new record (built from its parts and read back whole, it would stall
        // the processor on every segment).
        const tIPv4Address source = Layer.IPv4(0), destination = Layer.IPv4(1);
        if (source.MaskBitCount == 32 && destination.MaskBitCount == 32) {
            const uint32_t a = source.ValueAsLong, b = destination.ValueAsLong;
            const bool swap = a == b ? destinationPort < sourcePort : b < a;
            const tIPSocketPairKey key = swap ? IPv4SocketPairKey(b, destinationPort, a, sourcePort)
                                              : IPv4SocketPairKey(a, sourcePort, b, destinationPort);
            auto sameSource = [&](const tIPSocket& Stored) {
                return Stored.VLANID == 0 && Stored.IPAddress.IPVersion == 4 &&
                       Stored.IPAddress.IPv4Address == source && Stored.Port == sourcePort;
            };
            return SightKeyedConversation<PairField>(map, key, swap && a != b, origin, sameSource, S, {});
        }
    }
    return SightConversation<PairField>(map, origin(), S);
}

void tConversationStorage::ApplyTCPSegment(const tLayerFacts& Layer, tFrameSight& S) {
    const tSegmentFacts& facts = Layer.Segment;
    S.Markers = tMarkerSet{Layer.IPVersion == 6 ? mFoundByIPv6 : mFoundByIPv4};
    const tIPAddress source = Layer.IP(0);
    const tIPAddress destination = Layer.IP(1);
    auto [record, isNew] = SightSocketConversation<&tTCPConversation::SocketPair>(priv_dictTCPConversations, Layer, S);
    if (record == nullptr) return;  // noted
    tTCPConversation& E = *record;

    tSegmentRecord segment;
    segment.Flags = facts.Flags;
    segment.SynSeen = facts.Flags.has(tcpSYN);
    segment.FinSeen = facts.Flags.has(tcpFIN);
    segment.RstSeen = facts.Flags.has(tcpRST);
    segment.FirstFrameTime = S.OriginTimestamp;
    // A header whose length claims more than the IP payload holds carries no payload
    // rather than a negative amount.
    const int32_t payload = std::max(facts.PayloadLength, 0);
    const uint32_t sequence = facts.SequenceNumber;
    if (facts.SYNACK) {
        segment.SessionStatus = 2;
        segment.ClientIP = destination;
    }
    if (facts.SYN) {
        segment.ClientIP = source;
        segment.SessionStatus = 1;
        segment.SynTimestamp = S.OriginTimestamp;
        segment.InitialSequenceNo = sequence;
        segment.HandshakeThird = sequence + static_cast<uint32_t>(payload) + 1u;  // modulo 2^32
        segment.ClientPayloadBytes = payload;
    } else {
        segment.LastSeenSequence = sequence;
    }
    segment.PayloadBytes = payload;

    if (isNew) {
        E.SynSeen = segment.SynSeen;
        E.FinSeen = segment.FinSeen;
        E.RstSeen = segment.RstSeen;
        E.Flags = segment.Flags;
        E.SessionStatus = segment.SessionStatus;
        E.SynTimestamp = segment.SynTimestamp;
        E.InitialSequenceNo = segment.InitialSequenceNo;
        E.HandshakeThird = segment.HandshakeThird;
        E.ClientPayloadBytes = segment.ClientPayloadBytes;
        E.LastSeenSequence = segment.LastSeenSequence;
        E.PayloadBytes = segment.PayloadBytes;
        E.Tunnelflags = Layer.TunnelFlags;
        // A conversation that did not start with a SYN gets its client from the ports.
        E.ClientIP = E.Flags.has(tcpSYN) ? segment.ClientIP : ClientAddressByPorts(E.SocketPair);
    } else {
        const bool fromServer = AccountTCPPayload(E, source, segment.PayloadBytes);
        MergeTCPSession(E, segment, fromServer);
    }
}

void tConversationStorage::ApplyUDPDatagram(const tLayerFacts& Layer, tFrameSight& S) {
    S.Markers = tMarkerSet{Layer.IPVersion == 6 ? mFoundByIPv6 : mFoundByIPv4};
    auto [record, isNew] = SightSocketConversation<&tUDPConversation::SocketPair>(priv_dictUDPConversations, Layer, S);
    if (record != nullptr && isNew) record->Tunnelflags = Layer.TunnelFlags;
}

}  // namespace morwick
