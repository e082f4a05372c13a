// The command line as Linux users write it, through the built program: absolute paths that
// begin like switches, the merge's question answered by /y in a script, the program's own
// files left out of a folder scan, findings on standard error and in the Messages table,
// and standard output that a log file can take.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "loader/pcapngbuilder.h"
#include "support/codectools.h"
#include "test_support.h"

using namespace morwick::testing;
namespace fs = std::filesystem;

namespace {

const std::string Demo = std::string(MORWICK_TEST_DATA) + "/demo.pcap";

// A folder at an absolute path that begins with "/" and Letter, removed at the end: below
// /dev/shm for "d", at the root for the others; empty when it cannot be made here.
class tFolderBeginningWith {
public:
    explicit tFolderBeginningWith(char Letter) {
        const std::string tail = "morwick-test-" + std::to_string(::getpid());
        const std::string path = Letter == 'd' ? "/dev/shm/" + tail : "/" + std::string(1, Letter) + tail;
        std::error_code ec;
        if (fs::create_directories(path, ec) && !ec) priv_path = path;
    }
    ~tFolderBeginningWith() {
        std::error_code ec;
        if (!priv_path.empty()) fs::remove_all(priv_path, ec);
    }
    const std::string& Path() const { return priv_path; }

private:
    std::string priv_path;
};

// A classic pcap file cut in the middle of its last record.
std::vector<uint8_t> CutPcap() {
    std::vector<uint8_t> bytes = MakePcap(20);
    bytes.resize(bytes.size() - 30);
    return bytes;
}

}  // namespace

// Paths that begin like the switches /d, /j, /r, /m and /f, as the file of a scan, as the
// folder of a mask, as a merge's folder and as the folder database's path.
TEST(CommandHabits, AbsolutePathsThatBeginLikeSwitches) {
    int tried = 0;
    for (const char letter : {'d', 'j', 'r', 'm', 'f'}) {
        SCOPED_TRACE(std::string("/") + letter);
        const tFolderBeginningWith tree(letter);
        if (tree.Path().empty()) continue;
        ++tried;
        const std::string caps = tree.Path() + "/caps";
        fs::create_directories(caps);
        fs::copy_file(Demo, caps + "/a.pcap");
        fs::copy_file(Demo, caps + "/b.pcap");
        tTempFolder work;

        auto result = RunMorwick(work.Path(), {"scan", caps + "/a.pcap", "/l4"});
        EXPECT_EQ(result.Errors, "");
        EXPECT_EQ(result.Status, 0);
        EXPECT_TRUE(fs::exists(caps + "/.pcapmeta/a.db"));

        result = RunMorwick(work.Path(), {"scan", caps + "/*.pcap", "--l4", "-r"});
        EXPECT_EQ(result.Errors, "");
        EXPECT_EQ(result.Status, 0);
        EXPECT_TRUE(fs::exists(caps + "/.pcapmeta/b.db"));

        result = RunMorwick(work.Path(), {"merge", caps});
        EXPECT_EQ(result.Errors, "");
        EXPECT_EQ(result.Status, 0);
        EXPECT_EQ(Query(caps + "/.pcapintel.db", "SELECT filename FROM filelist ORDER BY filename"),
                  (tRows{{"a.pcap"}, {"b.pcap"}}));

        // The folder database anywhere, named by an absolute path.
        fs::create_directories(tree.Path() + "/merged");
        result = RunMorwick(work.Path(), {"merge", caps, "/d=" + tree.Path() + "/merged/all.db"});
        EXPECT_EQ(result.Errors, "");
        EXPECT_EQ(result.Status, 0);
        EXPECT_EQ(Query(tree.Path() + "/merged/all.db", "SELECT count(*) FROM filelist"), (tRows{{"2"}}));
        result = RunMorwick(work.Path(), {"merge", caps, "--db", tree.Path() + "/merged/again.db"});
        EXPECT_EQ(result.Status, 0) << result.Errors;
        EXPECT_TRUE(fs::exists(tree.Path() + "/merged/again.db"));
    }
    if (tried == 0) GTEST_SKIP() << "no folder can be made at such a path here";
}

// A second scan with a merge in a script: without /y the merge is refused with a line that
// says how to go on; with /y it replaces the folder database. The folder's own files are
// never taken for captures.
TEST(CommandHabits, ASecondScanWithAMergeInAScript) {
    tTempFolder dir;
    fs::create_directories(dir / "f");
    fs::copy_file(Demo, dir / "f/a.pcap");
    fs::copy_file(Demo, dir / "f/b.pcap");
    ASSERT_EQ(RunMorwick(dir.Path(), {"scan", "f/*", "/l4", "/m"}).Status, 0);
    ASSERT_TRUE(fs::exists(dir / "f/.pcapintel.db"));
    // What other runs leave in the folder: a folder database under another name, a claim,
    // a partial database.
    ASSERT_EQ(RunMorwick(dir.Path(), {"merge", "f", "/d=all.db"}).Status, 0);
    WriteFile(dir / "f/.pcapintel.db.lock", {});
    WriteFile(dir / "f/all.db.part-otherhost-42", {'x'});

    auto result = RunMorwick(dir.Path(), {"scan", "f/*", "/l4", "/m", "/f", "/d=all.db"});
    EXPECT_EQ(result.Status, 1);
    EXPECT_TRUE(WithoutTimes(result.Output).starts_with("Scanning 2 files...\n")) << result.Output;
    EXPECT_NE(result.Errors.find("Merge aborted.\nStandard input is no terminal to answer on: give /y (--yes) to "
                                 "overwrite the folder database without being asked.\n"),
              std::string::npos)
        << result.Errors;

    for (const char* yes : {"/y", "--yes", "-Y"}) {
        SCOPED_TRACE(yes);
        result = RunMorwick(dir.Path(), {"scan", "f/*", "/l4", "/m", "/f", "/d=all.db", "/j=1", yes});
        EXPECT_EQ(result.Status, 0) << result.Errors;
        EXPECT_EQ(result.Errors, "");
        EXPECT_EQ(WithoutTimes(result.Output),
                  "Scanning 2 files...\nScanning \"f/a.pcap\" - storing results to database\nScanning \"f/b.pcap\" - "
                  "storing results to database\n" +
                      DoneLine(2, 0, 0, 0, 2 * 278) + "Merging 2 DB files into \"f/all.db\" (100%)\n");
    }
}

// What the loader finds in a capture cut short (pcap, pcapng, compressed) reaches a warning
// line on standard error and the Messages table; standard output stays free of both.
TEST(CommandHabits, FindingsReachTheUserAndTheMessagesTable) {
    tTempFolder dir;
    WriteFile(dir / "cut.pcap", CutPcap());
    tPcapngBuilder ng;
    ng.SHB().IDB();
    for (int i = 0; i < 5; ++i) ng.EPB(0, 1'600'000'000'000'000ull + static_cast<uint64_t>(i), std::vector<uint8_t>(60, 0xAB));
    std::vector<uint8_t> ngBytes = ng.bytes;
    ngBytes.resize(ngBytes.size() - 20);
    WriteFile(dir / "cut.pcapng", ngBytes);
    WriteFile(dir / "whole.pcap", MakePcap(20));
    ASSERT_FALSE(morwick::test::Compress(morwick::test::CodecTools[0], dir / "whole.pcap", dir / "cutgz.pcap.gz").empty());
    {
        // The gzip stream cut in its middle.
        std::vector<uint8_t> gz(fs::file_size(dir / "cutgz.pcap.gz"));
        std::ifstream(dir / "cutgz.pcap.gz", std::ios::binary).read(reinterpret_cast<char*>(gz.data()),
                                                                     static_cast<std::streamsize>(gz.size()));
        gz.resize(gz.size() / 2);
        WriteFile(dir / "cutgz.pcap.gz", gz);
    }

    const struct {
        const char* file;
        const char* db;
    } cases[] = {{"cut.pcap", "cut.db"}, {"cut.pcapng", "cut.pcapng.db"}, {"cutgz.pcap.gz", "cutgz.pcap.db"}};
    const auto result = RunMorwick(dir.Path(), {"scan", "cut*", "/l4", "/j=1"});
    EXPECT_EQ(result.Status, 0) << result.Errors;
    EXPECT_EQ(result.Output.find('\b'), std::string::npos) << result.Output;
    EXPECT_EQ(result.Output.find("Warning"), std::string::npos) << result.Output;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string db = dir / (std::string(".pcapmeta/") + c.db);
        const tRows messages =
            Query(db, "SELECT componentid, severity, messagetext, codelocation, frameindex FROM messages ORDER BY id");
        ASSERT_FALSE(messages.empty());
        // The warning line names the file and the first finding of severity warning or more
        // about the file as a whole (frame index 0), else the first about a frame.
        std::string first;
        bool firstAboutFile = false;
        int findings = 0;
        for (const auto& m : messages) {
            EXPECT_EQ(m[0], "1");  // the loader
            EXPECT_FALSE(m[2].empty());
            EXPECT_FALSE(m[3].empty());
            if (std::stoi(m[1]) < 4) continue;
            if (findings++ == 0 || (m[4] == "0" && !firstAboutFile)) {
                first = m[2];
                firstAboutFile = m[4] == "0";
            }
        }
        ASSERT_GT(findings, 0);
        std::string line = std::string("Warning: \"") + c.file + "\": " + first;
        if (findings > 1) line += " (and " + std::to_string(findings - 1) + " more findings)";
        EXPECT_NE(result.Errors.find(line + "\n"), std::string::npos) << result.Errors;
        EXPECT_EQ(Query(db, "SELECT count(*) FROM messages m JOIN filelist f ON f.id = m.fileid"),
                  (tRows{{std::to_string(messages.size())}}));
    }
    // A whole capture has no finding to warn of (its format's note is only stored).
    const auto whole = RunMorwick(dir.Path(), {"scan", "whole.pcap", "/l4"});
    EXPECT_EQ(whole.Errors, "");
    EXPECT_EQ(Query(dir / ".pcapmeta/whole.db", "SELECT count(*) FROM messages WHERE severity >= 4"), (tRows{{"0"}}));

    // The folder database keeps each file's messages under its own entry.
    ASSERT_EQ(RunMorwick(dir.Path(), {"merge", ".", "/y"}).Status, 0);
    EXPECT_EQ(Query(dir / ".pcapintel.db",
                    "SELECT f.filename, count(m.id) FROM filelist f LEFT JOIN messages m ON m.fileid = f.id "
                    "GROUP BY f.filename ORDER BY f.filename"),
              (tRows{{"cut.pcap", Query(dir / ".pcapmeta/cut.db", "SELECT count(*) FROM messages")[0][0]},
                     {"cut.pcapng", Query(dir / ".pcapmeta/cut.pcapng.db", "SELECT count(*) FROM messages")[0][0]},
                     {"cutgz.pcap.gz", Query(dir / ".pcapmeta/cutgz.pcap.db", "SELECT count(*) FROM messages")[0][0]},
                     {"whole.pcap", Query(dir / ".pcapmeta/whole.db", "SELECT count(*) FROM messages")[0][0]}}));
}

// Texts that tell what happened: an empty file, a folder given as the file.
TEST(CommandHabits, TextsThatTellTheTruth) {
    tTempFolder dir;
    WriteFile(dir / "empty.pcap", {});
    fs::create_directories(dir / "caps");
    fs::copy_file(Demo, dir / "caps/a.pcap");

    auto result = RunMorwick(dir.Path(), {"scan", "empty.pcap", "/l4"});
    EXPECT_EQ(result.Output, "Scanning \"empty.pcap\" - empty file, skipped\n");
    EXPECT_EQ(result.Errors, "");
    EXPECT_EQ(result.Status, 1);

    // A zstd stream whose window is larger than the decoder takes: the codec's own reason.
    const std::string compress = "zstd -q --long=30 -c < " + ShellQuote(Demo) + " > " + ShellQuote(dir / "wide.pcap.zst");
    ASSERT_EQ(std::system(compress.c_str()), 0);
    result = RunMorwick(dir.Path(), {"scan", "wide.pcap.zst", "/l4"});
    EXPECT_EQ(result.Output, "Scanning \"wide.pcap.zst\" - unknown file format, skipped\n");
    EXPECT_EQ(result.Errors, "Warning: \"wide.pcap.zst\": zstd: Frame requires too much memory for decoding\n");
    EXPECT_EQ(result.Status, 1);

    // A folder as the file: scanned as its mask "*" would be.
    result = RunMorwick(dir.Path(), {"scan", "caps", "/l4"});
    EXPECT_EQ(WithoutTimes(result.Output),
              "Scanning 1 files...\nScanning \"caps/a.pcap\" - storing results to database\n" + DoneLine(1, 0, 0, 0, 278));
    EXPECT_EQ(result.Status, 0);
}
