#pragma once
// The program's commands: the entry with its error handler, the command dispatch and the
// scan of one capture file with its progress line.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli/commandline.h"
#include "cli/dbcheck.h"
#include "cli/options.h"

namespace morwick {

inline constexpr std::string_view AllLayersWarning =
    "Warning: scanning all layers might crash at some point. Use the /l4 parameter as a "
    "workaround if it happens";
inline constexpr std::string_view MetaFolderName = ".pcapmeta";
// Meta and folder databases are written under a partial name and renamed into place once
// complete, so that an error never leaves a database that looks finished. The partial name
// is the database's name, this suffix and a tag of its writer (host and process), so that
// processes on several machines sharing a folder never write the same file.
inline constexpr std::string_view PartialDBSuffix = ".part";
std::string PartialDBPath(const std::string& DBPath);
// Frames per loader batch: bounds the frames held in memory at once. A batch this small
// (about a megabyte of frame copies for usual frame sizes; the loader also ends a batch at
// 16 MiB) is still in the processor's second-level cache when its frames are parsed, and
// keeps a scan's memory low.
inline constexpr int32_t ScanBatchFrames = 1024;

// Exit statuses of the program.
inline constexpr int ExitSuccess = 0;
inline constexpr int ExitFailure = 1;

// The meta database of a capture file: in the ".pcapmeta" folder beside the file when that
// folder exists, else beside the file itself; in both cases the file name with ".db" as
// its extension. A name without folder part lies in the current directory.
std::string MetaDBPath(const std::string& FileName);
// The meta database a scan writes: MetaDBPath once the ".pcapmeta" folder beside the file
// is made (when missing).
std::string PrepareMetaDBPath(const std::string& FileName);

// The database of a capture and what lies there now.
struct tMetaDBChoice {
    std::string Path;
    tMetaDBState State = tMetaDBState::mdbMissing;
};
// Where the database of a capture of the given size and modification time (local time)
// is: at MetaDBPath, unless that file belongs to someone else (another capture of the same
// name but for its extension, another application); then at the capture's whole name +
// ".db" in the same folder ("x.pcapng.db"). The capture's own database wins wherever it
// lies, then the first free name; nothing when both names are taken by other files.
std::optional<tMetaDBChoice> ChooseMetaDB(const std::string& FileName, int64_t FileSize, tDateTime FileModified);
// The error line for a capture whose database cannot be written: neither its ".pcapmeta"
// folder (made when missing) nor, where that cannot be made, its own folder takes a new
// file. "" when the database can be written.
std::string MetaFolderProblem(const std::string& FileName);

// The progress line of a file scan: " (  0%)" after the file name, rewritten in place.
// The percentage is the share of the file's bytes read, checked once per 1000 frames and
// written only when it grows; it never passes 100.
class tScanProgress {
public:
    // A quiet progress writes nothing.
    explicit tScanProgress(int64_t FileSize, bool Quiet = false) : priv_FileSize(FileSize), priv_Quiet(Quiet) {}
    void SetFileSize(int64_t FileSize) { priv_FileSize = FileSize; }
    // A scan in several passes over the file: the percentage is of all passes' bytes, this
    // pass the Index-th (from 0) of Count.
    void SetPass(int Index, int Count) {
        priv_PassIndex = Index;
        priv_PassCount = Count > 0 ? Count : 1;
    }
    // Writes " (  0%)" and flushes.
    void Start();
    // After each frame: Count frames done so far, BytesRead file bytes consumed by them.
    void FrameDone(int64_t Count, int64_t BytesRead);
    // Whether FrameDone has anything to do after frame Count: it looks at every
    // EveryFrames-th frame only.
    static bool Due(int64_t Count) { return Count > 0 && Count % EveryFrames == 0; }
    static constexpr int64_t EveryFrames = 1000;
    // Steps back over "(nnn%)" and ends the line with the storing text.
    void Finish();
    // Ends the line of a file whose format is not recognised, of an empty file.
    void UnknownFormat();
    void Empty();
    // Ends the line of a file another process scans.
    void PassedOver();
    int Shown() const { return priv_Shown; }

private:
    int64_t priv_FileSize;
    bool priv_Quiet = false;
    int priv_PassIndex = 0;
    int priv_PassCount = 1;
    int priv_Shown = 0;
};

// How one capture file is scanned.
struct tScanFileSettings {
    bool UpToLayer4 = false;
    // The store merges on a second thread; by default when the machine has a second
    // processor. A folder scan running several files at once leaves it to processors left
    // over.
    bool MergeThread = DefaultMergeThread();
    // The "Scanning" line with its percentage; a quiet scan writes nothing to the console.
    bool ShowProgress = true;
    // The database whose claim ("<path>.lock") the caller holds (a folder scan), or "" (no
    // claims taken: a scan of one file). With a claim, a scan whose capture turns out to
    // need another database claims that one too, or passes the file over when another
    // process has it, and removes what writers killed before it left of its database.
    std::string ClaimedDB;
    // The memory the scan's records may take, in bytes (0: no limit). A capture whose
    // records would take more is scanned in parts, one pass over the file each, the parts
    // waiting in a spill file beside the database until all are done; the tables come out
    // as from one pass.
    int64_t RecordMemory = DefaultRecordMemory();

    static bool DefaultMergeThread();
    // A quarter of the machine's memory (1 GiB when it cannot be told).
    static int64_t DefaultRecordMemory();
};

enum class tScanOutcome { Stored, UnknownFormat, Empty, PassedOver };

// Scans one capture file into its meta database. UnknownFormat, with nothing stored, when
// the file's format is not recognised, Empty for a file of no bytes; PassedOver when its database is claimed by another
// process. The new database replaces the capture's old one only once complete; files of
// others are never touched. Loader errors propagate to the caller.
// What the scan of one file came to: its outcome, the frames read, and what the loader
// found wrong with the file (its messages of severity warning and above): the first of
// them about the file as a whole, else the first, and how many there were.
struct tScanReport {
    tScanOutcome Outcome = tScanOutcome::Stored;
    int64_t Frames = 0;
    std::string FirstFinding;
    int64_t FindingCount = 0;
    bool FirstIsAboutFile = false;  // FirstFinding is about the file as a whole (frame index 0)
    int32_t Passes = 0;             // over the file: more than one when its records were taken in parts

    // Counts a finding. The line names the first about the file as a whole (cut short
    // during the scan, say, noted after every frame's) before any about single frames.
    void NoteFinding(const std::string& Text, int64_t FrameIndex) {
        const bool aboutFile = FrameIndex == 0;
        if (FindingCount++ == 0 || (aboutFile && !FirstIsAboutFile)) {
            FirstFinding = Text;
            FirstIsAboutFile = aboutFile;
        }
    }
};
tScanReport ScanFile(const std::string& FileName, const tScanFileSettings& Settings);
// ScanFile with the default settings; false for an unknown format.
// RecordMemory: as tScanFileSettings has it (0: the default).
bool scanfile(const std::string& FileName, bool UpToLayer4, int64_t RecordMemory = 0);
// The warning line of a file whose loader had findings: the first, and how many more; ""
// when it had none.
std::string FindingsLine(const std::string& FileName, const tScanReport& Report);
// The note of a file whose records were taken in parts: how many passes over it the scan
// made; "" for one.
std::string PassesLine(const std::string& FileName, const tScanReport& Report);
// The name a scan line shows: the file name without the current directory in front.
std::string ShownFileName(const std::string& FileName);
// The line a quiet scan's caller writes for the file once it is done.
std::string ScanDoneLine(const std::string& FileName, tScanOutcome Outcome);
// The line for a file passed over because another process scans it.
std::string PassedOverLine(const std::string& FileName);

// The command dispatch; returns the exit status.
int RunMain(const tRunOptions& Options);
// The program entry: debug log, usage text or the dispatch, and the one error handler.
int RunEntry(const tCommandLine& CommandLine);

}  // namespace morwick
