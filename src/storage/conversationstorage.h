#pragma once
// The in-memory conversation store of one capture file (scan) or one database file
// (merge). AddFrame runs a frame through a parse master and turns its Ethernet, ARP,
// IPv4, IPv6, TCP and UDP layers into endpoint and conversation records; every record is
// merged into the dictionary of its kind by one merge rule (the add operations), which
// also serves records loaded from a database or copied from another store.
//
// The dictionaries are keyed by the records' binary keys (base/addresses.h): equal keys
// exactly where the key texts are equal, without building any text per frame. They are
// flat record maps (base/recordmap.h): one cache line of index per lookup, records in
// insertion order.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "base/recordmap.h"

#include "base/addresses.h"
#include "base/conversation_types.h"
#include "base/rawframe.h"
#include "base/timestamps.h"
#include "parser/parsemaster.h"
#include "parser/quickwalk.h"

struct sqlite3;

namespace morwick {

class tSQLiteConnection;

// What all record builders of one frame share.
struct tFrameReference {
    int64_t FrameIndex = 0;  // the frame's number in its file
    uint32_t WireSize = 0;
    int64_t FileOffset = 0;
    tFrameTimeStamp Timestamp;
    tConversationAttributeSet Attributes{caSingleFrame};  // gathers the frame attributes
};

// The name resolution found in one DNS record (a question or an answer), before it
// becomes a tNameResolutionEntry.
struct tNameResolutionDetails {
    tFQDN FQDN;
    bool isAnswer = false;     // the message was a response
    uint8_t IPVersion = 0;     // of the packet that carried the message; not stored
    tNameResolutionAnswer Answer;  // empty for a question
    tMarkerSet Marker;
    tDNSRecordType QueryType = dnsrtUnknown;
    bool QueryOnly = true;     // built from a question
    tDNSReturnCode ReplyCode = dnsrcAvailable;

    void initialize() { *this = tNameResolutionDetails{}; }
    void initialize(const tFQDN& NewFQDN, bool NewIsAnswer, uint8_t NewIPVersion, const tNameResolutionAnswer& NewAnswer,
                    tMarkerSet NewMarker, tDNSRecordType NewQueryType, bool NewQueryOnly,
                    tDNSReturnCode NewReturnCode);
};

class tTCPParser;
class tUDPParser;

class tConversationStorage {
public:
    using tMACEndpointMap = tRecordMap<tMACAddressKey, tMACEndpoint>;
    using tMACConversationMap = tRecordMap<tMACAddressPairKey, tMACConversation>;
    using tIPv4EndpointMap = tRecordMap<tIPv4AddressKey, tIPv4Endpoint>;
    using tIPv4ConversationMap = tRecordMap<tIPv4AddressPairKey, tIPv4Conversation>;
    using tIPv6EndpointMap = tRecordMap<tIPv6AddressKey, tIPv6Endpoint>;
    using tIPv6ConversationMap = tRecordMap<tIPv6AddressPairKey, tIPv6Conversation>;
    using tTCPConversationMap = tRecordMap<tIPSocketPairKey, tTCPConversation>;
    using tUDPConversationMap = tRecordMap<tIPSocketPairKey, tUDPConversation>;
    // Name resolutions are keyed by their key text (tNameResolutionEntry::DictionaryKey);
    // like the others, the dictionary yields them in the order they were first seen.
    using tNameResolutionMap = tRecordMap<std::string, tNameResolutionEntry>;

    tConversationStorage();
    ~tConversationStorage();
    tConversationStorage(const tConversationStorage&) = delete;
    tConversationStorage& operator=(const tConversationStorage&) = delete;

    // Empties all nine dictionaries.
    void Clear();

    // Parses the frame with the store's parse mode and merges the records of its layers.
    // The frame stays the caller's.
    void AddFrame(const tRawFrame& Frame);

    // The frame intake has one path: AddFrame parses the frame and keeps, per layer, what
    // that layer tells its records (an order); a group's orders are then applied in the
    // order they came, each to the records of its layer: a record already stored takes the
    // frame into its counters and marks, a new key gets a record built from the frame. The
    // store ends up the same whatever the group size. FlushFrameGroup applies what is kept;
    // the store must not be read before that. The default size 1 applies every frame as it
    // is added.
    void setFrameGroupSize(int32_t Value);
    int32_t FrameGroupSize() const { return priv_frameGroupSize; }
    // With a merge thread, a full group is merged by a second thread while AddFrame parses
    // the frames of the next one; the order stays the same, and so does the store. Errors of
    // a merge come out of the next AddFrame or FlushFrameGroup.
    void setMergeThread(bool Value);
    bool MergeThread() const { return priv_worker != nullptr; }
    // Work the merge thread does while it waits for groups (taking the kernel's work on the
    // mapped capture off the parsing side, say), from the next group it merges on: called
    // again and again, each time it finds no group waiting, while it returns true. Work must
    // not throw. Setting other work, or none, waits for a call under way to end, so that what
    // the work touches may go after. Kept by the merge thread running now; without one it is
    // never called.
    void setIdleWork(std::function<bool()> Work);
    // While at least this many groups wait for the merge thread, AddFrame notes the hashes
    // of the records its group's orders touch (nothing of the store is read for it) before
    // it hands the group over; the merge thread looks the records up by them and fetches
    // the records a few lookups ahead (0: always). The store stays the same.
    static constexpr uint32_t DefaultNoteBacklog = 3;
    void setNoteBacklog(uint32_t Value) { priv_noteBacklog = Value; }
    // ... and only once the store holds at least this many records: the records of a
    // smaller store stay in the caches, where fetching them ahead gains nothing.
    static constexpr size_t DefaultNoteFromRecords = size_t{1} << 15;
    void setNoteFromRecords(size_t Value) { priv_noteFromRecords = Value; }
    // Merges everything kept, and waits for the merge thread.
    void FlushFrameGroup();

    // Which entry points may be called while frames are kept for a group or the merge
    // thread is at work: AddFrame and the add operations below,
    // StoreConversationsToDatabase, LoadConversationsFromDatabase, AddConversationsFromStore
    // (as the taking store) and Clear are safe at any time: those that touch a dictionary
    // first let the merge thread finish and merge the frames kept, so every record follows
    // the frames added before it. The readers (the Find functions and the dictionaries
    // below) may not be called then: they raise tAssertionError until FlushFrameGroup.

    // Insert a record, or merge it into the stored one with the same key.
    void AddMACEndpoint(const tMACEndpoint& Value);
    void AddIPv4Endpoint(const tIPv4Endpoint& Value);
    void AddIPv6Endpoint(const tIPv6Endpoint& Value);
    void AddMACConversation(const tMACConversation& Value);
    void AddIPv4Conversation(const tIPv4Conversation& Value);
    void AddIPv6Conversation(const tIPv6Conversation& Value);
    // With client completion, payload accounting and the session rules.
    void AddTCPConversation(const tTCPConversation& Value);
    void AddUDPConversation(const tUDPConversation& Value);
    // Keyed by the lower-case name, direction, answer and reply code; a merge adds the frame
    // counts, keeps the first and last occurrence and unites record types, attributes and
    // markers. The stored entry keeps its letter case, interface list and QueryOnly.
    void AddNameResolution(tNameResolutionEntry Value);
    // Builds the entry of one DNS record seen in the frame and adds it. An empty name is a
    // caller's fault (tAssertionError).
    void AddNameResolutionDetails(const tNameResolutionDetails& Details, const tAbsoluteFileInterface& Interface,
                                  const tFrameReference& Ref);

    // Lookups by the value that keys a record (any direction of a pair); null when absent.
    const tMACEndpoint* FindMACEndpoint(const tMACAddress& Address) const;
    const tIPv4Endpoint* FindIPv4Endpoint(const tIPv4Address& Address) const;
    const tIPv6Endpoint* FindIPv6Endpoint(const tIPv6Address& Address) const;
    const tMACConversation* FindMACConversation(const tMACAddressPair& Pair) const;
    const tIPv4Conversation* FindIPv4Conversation(const tIPv4AddressPair& Pair) const;
    const tIPv6Conversation* FindIPv6Conversation(const tIPv6AddressPair& Pair) const;
    const tTCPConversation* FindTCPConversation(const tIPSocketPair& Pair) const;
    const tUDPConversation* FindUDPConversation(const tIPSocketPair& Pair) const;

    // The dictionaries, for writing them out and for copying between stores. The order in
    // which a map yields its records is not significant.
    const tMACEndpointMap& MACEndpoints() const {
        CheckNothingPending();
        return priv_dictMACEndpoints;
    }
    const tMACConversationMap& MACConversations() const {
        CheckNothingPending();
        return priv_dictMACConversations;
    }
    const tIPv4EndpointMap& IPv4Endpoints() const {
        CheckNothingPending();
        return priv_dictIPv4Endpoints;
    }
    const tIPv4ConversationMap& IPv4Conversations() const {
        CheckNothingPending();
        return priv_dictIPv4Conversations;
    }
    const tIPv6EndpointMap& IPv6Endpoints() const {
        CheckNothingPending();
        return priv_dictIPv6Endpoints;
    }
    const tIPv6ConversationMap& IPv6Conversations() const {
        CheckNothingPending();
        return priv_dictIPv6Conversations;
    }
    const tTCPConversationMap& TCPConversations() const {
        CheckNothingPending();
        return priv_dictTCPConversations;
    }
    const tUDPConversationMap& UDPConversations() const {
        CheckNothingPending();
        return priv_dictUDPConversations;
    }
    const tNameResolutionMap& NameResolutions() const {
        CheckNothingPending();
        return priv_dictNameResolutions;
    }
    tNameResolutionMap& NameResolutions() {
        CheckNothingPending();
        return priv_dictNameResolutions;
    }

    // ---- Moving records between stores and meta databases (conversationpersistence.cpp) ----

    // Writes every record under the file's Filelist row (found by name, size, date and
    // frame times) in one transaction and marks the file's conversations scanned. False,
    // with nothing written, when the database holds no matching row for the file; SQL
    // errors propagate and leave none of the rows behind.
    bool StoreConversationsToDatabase(tSQLiteConnection& Database, const std::string& Filename, int64_t FileSize,
                                      tDateTime FileDate, const tFrameTimeStamp& FirstFrameTime,
                                      const tFrameTimeStamp& LastFrameTime);
    // Adds the records stored for the file; false, with the store unchanged, when the
    // database holds no matching row for it.
    bool LoadConversationsFromDatabase(tSQLiteConnection& Database, const std::string& Filename, int64_t FileSize,
                                       tDateTime FileDate, const tFrameTimeStamp& FirstFrameTime,
                                       const tFrameTimeStamp& LastFrameTime);
    // Loads the records of the first file listed in the database (a per-file database
    // lists one); false when it lists none.
    bool LoadFirstFileConversationsFromDatabase(tSQLiteConnection& Database);
    // Adds copies of all records of Store; a FileID other than 0 replaces the file index of
    // every copy. Store is left unchanged.
    void AddConversationsFromStore(const tConversationStorage& Store, int32_t FileID);
    static void ForceFileIDOnInterfaceList(tInterfaceFileIDList& InterfaceList, int32_t FileID);

    int32_t CurrentFileIndex() const { return priv_filedbindex; }
    void setCurrentFileIndex(int32_t Value) { priv_filedbindex = Value; }
    tParseProcessMode FrameParseMode() const { return priv_FrameParseMode; }
    void setFrameParseMode(tParseProcessMode Value) { priv_FrameParseMode = Value; }
    // Whether the frames the quick walk takes (QuickWalk) go without the full walk (the
    // default); off, every frame takes the full walk. The records are the same either way.
    void setQuickWalkUsed(bool Value) { priv_quickWalk = Value; }
    int32_t EmptyTCPConversations() const { return priv_EmptyTCPConversations; }
    void setEmptyTCPConversations(int32_t Value) { priv_EmptyTCPConversations = Value; }
    sqlite3* Database() const { return priv_database; }
    void setDatabase(sqlite3* Value) { priv_database = Value; }
    // A file StoreConversationsToDatabase may use for writing about half of a large store's
    // rows on a second thread ("" = none, the default). It is created and removed again
    // during the call. With it, the rows go in two transactions: a failure can leave rows
    // of some tables behind, so the caller must discard the database then (the scan
    // writes a temporary file it deletes on failure).
    const std::string& SideDatabase() const { return priv_sideDatabase; }
    void setSideDatabase(std::string Value) { priv_sideDatabase = std::move(Value); }

private:
    // The name resolutions of a DNS layer: its questions and its answer records (the
    // authority and additional sections are not recorded).
    void AddNameResolutionsOfFrame(const tFrameParser& DNSParser, const tFrameReference& Ref,
                                   const tAbsoluteFileInterface& Interface);
    // The entry of one DNS record, built where it waits with the group's other records
    // (from the parts of the details, so that the record's name is copied once).
    void AddNameResolutionOfRecord(const tFQDN& Name, bool IsAnswer, const tNameResolutionAnswer& Answer,
                                   tMarkerSet Marker, tDNSRecordType QueryType, bool QueryOnly,
                                   tDNSReturnCode ReplyCode, const tAbsoluteFileInterface& Interface,
                                   const tFrameReference& Ref);

    // AddFrame without the group bookkeeping.
    void AddFrameRecords(const tRawFrame& Frame);
    // The orders of a frame the quick walk took.
    void AddQuickFrameRecords(const tRawFrame& Frame, const tQuickFrame& Quick);
    static tFrameReference FrameReferenceOf(const tRawFrame& Frame);
    struct tPendingMerges;
    // Applies one group's orders and name resolutions, and empties the group.
    void MergeGroup(tPendingMerges& Group);
    // Notes the hashes of the records the group's orders touch.
    void NoteGroup(tPendingMerges& Group);
    // A full group: merged now, or handed to the merge thread.
    void CompleteGroup();
    static void ClearGroup(tPendingMerges& Group);
    // Reading a store that still keeps frames of a group is a caller's fault
    // (tAssertionError).
    void CheckNothingPending() const;
    // Whether frames wait for a group merge, here or on the merge thread.
    bool FramesPending() const;
    static bool GroupHoldsWork(const tPendingMerges& Group);
    // FlushFrameGroup when anything waits: what the direct entry points do first.
    void SettleFrameGroups();
    // The add operations: settle, then merge into the record's dictionary.
    template <typename R>
    void AddDirect(const R& Value);
    // AddNameResolution without settling: the merges of a group use it.
    void MergeNameResolution(tNameResolutionEntry Value);
    // The dictionary of a record type.
    template <typename R>
    auto& DictOf();
    // What one frame tells the records it touches, and a record a group touches
    // (conversationstorage.cpp).
    struct tFrameSight;
    struct tRecordNote;

    // An order keeps what one layer of a frame tells its records: what differs per layer
    // here, and a reference to what the layers of its frame share. The order names the
    // step that applies it, so one loop applies every kind.
    struct tOrderFrame {
        int64_t FrameIndex = 0;
        int64_t FileOffset = 0;
        tFrameTimeStamp Timestamp;
        uint32_t WireSize = 0;
        int32_t FileIndex = 0;  // of the store when the frame came
        tAbsoluteFileInterface Interface;
    };
    // What a TCP order keeps of the segment (UDP: the ports).
    struct tSegmentFacts {
        uint16_t SourcePort = 0;
        uint16_t DestinationPort = 0;
        tTCPFlagMask Flags;
        bool SYN = false;     // a SYN without ACK
        bool SYNACK = false;  // SYN and ACK
        int32_t PayloadLength = 0;
        uint32_t SequenceNumber = 0;
    };
    struct tLayerOrder;
    using tApplier = void (tConversationStorage::*)(const tLayerOrder& Order, tFrameSight& Sight);
    // The kinds of order, each applied by its applier (kAppliers, in this order).
    enum tOrderKind : uint8_t { okEthernet, okARP, okIPv4, okIPv6, okTCPSegment, okUDPDatagram, okCount };
    // An order fills one cache line: the parsing thread writes it where the merge thread
    // read an order before, and every line it writes must first come over from there.
    struct alignas(64) tLayerOrder {
        // Each member is set by its initializer, the addresses and prefixes by the kind that
        // reads them: a new order is not first cleared as a whole.
        tLayerOrder() {}

        // The addresses, in one place for every kind: the MAC pair (Ethernet, ARP) at 0,
        // two IPv4 addresses at 16 (IPv4, ARP sender and target, a transport over IPv4) or
        // two IPv6 addresses at 0 (IPv6, a transport over IPv6). Side 0 is the source.
        // The MAC pair is written address by address and read where it stands: a pair put
        // together in smaller pieces and then copied whole (or read back whole right after
        // its pieces were written) stalls the processor until the pieces have landed.
        void SetMACs(const tMACAddress& Source, const tMACAddress& Destination) {
            Put(offsetof(tMACAddressPair, Source), Source);
            Put(offsetof(tMACAddressPair, Destination), Destination);
            Put(offsetof(tMACAddressPair, VLANID), uint16_t{0});
        }
        const tMACAddressPair& MACs() const {
            return *std::launder(reinterpret_cast<const tMACAddressPair*>(priv_addresses));
        }
        // The same for the IPv4 addresses: value and prefix length each (not the padding).
        void SetIPv4(const tIPv4Address& Source, const tIPv4Address& Destination) {
            IPVersion = 4;
            PutIPv4(kIPv4At, Source);
            PutIPv4(kIPv4At + sizeof(tIPv4Address), Destination);
        }
        void SetIPv6(const tIPv6Address& Source, const tIPv6Address& Destination) {
            IPVersion = 6;
            Put(0, Source.ValueAsWordStruct);
            Put(kWordsSize, Destination.ValueAsWordStruct);
            priv_prefixes[0] = Source.MaskBitCount;
            priv_prefixes[1] = Destination.MaskBitCount;
        }
        tIPv4Address IPv4(int Side) const { return Get<tIPv4Address>(kIPv4At + Side * sizeof(tIPv4Address)); }
        tIPv6Address IPv6(int Side) const {
            tIPv6Address address;
            address.initialize(Get<tWords>(Side * kWordsSize), priv_prefixes[Side]);
            return address;
        }
        tIPAddress IP(int Side) const {
            tIPAddress address;
            if (IPVersion == 6) address.initialize(IPv6(Side));
            else address.initialize(IPv4(Side));
            return address;
        }

        tOrderKind Kind = okEthernet;
        bool Quoted = false;    // IP: the header was quoted inside an ICMP message
        uint8_t HopLimit = 0;   // TTL or hop limit
        uint8_t IPVersion = 0;  // of the IP addresses set (0: none)
        tTunnelFlagSet TunnelFlags;
        tConversationAttributeSet Attributes;  // of the frame reference when the order came
        uint32_t Frame = 0;                    // index into the group's frames
        tSegmentFacts Segment;                 // TCP (UDP: the ports)

    private:
        using tWords = decltype(tIPv6Address::ValueAsWordStruct);
        static constexpr size_t kWordsSize = sizeof(tWords);
        static constexpr size_t kIPv4At = 16;
        static_assert(sizeof(tMACAddressPair) <= kIPv4At && kIPv4At + 2 * sizeof(tIPv4Address) <= 32 &&
                      2 * kWordsSize <= 32);
        template <typename T>
        void Put(size_t At, const T& Value) {
            static_assert(std::is_trivially_copyable_v<T>);
            std::memcpy(priv_addresses + At, &Value, sizeof(T));
        }
        void PutIPv4(size_t At, const tIPv4Address& Address) {
            Put(At + offsetof(tIPv4Address, ValueAsLong), Address.ValueAsLong);
            Put(At + offsetof(tIPv4Address, MaskBitCount), Address.MaskBitCount);
        }
        template <typename T>
        T Get(size_t At) const {
            T value;
            std::memcpy(static_cast<void*>(&value), priv_addresses + At, sizeof(T));
            return value;
        }
        uint8_t priv_prefixes[2];               // of the IPv6 addresses
        alignas(8) uint8_t priv_addresses[32];  // no initializer: each kind sets what it reads
    };
    static_assert(sizeof(tLayerOrder) == 64);
    static const tApplier kAppliers[okCount];

    // The facts of a TCP segment as its order carries them.
    static tSegmentFacts TCPSegmentFacts(uint16_t SourcePort, uint16_t DestinationPort, tTCPFlagSet Flags,
                                         int32_t PayloadLength, uint32_t Sequence);
    // Applies (or notes) the group's orders, frame by frame.
    void ApplyOrders(tPendingMerges& Group, tFrameSight& Sight);
    // A new order of the current group; the frame's part is noted with its first order
    // (FrameNoted: whether that was done).
    tLayerOrder& NewOrder(tOrderKind Kind, const tFrameReference& Ref, const tAbsoluteFileInterface& Interface,
                          bool& FrameNoted);

    // The appliers, one per layer kind: each applies one layer's order to the records of
    // that layer (Sight: its frame, with the order's attributes; the markers are the
    // applier's to set).
    void ApplyEthernet(const tLayerOrder& Order, tFrameSight& Sight);
    void ApplyARP(const tLayerOrder& Order, tFrameSight& Sight);
    void ApplyIPv4(const tLayerOrder& Order, tFrameSight& Sight);
    void ApplyIPv6(const tLayerOrder& Order, tFrameSight& Sight);
    void ApplyTCPSegment(const tLayerOrder& Order, tFrameSight& Sight);
    void ApplyUDPDatagram(const tLayerOrder& Order, tFrameSight& Sight);
    // The TCP or UDP conversation of a transport order sighted in its frame.
    template <auto PairField, typename Map>
    std::pair<typename Map::mapped_type*, bool> SightSocketConversation(Map& map, const tLayerOrder& Order,
                                                                        tFrameSight& Sight);

    // The orders and name resolutions of the frames of one group.
    struct tPendingMerges {
        std::vector<tNameResolutionEntry> NameResolutions;
        std::vector<tOrderFrame> OrderFrames;
        std::vector<tLayerOrder> Orders;
        std::vector<tRecordNote> Notes;  // of the records the orders touch, when noted
        int32_t Frames = 0;
    };

    class tMergeWorker;

    int32_t priv_filedbindex = 0;
    std::string priv_nameResolutionKey;  // AddNameResolution's key buffer
    uint32_t priv_noteBacklog = DefaultNoteBacklog;
    size_t priv_noteFromRecords = DefaultNoteFromRecords;
    // The records the store held after the last group merged (written by the thread that
    // merges, read by the one that adds frames).
    std::atomic<size_t> priv_recordsMerged{0};
    int32_t priv_frameGroupSize = 1;
    tPendingMerges priv_ownGroup;                   // the group while no merge thread runs
    tPendingMerges* priv_pending = &priv_ownGroup;  // the group being filled
    std::unique_ptr<tMergeWorker> priv_worker;
    sqlite3* priv_database = nullptr;  // not owned
    tParseProcessMode priv_FrameParseMode = ppmParseAll;
    bool priv_quickWalk = true;
    int32_t priv_EmptyTCPConversations = 0;
    std::string priv_sideDatabase;

    tMACEndpointMap priv_dictMACEndpoints;
    tMACConversationMap priv_dictMACConversations;
    tIPv4EndpointMap priv_dictIPv4Endpoints;
    tIPv4ConversationMap priv_dictIPv4Conversations;
    tIPv6EndpointMap priv_dictIPv6Endpoints;
    tIPv6ConversationMap priv_dictIPv6Conversations;
    tTCPConversationMap priv_dictTCPConversations;
    tUDPConversationMap priv_dictUDPConversations;
    tNameResolutionMap priv_dictNameResolutions;
};

}  // namespace morwick
