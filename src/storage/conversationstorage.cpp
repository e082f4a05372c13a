#include "storage/conversationstorage.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <thread>
#include <utility>
#include <type_traits>

#include "base/errors.h"
#include "parser/frameparser.h"
#include "parser/parser_arp.h"
#include "parser/parser_ethernet.h"
#include "parser/parser_ipv4.h"
#include "parser/parser_ipv6.h"
#include "parser/parser_tcp.h"
#include "parser/parser_udp.h"

namespace morwick {

namespace {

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

// The fields every new record of a frame takes from the frame reference; R is fresh from
// NewRecord.
template <typename R>
void StampFromFrame(R& r, const tFrameReference& Ref, const tAbsoluteFileInterface& Interface) {
    tInterfaceFileIDEntry entry;
    entry.initialize(Interface);
    r.InterfaceList.push_back(entry);
    r.FirstFrameTime = Ref.Timestamp;
    r.LastFrameTime = Ref.Timestamp;
    r.OriginTimestamp = Ref.Timestamp;
    using tFrameNo = std::remove_reference_t<decltype(FirstFrameOf(r))>;
    FirstFrameOf(r) = static_cast<tFrameNo>(Ref.FrameIndex);
    LastFrameOf(r) = static_cast<tFrameNo>(Ref.FrameIndex);
    r.FirstFrameOffset = Ref.FileOffset;
    r.LastFrameOffset = Ref.FileOffset;
    r.Attributes = Ref.Attributes;
}

// Counts the frame in the direction it travelled: source to destination of the normalised
// pair when the normalised source equals the frame's source address, otherwise the other
// way, and then the record is marked flipped.
template <typename R>
void CountDirection(R& r, bool SourceToDestination, uint32_t WireSize) {
    if (SourceToDestination) {
        r.FramesSrcToDst = 1;
        r.BytesSrcToDst = WireSize;
    } else {
        r.FramesDstToSrc = 1;
        r.BytesDstToSrc = WireSize;
        r.Attributes.add(caAddressPairFlipped);
    }
}

// --- TCP additions to the merge rule ---

// The sender of V's segment, read from V's direction; the zero address when E's client is
// unknown (nothing is then counted).
void AccountTCPPayload(tTCPConversation& E, const tTCPConversation& V, bool& FromServer) {
    FromServer = false;
    if (E.ClientIP.isZeroAddress()) return;
    const tIPAddress& sender = V.Attributes.has(caAddressPairFlipped) ? V.SocketPair.Destination.IPAddress
                                                                     : V.SocketPair.Source.IPAddress;
    if (sender == E.ClientIP) {
        E.ClientPayloadBytes += V.PayloadBytes;
    } else {
        E.ServerPayloadBytes += V.PayloadBytes;
        FromServer = true;
    }
    E.PayloadBytes = static_cast<int32_t>(static_cast<uint32_t>(E.ClientPayloadBytes + E.ServerPayloadBytes));
}

int64_t WholeSecondsBetween(const tDateTime& a, const tDateTime& b) {
    const int64_t ms = a.ms >= b.ms ? a.ms - b.ms : b.ms - a.ms;
    return ms / 1000;
}

void ApplyTCPSessionRules(tTCPConversation& E, const tTCPConversation& V, bool FromServer) {
    if (E.SessionStatus == 1) {
        if (!(V.ClientIP == E.ClientIP)) {
            if (V.SessionStatus == 1) E.SessionStatus = 3;
            if (V.SessionStatus == 2) E.SessionStatus = 4;
            if (V.RstSeen) {
                E.SessionStatus = 5;
                E.Attributes.add(caTCPSYNReset);
            }
        } else if (V.SessionStatus == 1 && V.InitialSequenceNo == E.InitialSequenceNo) {
            ++E.SynRetries;
            E.Attributes.add(caTCPMultiSYNRetry);
        }
    } else if (E.SessionStatus == 7 && V.SynSeen && V.SynTimestamp != E.SynTimestamp) {
        E.Attributes.add(caTCPPortReused);
    }

    if (V.FinSeen || V.RstSeen) {
        E.FinTimestamp = V.FirstFrameTime;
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
                    const int64_t s = WholeSecondsBetween(V.FirstFrameTime.datetime, E.HandshakeThirdTime.datetime);
                    const int64_t r = E.InitialRTTns / 1'000'000'000;
                    E.SessionStatus = (s > 0 && s > 2 * r) ? 11 : 10;
                }
                break;
            default: break;  // 7 stays 7, the others do not change
        }
    }

    if (E.InitialRTTns == 0) {
        if (V.SynSeen && V.InitialSequenceNo > 0) {
            E.InitialSequenceNo = V.InitialSequenceNo;
            E.SynTimestamp = V.SynTimestamp;
        }
        if (!V.SynSeen && !V.FinSeen && !V.RstSeen && E.InitialSequenceNo > 0 &&
            V.LastSeenSequence == E.HandshakeThird) {
            E.InitialRTTns = NanosecondsBetween(V.FirstFrameTime, E.SynTimestamp);
            E.SessionStatus = 6;
            E.HandshakeThirdTime = V.FirstFrameTime;
            if (++E.HandshakeCount > 1) E.Attributes.add(caTCPMultiSession);
        }
    }

    E.Flags |= V.Flags;
}

// --- The merge rule shared by the eight endpoint and conversation kinds ---

// Merges V into the stored record E. V is read only; the attributes it contributes are
// worked on in a local copy, so no whole record (with its interface list) is copied per frame.
template <typename R>
void MergeInto(R& E, const R& V) {
    auto vAttributes = V.Attributes;

    bool fromServer = false;
    if constexpr (kIsTCP<R>) AccountTCPPayload(E, V, fromServer);

    // The flipped mark keeps the direction of the record's first frame.
    if constexpr (kIsConversation<R>) vAttributes.remove(caAddressPairFlipped);

    if (vAttributes.has(caSingleFrame)) {
        if (!E.Attributes.has(caTimeOutOfOrder) && V.OriginFileIndex == E.LastFileID &&
            V.OriginTimestamp < E.LastFrameTime)
            E.Attributes.add(caTimeOutOfOrder);
        if constexpr (kIsConversation<R>) {
            if (E.Attributes.has(caOneSidedCommunication) && !(V.OriginAddressPair.Source == E.OriginAddressPair.Source))
                E.Attributes.remove(caOneSidedCommunication);
        }
        vAttributes.remove(caSingleFrame);
    }

    if (V.OriginFileIndex == E.LastFileID && !E.InterfaceList.empty() && !V.InterfaceList.empty() &&
        E.InterfaceList[0].FileIndex == V.InterfaceList[0].FileIndex &&
        E.InterfaceList[0].InterfaceFlags != V.InterfaceList[0].InterfaceFlags)
        E.Attributes.add(caMultipleInterfaces);

    // One-sided only while every merged record is one-sided.
    if (!E.Attributes.has(caOneSidedCommunication)) vAttributes.remove(caOneSidedCommunication);
    else if (!vAttributes.has(caOneSidedCommunication)) E.Attributes.remove(caOneSidedCommunication);

    E.Attributes |= vAttributes;
    if (E.Attributes.has(caSingleFrame)) {
        E.Attributes.remove(caSingleFrame);
        E.OriginTimestamp.initialize();
    }

    if constexpr (kIsTCP<R>) {
        if (!E.Attributes.has(caSpansMultipleFiles) && !SameFileSet(E.InterfaceList, V.InterfaceList))
            E.Attributes.add(caSpansMultipleFiles);
        MergeInterfaceListInto(E.InterfaceList, V.InterfaceList);
    } else {
        MergeInterfaceListInto(E.InterfaceList, V.InterfaceList);
        if (!E.Attributes.has(caSpansMultipleFiles) && E.InterfaceList.size() > 1)
            E.Attributes.add(caSpansMultipleFiles);
    }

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

    if constexpr (kIsTCP<R>) {
        if (!V.ClientIP.isZeroAddress() && E.ClientIP.isZeroAddress()) E.ClientIP = V.ClientIP;
    }

    if (E.FirstFileID >= V.FirstFileID) {
        E.FirstFileID = std::min(E.FirstFileID, V.FirstFileID);
        FirstFrameOf(E) = std::min(FirstFrameOf(E), FirstFrameOf(V));
        E.FirstFrameOffset = std::min(E.FirstFrameOffset, V.FirstFrameOffset);
        if (V.FirstFrameTime < E.FirstFrameTime) E.FirstFrameTime = V.FirstFrameTime;
    }
    if (V.LastFileID >= E.LastFileID) {
        E.LastFileID = std::max(E.LastFileID, V.LastFileID);
        LastFrameOf(E) = std::max(LastFrameOf(E), LastFrameOf(V));
        E.LastFrameOffset = std::max(E.LastFrameOffset, V.LastFrameOffset);
        if (V.LastFrameTime > E.LastFrameTime) E.LastFrameTime = V.LastFrameTime;
    }

    if constexpr (kIsTCP<R>) {
        E.SynSeen = E.SynSeen || V.SynSeen;
        E.FinSeen = E.FinSeen || V.FinSeen;
        E.RstSeen = E.RstSeen || V.RstSeen;
        ApplyTCPSessionRules(E, V, fromServer);
    }

    E.Markers |= V.Markers;

    // Only a packet's own header tells its TTL / hop limit; records from ARP, ICMP quotes
    // or a database say nothing about it.
    if constexpr (std::is_same_v<R, tIPv4Endpoint>) {
        if (V.Markers == tMarkerSet{mFoundByIPv4} && V.TTL != 0) {
            if (E.TTL == 0) E.TTL = V.TTL;
            else if (E.TTL != V.TTL) E.Attributes.add(caMultiTTL);
        }
    } else if constexpr (std::is_same_v<R, tIPv6Endpoint>) {
        if (V.Markers == tMarkerSet{mFoundByIPv6} && V.HopLimit != 0) {
            if (E.HopLimit == 0) E.HopLimit = V.HopLimit;
            else if (E.HopLimit != V.HopLimit) E.Attributes.add(caMultiTTL);
        }
    }
}

template <typename Map, typename R>
void MergeRecordHashed(Map& map, const typename Map::key_type& Key, uint64_t Hash, const R& Value) {
    auto [it, inserted] = map.try_emplace_hashed(Key, Hash, Value);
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

template <typename Map, typename R>
void MergeRecord(Map& map, const R& Value) {
    const auto key = Value.BinaryKey();
    MergeRecordHashed(map, key, Map::HashOf(key), Value);
}

// Asks for the index slot each probe of a group's records for one dictionary starts at
// (their keys and hashes were worked out as they were built).
template <typename Map, typename Pending>
void PrefetchSlots(const Map& map, const Pending& p) {
    for (const uint64_t hash : p.Hashes) map.PrefetchSlotHashed(hash);
}

// The items of the first records of a group, fetched before its merges start.
template <typename Map, typename Pending>
void PrefetchPending(const Map& map, const Pending& p) {
    const size_t n = std::min<size_t>(p.Records.size(), 8);
    for (size_t i = 0; i < n; ++i) map.PrefetchItemHashed(p.Hashes[i]);
}

// Merges in order while the items of the records a little further on are fetched, so that
// the merges do not wait for memory one after the other.
template <typename Map, typename Pending>
void MergePending(Map& map, Pending& p) {
    constexpr size_t kItemsAhead = 8;
    const size_t n = p.Records.size();
    for (size_t i = 0; i < n; ++i) {
        if (i + kItemsAhead < n) map.PrefetchItemHashed(p.Hashes[i + kItemsAhead]);
        MergeRecordHashed(map, p.Keys[i], p.Hashes[i], p.Records[i]);
    }
    p.Records.clear();
    p.Keys.clear();
    p.Hashes.clear();
}

template <typename Map, typename Key>
const typename Map::mapped_type* FindIn(const Map& map, const Key& key) {
    const auto* item = map.lookup(key);
    return item ? &item->second : nullptr;
}

bool IsIPv4Type(int32_t t) { return t == hdrIPv4 || t == hdrIPv4inIP; }
bool IsIPv6Type(int32_t t) { return t == hdrIPv6 || t == hdrIPv6inIP; }
bool IsEthernetType(int32_t t) { return t == hdrEthernet || t == hdrTransparentEthernet; }

// Plain Ethernet / one IPv4 header without options or IPv6 / TCP frames pass the quick
// filter of the analysis program; everything else is marked.
bool NeedsNoQuickFilterMark(const tParseMaster& Master) {
    if (Master.IPLayerCount() > 1) return true;
    if (Master.ParserCount() <= 2) return false;
    const tParseList& list = Master.ParseList();
    if (!IsEthernetType(list[0].Anchor.HeaderType)) return true;
    const int32_t second = list[1].Anchor.HeaderType;
    if (IsIPv4Type(second)) {
        if (static_cast<const tIPv4Parser*>(list[1].Parser)->IHL() != 20) return true;
    } else if (!IsIPv6Type(second)) {
        return true;
    }
    return list[2].Anchor.HeaderType != hdrTCP;
}

}  // namespace

// One thread that merges the groups handed to it, in the order they come. Groups wait in a
// ring of a few, so the thread that fills them runs on while earlier ones are merged, and
// neither side has to wait for the other unless the ring is full or empty. Only then does a
// side wait: it spins a little first, as waking a sleeping thread costs more than most
// groups take.
class tConversationStorage::tMergeWorker {
public:
    explicit tMergeWorker(tConversationStorage& Store) : priv_store(Store), priv_thread([this] { Run(); }) {}
    ~tMergeWorker() {
        AwaitDrained();  // an error of the last groups is dropped with the store
        priv_stop.store(true);
        priv_tail.fetch_add(1);
        priv_tail.notify_all();
        priv_thread.join();
    }

    // The group being filled.
    tPendingMerges& Current() { return priv_ring[priv_tail.load() % kRingSize]; }
    // Hands the current group over and returns the next one to fill, once there is room.
    tPendingMerges& Publish() {
        const uint32_t tail = priv_tail.load() + 1;
        priv_tail.store(tail);
        priv_tail.notify_one();
        for (uint32_t head = priv_head.load(); tail - head >= kRingSize; head = priv_head.load())
            AwaitChange(priv_head, head);
        return priv_ring[tail % kRingSize];
    }
    // Waits until every group handed over is merged; a merge error is passed on here.
    void Drain() {
        AwaitDrained();
        if (priv_error) std::rethrow_exception(std::exchange(priv_error, nullptr));
    }
    bool Busy() const { return priv_head.load() != priv_tail.load(); }
    // Groups handed over and not merged yet.
    uint32_t Backlog() const { return priv_tail.load() - priv_head.load(); }

private:
    static constexpr uint32_t kRingSize = 8;
    static constexpr int kSpins = 256;

    void AwaitDrained() {
        const uint32_t tail = priv_tail.load();
        for (uint32_t head = priv_head.load(); head != tail; head = priv_head.load()) AwaitChange(priv_head, head);
    }
    // Returns once Value no longer holds From.
    static void AwaitChange(const std::atomic<uint32_t>& Value, uint32_t From) {
        for (int i = 0; i < kSpins; ++i) {
            if (Value.load() != From) return;
            SpinPause();
        }
        while (Value.load() == From) Value.wait(From);
    }
    static void SpinPause() {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }

    void Run() {
        for (uint32_t head = 0;; ++head) {
            AwaitChange(priv_tail, head);
            if (priv_stop.load()) return;
            tPendingMerges& group = priv_ring[head % kRingSize];
            try {
                priv_store.MergeGroup(group);
            } catch (...) {
                if (!priv_error) priv_error = std::current_exception();
                ClearGroup(group);
            }
            priv_head.store(head + 1);
            priv_head.notify_one();
        }
    }

    tConversationStorage& priv_store;
    std::array<tPendingMerges, kRingSize> priv_ring;
    // Groups handed over (tail) and merged (head), counted from the start; the counts
    // order the hand-over: a group and an error are written before the count moves on.
    std::atomic<uint32_t> priv_tail{0};
    std::atomic<uint32_t> priv_head{0};
    std::atomic<bool> priv_stop{false};
    std::exception_ptr priv_error;
    std::thread priv_thread;  // last: starts once the members above exist
};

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

tConversationStorage::~tConversationStorage() {
    priv_worker.reset();  // finishes the groups handed over and ends the thread
    priv_pending = &priv_ownGroup;
    Clear();
}

void tConversationStorage::Clear() {
    if (priv_worker) {
        try {
            priv_worker->Drain();
        } catch (...) {
            // what a failed merge left is emptied below anyway
        }
    }
    priv_dictMACEndpoints.clear();
    priv_dictMACConversations.clear();
    priv_dictIPv4Endpoints.clear();
    priv_dictIPv4Conversations.clear();
    priv_dictIPv6Endpoints.clear();
    priv_dictIPv6Conversations.clear();
    priv_dictTCPConversations.clear();
    priv_dictUDPConversations.clear();
    priv_dictNameResolutions.clear();
    ClearGroup(*priv_pending);
}

void tConversationStorage::ClearGroup(tPendingMerges& Group) {
    Group = tPendingMerges{};
}

bool tConversationStorage::GroupHoldsWork(const tPendingMerges& Group) {
    // Outside a group's merge only its frames' orders and name resolutions wait; records
    // exist only while the merge builds and merges them.
    return Group.Frames != 0 || !Group.Orders.empty() || !Group.NameResolutions.empty();
}

bool tConversationStorage::FramesPending() const {
    return GroupHoldsWork(*priv_pending) || (priv_worker && priv_worker->Busy());
}

void tConversationStorage::CheckNothingPending() const {
    if (FramesPending())
        throw tAssertionError("Conversation store read while a frame group is pending (FlushFrameGroup)");
}

void tConversationStorage::SettleFrameGroups() {
    if (FramesPending()) FlushFrameGroup();
}

const tMACEndpoint* tConversationStorage::FindMACEndpoint(const tMACAddress& Address) const {
    CheckNothingPending();
    return FindIn(priv_dictMACEndpoints, Address.BinaryKey());
}
const tIPv4Endpoint* tConversationStorage::FindIPv4Endpoint(const tIPv4Address& Address) const {
    CheckNothingPending();
    return FindIn(priv_dictIPv4Endpoints, Address.BinaryKey());
}
const tIPv6Endpoint* tConversationStorage::FindIPv6Endpoint(const tIPv6Address& Address) const {
    CheckNothingPending();
    return FindIn(priv_dictIPv6Endpoints, Address.BinaryKey());
}
const tMACConversation* tConversationStorage::FindMACConversation(const tMACAddressPair& Pair) const {
    CheckNothingPending();
    return FindIn(priv_dictMACConversations, Pair.BinaryKey());
}
const tIPv4Conversation* tConversationStorage::FindIPv4Conversation(const tIPv4AddressPair& Pair) const {
    CheckNothingPending();
    return FindIn(priv_dictIPv4Conversations, Pair.BinaryKey());
}
const tIPv6Conversation* tConversationStorage::FindIPv6Conversation(const tIPv6AddressPair& Pair) const {
    CheckNothingPending();
    return FindIn(priv_dictIPv6Conversations, Pair.BinaryKey());
}
const tTCPConversation* tConversationStorage::FindTCPConversation(const tIPSocketPair& Pair) const {
    CheckNothingPending();
    return FindIn(priv_dictTCPConversations, Pair.BinaryKey());
}
const tUDPConversation* tConversationStorage::FindUDPConversation(const tIPSocketPair& Pair) const {
    CheckNothingPending();
    return FindIn(priv_dictUDPConversations, Pair.BinaryKey());
}

// ---- Frame groups ----

void tConversationStorage::setFrameGroupSize(int32_t Value) {
    FlushFrameGroup();
    priv_frameGroupSize = std::max(Value, 1);
}

void tConversationStorage::setMergeThread(bool Value) {
    FlushFrameGroup();
    if (Value && !priv_worker) {
        priv_worker = std::make_unique<tMergeWorker>(*this);
        priv_pending = &priv_worker->Current();
    } else if (!Value && priv_worker) {
        priv_worker.reset();
        priv_pending = &priv_ownGroup;
    }
}

void tConversationStorage::MergeGroup(tPendingMerges& p) {
    BuildOrders(p);
    // First every index slot and the first items the group will merge into are asked for,
    // then the merges run.
    PrefetchSlots(priv_dictMACEndpoints, p.MACEndpoints);
    PrefetchSlots(priv_dictMACConversations, p.MACConversations);
    PrefetchSlots(priv_dictIPv4Endpoints, p.IPv4Endpoints);
    PrefetchSlots(priv_dictIPv4Conversations, p.IPv4Conversations);
    PrefetchSlots(priv_dictIPv6Endpoints, p.IPv6Endpoints);
    PrefetchSlots(priv_dictIPv6Conversations, p.IPv6Conversations);
    PrefetchSlots(priv_dictTCPConversations, p.TCPConversations);
    PrefetchSlots(priv_dictUDPConversations, p.UDPConversations);
    PrefetchPending(priv_dictMACEndpoints, p.MACEndpoints);
    PrefetchPending(priv_dictMACConversations, p.MACConversations);
    PrefetchPending(priv_dictIPv4Endpoints, p.IPv4Endpoints);
    PrefetchPending(priv_dictIPv4Conversations, p.IPv4Conversations);
    PrefetchPending(priv_dictIPv6Endpoints, p.IPv6Endpoints);
    PrefetchPending(priv_dictIPv6Conversations, p.IPv6Conversations);
    PrefetchPending(priv_dictTCPConversations, p.TCPConversations);
    PrefetchPending(priv_dictUDPConversations, p.UDPConversations);
    MergePending(priv_dictMACEndpoints, p.MACEndpoints);
    MergePending(priv_dictMACConversations, p.MACConversations);
    MergePending(priv_dictIPv4Endpoints, p.IPv4Endpoints);
    MergePending(priv_dictIPv4Conversations, p.IPv4Conversations);
    MergePending(priv_dictIPv6Endpoints, p.IPv6Endpoints);
    MergePending(priv_dictIPv6Conversations, p.IPv6Conversations);
    MergePending(priv_dictTCPConversations, p.TCPConversations);
    MergePending(priv_dictUDPConversations, p.UDPConversations);
    for (tNameResolutionEntry& entry : p.NameResolutions) MergeNameResolution(std::move(entry));
    p.NameResolutions.clear();
    p.Frames = 0;
}

void tConversationStorage::CompleteGroup() {
    if (priv_worker) {
        // While the merge thread lags behind, this thread builds the group's records
        // itself, so that the two share the work whichever has more of it.
        if (priv_worker->Backlog() >= priv_buildHereBacklog) BuildOrders(*priv_pending);
        priv_pending = &priv_worker->Publish();
    } else {
        MergeGroup(*priv_pending);
    }
}

void tConversationStorage::FlushFrameGroup() {
    if (priv_worker) priv_worker->Drain();
    MergeGroup(*priv_pending);
}

template <typename R>
auto& tConversationStorage::PendingOf(tPendingMerges& Group) {
    if constexpr (std::is_same_v<R, tMACEndpoint>) return Group.MACEndpoints;
    else if constexpr (std::is_same_v<R, tMACConversation>) return Group.MACConversations;
    else if constexpr (std::is_same_v<R, tIPv4Endpoint>) return Group.IPv4Endpoints;
    else if constexpr (std::is_same_v<R, tIPv4Conversation>) return Group.IPv4Conversations;
    else if constexpr (std::is_same_v<R, tIPv6Endpoint>) return Group.IPv6Endpoints;
    else if constexpr (std::is_same_v<R, tIPv6Conversation>) return Group.IPv6Conversations;
    else if constexpr (std::is_same_v<R, tTCPConversation>) return Group.TCPConversations;
    else return Group.UDPConversations;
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
    SettleFrameGroups();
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

template <typename R>
R& tConversationStorage::NewRecord(tPendingMerges& Group, int32_t FileIndex) {
    R& r = PendingOf<R>(Group).Records.emplace_back();
    // What initialize(file index) gives a fresh record.
    r.FirstFileID = FileIndex;
    r.LastFileID = FileIndex;
    r.OriginFileIndex = FileIndex;
    return r;
}

template <typename R>
void tConversationStorage::Commit(tPendingMerges& Group, R& Record) {
    // The key and its hash are worked out now, while the record is in the cache of the
    // processor that built it.
    auto& pending = PendingOf<R>(Group);
    const auto& key = pending.Keys.emplace_back(Record.BinaryKey());
    pending.Hashes.push_back(std::remove_reference_t<decltype(DictOf<R>())>::HashOf(key));
}

tConversationStorage::tBuildOrder& tConversationStorage::NewOrder(tBuilder Build, const tFrameReference& Ref,
                                                                  const tAbsoluteFileInterface& Interface) {
    tPendingMerges& group = *priv_pending;
    // The orders of one frame share its part.
    if (group.OrderFrames.empty() || group.OrderFrames.back().FrameIndex != Ref.FrameIndex ||
        group.OrderFrames.back().FileOffset != Ref.FileOffset || group.OrderFrames.back().WireSize != Ref.WireSize ||
        !(group.OrderFrames.back().Timestamp == Ref.Timestamp) || !(group.OrderFrames.back().Interface == Interface) ||
        group.OrderFrames.back().FileIndex != priv_filedbindex) {
        tOrderFrame& frame = group.OrderFrames.emplace_back();
        frame.FrameIndex = Ref.FrameIndex;
        frame.FileOffset = Ref.FileOffset;
        frame.Timestamp = Ref.Timestamp;
        frame.WireSize = Ref.WireSize;
        frame.FileIndex = priv_filedbindex;
        frame.Interface = Interface;
    }
    tBuildOrder& order = group.Orders.emplace_back();
    order.Build = Build;
    order.Attributes = Ref.Attributes;
    order.Frame = static_cast<uint32_t>(group.OrderFrames.size() - 1);
    return order;
}

void tConversationStorage::BuildOrders(tPendingMerges& Group) {
    tFrameReference ref;
    for (const tBuildOrder& order : Group.Orders) {
        const tOrderFrame& frame = Group.OrderFrames[order.Frame];
        ref.FrameIndex = frame.FrameIndex;
        ref.WireSize = frame.WireSize;
        ref.FileOffset = frame.FileOffset;
        ref.Timestamp = frame.Timestamp;
        ref.Attributes = order.Attributes;
        (this->*order.Build)(Group, order, ref, frame.FileIndex, frame.Interface);
    }
    Group.Orders.clear();
    Group.OrderFrames.clear();
}

// ---- Record builders ----

void tConversationStorage::BuildEthernetRecords(tPendingMerges& Group, const tBuildOrder& Order,
                                                const tFrameReference& Ref, int32_t FileIndex,
                                                const tAbsoluteFileInterface& Interface) {
    const tMACAddress& Source = Order.MAC1;
    const tMACAddress& Destination = Order.MAC2;
    const tMarkerSet markers{mFoundByEthernet};
    {
        tMACEndpoint& ep = NewRecord<tMACEndpoint>(Group, FileIndex);
        StampFromFrame(ep, Ref, Interface);
        ep.Markers = markers;
        ep.MACAddress = Source;
        ep.FramesSent = 1;
        ep.BytesSent = Ref.WireSize;
        Commit(Group, ep);
    }
    {
        tMACEndpoint& ep = NewRecord<tMACEndpoint>(Group, FileIndex);
        StampFromFrame(ep, Ref, Interface);
        ep.Markers = markers;
        ep.MACAddress = Destination;
        ep.FramesReceived = 1;
        ep.BytesReceived = Ref.WireSize;
        Commit(Group, ep);
    }
    tMACConversation& conv = NewRecord<tMACConversation>(Group, FileIndex);
    StampFromFrame(conv, Ref, Interface);
    conv.Markers = markers;
    conv.MACPair.initialize(Source, Destination);
    conv.OriginAddressPair = conv.MACPair;
    conv.MACPair.normalize();
    conv.Attributes.add(caOneSidedCommunication);
    CountDirection(conv, conv.MACPair.Source == Source, Ref.WireSize);
    Commit(Group, conv);
}

void tConversationStorage::BuildARPRecords(tPendingMerges& Group, const tBuildOrder& Order,
                                           const tFrameReference& Ref, int32_t FileIndex,
                                           const tAbsoluteFileInterface& Interface) {
    const tMACAddress& SenderMAC = Order.MAC1;
    const tMACAddress& TargetMAC = Order.MAC2;
    const tIPv4Address& SenderIP = Order.IP1.IPv4Address;
    const tIPv4Address& TargetIP = Order.IP2.IPv4Address;
    // ARP tells who is there, not what was sent: no frame or byte counts.
    const tMarkerSet markers{mFoundByARP};
    for (const tMACAddress* address : {&SenderMAC, &TargetMAC}) {
        tMACEndpoint& mac = NewRecord<tMACEndpoint>(Group, FileIndex);
        StampFromFrame(mac, Ref, Interface);
        mac.Markers = markers;
        mac.MACAddress = *address;
        Commit(Group, mac);
    }
    tMACConversation& macConv = NewRecord<tMACConversation>(Group, FileIndex);
    StampFromFrame(macConv, Ref, Interface);
    macConv.Markers = markers;
    macConv.MACPair.initialize(SenderMAC, TargetMAC);
    macConv.OriginAddressPair = macConv.MACPair;
    macConv.MACPair.normalize();
    macConv.Attributes.add(caOneSidedCommunication);
    Commit(Group, macConv);

    for (const tIPv4Address* address : {&SenderIP, &TargetIP}) {
        tIPv4Endpoint& ip = NewRecord<tIPv4Endpoint>(Group, FileIndex);
        StampFromFrame(ip, Ref, Interface);
        ip.Markers = markers;
        ip.IPv4Address = *address;
        Commit(Group, ip);
    }
    tIPv4Conversation& ipConv = NewRecord<tIPv4Conversation>(Group, FileIndex);
    StampFromFrame(ipConv, Ref, Interface);
    ipConv.Markers = markers;
    ipConv.IPv4AddressPair.initialize(SenderIP, TargetIP);
    ipConv.OriginAddressPair = ipConv.IPv4AddressPair;
    ipConv.IPv4AddressPair.normalize();
    ipConv.Attributes.add(caOneSidedCommunication);
    if (!(ipConv.IPv4AddressPair.Source == SenderIP)) ipConv.Attributes.add(caAddressPairFlipped);
    Commit(Group, ipConv);
}

void tConversationStorage::BuildIPv4Records(tPendingMerges& Group, const tBuildOrder& Order,
                                            const tFrameReference& Ref, int32_t FileIndex,
                                            const tAbsoluteFileInterface& Interface) {
    const tIPv4Address& Source = Order.IP1.IPv4Address;
    const tIPv4Address& Destination = Order.IP2.IPv4Address;
    const uint8_t TTL = Order.HopLimit;
    const bool Quoted = Order.Quoted;
    const tMarkerSet markers{Quoted ? mFoundByICMP : mFoundByIPv4};
    {
        tIPv4Endpoint& ep = NewRecord<tIPv4Endpoint>(Group, FileIndex);
        StampFromFrame(ep, Ref, Interface);
        ep.Markers = markers;
        ep.IPv4Address = Source;
        ep.FramesSent = 1;
        ep.BytesSent = Ref.WireSize;
        ep.TTL = TTL;
        Commit(Group, ep);
    }
    {
        tIPv4Endpoint& ep = NewRecord<tIPv4Endpoint>(Group, FileIndex);
        StampFromFrame(ep, Ref, Interface);
        ep.Markers = markers;
        ep.IPv4Address = Destination;
        ep.FramesReceived = 1;
        ep.BytesReceived = Ref.WireSize;
        Commit(Group, ep);
    }
    tIPv4Conversation& conv = NewRecord<tIPv4Conversation>(Group, FileIndex);
    StampFromFrame(conv, Ref, Interface);
    conv.Markers = markers;
    conv.IPv4AddressPair.initialize(Source, Destination);
    conv.OriginAddressPair = conv.IPv4AddressPair;
    conv.IPv4AddressPair.normalize();
    conv.Attributes.add(caOneSidedCommunication);
    CountDirection(conv, conv.IPv4AddressPair.Source == Source, Ref.WireSize);
    Commit(Group, conv);
}

void tConversationStorage::BuildIPv6Records(tPendingMerges& Group, const tBuildOrder& Order,
                                            const tFrameReference& Ref, int32_t FileIndex,
                                            const tAbsoluteFileInterface& Interface) {
    const tIPv6Address& Source = Order.IP1.IPv6Address;
    const tIPv6Address& Destination = Order.IP2.IPv6Address;
    const uint8_t HopLimit = Order.HopLimit;
    const bool Quoted = Order.Quoted;
    const tMarkerSet markers{Quoted ? mFoundByICMP : mFoundByIPv6};
    {
        tIPv6Endpoint& ep = NewRecord<tIPv6Endpoint>(Group, FileIndex);
        StampFromFrame(ep, Ref, Interface);
        ep.Markers = markers;
        ep.IPv6Address = Source;
        ep.FramesSent = 1;
        ep.BytesSent = Ref.WireSize;
        Commit(Group, ep);
    }
    {
        // The hop limit is kept with the address the packet was addressed to.
        tIPv6Endpoint& ep = NewRecord<tIPv6Endpoint>(Group, FileIndex);
        StampFromFrame(ep, Ref, Interface);
        ep.Markers = markers;
        ep.IPv6Address = Destination;
        ep.FramesReceived = 1;
        ep.BytesReceived = Ref.WireSize;
        ep.HopLimit = HopLimit;
        Commit(Group, ep);
    }
    tIPv6Conversation& conv = NewRecord<tIPv6Conversation>(Group, FileIndex);
    StampFromFrame(conv, Ref, Interface);
    conv.Markers = markers;
    conv.IPv6AddressPair.initialize(Source, Destination);
    conv.OriginAddressPair = conv.IPv6AddressPair;
    conv.IPv6AddressPair.normalize();
    conv.Attributes.add(caOneSidedCommunication);
    CountDirection(conv, conv.IPv6AddressPair.Source == Source, Ref.WireSize);
    Commit(Group, conv);
}

void tConversationStorage::BuildTCPSegment(tPendingMerges& Group, const tBuildOrder& Order,
                                           const tFrameReference& Ref, int32_t FileIndex,
                                           const tAbsoluteFileInterface& Interface) {
    const tIPAddress& Source = Order.IP1;
    const tIPAddress& Destination = Order.IP2;
    const tSegmentFacts& Segment = Order.Segment;
    const tTunnelFlagSet TunnelFlags = Order.TunnelFlags;
    tTCPConversation& conv = NewRecord<tTCPConversation>(Group, FileIndex);
    StampFromFrame(conv, Ref, Interface);
    tIPSocket src, dst;
    src.initialize(Source, Segment.SourcePort, 0);
    dst.initialize(Destination, Segment.DestinationPort, 0);
    conv.SocketPair.initialize(src, dst);
    conv.OriginAddressPair = conv.SocketPair;
    conv.SocketPair.normalize();
    // Addresses only: a segment between two ports of one host counts source to destination.
    CountDirection(conv, conv.SocketPair.Source.IPAddress == Source, Ref.WireSize);

    const tTCPFlagMask flags = Segment.Flags;
    conv.SynSeen = flags.has(tcpSYN);
    conv.FinSeen = flags.has(tcpFIN);
    conv.RstSeen = flags.has(tcpRST);
    conv.Flags = flags;
    conv.Markers = tMarkerSet{Source.IPVersion == 6 ? mFoundByIPv6 : mFoundByIPv4};
    conv.Attributes.add(caOneSidedCommunication);

    // A header whose length claims more than the IP payload holds carries no payload
    // rather than a negative amount.
    const int32_t payload = std::max(Segment.PayloadLength, 0);
    const uint32_t sequence = Segment.SequenceNumber;
    if (Segment.SYNACK) {
        conv.SessionStatus = 2;
        conv.ClientIP = Destination;
    }
    if (Segment.SYN) {
        conv.ClientIP = Source;
        conv.SessionStatus = 1;
        conv.SynTimestamp = Ref.Timestamp;
        conv.InitialSequenceNo = sequence;
        conv.HandshakeThird = sequence + static_cast<uint32_t>(payload) + 1u;  // modulo 2^32
        conv.ClientPayloadBytes = payload;
    } else {
        conv.LastSeenSequence = sequence;
    }
    conv.PayloadBytes = payload;
    conv.Tunnelflags = TunnelFlags;
    Commit(Group, conv);
}

void tConversationStorage::BuildUDPDatagram(tPendingMerges& Group, const tBuildOrder& Order,
                                            const tFrameReference& Ref, int32_t FileIndex,
                                            const tAbsoluteFileInterface& Interface) {
    const tIPAddress& Source = Order.IP1;
    const tIPAddress& Destination = Order.IP2;
    const uint16_t SourcePort = Order.Segment.SourcePort;
    const uint16_t DestinationPort = Order.Segment.DestinationPort;
    const tTunnelFlagSet TunnelFlags = Order.TunnelFlags;
    tUDPConversation& conv = NewRecord<tUDPConversation>(Group, FileIndex);
    StampFromFrame(conv, Ref, Interface);
    tIPSocket src, dst;
    src.initialize(Source, SourcePort, 0);
    dst.initialize(Destination, DestinationPort, 0);
    conv.SocketPair.initialize(src, dst);
    conv.OriginAddressPair = conv.SocketPair;
    conv.SocketPair.normalize();
    conv.Markers = tMarkerSet{Source.IPVersion == 6 ? mFoundByIPv6 : mFoundByIPv4};
    conv.Attributes.add(caOneSidedCommunication);
    CountDirection(conv, conv.SocketPair.Source.IPAddress == Source, Ref.WireSize);
    conv.Tunnelflags = TunnelFlags;
    Commit(Group, conv);
}

// ---- Frame intake ----

void tConversationStorage::AddFrame(const tRawFrame& Frame) {
    AddFrameRecords(Frame);
    if (++priv_pending->Frames >= priv_frameGroupSize) CompleteGroup();
}

void tConversationStorage::AddFrameRecords(const tRawFrame& Frame) {
    // The records take nothing from the checksums, so the walk does not work them out.
    const tParseMaster master(Frame, priv_FrameParseMode, tChecksumCheck::Skip);
    const tParseList& list = master.ParseList();
    if (list.empty()) return;

    tFrameReference ref;
    ref.FrameIndex = static_cast<int64_t>(Frame.FileFrameID());
    ref.WireSize = Frame.WireSize();
    ref.FileOffset = Frame.FileOffset();
    ref.Timestamp = Frame.Timestamp();
    tAbsoluteFileInterface iface;
    iface.initialize(priv_filedbindex, Frame.InterfaceID());

    if (NeedsNoQuickFilterMark(master)) ref.Attributes.add(caNoQuickFilter);

    const uint32_t wire = Frame.WireSize();
    const uint32_t captured = Frame.FrameSize();
    bool icmpQuote = false;     // the next IP header is quoted inside an ICMP message
    uint8_t lastIPVersion = 0;  // of the last IP header met
    tIPAddress lastSource, lastDestination;

    for (const tParseEntry& entry : list) {
        const int32_t type = entry.Anchor.HeaderType;
        const tFrameParser* parser = entry.Parser;
        if (!parser) continue;
        switch (type) {
            case hdrICMP:
            case hdrICMPv6:
                icmpQuote = true;
                break;
            case hdrIPv4:
            case hdrIPv4inIP: {
                const auto& ip = *static_cast<const tIPv4Parser*>(parser);
                const int64_t totalLength = ip.TotalLength();
                if (ip.ParentAnchor().HeaderType == hdrEthernet && wire > 64 &&
                    totalLength + ip.FrameOffset() + 4 < int64_t{wire})
                    ref.Attributes.add(caEthernetTrailerPresent);
                if (ip.IsFragment()) ref.Attributes.add(caIPFragmented);
                if (wire == captured && int64_t{wire} < totalLength && !icmpQuote) ref.Attributes.add(caHardSliced);
                tBuildOrder& order = NewOrder(&tConversationStorage::BuildIPv4Records, ref, iface);
                order.IP1.IPv4Address = ip.Source();
                order.IP2.IPv4Address = ip.Destination();
                order.HopLimit = ip.TTL();
                order.Quoted = icmpQuote;
                icmpQuote = false;
                lastIPVersion = 4;
                lastSource.initialize(ip.Source());
                lastDestination.initialize(ip.Destination());
                break;
            }
            case hdrIPv6:
            case hdrIPv6inIP: {
                const auto& ip = *static_cast<const tIPv6Parser*>(parser);
                const int64_t payloadLength = ip.PayloadLength();
                if (ip.ParentAnchor().HeaderType == hdrEthernet && wire > 64 &&
                    payloadLength + ip.FrameOffset() + 44 < int64_t{wire})
                    ref.Attributes.add(caEthernetTrailerPresent);
                if (wire == captured && int64_t{wire} < payloadLength + 40 && !icmpQuote)
                    ref.Attributes.add(caHardSliced);
                tBuildOrder& order = NewOrder(&tConversationStorage::BuildIPv6Records, ref, iface);
                order.IP1.IPv6Address = ip.Source();
                order.IP2.IPv6Address = ip.Destination();
                order.HopLimit = ip.HopLimit();
                order.Quoted = icmpQuote;
                icmpQuote = false;
                lastIPVersion = 6;
                lastSource.initialize(ip.Source());
                lastDestination.initialize(ip.Destination());
                break;
            }
            case hdrIPv6Fragment:
                ref.Attributes.add(caIPFragmented);
                break;
            case hdrEthernet:
            case hdrTransparentEthernet: {
                const auto& eth = *static_cast<const tEthernetParser*>(parser);
                tBuildOrder& order = NewOrder(&tConversationStorage::BuildEthernetRecords, ref, iface);
                order.MAC1 = eth.SourceAddress();
                order.MAC2 = eth.DestinationAddress();
                break;
            }
            case hdrARP: {
                const auto& arp = *static_cast<const tARPParser*>(parser);
                tBuildOrder& order = NewOrder(&tConversationStorage::BuildARPRecords, ref, iface);
                order.MAC1 = arp.SenderMAC();
                order.MAC2 = arp.TargetMAC();
                order.IP1.IPv4Address = arp.SenderIP();
                order.IP2.IPv4Address = arp.TargetIP();
                break;
            }
            case hdrTCP:
                if (lastIPVersion != 0) {
                    const auto& tcp = *static_cast<const tTCPParser*>(parser);
                    tBuildOrder& order = NewOrder(&tConversationStorage::BuildTCPSegment, ref, iface);
                    order.IP1 = lastSource;
                    order.IP2 = lastDestination;
                    order.TunnelFlags = entry.TunnelFlags;
                    tSegmentFacts& segment = order.Segment;
                    segment.SourcePort = tcp.SourcePort();
                    segment.DestinationPort = tcp.DestinationPort();
                    segment.Flags = tcp.Flags();
                    segment.PayloadLength = tcp.PayloadLength();
                    segment.SequenceNumber = tcp.SequenceNumber().Value;
                    segment.SYN = tcp.isSYNPacket();
                    segment.SYNACK = tcp.isSYNACKPacket();
                }
                break;
            case hdrUDP:
                if (lastIPVersion != 0) {
                    const auto& udp = *static_cast<const tUDPParser*>(parser);
                    tBuildOrder& order = NewOrder(&tConversationStorage::BuildUDPDatagram, ref, iface);
                    order.IP1 = lastSource;
                    order.IP2 = lastDestination;
                    order.TunnelFlags = entry.TunnelFlags;
                    order.Segment.SourcePort = udp.SourcePort();
                    order.Segment.DestinationPort = udp.DestinationPort();
                }
                break;
            case hdrDNS:
                AddNameResolutionsOfFrame(*parser, ref, iface);
                break;
            default:
                break;  // RARP and every other layer build nothing
        }
    }
}

}  // namespace morwick
