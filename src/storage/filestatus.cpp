/*
 * Defines the Filelist table, reads its rows back, and checks whether a stored row still describes
 * a given capture file. getIntelDBFileStatus selects every row with the file's name and reads each
 * one with ReadFilelistRow. It compares the row's folder, date, size and frame times with the
 * caller's values and sets one flag per mismatch. A row in the file's own folder is preferred over
 * the first row found. IntelDBFileStatusMatches turns that flag set into a yes or no, and
 * IntelDBFileStatusToString renders it for the verbose log.
 */
#include "storage/filestatus.h"

#include <fmt/format.h>

#include <array>

#include "platform/debuglog.h"

namespace morwick {

namespace {

// The INSERT leaves out the scan flags, the processing status and the task count, so new rows take
// whatever those columns hold by default.
constexpr std::string_view SqlInsertFilelist =
    "INSERT INTO filelist (filename,filepath,filesize,filedate,firstframetimestamp,firstframenanoseconds,"
    "lastframetimestamp,lastframenanoseconds,ZeroPayloadCount,LayerComplexity,ContainsSecretsBlock) VALUES "
    "(:filename,:filepath,:filesize,:filedate,:firstframetimestamp,:firstframenanoseconds,:lastframetimestamp,"
    ":lastframenanoseconds,:ZeroPayloadCount,:LayerComplexity,:ContainsSecretsBlock);";

using F = tColumns<tFilelistRow>;
// Each TimeStamp descriptor covers two columns, a date-time and its nanoseconds, under the same
// names the INSERT binds.
constexpr auto FilelistColumns = JoinColumns(
    std::array{
        F::Member("filename", "CHAR NOT NULL", [](auto& r) -> auto& { return r.Filename; }),
        F::Member("filepath", "CHAR NOT NULL", [](auto& r) -> auto& { return r.Filepath; }),
        F::Member("filesize", "BIGINT", [](auto& r) -> auto& { return r.FileSize; }),
        F::Member("filedate", "DATETIME", [](auto& r) -> auto& { return r.FileDate; }),
        F::ReadOnly("fullfilescanned", "BOOL DEFAULT 0", [](auto& r) -> auto& { return r.FullFileScanned; }),
        F::ReadOnly("pcapngstructscanned", "BOOL NOT NULL DEFAULT 0",
                    [](auto& r) -> auto& { return r.PCAPngStructScanned; }),
        F::ReadOnly("conversationsscanned", "BOOL NOT NULL DEFAULT 0",
                    [](auto& r) -> auto& { return r.ConversationsScanned; }),
        F::ReadOnly("processingstatus", "INTEGER DEFAULT 1", [](auto& r) -> auto& { return r.ProcessingStatus; }),
        F::ReadOnly("tasksprocessed", "INTEGER DEFAULT 0", [](auto& r) -> auto& { return r.TasksProcessed; }),
    },
    F::TimeStamp("firstframetimestamp", "firstframenanoseconds", [](auto& r) -> auto& { return r.FirstFrameTime; }),
    F::TimeStamp("lastframetimestamp", "lastframenanoseconds", [](auto& r) -> auto& { return r.LastFrameTime; }),
    std::array{
        F::Member("ZeroPayloadCount", "INTEGER DEFAULT 0", [](auto& r) -> auto& { return r.ZeroPayloadCount; }),
        F::Member("LayerComplexity", "INTEGER DEFAULT 0", [](auto& r) -> auto& { return r.LayerComplexity; }),
        F::Member("ContainsSecretsBlock", "BOOL DEFAULT 0", [](auto& r) -> auto& { return r.ContainsSecretsBlock; }),
    });

}  // namespace

const tRecordTable<tFilelistRow> FilelistTable{"Filelist", SqlInsertFilelist, {}, FilelistColumns};

tFilelistRow ReadFilelistRow(const tSQLiteStatement& Query) {
    tFilelistRow row;
    // id has no descriptor, so it is read on its own. When the statement does not select it,
    // FindColumn gives a negative index and ID stays 0.
    if (const int id = Query.FindColumn("id"); id >= 0) row.ID = Query.ColumnInt32(id);
    tRowReader<tFilelistRow>(Query, FilelistTable.Columns, true).Read(Query, row);
    return row;
}

uint8_t IntelDBFileStatusFlags(std::initializer_list<tIntelDBFileStatusFlag> flags) {
    uint8_t set = 0;
    // Example: {dbfsNotFound, dbfsWrongSize} gives 1 | 16 = 17. Repeating a flag changes nothing.
    for (auto f : flags) set |= static_cast<uint8_t>(1u << f);
    return set;
}

std::string_view FileNamePart(std::string_view path) {
    // Only '/' is searched for. Example: "/cap/a.pcap" gives "a.pcap", and a path with no '/' is
    // returned whole.
    auto pos = path.rfind('/');
    return pos == std::string_view::npos ? path : path.substr(pos + 1);
}

std::string_view DirectoryPart(std::string_view path) {
    auto pos = path.rfind('/');
    // Example: "/cap/a.pcap" gives "/cap/", keeping the trailing '/' so it can be compared with
    // the stored Filepath.
    return pos == std::string_view::npos ? std::string_view() : path.substr(0, pos + 1);
}

bool SameFrameTimeToMs(const tFrameTimeStamp& a, const tFrameTimeStamp& b) {
    // Nanoseconds are truncated to whole milliseconds. Example: 1'500'000 and 1'999'999 are equal,
    // but 999'999 and 1'000'000 differ.
    return a.datetime == b.datetime && a.nanoseconds / 1'000'000 == b.nanoseconds / 1'000'000;
}

tIntelDBFileStatus getIntelDBFileStatus(tSQLiteConnection& db, std::string_view Filename,
                                        int64_t FileSize, tDateTime FileDate,
                                        const tFrameTimeStamp& FirstFrameTime,
                                        const tFrameTimeStamp& LastFrameTime) {
    tIntelDBFileStatus status;
    // Names and folders are compared as they are: file names here are case-sensitive.
    const std::string name(FileNamePart(Filename));

    // Rows from every folder are candidates here; the folder is compared inside check.
    tSQLiteStatement query(db, "SELECT * FROM filelist WHERE filename=:filename");
    query.BindText(":filename", name);
    const std::string directory(DirectoryPart(Filename));

    // Compares one row with the given file; true when the row lies in the same folder.
    auto check = [&](tIntelDBFileStatus& s) {
        // This reads the row the statement stands on, so check may only run after Step returned
        // true.
        const tFilelistRow row = ReadFilelistRow(query);
        s.DBIndex = row.ID;
        s.Include(dbfsFilenameMatch);
        const bool samePath = row.Filepath == directory;
        if (!samePath) {
            // Clearing drops the filename-match bit just set, so a row from another folder reports
            // a wrong path rather than a name match.
            s.Attributes = 0;
            s.Include(dbfsWrongPath);
        }
        if (row.FileDate != FileDate) s.Include(dbfsWrongFileDate);
        if (!SameFrameTimeToMs(row.FirstFrameTime, FirstFrameTime)) s.Include(dbfsWrongFirstFrameDate);
        // A stored millisecond value of 0 marks the last frame time as unknown.
        if (row.LastFrameTime.datetime.ms == 0) s.Include(dbfsUnknownLastFrameDate);
        // When the caller passes a last frame time of 0, this comparison is skipped.
        if (LastFrameTime.datetime.ms > 0 && !SameFrameTimeToMs(row.LastFrameTime, LastFrameTime)) {
            s.Include(dbfsWrongLastFrameDate);
        }
        if (row.FileSize != FileSize) s.Include(dbfsWrongSize);
        return samePath;
    };

    // With no row, DBIndex stays 0 and only dbfsNotFound is set.
    if (!query.Step()) {
        status.Include(dbfsNotFound);
    } else if (!check(status)) {
        // A folder database can hold files of the same name from several folders: the
        // row of the file's own folder answers, otherwise the first row.
        while (query.Step()) {
            // A fresh status per row keeps the first row's result in status when no row matches
            // the folder.
            tIntelDBFileStatus other;
            if (check(other)) {
                status = other;
                break;
            }
        }
    }
    if (DebugLogEnabled()) LogVerbose(IntelDBFileStatusToString(status));
    return status;
}

bool IntelDBFileStatusMatches(const tIntelDBFileStatus& status) {
    if (status.DBIndex == 0 || status.Has(dbfsWrongFirstFrameDate)) return false;
    // Path and file date never affect this result. Example: a filename match with an unknown last
    // frame gives true, and adding dbfsWrongSize makes it false.
    if (status.Has(dbfsUnknownLastFrameDate)) return !status.Has(dbfsWrongSize);
    return !status.Has(dbfsWrongLastFrameDate);
}

std::string IntelDBFileStatusToString(const tIntelDBFileStatus& status) {
    // Indexed by flag bit number, so words[bit] names the flag at that bit.
    static constexpr std::string_view words[8] = {
        "not found, ",        "filename match, ",         "wrong path, ",
        "wrong file date, ",  "wrong size, ",             "wrong first frame date, ",
        "wrong last frame date, ", "unknown last frame date, ",
    };
    std::string flags;
    for (int bit = 0; bit < 8; ++bit) {
        if ((status.Attributes >> bit) & 1u) flags += words[bit];
    }
    // Drops the trailing ", ". Example: Attributes 18 gives "filename match, wrong size".
    if (flags.size() >= 2) flags.resize(flags.size() - 2);
    return fmt::format("DBIndex {}, Attributes ({})", status.DBIndex, flags);
}

}  // namespace morwick
