// Folder scans of several files at once, several processes sharing a folder, and the scan
// of a tree spread over hosts with GNU parallel.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli/dbcheck.h"
#include "test_support.h"

using namespace morwick;
using namespace morwick::testing;
namespace fs = std::filesystem;

namespace {

const fs::path Captures = MORWICK_CAPTURES;

// Links the first Count files of the collection's public folder (sorted by name, at most
// MaxBytes each) into Folder; their names.
std::vector<std::string> LinkPublicCaptures(const std::string& Folder, size_t Count, uintmax_t MaxBytes = 4u << 20) {
    std::vector<fs::path> all;
    for (const auto& e : fs::directory_iterator(Captures / "public"))
        if (e.is_regular_file() && e.file_size() <= MaxBytes) all.push_back(e.path());
    std::sort(all.begin(), all.end());
    std::vector<std::string> names;
    for (size_t i = 0; i < all.size() && names.size() < Count; ++i) {
        fs::create_symlink(all[i], fs::path(Folder) / all[i].filename());
        names.push_back(all[i].filename().string());
    }
    return names;
}

// Files left in a ".pcapmeta" folder that are no database: claims and partial databases.
std::vector<std::string> Leftovers(const std::string& MetaFolder) {
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(MetaFolder))
        if (e.path().extension() != ".db") left.push_back(e.path().filename().string());
    return left;
}

// How often each name appears in a "Scanning "<name>"" line of Output.
std::map<std::string, int> ScanLines(const std::string& Output) {
    std::map<std::string, int> seen;
    const std::string start = "Scanning \"";
    for (size_t at = Output.find(start); at != std::string::npos; at = Output.find(start, at + 1)) {
        const size_t end = Output.find('"', at + start.size());
        ++seen[Output.substr(at + start.size(), end - at - start.size())];
    }
    return seen;
}

}  // namespace

// The default (one file per processor) and one at a time give the same database for every
// file; the scan of several at once writes one line per file and no progress.
TEST(FolderScanJobs, SeveralAtOnceGiveTheDatabasesOfOneAtATime) {
    if (!fs::is_directory(Captures / "public")) GTEST_SKIP() << "no capture collection at " << Captures;
    tTempFolder one, several;
    const std::vector<std::string> names = LinkPublicCaptures(one.Path(), 240);
    ASSERT_GE(names.size(), 200u);
    LinkPublicCaptures(several.Path(), 240);

    const auto sequential = RunMorwick(one.Path(), {"scan", "*", "/j=1"});
    const auto parallel = RunMorwick(several.Path(), {"scan", "*"});
    EXPECT_EQ(parallel.Status, sequential.Status);
    EXPECT_EQ(parallel.Output.find('\b'), std::string::npos);
    std::map<std::string, int> once;
    for (const auto& name : names) once[name] = 1;
    const std::map<std::string, int> seen = ScanLines(parallel.Output);
    for (const auto& [name, count] : seen) EXPECT_EQ(once.count(name), 1u) << name;
    for (const auto& name : names) EXPECT_EQ(seen.count(name) ? seen.at(name) : 0, 1) << name;

    size_t compared = 0;
    for (const auto& name : names) {
        const std::string db = fs::path(name).replace_extension(".db").string();
        const std::string a = one / (".pcapmeta/" + db), b = several / (".pcapmeta/" + db);
        ASSERT_EQ(fs::exists(a), fs::exists(b)) << name;
        if (!fs::exists(a)) continue;
        EXPECT_EQ(TableContents(a, tRowFiles::NamesOnly), TableContents(b, tRowFiles::NamesOnly)) << name;
        ++compared;
    }
    EXPECT_GE(compared, 150u);
    EXPECT_EQ(Leftovers(several / ".pcapmeta"), std::vector<std::string>{});
}

// Two processes scanning one folder at once: every file is scanned by one of them, once,
// and every database is complete; a file one of them is at is passed over by the other.
TEST(FolderScanJobs, TwoProcessesShareAFolder) {
    if (!fs::is_directory(Captures / "public")) GTEST_SKIP() << "no capture collection at " << Captures;
    tTempFolder dir, logs;
    const std::vector<std::string> names = LinkPublicCaptures(dir.Path(), 80, 16u << 20);
    const pid_t first = StartMorwick(dir.Path(), {"scan", "*", "/j=1"}, logs / "first.txt");
    const pid_t second = StartMorwick(dir.Path(), {"scan", "*", "/j=2"}, logs / "second.txt");
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    WaitFor(first);
    WaitFor(second);
    const std::string output = ReadText(logs / "first.txt") + ReadText(logs / "second.txt");

    std::map<std::string, int> seen = ScanLines(output);
    for (const auto& name : names) EXPECT_EQ(seen[name], 1) << name << "\n" << output;
    for (const auto& name : names) {
        const std::string db = dir / (".pcapmeta/" + fs::path(name).replace_extension(".db").string());
        if (!fs::exists(db)) continue;  // not a capture
        EXPECT_FALSE(DBIsOutDated(db)) << name;
        EXPECT_EQ(Query(db, "SELECT filename FROM filelist"), tRows{{name}});
    }
    EXPECT_EQ(Leftovers(dir / ".pcapmeta"), std::vector<std::string>{});
}

// A scan killed in the middle of a file leaves the file to the next scan, which completes
// the folder.
TEST(FolderScanJobs, ScanKilledMidFileIsCompletedByTheNext) {
    tTempFolder dir;
    // A capture of many addresses first, so that its scan takes a while.
    WriteFile(dir / "a-big.pcap", MakePcapOfManyAddresses(200'000));
    for (const char* name : {"b.pcap", "c.pcap", "d.pcap"})
        fs::copy_file(std::string(MORWICK_TEST_DATA) + "/demo.pcap", dir / name);

    const pid_t pid = StartMorwick(dir.Path(), {"scan", "*.pcap", "/j=1"}, dir / "killed.txt");
    ASSERT_GT(pid, 0);
    const std::string claim = dir / ".pcapmeta/a-big.db.lock";
    bool killed = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < deadline && !killed) {
        if (fs::exists(claim)) {
            ::kill(pid, SIGKILL);
            killed = true;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    WaitFor(pid);
    ASSERT_TRUE(killed) << "the scan never claimed the first file";
    ASSERT_FALSE(fs::exists(dir / ".pcapmeta/a-big.db")) << "the scan ended before it was killed";

    const auto next = RunMorwick(dir.Path(), {"scan", "*.pcap", "/l4"});
    EXPECT_EQ(next.Status, 0) << next.Output;
    for (const char* db : {"a-big.db", "b.db", "c.db", "d.db"}) {
        const std::string path = dir / (std::string(".pcapmeta/") + db);
        ASSERT_TRUE(fs::exists(path)) << db;
        EXPECT_FALSE(DBIsOutDated(path)) << db;
    }
    // The file taken up again is stored as a scan of it alone stores it.
    tTempFolder alone;
    fs::create_hard_link(dir / "a-big.pcap", alone / "a-big.pcap");
    ASSERT_EQ(RunMorwick(alone.Path(), {"scan", "a-big.pcap", "/l4"}).Status, 0);
    EXPECT_EQ(TableContents(dir / ".pcapmeta/a-big.db", tRowFiles::NamesOnly),
              TableContents(alone / ".pcapmeta/a-big.db", tRowFiles::NamesOnly));
    EXPECT_EQ(Leftovers(dir / ".pcapmeta"), std::vector<std::string>{});
}

// The GNU parallel recipe of the README, run with this machine as the only host over two
// sub-trees: the merged result equals the folder database of one recursive scan.
TEST(ParallelRecipe, SubTreesMergedSeparatelyThenTogetherEqualOneScan) {
    if (std::system("command -v parallel >/dev/null 2>&1") != 0) GTEST_SKIP() << "GNU parallel is not installed";
    // Below /dev/shm where there is one: paths that begin like the switch /d.
    const std::string base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : fs::temp_directory_path().string();
    tTempFolder tree(base), out(base);
    const std::pair<const char*, const char*> placed[] = {
        {"east/demo.pcap", "demo.pcap"},          {"east/dns.pcap", "dns_udp.pcap"},
        {"west/tunnels.pcap", "tunnels.pcap"},    {"west/deep/radiotap.pcap", "wireless-radiotap.pcap"},
        {"west/deep/wlan.pcap", "wireless-80211.pcap"},
    };
    for (const auto& [to, from] : placed) {
        fs::create_directories(fs::path(tree / to).parent_path());
        fs::copy_file(std::string(MORWICK_TEST_DATA) + "/" + from, tree / to);
    }
    const std::string script = std::string(MORWICK_SOURCE_DIR) + "/scripts/parallel-scan.sh";
    const int recipe = std::system((ShellQuote(script) + " " + ShellQuote(MORWICK_EXE) + " " + ShellQuote(tree.Path()) +
                                    " " + ShellQuote(out.Path()) + " >/dev/null 2>&1")
                                       .c_str());
    ASSERT_EQ(recipe, 0);
    const auto spread = TableContents(out / ".pcapintel.db");
    ASSERT_EQ(spread.at("Filelist").size(), std::size(placed));

    const auto whole = RunMorwick(tree.Path(), {"scan", "*", "/r", "/m", "/f"});
    ASSERT_EQ(whole.Status, 0) << whole.Output;
    EXPECT_EQ(spread, TableContents(tree / ".pcapintel.db"));
}
