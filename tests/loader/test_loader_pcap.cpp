/*
 * Tests the pcap trace loader by building capture files in memory with tPcapBuilder, writing them
 * to a temporary folder and reading them back. Most tests open a loader, read the file header,
 * then call readBatchFromDisk until a batch holds no frames, checking frames, messages, status and
 * read position. They cover every header layout and byte order, link type mapping, bad or cut
 * files, batch bounds by frame count and by bytes, byte-block reuse, reading in place,
 * single-frame reads, duplicate dropping, local time conversion, files over 2 GiB and a sweep over
 * a public capture collection.
 */
#include "loader/loader_pcap.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/errors.h"
#include "loader/loaderreading.h"
#include "loader/pcapfixture.h"

namespace morwick {
namespace {

using testing::FrameBytes;
using testing::LastMessage;
using testing::TimeText;
using testing::tPcapBuilder;
using testing::tPcapLayout;
using testing::tTempDir;
using testing::tZoneScope;

// 2020-02-15 01:02:03 UTC
constexpr uint32_t Feb15 = 1'581'728'523;

using tLoaded = testing::tLoadedFile<tPCAPLoader>;

// Gives a loader whose header is already read: HeaderOnlyFileHasNoFrames expects HeaderRead() to
// be true right after this call.
std::unique_ptr<tPCAPLoader> OpenPcap(const std::string& path) { return testing::OpenLoader<tPCAPLoader>(path, 0); }

// Reads the whole file through testing::ReadWholeFile and returns the loader together with every
// frame it gave; batchLimit bounds the frames per batch.
tLoaded ReadAll(const std::string& path, int32_t batchLimit = 65'536) {
    return testing::ReadWholeFile(std::make_unique<tPCAPLoader>(path, 0, true), batchLimit);
}

// Each test runs with the process time zone set to UTC, so frame times print as UTC unless a test
// sets its own tZoneScope, and writes its files into a fresh temporary folder.
class PcapLoaderTest : public ::testing::Test {
protected:
    tZoneScope priv_zone{"UTC"};
    tTempDir dir;
};

// One header layout and the info message the loader must log for it.
struct tLayoutCase {
    tPcapLayout Layout;
    const char* Message;
};

// Each of the six layouts is read with the same three records: a 60-byte frame, a 1-byte frame one
// day later and a 300-byte frame whose wire size is 1514.
TEST_F(PcapLoaderTest, ReadsEveryLayoutAndByteOrder) {
    const std::vector<tLayoutCase> cases = {
        {{false, false, false}, "PCAP Format found: Standard"},
        {{true, false, false}, "PCAP Format found: Standard Byte Swapped"},
        {{false, true, false}, "PCAP Format found: Modified Standard"},
        {{true, true, false}, "PCAP Format found: Modified Byte Swapped"},
        {{false, false, true}, "PCAP Format found: NanoSecond Standard"},
        {{true, false, true}, "PCAP Format found: NanoSecond Byte Swapped"},
    };
    // SCOPED_TRACE tags each failure with the layout's message, so a failing layout can be told
    // apart inside the loop.
    for (const tLayoutCase& c : cases) {
        SCOPED_TRACE(c.Message);
        const bool nano = c.Layout.Nanoseconds;
        tPcapBuilder builder(c.Layout);
        // The fractions are given in the file's own unit: 123,456 microseconds and 123,456,789
        // nanoseconds both land in the first second, and 999,999 or 999,999,999 is the largest
        // fraction below a full second.
        builder.Record(Feb15, nano ? 123'456'789 : 123'456, tPcapBuilder::Counting(60))
            .Record(Feb15 + 86'400, 0, tPcapBuilder::Counting(1, 9))
            .Record(Feb15 + 1, nano ? 999'999'999 : 999'999, tPcapBuilder::Counting(300, 5), -1, 1514);
        const std::string path = dir.Write("layout.pcap", builder.bytes);
        // The file is first recognised as pcap by its content before the loader reads it.
        ASSERT_EQ(getCaptureFileType(path), cfPCAP);

        tLoaded loaded = ReadAll(path);
        const tPCAPLoader& loader = *loaded.Loader;
        // The format message is the only one logged: none of these records needs fixing.
        ASSERT_EQ(loader.MessageCount(), 1);
        EXPECT_EQ(loader.MessageList()[0].MessageText, c.Message);
        EXPECT_EQ(loader.MessageList()[0].Severity, msInfo);
        EXPECT_EQ(loader.MessageList()[0].CodeLocation, "tPCAPLoader.readTraceFileheader");
        EXPECT_EQ(loader.ByteSwappedFile(), c.Layout.BigEndian);
        EXPECT_EQ(loader.ModifiedFileFormat(), c.Layout.Modified);
        // Precision is 3 for nanosecond files and 2 for microsecond files.
        EXPECT_EQ(loader.Precision(), nano ? 3 : 2);
        EXPECT_EQ(loader.MajorVersion(), 2);
        EXPECT_EQ(loader.MinorVersion(), 4);
        EXPECT_EQ(loader.SnapLength(), 65535u);
        EXPECT_EQ(loader.LinkType(), 1u);
        EXPECT_EQ(loader.Channels(), 1);
        EXPECT_EQ(loader.Status(), lsSuccess);
        EXPECT_TRUE(loader.EndOfFile());
        EXPECT_FALSE(loader.ReadFailed());
        EXPECT_EQ(loader.TotalFramesRead(), 3);
        // After a full read the position stands at the end of the file, so no trailing bytes are
        // left unread.
        EXPECT_EQ(loader.Position(), loader.Filesize());

        ASSERT_EQ(loaded.Frames.size(), 3u);
        // Record headers are 16 bytes in the standard layout and 24 in the modified one; the file
        // header before the first record is 24 bytes.
        const int64_t header = c.Layout.Modified ? 24 : 16;
        // Each record starts behind the previous record's header and data: standard gives 24, 100
        // and 141; modified gives 24, 108 and 157.
        const std::vector<int64_t> offsets = {24, 24 + header + 60, 24 + 2 * header + 61};
        const std::vector<uint32_t> sizes = {60, 1, 300};
        // The first two records store their whole frame, so wire size equals captured size; the
        // third stores 300 of 1514 bytes.
        const std::vector<uint32_t> wires = {60, 1, 1514};
        // Times print with a nanosecond fraction: a microsecond file's 123,456 shows as 123456000,
        // and a zero fraction shows as just 0.
        const std::vector<std::string> times = {"2020-02-15 01:02:03.000+" + std::string(nano ? "123456789" : "123456000"),
                                                "2020-02-16 01:02:03.000+0",
                                                "2020-02-15 01:02:04.000+" + std::string(nano ? "999999999" : "999999000")};
        for (size_t i = 0; i < 3; ++i) {
            const tRawFrame& f = loaded.Frames[i];
            EXPECT_EQ(f.FileFrameID(), i + 1);
            EXPECT_EQ(f.FileOffset(), offsets[i]);
            EXPECT_EQ(f.FrameSize(), sizes[i]);
            EXPECT_EQ(f.WireSize(), wires[i]);
            EXPECT_EQ(TimeText(f), times[i]);
            EXPECT_EQ(f.LinkType(), 1u);
            EXPECT_EQ(f.InterfaceID(), 0u);
            EXPECT_EQ(f.FrameFileType(), tftPCAP);
            EXPECT_EQ(f.InterfaceLinkID(), loader.PacketLinkID());
        }
        EXPECT_EQ(FrameBytes(loaded.Frames[0]), tPcapBuilder::Counting(60));
        EXPECT_EQ(FrameBytes(loaded.Frames[2]), tPcapBuilder::Counting(300, 5));
        // Ticks count microseconds of the day: 01:02:04 is 3,724 seconds, or 3,724,000,000 µs,
        // plus 999,999 µs. A nanosecond file's 999,999,999 ns gives the same value, so the three
        // last digits are dropped.
        EXPECT_EQ(loaded.Frames[2].Ticks(), 3'724'000'000 + 999'999);

        // A pcap file has no interface blocks, so the loader makes up one generic interface with
        // the header's link type and a fixed speed of 100 Mbit/s.
        ASSERT_EQ(loader.CaptureInterfaces().GetCount(), 1);
        const tCaptureInterface* iface = loader.CaptureInterfaces().getInterfaceByIndex(0);
        ASSERT_NE(iface, nullptr);
        EXPECT_EQ(iface->Name(), "Unknown");
        EXPECT_EQ(iface->Description(), "Generic Interface from PCAP File");
        EXPECT_EQ(iface->SpeedBPS(), 100'000'000u);
        EXPECT_EQ(iface->LinkType(), 1u);
        EXPECT_EQ(iface->Origin(), ioFromFile);
        EXPECT_EQ(iface->PacketLinkID(), loader.PacketLinkID());
    }
}

TEST_F(PcapLoaderTest, MapsNetworkTypesToLinkTypes) {
    struct tCase {
        uint32_t Network;
        bool AIX;
        uint32_t LinkType;
    };
    // The header's number is the LINKTYPE number, as in a pcapng interface block: it passes
    // as it is, also where the walk does not start (192). Version 2.2 files number interface
    // kinds their own way; those of no LINKTYPE give the unknown link type, not 0 (BSD
    // loopback).
    const std::vector<tCase> cases = {
        {1, false, 1},     {6, false, 6},     {7, false, 7},     {8, false, 8},     {9, false, 9},
        {10, false, 10},   {12, false, 12},   {14, false, 14},   {50, false, 50},   {101, false, 101},
        {104, false, 104}, {108, false, 108}, {113, false, 113}, {178, false, 178}, {228, false, 228},
        {229, false, 229}, {276, false, 276}, {127, false, 127}, {105, false, 105}, {0, false, 0},
        {192, false, 192}, {6, true, 1},      {7, true, 101},    {9, true, 6},      {15, true, 10},
        {1, true, kUnknownLinkType},          {101, true, kUnknownLinkType},        {0, true, kUnknownLinkType},
    };
    // The second argument marks version 2.2 numbering; each case prints its inputs when it fails.
    for (const tCase& c : cases)
        EXPECT_EQ(tPCAPLoader::LinkTypeOfNetworkType(c.Network, c.AIX), c.LinkType) << c.Network << " " << c.AIX;

    // In a file: the header's network type passes to the frames; its upper bits carry the
    // FCS length (0x30000001: Ethernet frames with a 4-byte FCS) and are no part of the
    // link type.
    const std::vector<std::pair<uint32_t, uint32_t>> inFile = {
        {127, 127}, {192, 192}, {228, 228}, {0, 0}, {0x3000'0001, 1}, {0x1000'0071, 113}};
    for (const auto& [network, linkType] : inFile) {
        SCOPED_TRACE(network);
        tPcapLayout layout;
        layout.Network = network;
        // The same file name is written again for each case; every case reads one 3-byte record.
        const std::string path = dir.Write("link.pcap", tPcapBuilder(layout).Record(0, 0, {1, 2, 3}).bytes);
        tLoaded loaded = ReadAll(path);
        EXPECT_EQ(loaded.Loader->NetworkType(), network);
        EXPECT_EQ(loaded.Loader->LinkType(), linkType);
        ASSERT_EQ(loaded.Frames.size(), 1u);
        EXPECT_EQ(loaded.Frames[0].LinkType(), linkType);
    }
}

// A minor version of 2 alone marks the file: AIXFile() is true and precision is nanoseconds
// although the layout does not ask for a nanosecond magic, and network 6 maps to link type 1.
TEST_F(PcapLoaderTest, ReadsVersion22FilesWithNanosecondsAndTheirLinkTypes) {
    for (bool bigEndian : {false, true}) {
        tPcapLayout layout;
        layout.BigEndian = bigEndian;
        layout.Minor = 2;
        layout.Network = 6;
        const std::string path =
            dir.Write("aix.pcap", tPcapBuilder(layout).Record(Feb15, 123'456'789, tPcapBuilder::Counting(20)).bytes);
        tLoaded loaded = ReadAll(path);
        EXPECT_TRUE(loaded.Loader->AIXFile());
        EXPECT_EQ(loaded.Loader->Precision(), 3);
        EXPECT_EQ(loaded.Loader->LinkType(), 1u);
        ASSERT_EQ(loaded.Frames.size(), 1u);
        EXPECT_EQ(TimeText(loaded.Frames[0]), "2020-02-15 01:02:03.000+123456789");
        EXPECT_EQ(loaded.Frames[0].LinkType(), 1u);
    }
}

// Each bad header must throw tInOutError with its exact text and leave HeaderRead() false.
TEST_F(PcapLoaderTest, RejectsBadHeadersWithTheirTexts) {
    // A builder with no records gives just the 24-byte file header.
    std::vector<uint8_t> valid = tPcapBuilder().bytes;
    std::vector<uint8_t> version1 = valid;
    // Bytes 4 and 5 are overwritten to give a major version of 1, which the loader does not
    // support.
    version1[4] = 1;
    version1[5] = 0;
    std::vector<uint8_t> badMagic = valid;
    // Only the first magic byte is changed, so the rest of the header stays valid.
    badMagic[0] = 0xD5;
    const std::string tooShort = "Error: PCAP file too short (PCAPLoader.readTraceFileheader).";
    // An empty file, 3, 4 and 20 bytes are all shorter than the 24-byte header and give the same
    // text before the magic is judged.
    const std::vector<std::pair<std::vector<uint8_t>, std::string>> cases = {
        {{}, tooShort},
        {{0xD4, 0xC3, 0xB2}, tooShort},
        {std::vector<uint8_t>(valid.begin(), valid.begin() + 20), tooShort},
        {std::vector<uint8_t>(valid.begin(), valid.begin() + 4), tooShort},
        {badMagic, "Error: PCAP file format unknown (PCAPLoader.readTraceFileheader)."},
        {version1, "Error: Unsupported PCAP version (PCAPLoader.readTraceFileheader)."},
    };
    for (const auto& [content, text] : cases) {
        const std::string path = dir.Write("bad.pcap", content);
        // The header is read by hand here, not through OpenPcap, so the exception reaches the
        // test.
        tPCAPLoader loader(path, 0, true);
        loader.openFile();
        try {
            loader.readTraceFileheader();
            ADD_FAILURE() << "accepted a header of " << content.size() << " bytes";
        } catch (const tInOutError& e) {
            EXPECT_EQ(e.what(), text) << content.size();
        }
        EXPECT_FALSE(loader.HeaderRead());
    }
    // Nothing is read before the header.
    tPCAPLoader unread(dir.Write("ok.pcap", valid), 0, true);
    unread.openFile();
    EXPECT_THROW(unread.readBatchFromDisk(), tInOutError);
    EXPECT_THROW(unread.readSingleFrameFromDisk(1), tInOutError);
}

// With no records behind the header, EndOfFile() is already true after opening. A batch read still
// succeeds with zero frames, and asking for frame 1 gives nullopt instead of throwing.
TEST_F(PcapLoaderTest, HeaderOnlyFileHasNoFrames) {
    auto loader = OpenPcap(dir.Write("empty.pcap", tPcapBuilder().bytes));
    EXPECT_TRUE(loader->HeaderRead());
    EXPECT_TRUE(loader->EndOfFile());
    loader->readBatchFromDisk();
    EXPECT_EQ(loader->FramesAvailable(), 0);
    EXPECT_EQ(loader->Status(), lsSuccess);
    EXPECT_EQ(loader->readSingleFrameFromDisk(1), std::nullopt);
}

// The first record stores 1,600 bytes but claims a wire size of 1,514; the second follows right
// behind it.
TEST_F(PcapLoaderTest, CutsCapturedSizeToWireSizeAndKeepsReadingBehindIt) {
    tPcapBuilder builder;
    builder.Record(Feb15, 0, tPcapBuilder::Counting(1600), 1600, 1514).Record(Feb15, 1, tPcapBuilder::Counting(40, 7));
    const std::string path = dir.Write("fix.pcap", builder.bytes);

    tLoaded fixed = ReadAll(path);
    ASSERT_EQ(fixed.Frames.size(), 2u);
    EXPECT_EQ(fixed.Frames[0].FrameSize(), 1514u);
    EXPECT_EQ(fixed.Frames[0].WireSize(), 1514u);
    EXPECT_EQ(FrameBytes(fixed.Frames[0]), tPcapBuilder::Counting(1514));
    // MessageList()[0] is the format message, so the fix is message 1, of major severity and tied
    // to frame 1.
    EXPECT_EQ(LastMessage(*fixed.Loader),
              "Fixing bad Capture size of 1600 bytes larger than wire size (1514 bytes) detected for frame #1");
    EXPECT_EQ(fixed.Loader->MessageList()[1].Severity, msMajor);
    EXPECT_EQ(fixed.Loader->MessageList()[1].FrameIndex, 1);
    // The record still stores 1600 bytes: the next record starts behind them.
    EXPECT_EQ(fixed.Frames[1].FileOffset(), 24 + 16 + 1600);
    EXPECT_EQ(FrameBytes(fixed.Frames[1]), tPcapBuilder::Counting(40, 7));
    EXPECT_EQ(fixed.Loader->Status(), lsSuccess);

    // With fixing switched off the same file keeps the captured size of 1,600 and logs only the
    // format message.
    auto loader = std::make_unique<tPCAPLoader>(path, 0, true);
    loader->SetFixLoadErrors(false);
    loader->openFile();
    loader->readTraceFileheader();
    loader->readBatchFromDisk();
    ASSERT_EQ(loader->FramesAvailable(), 2);
    EXPECT_EQ(loader->FrameAt(1).FrameSize(), 1600u);
    EXPECT_EQ(loader->FrameAt(1).WireSize(), 1514u);
    EXPECT_EQ(loader->MessageCount(), 1);
}

// Records of more than 65,535 bytes are real (GRO/TSO and BIG TCP captures under a snap
// length of 262,144): their frame keeps the first 65,535 bytes and reading goes on. A
// larger captured length cannot be a pcap record and ends the file.
TEST_F(PcapLoaderTest, OversizedRecordsAreCutOrEndTheFile) {
    // Both sizes are above 65,535 and at most 262,144, so the frame is cut and the third record is
    // still read.
    for (const size_t size : {size_t{70'000}, size_t{262'144}}) {
        SCOPED_TRACE(size);
        tPcapBuilder builder;
        builder.Record(Feb15, 0, tPcapBuilder::Counting(10))
            .Record(Feb15, 0, tPcapBuilder::Counting(size))
            .Record(Feb15, 0, tPcapBuilder::Counting(12));
        tLoaded loaded = ReadAll(dir.Write("big.pcap", builder.bytes));
        ASSERT_EQ(loaded.Frames.size(), 3u);
        EXPECT_EQ(loaded.Frames[1].FrameSize(), 65'535u);
        EXPECT_EQ(loaded.Frames[1].WireSize(), size);
        const std::vector<uint8_t> head = tPcapBuilder::Counting(size);
        // The cut keeps the head of the record: the first 65,535 bytes of the counting pattern.
        EXPECT_EQ(FrameBytes(loaded.Frames[1]), std::vector<uint8_t>(head.begin(), head.begin() + 65'535));
        EXPECT_EQ(FrameBytes(loaded.Frames[2]), tPcapBuilder::Counting(12));
        EXPECT_EQ(loaded.Loader->Status(), lsSuccess);
        EXPECT_EQ(LastMessage(*loaded.Loader), "capture size exceeds maximum in frame #2, frame cut to 65535 bytes");
    }

    // 262,145 bytes is one above the largest size that may be cut, so reading stops at the second
    // record.
    tPcapBuilder builder;
    builder.Record(Feb15, 0, tPcapBuilder::Counting(10))
        .Record(Feb15, 0, std::vector<uint8_t>(262'145, 1))
        .Record(Feb15, 0, tPcapBuilder::Counting(10));
    tLoaded loaded = ReadAll(dir.Write("huge.pcap", builder.bytes));
    // Only the frame before the oversized record survives; status becomes lsReadFailed and the
    // message is critical.
    ASSERT_EQ(loaded.Frames.size(), 1u);
    EXPECT_EQ(loaded.Loader->Status(), lsReadFailed);
    EXPECT_TRUE(loaded.Loader->ReadFailed());
    EXPECT_TRUE(loaded.Loader->EndOfFile());
    EXPECT_EQ(LastMessage(*loaded.Loader), "capture size exceeds maximum in frame #2, aborting");
    EXPECT_EQ(loaded.Loader->MessageList()[1].Severity, msCritical);
}

// Full file: 24-byte header, 16 + 1,500 bytes for the first record and 16 + 100 for the second,
// 1,656 bytes in all.
TEST_F(PcapLoaderTest, TruncatedTailKeepsTheFramesBeforeIt) {
    tPcapBuilder builder;
    builder.Record(Feb15, 0, tPcapBuilder::Counting(1500)).Record(Feb15, 1, tPcapBuilder::Counting(100));
    const std::vector<uint8_t> full = builder.bytes;
    struct tCase {
        const char* Name;
        size_t CutBytes;
        std::string Message;
    };
    // Cutting 106 bytes leaves 10 of the second record header's 16 bytes. Cutting 1 or 100 leaves
    // that header whole but its data short; it starts at 24 + 16 + 1,500 = 1,540.
    const std::vector<tCase> cases = {
        {"record header cut short", 100 + 6, "Error: unexpected end of PCAP file (PCAPLoader.readBatchFromDisk)."},
        {"record data cut short", 1, "Error while reading frame #2 from PCAP at offset 1,540"},
        {"only the record header left", 100, "Error while reading frame #2 from PCAP at offset 1,540"},
    };
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The cut is taken from the end of the full file's bytes.
        const std::vector<uint8_t> cut(full.begin(), full.end() - static_cast<std::ptrdiff_t>(c.CutBytes));
        tLoaded loaded = ReadAll(dir.Write("cut.pcap", cut));
        ASSERT_EQ(loaded.Frames.size(), 1u);
        EXPECT_EQ(FrameBytes(loaded.Frames[0]), tPcapBuilder::Counting(1500));
        EXPECT_EQ(LastMessage(*loaded.Loader), c.Message);
        // Each case logs its error against frame 2, keeps frame 1 intact, and ends with
        // lsIncompleteFile, not lsReadFailed.
        EXPECT_EQ(loaded.Loader->MessageList()[1].FrameIndex, 2);
        EXPECT_EQ(loaded.Loader->Status(), lsIncompleteFile);
        EXPECT_TRUE(loaded.Loader->EndOfFile());
        EXPECT_FALSE(loaded.Loader->ReadFailed());
        EXPECT_EQ(loaded.Loader->TotalFramesRead(), 1);
    }
}

// Ten records of 10 to 19 bytes read with at most three frames per batch.
TEST_F(PcapLoaderTest, HonoursTheBatchBoundAndReportsItsBytePosition) {
    tPcapBuilder builder;
    for (uint8_t i = 0; i < 10; ++i) builder.Record(Feb15 + i, 0, tPcapBuilder::Counting(10 + i, i));
    const std::string path = dir.Write("ten.pcap", builder.bytes);
    tPCAPLoader loader(path, 0, true);
    loader.SetMaxFramesInMem(3);
    loader.openFile();
    loader.readTraceFileheader();
    // Right after the header the read position is 24, the first record's offset.
    EXPECT_EQ(loader.Position(), 24);

    std::vector<int32_t> batchSizes;
    std::vector<uint32_t> seen;
    for (;;) {
        loader.readBatchFromDisk();
        const int32_t n = loader.FramesAvailable();
        batchSizes.push_back(n);
        // A batch with no frames marks the end of the file; the loop stops there.
        if (n == 0) break;
        // Frames in a batch are numbered from 1, so FrameAt(n) is the last one.
        const tRawFrame& last = loader.FrameAt(n);
        // The read position stands right behind the batch's last record.
        EXPECT_EQ(loader.Position(), last.FileOffset() + 16 + last.FrameSize());
        // getRawFrame gives each frame by value, so the sizes are recorded in file order across
        // batches.
        for (int32_t i = 1; i <= n; ++i) seen.push_back(loader.getRawFrame(i).FrameSize());
    }
    // Ten frames at three per batch give batches of 3, 3, 3 and 1, then an empty one.
    EXPECT_EQ(batchSizes, (std::vector<int32_t>{3, 3, 3, 1, 0}));
    EXPECT_EQ(seen, (std::vector<uint32_t>{10, 11, 12, 13, 14, 15, 16, 17, 18, 19}));
    EXPECT_EQ(loader.Position(), loader.Filesize());
    EXPECT_EQ(loader.TotalFramesRead(), 10);
    EXPECT_GE(loader.FPS(), 0);
    // A further read after the end still gives an empty batch instead of failing.
    loader.readBatchFromDisk();
    EXPECT_EQ(loader.FramesAvailable(), 0);
}

TEST_F(PcapLoaderTest, BoundsABatchOfLargeFramesByItsBytes) {
    // Frames of 60,000 bytes: far fewer of them than the frame bound fill a batch.
    constexpr uint32_t kSize = 60'000;
    // A batch is full at the first frame that brings its bytes to MaxBatchBytes, so it holds
    // MaxBatchBytes / 60,000 frames rounded up.
    constexpr int32_t kPerBatch = static_cast<int32_t>((tTraceLoader::MaxBatchBytes + kSize - 1) / kSize);
    // Two full batches plus 10 frames leave a last batch of exactly 10.
    constexpr int32_t kFrames = 2 * kPerBatch + 10;
    tPcapBuilder builder;
    const std::vector<uint8_t> payload(kSize, 0x5A);
    for (int32_t i = 0; i < kFrames; ++i) builder.Record(Feb15 + static_cast<uint32_t>(i), 0, payload);
    const std::string path = dir.Write("large.pcap", builder.bytes);
    tPCAPLoader loader(path, 0, true);
    // The frame bound of 65,536 is far above kPerBatch, so only the byte bound ends a batch.
    loader.SetMaxFramesInMem(65'536);
    loader.openFile();
    loader.readTraceFileheader();
    std::vector<int32_t> batchSizes;
    for (;;) {
        loader.readBatchFromDisk();
        const int32_t n = loader.FramesAvailable();
        if (n == 0) break;
        batchSizes.push_back(n);
        int64_t bytes = 0;
        for (int32_t i = 1; i <= n; ++i) bytes += loader.FrameAt(i).FrameSize();
        // Full at the first frame that reaches the byte bound.
        EXPECT_LT(bytes - kSize, tTraceLoader::MaxBatchBytes);
        // The last byte of the batch's last frame is checked, so the frame that crossed the bound
        // keeps its whole payload.
        EXPECT_EQ(loader.FrameAt(n).Bytes()[kSize - 1], 0x5A);
    }
    EXPECT_EQ(batchSizes, (std::vector<int32_t>{kPerBatch, kPerBatch, 10}));
    EXPECT_EQ(loader.TotalFramesRead(), kFrames);
}

// Exposes how many byte blocks the loader holds for its frames.
class tBlockCountingLoader : public tPCAPLoader {
public:
    using tPCAPLoader::tPCAPLoader;
    // prot_FrameBytes is the loader's frame byte arena; the count shows how many blocks it holds
    // at this moment.
    size_t BlocksHeld() const { return prot_FrameBytes.BlocksHeld(); }
};

TEST_F(PcapLoaderTest, FramesTakenOutOfABatchOutliveLaterBatchesAndTheLoader) {
    // Frames of varied sizes and contents, read in small batches; every 7th frame taken
    // out is kept, the others are dropped at once as the scan does.
    constexpr int32_t kFrames = 3000;
    tPcapBuilder builder;
    // Sizes run from 60 to 1,514 bytes, as i * 131 % 1455 lies between 0 and 1,454, and each
    // frame's pattern starts from its own index.
    auto payload = [](int32_t i) { return tPcapBuilder::Counting(60 + static_cast<size_t>(i) * 131 % 1455, static_cast<uint8_t>(i)); };
    for (int32_t i = 0; i < kFrames; ++i) builder.Record(Feb15, static_cast<uint32_t>(i), payload(i));
    const std::string path = dir.Write("kept.pcap", builder.bytes);

    // kept and peeked are checked after the loader has been destroyed at the end of the block
    // below.
    std::vector<tRawFrame> kept;
    std::vector<tRawFrame> peeked;
    size_t mostBlocks = 0;
    {
        tBlockCountingLoader loader(path, 0, true);
        // 3,000 frames at 100 per batch give 30 batches.
        loader.SetMaxFramesInMem(100);
        loader.openFile();
        loader.readTraceFileheader();
        int32_t index = 0;
        for (;;) {
            loader.readBatchFromDisk();
            const int32_t n = loader.FramesAvailable();
            if (n == 0) break;
            // A copy of a frame still in its batch is a frame of its own.
            peeked.emplace_back(loader.FrameAt(n));
            for (int32_t i = 1; i <= n; ++i, ++index) {
                tRawFrame frame = loader.getRawFrame(i);
                // Frames 0, 7, 14 and so on are kept; the others are destroyed at the end of each
                // pass of the loop.
                if (index % 7 == 0) kept.push_back(std::move(frame));
            }
            mostBlocks = std::max(mostBlocks, loader.BlocksHeld());
        }
        EXPECT_EQ(index, kFrames);
    }
    // Kept frames pin their blocks; the loader still keeps a bounded number.
    EXPECT_LE(mostBlocks, tFrameByteArena::MaxRetiredBlocks + 1);
    // Indexes 0 to 2,999 in steps of 7 give (3,000 + 6) / 7 = 429 kept frames.
    ASSERT_EQ(kept.size(), static_cast<size_t>((kFrames + 6) / 7));
    for (size_t k = 0; k < kept.size(); ++k) {
        const int32_t i = static_cast<int32_t>(k * 7);
        EXPECT_EQ(FrameBytes(kept[k]), payload(i)) << "frame " << i;
        EXPECT_EQ(kept[k].FileFrameID(), static_cast<uint64_t>(i + 1));
    }
    // One copy per batch, each of that batch's last frame, index b * 100 + 99.
    ASSERT_EQ(peeked.size(), static_cast<size_t>(kFrames / 100));
    for (size_t b = 0; b < peeked.size(); ++b) EXPECT_EQ(FrameBytes(peeked[b]), payload(static_cast<int32_t>(b * 100 + 99)));
}

// Reading in place: the batch frames read their bytes where the file is mapped, frames
// taken out or copied have bytes of their own and outlive the loader, and every frame is
// the one a copying loader gives (a record cut to 65,535 bytes and one cut to its wire
// size among them).
TEST_F(PcapLoaderTest, ReadsFramesInPlaceWhenAsked) {
    tPcapBuilder builder;
    // The five records are a plain frame, one cut to 65,535 bytes, one cut to its wire size, an
    // empty one and a 1,500-byte frame.
    builder.Record(Feb15, 0, tPcapBuilder::Counting(60, 1))
        .Record(Feb15, 1, tPcapBuilder::Counting(70'000, 2))
        .Record(Feb15, 2, tPcapBuilder::Counting(1600, 3), 1600, 1514)
        .Record(Feb15, 3, {})
        .Record(Feb15, 4, tPcapBuilder::Counting(1500, 4));
    const std::string path = dir.Write("inplace.pcap", builder.bytes);
    // A loader that copies frames gives the reference bytes, sizes, offsets and times for the
    // in-place read.
    const tLoaded copied = ReadAll(path);
    ASSERT_EQ(copied.Frames.size(), 5u);

    std::vector<tRawFrame> taken;
    {
        std::unique_ptr<tPCAPLoader> loader = OpenPcap(path);
        // Reading in place is off by default and is switched on before the first batch.
        EXPECT_FALSE(loader->FramesReadInPlace());
        loader->SetFramesReadInPlace(true);
        // Two frames per batch give batches of 2, 2 and 1.
        loader->SetMaxFramesInMem(2);
        size_t k = 0;
        for (;;) {
            loader->readBatchFromDisk();
            const int32_t n = loader->FramesAvailable();
            if (n == 0) break;
            for (int32_t i = 1; i <= n; ++i, ++k) {
                SCOPED_TRACE(k);
                ASSERT_LT(k, copied.Frames.size());
                const tRawFrame& frame = loader->FrameAt(i);
                // Only frames with bytes read in place; the empty record has nothing to point at.
                EXPECT_EQ(frame.ReadsInPlace(), frame.FrameSize() > 0);
                EXPECT_EQ(FrameBytes(frame), FrameBytes(copied.Frames[k]));
                EXPECT_EQ(frame.FrameSize(), copied.Frames[k].FrameSize());
                EXPECT_EQ(frame.WireSize(), copied.Frames[k].WireSize());
                EXPECT_EQ(frame.FileOffset(), copied.Frames[k].FileOffset());
                EXPECT_EQ(TimeText(frame), TimeText(copied.Frames[k]));
                // A frame taken out gets bytes of its own, so ReadsInPlace() is false for it even
                // while the loader is open.
                taken.push_back(loader->getRawFrame(i));
                EXPECT_FALSE(taken.back().ReadsInPlace());
            }
        }
        EXPECT_EQ(k, copied.Frames.size());
    }
    ASSERT_EQ(taken.size(), copied.Frames.size());
    // The taken frames are compared after the loader and its mapping are gone.
    for (size_t k = 0; k < taken.size(); ++k) EXPECT_EQ(FrameBytes(taken[k]), FrameBytes(copied.Frames[k])) << k;
}

TEST_F(PcapLoaderTest, DroppedFramesLetTheLoaderReuseItsBlocks) {
    // About 24 MiB of frames in batches of at most 1,000; a reader that drops each frame
    // lets the next batches reuse the same few blocks.
    tPcapBuilder builder;
    const std::vector<uint8_t> payload = tPcapBuilder::Counting(1500);
    // 16,000 records of 1,500 bytes, read 1,000 per batch.
    for (int32_t i = 0; i < 16'000; ++i) builder.Record(Feb15, static_cast<uint32_t>(i), payload);
    const std::string path = dir.Write("reuse.pcap", builder.bytes);
    tBlockCountingLoader loader(path, 0, true);
    loader.SetMaxFramesInMem(1000);
    loader.openFile();
    loader.readTraceFileheader();
    size_t mostBlocks = 0;
    int64_t frames = 0;
    for (;;) {
        loader.readBatchFromDisk();
        const int32_t n = loader.FramesAvailable();
        if (n == 0) break;
        // Each frame is taken out, checked and destroyed at once, so no frame keeps a block from
        // an earlier batch.
        for (int32_t i = 1; i <= n; ++i, ++frames) ASSERT_EQ(FrameBytes(loader.getRawFrame(i)), payload);
        mostBlocks = std::max(mostBlocks, loader.BlocksHeld());
    }
    EXPECT_EQ(frames, 16'000);
    // 1,000 frames of 1,500 bytes fill three blocks and part of a fourth.
    EXPECT_LE(mostBlocks, 1000 * 1504 / tFrameByteArena::BlockSize + 2);
}

// Four records of 20 to 23 bytes, each with its own pattern.
TEST_F(PcapLoaderTest, ReadsSingleFramesByNumberAndOffset) {
    tPcapBuilder builder;
    for (uint8_t i = 0; i < 4; ++i) builder.Record(Feb15 + i, 0, tPcapBuilder::Counting(20 + i, i));
    auto loader = OpenPcap(dir.Write("four.pcap", builder.bytes));

    // Frame numbers start at 1; the loader walks the records from the start to reach the third.
    auto third = loader->readSingleFrameFromDisk(3);
    ASSERT_TRUE(third.has_value());
    EXPECT_EQ(third->FileFrameID(), 3u);
    // The third record starts behind the file header, two record headers and 20 + 21 data bytes:
    // 24 + 32 + 41 = 97.
    EXPECT_EQ(third->FileOffset(), 24 + 16 * 2 + 20 + 21);
    EXPECT_EQ(FrameBytes(*third), tPcapBuilder::Counting(22, 2));

    // The frame ID is taken from the second argument, not counted, so the frame read at the third
    // record's offset reports 9.
    auto byOffset = loader->readSingleFrameByOffset(third->FileOffset(), 9);
    ASSERT_TRUE(byOffset.has_value());
    EXPECT_EQ(byOffset->FileFrameID(), 9u);
    EXPECT_EQ(FrameBytes(*byOffset), FrameBytes(*third));

    // A number past the last frame gives nullopt, while 0 is rejected with an exception.
    EXPECT_EQ(loader->readSingleFrameFromDisk(5), std::nullopt);
    try {
        (void)loader->readSingleFrameFromDisk(0);
        ADD_FAILURE();
    } catch (const tInOutError& e) {
        EXPECT_STREQ(e.what(), "Error: invalid frame index of 0 (PCAPLoader.readSingleFrameFromDisk).");
    }
    try {
        (void)loader->readSingleFrameByOffset(loader->Filesize() - 10, 1);
        ADD_FAILURE();
    } catch (const tInOutError& e) {
        EXPECT_STREQ(e.what(), "Error: unexpected end of PCAP file (PCAPLoader.readBatchFromDisk).");
    }

    // A walk that meets a record header cut short fails the same way.
    std::vector<uint8_t> cut = builder.bytes;
    // 66 bytes keep the first record whole and 6 bytes of the second record's header.
    cut.resize(24 + 16 + 20 + 6);
    auto cutLoader = OpenPcap(dir.Write("cut.pcap", cut));
    EXPECT_TRUE(cutLoader->readSingleFrameFromDisk(1).has_value());
    try {
        (void)cutLoader->readSingleFrameFromDisk(3);
        ADD_FAILURE();
    } catch (const tInOutError& e) {
        EXPECT_STREQ(e.what(), "Error: unexpected end of PCAP file (PCAPLoader.readBatchFromDisk).");
    }
}

// Two records with the same 64 bytes and different times are both kept by default.
TEST_F(PcapLoaderTest, DropsDuplicatesOnlyWhenAsked) {
    tPcapBuilder builder;
    builder.Record(Feb15, 100, tPcapBuilder::Counting(64)).Record(Feb15, 400, tPcapBuilder::Counting(64));
    const std::string path = dir.Write("dupes.pcap", builder.bytes);
    EXPECT_EQ(ReadAll(path).Frames.size(), 2u);

    tPCAPLoader loader(path, 0, true);
    // With a frame CRC check the second record is dropped from the batch but still counted in
    // TotalFramesRead().
    loader.SetDupeCheckMethod(dcFrameCRC);
    loader.openFile();
    loader.readTraceFileheader();
    loader.readBatchFromDisk();
    EXPECT_EQ(loader.FramesAvailable(), 1);
    EXPECT_EQ(loader.FrameDuplicatesFound(), 1);
    EXPECT_EQ(loader.TotalFrameDuplicatesFound(), 1);
    EXPECT_EQ(loader.TotalFramesRead(), 2);
}

// A time zone, a record's seconds and the local time text its frame must show.
struct tZoneCase {
    const char* Zone;
    uint32_t Seconds;
    const char* Expected;
};

TEST_F(PcapLoaderTest, ConvertsRecordTimesToLocalTime) {
    // Every record has a nanosecond fraction of 5, shown as +5; at time 0 in UTC the text holds
    // only the date.
    const std::vector<tZoneCase> cases = {
        {"UTC", 0, "1970-01-01+5"},
        {"Asia/Kolkata", 0, "1970-01-01 05:30:00.000+5"},
        {"Asia/Kolkata", Feb15, "2020-02-15 06:32:03.000+5"},
        // 23:59:59 UTC is the next morning in India.
        {"Asia/Kolkata", 1'581'811'199, "2020-02-16 05:29:59.000+5"},
        // Sydney keeps daylight saving time in the southern summer (UTC+11), not in July (UTC+10).
        {"Australia/Sydney", Feb15, "2020-02-15 12:02:03.000+5"},
        {"Australia/Sydney", 1'594'774'923, "2020-07-15 11:02:03.000+5"},
        {"Europe/Berlin", Feb15, "2020-02-15 02:02:03.000+5"},
        {"Europe/Berlin", 1'594'774'923, "2020-07-15 03:02:03.000+5"},
        // West of UTC the date goes back.
        {"America/St_Johns", Feb15, "2020-02-14 21:32:03.000+5"},
    };
    for (const tZoneCase& c : cases) {
        // The zone scope set here replaces the fixture's UTC for one case.
        tZoneScope zone(c.Zone);
        tPcapLayout layout;
        layout.Nanoseconds = true;
        const std::string path = dir.Write("zone.pcap", tPcapBuilder(layout).Record(c.Seconds, 5, {1, 2}).bytes);
        tLoaded loaded = ReadAll(path);
        ASSERT_EQ(loaded.Frames.size(), 1u);
        EXPECT_EQ(TimeText(loaded.Frames[0]), c.Expected) << c.Zone << " " << c.Seconds;
    }
}

// Records of one second share its conversion to local time: frames in the same second,
// in the next, across both daylight saving changes and back to an earlier second each get
// the time of their own instant. Berlin is UTC+1 in winter and UTC+2 in summer; the changes
// of 2020 fall on 29 March and 25 October at 01:00 UTC.
TEST_F(PcapLoaderTest, RecordsOfOneSecondShareItsLocalTime) {
    tZoneScope zone("Europe/Berlin");
    // One second before the spring change: 01:59:59 in Berlin's winter time.
    constexpr uint32_t SpringLast = 1'585'443'599;  // 2020-03-29 00:59:59 UTC
    constexpr uint32_t AutumnLast = 1'603'587'599;  // 2020-10-25 00:59:59 UTC
    tPcapBuilder builder;
    // Records 1 and 2 share the spring second, 3 and 4 fall after the change at 03:00:00, and 5
    // goes back to the earlier second.
    builder.Record(SpringLast, 250'000, {1})
        .Record(SpringLast, 750'000, {2})
        .Record(SpringLast + 1, 100, {3})
        .Record(SpringLast + 1, 999'999, {4})
        .Record(SpringLast, 500'000, {5})
        // Microseconds beyond a second carry into the next one.
        .Record(SpringLast, 1'500'000, {6})
        .Record(AutumnLast, 100'000, {7})
        .Record(AutumnLast + 1, 200'000, {8})
        .Record(AutumnLast + 1, 300'000, {9})
        .Record(AutumnLast, 400'000, {10});
    tLoaded loaded = ReadAll(dir.Write("dst.pcap", builder.bytes));
    std::vector<std::string> times;
    for (const tRawFrame& frame : loaded.Frames) times.push_back(TimeText(frame));
    EXPECT_EQ(times, (std::vector<std::string>{
                         "2020-03-29 01:59:59.000+250000000",
                         "2020-03-29 01:59:59.000+750000000",
                         "2020-03-29 03:00:00.000+100000",
                         "2020-03-29 03:00:00.000+999999000",
                         "2020-03-29 01:59:59.000+500000000",
                         "2020-03-29 02:00:00.000+500000000",
                         "2020-10-25 02:59:59.000+100000000",
                         "2020-10-25 02:00:00.000+200000000",
                         "2020-10-25 02:00:00.000+300000000",
                         "2020-10-25 02:59:59.000+400000000",
                     }));
}

// A UTCDelta set between batches holds from the next record on, also for a second that the
// records before it had.
TEST_F(PcapLoaderTest, UTCDeltaSetBetweenBatchesHoldsForTheSameSecond) {
    // Kolkata is UTC+5:30, so without a delta the first frame shows 06:32:03.
    tZoneScope zone("Asia/Kolkata");
    const std::string path = dir.Write("delta2.pcap", tPcapBuilder().Record(Feb15, 1, {1}).Record(Feb15, 2, {2}).bytes);
    tPCAPLoader loader(path, 0, true);
    // One frame per batch lets the delta be set between the two records of the same second.
    loader.SetMaxFramesInMem(1);
    loader.openFile();
    loader.readTraceFileheader();
    loader.readBatchFromDisk();
    ASSERT_EQ(loader.FramesAvailable(), 1);
    EXPECT_EQ(TimeText(loader.FrameAt(1)), "2020-02-15 06:32:03.000+1000");
    // From here on a fixed offset of 2 hours is used: 01:02:03 UTC shows as 03:02:03.
    loader.SetUTCDelta(2);
    loader.readBatchFromDisk();
    ASSERT_EQ(loader.FramesAvailable(), 1);
    EXPECT_EQ(TimeText(loader.FrameAt(1)), "2020-02-15 03:02:03.000+2000");
}

// A delta of -3 hours set before reading puts 01:02:03 UTC at 22:02:03 on the day before, ignoring
// the Kolkata zone.
TEST_F(PcapLoaderTest, UTCDeltaReplacesTheZone) {
    tZoneScope zone("Asia/Kolkata");
    const std::string path = dir.Write("delta.pcap", tPcapBuilder().Record(Feb15, 7, {1}).bytes);
    tPCAPLoader loader(path, 0, true);
    loader.SetUTCDelta(-3);
    loader.openFile();
    loader.readTraceFileheader();
    loader.readBatchFromDisk();
    ASSERT_EQ(loader.FramesAvailable(), 1);
    EXPECT_EQ(TimeText(loader.FrameAt(1)), "2020-02-14 22:02:03.000+7000");
}

TEST_F(PcapLoaderTest, ReadsRecordsBeyondTwoGibibytes) {
    // A sparse file of 3 GiB: the header, one record at the start and one far behind.
    const std::string path = dir.File("huge.pcap");
    // 2^31 + 1,000 bytes, beyond what a signed 32-bit offset can hold.
    const int64_t farOffset = (int64_t{1} << 31) + 1000;
    const int64_t size = int64_t{3} << 30;
    tPcapBuilder head;
    head.Record(Feb15, 0, tPcapBuilder::Counting(8));
    tPcapBuilder far;
    far.Record(Feb15 + 60, 0, tPcapBuilder::Counting(32, 3));
    // The builder's 24-byte file header is dropped, leaving only the record to write at the far
    // offset.
    const std::vector<uint8_t> farRecord(far.bytes.begin() + 24, far.bytes.end());
    {
        const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        bool ok = ::pwrite(fd, head.bytes.data(), head.bytes.size(), 0) == static_cast<ssize_t>(head.bytes.size());
        ok = ok && ::pwrite(fd, farRecord.data(), farRecord.size(), farOffset) == static_cast<ssize_t>(farRecord.size());
        ok = ok && ::ftruncate(fd, size) == 0;
        ::close(fd);
        // The test is skipped, not failed, when the file system cannot hold the sparse file.
        if (!ok) GTEST_SKIP() << "no room for a sparse file";
    }
    auto loader = OpenPcap(path);
    EXPECT_EQ(loader->Filesize(), size);
    // The far record is read by offset; it is given frame ID 2.
    auto frame = loader->readSingleFrameByOffset(farOffset, 2);
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->FileOffset(), farOffset);
    EXPECT_EQ(FrameBytes(*frame), tPcapBuilder::Counting(32, 3));
    // Feb15 + 60 seconds prints as 01:03:03 in the fixture's UTC zone.
    EXPECT_EQ(TimeText(*frame), "2020-02-15 01:03:03.000+0");
}

// Every public pcap sample is read to its end or stops with one of the loader's texts.
TEST(PcapLoaderSweep, ReadsEveryPublicPcapSafely) {
    // MORWICK_CAPTURES is a compile-time path; the test is skipped when its public folder is
    // absent.
    const std::filesystem::path folder = std::filesystem::path(MORWICK_CAPTURES) / "public";
    if (!std::filesystem::is_directory(folder)) GTEST_SKIP() << "no capture collection at " << folder;
    tZoneScope zone("UTC");
    // The only exceptions allowed while opening are the three header texts.
    const std::vector<std::string> knownErrors = {
        "Error: PCAP file too short (PCAPLoader.readTraceFileheader).",
        "Error: PCAP file format unknown (PCAPLoader.readTraceFileheader).",
        "Error: Unsupported PCAP version (PCAPLoader.readTraceFileheader).",
    };
    int files = 0;
    int64_t frames = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() != ".pcap") continue;
        const std::string path = entry.path().string();
        SCOPED_TRACE(path);
        ++files;
        // Only files whose content is pcap are read; the others still count toward files.
        if (getCaptureFileType(path) != cfPCAP) continue;  // another format under a .pcap name
        auto loader = createTraceLoader(path, 0, cfPCAP);
        ASSERT_NE(loader, nullptr);
        loader->SetMaxFramesInMem(4096);
        try {
            loader->openFile();
            loader->readTraceFileheader();
        } catch (const tInOutError& e) {
            EXPECT_NE(std::find(knownErrors.begin(), knownErrors.end(), e.what()), knownErrors.end()) << e.what();
            continue;
        }
        int64_t lastOffset = 0;
        for (;;) {
            loader->readBatchFromDisk();
            const int32_t n = loader->FramesAvailable();
            if (n == 0) break;
            for (int32_t i = 1; i <= n; ++i) {
                // Each frame must start behind the previous one, be no larger than
                // MaxFrameCaptureSize and end inside the file.
                const tRawFrame frame = loader->getRawFrame(i);
                ASSERT_GT(frame.FileOffset(), lastOffset);
                lastOffset = frame.FileOffset();
                ASSERT_LE(frame.FrameSize(), MaxFrameCaptureSize);
                ASSERT_LE(static_cast<int64_t>(frame.FileOffset() + frame.FrameSize()), loader->Filesize());
                ++frames;
            }
            ASSERT_LE(loader->Position(), loader->Filesize());
        }
        EXPECT_TRUE(loader->EndOfFile());
        // Only a file read without errors must be read to its last byte; a cut or failed file may
        // stop before it.
        if (loader->Status() == lsSuccess) {
            EXPECT_EQ(loader->Position(), loader->Filesize());
        }
    }
    // At least one .pcap file and one frame must have been seen, so an empty folder fails the
    // test.
    EXPECT_GT(files, 0);
    EXPECT_GT(frames, 0);
}

}  // namespace
}  // namespace morwick
