#pragma once
// The in-memory conversation store of one capture file (scan) or one database file
// (merge). It takes the facts of frames (base/framefacts.h: what their Ethernet, ARP,
// IPv4, IPv6, TCP, UDP and DNS layers tell, as the parse walk found them) into endpoint,
// conversation and name resolution records; every record is merged into the dictionary of
// its kind by one merge rule (the add operations), which also serves records loaded from
// a database or copied from another store. The store knows nothing of parsing.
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
#include "base/framefacts.h"
#include "base/timestamps.h"

struct sqlite3;

namespace morwick {

class tSQLiteConnection;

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

    // The frame intake has one path: whoever reads the frames writes the facts of each
    // frame into FrameFacts() (the parse walk does) and then calls FrameAdded; the
    // facts of a group of frames are then applied in the order they came, each layer's to
    // the records of its layer: a record already stored takes the frame into its counters
    // and marks, a new key gets a record built from the frame. The store ends up the same
    // whatever the group size. FlushFrameGroup applies what is kept; the store must not be
    // read before that. The default size 1 applies every frame as it is added.
    //
    // The group being filled: valid until the next FrameAdded (or any other entry point).
    tFactGroup& FrameFacts() { return priv_pending->Facts; }
    // One frame's facts are written: a full group is applied (or handed to the merge thread).
    void FrameAdded() {
        if (++priv_pending->Frames >= priv_frameGroupSize) CompleteGroup();
    }
    void setFrameGroupSize(int32_t Value);
    int32_t FrameGroupSize() const { return priv_frameGroupSize; }
    // With a merge thread, a full group is merged by a second thread while the frames of the
    // next one are read; the order stays the same, and so does the store. Errors of a merge
    // come out of the next FrameAdded or FlushFrameGroup.
    void setMergeThread(bool Value);
    bool MergeThread() const { return priv_worker != nullptr; }
    // Work the merge thread does while it waits for groups (taking the kernel's work on the
    // mapped capture off the parsing side, say), from the next group it merges on: called
    // again and again, each time it finds no group waiting, while it returns true. Work must
    // not throw. Setting other work, or none, waits for a call under way to end, so that what
    // the work touches may go after. Kept by the merge thread running now; without one it is
    // never called.
    void setIdleWork(std::function<bool()> Work);
    // While at least this many groups wait for the merge thread, FrameAdded notes the
    // hashes of the records its group's facts touch (nothing of the store is read for it)
    // before it hands the group over; the merge thread looks the records up by them and
    // fetches the records a few lookups ahead (0: always). The store stays the same.
    static constexpr uint32_t DefaultNoteBacklog = 3;
    void setNoteBacklog(uint32_t Value) { priv_noteBacklog = Value; }
    // ... and only once the store holds at least this many records: the records of a
    // smaller store stay in the caches, where fetching them ahead gains nothing.
    static constexpr size_t DefaultNoteFromRecords = size_t{1} << 15;
    void setNoteFromRecords(size_t Value) { priv_noteFromRecords = Value; }
    // Merges everything kept, and waits for the merge thread.
    void FlushFrameGroup();

    // Which entry points may be called while frames are kept for a group or the merge
    // thread is at work: FrameFacts, FrameAdded and the add operations below,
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
    struct tPendingMerges;
    // Applies one group's facts, and empties the group.
    void MergeGroup(tPendingMerges& Group);
    // Notes the hashes of the records the group's facts touch.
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

    using tApplier = void (tConversationStorage::*)(const tLayerFacts& Layer, tFrameSight& Sight);
    static const tApplier kAppliers[lfCount];

    // Applies (or notes) the group's layer facts, frame by frame.
    void ApplyLayers(tPendingMerges& Group, tFrameSight& Sight);

    // The appliers, one per layer kind: each applies one layer's facts to the records of
    // that layer (Sight: its frame, with the layer's attributes; the markers are the
    // applier's to set).
    void ApplyEthernet(const tLayerFacts& Layer, tFrameSight& Sight);
    void ApplyARP(const tLayerFacts& Layer, tFrameSight& Sight);
    void ApplyIPv4(const tLayerFacts& Layer, tFrameSight& Sight);
    void ApplyIPv6(const tLayerFacts& Layer, tFrameSight& Sight);
    void ApplyTCPSegment(const tLayerFacts& Layer, tFrameSight& Sight);
    void ApplyUDPDatagram(const tLayerFacts& Layer, tFrameSight& Sight);
    // The TCP or UDP conversation of a transport layer sighted in its frame.
    template <auto PairField, typename Map>
    std::pair<typename Map::mapped_type*, bool> SightSocketConversation(Map& map, const tLayerFacts& Layer,
                                                                        tFrameSight& Sight);

    // The facts of the frames of one group.
    struct tPendingMerges {
        tFactGroup Facts;
        std::vector<tRecordNote> Notes;  // of the records the facts touch, when noted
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
