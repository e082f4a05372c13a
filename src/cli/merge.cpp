#include "cli/merge.h"

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <vector>

#include "base/errors.h"
#include "base/timestamps.h"
#include "cli/dirparser.h"
#include "cli/dbcheck.h"
#include "cli/scandriver.h"
#include "platform/console.h"
#include "platform/debuglog.h"
#include "platform/fileclaim.h"
#include "platform/filesystem.h"
#include "platform/interrupt.h"
#include "storage/conversationstorage.h"
#include "storage/filestatus.h"
#include "storage/inteldb_manager.h"
#include "storage/schema.h"
#include "storage/sqlite.h"

namespace morwick {
namespace {

// The file-list row of a per-file database: what identifies its capture file. The row's
// Filepath is the folder as the row holds it ("" in older databases).
struct tSourceFileDetails {
    tFilelistRow File;
    std::string FilePath;  // the capture's folder, with its trailing delimiter
};

// What one per-file database holds for the folder database, read in full before anything
// is written, so that a source that fails half-way leaves no trace in the folder database.
struct tSourceContent {
    tSourceFileDetails Details;
    tGeneralTraceStats Statistics;
    bool HasPCAPngStructure = false;
    tPCAPNGStatistic PCAPngStructure;
    std::vector<tStoredMessage> Messages;
    tConversationStorage Conversations;
};

// A source passed over, with the reason shown after its name.
class tSourceSkipped : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Whether a folder (with its trailing delimiter) is a ".pcapmeta" folder.
bool IsMetaFolder(const std::string& Folder) {
    return !Folder.empty() && LowerCase(ExtractFileName(Folder.substr(0, Folder.size() - 1))) == MetaFolderName;
}

// The folder of the capture a per-file database describes, told by where the database
// lies: "D/.pcapmeta/x.db" and "D/x.db" both belong to a capture in "D/".
std::string CaptureFolderOf(const std::string& SourcePath) {
    const std::string folder = ExtractFilePath(ExpandFileName(SourcePath));
    return IsMetaFolder(folder) ? ExtractFilePath(folder.substr(0, folder.size() - 1)) : folder;
}

// The rows of the file list, in the order of their ids.
std::vector<tSourceFileDetails> ReadSourceFiles(tSQLiteConnection& Database) {
    std::vector<tSourceFileDetails> files;
    tSQLiteStatement query(Database, "SELECT * FROM filelist ORDER BY id;");
    while (query.Step()) files.push_back({ReadFilelistRow(query), {}});
    return files;
}

// What tells one capture file from another across sources: its folder, name, size, date
// and frame times. A file met in two sources (a folder database and the per-file database
// it was merged from, or two overlapping folder databases) is merged once.
std::string FileIdentity(const tSourceFileDetails& Details) {
    const tFilelistRow& f = Details.File;
    return fmt::format("{}\n{}\n{}\n{}\n{}.{}\n{}.{}", Details.FilePath, f.Filename, f.FileSize, f.FileDate.ms,
                       f.FirstFrameTime.datetime.ms, f.FirstFrameTime.nanoseconds, f.LastFrameTime.datetime.ms,
                       f.LastFrameTime.nanoseconds);
}

// Why a database cannot be merged ("" when it can): not SQLite or not readable, another
// application's database, a meta database of another version, or one without a file.
std::string UnmergeableReason(tSQLiteConnection& Source) {
    if (!HasMetaDatabaseTables(Source)) return "not a meta database";
    if (!IntelDBVersionIsCurrent(Source)) return "database version is not current, scan its capture again";
    tSQLiteStatement files(Source, "SELECT count(*) FROM filelist;");
    if (!files.Step() || files.ColumnInt64(0) == 0) return "holds no capture file";
    return {};
}

// Runs Read over a source; every failure becomes a tSourceSkipped naming its cause.
template <typename F>
auto ReadingSource(F&& Read) {
    try {
        return Read();
    } catch (const tSourceSkipped&) {
        throw;
    } catch (const std::exception& e) {
        throw tSourceSkipped(fmt::format("cannot be read ({})", e.what()));
    }
}

// A source opened for reading once it shows it can be merged; tSourceSkipped otherwise.
// A database of another version must not reach a manager: opening it there would delete
// and re-create it, losing its rows.
tSQLiteConnection OpenMergeableSource(const std::string& SourcePath) {
    tSQLiteConnection source = openDatabaseReadOnly(SourcePath);
    const std::string reason = UnmergeableReason(source);
    if (!reason.empty()) throw tSourceSkipped(reason);
    return source;
}

void CheckSource(const std::string& SourcePath) {
    ReadingSource([&] { return OpenMergeableSource(SourcePath); });
}

// Every file of a source: a per-file database holds one, a folder database one per file
// merged into it.
std::vector<std::unique_ptr<tSourceContent>> ReadSource(const std::string& SourcePath) {
    return ReadingSource([&] {
        // One read-only connection checks the source and reads it: opening a database
        // reads its whole schema, most of what a small source costs.
        tIntelDBManager sourceManager(OpenMergeableSource(SourcePath), SourcePath);
        tSQLiteConnection& source = sourceManager.Database();
        std::vector<std::unique_ptr<tSourceContent>> contents;
        for (tSourceFileDetails& file : ReadSourceFiles(source)) {
            auto content = std::make_unique<tSourceContent>();
            tSourceFileDetails& details = content->Details;
            details = std::move(file);
            const tFilelistRow& f = details.File;
            details.FilePath = f.Filepath.empty() ? CaptureFolderOf(SourcePath) : f.Filepath;
            const std::string stored = f.Filepath + f.Filename;
            // The manager finds the row by the name and folder it holds, and so writes nothing.
            sourceManager.AssignTraceFile(stored, f.FileSize, f.FileDate, f.FirstFrameTime, f.LastFrameTime);
            content->Statistics = sourceManager.GeneralStatistics();
            content->HasPCAPngStructure = sourceManager.PCAPNGStructureScanned();
            if (content->HasPCAPngStructure) content->PCAPngStructure = sourceManager.readPCAPngStatisticsFromDB();
            content->Messages = sourceManager.ReadMessages();
            content->Conversations.LoadConversationsOfFile(source, sourceManager.CurrentFileIndex());
            contents.push_back(std::move(content));
        }
        return contents;
    });
}

// Copies one source into the folder database at DBPath, creating its manager for the first
// file. Each file keeps its own entry: the folder is part of what names it, so files of one
// name from different folders stay apart.
void WriteSource(tSourceContent& Content, const std::string& DBPath,
                 std::unique_ptr<tIntelDBManager>& FolderManager) {
    const tFilelistRow& f = Content.Details.File;
    const std::string capture = Content.Details.FilePath + f.Filename;
    if (!FolderManager) {
        FolderManager = std::make_unique<tIntelDBManager>(DBPath, capture, f.FileSize, f.FileDate, f.FirstFrameTime,
                                                          f.LastFrameTime, true, false);
    } else {
        FolderManager->AssignTraceFile(capture, f.FileSize, f.FileDate, f.FirstFrameTime, f.LastFrameTime);
    }
    FolderManager->SetGeneralStatistics(Content.Statistics);
    if (Content.HasPCAPngStructure) FolderManager->writePCAPngStatisticsToDB(Content.PCAPngStructure);
    FolderManager->WriteMessages(Content.Messages);

    // The records pass through a fresh store per file, so records of different files are
    // never combined; they land under the folder database's own id of the file.
    tConversationStorage mergeStore;
    mergeStore.AddConversationsFromStore(Content.Conversations, 0);
    mergeStore.StoreConversationsOfFile(FolderManager->Database(), FolderManager->CurrentFileIndex());
}

// Asks whether an existing folder database may be replaced. Lines other than "y", "n"
// or an empty one are read past; the end of input counts as an empty answer.
bool ConfirmOverwrite(const std::string& DBPath) {
    // Asked on standard error, so that it is seen while the output goes to a file.
    ConsoleAsk(fmt::format("File \"{}\" exists. Overwrite (y/N)?", DBPath));
    // Answers a script gives are shown after the question, as a person's typing would be.
    const bool typed = ConsoleInputIsTerminal();
    std::string line;
    for (;;) {
        const bool read = ConsoleReadLine(line);
        if (!typed) ConsoleAnswered(read ? line : std::string());
        if (!read) return false;
        const std::string answer = LowerCase(line);
        if (answer.empty() || answer == "n") return false;
        if (answer == "y") return true;
    }
}

void WritePercent(int Percent) { ConsoleWrite(fmt::format("{:3d}%)", Percent)); }

// The line that names a source passed over.
std::string SkippedLine(const std::string& SourcePath, const tSourceSkipped& Reason) {
    return fmt::format("Skipped \"{}\": {}", SourcePath, Reason.what());
}

// The source databases in walker order. Without Recursive: those under the folder's
// ".pcapmeta" sub-folder, or under the folder itself when it has none (sub-folders
// included). With Recursive: those of every ".pcapmeta" folder of the tree, the folder's
// own included; a tree without any is searched as a whole.
std::vector<std::string> CollectSources(const std::string& Folder, bool Recursive) {
    const std::string metaFolder = Folder + std::string(MetaFolderName);
    const bool hasMetaFolder = DirectoryExists(metaFolder);
    tDirParser walker(hasMetaFolder && !Recursive ? metaFolder : Folder, "*.db", true);
    walker.execute();
    std::vector<std::string> sources = walker.FileList();
    if (!Recursive) return sources;
    std::vector<std::string> metaSources;
    for (const std::string& path : sources)
        if (IsMetaFolder(ExtractFilePath(path))) metaSources.push_back(path);
    return metaSources.empty() && !hasMetaFolder ? sources : metaSources;
}

// Files other processes are scanning into the databases the merge would take: it waits
// for each (a claim lies beside the database while it is written), so that their
// databases are merged complete instead of missed.
void WaitForScansInProgress(const std::string& Folder, bool Recursive, const std::string& OwnLock) {
    const std::string metaFolder = Folder + std::string(MetaFolderName);
    tDirParser walker(DirectoryExists(metaFolder) && !Recursive ? metaFolder : Folder, "*.db.lock", true);
    walker.execute();
    for (const std::string& lock : walker.FileList()) {
        if (lock == OwnLock || !tFileClaim::IsHeld(lock)) continue;
        const std::string db = lock.substr(0, lock.size() - std::string_view(".lock").size());
        ConsoleWriteLine(fmt::format("Waiting for \"{}\": another process writes it", db));
        ConsoleFlush();
        tFileClaim::WaitUntilFree(lock);
    }
}

}  // namespace

std::string FolderDBPath(const std::string& Folder, const std::string& MergedDBName) {
    if (!MergedDBName.empty() && MergedDBName.front() == PathDelimiter) return MergedDBName;
    return IncludeTrailingPathDelimiter(Folder) +
           (MergedDBName.empty() ? std::string(DefaultFolderDBName) : MergedDBName);
}

int mergeFolder(const std::string& FolderArgument, const std::string& MergedDBName, bool Recursive, bool Yes) {
    tLogMethodScope scope("mergeFolder");
    const std::string dbpath = FolderDBPath(FolderArgument, MergedDBName);
    const std::string folder = IncludeTrailingPathDelimiter(FolderArgument);

    // Merges of one folder database take turns, so that the one written last has seen
    // every database complete before it. The claim also shows whether the folder takes
    // the new database at all, before anything is read.
    std::string problem;
    const std::optional<tFileClaim> turn = tFileClaim::Claim(dbpath + ".lock", &problem);
    if (!turn) {
        ConsoleErrorLine(fmt::format("Error: cannot write in folder \"{}\": {}",
                                     IncludeTrailingPathDelimiter(ExpandFileName(ExtractFilePath(dbpath))),
                                     problem.empty() ? "the lock of the folder database cannot be taken" : problem));
        return ExitFailure;
    }

    // An existing folder database stays as it is until the new one is complete; then the
    // new one replaces it (merging into the old file would store every file again).
    if (FileExists(dbpath) && !Yes && !ConfirmOverwrite(dbpath)) {
        ConsoleErrorLine("Merge aborted.");
        if (!ConsoleInputIsTerminal())
            ConsoleErrorLine("Standard input is no terminal to answer on: give /y (--yes) to overwrite the folder "
                             "database without being asked.");
        return ExitFailure;
    }

    WaitForScansInProgress(folder, Recursive, turn->Path());
    const std::vector<std::string> sources = CollectSources(folder, Recursive);
    const auto count = static_cast<int32_t>(sources.size());

    if (count == 0) {
        ConsoleWriteLine(fmt::format("No vantrel DB files found at \"{}\".", folder));
        return ExitSuccess;
    }
    if (count == 1) {
        try {
            CheckSource(sources.front());
        } catch (const tSourceSkipped& e) {
            ConsoleErrorLine(SkippedLine(sources.front(), e));
            return ExitFailure;
        }
        ConsoleWriteLine(fmt::format(
            "Only a single database file found at \"{}\", no merge required. Renaming to {}", folder, dbpath));
        if (!RenameFile(sources.front(), dbpath)) {
            ConsoleErrorLine("Rename failed");
            return ExitFailure;
        }
        return ExitSuccess;
    }

    // The folder database is written under a partial name and put in place only once the
    // merge is complete, so that an error or an interruption leaves the previous one as it was.
    const std::string partial = PartialDBPath(dbpath);
    if (FileExists(partial) && !DeleteFile(partial))
        throw tAssertionError(fmt::format("Could not delete \"{}\"", partial));
    // Interrupted (Ctrl+C, SIGTERM), the program removes the partial file and ends.
    tRemoveOnInterrupt interrupted(partial);
    // Ended by an error, the merge leaves no partial file either.
    struct tRemovePartial {
        const std::string& Path;
        ~tRemovePartial() {
            for (const std::string& file : {Path, Path + "-journal"})
                if (FileExists(file)) DeleteFile(file);
        }
    } removeOnError{partial};

    // On a terminal the percentage is rewritten in place; elsewhere the line is written once done.
    const bool live = ConsoleOutputIsTerminal();
    const std::string merging = fmt::format("Merging {} DB files into \"{}\" (", count, dbpath);
    if (live) {
        ConsoleWrite(merging);
        WritePercent(0);
        ConsoleFlush();
    }
    int shown = 0;
    int32_t processed = 0;
    const std::string lowerDBPath = LowerCase(dbpath);
    std::unique_ptr<tIntelDBManager> folderManager;
    std::vector<std::string> skipped;
    std::set<std::string> merged;  // identities of the files merged so far
    for (const std::string& source : sources) {
        if (LowerCase(source) == lowerDBPath) continue;
        ++processed;
        std::vector<std::unique_ptr<tSourceContent>> contents;
        try {
            contents = ReadSource(source);
        } catch (const tSourceSkipped& e) {
            skipped.push_back(SkippedLine(source, e));
        }
        for (const auto& content : contents)
            if (merged.insert(FileIdentity(content->Details)).second) WriteSource(*content, partial, folderManager);
        const int percent = static_cast<int>(static_cast<int64_t>(processed) * 100 / count);
        if (live && percent > shown) {
            shown = percent;
            ConsoleBackspaces(5);
            WritePercent(percent);
            ConsoleFlush();
        }
    }
    if (live) {
        ConsoleBackspaces(5);
        ConsoleWriteLine("100%)");
    } else {
        ConsoleWriteLine(merging + "100%)");
    }
    if (folderManager) {
        folderManager->Disconnect();
        folderManager.reset();
        if (!RenameFile(partial, dbpath))
            throw tInOutError(fmt::format("Could not rename \"{}\" to \"{}\" (mergeFolder)", partial, dbpath));
    }
    for (const std::string& line : skipped) ConsoleErrorLine(line);
    return skipped.empty() ? ExitSuccess : ExitFailure;
}

}  // namespace morwick
