// Merging the per-file databases of a folder into the folder database, driven through the
// built program: none, one and several databases, the name switch, the overwrite question
// on standard input, and a row-by-row check that every file's rows arrive under its new id.
#include "cli/merge.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "storage/inteldb_manager.h"
#include "storage/sqlite.h"
#include "test_support.h"

using namespace morwick;
using namespace morwick::testing;
namespace fs = std::filesystem;

namespace {

const std::string Demo = std::string(MORWICK_TEST_DATA) + "/demo.pcap";

std::string Real(const tTempFolder& dir) { return fs::canonical(dir.Path()).string(); }

// Captures named Names in dir (copies of the demo capture), scanned into ".pcapmeta".
void ScanCaptures(const tTempFolder& dir, const std::vector<std::string>& Names) {
    for (const auto& name : Names) fs::copy_file(Demo, dir / name);
    ASSERT_EQ(RunMorwick(dir.Path(), {"scan", "*.pcap", "/l4"}).Status, 0);
}

// The progress part of a merge line: "(  0%)" and then each shown percentage in place.
std::string Progress(const std::vector<int>& Steps) {
    std::string out = "(  0%)";
    char text[16];
    for (int p : Steps) {
        std::snprintf(text, sizeof text, "%3d%%)", p);
        out += std::string("\b\b\b\b\b") + text;
    }
    return out + "\n";
}

const char* const CopiedTables[] = {
    "FileStatistics",    "MACEndpoints",     "MACConversations",  "IPv4Endpoints",   "IPv4Conversations",
    "IPv6Endpoints",     "IPv6Conversations", "TCPConversations", "UDPConversations", "NameResolution",
    "BlockChainEntries", "NRBEntries",       "pcapngFileStatistics",
};

int64_t Count(tSQLiteConnection& db, const std::string& sql) {
    tSQLiteStatement q(db, sql);
    return q.Step() ? q.ColumnInt64(0) : -1;
}

// Every row of a table for one file, all columns but id and fileid, as sorted lines.
std::vector<std::string> RowsOf(tSQLiteConnection& db, const std::string& table, int64_t fileid) {
    std::vector<std::string> columns;
    {
        tSQLiteStatement info(db, "PRAGMA table_info(" + table + ");");
        while (info.Step()) {
            const std::string name = info.ColumnText("name");
            if (name != "id" && name != "fileid") columns.push_back(name);
        }
    }
    std::string list;
    for (const auto& c : columns) list += (list.empty() ? "quote(\"" : " || '|' || quote(\"") + c + "\")";
    std::vector<std::string> rows;
    tSQLiteStatement q(db, "SELECT " + list + " FROM " + table + " WHERE fileid=" + std::to_string(fileid) + ";");
    while (q.Step()) rows.push_back(q.ColumnText(0));
    std::sort(rows.begin(), rows.end());
    return rows;
}

// The folder database holds one file-list row per per-file database, with its details,
// and every row of every per-file table under that file's id in the folder database.
void ExpectMergedFrom(const std::string& FolderDB, const std::vector<std::string>& PerFileDBs) {
    tSQLiteConnection merged(FolderDB, tSQLiteOpenMode::ReadOnly);
    EXPECT_EQ(Count(merged, "SELECT count(*) FROM filelist;"), static_cast<int64_t>(PerFileDBs.size()));
    std::map<std::string, int64_t> totals;
    for (const auto& path : PerFileDBs) {
        SCOPED_TRACE(path);
        tSQLiteConnection source(path, tSQLiteOpenMode::ReadOnly);
        tSQLiteStatement row(source, "SELECT id,filename,filesize,filedate,firstframetimestamp,firstframenanoseconds,"
                                     "lastframetimestamp,lastframenanoseconds,filepath FROM filelist;");
        ASSERT_TRUE(row.Step());
        const int64_t sourceId = row.ColumnInt64(0);
        // The file's entry is the one of its name and folder.
        tSQLiteStatement target(merged, "SELECT id,filename,filesize,filedate,firstframetimestamp,"
                                        "firstframenanoseconds,lastframetimestamp,lastframenanoseconds,"
                                        "fullfilescanned,conversationsscanned FROM filelist "
                                        "WHERE filename=:f AND filepath=:p;");
        target.BindText(":f", row.ColumnText(1));
        target.BindText(":p", row.ColumnText(8));
        ASSERT_TRUE(target.Step());
        const int64_t id = target.ColumnInt64(0);
        for (int col = 1; col < 8; ++col) EXPECT_EQ(target.ColumnText(col), row.ColumnText(col)) << col;
        EXPECT_TRUE(target.ColumnBool(8));
        EXPECT_TRUE(target.ColumnBool(9));
        EXPECT_FALSE(target.Step()) << "one row per file";
        for (const char* table : CopiedTables) {
            SCOPED_TRACE(table);
            const auto expected = RowsOf(source, table, sourceId);
            EXPECT_EQ(RowsOf(merged, table, id), expected);
            totals[table] += static_cast<int64_t>(expected.size());
        }
    }
    // Nothing else arrived.
    for (const char* table : CopiedTables)
        EXPECT_EQ(Count(merged, std::string("SELECT count(*) FROM ") + table + ";"), totals[table]) << table;
}

}  // namespace

TEST(MergeSwitch, PathOfTheFolderDatabase) {
    EXPECT_EQ(FolderDBPath("/data/caps", ""), "/data/caps/.pcapintel.db");
    EXPECT_EQ(FolderDBPath("/data/caps/", "x.db"), "/data/caps/x.db");
    EXPECT_EQ(FolderDBPath("/data/caps/", "sub/x.db"), "/data/caps/sub/x.db");
    EXPECT_EQ(FolderDBPath("/data/caps/", "/data/merged/all.db"), "/data/merged/all.db");
}

TEST(Merge, NoDatabases) {
    tTempFolder dir;
    const std::string real = Real(dir);
    for (const auto& args : std::vector<std::vector<std::string>>{{"merge", dir.Path()}, {"merge"}}) {
        const auto result = RunMorwick(dir.Path(), args);
        const std::string shown = args.size() == 2 ? dir.Path() : real;
        EXPECT_EQ(result.Output, "No vantrel DB files found at \"" + shown + "/\".\n");
        EXPECT_EQ(result.Status, 0);
    }
    EXPECT_FALSE(fs::exists(dir / ".pcapintel.db"));
}

TEST(Merge, SingleDatabaseIsRenamed) {
    struct tCase {
        std::vector<std::string> extra;
        std::string name;
    };
    for (const auto& c : {tCase{{}, ".pcapintel.db"}, tCase{{"/d=one.db"}, "one.db"}}) {
        SCOPED_TRACE(c.name);
        tTempFolder dir;
        ScanCaptures(dir, {"a.pcap"});
        const std::vector<uint8_t> before = [&] {
            std::ifstream in(dir / ".pcapmeta/a.db", std::ios::binary);
            return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
        }();
        std::vector<std::string> args{"merge", dir.Path()};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const auto result = RunMorwick(dir.Path(), args);
        EXPECT_EQ(result.Output, "Only a single database file found at \"" + dir.Path() +
                                     "/\", no merge required. Renaming to " + dir.Path() + "/" + c.name + "\n");
        EXPECT_EQ(result.Status, 0);
        EXPECT_FALSE(fs::exists(dir / ".pcapmeta/a.db"));
        std::ifstream in(dir / c.name, std::ios::binary);
        EXPECT_EQ(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}), before);
    }
}

TEST(Merge, ThreeDatabasesUnderTheirNewIds) {
    struct tCase {
        std::vector<std::string> extra;
        std::string name;
    };
    const tCase cases[] = {
        {{}, ".pcapintel.db"},
        {{"/d=x.db"}, "x.db"},  // "=" is not part of the name
        {{"/D:x.db"}, "x.db"},
        {{"-d", "y.db"}, "y.db"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tTempFolder dir;
        ScanCaptures(dir, {"a.pcap", "b.pcap", "c.pcap"});
        std::vector<std::string> args{"merge", dir.Path()};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        // On a terminal the percentage counts up in place; into a file the line comes once done.
        const auto result = RunMorwickOnTerminal(dir.Path(), args);
        EXPECT_EQ(result.Output, "Merging 3 DB files into \"" + dir.Path() + "/" + c.name + "\" " +
                                     Progress({33, 66, 100, 100}));
        EXPECT_EQ(result.Status, 0);
        fs::remove(dir / c.name);
        const auto logged = RunMorwick(dir.Path(), args);
        EXPECT_EQ(logged.Output, "Merging 3 DB files into \"" + dir.Path() + "/" + c.name + "\" (100%)\n");
        EXPECT_EQ(logged.Errors, "");
        EXPECT_EQ(logged.Status, 0);
        ExpectMergedFrom(dir / c.name, {dir / ".pcapmeta/a.db", dir / ".pcapmeta/b.db", dir / ".pcapmeta/c.db"});
    }
}

// A per-file database of another schema version is neither merged nor touched: opening
// it for the merge must not delete and re-create it.
TEST(Merge, OutdatedSourceIsSkippedAndKept) {
    tTempFolder dir;
    ScanCaptures(dir, {"a.pcap", "b.pcap", "c.pcap"});
    const std::string old = dir / ".pcapmeta/b.db";
    int64_t rowsBefore = 0;
    {
        tSQLiteConnection db(old, tSQLiteOpenMode::ReadWriteCreate);
        tSQLiteStatement(db, "UPDATE meta SET value='1.8' WHERE name='version';").Execute();
        rowsBefore = Count(db, "SELECT count(*) FROM macendpoints;");
    }
    ASSERT_GT(rowsBefore, 0);
    const auto result = RunMorwick(dir.Path(), {"merge", dir.Path()});
    EXPECT_EQ(result.Status, 1);
    EXPECT_NE(result.Errors.find("Skipped \"" + old + "\": database version is not current"), std::string::npos)
        << result.Errors;
    ExpectMergedFrom(dir / ".pcapintel.db", {dir / ".pcapmeta/a.db", dir / ".pcapmeta/c.db"});
    tSQLiteConnection kept(old, tSQLiteOpenMode::ReadOnly);
    EXPECT_EQ(Count(kept, "SELECT count(*) FROM macendpoints;"), rowsBefore);
    EXPECT_EQ(Count(kept, "SELECT count(*) FROM meta WHERE value='1.8';"), 1);
}

TEST(Merge, WithoutDatabaseFolderTheTreeItselfIsSearched) {
    tTempFolder dir;
    ScanCaptures(dir, {"a.pcap", "b.pcap"});
    tTempFolder other;
    fs::create_directories(other / "deep/er");
    fs::copy_file(dir / ".pcapmeta/a.db", other / "a.db");
    fs::copy_file(dir / ".pcapmeta/b.db", other / "deep/er/b.db");
    WriteFile(other / "notes.txt", {'x'});
    const auto result = RunMorwick(other.Path(), {"merge"});
    EXPECT_EQ(result.Output, "Merging 2 DB files into \"" + Real(other) + "/.pcapintel.db\" (100%)\n");
    ExpectMergedFrom(other / ".pcapintel.db", {other / "a.db", other / "deep/er/b.db"});
}

TEST(Merge, OverwriteQuestion) {
    tTempFolder dir;
    ScanCaptures(dir, {"a.pcap", "b.pcap"});
    const std::string dbpath = dir.Path() + "/.pcapintel.db";
    ASSERT_EQ(RunMorwick(dir.Path(), {"merge", dir.Path()}).Status, 0);
    const std::string question = "File \"" + dbpath + "\" exists. Overwrite (y/N)?";

    // The question goes to standard error; answers given by a script are shown after it.
    const std::string hint =
        "Standard input is no terminal to answer on: give /y (--yes) to overwrite the folder database without "
        "being asked.\n";
    struct tCase {
        const char* name;
        std::vector<std::string> extra;
        std::string input;
        bool proceeds;
        std::string errors;
    };
    const tCase cases[] = {
        {"maybe, then n", {}, "maybe\nn\n", false, question + "maybe\nn\nMerge aborted.\n" + hint},
        {"end of input", {}, "", false, question + "\nMerge aborted.\n" + hint},
        {"empty line", {}, "\n", false, question + "\nMerge aborted.\n" + hint},
        {"N", {}, "N\nY\n", false, question + "N\nMerge aborted.\n" + hint},
        {"other lines are read past", {}, "maybe\nyes\nY\n", true, question + "maybe\nyes\nY\n"},
        {"y", {}, "y\n", true, question + "y\n"},
        {"Y without a line end", {}, "Y", true, question + "Y\n"},
        {"/y: no question", {"/y"}, "", true, ""},
        {"--yes: no question", {"--yes"}, "n\n", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tSQLiteConnection(dbpath, tSQLiteOpenMode::ReadWriteCreate)
            .Exec("DELETE FROM meta WHERE name='mark'; INSERT INTO meta (name,value) VALUES ('mark','1');");
        std::vector<std::string> args{"merge", dir.Path()};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const auto result = RunMorwick(dir.Path(), args, c.input);
        EXPECT_EQ(result.Errors, c.errors);
        if (c.proceeds) {
            EXPECT_EQ(result.Output, "Merging 2 DB files into \"" + dbpath + "\" (100%)\n");
            EXPECT_EQ(result.Status, 0);
        } else {
            EXPECT_EQ(result.Output, "");
            EXPECT_EQ(result.Status, 1);
        }
        tSQLiteConnection merged(dbpath, tSQLiteOpenMode::ReadOnly);
        // Overwriting replaces the old file: its mark is gone and no file is there twice.
        EXPECT_EQ(Count(merged, "SELECT count(*) FROM meta WHERE name='mark';"), c.proceeds ? 0 : 1);
        merged.Close();
        ExpectMergedFrom(dbpath, {dir / ".pcapmeta/a.db", dir / ".pcapmeta/b.db"});
    }
}

TEST(Merge, PcapngStructureIsCopied) {
    tTempFolder dir;
    ScanCaptures(dir, {"a.pcap", "b.pcap"});
    // Give each per-file database a pcapng structure: a section header and interfaces.
    int interfaces = 1;
    for (const char* name : {"a", "b"}) {
        const std::string db = dir / (std::string(".pcapmeta/") + name + ".db");
        std::string file, path;
        int64_t size = 0;
        tDateTime date;
        tFrameTimeStamp first, last;
        {
            tSQLiteConnection c(db, tSQLiteOpenMode::ReadOnly);
            tSQLiteStatement q(c, "SELECT * FROM filelist;");
            ASSERT_TRUE(q.Step());
            file = q.ColumnText("filename");
            path = q.ColumnText("filepath");
            size = q.ColumnInt64("filesize");
            date = q.ColumnDateTime("filedate");
            first = {q.ColumnDateTime("firstframetimestamp"), q.ColumnInt32("firstframenanoseconds")};
            last = {q.ColumnDateTime("lastframetimestamp"), q.ColumnInt32("lastframenanoseconds")};
        }
        tIntelDBManager manager(db, path + file, size, date, first, last);
        tPCAPNGStatistic stats;
        stats.SectionCount = 1;
        stats.FileInterfaceCount = ++interfaces;
        stats.BlockChain = std::make_shared<tBlockChainEntry>();
        stats.BlockChain->BlockTypeID = 0x0A0D0D0A;
        stats.BlockChain->SHBMajorVersion = 1;
        tBlockChainEntry* tail = stats.BlockChain.get();
        for (int i = 0; i < interfaces; ++i) {
            tail->NextBlockType = std::make_shared<tBlockChainEntry>();
            tail->NextBlockType->PreviousBlockType = tail;
            tail = tail->NextBlockType.get();
            tail->BlockTypeID = 1;
            tail->IDBIndex = static_cast<uint32_t>(i);
            tail->IDBName = std::string(name) + std::to_string(i);
        }
        manager.writePCAPngStatisticsToDB(stats);
    }
    ASSERT_EQ(RunMorwick(dir.Path(), {"merge"}).Status, 0);
    ExpectMergedFrom(dir / ".pcapintel.db", {dir / ".pcapmeta/a.db", dir / ".pcapmeta/b.db"});
    tSQLiteConnection merged(dir / ".pcapintel.db", tSQLiteOpenMode::ReadOnly);
    EXPECT_EQ(Count(merged, "SELECT count(*) FROM blockchainentries;"), 2 + 3 + 1 + 1);
    EXPECT_EQ(Count(merged, "SELECT count(*) FROM filelist WHERE pcapngstructscanned=1;"), 2);
}

namespace {

// Every per-file database under Folder, in a stable order.
std::vector<std::string> PerFileDBs(const std::string& Folder) {
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(Folder))
        if (e.is_regular_file() && e.path().extension() == ".db" && e.path().parent_path().filename() == ".pcapmeta")
            found.push_back(e.path().string());
    std::sort(found.begin(), found.end());
    return found;
}

// filepath || filename of every file of a database, sorted.
std::vector<std::string> StoredCaptures(const std::string& DB) {
    std::vector<std::string> names;
    for (const auto& row : Query(DB, "SELECT filepath || filename FROM filelist;")) names.push_back(row[0]);
    std::sort(names.begin(), names.end());
    return names;
}

// A tree of three folders, each with its captures: the root, a sub-folder and one below it.
// Two of the captures share the name "trace.pcap".
std::vector<std::string> MakeTree(const tTempFolder& Root) {
    const std::string root = Real(Root);
    std::vector<std::string> captures = {root + "/a.pcap", root + "/Sub/B.pcap", root + "/Sub/deeper/trace.pcap",
                                         root + "/trace.pcap"};
    for (const auto& c : captures) {
        fs::create_directories(fs::path(c).parent_path());
        fs::copy_file(Demo, c);
    }
    std::sort(captures.begin(), captures.end());
    return captures;
}

}  // namespace

// A recursive scan with /m merges every folder it scanned: the folder database holds each
// capture once, under its own folder, with all its rows. merge /r does the same afterwards;
// merge without /r takes the root's own databases only.
TEST(MergeTree, RecursiveScanMergesEveryFolder) {
    tTempFolder root;
    const std::vector<std::string> captures = MakeTree(root);
    const auto scan = RunMorwick(root.Path(), {"scan", "*.pcap", "/r", "/m", "/l4"});
    EXPECT_EQ(scan.Status, 0) << scan.Output;
    const std::string folderDB = root / ".pcapintel.db";
    EXPECT_EQ(StoredCaptures(folderDB), captures);
    const std::vector<std::string> sources = PerFileDBs(root.Path());
    ASSERT_EQ(sources.size(), captures.size());
    ExpectMergedFrom(folderDB, sources);
    // Each per-file database names its capture by its absolute folder too.
    for (const auto& db : sources) {
        const auto stored = StoredCaptures(db);
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_TRUE(fs::exists(stored[0])) << stored[0];
    }

    const auto again = RunMorwick(root.Path(), {"merge", root.Path(), "/r"}, "y\n");
    EXPECT_EQ(again.Status, 0) << again.Output;
    EXPECT_EQ(StoredCaptures(folderDB), captures);
    ExpectMergedFrom(folderDB, sources);

    const auto top = RunMorwick(root.Path(), {"merge", root.Path()}, "y\n");
    EXPECT_EQ(top.Status, 0) << top.Output;
    EXPECT_EQ(StoredCaptures(folderDB), (std::vector<std::string>{Real(root) + "/a.pcap", Real(root) + "/trace.pcap"}));
}

// Folder databases are merge sources with all their files: merging the folder databases
// of sub-trees gives the folder database of the whole tree whatever the grouping, and a
// file met in several sources is merged once.
TEST(MergeTree, FolderDatabasesMergeLikeTheirFiles) {
    tTempFolder root;
    const std::pair<const char*, const char*> placed[] = {
        {"a/demo.pcap", "demo.pcap"},       {"a/dns.pcap", "dns_udp.pcap"},
        {"b/tunnels.pcap", "tunnels.pcap"}, {"b/deep/radiotap.pcap", "wireless-radiotap.pcap"},
        {"c/wlan.pcap", "wireless-80211.pcap"},
    };
    for (const auto& [to, from] : placed) {
        fs::create_directories(fs::path(root / to).parent_path());
        fs::copy_file(std::string(MORWICK_TEST_DATA) + "/" + from, root / to);
    }
    const auto scan = RunMorwick(root.Path(), {"scan", "*.pcap", "/r", "/m"});
    ASSERT_EQ(scan.Status, 0) << scan.Output;
    const auto whole = TableContents(root / ".pcapintel.db");
    ASSERT_EQ(whole.at("Filelist").size(), std::size(placed));
    for (const char* sub : {"a", "b", "c"}) {
        const auto merged = RunMorwick(root.Path(), {"merge", root / sub, "/r", "/d=sub.db"});
        ASSERT_EQ(merged.Status, 0) << merged.Output;
    }
    auto gather = [&](const tTempFolder& into, const std::vector<std::pair<std::string, std::string>>& dbs) {
        for (const auto& [from, name] : dbs) fs::copy_file(from, into / name);
        return RunMorwick(into.Path(), {"merge", into.Path()}, "y\n");
    };
    // (a + b) + c
    tTempFolder ab, abThenC;
    ASSERT_EQ(gather(ab, {{root / "a/sub.db", "a.db"}, {root / "b/sub.db", "b.db"}}).Status, 0);
    EXPECT_EQ(TableContents(ab / ".pcapintel.db").at("Filelist").size(), 4u);
    ASSERT_EQ(gather(abThenC, {{ab / ".pcapintel.db", "ab.db"}, {root / "c/sub.db", "c.db"}}).Status, 0);
    EXPECT_EQ(TableContents(abThenC / ".pcapintel.db"), whole);
    // a + b + c at once
    tTempFolder all;
    ASSERT_EQ(gather(all, {{root / "a/sub.db", "a.db"}, {root / "b/sub.db", "b.db"}, {root / "c/sub.db", "c.db"}}).Status, 0);
    EXPECT_EQ(TableContents(all / ".pcapintel.db"), whole);
    // the files of a + b once more, beside a, b and c: each still merged once
    const auto again = gather(all, {{ab / ".pcapintel.db", "z-ab.db"}});
    ASSERT_EQ(again.Status, 0) << again.Output;
    EXPECT_EQ(TableContents(all / ".pcapintel.db"), whole);
}

// A capture given by a relative name, or by a bare name, records its folder as an absolute
// path; a database written before paths were recorded gets the folder it lies in.
TEST(MergeTree, FilePathsAreAbsolute) {
    tTempFolder dir;
    fs::create_directories(dir / "caps");
    fs::copy_file(Demo, dir / "caps/One.pcap");
    fs::copy_file(Demo, dir / "caps/two.pcap");
    ASSERT_EQ(RunMorwick(dir.Path(), {"scan", "caps/One.pcap", "/l4"}).Status, 0);
    ASSERT_EQ(RunMorwick(dir / "caps", {"two.pcap"}).Status, 0);
    const std::string caps = Real(dir) + "/caps/";
    EXPECT_EQ(StoredCaptures(dir / "caps/.pcapmeta/One.db"), std::vector<std::string>{caps + "One.pcap"});
    EXPECT_EQ(StoredCaptures(dir / "caps/.pcapmeta/two.db"), std::vector<std::string>{caps + "two.pcap"});

    tSQLiteConnection(dir / "caps/.pcapmeta/two.db", tSQLiteOpenMode::ReadWriteCreate)
        .Exec("UPDATE filelist SET filepath='';");
    ASSERT_EQ(RunMorwick(dir.Path(), {"merge", "caps"}).Status, 0);
    EXPECT_EQ(StoredCaptures(dir / "caps/.pcapintel.db"),
              (std::vector<std::string>{caps + "One.pcap", caps + "two.pcap"}));
}

// Sources that cannot be merged are named, one line each after the progress, and passed
// over; the others are merged and the exit status is 1.
TEST(MergeTree, BadSourcesArePassedOver) {
    tTempFolder dir;
    ScanCaptures(dir, {"a.pcap", "b.pcap"});
    const std::string meta = dir / ".pcapmeta/";
    // Half of a per-file database.
    const std::string good = meta + "a.db";
    {
        std::ifstream in(good, std::ios::binary);
        std::vector<uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
        bytes.resize(bytes.size() / 2);
        WriteFile(meta + "c-truncated.db", bytes);
    }
    std::vector<uint8_t> noise(8192);
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>(i * 7919 + 13);
    WriteFile(meta + "d-noise.db", noise);
    tSQLiteConnection(meta + "e-other.db", tSQLiteOpenMode::ReadWriteCreate)
        .Exec("CREATE TABLE photos (name TEXT); INSERT INTO photos VALUES ('x');");
    fs::copy_file(good, meta + "f-nofile.db");
    tSQLiteConnection(meta + "f-nofile.db", tSQLiteOpenMode::ReadWriteCreate).Exec("DELETE FROM filelist;");
    WriteFile(meta + "g-empty.db", {});

    const auto result = RunMorwick(dir.Path(), {"merge"});
    EXPECT_EQ(result.Status, 1);
    EXPECT_EQ(result.Output, "Merging 7 DB files into \"" + Real(dir) + "/.pcapintel.db\" (100%)\n");
    const std::string lines = result.Errors;
    const struct {
        const char* file;
        const char* reason;
    } expected[] = {
        {"c-truncated.db", "cannot be read ("},
        {"d-noise.db", "cannot be read (file is not a database"},
        {"e-other.db", "not a meta database\n"},
        {"f-nofile.db", "holds no capture file\n"},
        {"g-empty.db", "not a meta database\n"},
    };
    std::string rest = lines;
    for (const auto& e : expected) {
        SCOPED_TRACE(e.file);
        const std::string start = "Skipped \"" + Real(dir) + "/.pcapmeta/" + e.file + "\": " + e.reason;
        EXPECT_TRUE(rest.starts_with(start)) << lines;
        rest = rest.substr(std::min(rest.size(), rest.find('\n') + 1));
    }
    EXPECT_EQ(rest, "");
    ExpectMergedFrom(dir / ".pcapintel.db", {meta + "a.db", meta + "b.db"});
    EXPECT_EQ(PartialFilesOf(dir / ".pcapintel.db"), std::vector<std::string>{});
}

// A merge stopped by a signal leaves the previous folder database as it was and no partial
// file.
TEST(MergeTree, InterruptedMergeKeepsTheOldFolderDatabase) {
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        tTempFolder dir;
        ScanCaptures(dir, {"a.pcap"});
        // Many sources, so that the merge takes a while.
        for (int i = 0; i < 300; ++i)
            fs::copy_file(dir / ".pcapmeta/a.db", dir / (".pcapmeta/copy" + std::to_string(i) + ".db"));
        const std::string folderDB = dir / ".pcapintel.db";
        fs::copy_file(dir / ".pcapmeta/a.db", folderDB);
        tSQLiteConnection(folderDB, tSQLiteOpenMode::ReadWriteCreate)
            .Exec("INSERT INTO meta (name,value) VALUES ('mark','old');");
        const std::vector<uint8_t> before = [&] {
            std::ifstream in(folderDB, std::ios::binary);
            return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
        }();

        int input[2];
        ASSERT_EQ(::pipe(input), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::dup2(input[0], 0);
            ::close(input[1]);
            if (::freopen("/dev/null", "w", stdout) == nullptr) ::_exit(127);
            ::execl(MORWICK_EXE, MORWICK_EXE, "merge", dir.Path().c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(input[0]);
        ASSERT_EQ(::write(input[1], "y\n", 2), 2);
        ::close(input[1]);
        bool sent = false;
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
        while (std::chrono::steady_clock::now() < deadline) {
            if (::waitpid(pid, &status, WNOHANG) == pid) break;
            if (!sent && !PartialFilesOf(folderDB).empty()) {
                ::kill(pid, signal);
                sent = true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(WIFSIGNALED(status)) << "the merge ended before the signal came";
        EXPECT_EQ(WTERMSIG(status), signal);
        EXPECT_EQ(PartialFilesOf(folderDB), std::vector<std::string>{});
        std::ifstream in(folderDB, std::ios::binary);
        EXPECT_EQ(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}), before);
    }
}

// Over the whole collection, in two folders: the folder database of a recursive scan holds
// every file the scan stored, under its own folder, with every row of its database.
TEST(MergeSweep, CollectionMergesRowForRow) {
    const fs::path captures = MORWICK_CAPTURES;
    if (!fs::is_directory(captures)) GTEST_SKIP() << "no capture collection at " << captures;
    tTempFolder root;
    int linked = 0;
    for (const auto& entry : fs::recursive_directory_iterator(captures)) {
        if (!entry.is_regular_file()) continue;
        const fs::path folder = fs::path(root.Path()) / entry.path().parent_path().lexically_relative(captures);
        fs::create_directories(folder);
        fs::create_symlink(entry.path(), folder / entry.path().filename());
        ++linked;
    }
    ASSERT_GT(linked, 0);
    const auto scan = RunMorwick(root.Path(), {"scan", "*", "/r", "/m", "/l4"});
    const std::vector<std::string> sources = PerFileDBs(root.Path());
    ASSERT_GT(sources.size(), 1u) << scan.Output;
    ExpectMergedFrom(root / ".pcapintel.db", sources);

    // The folder databases of the collection's folders, merged with /r each and then
    // together, hold what the folder database of the whole tree holds.
    tTempFolder together;
    int subTrees = 0;
    for (const auto& entry : fs::directory_iterator(root.Path())) {
        if (!entry.is_directory() || entry.path().filename() == ".pcapmeta") continue;
        const std::string name = entry.path().filename().string();
        const auto merged = RunMorwick(root.Path(), {"merge", entry.path().string(), "/r", "/d=subtree.db"});
        ASSERT_EQ(merged.Status, 0) << merged.Output;
        fs::copy_file(entry.path() / "subtree.db", together / (name + ".db"));
        ++subTrees;
    }
    ASSERT_GE(subTrees, 2);
    const auto merged = RunMorwick(together.Path(), {"merge", together.Path()});
    ASSERT_EQ(merged.Status, 0) << merged.Output;
    EXPECT_EQ(TableContents(together / ".pcapintel.db"), TableContents(root / ".pcapintel.db"));
}
