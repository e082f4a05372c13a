// Moving the records of a conversation store into the tables of a meta database, back
// out of them, and from one store into another.
//
// Each table's rows are written and read through its column descriptors
// (storage/conversationtables.h); all tables are written in one transaction
// (storage/tablewriter.h), so a store is written completely or not at all.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "storage/conversationstorage.h"
#include "storage/conversationtables.h"
#include "storage/filestatus.h"
#include "storage/sqlite.h"
#include "storage/tablecolumns.h"
#include "storage/tablewriter.h"

namespace morwick {
namespace {

constexpr std::string_view SqlUpdateFilelist =
    "UPDATE filelist SET conversationsscanned=:conversationsscanned,zeropayloadcount=:zeropayloadcount "
    "WHERE id=:id;";

constexpr std::string_view SqlSelectFilelist = "SELECT * FROM filelist;";

// Reads the file's rows of a table in order, each into a record of the file handed to Add.
template <typename R, typename AddFn>
void ReadTable(tSQLiteConnection& Database, const tRecordTable<R>& Table, int32_t FileID, AddFn Add) {
    tSQLiteStatement query(Database, Table.Select);
    query.BindInt32(":fileid", FileID);
    const tRowReader<R> reader(query, Table.Columns);
    const tRowContext context{FileID};
    while (query.Step()) {
        R r;
        r.initialize(FileID);
        reader.Read(query, r, context);
        Add(std::move(r));
    }
}

}  // namespace

// ---- Writing ----

bool tConversationStorage::StoreConversationsToDatabase(tSQLiteConnection& Database, const std::string& Filename,
                                                        int64_t FileSize, tDateTime FileDate,
                                                        const tFrameTimeStamp& FirstFrameTime,
                                                        const tFrameTimeStamp& LastFrameTime) {
    CheckIntakeClosed();
    priv_database = Database.Handle();
    const tIntelDBFileStatus status =
        getIntelDBFileStatus(Database, Filename, FileSize, FileDate, FirstFrameTime, LastFrameTime);
    if (!IntelDBFileStatusMatches(status)) return false;
    priv_filedbindex = status.DBIndex;
    const tRowContext file{priv_filedbindex};

    const std::vector<tTableTask> tasks = {
        MakeTableTask(MACEndpointsTable, priv_dictMACEndpoints, file),
        MakeTableTask(MACConversationsTable, priv_dictMACConversations, file),
        MakeTableTask(IPv4EndpointsTable, priv_dictIPv4Endpoints, file),
        MakeTableTask(IPv4ConversationsTable, priv_dictIPv4Conversations, file),
        MakeTableTask(IPv6EndpointsTable, priv_dictIPv6Endpoints, file),
        MakeTableTask(IPv6ConversationsTable, priv_dictIPv6Conversations, file),
        MakeTableTask(TCPConversationsTable, priv_dictTCPConversations, file),
        MakeTableTask(UDPConversationsTable, priv_dictUDPConversations, file),
        MakeTableTask(NameResolutionTable, priv_dictNameResolutions, file),
    };
    priv_EmptyTCPConversations = 0;
    for (const auto& [key, r] : priv_dictTCPConversations)
        if (r.ClientPayloadBytes + r.ServerPayloadBytes == 0) ++priv_EmptyTCPConversations;
    WriteTables(Database, tasks, priv_sideDatabase, [&] {
        tSQLiteStatement update(Database, SqlUpdateFilelist);
        update.BindBool(":conversationsscanned", true);
        update.BindInt32(":zeropayloadcount", priv_EmptyTCPConversations);
        update.BindInt32(":id", priv_filedbindex);
        update.Execute();
    });
    return true;
}

// ---- Reading ----

bool tConversationStorage::LoadConversationsFromDatabase(tSQLiteConnection& Database, const std::string& Filename,
                                                         int64_t FileSize, tDateTime FileDate,
                                                         const tFrameTimeStamp& FirstFrameTime,
                                                         const tFrameTimeStamp& LastFrameTime) {
    priv_database = Database.Handle();
    const tIntelDBFileStatus status =
        getIntelDBFileStatus(Database, Filename, FileSize, FileDate, FirstFrameTime, LastFrameTime);
    if (!IntelDBFileStatusMatches(status)) return false;
    priv_filedbindex = status.DBIndex;
    const int32_t fileid = priv_filedbindex;

    ReadTable(Database, MACEndpointsTable, fileid, [&](tMACEndpoint r) { AddMACEndpoint(r); });
    ReadTable(Database, MACConversationsTable, fileid, [&](tMACConversation r) { AddMACConversation(r); });
    ReadTable(Database, IPv4EndpointsTable, fileid, [&](tIPv4Endpoint r) { AddIPv4Endpoint(r); });
    ReadTable(Database, IPv6EndpointsTable, fileid, [&](tIPv6Endpoint r) { AddIPv6Endpoint(r); });
    ReadTable(Database, IPv4ConversationsTable, fileid, [&](tIPv4Conversation r) { AddIPv4Conversation(r); });
    ReadTable(Database, IPv6ConversationsTable, fileid, [&](tIPv6Conversation r) { AddIPv6Conversation(r); });
    ReadTable(Database, TCPConversationsTable, fileid, [&](tTCPConversation r) { AddTCPConversation(r); });
    ReadTable(Database, UDPConversationsTable, fileid, [&](tUDPConversation r) { AddUDPConversation(r); });
    ReadTable(Database, NameResolutionTable, fileid,
              [&](tNameResolutionEntry r) { AddNameResolution(std::move(r)); });
    return true;
}

bool tConversationStorage::LoadFirstFileConversationsFromDatabase(tSQLiteConnection& Database) {
    if (!Database.IsOpen())
        throw tAssertionError("Database not assigned or not open (tConversationStorage.LoadConversationsFromDatabase)");
    tFilelistRow file;
    {
        tSQLiteStatement query(Database, SqlSelectFilelist);
        if (!query.Step()) return false;
        file = ReadFilelistRow(query);
    }
    return LoadConversationsFromDatabase(Database, file.Filename, file.FileSize, file.FileDate, file.FirstFrameTime,
                                         file.LastFrameTime);
}

// ---- Copying between stores ----

void tConversationStorage::ForceFileIDOnInterfaceList(tInterfaceFileIDList& InterfaceList, int32_t FileID) {
    for (tInterfaceFileIDEntry& entry : InterfaceList) entry.FileIndex = FileID;
}

namespace {

template <typename R>
R CopyForFile(const R& Record, int32_t FileID) {
    R copy = Record;
    if (FileID != 0) {
        copy.FirstFileID = FileID;
        copy.LastFileID = FileID;
        tConversationStorage::ForceFileIDOnInterfaceList(copy.InterfaceList, FileID);
    }
    return copy;
}

}  // namespace

void tConversationStorage::AddConversationsFromStore(const tConversationStorage& Store, int32_t FileID) {
    if (&Store == this)
        throw tAssertionError("A store cannot take over its own records (tConversationStorage.AddConversationsFromStore)");
    Store.CheckIntakeClosed();
    for (const auto& [key, r] : Store.priv_dictMACEndpoints) AddMACEndpoint(CopyForFile(r, FileID));
    for (const auto& [key, r] : Store.priv_dictMACConversations) AddMACConversation(CopyForFile(r, FileID));
    for (const auto& [key, r] : Store.priv_dictIPv4Endpoints) AddIPv4Endpoint(CopyForFile(r, FileID));
    for (const auto& [key, r] : Store.priv_dictIPv4Conversations) AddIPv4Conversation(CopyForFile(r, FileID));
    for (const auto& [key, r] : Store.priv_dictIPv6Endpoints) AddIPv6Endpoint(CopyForFile(r, FileID));
    for (const auto& [key, r] : Store.priv_dictIPv6Conversations) AddIPv6Conversation(CopyForFile(r, FileID));
    for (const auto& [key, r] : Store.priv_dictTCPConversations) AddTCPConversation(CopyForFile(r, FileID));
    for (const auto& [key, r] : Store.priv_dictUDPConversations) AddUDPConversation(CopyForFile(r, FileID));
    for (const auto& [key, r] : Store.priv_dictNameResolutions) AddNameResolution(CopyForFile(r, FileID));
}

}  // namespace morwick
