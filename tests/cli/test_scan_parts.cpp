// A capture whose records pass the memory a scan may give them is scanned in parts, one
// pass over the file per part: the database must come out as from one pass, row ids and
// row order included, and no spill or partial file may stay behind.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/errors.h"
#include "cli/scandriver.h"
#include "platform/debuglog.h"
#include "test_support.h"

namespace morwick {
namespace {

namespace fs = std::filesystem;
using morwick::testing::MakePcapOfManyAddresses;
using morwick::testing::tQueryConnection;
using morwick::testing::tTempFolder;
using morwick::testing::WriteFile;

// Every table of a database, its rows in row id order with every column (the id too).
std::map<std::string, std::vector<std::string>> ExactTables(const std::string& db) {
    std::map<std::string, std::vector<std::string>> tables;
    const tQueryConnection connection(db);
    for (const auto& table : connection.Rows("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name")) {
        std::string columns;
        for (const auto& column : connection.Rows("PRAGMA table_info(\"" + table[0] + "\")"))
            columns += (columns.empty() ? "" : " || '|' || ") + std::string("quote(\"") + column[1] + "\")";
        std::vector<std::string>& rows = tables[table[0]];
        for (const auto& row : connection.Rows("SELECT " + columns + " FROM \"" + table[0] + "\" ORDER BY rowid"))
            rows.push_back(row[0]);
    }
    return tables;
}

struct tScanned {
    std::map<std::string, std::vector<std::string>> Tables;
    int32_t Passes = 0;
    int64_t Records = 0;  // rows of the nine conversation tables
};

// Scans Capture (a link in Dir) with the memory limit and reads its database back; the
// database is removed after, and nothing else may be left in the database folder.
tScanned ScanWithLimit(const tTempFolder& Dir, const std::string& Capture, bool UpToLayer4, int64_t Limit) {
    tScanFileSettings settings;
    settings.UpToLayer4 = UpToLayer4;
    settings.ShowProgress = false;
    settings.RecordMemory = Limit;
    tScanned scanned;
    const tScanReport report = ScanFile(Capture, settings);
    scanned.Passes = report.Passes;
    const fs::path meta = fs::path(Dir.Path()) / ".pcapmeta";
    const fs::path db = meta / (fs::path(Capture).stem().string() + ".db");
    if (!fs::exists(db)) return scanned;
    scanned.Tables = ExactTables(db.string());
    for (const char* t : {"MACEndpoints", "MACConversations", "IPv4Endpoints", "IPv4Conversations", "IPv6Endpoints",
                          "IPv6Conversations", "TCPConversations", "UDPConversations", "NameResolution"})
        scanned.Records += static_cast<int64_t>(scanned.Tables[t].size());
    fs::remove(db);
    for (const auto& left : fs::directory_iterator(meta)) ADD_FAILURE() << "left behind: " << left.path();
    return scanned;
}

void ExpectSameTables(const tScanned& Whole, const tScanned& Parts) {
    ASSERT_EQ(Whole.Tables.size(), Parts.Tables.size());
    for (const auto& [name, rows] : Whole.Tables) {
        const auto found = Parts.Tables.find(name);
        ASSERT_NE(found, Parts.Tables.end()) << name;
        ASSERT_EQ(rows.size(), found->second.size()) << name;
        // The first row that differs says more than a whole table.
        const auto differ = std::mismatch(rows.begin(), rows.end(), found->second.begin());
        if (differ.first != rows.end())
            ADD_FAILURE() << name << " row " << (differ.first - rows.begin()) << ":\n  one pass: " << *differ.first
                          << "\n  in parts: " << *differ.second;
    }
}

// A limit this small holds a handful of records: every capture of more than a few is split
// into parts, and parts too large for it are halved again.
constexpr int64_t TinyLimit = 4 * 1024;

void ExpectPartsGiveTheSameDatabase(const std::vector<fs::path>& Captures) {
    DebugLogOff();
    tTempFolder dir;
    int split = 0;
    for (const fs::path& capture : Captures) {
        const std::string link = dir / capture.filename().string();
        fs::remove(link);
        fs::create_symlink(fs::absolute(capture), link);
        for (const bool upToLayer4 : {true, false}) {
            SCOPED_TRACE(fmt::format("{} {}", capture.string(), upToLayer4 ? "/l4" : "all layers"));
            tScanned whole, parts;
            try {
                whole = ScanWithLimit(dir, link, upToLayer4, 0);
            } catch (const tMorwickError&) {
                // A capture the scan refuses is refused in parts too.
                EXPECT_THROW(ScanWithLimit(dir, link, upToLayer4, TinyLimit), tMorwickError);
                continue;
            }
            parts = ScanWithLimit(dir, link, upToLayer4, TinyLimit);
            if (whole.Tables.empty()) {
                // Not a capture: no database either way.
                EXPECT_TRUE(parts.Tables.empty());
                continue;
            }
            EXPECT_EQ(whole.Passes, 1);
            ExpectSameTables(whole, parts);
            // Records of a few hundred bytes each: more than a few hundred take parts.
            if (whole.Records > 200) EXPECT_GT(parts.Passes, 2);
            if (parts.Passes > 1) ++split;
        }
        fs::remove(link);
    }
    EXPECT_GT(split, 0) << "no capture was split into parts";
}

TEST(ScanInParts, TinyMemoryLimitGivesTheSameDatabase) {
    tTempFolder made;
    // Each frame a MAC conversation of two addresses never seen before.
    WriteFile(made / "many.pcap", MakePcapOfManyAddresses(3000));
    const fs::path data = MORWICK_TEST_DATA;
    ExpectPartsGiveTheSameDatabase({made / "many.pcap", data / "demo.pcap", data / "dns_udp.pcap",
                                    data / "links-mixed.pcapng"});
}

// A sample of the shared collection: every format, link layers, tunnels, IPv6, DNS, captures
// cut short.
TEST(ScanInParts, CollectionSampleGivesTheSameDatabase) {
    const fs::path root = MORWICK_CAPTURES;
    if (!fs::is_directory(root)) GTEST_SKIP() << "no capture collection at " << root;
    std::vector<fs::path> all;
    for (const auto& entry : fs::recursive_directory_iterator(root, fs::directory_options::follow_directory_symlink))
        if (entry.is_regular_file()) all.push_back(entry.path());
    std::sort(all.begin(), all.end());
    std::vector<fs::path> sample;
    for (size_t i = 0; i < all.size(); i += 25) sample.push_back(all[i]);
    ExpectPartsGiveTheSameDatabase(sample);
}

// From the command line: the switch, the note of a scan read in parts, a folder scan that
// shares the memory out, and a size refused before anything is read.
TEST(ScanInParts, TheMemorySwitchAndTheNoteOfPasses) {
    tTempFolder dir;
    WriteFile(dir / "many.pcap", MakePcapOfManyAddresses(600));
    const std::string db = dir / ".pcapmeta/many.db";

    auto run = morwick::testing::RunMorwick(dir.Path(), {"scan", "many.pcap", "/l4", "--memory=16K"});
    EXPECT_EQ(run.Status, 0) << run.Errors;
    EXPECT_TRUE(fs::exists(db));
    const std::string note = "Note: \"many.pcap\": more records than --memory holds, read in ";
    EXPECT_TRUE(run.Errors.starts_with(note) && run.Errors.ends_with(" passes\n")) << run.Errors;
    EXPECT_GT(std::stoi(run.Errors.substr(note.size())), 2);
    const auto parts = ExactTables(db);

    run = morwick::testing::RunMorwick(dir.Path(), {"scan", "many.pcap", "/l4"});
    EXPECT_EQ(run.Status, 0);
    EXPECT_EQ(run.Errors, "") << "one pass: no note";
    EXPECT_EQ(ExactTables(db), parts);

    // Two files at once share 32K: 16K each, as above.
    WriteFile(dir / "more.pcap", MakePcapOfManyAddresses(600));
    run = morwick::testing::RunMorwick(dir.Path(), {"scan", dir.Path(), "/l4", "--force", "--jobs=2", "--memory=32K"});
    EXPECT_EQ(run.Status, 0) << run.Errors;
    EXPECT_NE(run.Errors.find("Note: \"many.pcap\": more records than --memory holds"), std::string::npos)
        << run.Errors;
    EXPECT_EQ(ExactTables(db), parts);

    fs::remove(db);
    for (const char* size : {"3K", "4", "lots"}) {
        run = morwick::testing::RunMorwick(dir.Path(), {"scan", "many.pcap", std::string("--memory=") + size});
        EXPECT_EQ(run.Status, 1) << size;
        EXPECT_NE(run.Errors.find("Error: --memory needs a size of at least 4K, such as 512M or 4G\n"),
                  std::string::npos)
            << run.Errors;
        EXPECT_FALSE(fs::exists(db));
    }
}

}  // namespace
}  // namespace morwick
