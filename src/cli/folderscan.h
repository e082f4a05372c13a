#pragma once
// The folder scan: every file under a folder that matches a mask is scanned into its meta
// database unless that database is present and current; optionally followed by a merge of
// the folder's databases into the folder database.
#include <cstdint>
#include <string>

#include "cli/options.h"

namespace morwick {

struct tFolderScanOptions {
    bool Recursive = false;   // switch r: descend into sub-folders
    bool Force = false;       // switch f: scan files whose database is current too
    bool MergeAfter = false;  // switch m: merge the folder's databases afterwards
    bool UpToLayer4 = false;  // switch l4
    bool Yes = false;         // switch y: the merge overwrites an existing folder database
    std::string MergedDBName; // switch d: name of the folder database ("" for the default)
    int32_t Jobs = 0;         // switch j=<n>: files scanned at once (0: one per processor; -1: invalid)
    // switch memory=<size>: what the records of the files scanned at once may take together,
    // shared out evenly (0: the default of one scan; -1: invalid)
    int64_t RecordMemory = 0;
};

// One job per processor.
int32_t DefaultJobs();

tFolderScanOptions FolderScanOptionsOf(const tRunOptions& Options);

// Whether a file name is one of morwick's own files, which a folder scan never takes for a
// capture: a folder database (the default name or MergedDBName), the partial, side and
// journal files of a database being written, a claim, a write probe.
bool IsOwnFile(const std::string& Name, const std::string& MergedDBName);

// Scans the files that PathWithMask names (a folder part and a file mask with "*" or
// "?"; a missing folder part, or one that does not exist, means the current directory).
// Options.Jobs files are scanned at once; with more than one, each file gets one line as
// it is done instead of a progress line. Every file is claimed while it is scanned, so
// that other processes scanning the same folder (also on other machines sharing it) pass
// it over; a claim dies with its process. A file whose scan raises an error is reported
// on its own line and gets no database; the other files are scanned and merged all the
// same. Returns the exit status: 1 when a file failed, a stale database could not be
// deleted or /j was invalid, else the merge's status (0 without one).
int ScanFolder(const std::string& PathWithMask, const tFolderScanOptions& Options);

}  // namespace morwick
