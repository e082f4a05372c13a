// Random access reads a record with the reader the batches read it with: a frame read by
// its number or by its offset is the frame the batches gave, in every format, and a
// record cut short at the end of the file gives the same finding on either path.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/errors.h"
#include "loader/capbuilder.h"
#include "loader/encbuilder.h"
#include "loader/loaderreading.h"
#include "loader/pcapfixture.h"
#include "loader/pcapngbuilder.h"
#include "loader/traceloader.h"

namespace morwick {
namespace {

using testing::tCapBuilder;
using testing::tENCBuilder;
using testing::tENCFrame;
using testing::tNgOption;
using testing::tPcapBuilder;
using testing::tPcapngBuilder;
using testing::tTempDir;
using testing::TextBytes;

// What a frame holds, apart from the identifiers its loader gives its interfaces.
std::string FrameFacts(const tRawFrame& frame) {
    uint64_t hash = 1469598103934665603ull;
    for (uint8_t b : frame.Bytes()) hash = (hash ^ b) * 1099511628211ull;
    std::string comments;
    for (const std::string& line : frame.Commentlist()) comments += "/" + line;
    return fmt::format("#{} @{} if{} lt{} {} t{} w{} c{} k{} fl{}:{} d{} {:016x}{}", frame.FileFrameID(),
                       frame.FileOffset(), frame.InterfaceID(), frame.LinkType(), testing::TimeText(frame),
                       frame.Ticks(), frame.WireSize(), frame.FrameSize(), static_cast<int>(frame.FrameFileType()),
                       frame.FrameFlags().Value, frame.FrameFlags().Present, frame.DropCount(), hash, comments);
}

// The frames the batches give (up to an error that ends the file).
std::vector<tRawFrame> BatchFrames(tTraceLoader& loader) {
    std::vector<tRawFrame> frames;
    loader.SetMaxFramesInMem(7);  // frames across batch boundaries
    try {
        loader.openFile();
        loader.readTraceFileheader();
        for (;;) {
            loader.readBatchFromDisk();
            const int32_t n = loader.FramesAvailable();
            if (n == 0) break;
            for (int32_t i = 1; i <= n; ++i) frames.push_back(loader.getRawFrame(i));
        }
    } catch (const tMorwickError&) {
    }
    return frames;
}

// Reads every frame of the file again, by its offset and by its number, after the
// batches and (FreshToo) in a loader that has read the header only; each read must give
// the frame the batches gave. A walk by number reads from the first record, so a long
// capture is walked to a spread of its frames. A loader knows the interfaces of the
// pcapng sections it has read: one that has read the header only cannot read the frames
// of a later section as the batches do.
void ExpectRandomAccessLikeTheBatches(const std::string& path, size_t MinFrames = 1, bool FreshToo = true) {
    SCOPED_TRACE(path);
    auto loader = createTraceLoader(path, 0);
    ASSERT_NE(loader, nullptr);
    const std::vector<tRawFrame> frames = BatchFrames(*loader);
    ASSERT_GE(frames.size(), MinFrames);
    const size_t stride = std::max<size_t>(1, frames.size() / 40);
    auto fresh = createTraceLoader(path, 0);
    ASSERT_NE(fresh, nullptr);
    fresh->openFile();
    fresh->readTraceFileheader();
    for (size_t i = 0; i < frames.size(); ++i) {
        const tRawFrame& expected = frames[i];
        const int64_t number = static_cast<int64_t>(expected.FileFrameID());
        SCOPED_TRACE(FrameFacts(expected));
        try {
            const std::optional<tRawFrame> byOffset = loader->readSingleFrameByOffset(expected.FileOffset(), number);
            ASSERT_TRUE(byOffset.has_value());
            EXPECT_TRUE(byOffset->isEqualTo(expected));
            EXPECT_EQ(FrameFacts(*byOffset), FrameFacts(expected));
            if (i % stride != 0 && i + 1 != frames.size()) continue;
            const std::optional<tRawFrame> byNumber = loader->readSingleFrameFromDisk(number);
            ASSERT_TRUE(byNumber.has_value());
            EXPECT_TRUE(byNumber->isEqualTo(expected));
            EXPECT_EQ(FrameFacts(*byNumber), FrameFacts(expected));
            if (!FreshToo) continue;
            const std::optional<tRawFrame> freshByNumber = fresh->readSingleFrameFromDisk(number);
            ASSERT_TRUE(freshByNumber.has_value());
            EXPECT_EQ(FrameFacts(*freshByNumber), FrameFacts(expected));
        } catch (const tMorwickError& e) {
            ADD_FAILURE() << e.what();
        }
    }
}

// ---- built captures: every record kind of each format ----

struct tBuiltCapture {
    const char* Name;
    std::vector<uint8_t> Bytes;
    bool FreshToo = true;
};

std::vector<uint8_t> MixedPcap(const testing::tPcapLayout& layout) {
    tPcapBuilder pcap(layout);
    for (uint32_t i = 0; i < 30; ++i)
        pcap.Record(1'581'728'523 + i / 7, i * 33'000, tPcapBuilder::Counting(42 + i * 37 % 1400, uint8_t(i)));
    // Captured longer than on the wire (cut to the wire size), and longer than a frame holds.
    pcap.Record(1'581'728'530, 5, tPcapBuilder::Counting(1600, 1), 1600, 1514);
    pcap.Record(1'581'728'531, 6, tPcapBuilder::Counting(70'000, 2));
    pcap.Record(1'581'728'532, 7, tPcapBuilder::Counting(60, 3));
    return pcap.bytes;
}

// Every packet block kind and the other blocks between the packets, on three interfaces:
// two in a first section and one in a second, big-endian section, or all three described
// before the packets of one section.
std::vector<uint8_t> MixedPcapng(bool SecondSection = true) {
    tPcapngBuilder ng;
    ng.SHB({{1, TextBytes("first")}}).IDB(1).IDB(105, 65535, {{9, {9}}});
    if (!SecondSection) ng.IDB(101);
    for (uint32_t i = 0; i < 20; ++i) {
        std::vector<tNgOption> options;
        if (i % 5 == 0) options.push_back({1, TextBytes("comment " + std::to_string(i))});
        if (i % 6 == 0) options.push_back({2, ng.U32Value(i)});
        if (i % 7 == 0) options.push_back({4, ng.U64Value(i * 3)});
        const uint64_t time = i % 2 == 0 ? 1'581'728'523'000'000ull + i * 1'000 : 1'581'728'523'000'000'000ull + i;
        ng.EPB(i % 2, time, tPcapBuilder::Counting(60 + i * 29 % 900, uint8_t(i)), options);
        if (i == 4) ng.SPB(tPcapBuilder::Counting(64, 100));
        if (i == 8) ng.PB(1, 2, 1'581'728'523'000'000'123ull, tPcapBuilder::Counting(70, 101));
        if (i == 10) ng.NRB({{1, {10, 0, 0, 1, 'h', 0}}}).ISB(1, 1'581'728'523'000'000'000ull).DSB(0x544C534B, "key");
        if (i == 12) ng.Block(0x00000BAD, {1, 2, 3, 4});
    }
    if (SecondSection) ng.SHB({}, true).IDB(101);
    const uint32_t third = SecondSection ? 0 : 2;
    for (uint32_t i = 0; i < 10; ++i)
        ng.EPB(third, 1'581'728'600'000'000ull + i, tPcapBuilder::Counting(80 + i, uint8_t(200 + i)));
    ng.PB(uint16_t(third), 0xFFFF, 1'581'728'600'000'100ull, tPcapBuilder::Counting(90, 7));
    return ng.bytes;
}

// A GE10/GE20 ring buffer of two blades: four interfaces, read across the wrap.
std::vector<uint8_t> RingCap() {
    tCapBuilder cap;
    cap.Header.Module = 6;
    cap.Header.Channels = 2;
    for (uint32_t i = 0; i < 25; ++i) {
        testing::tCapRecord record;
        record.Ticks = 1'000'000'000ull + i * 12'345'678ull;
        record.Data = tCapBuilder::Counting(60 + i * 17 % 700, uint8_t(i));
        record.Channel = uint8_t(i % 2);
        record.Blade = uint8_t(1 + i / 2 % 2);
        record.Local = uint8_t(i % 3 == 0);
        cap.Add(record);
    }
    return cap.RingBytes(9);
}

// Frames between records the reader steps over, one of them with a true size apart from
// its captured size.
std::vector<uint8_t> MixedEnc() {
    tENCBuilder enc;
    for (uint32_t i = 0; i < 20; ++i) {
        enc.Frame(tENCFrame{.Ticks = i * 1'000'003ull, .Day = uint8_t(i / 10),
                            .Bytes = tENCBuilder::Counting(50 + i * 13 % 600, uint8_t(i)),
                            .TrueSize = uint16_t(i == 3 ? 1514 : 0), .Padding = i % 4});
        if (i == 5) enc.Record(7, {1, 2, 3});
        if (i == 9) enc.Record(42, {4, 5});
    }
    enc.EndOfFile();
    return enc.bytes;
}

TEST(RandomAccess, ReadsEveryFrameOfEachFormatAsTheBatchesDo) {
    testing::tZoneScope zone("UTC");
    const tBuiltCapture captures[] = {
        {"standard.pcap", MixedPcap({})},
        {"swapped-nano.pcap", MixedPcap({.BigEndian = true, .Nanoseconds = true})},
        {"modified.pcap", MixedPcap({.Modified = true})},
        {"sections.pcapng", MixedPcapng(), false},
        {"one section of three interfaces.pcapng", MixedPcapng(false)},
        {"ring.cap", RingCap()},
        {"mixed.enc", MixedEnc()},
    };
    tTempDir dir;
    for (const tBuiltCapture& capture : captures)
        ExpectRandomAccessLikeTheBatches(dir.Write(capture.Name, capture.Bytes), 10, capture.FreshToo);
}

TEST(RandomAccess, ReadsTheProjectsCapturesAsTheBatchesDo) {
    testing::tZoneScope zone("UTC");
    // links-mixed.pcapng captures on three interfaces of different link types.
    for (const char* name :
         {"links-mixed.pcapng", "demo.pcap", "dns_udp.pcap", "tunnels.pcap", "wireless-radiotap.pcap"})
        ExpectRandomAccessLikeTheBatches(std::string(MORWICK_TEST_DATA) + "/" + name);
}

TEST(RandomAccess, ReadsTheCollectionsCapturesAsTheBatchesDo) {
    const std::filesystem::path root = MORWICK_CAPTURES;
    if (!std::filesystem::is_directory(root / "sniffer")) GTEST_SKIP() << "no capture collection at " << root;
    testing::tZoneScope zone("UTC");
    std::vector<std::string> files;
    // The Sniffer conversions beside their pcap sources, and every pcapng sample.
    for (const auto& entry : std::filesystem::directory_iterator(root / "sniffer"))
        if (entry.is_regular_file()) files.push_back(entry.path().string());
    for (const auto& entry : std::filesystem::directory_iterator(root / "public"))
        if (entry.is_regular_file() && entry.path().extension() == ".pcapng") files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty());
    for (const std::string& file : files) ExpectRandomAccessLikeTheBatches(file, 0);
}

// ---- a record cut short at the end of the file ----

// The finding a call reports: the error it raises, else the last loader message it adds.
std::string FindingOf(tTraceLoader& loader, const std::function<void()>& call) {
    const int32_t before = loader.MessageCount();
    try {
        call();
    } catch (const tMorwickError& e) {
        return e.what();
    }
    return loader.MessageCount() > before ? testing::LastMessage(loader) : "no finding";
}

struct tCutCase {
    const char* Name;
    std::vector<uint8_t> Bytes;  // the file, its last record cut short
    int64_t CutOffset;           // where the cut record starts
    int64_t FramesBefore;        // frames before it
    // The single-frame readers report the record's own finding too (the formats whose
    // single-frame readers name themselves in their texts are checked in their own tests).
    bool SingleFrameReadersToo;
};

template <class tBuilder>
std::vector<uint8_t> CutBy(tBuilder builder, size_t bytes) {
    builder.bytes.resize(builder.bytes.size() - bytes);
    return builder.bytes;
}

std::vector<tCutCase> CutCases() {
    std::vector<tCutCase> cases;
    {
        tPcapBuilder pcap;
        pcap.Record(1'581'728'523, 1, tPcapBuilder::Counting(60)).Record(1'581'728'523, 2, tPcapBuilder::Counting(61));
        const int64_t at = static_cast<int64_t>(pcap.bytes.size());
        pcap.Record(1'581'728'523, 3, tPcapBuilder::Counting(62));
        cases.push_back({"pcap, captured bytes cut", CutBy(pcap, 10), at, 2, false});
        cases.push_back({"pcap, record header cut", CutBy(pcap, 62 + 5), at, 2, true});
    }
    {
        tPcapngBuilder ng;
        ng.SHB().IDB(1).EPB(0, 1, tPcapBuilder::Counting(60)).EPB(0, 2, tPcapBuilder::Counting(64));
        const int64_t at = static_cast<int64_t>(ng.Size());
        ng.EPB(0, 3, tPcapBuilder::Counting(68));
        cases.push_back({"pcapng, enhanced packet block cut", CutBy(ng, 12), at, 2, true});
        tPcapngBuilder simple;
        simple.SHB().IDB(1).SPB(tPcapBuilder::Counting(60));
        const int64_t simpleAt = static_cast<int64_t>(simple.Size());
        simple.SPB(tPcapBuilder::Counting(64));
        cases.push_back({"pcapng, simple packet block cut", CutBy(simple, 20), simpleAt, 1, true});
    }
    {
        tCapBuilder cap;
        cap.Add(1000, 60).Add(2000, 61).Add(3000, 62);
        const std::vector<uint8_t> bytes = cap.Bytes();
        const int64_t at = static_cast<int64_t>(cap.RecordOffset(2));
        cases.push_back({"CAP, captured bytes cut", {bytes.begin(), bytes.end() - 7}, at, 2, false});
        cases.push_back({"CAP, record header cut", {bytes.begin(), bytes.end() - 62 - 3}, at, 2, false});
    }
    {
        tENCBuilder enc;
        enc.Frame(tENCFrame{.Ticks = 1, .Bytes = tENCBuilder::Counting(60)});
        enc.Frame(tENCFrame{.Ticks = 2, .Bytes = tENCBuilder::Counting(61)});
        const int64_t at = enc.Size();
        enc.Frame(tENCFrame{.Ticks = 3, .Bytes = tENCBuilder::Counting(62)});
        cases.push_back({"ENC, captured bytes cut", CutBy(enc, 9), at, 2, false});
    }
    return cases;
}

TEST(RandomAccess, ARecordCutShortGivesTheSameFindingOnEitherPath) {
    testing::tZoneScope zone("UTC");
    tTempDir dir;
    for (const tCutCase& c : CutCases()) {
        SCOPED_TRACE(c.Name);
        const std::string path = dir.Write("cut", c.Bytes);
        auto batches = createTraceLoader(path, 0);
        ASSERT_NE(batches, nullptr);
        std::vector<tRawFrame> frames;
        const std::string batchFinding = FindingOf(*batches, [&] { frames = BatchFrames(*batches); });
        ASSERT_EQ(static_cast<int64_t>(frames.size()), c.FramesBefore);
        EXPECT_NE(batchFinding, "no finding");
        EXPECT_TRUE(batches->Status() == lsIncompleteFile || batches->Status() == lsReadFailed) << batches->Status();

        // The record reader at the cut record, as the batches met it.
        auto single = createTraceLoader(path, 0);
        single->openFile();
        single->readTraceFileheader();
        int64_t offset = c.CutOffset;
        const auto atTheCut = [&] {
            EXPECT_EQ(single->ParseFrameFromOffset(c.FramesBefore + 1, offset), std::nullopt);
        };
        EXPECT_EQ(FindingOf(*single, atTheCut), batchFinding);
        if (c.SingleFrameReadersToo) {
            const int64_t number = c.FramesBefore + 1;
            EXPECT_EQ(FindingOf(*single, [&] { (void)single->readSingleFrameByOffset(c.CutOffset, number); }),
                      batchFinding);
            EXPECT_EQ(FindingOf(*single, [&] { (void)single->readSingleFrameFromDisk(number); }), batchFinding);
        }
        // The frames before the cut read alike on both paths.
        for (const tRawFrame& frame : frames) {
            const std::optional<tRawFrame> again =
                single->readSingleFrameFromDisk(static_cast<int64_t>(frame.FileFrameID()));
            ASSERT_TRUE(again.has_value());
            EXPECT_EQ(FrameFacts(*again), FrameFacts(frame));
        }
    }
}

}  // namespace
}  // namespace morwick
