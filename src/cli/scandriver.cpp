#include "cli/scandriver.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <optional>
#include <thread>
#include <exception>
#include <filesystem>
#include <memory>
#include <span>

#include "base/errors.h"
#include "base/rawframe.h"
#include "base/timestamps.h"
#include "loader/traceloader.h"
#include "parser/framefacts.h"
#include "storage/conversationstorage.h"
#include "storage/inteldb_manager.h"
#include "cli/filedetails.h"
#include "cli/folderscan.h"
#include "cli/merge.h"
#include "cli/scanpipeline.h"
#include "platform/console.h"
#include "platform/debuglog.h"
#include "platform/fileclaim.h"
#include "platform/filesystem.h"
#include "platform/interrupt.h"
#include "platform/processors.h"

namespace morwick {
namespace {

// How far ahead of the frame being parsed the scan asks for a frame's first bytes.
constexpr size_t FramesPrefetched = 2;
// Frames whose records the store merges together (their lookups overlap in memory); with
// a second processor the merges run on a thread of their own, a group at a time.
constexpr int32_t ScanFrameGroup = 16;
constexpr int32_t ScanFrameGroupThreaded = 256;

void WritePercent(int percent) { ConsoleWrite(fmt::format("{:3d}%)", percent)); }

// A store of at most this many records is written with pages of SmallStorePageSize bytes:
// every table and index of the schema takes at least one page, so the database of a capture
// with a handful of conversations takes a fifth of what SQLite's default pages of 4,096 bytes
// give it. Larger stores keep the default, which writes and reads many rows faster.
constexpr size_t SmallStoreRecords = 2000;
constexpr int32_t SmallStorePageSize = 512;

// Writes the file row, the statistics and the conversations of a scanned file into a new
// database at DBFileName, which replaces what lies there (the capture's own old database)
// only once complete. On any error the partial database is removed and the error passed on.
void StoreScanResults(const std::string& DBFileName, const std::string& FileName, const tFileDetails& Details,
                      const tGeneralTraceStats& Stats, tConversationStorage& Storage,
                      const std::vector<tStoredMessage>& Messages) {
    const std::string part = PartialDBPath(DBFileName);
    if (FileExists(part) && !DeleteFile(part))
        throw tAssertionError(fmt::format("Could not delete \"{}\"", part));
    // Interrupted by the user (Ctrl+C) while writing, the program removes the partial file.
    tRemoveOnInterrupt interrupted(part);
    // Large stores write part of their rows through a second file on a second thread.
    const std::string side = part + "-side";
    interrupted.AlsoRemove(side);
    Storage.setSideDatabase(side);
    try {
        const size_t records = Storage.RecordCount() + Storage.SpilledRecords();
        const int32_t pageSize = records <= SmallStoreRecords ? SmallStorePageSize : 0;
        tIntelDBManager manager(part, FileName, Details.FileSize, Details.FileModified, Stats.FirstFrameTime,
                                Stats.LastFrameTime, true, false, pageSize);
        manager.SetGeneralStatistics(Stats);
        manager.WriteMessages(Messages);
        LogDebug("Scan complete, storing results");
        if (!Storage.StoreConversationsToDatabase(manager.Database(), FileName, Details.FileSize,
                                                  Details.FileModified, Stats.FirstFrameTime, Stats.LastFrameTime))
            throw tAssertionError(
                fmt::format("File \"{}\" not registered in its database (scanfile)", FileName));
        manager.Disconnect();
        // A journal beside the old database would be taken for the new one's.
        const std::string journal = DBFileName + "-journal";
        if (FileExists(journal)) DeleteFile(journal);
        if (!RenameFile(part, DBFileName))
            throw tInOutError(fmt::format("Could not rename \"{}\" to \"{}\" (scanfile)", part, DBFileName));
    } catch (...) {
        DeleteFile(part);
        throw;
    }
}

// What one pass over a capture gave.
struct tPassResult {
    bool OverLimit = false;  // the store passed its memory limit
    size_t AllRecordBytes = 0;  // then: what all records of the capture take (counted)
    int64_t Frames = 0;
    tGeneralTraceStats Stats;
    std::vector<tTraceLoaderMessage> Messages;
};

// A part of the records: a range of their part hashes (storage/conversationstorage.h).
struct tPartRange {
    uint64_t From = 0;
    uint64_t To = 0;
};

// A part is never narrower than this: a capture is split into at most 4,096 parts, past
// which a part is taken whatever its records take. (A part passes the limit where the
// count was low, or where a few keys of one part take more than their share.)
constexpr uint64_t MinPartWidth = tConversationStorage::PartHashEnd / 4096;

// The number of parts for records that take Bytes in all: enough for each part to take
// four fifths of Limit (the count of records is an estimate).
size_t PartsFor(size_t Bytes, size_t Limit) {
    const double parts = std::ceil(static_cast<double>(Bytes) / (0.8 * static_cast<double>(Limit)));
    return static_cast<size_t>(std::clamp(parts, 2.0, 4096.0));
}

// Count parts of about equal width covering all part hashes.
std::deque<tPartRange> EvenParts(size_t Count) {
    std::deque<tPartRange> parts;
    const uint64_t end = tConversationStorage::PartHashEnd;
    for (size_t i = 0; i < Count; ++i) parts.push_back({end * i / Count, end * (i + 1) / Count});
    return parts;
}

// What a pass does once the store passes its memory limit.
enum class tOverLimit {
    GoOn,   // nothing: the store takes all the same
    Stop,   // the pass ends
    Count,  // the store counts the keys of the rest of the file instead of taking them
};

// Reads the capture from its start and takes every frame into the store; once the store
// passes its memory limit, as OverLimit says.
tPassResult ReadPass(tTraceLoader& Loader, tConversationStorage& Storage, const tScanFileSettings& Settings,
                     tScanProgress& Progress, tOverLimit OverLimit) {
    tPassResult result;
    InitTraceStats(result.Stats);
    tWalkSettings walk;
    walk.Mode = Settings.UpToLayer4 ? ppmUpToLayer4 : ppmParseAll;
    const bool mergeThread = Settings.MergeThread;
    tScanPipeline pipeline(Storage, {.GroupFrames = mergeThread ? ScanFrameGroupThreaded : ScanFrameGroup,
                                     .MergeThread = mergeThread});

    Loader.SetMaxFramesInMem(ScanBatchFrames);
    // The scan is done with a frame within its batch, while the loader lives: the frames
    // read their bytes where the file is mapped, with no copy.
    Loader.SetFramesReadInPlace(true);
    Loader.openFile();  // a file it cannot open fails the header check with its own message
    Loader.readTraceFileheader();
    // The progress measures file bytes against the size of the file the loader mapped.
    Progress.SetFileSize(Loader.Filesize());
    // While the merge thread waits for frames, it maps the file's pages ahead of this
    // thread and lets go of those behind it: the kernel's part of reading a mapped file
    // was a sixth of this thread's time. Not for a file that the first steps would map
    // whole: there both threads would map the same pages at once, for little to gain.
    if (mergeThread && Loader.Filesize() > static_cast<int64_t>(tTraceLoader::MapAheadSpan)) {
        Loader.SetWorkAhead(true);
        pipeline.SetBackgroundWork([&reader = Loader] { return reader.WorkAhead(); });
    }
    int64_t count = 0;
    for (;;) {
        if (OverLimit != tOverLimit::GoOn && !Storage.Counting() && Storage.OverLimit()) {
            result.OverLimit = true;
            if (OverLimit == tOverLimit::Stop) break;
            pipeline.Flush();
            Storage.StartCounting();
        }
        Loader.readBatchFromDisk();
        if (Loader.FramesAvailable() == 0) break;
        const std::span<const tRawFrame> frames = Loader.BatchFrames();
        for (size_t index = 0; index < frames.size(); ++index) {
            // The headers of the frame after next are asked for now: the batch's bytes were
            // read a while ago and have left the nearest caches.
            if (index + FramesPrefetched < frames.size()) {
                const tRawFrame& ahead = frames[index + FramesPrefetched];
                if (const uint8_t* bytes = ahead.Data()) {
                    __builtin_prefetch(bytes);
                    if (ahead.FrameSize() > 64) __builtin_prefetch(bytes + 64);
                }
            }
            const tRawFrame& frame = frames[index];
            ++count;
            UpdateTraceStats(result.Stats, frame);
            pipeline.Add(frame, walk);
            if (!Progress.Due(count)) continue;
            // Bytes read so far end where the next record of the batch starts, or at the
            // loader's read position after the batch's last frame (of a compressed file:
            // the compressed bytes decoded so far).
            const int64_t bytesRead =
                index + 1 < frames.size() ? frames[index + 1].FileOffset() : Loader.Position();
            Progress.FrameDone(count, Loader.FileBytesRead(bytesRead));
        }
    }
    pipeline.Flush();
    pipeline.SetBackgroundWork(nullptr);  // before the loader goes (on an error the pipeline goes first)
    if (Storage.OverLimit()) result.OverLimit = OverLimit != tOverLimit::GoOn;
    if (result.OverLimit) result.AllRecordBytes = Storage.CountedRecordBytes();
    FinishTraceStats(result.Stats, count);
    result.Frames = count;
    const tLoaderMessageList& found = Loader.MessageList();
    for (int32_t i = 0; i < Loader.MessageCount(); ++i) result.Messages.push_back(found[static_cast<size_t>(i)]);
    return result;
}

// Stores what the last pass over the capture found and what the store holds into the
// capture's database, and tells the report.
void StoreScanOutcome(const std::string& DB, const std::string& FileName, const tFileDetails& Details,
                      const tPassResult& Pass, tConversationStorage& Storage, tScanReport& Report) {
    // What the loader found about the file goes into the database and to the user.
    std::vector<tStoredMessage> messages;
    for (const tTraceLoaderMessage& m : Pass.Messages) {
        messages.push_back({MessageComponentLoader, m.Severity, 0, m.MessageText, m.FrameIndex, m.CodeLocation});
        if (m.Severity >= msWarning) Report.NoteFinding(m.MessageText, m.FrameIndex);
    }
    Report.Frames = Pass.Frames;
    // The file list records the capture's folder as an absolute path, also for a name given
    // relative to the working folder, so that its path and name lead back to the capture.
    StoreScanResults(DB, ExpandFileName(FileName), Details, Pass.Stats, Storage, messages);
}

// The folder part of a path, or the current directory when it has none.
std::string FolderOf(const std::string& FileName) {
    std::string folder = ExtractFilePath(FileName);
    return folder.empty() ? GetCurrentDir() : folder;
}

// Removes the partial databases writers of DB left behind ("<db>.part-<writer>" and their
// side databases and journals). Called while holding the claim on DB: whoever wrote them
// does not scan the file any more.
void RemoveAbandonedPartials(const std::string& DB) {
    namespace fs = std::filesystem;
    const std::string prefix = ExtractFileName(DB) + std::string(PartialDBSuffix) + "-";
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(ExtractFilePath(DB), ec)) {
        const std::string name = entry.path().filename().string();
        if (name.compare(0, prefix.size(), prefix) == 0) fs::remove(entry.path(), ec);
    }
}

}  // namespace

std::string PartialDBPath(const std::string& DBPath) {
    return DBPath + std::string(PartialDBSuffix) + "-" + WriterTag();
}

bool tScanFileSettings::DefaultMergeThread() { return AvailableProcessors() > 1; }

int64_t tScanFileSettings::DefaultRecordMemory() {
    const int64_t memory = PhysicalMemoryBytes();
    return memory > 0 ? memory / 4 : int64_t{1} << 30;
}

std::string PrepareMetaDBPath(const std::string& FileName) {
    const std::string metaFolder = FolderOf(FileName) + std::string(MetaFolderName);
    if (!DirectoryExists(metaFolder)) ForceDirectories(metaFolder);
    return MetaDBPath(FileName);
}

std::optional<tMetaDBChoice> ChooseMetaDB(const std::string& FileName, int64_t FileSize, tDateTime FileModified) {
    const std::string partName = MetaDBPath(FileName);
    const std::string wholeName = ExtractFilePath(partName) + ExtractFileName(FileName) + ".db";
    const std::string name = ExtractFileName(FileName);
    tMetaDBChoice choices[2];
    size_t count = 0;
    for (const std::string& path : {partName, wholeName}) {
        if (count == 1 && path == choices[0].Path) break;
        choices[count++] = {path, MetaDBStateFor(path, name, FileSize, FileModified)};
    }
    for (size_t i = 0; i < count; ++i)
        if (MetaDBIsTheCaptures(choices[i].State)) return choices[i];
    for (size_t i = 0; i < count; ++i)
        if (choices[i].State == tMetaDBState::mdbMissing) return choices[i];
    return std::nullopt;
}

std::string MetaFolderProblem(const std::string& FileName) {
    const std::string folder = FolderOf(FileName);
    const std::string metaFolder = folder + std::string(MetaFolderName);
    std::string problem;
    std::string where = metaFolder;
    if (DirectoryExists(metaFolder)) {
        problem = FolderWriteProblem(metaFolder);
    } else {
        problem = ForceDirectoriesProblem(metaFolder);
        if (problem.empty()) {
            problem = FolderWriteProblem(metaFolder);
        } else if (FolderWriteProblem(folder).empty()) {
            problem.clear();  // the database goes beside the capture
        } else {
            where = folder;
        }
    }
    return problem.empty() ? std::string() : fmt::format("Error: cannot write in folder \"{}\": {}", where, problem);
}

std::string MetaDBPath(const std::string& FileName) {
    const std::string metaFolder = FolderOf(FileName) + std::string(MetaFolderName);
    if (DirectoryExists(metaFolder))
        return metaFolder + PathDelimiter + ChangeFileExt(ExtractFileName(FileName), ".db");
    return ChangeFileExt(FileName, ".db");
}

void tScanProgress::Start() {
    priv_Shown = 0;
    if (priv_Quiet) return;
    ConsoleWrite(" (");
    WritePercent(0);
    ConsoleFlush();
}

void tScanProgress::FrameDone(int64_t Count, int64_t BytesRead) {
    if (!Due(Count) || priv_FileSize <= 0) return;
    const int64_t read = std::clamp<int64_t>(BytesRead, 0, priv_FileSize);
    // Divide first where needed so the product cannot overflow for the largest files.
    int64_t percent = read <= INT64_MAX / 100 ? read * 100 / priv_FileSize : read / (priv_FileSize / 100);
    if (priv_PassCount > 1) percent = (priv_PassIndex * int64_t{100} + percent) / priv_PassCount;
    const int p = static_cast<int>(std::min<int64_t>(percent, 100));
    if (p <= priv_Shown) return;
    priv_Shown = p;
    if (priv_Quiet) return;
    ConsoleBackspaces(5);
    WritePercent(p);
    ConsoleFlush();
}

namespace {
constexpr std::string_view StoringText = "- storing results to database";
constexpr std::string_view UnknownFormatText = " - unknown file format, skipped";
constexpr std::string_view EmptyFileText = " - empty file, skipped";
}  // namespace

void tScanProgress::Finish() {
    if (priv_Quiet) return;
    ConsoleBackspaces(6);
    ConsoleWriteLine(StoringText);
}

void tScanProgress::UnknownFormat() {
    if (!priv_Quiet) ConsoleWriteLine(UnknownFormatText);
}

void tScanProgress::Empty() {
    if (!priv_Quiet) ConsoleWriteLine(EmptyFileText);
}

void tScanProgress::PassedOver() {
    if (!priv_Quiet) ConsoleWriteLine(" - being scanned by another process, passed over");
}

std::string ShownFileName(const std::string& FileName) {
    const std::string current = GetCurrentDir();
    const std::string lowerName = LowerCase(FileName);
    const size_t at = current.empty() ? std::string::npos : lowerName.find(LowerCase(current));
    return at == std::string::npos ? FileName : FileName.substr(at + current.size());
}

std::string ScanDoneLine(const std::string& FileName, tScanOutcome Outcome) {
    if (Outcome == tScanOutcome::PassedOver) return PassedOverLine(FileName);
    // What the progress line of a scan shows once it is done.
    return fmt::format("Scanning \"{}\"{}", ShownFileName(FileName),
                       Outcome == tScanOutcome::Stored  ? fmt::format(" {}", StoringText)
                       : Outcome == tScanOutcome::Empty ? std::string(EmptyFileText)
                                                        : std::string(UnknownFormatText));
}

std::string PassedOverLine(const std::string& FileName) {
    return fmt::format("File \"{}\" is being scanned by another process, passed over", ShownFileName(FileName));
}

bool scanfile(const std::string& FileName, bool UpToLayer4, int64_t RecordMemory) {
    tScanFileSettings settings;
    settings.UpToLayer4 = UpToLayer4;
    if (RecordMemory > 0) settings.RecordMemory = RecordMemory;
    // Rewritten in place on a terminal; one line once done for a log or a pipe.
    settings.ShowProgress = ConsoleOutputIsTerminal();
    const tScanReport report = ScanFile(FileName, settings);
    if (!settings.ShowProgress) ConsoleWriteLine(ScanDoneLine(FileName, report.Outcome));
    if (report.FindingCount > 0) ConsoleErrorLine(FindingsLine(FileName, report));
    if (report.Passes > 1) ConsoleErrorLine(PassesLine(FileName, report));
    return report.Outcome == tScanOutcome::Stored;
}

std::string PassesLine(const std::string& FileName, const tScanReport& Report) {
    if (Report.Passes <= 1) return {};
    return fmt::format("Note: \"{}\": more records than --memory holds, read in {} passes", ShownFileName(FileName),
                       Report.Passes);
}

std::string FindingsLine(const std::string& FileName, const tScanReport& Report) {
    if (Report.FindingCount == 0) return {};
    std::string line = fmt::format("Warning: \"{}\": {}", ShownFileName(FileName), Report.FirstFinding);
    if (Report.FindingCount > 1) line += fmt::format(" (and {} more findings)", Report.FindingCount - 1);
    return line;
}

tScanReport ScanFile(const std::string& FileName, const tScanFileSettings& Settings) {
    tScanReport report;
    tLogMethodScope scope("scanfile");
    LogVerbose(fmt::format("Scanning \"{}\"", FileName));
    const bool quiet = !Settings.ShowProgress;
    if (!quiet) {
        ConsoleWrite(fmt::format("Scanning \"{}\"", ShownFileName(FileName)));
        ConsoleFlush();
    }

    tFileDetails details;
    details.Determine(FileName, false);
    PrepareMetaDBPath(FileName);

    // An empty file has no format to tell.
    const bool empty = GetFileSize(FileName) == 0;
    std::unique_ptr<tTraceLoader> loader = empty ? nullptr : createTraceLoader(FileName, 0, cfUnknown);

    tScanProgress progress(details.FileSize, quiet);
    progress.Start();
    if (empty) {
        progress.Empty();
        report.Outcome = tScanOutcome::Empty;
        return report;
    }
    if (!loader) {
        // A file that is no capture touches no database. Of a compressed file, the codec
        // may tell why it shows no format.
        progress.UnknownFormat();
        report.Outcome = tScanOutcome::UnknownFormat;
        report.FirstFinding = CompressedFileProblem(FileName);
        report.FindingCount = report.FirstFinding.empty() ? 0 : 1;
        return report;
    }
    // Only now, with a capture in hand, is its database chosen.
    const std::optional<tMetaDBChoice> choice = ChooseMetaDB(FileName, details.FileSize, details.FileModified);
    if (!choice) {
        const std::string db = MetaDBPath(FileName);
        throw tInOutError(fmt::format("no name free for the database: \"{}\" and \"{}\" are files of others (scanfile)",
                                      db, ExtractFilePath(db) + ExtractFileName(FileName) + ".db"));
    }
    const std::string& db = choice->Path;
    std::optional<tFileClaim> claim;
    if (!Settings.ClaimedDB.empty()) {
        if (db != Settings.ClaimedDB) {
            claim = tFileClaim::TryClaim(db + ".lock");
            if (!claim) {
                progress.PassedOver();
                report.Outcome = tScanOutcome::PassedOver;
                return report;
            }
        }
        RemoveAbandonedPartials(db);
    }

    tConversationStorage storage;
    const size_t limit = static_cast<size_t>(std::max<int64_t>(Settings.RecordMemory, 0));
    storage.setRecordByteLimit(limit);
    // Past the limit, the first pass reads on and counts the records the whole capture has.
    tPassResult pass = ReadPass(*loader, storage, Settings, progress, limit != 0 ? tOverLimit::Count : tOverLimit::GoOn);
    report.Passes = 1;
    loader.reset();
    // The spill file goes whatever happens: once copied, on an error, on Ctrl+C.
    struct tDiscard {
        tConversationStorage& Store;
        ~tDiscard() { Store.DiscardSpill(); }
    } discard{storage};
    std::optional<tRemoveOnInterrupt> interrupted;
    if (pass.OverLimit) {
        // More records than the memory given holds: they are split into parts taken one per
        // pass over the file, each part's rows waiting in the spill file.
        const std::string spill = PartialDBPath(db) + "-spill";
        interrupted.emplace(spill);
        storage.setSpillDatabase(spill);
        storage.Clear();
        // The parts still to take, as ranges of part hashes; a part whose records still
        // pass the limit is halved.
        std::deque<tPartRange> parts = EvenParts(PartsFor(pass.AllRecordBytes, limit));
        LogVerbose(fmt::format("The records take about {} bytes: {} parts", pass.AllRecordBytes, parts.size()));
        for (int done = 0; !parts.empty(); ++done) {
            const tPartRange part = parts.front();
            parts.pop_front();
            LogVerbose(fmt::format("Scanning the records of part hashes {} to {}", part.From, part.To));
            storage.setPart(part.From, part.To);
            // Every pass must read the same frames.
            tFileDetails now;
            now.Determine(FileName, true);
            std::unique_ptr<tTraceLoader> again =
                now.FileSize == details.FileSize && now.FileModified == details.FileModified
                    ? createTraceLoader(FileName, 0, cfUnknown)
                    : nullptr;
            if (!again)
                throw tInOutError(fmt::format(
                    "\"{}\" changed while it was read in parts: scan it again once it is complete (scanfile)",
                    FileName));
            progress.SetPass(done, done + 1 + static_cast<int>(parts.size()));
            // A part too narrow to halve is taken whatever its records take.
            const bool halvable = part.To - part.From >= 2 * MinPartWidth;
            pass = ReadPass(*again, storage, Settings, progress, halvable ? tOverLimit::Stop : tOverLimit::GoOn);
            ++report.Passes;
            if (pass.OverLimit) {
                storage.Clear();
                const uint64_t middle = part.From + (part.To - part.From) / 2;
                parts.push_front({middle, part.To});
                parts.push_front({part.From, middle});
            } else {
                storage.SpillPart();
            }
        }
        storage.setPart(0, tConversationStorage::PartHashEnd);
    }
    progress.Finish();
    StoreScanOutcome(db, FileName, details, pass, storage, report);
    return report;
}

int RunMain(const tRunOptions& Options) {
    tLogMethodScope scope("main");
    std::string command = LowerCase(Options.Command);
    std::string fileArgument = Options.FileArgument;
    const bool upToLayer4 = Options.UpToLayer4;

    if (!upToLayer4 && command == "scan") ConsoleErrorLine(AllLayersWarning);
    // A bare file name scans that file. Names are case-sensitive here, so the argument is
    // tested as typed.
    if (FileExists(Options.Command)) {
        fileArgument = Options.Command;
        command = "scan";
    }

    if (command == "scan") {
        if (FileExists(fileArgument)) {
            // Said before the capture is read, not after.
            const std::string problem = MetaFolderProblem(fileArgument);
            if (!problem.empty()) {
                ConsoleErrorLine(problem);
                return ExitFailure;
            }
            const int64_t memory = MemoryOf(Options);
            if (memory < 0) {
                ConsoleErrorLine(std::string(MemorySwitchError));
                return ExitFailure;
            }
            return scanfile(fileArgument, upToLayer4, memory) ? ExitSuccess : ExitFailure;
        }
        // A folder is scanned as its mask "*" would be.
        if (DirectoryExists(fileArgument))
            return ScanFolder(IncludeTrailingPathDelimiter(fileArgument) + "*", FolderScanOptionsOf(Options));
        if (fileArgument.find('*') == std::string::npos) {
            ConsoleErrorLine("Error: file not found");
            if (IsKnownSwitch(fileArgument))
                ConsoleErrorLine(fmt::format("\"{}\" stands where the file belongs: options follow the file, as in "
                                             "\"morwick scan <filename|path> [options]\"",
                                             fileArgument));
            return ExitFailure;
        }
        return ScanFolder(fileArgument, FolderScanOptionsOf(Options));
    }
    if (command == "merge") {
        if (fileArgument.empty()) fileArgument = GetCurrentDir();
        if (!DirectoryExists(fileArgument)) {
            ConsoleErrorLine(fmt::format("Error: folder \"{}\" not found", fileArgument));
            return ExitFailure;
        }
        return mergeFolder(fileArgument, Options.MergedDBName, Options.Recursive, Options.Yes);
    }
    ConsoleErrorLine(fmt::format("Error: command \"{}\" not recognized", Options.Command));
    return ExitFailure;
}

namespace {

// A command line whose command is unknown is told so before anything about its switches.
bool KnowsCommand(const tRunOptions& Options) {
    const std::string command = LowerCase(Options.Command);
    return command == "scan" || command == "merge" || FileExists(Options.Command);
}

// "scan /l4 f.pcap": a switch where the file belongs and no such file; the scan says that
// options follow the file, rather than that "f.pcap" is one argument too many.
bool SwitchInTheFilesPlace(const tRunOptions& Options) {
    return LowerCase(Options.Command) == "scan" && IsKnownSwitch(Options.FileArgument) &&
           !FileExists(Options.FileArgument) && !DirectoryExists(Options.FileArgument);
}

}  // namespace

int RunEntry(const tCommandLine& CommandLine) {
    DebugLogOff();
    int status = ExitFailure;
    try {
        const tRunOptions options = ReadRunOptions(CommandLine);
        if (options.SmartDebug) {
            const std::string& second = CommandLine.Param(2);
            DebugLogOn(!second.empty() && ExtractFileExt(second) == ".sil" ? second : std::string());
        }
        if (options.Help || CommandLine.Count() == 0) {
            printUsage();
            status = ExitSuccess;
        } else if (options.Version) {
            ConsoleWriteLine(VersionText());
            status = ExitSuccess;
        } else if (!options.Error.empty() && KnowsCommand(options) && !SwitchInTheFilesPlace(options)) {
            ConsoleErrorLine(options.Error);
            ConsoleErrorLine("Usage: morwick <command> <filename|path> [options] (\"morwick --help\" tells more)");
            status = ExitFailure;
        } else {
            status = RunMain(options);
        }
    } catch (const tMorwickError& e) {
        ConsoleErrorLine(fmt::format("{}: {}", e.KindName(), e.what()));
        status = ExitFailure;
    } catch (const std::exception& e) {
        ConsoleErrorLine(fmt::format("Exception: {}", e.what()));
        status = ExitFailure;
    }
    ConsoleFlush();
    if (DebugLogEnabled()) DebugLogClose();
    return status;
}

}  // namespace morwick
