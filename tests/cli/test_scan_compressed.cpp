// Scans of compressed capture files (gzip, zstd, lz4, xz, bzip2): the tables they give
// against those of the same captures uncompressed, their names and sizes, and damaged
// streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/codectools.h"
#include "test_support.h"

namespace morwick {
namespace {

namespace fs = std::filesystem;
using morwick::testing::MakePcap;
using morwick::testing::Query;
using morwick::testing::tRowFiles;
using morwick::testing::TableContents;
using morwick::testing::tTableContents;
using morwick::testing::RunMorwick;
using morwick::testing::RunMorwickOnTerminal;
using morwick::testing::tTempFolder;
using test::CodecTools;
using test::tCodecTool;

// Every capture of the collection, copied into Folder under its own name and ".plain"
// (so that the captures of one name in several formats get databases of their own).
std::vector<fs::path> CopyCollection(const fs::path& captures, const fs::path& folder) {
    std::vector<fs::path> copied;
    for (const auto& entry : fs::recursive_directory_iterator(captures)) {
        if (!entry.is_regular_file()) continue;
        const fs::path relative = entry.path().lexically_relative(captures);
        fs::create_directories(folder / relative.parent_path());
        fs::copy_file(entry.path(), folder / (relative.string() + ".plain"));
        copied.push_back(relative);
    }
    return copied;
}

// The meta database of a file (dir/name.ext -> dir/.pcapmeta/name.db, or name.ext.db
// beside another capture named alike).
fs::path MetaDB(const fs::path& file) { return morwick::testing::MetaDBOf(file); }

TEST(CompressedScan, CollectionCompressedGivesThePlainCapturesTables) {
    const fs::path captures = MORWICK_CAPTURES;
    if (!fs::is_directory(captures)) GTEST_SKIP() << "no capture collection at " << captures;
    tTempFolder root;
    const fs::path plain = fs::path(root.Path()) / "plain";
    const std::vector<fs::path> files = CopyCollection(captures, plain);
    ASSERT_GT(files.size(), 100u);
    // Each codec's folder: the plain copies, each compressed by the tool into its own name
    // and the codec's extension.
    for (const tCodecTool& tool : CodecTools) {
        const fs::path folder = fs::path(root.Path()) / std::string(tool.Extension).substr(1);
        fs::copy(plain, folder, fs::copy_options::recursive);
        ASSERT_TRUE(test::CompressFolder(tool, folder.string())) << tool.Extension;
    }
    for (const auto& folder : fs::directory_iterator(root.Path())) {
        const auto scan = RunMorwick(folder.path().string(), {"scan", "*", "/r"});
        ASSERT_NE(scan.Output.find("Scanning"), std::string::npos) << scan.Output;
    }

    int compared = 0;
    for (const fs::path& relative : files) {
        const fs::path plainFile = plain / (relative.string() + ".plain");
        const fs::path plainDB = MetaDB(plainFile);
        // The file list names each file with its own name, size and date: left out.
        const tTableContents expected =
            fs::exists(plainDB) ? TableContents(plainDB.string(), tRowFiles::LeftOut) : tTableContents{};
        for (const tCodecTool& tool : CodecTools) {
            const fs::path packed = fs::path(root.Path()) / std::string(tool.Extension).substr(1) /
                                    (relative.string() + ".plain" + std::string(tool.Extension));
            // name.ext.plain.gz -> .pcapmeta/name.ext.plain.db: only the last extension goes.
            const fs::path packedDB = MetaDB(packed);
            SCOPED_TRACE(packed.string());
            ASSERT_EQ(fs::exists(packedDB), fs::exists(plainDB)) << "a database for one of the two files only";
            if (!fs::exists(plainDB)) continue;
            EXPECT_EQ(packedDB.filename(), plainFile.filename().string() + ".db");
            ASSERT_EQ(TableContents(packedDB.string(), tRowFiles::LeftOut), expected);
            // The file list names the compressed file with its size on disk.
            const auto row = Query(packedDB.string(), "SELECT filename, filesize FROM Filelist");
            ASSERT_EQ(row.size(), 1u);
            EXPECT_EQ(row[0][0], packed.filename().string());
            EXPECT_EQ(row[0][1], std::to_string(fs::file_size(packed)));
            ++compared;
        }
    }
    // Most of the collection are captures morwick reads.
    EXPECT_GT(compared, static_cast<int>(files.size()) * 4);
}

TEST(CompressedScan, DamagedStreamsStoreTheFramesBeforeTheDamage) {
    tTempFolder dir;
    // 30,000 frames (12 MB): half of every codec's stream holds whole blocks of it (the
    // lz4 tool writes blocks of 4 MiB, and a block is decoded only whole).
    const int frames = 30'000;
    testing::WriteFile(dir / "capture.pcap", MakePcap(frames, 400));
    for (const tCodecTool& tool : CodecTools) {
        const std::string packed = test::Compress(tool, dir / "capture.pcap");
        ASSERT_FALSE(packed.empty());
        const std::string name = "cut.pcap" + std::string(tool.Extension);
        test::WriteBytes(dir / name, test::CutAtHalf(test::ReadBytes(packed)));
        SCOPED_TRACE(name);
        const auto scan = RunMorwick(dir.Path(), {"scan", name, "/l4"});
        EXPECT_EQ(scan.Status, 0) << scan.Output;
        const std::string db = dir / ".pcapmeta/cut.pcap.db";
        ASSERT_TRUE(fs::exists(db)) << scan.Output;
        const auto count = Query(db, "SELECT framecount FROM FileStatistics");
        ASSERT_EQ(count.size(), 1u);
        EXPECT_GT(std::stoi(count[0][0]), 1000);
        EXPECT_LT(std::stoi(count[0][0]), frames);
    }
}

TEST(CompressedScan, ProgressIsTheShareOfTheCompressedFileRead) {
    tTempFolder dir;
    // 25 MB decompressed, a few hundred KB compressed: measured against the file's size on
    // disk, the decompressed offsets would show 100% from the first step on.
    testing::WriteFile(dir / "long.pcap", MakePcap(60'000, 400));
    ASSERT_FALSE(test::Compress(CodecTools[1], dir / "long.pcap", dir / "long.pcap.zst").empty());
    const auto scan = RunMorwickOnTerminal(dir.Path(), {"scan", "long.pcap.zst", "/l4"});
    ASSERT_EQ(scan.Status, 0) << scan.Output;
    std::vector<int> shown;
    for (size_t at = scan.Output.find("%)"); at != std::string::npos; at = scan.Output.find("%)", at + 1))
        shown.push_back(std::stoi(scan.Output.substr(at - 3, 3)));
    ASSERT_GE(shown.size(), 2u) << scan.Output;
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end())) << scan.Output;
    EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [](int p) { return p > 0 && p < 100; })) << scan.Output;
}

TEST(CompressedScan, FolderMasksPickCompressedFilesUp) {
    tTempFolder dir;
    testing::WriteFile(dir / "trace.pcap", MakePcap(50));
    ASSERT_FALSE(test::Compress(CodecTools[0], dir / "trace.pcap", dir / "trace.pcap.gz").empty());
    ASSERT_FALSE(test::Compress(CodecTools[1], dir / "trace.pcap", dir / "other.pcap.zst").empty());
    fs::remove(dir / "trace.pcap");
    const auto scan = RunMorwick(dir.Path(), {"scan", "*.pcap*", "/l4"});
    EXPECT_EQ(scan.Status, 0) << scan.Output;
    for (const char* db : {"trace.pcap.db", "other.pcap.db"}) {
        const std::string path = dir / (std::string(".pcapmeta/") + db);
        ASSERT_TRUE(fs::exists(path)) << db << "\n" << scan.Output;
        EXPECT_EQ(Query(path, "SELECT framecount FROM FileStatistics"), (testing::tRows{{"50"}}));
    }
}

}  // namespace
}  // namespace morwick
