#pragma once
// The Filelist row of a capture file: the row itself, how it is read, and whether a meta
// database already holds the row of a capture file that still describes the same capture.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "base/datetime.h"
#include "base/timestamps.h"
#include "storage/sqlite.h"
#include "storage/tablecolumns.h"

namespace morwick {

// A row of Filelist. The INSERT that registers a file writes the names, size, date, frame
// times and the last three fields; the scan flags and the processing status are set by
// updates of their own.
struct tFilelistRow {
    int32_t ID = 0;
    std::string Filename;
    std::string Filepath;  // with its trailing delimiter
    int64_t FileSize = 0;
    tDateTime FileDate;
    bool FullFileScanned = false;
    bool PCAPngStructScanned = false;
    bool ConversationsScanned = false;
    int32_t ProcessingStatus = 0;  // the stored code (storage/inteldb_manager.h)
    int32_t TasksProcessed = 0;
    tFrameTimeStamp FirstFrameTime;
    tFrameTimeStamp LastFrameTime;
    int32_t ZeroPayloadCount = 0;
    int32_t LayerComplexity = 0;
    bool ContainsSecretsBlock = false;
};

extern const tRecordTable<tFilelistRow> FilelistTable;

// The Filelist row the statement stands on. Columns the statement does not select keep the
// values of a new tFilelistRow.
tFilelistRow ReadFilelistRow(const tSQLiteStatement& Query);

// Verification flags, by bit number.
enum tIntelDBFileStatusFlag : uint8_t {
    dbfsNotFound = 0,
    dbfsFilenameMatch = 1,
    dbfsWrongPath = 2,
    dbfsWrongFileDate = 3,
    dbfsWrongSize = 4,
    dbfsWrongFirstFrameDate = 5,
    dbfsWrongLastFrameDate = 6,
    dbfsUnknownLastFrameDate = 7,
};

struct tIntelDBFileStatus {
    int32_t DBIndex = 0;     // id of the Filelist row found, 0 when none
    uint8_t Attributes = 0;  // set of tIntelDBFileStatusFlag, one bit each

    bool Has(tIntelDBFileStatusFlag flag) const { return (Attributes >> flag) & 1u; }
    void Include(tIntelDBFileStatusFlag flag) { Attributes |= static_cast<uint8_t>(1u << flag); }
    void Exclude(tIntelDBFileStatusFlag flag) { Attributes &= static_cast<uint8_t>(~(1u << flag)); }
    bool operator==(const tIntelDBFileStatus&) const = default;
};

// Builds a flag set from a list of flags.
uint8_t IntelDBFileStatusFlags(std::initializer_list<tIntelDBFileStatusFlag> flags);

// Looks the file up by its name in filelist and compares the row of its folder (or the
// first row found) with the given path, date, size and frame times. Names and folders are
// compared as they are. Only reads; SQL errors propagate.
tIntelDBFileStatus getIntelDBFileStatus(tSQLiteConnection& db, std::string_view Filename,
                                        int64_t FileSize, tDateTime FileDate,
                                        const tFrameTimeStamp& FirstFrameTime,
                                        const tFrameTimeStamp& LastFrameTime);

// A row was found, its first frame time agrees, and either its last frame time agrees or,
// when the stored last frame time is unknown, its size agrees.
bool IntelDBFileStatusMatches(const tIntelDBFileStatus& status);

// "DBIndex 3, Attributes (filename match, wrong size)".
std::string IntelDBFileStatusToString(const tIntelDBFileStatus& status);

// Two frame times are the same to the millisecond, which is what a date-time column
// keeps.
bool SameFrameTimeToMs(const tFrameTimeStamp& a, const tFrameTimeStamp& b);

// The file-name part of a path (after the last "/") and the directory part with its
// trailing "/" (empty when the path has no directory).
std::string_view FileNamePart(std::string_view path);
std::string_view DirectoryPart(std::string_view path);

}  // namespace morwick
