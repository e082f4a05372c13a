#pragma once
// Tests on existing meta databases made before a file is scanned: whether a database is
// outdated, and the read-only connection used to look into one.
#include <cstdint>
#include <string>

#include "base/datetime.h"
#include "storage/sqlite.h"

namespace morwick {

// Opens a SQLite database read-only; the connection closes when the value goes.
tSQLiteConnection openDatabaseReadOnly(const std::string& DBFileName);

// True when the database's Meta version sorts before "1.9" (lower case, compared as
// text), when it holds no version row or more than one, or when it cannot be read as a
// meta database at all. A missing file raises tAssertionError
// "Database file not found (DBIsOutDated)".
bool DBIsOutDated(const std::string& DBFileName);

}  // namespace morwick

namespace morwick {

// A meta database is present when its file exists and no "<name>.db-journal" lies beside
// it (a journal left behind marks a write that did not finish).
bool MetaDBIsPresent(const std::string& DBFileName);

// What a file at a capture's meta database path is, as seen before the capture is
// scanned. Only files morwick wrote for this capture may be replaced or deleted.
enum class tMetaDBState : uint8_t {
    mdbMissing,       // no such file
    mdbForeign,       // not a meta database: another application's file, not SQLite, unreadable
    mdbOtherCapture,  // the meta database of another capture, or a folder database
    mdbOutdated,      // this capture's meta database of an older version ("1.9" sorts after it)
    mdbStale,         // this capture's, current, but it no longer describes the capture: its
                      // size or modification time changed, or a journal lies beside it
    mdbCurrent,       // this capture's, current, of the capture's size and modification time
};

// What DBFileName is for the capture named CaptureName (file name without folder) of
// size CaptureSize and modification time CaptureModified (local time, as Filelist
// keeps it). A meta database has a Meta table with a version row and a Filelist table; it
// is a capture's own when its file list holds that capture's name alone (an empty list
// of a meta database counts as the capture's own too). Only reads.
tMetaDBState MetaDBStateFor(const std::string& DBFileName, const std::string& CaptureName, int64_t CaptureSize,
                            tDateTime CaptureModified);

// True for the states of a database that belongs to the capture (it may be replaced).
inline bool MetaDBIsTheCaptures(tMetaDBState State) {
    return State == tMetaDBState::mdbOutdated || State == tMetaDBState::mdbStale ||
           State == tMetaDBState::mdbCurrent;
}

}  // namespace morwick
