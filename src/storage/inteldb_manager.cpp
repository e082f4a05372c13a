/*
 * Keeps one SQLite meta database and the rows that describe one current capture file in it.
 * Connect opens the database file, deleting and recreating it when it is empty or has another
 * schema version. In memory mode, Connect copies the file into an in-memory connection, and
 * Disconnect writes it back through WriteMemDBtoDisk only while priv_dbdirty is set; each method
 * that writes rows sets that flag. AssignTraceFile must run before the per-file reads and writes,
 * because they all select and store rows by priv_inteldbfileindex, the Filelist id it finds or
 * inserts. Free functions translate processing states and section lengths to their stored forms,
 * and helpers in the anonymous namespace turn the pcapng block chain into rows and back.
 */
#include "storage/inteldb_manager.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "base/diagnostics.h"
#include "base/errors.h"
#include "platform/debuglog.h"
#include "storage/inteldb_tables.h"
#include "storage/schema.h"
#include "storage/tablecolumns.h"

namespace morwick {

namespace fs = std::filesystem;

// ------------------------------------------------------------------ codes and texts

int32_t ProcessingStatusToCode(tProcessingStatus status) {
    // The codes leave a gap (5 to 9) between the scan states and the task states. The four states
    // without a stored code fall to default and give 0, which setFileProcessingStatus refuses.
    switch (status) {
        case psNewFile: return 1;
        case psScanningBasics: return 2;
        case psScanningPCAPngStruct: return 3;
        case psScanningConversations: return 4;
        case psTaskPending: return 10;
        case psTaskProcessing: return 11;
        case psTaskComplete: return 12;
        case psTaskAborted: return 13;
        case psTaskFailed: return 14;
        default: return 0;
    }
}

// There is no case for 1, so code 1 and every unknown code (0, negative or out of the table) land
// in default as psNewFile. A round trip through ProcessingStatusToCode therefore gives back each
// state that has a code.
tProcessingStatus CodeToProcessingStatus(int64_t code) {
    switch (code) {
        case 2: return psScanningBasics;
        case 3: return psScanningPCAPngStruct;
        case 4: return psScanningConversations;
        case 10: return psTaskPending;
        case 11: return psTaskProcessing;
        case 12: return psTaskComplete;
        case 13: return psTaskAborted;
        case 14: return psTaskFailed;
        default: return psNewFile;
    }
}

// The format pads to eight digits but never truncates: 255 gives "000000FF", and a value above
// 0xFFFFFFFF keeps all of its digits, up to sixteen.
std::string SectionLengthToText(uint64_t value) { return fmt::format("{:08X}", value); }

uint64_t TextToSectionLength(std::string_view text) {
    if (text.empty()) return 0;
    // Sixteen hex digits fill exactly 64 bits, so this length cap keeps the shift below from
    // pushing high digits out of the value.
    if (text.size() > 16) throw tDatabaseError("Invalid uint64 value");
    uint64_t value = 0;
    for (char c : text) {
        unsigned digit;
        if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
        else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
        else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
        else throw tDatabaseError("Invalid uint64 value");
        // Each digit moves the value one nibble left, so "1F" gives 1, then (1 << 4) | 15 = 31.
        value = (value << 4) | digit;
    }
    return value;
}

namespace {

// AssignTraceFile runs these in this order inside one transaction, binding the outdated Filelist
// id to :id in each.
constexpr std::string_view kDeleteFileRows[] = {
    "DELETE FROM filelist WHERE id=:id;",
    "DELETE FROM filestatistics WHERE fileid=:id;",
    "DELETE FROM blockchainentries WHERE fileid=:id;",
    "DELETE FROM pcapngfilestatistics WHERE fileid=:id;",
};

}  // namespace

// ------------------------------------------------------------------ life cycle

tIntelDBManager::tIntelDBManager(const std::string& DBFileName, const std::string& Filename,
                                 int64_t FileSize, tDateTime FileDate,
                                 const tFrameTimeStamp& FirstFrameTime,
                                 const tFrameTimeStamp& LastFrameTime, bool UseDiskDatabase,
                                 bool SharedDBMode, int32_t NewPageSize)
    : priv_usediskdatabase(UseDiskDatabase),
      priv_sharedmode(SharedDBMode),
      priv_newpagesize(NewPageSize),
      priv_inteldbfilename(DBFileName) {
    // Connect must come first, because AssignTraceFile reads and writes through priv_db.
    Connect();
    AssignTraceFile(Filename, FileSize, FileDate, FirstFrameTime, LastFrameTime);
}

tIntelDBManager::tIntelDBManager(const std::string& DBFileName, bool UseDiskDatabase, bool SharedDBMode)
    : priv_usediskdatabase(UseDiskDatabase),
      priv_sharedmode(SharedDBMode),
      priv_inteldbfilename(DBFileName) {
    Connect();
}

// Connect is not called here, so neither the version check nor the schema runs, and
// priv_newpagesize keeps its default of 0; the moved connection is used as it is.
tIntelDBManager::tIntelDBManager(tSQLiteConnection&& Connection, const std::string& DBFileName)
    : priv_usediskdatabase(true), priv_sharedmode(false), priv_inteldbfilename(DBFileName) {
    if (!Connection.IsOpen()) throw tDatabaseError("Database not open (tIntelDBManager)");
    priv_db = std::move(Connection);
}

// The destructor must not let an exception out, so a failing write-back in memory mode is only
// logged.
tIntelDBManager::~tIntelDBManager() {
    try {
        if (priv_db.IsOpen()) Disconnect();
    } catch (const std::exception& e) {
        LogFatal(fmt::format("Error closing meta database \"{}\": {}", priv_inteldbfilename, e.what()));
    }
}

void tIntelDBManager::Connect() {
    if (priv_db.IsOpen()) return;
    bool needSchema = true;

    std::error_code ec;
    if (fs::exists(priv_inteldbfilename, ec)) {
        const auto size = fs::file_size(priv_inteldbfilename, ec);
        // A size that cannot be read counts like an empty file: both lead to deleting the file and
        // creating it again.
        bool renew = ec || size == 0;
        if (!renew) {
            // The locking mode follows priv_sharedmode only for this version check; in disk mode
            // the connection kept in the end is always exclusive.
            priv_db.Open(priv_inteldbfilename, tSQLiteOpenMode::ReadWriteCreate,
                         priv_sharedmode ? tSQLiteLockingMode::Shared : tSQLiteLockingMode::Exclusive);
            // A failing version read closes the connection before rethrowing, so the manager is
            // not left holding a file whose version was never checked.
            try {
                renew = DBVersionIsWrong();
            } catch (...) {
                priv_db.Close();
                throw;
            }
        }
        // Only a disk, non-shared open keeps this connection. Memory mode must load the file into
        // memory, and shared mode reopens the file exclusively below.
        if (!renew && priv_usediskdatabase && !priv_sharedmode) return;  // opened as it would be again
        priv_db.Close();
        if (renew) {
            LogWarning(fmt::format("Meta database \"{}\" is empty or of another version, creating it anew",
                                   priv_inteldbfilename));
            // The error code is ignored here; the exists test right after decides whether the
            // delete worked.
            fs::remove(priv_inteldbfilename, ec);
            // A file left in place would make the schema fail on its tables with a
            // misleading message; say what went wrong instead.
            if (fs::exists(priv_inteldbfilename)) {
                throw tDatabaseError(fmt::format("Could not delete \"{}\" (tIntelDBManager.Connect)",
                                                 priv_inteldbfilename));
            }
        } else {
            // A current file keeps its tables, so no schema is applied; in memory mode its
            // contents are copied below.
            needSchema = false;
        }
    }

    if (priv_usediskdatabase) {
        // This creates the file when it is missing or was just deleted.
        priv_db.Open(priv_inteldbfilename, tSQLiteOpenMode::ReadWriteCreate, tSQLiteLockingMode::Exclusive);
    } else {
        priv_db.OpenMemory();
        if (!needSchema) {
            // The read-only connection to the file is needed only for the copy and goes out of
            // scope at the end of the block.
            tSQLiteConnection file(priv_inteldbfilename, tSQLiteOpenMode::ReadOnly);
            priv_db.RestoreFrom(file);
        }
    }

    if (needSchema) {
        // The page size holds from the first table on: set it while the file is empty.
        if (priv_newpagesize > 0) priv_db.Exec(fmt::format("PRAGMA page_size = {}", priv_newpagesize));
        // Commit is reached only after the whole schema has run; an exception skips it.
        tSQLiteTransaction transaction(priv_db);
        ApplyIntelDBSchema(priv_db);
        transaction.Commit();
        // A newly built database is marked dirty, so that in memory mode Disconnect writes it to
        // its file even when nothing else changes.
        priv_dbdirty = true;
    }
}

// A missing or unreadable version counts as wrong without calling the handler. A readable one is
// kept in priv_dbversion even when it differs, so DBVersion() reports what the file holds.
bool tIntelDBManager::DBVersionIsWrong() {
    auto version = ReadIntelDBVersion(priv_db);
    if (!version) return true;
    priv_dbversion = *version;
    if (priv_dbversion == IntelDBVersion) return false;
    LogWarning(fmt::format("Meta database \"{}\" has version {}, expected {}", priv_inteldbfilename,
                           priv_dbversion, IntelDBVersion));
    // The handler gets the version found first and the expected one second, matching IsVersion and
    // ShouldVersion.
    if (EventOnDBVersionWrong) EventOnDBVersionWrong(*this, priv_dbversion, std::string(IntelDBVersion));
    return true;
}

void tIntelDBManager::Disconnect() {
    // In disk mode the changes are already in the file, so only memory mode with changes writes
    // back. A failing write throws before Close, which leaves the connection open.
    if (priv_dbdirty && !priv_usediskdatabase && priv_db.IsOpen()) WriteMemDBtoDisk();
    priv_db.Close();
}

void tIntelDBManager::WriteMemDBtoDisk() {
    if (!priv_db.IsOpen()) throw tDatabaseError("Database not open (tIntelDBManager.WriteMemDBtoDisk)");
    // Write a complete copy beside the file and put it in place in one step, so that a
    // failing write never leaves the file half written or gone.
    const std::string temp = priv_inteldbfilename + ".writing";
    std::error_code ec;
    // A leftover file of that name is removed first, so the copy starts from an empty file.
    fs::remove(temp, ec);
    try {
        tSQLiteConnection file(temp, tSQLiteOpenMode::ReadWriteCreate);
        // Copies the whole in-memory database into the temporary file.
        file.RestoreFrom(priv_db);
        // The copy is closed before the rename, so the file put in place is complete.
        file.Close();
    } catch (...) {
        fs::remove(temp, ec);
        throw;
    }
    // std::filesystem::rename replaces an existing target file in the same step.
    fs::rename(temp, priv_inteldbfilename, ec);
    if (ec) {
        fs::remove(temp, ec);
        throw tDatabaseError(fmt::format("Could not replace \"{}\" (tIntelDBManager.WriteMemDBtoDisk)",
                                         priv_inteldbfilename));
    }
    // The flag is cleared only after the rename succeeded, so a failed write leaves it set and a
    // later Disconnect writes again.
    priv_dbdirty = false;
}

// ------------------------------------------------------------------ file row

void tIntelDBManager::AssignTraceFile(const std::string& Filename, int64_t FileSize, tDateTime FileDate,
                                      const tFrameTimeStamp& FirstFrameTime,
                                      const tFrameTimeStamp& LastFrameTime) {
    // The cached name, statistics and scan flags are reset first, so nothing of the previous file
    // survives when this one gets a new row.
    priv_tracefilename = Filename;
    priv_generalstatistics.initialize();
    priv_fullfilescanned = false;
    priv_pcapngstructscanned = false;
    priv_conversationsscanned = false;

    const tIntelDBFileStatus status =
        getIntelDBFileStatus(priv_db, Filename, FileSize, FileDate, FirstFrameTime, LastFrameTime);

    // A row of another folder belongs to a different file of the same name, even when it
    // describes the same capture (a copy): it stays, and this file gets a row of its own.
    if (status.DBIndex == 0 || status.Has(dbfsWrongPath)) {
        // Inserting sets priv_inteldbfileindex to the new row's id; the scan flags stay false from
        // the reset above.
        InsertTraceFile(Filename, FileSize, FileDate, FirstFrameTime, LastFrameTime);
        return;
    }
    // The row found no longer describes this capture. Its rows in the four tables of
    // kDeleteFileRows are removed and a fresh Filelist row is inserted, all in one transaction, so
    // the file gets a new id and starts unscanned.
    if (!IntelDBFileStatusMatches(status)) {
        tSQLiteTransaction transaction(priv_db);
        for (std::string_view sql : kDeleteFileRows) {
            tSQLiteStatement del(priv_db, sql);
            del.BindInt64(":id", status.DBIndex);
            del.Execute();
        }
        priv_dbdirty = true;
        InsertTraceFile(Filename, FileSize, FileDate, FirstFrameTime, LastFrameTime);
        transaction.Commit();
        return;
    }

    // The row is reused: its id becomes current, and its stored scan flags tell which stages have
    // already run.
    priv_inteldbfileindex = status.DBIndex;
    tSQLiteStatement row(priv_db, "SELECT * from filelist WHERE id=:id;");
    row.BindInt64(":id", priv_inteldbfileindex);
    if (!row.Step()) {
        LogDebug("Error: could not retrieve file details");
        throw tDatabaseError("Error: could not retrieve file details in tIntelDBManager.AssignTraceFile");
    }
    // ReadFilelistRow reads the row by column, so the SELECT * need not list the columns in any
    // order.
    const tFilelistRow file = ReadFilelistRow(row);
    priv_fullfilescanned = file.FullFileScanned;
    priv_pcapngstructscanned = file.PCAPngStructScanned;
    priv_conversationsscanned = file.ConversationsScanned;
    // Reset ends this statement's step before LoadGeneralStatistics runs its own query.
    row.Reset();
    // Statistics are loaded here only for a file whose full scan has finished.
    if (priv_fullfilescanned) LoadGeneralStatistics();
}

void tIntelDBManager::InsertTraceFile(const std::string& Filename, int64_t FileSize, tDateTime FileDate,
                                      const tFrameTimeStamp& FirstFrameTime,
                                      const tFrameTimeStamp& LastFrameTime) {
    tFilelistRow file;
    // Names keep their letter case: file names here are case-sensitive, and the stored
    // path and name must lead back to the capture.
    file.Filename = FileNamePart(Filename);
    file.Filepath = DirectoryPart(Filename);
    file.FileSize = FileSize;
    file.FileDate = FileDate;
    file.FirstFrameTime = FirstFrameTime;
    file.LastFrameTime = LastFrameTime;
    WriteRecord(priv_db, FilelistTable.Insert, FilelistTable.Columns, file, {});
    priv_dbdirty = true;
    // The row just written, not the first row of that name: a folder database may hold
    // several files of one name.
    priv_inteldbfileindex = static_cast<int32_t>(priv_db.LastInsertRowId());
}

// ------------------------------------------------------------------ general statistics

tGeneralTraceStats tIntelDBManager::GeneralStatistics() {
    // A FrameCount of 0 marks an unloaded cache, so a file stored with zero frames is read from
    // the table again on every call.
    if (priv_generalstatistics.FrameCount == 0) LoadGeneralStatistics();
    return priv_generalstatistics;
}

void tIntelDBManager::LoadGeneralStatistics() {
    tGeneralTraceStats stats;
    // Without a row every field reads as zero or false.
    stats.MinFrameSize = 0;
    stats.SliceSizeConstant = false;
    stats.TimeOrderCorrect = false;

    tSQLiteStatement query(priv_db, "SELECT * FROM filestatistics WHERE fileid=:fileid;");
    query.BindInt64(":fileid", priv_inteldbfileindex);
    // Only the first matching row is read; the reader maps the table's columns onto the
    // statement's result.
    if (query.Step()) tRowReader<tGeneralTraceStats>(query, FileStatisticsTable.Columns).Read(query, stats);
    // The cache is replaced even when no row exists.
    priv_generalstatistics = stats;
}

void tIntelDBManager::SetGeneralStatistics(const tGeneralTraceStats& Value) {
    // The existence test, the write and the fullfilescanned flag share one transaction, so they
    // commit together.
    tSQLiteTransaction transaction(priv_db);
    bool exists;
    {
        tSQLiteStatement query(priv_db, "SELECT id FROM filestatistics WHERE fileid=:fileid;");
        query.BindInt64(":fileid", priv_inteldbfileindex);
        exists = query.Step();
    }
    // The braces pass the current file id as the row's context, so the row is tied to this file.
    WriteRecord(priv_db, exists ? UpdateFileStatistics : FileStatisticsTable.Insert, FileStatisticsTable.Columns,
                Value, {priv_inteldbfileindex});
    priv_dbdirty = true;

    // Only the stored flag changes; neither priv_fullfilescanned nor the statistics cache is
    // updated by this method.
    tSQLiteStatement flag(priv_db, "UPDATE filelist SET fullfilescanned=:fullfilescanned WHERE id=:id;");
    flag.BindBool(":fullfilescanned", true);
    flag.BindInt64(":id", priv_inteldbfileindex);
    flag.Execute();
    transaction.Commit();
}

// ------------------------------------------------------------------ pcapng structure

namespace {

// Writes the rows of a block chain, numbering the entries 1, 2, 3, ... in chain order (an
// entry of a type that is not written takes its number too); the rows of each block type
// go through their own statement, and the NRB entries of a name resolution block follow
// its row. Answers whether the chain holds a decryption secrets block.
bool WriteBlockChain(tSQLiteConnection& Database, const tBlockChainEntry* First, int64_t FileID) {
    // There is one inserter slot per block shape, indexed by the shape's position in
    // BlockRowShapes. Each is created on first use and reused for later blocks of that type.
    std::vector<std::unique_ptr<tRowInserter>> blockRows(BlockRowShapes.size());
    std::unique_ptr<tRowInserter> nrb4, nrb6;
    bool containsSecrets = false;
    tRowContext context{FileID};
    for (const tBlockChainEntry* e = First; e; e = e->NextBlockType.get()) {
        // Counted before the shape check, so a chain of three entries whose second has no shape
        // writes rows with sequence 1 and 3.
        ++context.Sequence;
        const tBlockRowShape* shape = BlockRowShapeOf(e->BlockTypeID);
        if (!shape) continue;
        containsSecrets = containsSecrets || e->BlockTypeID == pngbtDecryptionSecrets;
        // The pointer difference gives the shape's index in BlockRowShapes, the same index used
        // for its inserter slot.
        auto& row = blockRows[static_cast<size_t>(shape - BlockRowShapes.data())];
        if (!row)
            row = std::make_unique<tRowInserter>(Database, shape->Insert,
                                                 WrittenColumns(BlockCommonColumns, shape->Columns));
        WriteColumns(*row, BlockCommonColumns, *e, context);
        WriteRow(*row, shape->Columns, *e, context);

        // The NRB inserters are also created only when first needed. Each entry is written with
        // the current context, so it carries the sequence number of its block.
        if (e->BlockTypeID == pngbtNameResolution) {
            if (!nrb4) nrb4 = std::make_unique<tRowInserter>(Database, NRBEntriesIPv4Table.Insert,
                                                             WrittenColumns(NRBEntriesIPv4Table.Columns));
            for (const auto& entry : e->NRBIPv4AddressList.IPv4NameList)
                WriteRow(*nrb4, NRBEntriesIPv4Table.Columns, entry, context);
            if (!nrb6) nrb6 = std::make_unique<tRowInserter>(Database, NRBEntriesIPv6Table.Insert,
                                                             WrittenColumns(NRBEntriesIPv6Table.Columns));
            for (const auto& entry : e->NRBIPv6AddressList.IPv6NameList)
                WriteRow(*nrb6, NRBEntriesIPv6Table.Columns, entry, context);
        }
    }
    return containsSecrets;
}

// Reads a file's block chain rows in order into a linked chain: the common columns and
// those of each entry's type.
std::shared_ptr<tBlockChainEntry> ReadBlockChain(tSQLiteConnection& Database, int64_t FileID) {
    // ORDER BY blocksequence restores chain order; the gaps left by entries that were not written
    // simply close up.
    tSQLiteStatement query(Database, "SELECT * FROM blockchainentries WHERE fileid=:fileid ORDER BY blocksequence;");
    query.BindInt64(":fileid", FileID);
    // The readers are built once, before stepping, one per shape in BlockRowShapes order, so
    // own[i] belongs to shape i.
    const tRowReader<tBlockChainEntry> common(query, BlockCommonColumns);
    std::vector<tRowReader<tBlockChainEntry>> own;
    for (const tBlockRowShape& shape : BlockRowShapes) own.emplace_back(query, shape.Columns);

    std::shared_ptr<tBlockChainEntry> first;
    tBlockChainEntry* last = nullptr;
    while (query.Step()) {
        auto e = std::make_shared<tBlockChainEntry>();
        common.Read(query, *e);
        // An entry whose type has no shape gets only the common columns.
        if (const tBlockRowShape* shape = BlockRowShapeOf(e->BlockTypeID))
            own[static_cast<size_t>(shape - BlockRowShapes.data())].Read(query, *e);
        if (!last) {
            first = e;
            last = first.get();
        } else {
            // The pointer returned becomes the tail for the next link, so each append takes
            // constant time.
            last = LinkBlockChainEntry(*last, std::move(e));
        }
    }
    // With no rows the result is an empty pointer.
    return first;
}

// The rows do not record which block they came from: every NRB entry of the chain gets
// all of the file's name resolutions.
void ReadNRBEntries(tSQLiteConnection& Database, int64_t FileID, tBlockChainEntry* First) {
    // The NRB entries are collected first; when there are none, no query runs.
    std::vector<tBlockChainEntry*> entries;
    for (tBlockChainEntry* e = First; e; e = e->NextBlockType.get())
        if (e->BlockTypeID == pngbtNameResolution) entries.push_back(e);
    if (entries.empty()) return;
    tSimpleIPv4NameResolutionList v4;
    tSimpleIPv6NameResolutionList v6;
    // Rows of both address families share one table and are told apart by ipversion; any value
    // other than 4 is read as IPv6.
    tSQLiteStatement query(Database, "SELECT * FROM nrbentries WHERE fileid=:fileid ORDER BY ipversion;");
    query.BindInt64(":fileid", FileID);
    const tRowReader<tSimpleIPv4NameResolutionEntry> readV4(query, NRBEntriesIPv4Table.Columns);
    const tRowReader<tSimpleIPv6NameResolutionEntry> readV6(query, NRBEntriesIPv6Table.Columns);
    while (query.Step()) {
        if (query.ColumnInt64("ipversion") == 4) {
            readV4.Read(query, v4.IPv4NameList.emplace_back());
        } else {
            readV6.Read(query, v6.IPv6NameList.emplace_back());
        }
    }
    // Each NRB entry gets its own copy of both complete lists.
    for (tBlockChainEntry* e : entries) {
        e->NRBIPv4AddressList = v4;
        e->NRBIPv6AddressList = v6;
    }
}

}  // namespace

void tIntelDBManager::writePCAPngStatisticsToDB(const tPCAPNGStatistic& Statistics) {
    priv_pcapngstatistics = Statistics;  // shares the chain
    tSQLiteTransaction transaction(priv_db);
    // The statistics row, the block rows and the flags commit together in one transaction.
    WriteRecord(priv_db, PCAPngStatisticsTable.Insert, PCAPngStatisticsTable.Columns, Statistics,
                {priv_inteldbfileindex});
    priv_dbdirty = true;
    // The secrets flag is taken from the chain as it is written, not from a separate scan.
    const bool containsSecrets = WriteBlockChain(priv_db, Statistics.BlockChain.get(), priv_inteldbfileindex);

    tSQLiteStatement flags(priv_db,
                           "UPDATE filelist SET pcapngstructscanned=:pcapngstructscanned,"
                           "ContainsSecretsBlock=:ContainsSecretsBlock WHERE id=:fileid");
    flags.BindBool(":pcapngstructscanned", true);
    flags.BindBool(":ContainsSecretsBlock", containsSecrets);
    flags.BindInt64(":fileid", priv_inteldbfileindex);
    flags.Execute();
    transaction.Commit();
}

tPCAPNGStatistic tIntelDBManager::readPCAPngStatisticsFromDB() {
    // Without a row the stored fields read as zero or empty; the others keep their values.
    tPCAPNGStatistic& cache = priv_pcapngstatistics;
    // These fields are reset so that, when the file has no row, values of a previous read do not
    // show through.
    cache.SectionCount = cache.FilePacketCount = cache.FileInterfaceCount = cache.StatisticBlocKCount = 0;
    cache.StatPacketCount = cache.StatFilterAcceptCount = cache.StatOsDropCount = cache.StatUsrDeliveredCount = 0;
    cache.ErrorCode = 0;
    cache.ErrorText.clear();
    {
        tSQLiteStatement query(priv_db, "SELECT * FROM pcapngfilestatistics WHERE fileid=:fileid;");
        query.BindInt64(":fileid", priv_inteldbfileindex);
        if (query.Step()) tRowReader<tPCAPNGStatistic>(query, PCAPngStatisticsTable.Columns).Read(query, cache);
    }
    // The chain is rebuilt from the table and replaces the one shared when it was written.
    cache.BlockChain = ReadBlockChain(priv_db, priv_inteldbfileindex);
    // Runs after the chain is built, because it walks the chain to find the NRB entries.
    ReadNRBEntries(priv_db, priv_inteldbfileindex, cache.BlockChain.get());
    // Returns a copy, and the cache keeps the same chain pointer.
    return cache;
}

bool tIntelDBManager::PCAPngStatisticsRecordsExistInDB() {
    // A value of 0 or below means no capture file has been assigned, since priv_inteldbfileindex
    // starts at 0.
    if (priv_inteldbfileindex <= 0) return false;
    // Any one block row is enough; the pcapngfilestatistics row itself is not checked.
    tSQLiteStatement query(priv_db, "SELECT id FROM blockchainentries WHERE fileid=:fileid");
    query.BindInt64(":fileid", priv_inteldbfileindex);
    return query.Step();
}

// ------------------------------------------------------------------ comments, status, name

void tIntelDBManager::WriteFrameComments(const tPCAPNGPacketCommentList& CommentList) {
    // An empty list returns before a transaction opens, leaving the dirty flag as it is.
    if (CommentList.empty()) return;
    tSQLiteTransaction transaction(priv_db);
    // The inserter is given the number of rows up front.
    tRowInserter row(priv_db, FrameCommentsTable.Insert, WrittenColumns(FrameCommentsTable.Columns),
                     CommentList.size());
    for (const auto& c : CommentList) WriteRow(row, FrameCommentsTable.Columns, c, {priv_inteldbfileindex});
    transaction.Commit();
    priv_dbdirty = true;
}

tPCAPNGPacketCommentList tIntelDBManager::ReadFrameComments() {
    tPCAPNGPacketCommentList list;
    tSQLiteStatement query(priv_db, "SELECT * FROM framecomments WHERE fileid=:fileid;");
    query.BindInt64(":fileid", priv_inteldbfileindex);
    const tRowReader<tPCAPNGPacketComment> reader(query, FrameCommentsTable.Columns);
    while (query.Step()) reader.Read(query, list.emplace_back());
    return list;
}

void tIntelDBManager::WriteMessages(const std::vector<tStoredMessage>& Messages) {
    if (Messages.empty()) return;
    tSQLiteTransaction transaction(priv_db);
    // For example, with 1,200 messages of which 50 are about the file, stored is 1,000, fileRoom
    // is 50 and frameRoom is 950. All file messages and the first 950 frame messages are written,
    // then one row saying 200 more were left out. With 1,100 file messages, frameRoom is 0 and
    // fileRoom is 1,000.
    const size_t stored = std::min(Messages.size(), MaxStoredMessages);
    // Room for every message about the whole file first; frame messages fill the rest.
    const size_t aboutFile = static_cast<size_t>(std::count_if(
        Messages.begin(), Messages.end(), [](const tStoredMessage& m) { return m.FrameIndex == 0; }));
    size_t frameRoom = stored - std::min(aboutFile, stored);
    size_t fileRoom = stored - frameRoom;
    const tRowContext file{priv_inteldbfileindex};
    tRowInserter row(priv_db, MessagesTable.Insert, WrittenColumns(MessagesTable.Columns),
                     stored + (Messages.size() > stored ? 1 : 0));
    for (const tStoredMessage& m : Messages) {
        // Messages keep their order within each kind; once a kind's room is used up, its later
        // messages are skipped.
        size_t& room = m.FrameIndex == 0 ? fileRoom : frameRoom;
        if (room == 0) continue;
        --room;
        WriteRow(row, MessagesTable.Columns, m, file);
    }
    if (Messages.size() > stored) {
        tStoredMessage rest;
        // The summary row keeps FrameIndex 0 and MessageID 0 from the struct defaults, so it reads
        // as a message about the file.
        rest.ComponentID = Messages.front().ComponentID;
        rest.Severity = msInfo;
        rest.Text = fmt::format("{} more messages left out", Messages.size() - stored);
        rest.CodeLocation = "tIntelDBManager.WriteMessages";
        WriteRow(row, MessagesTable.Columns, rest, file);
    }
    transaction.Commit();
    priv_dbdirty = true;
}

std::vector<tStoredMessage> tIntelDBManager::ReadMessages() {
    std::vector<tStoredMessage> messages;
    tSQLiteStatement query(priv_db, "SELECT * FROM messages WHERE fileid=:fileid ORDER BY id;");
    query.BindInt64(":fileid", priv_inteldbfileindex);
    const tRowReader<tStoredMessage> reader(query, MessagesTable.Columns);
    while (query.Step()) reader.Read(query, messages.emplace_back());
    return messages;
}

void tIntelDBManager::setFileProcessingStatus(tProcessingStatus ScanStatus) {
    const int32_t code = ProcessingStatusToCode(ScanStatus);
    // States without a code would otherwise be stored as 0, which reads back as psNewFile.
    if (code == 0) {
        throw tAssertionError(fmt::format("Processing status {} has no stored code "
                                          "(tIntelDBManager.setFileProcessingStatus)",
                                          static_cast<int>(ScanStatus)));
    }
    tSQLiteStatement update(priv_db, "UPDATE filelist SET processingstatus=:processingstatus WHERE id=:fileid");
    update.BindInt32(":processingstatus", code);
    update.BindInt64(":fileid", priv_inteldbfileindex);
    update.Execute();
    priv_dbdirty = true;
}

tProcessingStatus tIntelDBManager::FileProcessingStatus() {
    tSQLiteStatement query(priv_db, "SELECT pcapngstructscanned,processingstatus FROM filelist WHERE id=:fileid");
    query.BindInt64(":fileid", priv_inteldbfileindex);
    // A missing row reads as a new file.
    if (!query.Step()) return psNewFile;
    return CodeToProcessingStatus(query.ColumnInt64("processingstatus"));
}

void tIntelDBManager::rename(const std::string& NewFilename) {
    // Only the name column changes; the stored folder stays as it was.
    tSQLiteStatement update(priv_db, "UPDATE filelist SET filename=:newfilename WHERE id=:fileid");
    update.BindText(":newfilename", NewFilename);
    update.BindInt64(":fileid", priv_inteldbfileindex);
    update.Execute();
    priv_dbdirty = true;
}

}  // namespace morwick
