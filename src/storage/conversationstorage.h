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

    // The frame intake: whoever reads frames writes their facts into a group
    // (base/framefacts.h; the parse walk does) and hands the group to ApplyFacts, which
    // applies the facts in the order they came, each layer's to the records of its layer: a
    // record already stored takes the frame into its counters and marks, a new key gets a
    // record built from the frame. The store ends up the same whatever the group size.
    //
    // A record a group's facts touch: its hash, and how to ask for its index slot and item
    // in its dictionary ahead of its update.
    struct tRecordNote {
        uint64_t Hash = 0;
        const void* Map = nullptr;
        void (*PrefetchSlot)(const void* Map, uint64_t Hash) = nullptr;
        void (*PrefetchItem)(const void* Map, uint64_t Hash) = nullptr;
    };
    using tRecordNotes = std::vector<tRecordNote>;
    // Applies the group's facts and empties the group. With Notes (from NoteRecords of the
    // same group), the records are asked for a few updates ahead.
    void ApplyFacts(tFactGroup& Facts, tRecordNotes* Notes = nullptr);
    // Notes the records the group's facts touch. It reads nothing of the records and changes
    // nothing of the store, so it may run on another thread beside ApplyFacts of an earlier
    // group (that is what it is for: sharing a large store's work between two threads).
    void NoteRecords(const tFactGroup& Facts, tRecordNotes& Notes);
    // The records the store held after the last ApplyFacts; may be read from any thread.
    size_t RecordsApplied() const { return priv_recordsApplied.load(std::memory_order_relaxed); }
    // Every record the store holds, name resolutions included (no intake may be open).
    size_t RecordCount() const;

    // ---- Bounded memory: the records of a capture taken a part at a time ----
    //
    // A capture with more records than memory holds is scanned in several passes, each
    // taking the records of one part: every key has a part hash (its hash mixed again,
    // spread evenly over [0, PartHashEnd)), a part is a range of part hashes, and the intake
    // (ApplyFacts) then takes the facts of the part's records alone. A record's frames all
    // go to one record in one pass, so every record ends as one pass over all of them makes
    // it. Each record is numbered by the place of its first sighting among all sightings of
    // the pass, so that the rows of all parts can be written in the order a single pass
    // gives them, and get the same ids. The whole range (the default) takes every record,
    // unnumbered.
    static constexpr uint64_t PartHashEnd = uint64_t{1} << 32;
    void setPart(uint64_t From, uint64_t To);
    bool TakesAll() const { return priv_partFrom == 0 && priv_partTo == PartHashEnd; }
    // Record bytes (EstimatedRecordBytes: the records' number times their size) past which
    // the store says it is over its limit (0, the default: none); readable from any thread.
    // The store goes on taking frames; whoever feeds it decides what to do.
    void setRecordByteLimit(size_t Bytes) { priv_recordByteLimit = Bytes; }
    bool OverLimit() const { return priv_overLimit.load(std::memory_order_relaxed); }
    // How much memory the records of a whole capture need, told without holding them: once
    // counting starts, the intake applies nothing but counts the distinct keys of every
    // kind it sees (base/distinctcount.h), those of the records held then included, which
    // are let go. Clear() ends counting.
    void StartCounting();
    bool Counting() const { return priv_counts != nullptr; }
    // The record bytes (as RecordBytes measures them) of the keys counted.
    size_t CountedRecordBytes() const;
    // The file the parts' rows wait in until all are done ("": none, the default).
    const std::string& SpillDatabase() const { return priv_spillDatabase; }
    void setSpillDatabase(std::string Value) { priv_spillDatabase = std::move(Value); }
    // Moves the records of the current part into the spill file as numbered rows and empties
    // the store; the file is made on the first part.
    void SpillPart();
    // Records moved into the spill file so far.
    size_t SpilledRecords() const { return priv_spilledRecords; }
    // Removes the spill file (and forgets the rows it held).
    void DiscardSpill();

    // While an intake is open, frames may be on their way into the store (kept in a group,
    // or merged by another thread): reading the store, adding to it directly or clearing it
    // is then a caller's fault (tAssertionError). The scan pipeline opens the intake while
    // it keeps frames and closes it once all are applied.
    void setIntakeOpen(bool Value) { priv_intakeOpen = Value; }
    bool IntakeOpen() const { return priv_intakeOpen; }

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
        CheckIntakeClosed();
        return priv_dictMACEndpoints;
    }
    const tMACConversationMap& MACConversations() const {
        CheckIntakeClosed();
        return priv_dictMACConversations;
    }
    const tIPv4EndpointMap& IPv4Endpoints() const {
        CheckIntakeClosed();
        return priv_dictIPv4Endpoints;
    }
    const tIPv4ConversationMap& IPv4Conversations() const {
        CheckIntakeClosed();
        return priv_dictIPv4Conversations;
    }
    const tIPv6EndpointMap& IPv6Endpoints() const {
        CheckIntakeClosed();
        return priv_dictIPv6Endpoints;
    }
    const tIPv6ConversationMap& IPv6Conversations() const {
        CheckIntakeClosed();
        return priv_dictIPv6Conversations;
    }
    const tTCPConversationMap& TCPConversations() const {
        CheckIntakeClosed();
        return priv_dictTCPConversations;
    }
    const tUDPConversationMap& UDPConversations() const {
        CheckIntakeClosed();
        return priv_dictUDPConversations;
    }
    const tNameResolutionMap& NameResolutions() const {
        CheckIntakeClosed();
        return priv_dictNameResolutions;
    }
    tNameResolutionMap& NameResolutions() {
        CheckIntakeClosed();
        return priv_dictNameResolutions;
    }

    // ---- Moving records between stores and meta databases (conversationpersistence.cpp) ----

    // Writes every record under the file's Filelist row (found by name, size, date and
    // frame times) in one transaction and marks the file's conversations scanned. After
    // SpillPart, the rows of the spill file are copied over in the order of their numbers
    // (the store must be empty then) and the spill file is removed. False,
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
    // Writes every record under the given Filelist id, as StoreConversationsToDatabase does
    // once it has found the file's row.
    void StoreConversationsOfFile(tSQLiteConnection& Database, int32_t FileID);
    // Adds the records stored for the file of the given Filelist id.
    void LoadConversationsOfFile(tSQLiteConnection& Database, int32_t FileID);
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
    // Reading or adding to a store whose intake is open is a caller's fault.
    void CheckIntakeClosed() const;
    // The add operations: merge into the record's dictionary.
    template <typename R>
    void AddDirect(const R& Value);
    // AddNameResolution without the check: the facts of a group use it.
    void MergeNameResolution(tNameResolutionEntry Value);
    // The dictionary of a record type.
    template <typename R>
    auto& DictOf();
    // What one frame tells the records it touches, and a record a group touches
    // (conversationstorage.cpp).
    struct tFrameSight;

    using tApplier = void (tConversationStorage::*)(const tLayerFacts& Layer, tFrameSight& Sight);
    static const tApplier kAppliers[lfCount];

    // Applies (or notes) the group's layer facts, frame by frame.
    void ApplyLayers(const tFactGroup& Facts, tFrameSight& Sight);

    // The appliers, one per layer kind: each applies one layer's facts to the records of
    // that layer (Sight: its frame, with the layer's attributes; the markers are the
    // applier's to set).
    void ApplyEthernet(const tLayerFacts& Layer, tFrameSight& Sight);
    void ApplyARP(const tLayerFacts& Layer, tFrameSight& Sight);
    // IPv4 and IPv6 alike: the endpoints of both addresses and their conversation.
    template <typename Endpoint, typename Conversation>
    void ApplyIP(const tLayerFacts& Layer, tFrameSight& Sight);
    void ApplyTCPSegment(const tLayerFacts& Layer, tFrameSight& Sight);
    void ApplyUDPDatagram(const tLayerFacts& Layer, tFrameSight& Sight);
    // The TCP or UDP conversation of a transport layer sighted in its frame.
    template <auto PairField, typename Map>
    std::pair<typename Map::mapped_type*, bool> SightSocketConversation(Map& map, const tLayerFacts& Layer,
                                                                        tFrameSight& Sight);

    int32_t priv_filedbindex = 0;
    std::string priv_nameResolutionKey;  // AddNameResolution's key buffer
    // The records the store held after the last ApplyFacts (written by the thread that
    // applies, read by the one that fills the groups).
    std::atomic<size_t> priv_recordsApplied{0};
    bool priv_intakeOpen = false;
    sqlite3* priv_database = nullptr;  // not owned
    int32_t priv_EmptyTCPConversations = 0;
    std::string priv_sideDatabase;

    // Taking one part of the records (setPart).
    uint64_t priv_partFrom = 0;
    uint64_t priv_partTo = PartHashEnd;
    uint64_t priv_sightings = 0;  // of the pass: the next record's number
    size_t priv_recordByteLimit = 0;
    std::atomic<bool> priv_overLimit{false};
    std::string priv_spillDatabase;
    struct tKeyCounts;  // one distinct count per dictionary
    std::unique_ptr<tKeyCounts> priv_counts;
    size_t priv_spilledRecords = 0;
    int32_t priv_spilledEmptyTCP = 0;
    // Copies the spill file's rows into Database (in its transaction) under FileID.
    void CopySpilledRows(tSQLiteConnection& Database, int32_t FileID);
    // The memory the records take, told from their number and size.
    size_t EstimatedRecordBytes() const;
    // Calls Do(records) for the nine dictionaries, in the order their tables are written.
    template <typename F>
    void EachMap(F&& Do) const {
        Do(priv_dictMACEndpoints);
        Do(priv_dictMACConversations);
        Do(priv_dictIPv4Endpoints);
        Do(priv_dictIPv4Conversations);
        Do(priv_dictIPv6Endpoints);
        Do(priv_dictIPv6Conversations);
        Do(priv_dictTCPConversations);
        Do(priv_dictUDPConversations);
        Do(priv_dictNameResolutions);
    }
    // Calls Do(table, records) for the nine tables, in the order they are written.
    template <typename F>
    void EachTable(F&& Do) const;
    int32_t CountEmptyTCPConversations() const;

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
