/*
 * Classifies existing meta databases before a capture is scanned, always through shared, read-only
 * connections. DBIsOutDated looks only at the single version row of the Meta table. MetaDBStateFor
 * first checks the tables and the version row, then whether the file list names this capture
 * alone, then the version, and finally the recorded size, time and journal. Read errors count as
 * outdated or foreign rather than ending the caller's run.
 */
#include "cli/dbcheck.h"

#include <fmt/format.h>

#include "base/errors.h"
#include "platform/debuglog.h"
#include "platform/filesystem.h"
#include "storage/filestatus.h"
#include "storage/schema.h"

namespace morwick {
namespace {

// Versions are compared as lower-case text, so "1.8a" sorts before this and is outdated, while
// "2.0" is current.
constexpr std::string_view OldestCurrentVersion = "1.9";

std::string LowerASCII(std::string text) {
    for (char& c : text) {
        // Only ASCII letters change, so the result does not depend on the locale.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

}  // namespace

tSQLiteConnection openDatabaseReadOnly(const std::string& DBFileName) {
    // Normal locking: a look into the file must not keep it locked.
    return tSQLiteConnection(DBFileName, tSQLiteOpenMode::ReadOnly, tSQLiteLockingMode::Shared);
}

bool DBIsOutDated(const std::string& DBFileName) {
    if (!FileExists(DBFileName)) throw tAssertionError("Database file not found (DBIsOutDated)");
    try {
        tSQLiteConnection db = openDatabaseReadOnly(DBFileName);
        tSQLiteStatement query(db, "SELECT value FROM meta WHERE name=\"version\";");
        int rows = 0;
        std::string version;
        while (query.Step()) {
            // All rows are counted, so a duplicate version row is noticed even though only the
            // first value is kept.
            if (++rows == 1) version = query.ColumnText(0);
        }
        if (rows != 1) return true;
        return LowerASCII(version) < OldestCurrentVersion;
    } catch (const tDatabaseError& e) {
        // A file that is no meta database (or not even SQLite) is rescanned like an
        // outdated one rather than ending a folder scan.
        LogDebug(fmt::format("Database \"{}\" unreadable, counted as outdated: {}", DBFileName, e.what()));
        return true;
    }
}

tMetaDBState MetaDBStateFor(const std::string& DBFileName, const std::string& CaptureName, int64_t CaptureSize,
                            tDateTime CaptureModified) {
    if (!FileExists(DBFileName)) return tMetaDBState::mdbMissing;
    try {
        tSQLiteConnection db = openDatabaseReadOnly(DBFileName);
        // The table test comes first, so a file without the expected tables is reported as foreign
        // before any query on them is run.
        if (!HasMetaDatabaseTables(db)) return tMetaDBState::mdbForeign;
        std::string version;
        int versions = 0;
        {
            tSQLiteStatement query(db, "SELECT value FROM meta WHERE name=\"version\";");
            while (query.Step())
                if (++versions == 1) version = query.ColumnText(0);
        }
        if (versions != 1) return tMetaDBState::mdbForeign;
        int files = 0;
        bool sameFile = false;
        {
            // Two rows are enough to tell a single entry from several.
            tSQLiteStatement query(db, "SELECT filename, filesize, filedate FROM filelist LIMIT 2;");
            while (query.Step()) {
                ++files;
                const tFilelistRow file = ReadFilelistRow(query);
                // With an empty file list, sameFile stays false, so a current-version database
                // comes out as mdbStale.
                sameFile = file.Filename == CaptureName && file.FileSize == CaptureSize &&
                           file.FileDate == CaptureModified;
                if (file.Filename != CaptureName) return tMetaDBState::mdbOtherCapture;
            }
        }
        if (files > 1) return tMetaDBState::mdbOtherCapture;
        // Ownership is checked before the version, so an old database of another capture reports
        // mdbOtherCapture.
        if (LowerASCII(version) < OldestCurrentVersion) return tMetaDBState::mdbOutdated;
        if (!sameFile || !MetaDBIsPresent(DBFileName)) return tMetaDBState::mdbStale;
        return tMetaDBState::mdbCurrent;
    } catch (const tMorwickError& e) {
        LogDebug(fmt::format("Database \"{}\" is no meta database: {}", DBFileName, e.what()));
        return tMetaDBState::mdbForeign;
    }
}

bool MetaDBIsPresent(const std::string& DBFileName) {
    return FileExists(DBFileName) && !FileExists(ChangeFileExt(DBFileName, ".db-journal"));
}

}  // namespace morwick
