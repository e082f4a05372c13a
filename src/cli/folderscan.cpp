#include "cli/folderscan.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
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

namespace morwick {
namespace {

// After a failed scan the capture has no database: an old one of its own goes (the files
// of others stay), with a journal left beside it.
void RemoveCapturesDB(const std::string& FileName) {
    tFileDetails details;
    details.Determine(FileName, true);
    const std::optional<tMetaDBChoice> choice = ChooseMetaDB(FileName, details.FileSize, details.FileModified);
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
    tFolderScanRun(const std::vector<tScanGroup>& Groups, int32_t Jobs, bool UpToLayer4)
        : priv_groups(Groups),
          priv_jobs(std::max<int32_t>(1, std::min<int32_t>(Jobs, static_cast<int32_t>(Groups.size())))) {
        priv_settings.UpToLayer4 = UpToLayer4;
        priv_settings.ShowProgress = priv_jobs == 1;
        // A scan's second thread only where processors are left over.
        const auto processors = static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency()));
        priv_settings.MergeThread = processors >= 2 * priv_jobs;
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
        return !priv_failed.load();
    }

private:
    void WriteLine(const std::string& Line) {
        const std::lock_guard<std::mutex> lock(priv_console);
        ConsoleEndOpenLine();
        ConsoleWriteLine(Line);
        ConsoleFlush();
    }

    void ScanGroup(const tScanGroup& Group) {
        // The claim lies beside the database.
        std::string problem;
        std::optional<tFileClaim> claim = tFileClaim::TryClaim(Group.DB + ".lock", &problem);
        if (!claim) {
            for (const std::string& file : Group.Files)
                WriteLine(problem.empty() ? PassedOverLine(file)
                                          : FailedFileLine(file, "EInOutError", fmt::format("cannot claim \"{}.lock\": {}", Group.DB, problem)));
            if (!problem.empty()) priv_failed = true;
            return;
        }
        tScanFileSettings settings = priv_settings;
        settings.ClaimedDB = Group.DB;
        for (const std::string& file : Group.Files) {
            // Another process may have completed it since the folder was listed.
            if (!Group.Forced && IsCurrent(file)) continue;
            try {
                const tScanOutcome outcome = ScanFile(file, settings);
                if (!settings.ShowProgress) WriteLine(ScanDoneLine(file, outcome));
            } catch (const tMorwickError& e) {
                Failed(file, e.KindName(), e.what());
            } catch (const std::exception& e) {
                Failed(file, "Exception", e.what());
            }
        }
    }

    static bool IsCurrent(const std::string& File) {
        tFileDetails details;
        details.Determine(File, true);
        const std::optional<tMetaDBChoice> choice = ChooseMetaDB(File, details.FileSize, details.FileModified);
        return choice && choice->State == tMetaDBState::mdbCurrent;
    }

    void Failed(const std::string& File, std::string_view Kind, std::string_view Message) {
        WriteLine(FailedFileLine(File, Kind, Message));
        RemoveCapturesDB(File);
        priv_failed = true;
    }

    const std::vector<tScanGroup>& priv_groups;
    const int32_t priv_jobs;
    tScanFileSettings priv_settings;
    std::atomic<size_t> priv_next{0};
    std::atomic<bool> priv_failed{false};
    std::mutex priv_console;
};

}  // namespace

int32_t JobsFromCommandLine(const tCommandLine& CommandLine) {
    std::string value;
    if (!CommandLine.FindValueSwitch("j", value)) return 0;
    if (!value.empty() && (value.front() == '=' || value.front() == ':')) value.erase(0, 1);
    if (value.empty() || value.size() > 4 || !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return -1;
    const int32_t jobs = std::stoi(value);
    return jobs >= 1 ? jobs : -1;
}

int32_t DefaultJobs() { return static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency())); }

tFolderScanOptions FolderScanOptionsFromCommandLine(const tCommandLine& CommandLine) {
    tFolderScanOptions options;
    options.Recursive = CommandLine.FindSwitch("r");
    options.Force = CommandLine.FindSwitch("f");
    options.MergeAfter = CommandLine.FindSwitch("m");
    options.UpToLayer4 = CommandLine.FindSwitch("l4");
    options.MergedDBName = MergedDBNameFromCommandLine(CommandLine);
    options.Jobs = JobsFromCommandLine(CommandLine);
    return options;
}

int ScanFolder(const std::string& PathWithMask, const tFolderScanOptions& Options) {
    if (Options.Jobs < 0) {
        ConsoleWriteLine("Error: /j needs a number of files to scan at once, 1 or more");
        return ExitFailure;
    }
    std::string folder = ExtractFilePath(PathWithMask);
    const std::string mask = ExtractFileName(PathWithMask);
    if (folder.empty() || !DirectoryExists(folder)) folder = GetCurrentDir();

    tDirParser walker(folder, mask, Options.Recursive);
    // Never scan the program's own databases, nor create database folders inside them.
    walker.setSkipFolderNames({std::string(MetaFolderName)});
    walker.execute();
    ConsoleWriteLine(fmt::format("Scanning {} files...", walker.FileCount()));

    // Which files to scan is settled first, in the folder's order.
    bool force = Options.Force;
    std::vector<std::string> toScan;
    std::vector<bool> forced;
    for (int32_t index = 1; index <= walker.FileCount(); ++index) {
        const std::string file = walker.getFileName(index);
        tFileDetails details;
        details.Determine(file, true);
        const std::optional<tMetaDBChoice> choice = ChooseMetaDB(file, details.FileSize, details.FileModified);
        const tMetaDBState state = choice ? choice->State : tMetaDBState::mdbMissing;
        if (state == tMetaDBState::mdbOutdated) {
            ConsoleWriteLine(fmt::format("File \"{}\" is outdated, updating", ExtractFileName(file)));
            if (!DeleteFile(choice->Path) || FileExists(choice->Path)) {
                ConsoleWriteLine(fmt::format("Error: could not delete \"{}\"", ExtractFileName(file)));
                return ExitFailure;
            }
            // Once one database is stale the rest of the run is rescanned as well.
            force = true;
        }
        if (state == tMetaDBState::mdbCurrent && !force) continue;
        toScan.push_back(file);
        forced.push_back(force);
    }

    // A folder whose databases cannot be written is said once, before any capture is read;
    // its files are not scanned.
    bool allScanned = true;
    std::map<std::string, std::string> folderProblems;
    std::vector<tScanGroup> groups;
    std::map<std::string, size_t> groupOfDB;
    for (size_t i = 0; i < toScan.size(); ++i) {
        const std::string& file = toScan[i];
        const auto [known, added] = folderProblems.try_emplace(ExtractFilePath(file));
        if (added) {
            known->second = MetaFolderProblem(file);
            if (!known->second.empty()) {
                ConsoleWriteLine(known->second);
                allScanned = false;
            }
        }
        if (!known->second.empty()) continue;
        // Files whose names differ in their extension only start from one name and go under
        // one claim; a file that is no capture may find no name and is told apart by its scan.
        tFileDetails details;
        details.Determine(file, true);
        const std::optional<tMetaDBChoice> choice = ChooseMetaDB(file, details.FileSize, details.FileModified);
        const std::string db = choice ? choice->Path : MetaDBPath(file);
        const auto [at, fresh] = groupOfDB.try_emplace(db, groups.size());
        if (fresh) groups.push_back({db, {}, false});
        groups[at->second].Files.push_back(file);
        groups[at->second].Forced = groups[at->second].Forced || forced[i];
    }

    tFolderScanRun run(groups, Options.Jobs == 0 ? DefaultJobs() : Options.Jobs, Options.UpToLayer4);
    allScanned = run.Run() && allScanned;

    int status = ExitSuccess;
    // A recursive scan merges the databases of every folder it scanned.
    if (Options.MergeAfter) status = mergeFolder(folder, Options.MergedDBName, Options.Recursive);
    return allScanned ? status : ExitFailure;
}

}  // namespace morwick
