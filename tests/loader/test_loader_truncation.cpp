// A capture cut short while a loader reads it (a ring buffer's oldest file pruned, a copy
// cut short) ends as if it had been cut short before: the frames before the cut stand,
// the reading ends as the format ends a file cut there, and a loader message says the
// file was cut during the scan. A capture that grows is read up to its size at the start.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "loader/capbuilder.h"
#include "loader/encbuilder.h"
#include "loader/loaderreading.h"
#include "loader/pcapfixture.h"
#include "loader/pcapngbuilder.h"
#include "loader/traceloader.h"
#include "platform/mappedfile.h"
#include "support/captureframes.h"
#include "support/codectools.h"

namespace morwick {
namespace {

namespace fs = std::filesystem;
using testing::MessageTexts;
using testing::tCapBuilder;
using testing::tENCBuilder;
using testing::tENCFrame;
using testing::tPcapBuilder;
using testing::tPcapngBuilder;
using testing::tTempDir;

// What identifies a frame read: where its record is, and its bytes.
struct tFrameSeen {
    int64_t Offset = 0;
    std::vector<uint8_t> Bytes;
    bool operator==(const tFrameSeen&) const = default;
};

struct tReading {
    std::vector<tFrameSeen> Frames;
    std::vector<std::string> Messages;
    tLoaderStatus Status = lsSuccess;
    int64_t GrownTo = 0;
    bool Opened = false;
};

// Reads a capture as the scan does (frames read in place, batches of BatchFrames), calling
// AfterOpen once the header is read and AfterBatch after each batch (with its number,
// from 1). A batch that raises ends the reading.
using tAfterOpen = std::function<void(const tTraceLoader&)>;
using tAfterBatch = std::function<void(const tTraceLoader&, int)>;
tReading ReadCapture(const std::string& Path, int32_t BatchFrames, const tAfterOpen& AfterOpen = {},
                     const tAfterBatch& AfterBatch = {}) {
    tReading reading;
    std::unique_ptr<tTraceLoader> loader = createTraceLoader(Path, 0, cfUnknown);
    if (!loader) return reading;
    loader->SetMaxFramesInMem(BatchFrames);
    loader->SetFramesReadInPlace(true);
    try {
        if (!loader->openFile()) return reading;
        loader->readTraceFileheader();
    } catch (const std::exception&) {
        return reading;
    }
    reading.Opened = true;
    if (AfterOpen) AfterOpen(*loader);
    for (int batch = 1; batch < 100'000; ++batch) {
        try {
            loader->readBatchFromDisk();
        } catch (const std::exception&) {
            break;
        }
        if (loader->FramesAvailable() == 0) break;
        for (const tRawFrame& frame : loader->BatchFrames())
            reading.Frames.push_back(
                {frame.FileOffset(), std::vector<uint8_t>(frame.Bytes().begin(), frame.Bytes().end())});
        if (AfterBatch) AfterBatch(*loader, batch);
    }
    reading.Messages = MessageTexts(*loader);
    reading.Status = loader->Status();
    reading.GrownTo = loader->GrownTo();
    return reading;
}

bool HasMessageStartingWith(const tReading& Reading, const std::string& Start) {
    for (const std::string& message : Reading.Messages)
        if (message.rfind(Start, 0) == 0) return true;
    return false;
}

std::string CutMessage(uint64_t Remain, uint64_t Of) {
    return "file cut short during the scan: " + std::to_string(Remain) + " bytes remain of " + std::to_string(Of);
}

// Frames of lengths that vary, so that records end anywhere in a page.
constexpr int kFrames = 12'000;
size_t FrameLength(int i) { return 40 + static_cast<size_t>(i * 37 % 260); }

std::vector<uint8_t> PcapCapture() {
    tPcapBuilder builder;
    for (int i = 0; i < kFrames; ++i)
        builder.Record(1'600'000'000 + i / 100, static_cast<uint32_t>(i % 100) * 10'000,
                       tPcapBuilder::Counting(FrameLength(i), static_cast<uint8_t>(i)));
    return builder.bytes;
}

// With blocks that are no frames among the packets.
std::vector<uint8_t> PcapngCapture() {
    tPcapngBuilder builder;
    builder.SHB().IDB();
    for (int i = 0; i < kFrames; ++i) {
        builder.EPB(0, uint64_t{1'600'000'000'000'000} + static_cast<uint64_t>(i) * 1000,
                    tPcapBuilder::Counting(FrameLength(i), static_cast<uint8_t>(i)));
        if (i % 500 == 499) builder.ISB(0, uint64_t{1'600'000'000'000'000} + static_cast<uint64_t>(i) * 1000);
    }
    return builder.bytes;
}

std::vector<uint8_t> EncCapture() {
    tENCBuilder builder;
    for (int i = 0; i < kFrames; ++i) {
        tENCFrame frame;
        frame.Ticks = static_cast<uint64_t>(i) * 1000;
        frame.Bytes = tENCBuilder::Counting(FrameLength(i), static_cast<uint8_t>(i));
        builder.Frame(frame);
    }
    return builder.EndOfFile().bytes;
}

std::vector<uint8_t> CapCapture() {
    tCapBuilder builder;
    for (int i = 0; i < kFrames; ++i)
        builder.Add(static_cast<uint64_t>(i) * 1000, FrameLength(i), static_cast<uint8_t>(i));
    return builder.Bytes();
}

struct tFormat {
    const char* Name;
    std::vector<uint8_t> (*Build)();
};

const tFormat kFormats[] = {
    {"pcap", &PcapCapture}, {"pcapng", &PcapngCapture}, {"enc", &EncCapture}, {"cap", &CapCapture}};

// Where a case cuts a file of Size bytes whose first record starts at First.
struct tCutCase {
    const char* Name;
    uint64_t (*CutAt)(uint64_t Size, uint64_t First);
    int AfterBatch;  // 0: right after the header is read
};

const tCutCase kCuts[] = {
    {"inside the file, before the first batch", [](uint64_t Size, uint64_t) { return Size * 3 / 4 + 7; }, 0},
    {"on a page boundary, before the first batch",
     [](uint64_t Size, uint64_t) { return Size / 2 / tMappedFile::PageSize() * tMappedFile::PageSize(); }, 0},
    {"in the file's last page, before the first batch", [](uint64_t Size, uint64_t) { return Size - 37; }, 0},
    {"inside the first record", [](uint64_t, uint64_t First) { return First + 9; }, 0},
    {"inside the file, after a batch", [](uint64_t Size, uint64_t) { return Size * 3 / 4 + 7; }, 1},
    {"in the file's last page, after two batches", [](uint64_t Size, uint64_t) { return Size - 37; }, 2},
};

TEST(LoaderTruncation, ACaptureCutShortWhileReadEndsAsOneCutShortBefore) {
    tTempDir dir;
    for (const tFormat& format : kFormats) {
        const std::vector<uint8_t> capture = format.Build();
        for (const tCutCase& cut : kCuts) {
            SCOPED_TRACE(std::string(format.Name) + ", cut " + cut.Name);
            const std::string path = dir.Write(std::string("during.") + format.Name, capture);
            uint64_t at = 0;
            uint64_t first = 0;
            const auto truncate = [&] {
                at = cut.CutAt(capture.size(), first);
                ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(at)), 0);
            };
            const tReading read = ReadCapture(
                path, 1'000,
                [&](const tTraceLoader& loader) {
                    first = static_cast<uint64_t>(loader.Position());
                    if (cut.AfterBatch == 0) truncate();
                },
                [&](const tTraceLoader&, int batch) {
                    if (batch == cut.AfterBatch) truncate();
                });
            ASSERT_TRUE(read.Opened);
            ASSERT_NE(at, 0u);
            SCOPED_TRACE("cut at " + std::to_string(at));

            // The oracle: the same capture cut short before it is read.
            const std::vector<uint8_t> cutBefore(capture.begin(), capture.begin() + static_cast<std::ptrdiff_t>(at));
            const tReading expected = ReadCapture(dir.Write(std::string("before.") + format.Name, cutBefore), 1'000);
            ASSERT_TRUE(expected.Opened);
            ASSERT_LT(expected.Frames.size(), static_cast<size_t>(kFrames));
            EXPECT_EQ(read.Frames.size(), expected.Frames.size());
            EXPECT_TRUE(read.Frames == expected.Frames) << "the frames differ";
            EXPECT_EQ(read.Status, lsIncompleteFile);
            EXPECT_TRUE(HasMessageStartingWith(read, CutMessage(at, capture.size())));
            EXPECT_EQ(read.GrownTo, 0);
        }
    }
}

// Only the bytes at the start are read; the loader says how large the file has grown.
TEST(LoaderTruncation, ACaptureThatGrowsWhileReadIsReadUpToItsSizeAtTheStart) {
    tTempDir dir;
    for (const tFormat& format : kFormats) {
        SCOPED_TRACE(format.Name);
        const std::vector<uint8_t> capture = format.Build();
        const tReading expected = ReadCapture(dir.Write(std::string("still.") + format.Name, capture), 1'000);
        EXPECT_EQ(expected.GrownTo, 0);
        EXPECT_FALSE(HasMessageStartingWith(expected, "file grew during the scan"));

        const std::string path = dir.Write(std::string("growing.") + format.Name, capture);
        const std::vector<uint8_t> more(100'000, 0x5A);
        const tReading read = ReadCapture(path, 1'000, {}, [&](const tTraceLoader&, int batch) {
            if (batch != 2) return;
            std::ofstream(path, std::ios::binary | std::ios::app)
                .write(reinterpret_cast<const char*>(more.data()), static_cast<std::streamsize>(more.size()));
        });
        EXPECT_TRUE(read.Frames == expected.Frames) << "the frames differ";
        EXPECT_EQ(read.Status, expected.Status);
        const uint64_t grown = capture.size() + more.size();
        EXPECT_EQ(read.GrownTo, static_cast<int64_t>(grown));
        EXPECT_TRUE(HasMessageStartingWith(read, "file grew during the scan: read up to its size at the start, " +
                                                     std::to_string(capture.size()) + " bytes (now " +
                                                     std::to_string(grown) + ")"));
    }
}

// Frame bytes that do not compress, so that the compressed file is about as long as the
// capture and its second half is read well after the decompression starts.
std::vector<uint8_t> IncompressiblePcap(int Frames) {
    tPcapBuilder builder;
    std::mt19937 random(7);
    std::vector<uint8_t> data;
    for (int i = 0; i < Frames; ++i) {
        data.resize(FrameLength(i) * 4);
        for (uint8_t& b : data) b = static_cast<uint8_t>(random());
        builder.Record(1'600'000'000 + i / 100, static_cast<uint32_t>(i % 100) * 10'000, data);
    }
    return builder.bytes;
}

TEST(LoaderTruncation, ACompressedCaptureCutShortWhileReadEndsCutShort) {
    tTempDir dir;
    // About 24 MB, three times what the decompression runs ahead of the reader.
    const std::string plain = dir.Write("capture.pcap", IncompressiblePcap(36'000));
    for (const test::tCodecTool& tool : test::CodecTools) {
        // The slow tools would take long over a file of this size; the codecs' own way of
        // finding a stream cut short is tested with the byte source.
        if (tool.Codec != tStreamCodec::scGzip && tool.Codec != tStreamCodec::scZstd) continue;
        SCOPED_TRACE(std::string(tool.Extension));
        const std::string packed = test::Compress(tool, plain);
        ASSERT_FALSE(packed.empty());
        const uint64_t size = fs::file_size(packed);
        const uint64_t at = size * 3 / 4;
        const std::string cutBefore = dir.File("before" + std::string(tool.Extension));
        fs::copy_file(packed, cutBefore, fs::copy_options::overwrite_existing);
        ASSERT_EQ(::truncate(cutBefore.c_str(), static_cast<off_t>(at)), 0);
        const tReading expected = ReadCapture(cutBefore, 1'000);
        ASSERT_GT(expected.Frames.size(), 0u);

        const tReading read = ReadCapture(packed, 1'000, [&](const tTraceLoader&) {
            ASSERT_EQ(::truncate(packed.c_str(), static_cast<off_t>(at)), 0);
        });
        EXPECT_EQ(read.Frames.size(), expected.Frames.size());
        EXPECT_TRUE(read.Frames == expected.Frames) << "the frames differ";
        EXPECT_EQ(read.Status, lsIncompleteFile);
        EXPECT_TRUE(HasMessageStartingWith(read, std::string(StreamCodecName(tool.Codec)) + " stream cut short"));
        EXPECT_TRUE(HasMessageStartingWith(read, CutMessage(at, size)));
    }
}

// Every capture of the collection, cut at a point of its own ahead of the reader while it
// is read (right after its header, or after its first batch): no signal ends the reading,
// and the frames read are those of the same capture cut there before it is read. Skips
// when the collection is absent.
TEST(LoaderTruncation, EveryCaptureOfTheCollectionCutWhileReadEndsAsCutBefore) {
    const fs::path captures = MORWICK_CAPTURES;
    const std::vector<fs::path> files = test::FilesUnder(captures);
    if (files.empty()) GTEST_SKIP() << "no capture collection at " << captures;
    tTempDir dir;
    std::mt19937_64 random(20'261'214);
    int compared = 0;
    for (const fs::path& file : files) {
        const uint64_t draw = random();
        const int cutAfterBatch = static_cast<int>(draw % 2);
        const std::string path = dir.File("during");
        fs::copy_file(file, path, fs::copy_options::overwrite_existing);
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
        const uint64_t size = fs::file_size(path);
        uint64_t at = 0;
        // Somewhere from where the reader stands to the end.
        const auto truncate = [&](const tTraceLoader& Loader) {
            const uint64_t from = static_cast<uint64_t>(std::max<int64_t>(Loader.Position(), 0));
            if (from >= size || Loader.EndOfFile()) return;
            at = from + (draw >> 8) % (size - from);
            ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(at)), 0);
        };
        const tReading read = ReadCapture(
            path, 64,
            [&](const tTraceLoader& loader) {
                if (cutAfterBatch == 0) truncate(loader);
            },
            [&](const tTraceLoader& loader, int batch) {
                if (batch == 1 && cutAfterBatch == 1) truncate(loader);
            });
        // Not a capture the loaders read, or read whole before the cut was due.
        if (!read.Opened || at == 0) continue;
        SCOPED_TRACE(file.string() + " cut at " + std::to_string(at));
        const std::string before = dir.File("before");
        fs::copy_file(file, before, fs::copy_options::overwrite_existing);
        fs::permissions(before, fs::perms::owner_read | fs::perms::owner_write);
        ASSERT_EQ(::truncate(before.c_str(), static_cast<off_t>(at)), 0);
        const tReading expected = ReadCapture(before, 64);
        if (!expected.Opened) continue;  // a header read again finds itself cut short
        EXPECT_TRUE(read.Frames == expected.Frames)
            << read.Frames.size() << " frames read, " << expected.Frames.size() << " from the file cut before";
        ++compared;
    }
    EXPECT_GT(compared, static_cast<int>(files.size()) / 4);
}

}  // namespace
}  // namespace morwick
