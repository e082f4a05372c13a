#include "cli/folderscan.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/errors.h"
#include "cli/dbcheck.h"
#include "cli/dirparser.h"
#include "cli/filedetails.h"
#include "cli/merge.h"
#include "cli/scandriver.h"
#include "platform/console.h"
#include "platform/debuglog.h"
#include "platform/fileclaim.h"
#include "platform/filesystem.h"
#include "platform/processors.h"

namespace morwick {
namespace {

// The database of a capture as it is on disk now (its present size and modification time).
std::optional<tMetaDBChoice> ChooseMetaDBNow(const std::string& FileName) {
    tFileDetails details;
    details.Determine(FileName, true);
    return ChooseMetaDB(FileName, details.FileSize, details.FileModified);
}

// After a failed scan the capture has no database: an old one of its own goes (the files
// of others stay), with a journal left beside it.
void RemoveCapturesDB(const std::string& FileName) {
    const std::optional<tMetaDBChoice> choice = ChooseMetaDBNow(FileName);
    if (!choice || !MetaDBIsTheCaptures(choice->State)) return;
    DeleteFile(choice->Path);
    const std::string journal = choice->Path + "-journal";
    if (FileExists(journal)) DeleteFile(journal);
}

std::string FailedFileLine(const std::string& FileName, std::string_view Kind, std::string_view Message) {
    return fmt::format("{}: {} (file \"{}\")", Kind, Message, FileName);
}

// The files of a folder scan that would take one database name (files whose names differ
// in their extension only), in the folder's order: they are scanned one after the other
// under one claim, the first taking the name and the next its own ("x.pcapng.db"). Forced:
// scanned even when another process has completed the database by the time it is claimed.
struct tScanGroup {
    std::string DB;  // the database the group's claim is taken on
    std::vector<std::string> Files;
    bool Forced = false;
};

// Runs the groups, Jobs at a time, each claimed first so that other processes scanning the
// same folder pass it over meanwhile. With one job the scan line shows its progress; with
// several, each file gets one line once it is done. True when every scan succeeded.
class tFolderScanRun {
public:
    tFolderScanRun(const std::vector<tScanGroup>& Groups, int32_t Jobs, bool UpToLayer4, int64_t RecordMemory)
        : priv_groups(Groups),
          priv_jobs(std::max<int32_t>(1, std::min<int32_t>(Jobs, static_cast<int32_t>(Groups.size())))) {
        priv_settings.UpToLayer4 = UpToLayer4;
        // Rewritten in place only for one file at a time on a terminal.
        priv_settings.ShowProgress = priv_jobs == 1 && ConsoleOutputIsTerminal();
        // A scan's second thread only where processors are left over.
        const int32_t processors = AvailableProcessors();
        priv_settings.MergeThread = processors >= 2 * priv_jobs;
        // The files scanned at once share the memory.
        const int64_t memory = RecordMemory > 0 ? RecordMemory : tScanFileSettings::DefaultRecordMemory();
        priv_settings.RecordMemory = std::max<int64_t>(memory / priv_jobs, MinScanMemory);
    }

    bool Run() {
        if (priv_jobs == 1) {
            for (const tScanGroup& group : priv_groups) ScanGroup(group);
        } else {
            std::vector<std::thread> workers;
            for (int32_t i = 0; i < priv_jobs; ++i)
                workers.emplace_back([this] {
                    for (size_t at = priv_next++; at < priv_groups.size(); at = priv_next++) ScanGroup(priv_groups[at]);
                });
            for (std::thread& worker : workers) worker.join();
        }
        return priv_counts.Failed == 0;
    }

    // What the run did, for the summary line.
    struct tCounts {
        int64_t Scanned = 0, UnknownFormat = 0, PassedOver = 0, Failed = 0, Current = 0, Frames = 0;
    };
    const tCounts& Counts() const { return priv_counts; }

private:
    void WriteLine(const std::string& Line, bool Error = false) {
        const std::lock_guard<std::mutex> lock(priv_console);
        if (Error) {
            ConsoleErrorLine(Line);
        } else {
            ConsoleEndOpenLine();
            ConsoleWriteLine(Line);
            ConsoleFlush();
        }
    }

    void Count(int64_t tCounts::*Counter, int64_t Frames = 0) {
        const std::lock_guard<std::mutex> lock(priv_console);
        ++(priv_counts.*Counter);
        priv_counts.Frames += Frames;
    }

    void ScanGroup(const tScanGroup& Group) {
        // The claim lies beside the database.
        std::string problem;
        std::optional<tFileClaim> claim = tFileClaim::TryClaim(Group.DB + ".lock", &problem);
        if (!claim) {
            for (const std::string& file : Group.Files) {
                if (problem.empty()) {
                    WriteLine(PassedOverLine(file));
                    Count(&tCounts::PassedOver);
                } else {
                    Failed(file, "EInOutError", fmt::format("cannot claim \"{}.lock\": {}", Group.DB, problem));
                }
            }
            return;
        }
        tScanFileSettings settings = priv_settings;
        settings.ClaimedDB = Group.DB;
        for (const std::string& file : Group.Files) {
            // Another process may have completed it since the folder was listed.
            if (!Group.Forced && IsCurrent(file)) {
                Count(&tCounts::Current);
                continue;
            }
            try {
                const tScanReport report = ScanFile(file, settings);
                if (!settings.ShowProgress) WriteLine(ScanDoneLine(file, report.Outcome));
                if (report.FindingCount > 0) WriteLine(FindingsLine(file, report), true);
                if (report.Passes > 1) WriteLine(PassesLine(file, report), true);
                switch (report.Outcome) {
                    case tScanOutcome::Stored: Count(&tCounts::Scanned, report.Frames); break;
                    case tScanOutcome::UnknownFormat:
                    case tScanOutcome::Empty: Count(&tCounts::UnknownFormat); break;
                    case tScanOutcome::PassedOver: Count(&tCounts::PassedOver); break;
                }
            } catch (const tMorwickError& e) {
                Failed(file, e.KindName(), e.what());
            } catch (const std::exception& e) {
                Failed(file, "Exception", e.what());
            }
        }
    }

    static bool IsCurrent(const std::string& File) {
        const std::optional<tMetaDBChoice> choice = ChooseMetaDBNow(File);
        return choice && choice->State == tMetaDBState::mdbCurrent;
    }

    void Failed(const std::string& File, std::string_view Kind, std::string_view Message) {
        WriteLine(FailedFileLine(File, Kind, Message), true);
        RemoveCapturesDB(File);
        Count(&tCounts::Failed);
    }

    const std::vector<tScanGroup>& priv_groups;
    const int32_t priv_jobs;
    tScanFileSettings priv_settings;
    std::atomic<size_t> priv_next{0};
    std::mutex priv_console;  // the console and the counts
    tCounts priv_counts;
};

}  // namespace

int32_t DefaultJobs() { return AvailableProcessors(); }

tFolderScanOptions FolderScanOptionsOf(const tRunOptions& Options) {
    tFolderScanOptions options;
    options.Recursive = Options.Recursive;
    options.Force = Options.Force;
    options.MergeAfter = Options.MergeAfter;
    options.UpToLayer4 = Options.UpToLayer4;
    options.Yes = Options.Yes;
    options.MergedDBName = Options.MergedDBName;
    options.Jobs = JobsOf(Options);
    options.RecordMemory = MemoryOf(Options);
    return options;
}

bool IsOwnFile(const std::string& Name, const std::string& MergedDBName) {
    // Partial databases, side databases and journals of a database being written, claims,
    // folder databases (the default name and the one asked for), write probes.
    const std::string folderDB = MergedDBName.empty() ? std::string(DefaultFolderDBName) : ExtractFileName(MergedDBName);
    const auto isDatabaseOf = [&](std::string_view base) {
        return Name == base || (Name.starts_with(base) && (Name.substr(base.size()).starts_with(PartialDBSuffix) ||
                                                          Name.substr(base.size()) == "-journal" ||
                                                          Name.substr(base.size()) == ".lock"));
    };
    if (isDatabaseOf(folderDB) || isDatabaseOf(DefaultFolderDBName)) return true;
    if (Name.starts_with(".morwick-probe-")) return true;
    const size_t db = Name.rfind(".db");
    if (db == std::string::npos) return false;
    const std::string_view rest = std::string_view(Name).substr(db + 3);
    return rest == ".lock" || rest == "-journal" || rest.starts_with(std::string(PartialDBSuffix) + "-");
}

int ScanFolder(const std::string& PathWithMask, const tFolderScanOptions& Options) {
    if (Options.Jobs < 0) {
        ConsoleErrorLine("Error: /j needs a number of files to scan at once, 1 or more");
        return ExitFailure;
    }
    if (Options.RecordMemory < 0) {
        ConsoleErrorLine(std::string(MemorySwitchError));
        return ExitFailure;
    }
    const auto started = std::chrono::steady_clock::now();
    std::string folder = ExtractFilePath(PathWithMask);
    const std::string mask = ExtractFileName(PathWithMask);
    if (folder.empty() || !DirectoryExists(folder)) folder = GetCurrentDir();

    tDirParser walker(folder, mask, Options.Recursive);
    // Never scan the program's own databases, nor create database folders inside them.
    walker.setSkipFolderNames({std::string(MetaFolderName)});
    walker.execute();
    std::vector<std::string> files;
    for (int32_t index = 1; index <= walker.FileCount(); ++index) {
        std::string file = walker.getFileName(index);
        if (!IsOwnFile(ExtractFileName(file), Options.MergedDBName)) files.push_back(std::move(file));
    }
    ConsoleWriteLine(fmt::format("Scanning {} files...", files.size()));

    // Which files to scan is settled first, in the folder's order.
    bool force = Options.Force;
    std::vector<std::string> toScan;
    std::vector<bool> forced;
    int64_t current = 0;
    for (const std::string& file : files) {
        const std::optional<tMetaDBChoice> choice = ChooseMetaDBNow(file);
        const tMetaDBState state = choice ? choice->State : tMetaDBState::mdbMissing;
        if (state == tMetaDBState::mdbOutdated) {
            ConsoleWriteLine(fmt::format("File \"{}\" is outdated, updating", ExtractFileName(file)));
            if (!DeleteFile(choice->Path) || FileExists(choice->Path)) {
                ConsoleErrorLine(fmt::format("Error: could not delete \"{}\"", ExtractFileName(file)));
                return ExitFailure;
            }
            // Once one database is stale the rest of the run is rescanned as well.
            force = true;
        }
        if (state == tMetaDBState::mdbCurrent && !force) {
            ++current;
            continue;
        }
        toScan.push_back(file);
        forced.push_back(force);
    }

    // A folder whose databases cannot be written is said once, before any capture is read;
    // its files are not scanned.
    bool allScanned = true;
    int64_t unwritable = 0;
    std::map<std::string, std::string> folderProblems;
    std::vector<tScanGroup> groups;
    std::map<std::string, size_t> groupOfDB;
    for (size_t i = 0; i < toScan.size(); ++i) {
        const std::string& file = toScan[i];
        const auto [known, added] = folderProblems.try_emplace(ExtractFilePath(file));
        if (added) {
            known->second = MetaFolderProblem(file);
            if (!known->second.empty()) {
                ConsoleErrorLine(known->second);
                allScanned = false;
            }
        }
        if (!known->second.empty()) {
            ++unwritable;
            continue;
        }
        // Files whose names differ in their extension only start from one name and go under
        // one claim; a file that is no capture may find no name and is told apart by its scan.
        const std::optional<tMetaDBChoice> choice = ChooseMetaDBNow(file);
        const std::string db = choice ? choice->Path : MetaDBPath(file);
        const auto [at, fresh] = groupOfDB.try_emplace(db, groups.size());
        if (fresh) groups.push_back({db, {}, false});
        groups[at->second].Files.push_back(file);
        groups[at->second].Forced = groups[at->second].Forced || forced[i];
    }

    tFolderScanRun run(groups, Options.Jobs == 0 ? DefaultJobs() : Options.Jobs, Options.UpToLayer4,
                       Options.RecordMemory);
    allScanned = run.Run() && allScanned;
    const tFolderScanRun::tCounts& counts = run.Counts();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::string summary = fmt::format("Folder scan done: {} scanned, {} skipped as current, {} of unknown format, "
                                      "{} failed",
                                      counts.Scanned, current + counts.Current, counts.UnknownFormat,
                                      counts.Failed + unwritable);
    if (counts.PassedOver > 0) summary += fmt::format(", {} passed over to another process", counts.PassedOver);
    ConsoleWriteLine(summary + fmt::format("; {} frames in {:.1f} s", ThousandsText(counts.Frames), seconds));

    int status = ExitSuccess;
    // A recursive scan merges the databases of every folder it scanned.
    if (Options.MergeAfter) status = mergeFolder(folder, Options.MergedDBName, Options.Recursive, Options.Yes);
    return allScanned ? status : ExitFailure;
}

}  // namespace morwick
