#include "cli/scandriver.h"

#include <fmt/format.h>

#include <algorithm>
#include <thread>
#include <exception>
#include <memory>
#include <span>

#include "base/errors.h"
#include "base/rawframe.h"
#include "base/timestamps.h"
#include "loader/traceloader.h"
#include "storage/conversationstorage.h"
#include "storage/inteldb_manager.h"
#include "cli/filedetails.h"
#include "cli/folderscan.h"
#include "cli/merge.h"
#include "platform/console.h"
#include "platform/debuglog.h"
#include "platform/fileclaim.h"
#include "platform/filesystem.h"
#include "platform/interrupt.h"

namespace morwick {
namespace {

// How far ahead of the frame being parsed the scan asks for a frame's first bytes.
constexpr size_t FramesPrefetched = 2;
// Frames whose records the store merges together (their lookups overlap in memory); with
// a second processor the merges run on a thread of their own, a group at a time.
constexpr int32_t ScanFrameGroup = 16;
constexpr int32_t ScanFrameGroupThreaded = 256;

void WritePercent(int percent) { ConsoleWrite(fmt::format("{:3d}%)", percent)); }

// Writes the file row, the statistics and the conversations of a scanned file into a new
// database at DBFileName. On any error the partial database is removed and the error
// passed on.
void StoreScanResults(const std::string& DBFileName, const std::string& FileName, const tFileDetails& Details,
                      const tGeneralTraceStats& Stats, tConversationStorage& Storage) {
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
        tIntelDBManager manager(part, FileName, Details.FileSize, Details.FileModified, Stats.FirstFrameTime,
                                Stats.LastFrameTime, true, false);
        manager.SetGeneralStatistics(Stats);
        LogDebug("Scan complete, storing results");
        if (!Storage.StoreConversationsToDatabase(manager.Database(), FileName, Details.FileSize,
                                                  Details.FileModified, Stats.FirstFrameTime, Stats.LastFrameTime))
            throw tAssertionError(
                fmt::format("File \"{}\" not registered in its database (scanfile)", FileName));
        manager.Disconnect();
        if (!RenameFile(part, DBFileName))
            throw tInOutError(fmt::format("Could not rename \"{}\" to \"{}\" (scanfile)", part, DBFileName));
    } catch (...) {
        DeleteFile(part);
        throw;
    }
}

// The folder part of a path, or the current directory when it has none.
std::string FolderOf(const std::string& FileName) {
    std::string folder = ExtractFilePath(FileName);
    return folder.empty() ? GetCurrentDir() : folder;
}

}  // namespace

std::string PartialDBPath(const std::string& DBPath) {
    return DBPath + std::string(PartialDBSuffix) + "-" + WriterTag();
}

bool tScanFileSettings::DefaultMergeThread() { return std::thread::hardware_concurrency() > 1; }

std::string PrepareMetaDBPath(const std::string& FileName) {
    const std::string metaFolder = FolderOf(FileName) + std::string(MetaFolderName);
    if (!DirectoryExists(metaFolder)) ForceDirectories(metaFolder);
    return MetaDBPath(FileName);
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
    const int64_t percent = read <= INT64_MAX / 100 ? read * 100 / priv_FileSize
                                                    : read / (priv_FileSize / 100);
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
}  // namespace

void tScanProgress::Finish() {
    if (priv_Quiet) return;
    ConsoleBackspaces(6);
    ConsoleWriteLine(StoringText);
}

void tScanProgress::UnknownFormat() {
    if (!priv_Quiet) ConsoleWriteLine(UnknownFormatText);
}

std::string ShownFileName(const std::string& FileName) {
    const std::string current = GetCurrentDir();
    const std::string lowerName = LowerCase(FileName);
    const size_t at = current.empty() ? std::string::npos : lowerName.find(LowerCase(current));
    return at == std::string::npos ? FileName : FileName.substr(at + current.size());
}

std::string ScanDoneLine(const std::string& FileName, tScanOutcome Outcome) {
    // What the progress line of a scan shows once it is done.
    return fmt::format("Scanning \"{}\"{}", ShownFileName(FileName),
                       Outcome == tScanOutcome::Stored ? fmt::format(" {}", StoringText)
                                                       : std::string(UnknownFormatText));
}

bool scanfile(const std::string& FileName, bool UpToLayer4) {
    tScanFileSettings settings;
    settings.UpToLayer4 = UpToLayer4;
    return ScanFile(FileName, settings) == tScanOutcome::Stored;
}

tScanOutcome ScanFile(const std::string& FileName, const tScanFileSettings& Settings) {
    tLogMethodScope scope("scanfile");
    LogVerbose(fmt::format("Scanning \"{}\"", FileName));
    const bool quiet = !Settings.ShowProgress;
    if (!quiet) {
        ConsoleWrite(fmt::format("Scanning \"{}\"", ShownFileName(FileName)));
        ConsoleFlush();
    }

    tFileDetails details;
    details.Determine(FileName, false);

    const std::string db = PrepareMetaDBPath(FileName);
    if (FileExists(db)) {
        DeleteFile(db);
        if (FileExists(db)) throw tAssertionError(fmt::format("Could not delete \"{}\"", db));
    }

    std::unique_ptr<tTraceLoader> loader = createTraceLoader(FileName, 0, cfUnknown);

    tGeneralTraceStats stats;
    InitTraceStats(stats);
    tScanProgress progress(details.FileSize, quiet);
    progress.Start();
    if (!loader) {
        progress.UnknownFormat();
        return tScanOutcome::UnknownFormat;
    }

    tConversationStorage storage;
    storage.setFrameParseMode(Settings.UpToLayer4 ? ppmUpToLayer4 : ppmParseAll);
    const bool mergeThread = Settings.MergeThread;
    storage.setFrameGroupSize(mergeThread ? ScanFrameGroupThreaded : ScanFrameGroup);
    storage.setMergeThread(mergeThread);

    loader->SetMaxFramesInMem(ScanBatchFrames);
    // The scan is done with a frame within its batch, while the loader lives: the frames
    // read their bytes where the file is mapped, with no copy.
    loader->SetFramesReadInPlace(true);
    loader->openFile();  // a file it cannot open fails the header check with its own message
    loader->readTraceFileheader();
    // The progress measures file bytes against the size of the file the loader mapped.
    progress.SetFileSize(loader->Filesize());
    // While the merge thread waits for frames, it maps the file's pages ahead of this
    // thread and lets go of those behind it: the kernel's part of reading a mapped file
    // was a sixth of this thread's time. Not for a file that the first steps would map
    // whole: there both threads would map the same pages at once, for little to gain.
    if (mergeThread && loader->Filesize() > static_cast<int64_t>(tTraceLoader::MapAheadSpan)) {
        loader->SetWorkAhead(true);
        storage.setIdleWork([&reader = *loader] { return reader.WorkAhead(); });
    }
    int64_t count = 0;
    for (;;) {
        loader->readBatchFromDisk();
        if (loader->FramesAvailable() == 0) break;
        const std::span<const tRawFrame> frames = loader->BatchFrames();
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
            UpdateTraceStats(stats, frame);
            storage.AddFrame(frame);
            if (!progress.Due(count)) continue;
            // Bytes read so far end where the next record of the batch starts, or at the
            // loader's read position after the batch's last frame (of a compressed file:
            // the compressed bytes decoded so far).
            const int64_t bytesRead =
                index + 1 < frames.size() ? frames[index + 1].FileOffset() : loader->Position();
            progress.FrameDone(count, loader->FileBytesRead(bytesRead));
        }
    }
    storage.FlushFrameGroup();
    storage.setIdleWork(nullptr);  // before the loader goes (on an error the store goes first)
    FinishTraceStats(stats, count);
    progress.Finish();
    // The loader's mapped view is not needed any more while the database is written.
    loader.reset();
    // The file list records the capture's folder as an absolute path, also for a name given
    // relative to the working folder, so that its path and name lead back to the capture.
    StoreScanResults(db, ExpandFileName(FileName), details, stats, storage);
    return tScanOutcome::Stored;
}

int RunMain(const tCommandLine& CommandLine) {
    tLogMethodScope scope("main");
    std::string command = LowerCase(CommandLine.Param(1));
    std::string fileArgument = CommandLine.Param(2);
    const bool upToLayer4 = CommandLine.FindSwitch("l4");

    if (!upToLayer4 && command == "scan") ConsoleWriteLine(AllLayersWarning);
    // A bare file name scans that file. Names are case-sensitive here, so the argument is
    // tested as typed.
    if (FileExists(CommandLine.Param(1))) {
        fileArgument = CommandLine.Param(1);
        command = "scan";
    }

    if (command == "scan") {
        if (FileExists(fileArgument)) return scanfile(fileArgument, upToLayer4) ? ExitSuccess : ExitFailure;
        if (fileArgument.find('*') == std::string::npos) {
            ConsoleWriteLine("Error: file not found");
            return ExitFailure;
        }
        return ScanFolder(fileArgument, FolderScanOptionsFromCommandLine(CommandLine));
    }
    if (command == "merge") {
        if (fileArgument.empty()) fileArgument = GetCurrentDir();
        if (!DirectoryExists(fileArgument)) return ExitFailure;
        return mergeFolder(fileArgument, MergedDBNameFromCommandLine(CommandLine), CommandLine.FindSwitch("r"));
    }
    ConsoleWriteLine(fmt::format("Error: command \"{}\" not recognized", CommandLine.Param(1)));
    return ExitFailure;
}

int RunEntry(const tCommandLine& CommandLine) {
    DebugLogOff();
    int status = ExitFailure;
    try {
        if (CommandLine.FindSwitch("smartdebug")) {
            const std::string& second = CommandLine.Param(2);
            DebugLogOn(!second.empty() && ExtractFileExt(second) == ".sil" ? second : std::string());
        }
        if (CommandLine.FindSwitch("h") || CommandLine.Count() == 0) {
            printUsage();
            status = ExitSuccess;
        } else {
            status = RunMain(CommandLine);
        }
    } catch (const tMorwickError& e) {
        ConsoleEndOpenLine();
        ConsoleWriteLine(fmt::format("{}: {}", e.KindName(), e.what()));
        status = ExitFailure;
    } catch (const std::exception& e) {
        ConsoleEndOpenLine();
        ConsoleWriteLine(fmt::format("Exception: {}", e.what()));
        status = ExitFailure;
    }
    ConsoleFlush();
    if (DebugLogEnabled()) DebugLogClose();
    return status;
}

}  // namespace morwick
