// Moving the records of a conversation store into the tables of a meta database, back
// out of them, and from one store into another.
//
// Each table's rows are written and read through its column descriptors
// (storage/conversationtables.h); all tables are written in one transaction
// (storage/tablewriter.h), so a store is written completely or not at all.
//
// A store taken in parts (setPart) puts each part's rows into a spill file under the
// numbers of their records; once all parts are in, they are copied into the database in the
// order of those numbers, which is the order one pass over all records writes them in.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <array>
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
#include "platform/filesystem.h"

namespace morwick {
namespace {

constexpr std::string_view SqlUpdateFilelist =
    "UPDATE filelist SET conversationsscanned=:conversationsscanned,zeropayloadcount=:zeropayloadcount "
    "WHERE id=:id;";

constexpr std::string_view SqlSelectFilelist = "SELECT * FROM filelist;";

// Whether each of the nine tables holds a row, in the order LoadConversationsOfFile reads them.
constexpr std::string_view SqlTablesWithRows =
    "SELECT EXISTS (SELECT 1 FROM MACEndpoints), EXISTS (SELECT 1 FROM MACConversations), "
    "EXISTS (SELECT 1 FROM IPv4Endpoints), EXISTS (SELECT 1 FROM IPv6Endpoints), "
    "EXISTS (SELECT 1 FROM IPv4Conversations), EXISTS (SELECT 1 FROM IPv6Conversations), "
    "EXISTS (SELECT 1 FROM TCPConversations), EXISTS (SELECT 1 FROM UDPConversations), "
    "EXISTS (SELECT 1 FROM NameResolution);";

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

// The spill file's schema name while its rows are copied over.
constexpr std::string_view SpillSchemaName = "morwickspill";

// The table's INSERT with the row's number as its id first: "INSERT INTO T (a,b) VALUES
// (:a,:b)" becomes "INSERT INTO T (id,a,b) VALUES (:id,:a,:b)".
std::string NumberedInsertOf(std::string_view Insert) {
    std::string sql(Insert);
    const size_t open = sql.find('(');
    const size_t values = sql.find(" VALUES (");
    if (open == std::string::npos || values == std::string::npos || values < open)
        throw tAssertionError(fmt::format("Not an INSERT of a value list: \"{}\" (NumberedInsertOf)", Insert));
    sql.insert(values + 9, ":id,");
    sql.insert(open + 1, "id,");
    return sql;
}

// Writes the records of the map, each under its number, into the spill file's table of
// the same name (made when missing): its columns those the INSERT writes, untyped, so
// that each value stays as bound and takes the database column's type when copied over.
template <typename R, typename Map>
void WriteNumberedRows(tSQLiteConnection& Spill, const tRecordTable<R>& Table, const Map& Records) {
    if (Records.empty()) return;
    std::vector<std::string_view> columns = WrittenColumns(Table.Columns);
    Spill.Exec(fmt::format("CREATE TABLE IF NOT EXISTS \"{}\" (id INTEGER PRIMARY KEY, {})", TableNameOf(Table),
                           fmt::join(columns, ",")));
    columns.insert(columns.begin(), "id");
    tRowInserter row(Spill, NumberedInsertOf(Table.Insert), columns, Records.size());
    const tRowContext context{0};
    for (size_t i = 0; i < Records.size(); ++i) {
        row.Int(static_cast<int64_t>(Records.NumberOf(i)));
        WriteRow(row, Table.Columns, Records.at(i).second, context);
    }
}

// Copies the table's rows from the attached spill file in the order of their numbers, the
// file id put in; ids and the table's AUTOINCREMENT counter come as from rows written here.
template <typename R>
void CopyNumberedRows(tSQLiteConnection& Database, const tRecordTable<R>& Table, int32_t FileID) {
    const std::string_view name = TableNameOf(Table);
    {
        tSQLiteStatement exists(Database, fmt::format("SELECT EXISTS (SELECT 1 FROM {}.sqlite_master WHERE "
                                                      "type='table' AND name=:name)",
                                                      SpillSchemaName));
        exists.BindText(":name", name);
        if (!exists.Step() || exists.ColumnInt64(0) == 0) return;
    }
    const std::vector<std::string_view> columns = WrittenColumns(Table.Columns);
    std::vector<std::string> values;
    for (std::string_view c : columns) values.push_back(c == "fileid" ? std::to_string(FileID) : std::string(c));
    Database.Exec(fmt::format("INSERT INTO main.\"{0}\" ({1}) SELECT {2} FROM {3}.\"{0}\" ORDER BY id", name,
                              fmt::join(columns, ","), fmt::join(values, ","), SpillSchemaName));
}

// The table a record kind is written to.
template <typename R>
const tRecordTable<R>& TableOf() {
    if constexpr (std::is_same_v<R, tMACEndpoint>) return MACEndpointsTable;
    else if constexpr (std::is_same_v<R, tMACConversation>) return MACConversationsTable;
    else if constexpr (std::is_same_v<R, tIPv4Endpoint>) return IPv4EndpointsTable;
    else if constexpr (std::is_same_v<R, tIPv4Conversation>) return IPv4ConversationsTable;
    else if constexpr (std::is_same_v<R, tIPv6Endpoint>) return IPv6EndpointsTable;
    else if constexpr (std::is_same_v<R, tIPv6Conversation>) return IPv6ConversationsTable;
    else if constexpr (std::is_same_v<R, tTCPConversation>) return TCPConversationsTable;
    else if constexpr (std::is_same_v<R, tUDPConversation>) return UDPConversationsTable;
    else return NameResolutionTable;
}

}  // namespace

template <typename F>
void tConversationStorage::EachTable(F&& Do) const {
    EachMap([&](const auto& Records) {
        Do(TableOf<typename std::decay_t<decltype(Records)>::mapped_type>(), Records);
    });
}

int32_t tConversationStorage::CountEmptyTCPConversations() const {
    int32_t count = 0;
    for (const auto& [key, r] : priv_dictTCPConversations)
        if (r.ClientPayloadBytes + r.ServerPayloadBytes == 0) ++count;
    return count;
}

// ---- A store taken in parts ----

void tConversationStorage::SpillPart() {
    CheckIntakeClosed();
    if (priv_spillDatabase.empty())
        throw tAssertionError("No spill file set (tConversationStorage.SpillPart)");
    {
        tSQLiteConnection spill(priv_spillDatabase, tSQLiteOpenMode::ReadWriteCreate);
        // A spill file that fails is removed whole: it needs no journal. (The rows of a part
        // land among those of the parts before, so a journal would copy much of the file.)
        spill.Exec("PRAGMA journal_mode = OFF");
        tSQLiteTransaction transaction(spill);
        EachTable([&](const auto& Table, const auto& Records) { WriteNumberedRows(spill, Table, Records); });
        transaction.Commit();
    }
    priv_spilledEmptyTCP += CountEmptyTCPConversations();
    priv_spilledRecords += RecordCount();
    Clear();
}

void tConversationStorage::DiscardSpill() {
    if (!priv_spillDatabase.empty()) {
        DeleteFile(priv_spillDatabase);
        DeleteFile(priv_spillDatabase + "-journal");
    }
    priv_spilledRecords = 0;
    priv_spilledEmptyTCP = 0;
}

void tConversationStorage::CopySpilledRows(tSQLiteConnection& Database, int32_t FileID) {
    EachTable([&](const auto& Table, const auto&) { CopyNumberedRows(Database, Table, FileID); });
}

// ---- Writing ----

bool tConversationStorage::StoreConversationsToDatabase(tSQLiteConnection& Database, const std::string& Filename,
                                                        int64_t FileSize, tDateTime FileDate,
                                                        const tFrameTimeStamp& FirstFrameTime,
                                                        const tFrameTimeStamp& LastFrameTime) {
    CheckIntakeClosed();
    const tIntelDBFileStatus status =
        getIntelDBFileStatus(Database, Filename, FileSize, FileDate, FirstFrameTime, LastFrameTime);
    if (!IntelDBFileStatusMatches(status)) return false;
    StoreConversationsOfFile(Database, status.DBIndex);
    return true;
}

void tConversationStorage::StoreConversationsOfFile(tSQLiteConnection& Database, int32_t FileID) {
    CheckIntakeClosed();
    priv_database = Database.Handle();
    priv_filedbindex = FileID;
    const tRowContext file{priv_filedbindex};
    priv_EmptyTCPConversations = priv_spilledEmptyTCP + CountEmptyTCPConversations();
    const auto markScanned = [&] {
        tSQLiteStatement update(Database, SqlUpdateFilelist);
        update.BindBool(":conversationsscanned", true);
        update.BindInt32(":zeropayloadcount", priv_EmptyTCPConversations);
        update.BindInt32(":id", priv_filedbindex);
        update.Execute();
    };

    if (priv_spilledRecords == 0) {
        std::vector<tTableTask> tasks;
        EachTable([&](const auto& Table, const auto& Records) { tasks.push_back(MakeTableTask(Table, Records, file)); });
        WriteTables(Database, tasks, priv_sideDatabase, markScanned);
        return;
    }

    // Every part waits in the spill file.
    if (RecordCount() != 0)
        throw tAssertionError("Records both in the store and in its spill file (tConversationStorage.StoreConversationsToDatabase)");
    InTransactionWithAttached(Database, priv_spillDatabase, SpillSchemaName, [&] {
        CopySpilledRows(Database, priv_filedbindex);
        markScanned();
    });
    DiscardSpill();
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
    LoadConversationsOfFile(Database, status.DBIndex);
    return true;
}

void tConversationStorage::LoadConversationsOfFile(tSQLiteConnection& Database, int32_t FileID) {
    priv_database = Database.Handle();
    priv_filedbindex = FileID;
    // Which tables hold rows at all, asked at once: a small database leaves most of them
    // empty, and preparing a statement costs more than reading its few rows.
    std::array<bool, 9> holdsRows{};
    {
        tSQLiteStatement query(Database, SqlTablesWithRows);
        if (query.Step())
            for (size_t i = 0; i < holdsRows.size(); ++i) holdsRows[i] = query.ColumnInt64(static_cast<int>(i)) != 0;
    }
    const auto read = [&](size_t Index, const auto& Table, auto Add) {
        if (holdsRows[Index]) ReadTable(Database, Table, FileID, Add);
    };
    read(0, MACEndpointsTable, [&](tMACEndpoint r) { AddMACEndpoint(r); });
    read(1, MACConversationsTable, [&](tMACConversation r) { AddMACConversation(r); });
    read(2, IPv4EndpointsTable, [&](tIPv4Endpoint r) { AddIPv4Endpoint(r); });
    read(3, IPv6EndpointsTable, [&](tIPv6Endpoint r) { AddIPv6Endpoint(r); });
    read(4, IPv4ConversationsTable, [&](tIPv4Conversation r) { AddIPv4Conversation(r); });
    read(5, IPv6ConversationsTable, [&](tIPv6Conversation r) { AddIPv6Conversation(r); });
    read(6, TCPConversationsTable, [&](tTCPConversation r) { AddTCPConversation(r); });
    read(7, UDPConversationsTable, [&](tUDPConversation r) { AddUDPConversation(r); });
    read(8, NameResolutionTable, [&](tNameResolutionEntry r) { AddNameResolution(std::move(r)); });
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
