#include "platform/bytesource.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "support/codectools.h"
#include "support/tempfoldertest.h"

namespace morwick {
namespace {

using test::CodecTools;
using test::tCodecTool;

class ByteSourceTest : public test::tTempFolderTest {};

// Bytes that compress well but differ all along: 256-byte blocks of a counter and a
// pattern that shifts with it.
std::vector<uint8_t> Content(size_t size, uint32_t seed = 0) {
    std::vector<uint8_t> out(size);
    for (size_t i = 0; i < size; ++i) {
        const uint32_t block = static_cast<uint32_t>(i / 256) + seed;
        const size_t at = i % 256;
        out[i] = at < 4 ? static_cast<uint8_t>(block >> (8 * at)) : static_cast<uint8_t>(at * 7 + block % 13);
    }
    return out;
}

// Reads the whole data front to back in steps, letting go of what lies behind, and
// returns what was read; every step must see at least the window asked for.
std::vector<uint8_t> ReadThrough(tByteSource& source, uint64_t step) {
    std::vector<uint8_t> seen;
    constexpr uint64_t window = uint64_t{1} << 20;
    for (uint64_t offset = 0;; offset += step) {
        const tByteSource::tReach reach = source.Reach(offset, window);
        if (!reach.Complete) {
            EXPECT_GE(reach.End, offset + window);
        }
        if (offset >= reach.End) break;
        const uint64_t end = std::min(reach.End, offset + step);
        seen.insert(seen.end(), source.Data() + offset, source.Data() + end);
        source.ReleaseBefore(offset);
    }
    return seen;
}

TEST_F(ByteSourceTest, DecompressesEveryCodecToTheBytesItCompressed) {
    // Larger than what the decompression may run ahead, so that it waits for the reader
    // and the reader for it.
    const std::vector<uint8_t> content = Content(13 << 20);
    const std::string plain = Write("content.bin", content);
    for (const tCodecTool& tool : CodecTools) {
        SCOPED_TRACE(std::string(tool.Extension));
        const std::string packed = test::Compress(tool, plain);
        ASSERT_FALSE(packed.empty()) << "the codec's tool is missing (scripts/deps.sh installs it)";
        tByteSource source;
        ASSERT_EQ(source.Open(packed), tMapResult::mrOK);
        EXPECT_EQ(source.Codec(), tool.Codec);
        EXPECT_EQ(source.FileSize(), std::filesystem::file_size(packed));
        EXPECT_TRUE(source.Holds(0));
        EXPECT_TRUE(ReadThrough(source, 300'000) == content) << "the bytes differ";
        const tByteSource::tReach end = source.Reach(content.size(), 1);
        EXPECT_TRUE(end.Complete);
        EXPECT_EQ(end.End, content.size());
        EXPECT_EQ(source.Problem(), "");
        EXPECT_EQ(source.FileBytesRead(), std::filesystem::file_size(packed));
        EXPECT_FALSE(source.Holds(0)) << "the bytes behind the reader were let go";
    }
}

TEST_F(ByteSourceTest, ReadsStreamsOfSeveralMembersAsOne) {
    // Files joined with cat: gzip and bzip2 members, xz streams, zstd and lz4 frames.
    const std::vector<uint8_t> first = Content(300'000, 1);
    const std::vector<uint8_t> second = Content(200'000, 2);
    const std::string one = Write("one.bin", first);
    const std::string two = Write("two.bin", second);
    std::vector<uint8_t> both = first;
    both.insert(both.end(), second.begin(), second.end());
    for (const tCodecTool& tool : CodecTools) {
        SCOPED_TRACE(std::string(tool.Extension));
        std::vector<uint8_t> joined = test::ReadBytes(test::Compress(tool, one));
        const std::vector<uint8_t> tail = test::ReadBytes(test::Compress(tool, two));
        ASSERT_FALSE(joined.empty());
        ASSERT_FALSE(tail.empty());
        joined.insert(joined.end(), tail.begin(), tail.end());
        tByteSource source;
        ASSERT_EQ(source.Open(Write("joined" + std::string(tool.Extension), joined)), tMapResult::mrOK);
        EXPECT_TRUE(ReadThrough(source, 100'000) == both);
        EXPECT_EQ(source.Problem(), "");
    }
}

TEST_F(ByteSourceTest, DamagedStreamsEndWithTheirProblem) {
    const std::vector<uint8_t> content = Content(1 << 20);
    const std::string plain = Write("content.bin", content);
    for (const tCodecTool& tool : CodecTools) {
        const std::vector<uint8_t> packed = test::ReadBytes(test::Compress(tool, plain));
        ASSERT_FALSE(packed.empty()) << tool.Extension;
        const std::string name(StreamCodecName(tool.Codec));
        struct tDamage {
            const char* Kind;
            std::vector<uint8_t> Bytes;
        };
        const tDamage damages[] = {{"cut", test::CutAtHalf(packed)}, {"garbled", test::Garbled(packed)}};
        for (const tDamage& damage : damages) {
            SCOPED_TRACE(std::string(tool.Extension) + " " + damage.Kind);
            tByteSource source;
            ASSERT_EQ(source.Open(Write(std::string("damaged") + std::string(tool.Extension), damage.Bytes)),
                      tMapResult::mrOK);
            const tByteSource::tReach reach = source.ReachEnd(0);
            EXPECT_TRUE(reach.Complete);
            EXPECT_LE(reach.End, content.size());
            const std::string problem = source.Problem();
            EXPECT_EQ(problem.rfind(name + " stream ", 0), 0u) << problem;
            if (std::string(damage.Kind) == "cut") {
                EXPECT_NE(problem.find("cut short"), std::string::npos) << problem;
                EXPECT_LT(reach.End, content.size());
                // What came out before the cut is the start of the content (ReachEnd(0)
                // kept nothing, so it is read again).
                tByteSource again;
                ASSERT_EQ(again.Open(Write("again" + std::string(tool.Extension), damage.Bytes)), tMapResult::mrOK);
                const std::vector<uint8_t> seen = ReadThrough(again, 65'536);
                EXPECT_EQ(seen.size(), reach.End);
                EXPECT_TRUE(std::equal(seen.begin(), seen.end(), content.begin()));
            }
        }
    }
}

// Resident memory of the process in bytes.
uint64_t ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    uint64_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
}

TEST_F(ByteSourceTest, StaysABoundedDistanceAheadOfTheReader) {
    const uint64_t size = uint64_t{160} << 20;
    const std::string plain = Write("large.bin", Content(size));
    const std::string packed = test::Compress(CodecTools[1], plain);
    ASSERT_FALSE(packed.empty());
    std::filesystem::remove(plain);
    tByteSource source;
    ASSERT_EQ(source.Open(packed), tMapResult::mrOK);
    ASSERT_EQ(source.Codec(), tStreamCodec::scZstd);
    const uint64_t window = uint64_t{1} << 20;
    source.Reach(0, window);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Reach(0, 0) asks for nothing more: it tells how far the decompression got alone.
    EXPECT_LE(source.Reach(0, 0).End, window + tByteSource::StreamAhead + tByteSource::StreamChunk);
    EXPECT_LT(source.FileBytesRead(), source.FileSize());

    // Read through, letting go behind: the memory grows by the stretch between reader and
    // decompression, not by the data's size.
    const uint64_t before = ResidentBytes();
    uint64_t peak = before;
    for (uint64_t offset = 0; offset < size; offset += window) {
        const tByteSource::tReach reach = source.Reach(offset, window);
        ASSERT_GE(reach.End, std::min(size, offset + window));
        EXPECT_EQ(source.Data()[offset + 4], static_cast<uint8_t>(4 * 7 + (offset / 256) % 13));
        source.ReleaseBefore(offset);
        peak = std::max(peak, ResidentBytes());
    }
    EXPECT_LT(peak - before, uint64_t{48} << 20);

    // To the end, keeping the last stretch only.
    const tByteSource::tReach end = source.ReachEnd(window);
    EXPECT_TRUE(end.Complete);
    EXPECT_EQ(end.End, size);
    EXPECT_TRUE(source.Holds(size - window));
    EXPECT_FALSE(source.Holds(size / 2));
}

TEST_F(ByteSourceTest, PlainFilesAreMappedWhole) {
    const std::vector<uint8_t> content = Content(100'000);
    tByteSource source;
    ASSERT_EQ(source.Open(Write("plain.pcap", content)), tMapResult::mrOK);
    EXPECT_FALSE(source.Compressed());
    const tByteSource::tReach reach = source.Reach(0, 1);
    EXPECT_TRUE(reach.Complete);
    EXPECT_EQ(reach.End, content.size());
    EXPECT_TRUE(std::equal(content.begin(), content.end(), source.Data()));
    source.ReleaseBefore(content.size());
    EXPECT_TRUE(source.Holds(0)) << "a mapped file reads released pages back";
    EXPECT_EQ(source.Data()[99'999], content[99'999]);
    EXPECT_EQ(source.Open((dir / "missing").string()), tMapResult::mrNotFound);
    EXPECT_FALSE(source.IsOpen());
}

// A plain file cut short while it is open reaches as far as it goes now; one that grows
// is read up to its size at the start.
TEST_F(ByteSourceTest, APlainFileReachesAsFarAsTheFileGoesNow) {
    const std::vector<uint8_t> content = Content(100'000);
    const std::string path = Write("plain.pcap", content);
    tByteSource source;
    ASSERT_EQ(source.Open(path), tMapResult::mrOK);
    std::ofstream(path, std::ios::binary | std::ios::app) << std::string(1'000, 'x');
    EXPECT_EQ(source.CurrentFileSize(), content.size() + 1'000);
    EXPECT_EQ(source.Reach(0, 1).End, content.size());

    ASSERT_EQ(::truncate(path.c_str(), 60'000), 0);
    const tByteSource::tReach reach = source.Reach(0, 1);
    EXPECT_TRUE(reach.Complete);
    EXPECT_EQ(reach.End, 60'000u);
    EXPECT_EQ(source.ReachEnd(0).End, 60'000u);
    EXPECT_EQ(source.CurrentFileSize(), 60'000u);
    EXPECT_EQ(source.FileSize(), content.size());
    EXPECT_EQ(source.CutAt(), tMappingGuard::NotCut) << "no read found a page gone";
}

// A compressed file cut short while it is decompressed ends where the codec finds the
// stream cut short in what is left of the file, as if it had been cut before.
TEST_F(ByteSourceTest, AStreamWhoseFileIsCutShortWhileReadEndsCutShortThere) {
    // The start compresses well, so that what the decompression runs ahead at the start
    // reads little of the file; the rest does not, so that it fills most of the file. The
    // start is long enough that no codec's run ahead (a few MiB, in whole blocks for some)
    // reaches the cut before it is made.
    std::vector<uint8_t> content = Content(21 << 20);
    uint64_t state = 0x9E3779B97F4A7C15;
    for (size_t i = 0; i < (3u << 20); ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        content.push_back(static_cast<uint8_t>(state));
    }
    const std::string plain = Write("content.bin", content);
    for (const tCodecTool& tool : CodecTools) {
        SCOPED_TRACE(std::string(tool.Extension));
        const std::string packed = test::Compress(tool, plain);
        ASSERT_FALSE(packed.empty());
        const std::vector<uint8_t> bytes = test::ReadBytes(packed);
        const size_t cut = bytes.size() * 3 / 4;
        // What the codec makes of the part that remains.
        std::vector<uint8_t> expected(content.size());
        expected.resize(DecodeHead(tool.Codec, std::span<const uint8_t>(bytes.data(), cut), expected));
        ASSERT_LT(expected.size(), content.size());

        tByteSource source;
        ASSERT_EQ(source.Open(packed), tMapResult::mrOK);
        ASSERT_EQ(::truncate(packed.c_str(), static_cast<off_t>(cut)), 0);
        const std::vector<uint8_t> seen = ReadThrough(source, 300'000);
        EXPECT_EQ(seen.size(), expected.size());
        EXPECT_TRUE(seen == expected) << "the bytes differ";
        EXPECT_NE(source.Problem().find("stream cut short"), std::string::npos) << source.Problem();
        EXPECT_EQ(source.CurrentFileSize(), cut);
    }
}

TEST(StreamCodecs, KnowEachCodecByItsMagic) {
    struct tCase {
        std::vector<uint8_t> Bytes;
        tStreamCodec Expected;
    };
    const tCase cases[] = {
        {{0x1F, 0x8B, 0x08, 0x00}, tStreamCodec::scGzip},
        {{0x28, 0xB5, 0x2F, 0xFD, 0x04}, tStreamCodec::scZstd},
        {{0x04, 0x22, 0x4D, 0x18, 0x64}, tStreamCodec::scLz4},
        {{0xFD, '7', 'z', 'X', 'Z', 0x00}, tStreamCodec::scXz},
        {{'B', 'Z', 'h', '9'}, tStreamCodec::scBzip2},
        {{0x1F, 0x8B}, tStreamCodec::scNone},                  // too short to tell
        {{0x1F, 0x8B, 0x07}, tStreamCodec::scNone},            // not deflate
        {{0x02, 0x21, 0x4C, 0x18}, tStreamCodec::scNone},      // lz4's legacy format
        {{0xD4, 0xC3, 0xB2, 0xA1}, tStreamCodec::scNone},      // pcap
        {{0x0A, 0x0D, 0x0D, 0x0A}, tStreamCodec::scNone},      // pcapng
        {{}, tStreamCodec::scNone},
    };
    for (const tCase& c : cases) EXPECT_EQ(StreamCodecOfBytes(c.Bytes), c.Expected) << StreamCodecName(c.Expected);
}

}  // namespace
}  // namespace morwick
