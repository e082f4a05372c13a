/*
 * Tests for the pcapng trace loader. Each test builds a capture in memory with tPcapngBuilder,
 * writes it to a temporary directory, and reads it back through tPCAPNGLoader, either all at once
 * with ReadAll or step by step with openFile, readTraceFileheader and readBatchFromDisk, in that
 * order. The assertions check the parsed section, interface, statistics, name and secrets data and
 * the frames handed out. They also check the exact message texts the loader logs for damaged,
 * truncated or unusual input. The fixture pins the time zone to UTC, so expected time texts only
 * change where a test sets its own zone or delta.
 */
#include "loader/loader_pcapng.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "base/errors.h"
#include "loader/loaderreading.h"
#include "loader/pcapfixture.h"
#include "loader/pcapngbuilder.h"
#include "support/peertools.h"

namespace morwick {
namespace {

using testing::FrameBytes;
using testing::LastMessage;
// A reference to the helper function rather than a using-declaration; called as Messages(loader)
// to get every logged message text in order.
const auto& Messages = testing::MessageTexts;
using testing::TimeText;
using testing::tNgOption;
using testing::tPcapngBuilder;
using testing::tTempDir;
using testing::TextBytes;
using testing::tZoneScope;

// 2020-02-15 12:07:01 UTC
constexpr uint64_t Feb15 = 1'581'768'421;

using tLoaded = testing::tLoadedFile<tPCAPNGLoader>;

// Opens the file with file index 3, which the frames then report in FilePosition().FileIndex.
std::unique_ptr<tPCAPNGLoader> Open(const std::string& path) { return testing::OpenLoader<tPCAPNGLoader>(path, 3); }

// Reads the whole file in batches of at most batchLimit frames, collecting the frames and each
// batch's size into a tLoaded, so tests can check both the frames and how they were split.
tLoaded ReadAll(const std::string& path, int32_t batchLimit = 65'536) {
    return testing::ReadWholeFile(std::make_unique<tPCAPNGLoader>(path, 3, true), batchLimit);
}

// Exact, whole-text match against every logged message; a message that only contains the text does
// not count.
bool HasMessage(const tTraceLoader& loader, const std::string& text) {
    const auto all = Messages(loader);
    return std::find(all.begin(), all.end(), text) != all.end();
}

// Byte i is start + i truncated to 8 bits, so values wrap after 255; tests use distinct start
// values to tell frames apart by their first byte.
std::vector<uint8_t> Counting(size_t length, uint8_t start = 0) {
    std::vector<uint8_t> data(length);
    for (size_t i = 0; i < length; ++i) data[i] = static_cast<uint8_t>(start + i);
    return data;
}

// Every test runs with the zone set to UTC and writes into its own temporary directory, so file
// names can repeat across tests.
class PcapngLoaderTest : public ::testing::Test {
protected:
    tZoneScope priv_zone{"UTC"};
    tTempDir dir;
};

TEST_F(PcapngLoaderTest, ReadsOneSectionWithHeaderOptionsAndPackets) {
    tPcapngBuilder b;
    b.SHB({{1, TextBytes("first comment")},
           {1, TextBytes("second")},
           {2, TextBytes("x86 box")},
           {3, TextBytes("Linux 6.1")},
           {4, TextBytes("dumpcap")}});
    b.IDB(1, 262144, {{9, {6}}});
    const size_t firstOffset = b.Size();
    // The interface's resolution option 9 is 6 (microseconds), so the timestamp is microseconds
    // since the Unix epoch; 250'000 µs later shows as +250000000 ns.
    b.EPB(0, Feb15 * 1'000'000 + 250'000, Counting(60));
    b.EPB(0, Feb15 * 1'000'000 + 500'001, Counting(61, 9));
    tLoaded loaded = ReadAll(dir.Write("one.pcapng", b.bytes));

    const tPCAPNGLoader& loader = *loaded.Loader;
    EXPECT_TRUE(loader.HeaderRead());
    EXPECT_EQ(loader.FileFormat(), cfPCAPng);
    EXPECT_EQ(loader.SectionCount(), 1);
    EXPECT_EQ(loader.MajorVersion(), 1);
    EXPECT_EQ(loader.MinorVersion(), 0);
    EXPECT_EQ(loader.ByteOrderMagic(), 0x1A2B3C4Du);
    // The builder leaves the section length at all ones, the pcapng value for an unspecified
    // length.
    EXPECT_EQ(loader.SectionLength(), ~uint64_t{0});
    EXPECT_FALSE(loader.ByteSwappedFile());
    EXPECT_EQ(loaded.Loader->HeaderComments(), (std::vector<std::string>{"first comment", "second"}));
    EXPECT_EQ(loader.Hardware(), std::vector<std::string>{"x86 box"});
    EXPECT_EQ(loader.OperatingSystem(), std::vector<std::string>{"Linux 6.1"});
    EXPECT_EQ(loader.Userapplication(), std::vector<std::string>{"dumpcap"});
    EXPECT_EQ(loader.Status(), lsSuccess);
    EXPECT_TRUE(loader.EndOfFile());
    EXPECT_EQ(loader.TotalFramesRead(), 2);

    ASSERT_EQ(loaded.Frames.size(), 2u);
    const tRawFrame& f1 = loaded.Frames[0];
    EXPECT_EQ(FrameBytes(f1), Counting(60));
    EXPECT_EQ(f1.WireSize(), 60u);
    EXPECT_EQ(f1.FrameFileType(), tftPCAPngEnhanced);
    EXPECT_EQ(f1.FilePosition().FileIndex, 3);
    EXPECT_EQ(f1.FileFrameID(), 1u);
    // The frame's offset is the start of its Enhanced Packet Block, right after the interface
    // block, not the start of its packet data.
    EXPECT_EQ(f1.FileOffset(), static_cast<int64_t>(firstOffset));
    EXPECT_EQ(f1.LinkType(), 1u);
    EXPECT_EQ(f1.InterfaceID(), 0u);
    ASSERT_EQ(loader.CaptureInterfaces().GetCount(), 1);
    EXPECT_EQ(f1.InterfaceLinkID(), loader.CaptureInterfaces()[0].PacketLinkID());
    EXPECT_EQ(TimeText(f1), "2020-02-15 12:07:01.000+250000000");
    EXPECT_EQ(loaded.Frames[1].FileFrameID(), 2u);
    EXPECT_EQ(FrameBytes(loaded.Frames[1]), Counting(61, 9));
    // 500'001 µs becomes 500'001'000 ns; no precision is lost going from microseconds to
    // nanoseconds.
    EXPECT_EQ(TimeText(loaded.Frames[1]), "2020-02-15 12:07:01.000+500001000");
}

TEST_F(PcapngLoaderTest, NumbersInterfacesOverSections) {
    tPcapngBuilder b;
    b.SHB().IDB(1).EPB(0, Feb15 * 1'000'000, Counting(60));
    // A second section with its own comment, reusing interface index 0 for a different link type
    // (105).
    b.SHB({{1, TextBytes("second section")}}).IDB(105).EPB(0, Feb15 * 1'000'000, Counting(70));
    tLoaded loaded = ReadAll(dir.Write("two.pcapng", b.bytes));

    const tPCAPNGLoader& loader = *loaded.Loader;
    EXPECT_EQ(loader.SectionCount(), 2);
    // After the first section's single interface, indices of the second section are shifted by 1
    // to give file-wide interface numbers.
    EXPECT_EQ(loader.InterfaceModifier(), 1);
    ASSERT_EQ(loader.CaptureInterfaces().GetCount(), 2);
    EXPECT_EQ(loader.CaptureInterfaces()[1].Index(), 1);
    EXPECT_EQ(loader.CaptureInterfaces()[1].OriginalIndex(), 0);
    // Only the last section's comments are kept; "first"'s comments from the earlier section are
    // replaced.
    EXPECT_EQ(loaded.Loader->HeaderComments(), std::vector<std::string>{"second section"});
    ASSERT_EQ(loaded.Frames.size(), 2u);
    EXPECT_EQ(loaded.Frames[0].LinkType(), 1u);
    // The second section's interface 0 is the file's interface 1.
    EXPECT_EQ(loaded.Frames[1].LinkType(), 105u);
    EXPECT_EQ(loaded.Frames[1].InterfaceID(), 0u);
    EXPECT_EQ(loaded.Frames[1].InterfaceLinkID(), loader.CaptureInterfaces()[1].PacketLinkID());
    // 92 is the size of the first Enhanced Packet Block: 28 bytes of header, 60 bytes of data
    // (already a multiple of 4) and the 4-byte trailing length, so the second section header
    // starts right after it.
    EXPECT_TRUE(HasMessage(loader, "found additional Section Block Header at offset " +
                                       std::to_string(loaded.Frames[0].FileOffset() + 92)));
}

TEST_F(PcapngLoaderTest, ReadsEveryInterfaceOption) {
    tPcapngBuilder b;
    b.SHB();
    // One of each interface option code the loader reads; the comment option (1) comes last and is
    // expected to be dropped.
    b.IDB(127, 1500,
          {{2, TextBytes("eth0")},
           {3, TextBytes("uplink port")},
           {4, {192, 168, 1, 7, 255, 255, 255, 0}},
           {5, {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 64}},
           {6, {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}},
           {7, {1, 2, 3, 4, 5, 6, 7, 8}},
           {8, b.U64Value(10'000'000'000)},
           {9, {9}},
           {10, b.U32Value(3600)},
           {11, {0, 't', 'c', 'p'}},
           {12, TextBytes("FreeBSD")},
           {13, {4}},
           {14, b.U64Value(1000)},
           {1, TextBytes("comments are not kept")}});
    // A filter option whose first byte is 1 is taken as BPF byte code and kept as raw bytes; the
    // first interface's leading 0 means a libpcap filter string.
    b.IDB(1, 65535, {{11, {1, 0x28, 0x00}}});
    // Open reads only the header, which already covers the interface blocks; no batch is read
    // here.
    auto loader = Open(dir.Write("idb.pcapng", b.bytes));

    ASSERT_EQ(loader->CaptureInterfaces().GetCount(), 2);
    const tCaptureInterface& ci = loader->CaptureInterfaces()[0];
    EXPECT_EQ(ci.Name(), "eth0");
    EXPECT_EQ(ci.Description(), "uplink port");
    EXPECT_EQ(ci.LinkType(), 127u);
    EXPECT_EQ(ci.SnapLength(), 1500u);
    EXPECT_EQ(ci.Origin(), ioFromFile);
    auto& v4 = loader->CaptureInterfaces()[0].IPv4AddressList();
    ASSERT_EQ(v4.size(), 1u);
    EXPECT_EQ(v4[0].Address, (std::array<uint8_t, 4>{192, 168, 1, 7}));
    EXPECT_EQ(v4[0].Netmask, (std::array<uint8_t, 4>{255, 255, 255, 0}));
    auto& v6 = loader->CaptureInterfaces()[0].IPv6AddressList();
    ASSERT_EQ(v6.size(), 1u);
    EXPECT_EQ(v6[0].Address[1], 0x01);
    EXPECT_EQ(v6[0].Address[15], 1);
    EXPECT_EQ(v6[0].PrefixLength, 64);
    EXPECT_EQ(ci.MACAddress(), (std::array<uint8_t, 6>{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}));
    EXPECT_EQ(ci.EUIAddress(), (std::array<uint8_t, 8>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(ci.SpeedBPS(), 10'000'000'000u);
    EXPECT_EQ(ci.TimeStampResolution(), 9);
    EXPECT_EQ(ci.Timezone(), 3600u);
    EXPECT_EQ(ci.CaptureFilter().FilterType, cftLibPCAP);
    EXPECT_EQ(ci.CaptureFilter().FilterString, "tcp");
    EXPECT_EQ(ci.OperatingSystem(), "FreeBSD");
    EXPECT_EQ(ci.FCSLength(), 4);
    EXPECT_EQ(ci.TimestampOffset(), 1000);
    // The resolution also lands in the loader's per-interface resolution table, keyed by interface
    // index.
    EXPECT_EQ(loader->InterfaceResolutions().Get(0), 9);

    const tCaptureInterface& second = loader->CaptureInterfaces()[1];
    EXPECT_EQ(second.Index(), 1);
    // No resolution option was given, so the interface keeps the default of 6 (microseconds).
    EXPECT_EQ(second.TimeStampResolution(), 6);
    EXPECT_EQ(second.CaptureFilter().FilterType, cftBPFByteCode);
    EXPECT_EQ(second.CaptureFilter().FilterString, std::string("\x28\x00", 2));
    EXPECT_EQ(loader->SectionInterfaceCount(), 1);
}

TEST_F(PcapngLoaderTest, ReportsAnOptionRunningPastItsBlock) {
    tPcapngBuilder b;
    b.SHB();
    // Name option claims 40 bytes in a block with room for 8.
    std::vector<uint8_t> body = {1, 0, 0, 0, 0xFF, 0xFF, 0, 0, 2, 0, 40, 0, 'e', 't', 'h', '0'};
    b.Block(1, body);
    auto loader = Open(dir.Write("damaged.pcapng", b.bytes));
    ASSERT_EQ(loader->CaptureInterfaces().GetCount(), 1);
    // The interface is still registered but the overlong option is not stored, so the name stays
    // empty.
    EXPECT_EQ(loader->CaptureInterfaces()[0].Name(), "");
    EXPECT_TRUE(HasMessage(*loader, "Damaged pcapng file, option size is longer than the option block (Option Code #2)"));
}

// One timestamp conversion: an if_tsresol byte, the raw tick count, and the expected text.
struct tTimingCase {
    uint8_t Resolution;
    uint64_t Timestamp;
    // Nanoseconds are written without leading zeros, as in "+2" or "+0".
    const char* Expected;  // date-time text + "+" + nanoseconds
};

TEST_F(PcapngLoaderTest, ConvertsTimeStampsOfEveryResolution) {
    const std::vector<tTimingCase> cases = {
        {6, Feb15 * 1'000'000 + 123'456, "2020-02-15 12:07:01.000+123456000"},
        {9, 1'581'768'421'123'456'789, "2020-02-15 12:07:01.000+123456789"},
        {3, Feb15 * 1000 + 999, "2020-02-15 12:07:01.000+999000000"},
        {0, Feb15, "2020-02-15 12:07:01.000+0"},
        // 2^-6 seconds: 17/64 s = 0.265625 s.
        {0x86, (Feb15 << 6) + 17, "2020-02-15 12:07:01.000+265625000"},
        // 2^-30 seconds: one tick is 0.931 ns.
        {0x9E, (Feb15 << 30) + 3, "2020-02-15 12:07:01.000+2"},
        {6, 0, "1970-01-01+0"},
    };
    // The file is never opened; getPCAPNGTiming is called directly, and the 0 file index does not
    // matter here.
    tPCAPNGLoader loader("none.pcapng", 0, true);
    for (const tTimingCase& c : cases) {
        const tTimingDetails timing = loader.getPCAPNGTiming(c.Resolution, c.Timestamp);
        tWireDetails wire;
        // Wraps the timing in a frame only so TimeText can format it the same way as for frames
        // read from a file.
        tRawFrame frame(timing, wire, tFileFrameLocation{}, {}, true);
        EXPECT_EQ(TimeText(frame), c.Expected) << int(c.Resolution);
    }
    EXPECT_THROW(
        {
            try {
                // Resolution 5 (10^-5 s) is not among the powers of ten handled here, so the
                // direct call throws.
                loader.getPCAPNGTiming(5, 1);
            } catch (const tInOutError& e) {
                EXPECT_STREQ(e.what(),
                             "Error: Unknown timestamp resolution encountered (PCAPNGLoader.readEnhancedPacketBlock).");
                throw;
            }
        },
        tInOutError);
    EXPECT_THROW(
        {
            try {
                // All-ones in seconds cannot become a date-time, so the call throws with the raw
                // value in the message.
                loader.getPCAPNGTiming(0, ~uint64_t{0});
            } catch (const tInOutError& e) {
                EXPECT_STREQ(e.what(),
                             "Error: cannot convert UnixToDateTime for 18446744073709551615 units  "
                             "(PCAPNGLoader.getPCAPNGTiming).");
                throw;
            }
        },
        tInOutError);
}

TEST_F(PcapngLoaderTest, FrameTimesFollowTheZoneTheDeltaAndKeepUTC) {
    tPcapngBuilder b;
    // The timestamp is in nanoseconds because option 9 is 9.
    b.SHB().IDB(1, 65535, {{9, {9}}}).EPB(0, 1'581'768'421'123'456'789, Counting(60));
    const std::string path = dir.Write("zone.pcapng", b.bytes);
    {
        // Asia/Kolkata is UTC+5:30, so 12:07:01 UTC is shown as 17:37:01 while the zone scope is
        // active.
        tZoneScope zone("Asia/Kolkata");
        EXPECT_EQ(TimeText(ReadAll(path).Frames.at(0)), "2020-02-15 17:37:01.000+123456789");
        tPCAPNGLoader keep(path, 0, true);
        // Keeping UTC ignores the active zone, so the same frame shows 12:07:01 even inside the
        // Kolkata scope.
        keep.SetKeepUTCTime(true);
        keep.openFile();
        keep.readTraceFileheader();
        keep.readBatchFromDisk();
        ASSERT_EQ(keep.FramesAvailable(), 1);
        // FrameAt counts from 1.
        EXPECT_EQ(TimeText(keep.FrameAt(1)), "2020-02-15 12:07:01.000+123456789");
    }
    // Outside the inner scope the fixture's UTC zone applies again.
    tPCAPNGLoader delta(path, 0, true);
    // A delta of -13 hours moves 12:07:01 on Feb 15 back to 23:07:01 on Feb 14.
    delta.SetUTCDelta(-13);
    delta.openFile();
    delta.readTraceFileheader();
    delta.readBatchFromDisk();
    ASSERT_EQ(delta.FramesAvailable(), 1);
    EXPECT_EQ(TimeText(delta.FrameAt(1)), "2020-02-14 23:07:01.000+123456789");
}

TEST_F(PcapngLoaderTest, UnknownResolutionLeavesZeroTimes) {
    tPcapngBuilder b;
    // Unlike the direct getPCAPNGTiming call, reading a file with resolution 5 does not throw.
    b.SHB().IDB(1, 65535, {{9, {5}}}).EPB(0, Feb15, Counting(60));
    tLoaded loaded = ReadAll(dir.Write("res5.pcapng", b.bytes));
    ASSERT_EQ(loaded.Frames.size(), 1u);
    // 1899-12-30 with no time part is the zero value of the date-time type, so the frame gets no
    // usable time.
    EXPECT_EQ(TimeText(loaded.Frames[0]), "1899-12-30+0");
}

TEST_F(PcapngLoaderTest, ReadsEnhancedPacketOptions) {
    tPcapngBuilder b;
    b.SHB().IDB();
    // Hash option value, kept only so the loader has an option it must report as not parsed.
    std::vector<uint8_t> hash = {2, 1, 2, 3, 4};
    b.EPB(0, Feb15 * 1'000'000, Counting(64),
          {{1, TextBytes("look here")},
           {1, TextBytes("and here")},
           {2, b.U32Value(0x01000002)},
           {3, hash},
           {4, b.U64Value(77)}});
    b.EPB(0, Feb15 * 1'000'000, Counting(64));
    tLoaded loaded = ReadAll(dir.Write("opts.pcapng", b.bytes));
    ASSERT_EQ(loaded.Frames.size(), 2u);
    const tRawFrame& f = loaded.Frames[0];
    // Both comment options are kept, in file order, unlike interface comments.
    EXPECT_EQ(f.Commentlist(), (std::vector<std::string>{"look here", "and here"}));
    EXPECT_TRUE(f.FrameFlags().Present);
    EXPECT_EQ(f.FrameFlags().Value, 0x01000002u);
    EXPECT_EQ(f.DropCount(), 77u);
    // Frames are numbered from 1 in messages, so the first packet is frame #1.
    EXPECT_TRUE(HasMessage(*loaded.Loader, "enhanced packet hash option found in frame #1 - cannot parse option"));
    // The second packet has no options and shows the defaults: no comments, no flags, zero drops.
    EXPECT_TRUE(loaded.Frames[1].Commentlist().empty());
    EXPECT_FALSE(loaded.Frames[1].FrameFlags().Present);
    EXPECT_EQ(loaded.Frames[1].DropCount(), 0u);
}

TEST_F(PcapngLoaderTest, ChecksEnhancedPacketHeaders) {
    tPcapngBuilder b;
    b.SHB().IDB();
    // Sliced frame: 100 of 1514 bytes in a 132-byte block.
    b.EPB(0, 0, Counting(100), {}, 100, 1514);
    // Captured more than on the wire.
    b.EPB(0, 0, Counting(80), {}, 80, 70);
    // A short frame.
    b.EPB(0, 0, Counting(42));
    // An option that runs past the block.
    std::vector<uint8_t> body = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 60, 0, 0, 0, 1, 2, 3, 4,
                                 1, 0, 99, 0};
    b.Block(6, body);
    tLoaded loaded = ReadAll(dir.Write("checks.pcapng", b.bytes));
    // Every damaged frame is still delivered; the problems show only as messages.
    ASSERT_EQ(loaded.Frames.size(), 4u);
    EXPECT_EQ(loaded.Frames[0].FrameSize(), 100u);
    EXPECT_EQ(loaded.Frames[0].WireSize(), 1514u);
    EXPECT_EQ(loaded.Frames[1].FrameSize(), 70u);
    EXPECT_EQ(FrameBytes(loaded.Frames[1]), Counting(70));
    const tTraceLoader& loader = *loaded.Loader;
    for (const char* text : {
             "invalid header values found in frame #1 - total length shorter than packet length",
             "Fixing bad Capture size of 80 bytes larger than wire size (70 bytes) detected for frame #2",
             "Bad Wiresize of 42 bytes detected for frame #3",
             "Damaged pcapng file, option size is longer than the option block (Option Code #1) for enhanced "
             "frame #4",
         })
        EXPECT_TRUE(HasMessage(loader, text)) << text;

    tPCAPNGLoader strict(loaded.Loader->Filename(), 0, true);
    // With fixing off the captured size is left at 80 and the message drops the word "Fixing".
    strict.SetFixLoadErrors(false);
    strict.openFile();
    strict.readTraceFileheader();
    strict.readBatchFromDisk();
    ASSERT_EQ(strict.FramesAvailable(), 4);
    EXPECT_EQ(strict.FrameAt(2).FrameSize(), 80u);
    EXPECT_TRUE(HasMessage(strict, "Bad Capture size of 80 bytes larger than wire size (70 bytes) detected for frame #2"));
}

TEST_F(PcapngLoaderTest, UnknownInterfaceFallsBackToTheFirst) {
    tPcapngBuilder b;
    // The packet names interface 5, but only interface 0 (link type 113) exists.
    b.SHB().IDB(113).EPB(5, 0, Counting(60));
    tLoaded loaded = ReadAll(dir.Write("if5.pcapng", b.bytes));
    ASSERT_EQ(loaded.Frames.size(), 1u);
    EXPECT_EQ(loaded.Frames[0].LinkType(), 113u);
    // The frame keeps the interface ID written in the file even though the link type came from
    // interface 0.
    EXPECT_EQ(loaded.Frames[0].InterfaceID(), 5u);
    EXPECT_TRUE(HasMessage(*loaded.Loader, "Index 5 points to unknown interface in frame #1, using first interface instead"));

    tPcapngBuilder none;
    // A section with no interface block at all: there is no first interface to fall back on.
    none.SHB().EPB(0, 0, Counting(60)).EPB(0, 0, Counting(60));
    tLoaded without = ReadAll(dir.Write("noif.pcapng", none.bytes));
    // No frame is delivered; the message names frame #1 and the loader is at end of file.
    EXPECT_TRUE(without.Frames.empty());
    EXPECT_TRUE(HasMessage(*without.Loader,
                           "Index 0 points to unknown interface in frame #1, cannot read Enhanced Packet Block"));
    EXPECT_TRUE(without.Loader->EndOfFile());
}

TEST_F(PcapngLoaderTest, ReadsSimpleAndObsoletePacketBlocks) {
    tPcapngBuilder b;
    // Option 9 is 3, so this interface counts milliseconds; the obsolete Packet Blocks below use
    // it.
    b.SHB().IDB(1, 65535, {{9, {3}}});
    // A Simple Packet Block has no timestamp and no interface ID; it uses interface 0.
    b.SPB(Counting(60));
    // A simple packet cut to 64 bytes of 1514 by the snapshot length.
    b.SPB(Counting(64), 1514);
    // Arguments are interface, drop count, timestamp and data; Feb15 * 1000 + 5 is 5 ms past the
    // second, shown as +5000000 ns.
    b.PB(0, 3, Feb15 * 1000 + 5, Counting(62));
    // A drop count of 0xFFFF comes out as 0 drops, and the option on this obsolete block is not
    // parsed.
    b.PB(0, 0xFFFF, Feb15 * 1000, Counting(62), {{1, TextBytes("ignored")}});
    tLoaded loaded = ReadAll(dir.Write("spb.pcapng", b.bytes));
    ASSERT_EQ(loaded.Frames.size(), 4u);

    const tRawFrame& s = loaded.Frames[0];
    EXPECT_EQ(s.FrameFileType(), tftPCAPngSimple);
    EXPECT_EQ(FrameBytes(s), Counting(60));
    EXPECT_EQ(s.WireSize(), 60u);
    // Simple packets carry no timestamp, so the time is the zero date-time.
    EXPECT_EQ(TimeText(s), "1899-12-30+0");
    EXPECT_EQ(s.LinkType(), 1u);
    EXPECT_EQ(loaded.Frames[1].FrameSize(), 64u);
    EXPECT_EQ(loaded.Frames[1].WireSize(), 1514u);
    EXPECT_EQ(FrameBytes(loaded.Frames[1]), Counting(64));

    const tRawFrame& p = loaded.Frames[2];
    EXPECT_EQ(p.FrameFileType(), tftPCAPngDeprecated);
    EXPECT_EQ(FrameBytes(p), Counting(62));
    EXPECT_EQ(p.DropCount(), 3u);
    EXPECT_EQ(TimeText(p), "2020-02-15 12:07:01.000+5000000");
    EXPECT_EQ(loaded.Frames[3].DropCount(), 0u);
    // Only the 3 drops of the first obsolete block add to the total; the 0xFFFF one adds nothing.
    EXPECT_EQ(loaded.Loader->TotalFramesDropped(), 3);
    EXPECT_TRUE(HasMessage(*loaded.Loader, "options encountered but not parsed in frame #4"));
}

TEST_F(PcapngLoaderTest, ObsoletePacketOfAMissingInterfaceIsPassedOver) {
    tPcapngBuilder b;
    // The obsolete packet names interface 4, which does not exist; the Enhanced Packet Block after
    // it uses interface 0.
    b.SHB().IDB().PB(4, 0, 0, Counting(60)).EPB(0, 0, Counting(61));
    tLoaded loaded = ReadAll(dir.Write("pb4.pcapng", b.bytes));
    ASSERT_EQ(loaded.Frames.size(), 1u);
    EXPECT_EQ(loaded.Frames[0].FrameSize(), 61u);
    // The passed-over block does not use up a frame number, so the following packet is still frame
    // 1.
    EXPECT_EQ(loaded.Frames[0].FileFrameID(), 1u);
    EXPECT_TRUE(HasMessage(*loaded.Loader, "Index 4 points to unknown interface in frame #1, cannot read Packet Block"));
}

// Builds a name record value: the 4 address bytes, then the name, then one terminating zero byte.
std::vector<uint8_t> NameRecordV4(std::array<uint8_t, 4> address, std::string_view name) {
    std::vector<uint8_t> value(address.begin(), address.end());
    for (char c : name) value.push_back(static_cast<uint8_t>(c));
    value.push_back(0);
    return value;
}

TEST_F(PcapngLoaderTest, ReadsNameResolutionBlocks) {
    // IPv6 address bytes followed by the name and its terminating zero, the same layout as
    // NameRecordV4.
    std::vector<uint8_t> v6 = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    for (char c : std::string_view("six.example")) v6.push_back(static_cast<uint8_t>(c));
    v6.push_back(0);
    tPcapngBuilder b;
    b.SHB().IDB();
    // Record types 1 (IPv4) and 2 (IPv6) are stored; type 7 is not, since each manager ends with
    // one entry.
    b.NRB({{1, NameRecordV4({192, 168, 0, 1}, "router.example")}, {2, v6}, {7, {1, 2, 3}}});
    b.EPB(0, 0, Counting(60));
    // Between packets the block is read and its entries are dropped.
    b.NRB({{1, NameRecordV4({10, 0, 0, 1}, "later.example")}});
    b.EPB(0, 0, Counting(60));
    tLoaded loaded = ReadAll(dir.Write("nrb.pcapng", b.bytes));
    EXPECT_EQ(loaded.Frames.size(), 2u);
    const auto& names4 = loaded.Loader->NameResolutionManagerIPv4();
    const auto& names6 = loaded.Loader->NameResolutionManagerIPv6();
    ASSERT_EQ(names4.count(), 1);
    EXPECT_EQ(names4.GetEntry(1).IPv4Address.ValueAsString(), "192.168.0.1");
    // Records carry a single host address, so the mask is all bits: 32 for IPv4 and 128 for IPv6.
    EXPECT_EQ(names4.GetEntry(1).IPv4Address.MaskBitCount, 32);
    EXPECT_EQ(names4.GetEntry(1).FQDN, "router.example");
    ASSERT_EQ(names6.count(), 1);
    EXPECT_EQ(names6.GetEntry(1).IPv6Address.ValueAsString(), "2001:db8::1");
    EXPECT_EQ(names6.GetEntry(1).IPv6Address.MaskBitCount, 128);
    EXPECT_EQ(names6.GetEntry(1).FQDN, "six.example");
}

TEST_F(PcapngLoaderTest, NameResolutionBlockWithOptionsIsAnError) {
    tPcapngBuilder b;
    b.SHB().IDB();
    // The second argument adds block-level options to the Name Resolution Block.
    b.NRB({{1, NameRecordV4({192, 168, 0, 1}, "a")}}, {{2, TextBytes("dns.example")}});
    tPCAPNGLoader loader(dir.Write("nrbopt.pcapng", b.bytes), 0, true);
    loader.openFile();
    try {
        // The block comes before any packet, so it is read by the header step, which throws on its
        // options.
        loader.readTraceFileheader();
        FAIL() << "no error";
    } catch (const tInOutError& e) {
        EXPECT_STREQ(e.what(),
                     "PCAP-ng file has unparsed options in Name Resolution Header Block "
                     "(PCAPNGLoader.readNameResolutionBlockHeader).");
    }
}

TEST_F(PcapngLoaderTest, AttachesInterfaceStatistics) {
    tPcapngBuilder b;
    // Interface 0 uses the default microseconds; interface 1 counts milliseconds.
    b.SHB().IDB().IDB(1, 65535, {{9, {3}}});
    b.EPB(0, 0, Counting(60));
    b.ISB(0, Feb15 * 1'000'000 + 7,
          {{1, TextBytes("counters")},
           {2, b.U64Value(((Feb15 * 1'000'000) >> 32 << 32) | ((Feb15 * 1'000'000) & 0xFFFFFFFF))},
           {3, b.U64Value(0)},
           {4, b.U64Value(1000)},
           {5, b.U64Value(2)},
           {6, b.U64Value(900)},
           {7, b.U64Value(3)},
           {8, b.U64Value(897)}});
    // Interface 1 counts milliseconds.
    b.ISB(1, Feb15 * 1000 + 5);
    // No such interface in this file.
    b.ISB(9, 0);
    b.EPB(1, 0, Counting(60));
    // The statistics blocks sit between the two packets and are attached to their interfaces
    // rather than delivered as frames.
    tLoaded loaded = ReadAll(dir.Write("isb.pcapng", b.bytes));
    ASSERT_EQ(loaded.Frames.size(), 2u);
    const tCaptureInterfaceList& list = loaded.Loader->CaptureInterfaces();
    ASSERT_EQ(list[0].InterfaceStatistics().Count(), 1);
    const tStatisticsRecord& r = list[0].InterfaceStatistics()[0];
    EXPECT_EQ(r.priv_interfaceID, 0u);
    EXPECT_EQ(r.priv_comment, "counters");
    EXPECT_EQ(r.priv_packetsreceived, 1000u);
    EXPECT_EQ(r.priv_packetsdropped, 2u);
    EXPECT_EQ(r.priv_filteraccepted, 900u);
    EXPECT_EQ(r.priv_osdropped, 3u);
    EXPECT_EQ(r.priv_usrdelivered, 897u);
    EXPECT_EQ(DateTimeToDBText(r.priv_referencetime.AbsoluteTime), "2020-02-15 12:07:01.000");
    // TraceTicks are microseconds since midnight of the frame's day: 12:07:01 is 43'621 s, times
    // 10^6, plus the 7 µs past the second.
    EXPECT_EQ(r.priv_referencetime.TraceTicks, (12 * 3600 + 7 * 60 + 1) * int64_t{1'000'000} + 7);
    EXPECT_EQ(DateTimeToDBText(r.priv_starttime.AbsoluteTime), "2020-02-15 12:07:01.000");
    // An end time of 0 becomes the Unix epoch.
    EXPECT_EQ(DateTimeToDBText(r.priv_endtime.AbsoluteTime), "1970-01-01");

    ASSERT_EQ(list[1].InterfaceStatistics().Count(), 1);
    const tStatisticsRecord& ms = list[1].InterfaceStatistics()[0];
    // The millisecond interface's 5 ms become 5000 ticks, so ticks are microseconds whatever the
    // interface resolution.
    EXPECT_EQ(ms.priv_referencetime.TraceTicks, (12 * 3600 + 7 * 60 + 1) * int64_t{1'000'000} + 5000);
    // A Statistics Block with no options is 24 bytes (type, length, interface, two timestamp
    // words, trailing length) and sits right before the last packet, hence the offset minus 24.
    EXPECT_TRUE(HasMessage(*loaded.Loader, "Index 9 of interface statistics at offset " +
                                               std::to_string(loaded.Frames[1].FileOffset() - 24) +
                                               " points to unknown interface, block ignored"));
}

TEST_F(PcapngLoaderTest, KeepsDecryptionSecretsAndReadsOn) {
    // A 120-character key log whose text begins with CLIENT_RANDOM, so it can be compared byte for
    // byte.
    std::string keylog(120, 'k');
    keylog.replace(0, 13, "CLIENT_RANDOM");
    tPcapngBuilder b;
    // The first two secret types map to TLS and WireGuard; the last, unlisted type is still
    // stored, as pngstUnknown.
    b.SHB().IDB().EPB(0, 0, Counting(60)).DSB(0x544C534B, keylog).DSB(0x57474B4C, "wg").DSB(0x1234, "x");
    b.EPB(0, 0, Counting(61));
    tLoaded loaded = ReadAll(dir.Write("dsb.pcapng", b.bytes));
    EXPECT_EQ(loaded.Frames.size(), 2u);
    // The secrets blocks between the packets do not split the read: both packets arrive in one
    // batch.
    EXPECT_EQ(loaded.BatchSizes, std::vector<int32_t>{2});
    ASSERT_EQ(loaded.Loader->SecretsCount(), 3);
    // Secrets records count from 1.
    EXPECT_EQ(loaded.Loader->getSecretsRecord(1).SecretsType, pngstTLS);
    EXPECT_EQ(loaded.Loader->getSecretsRecord(1).KeyLogFile, keylog);
    EXPECT_EQ(loaded.Loader->getSecretsRecord(2).SecretsType, pngstWireGuard);
    EXPECT_EQ(loaded.Loader->getSecretsRecord(2).KeyLogFile, "wg");
    EXPECT_EQ(loaded.Loader->getSecretsRecord(3).SecretsType, pngstUnknown);
}

TEST_F(PcapngLoaderTest, PassesOverUncommonAndUnknownBlocksBeforeThePackets) {
    tPcapngBuilder b;
    b.SHB();
    const size_t uncommonAt = b.Size();
    // Block type 0x204 is known by name and reported as uncommon rather than unknown.
    b.Block(0x204, {1, 2, 3, 4});
    const size_t unknownAt = b.Size();
    // An unknown type is reported as 8 hex digits with a leading $.
    b.Block(0x0BAD, {});
    b.IDB().EPB(0, 0, Counting(60));
    tLoaded loaded = ReadAll(dir.Write("uncommon.pcapng", b.bytes));
    EXPECT_EQ(loaded.Frames.size(), 1u);
    EXPECT_TRUE(HasMessage(*loaded.Loader, "Uncommon BlockType \"BLOCKTYPE_SYSDIG_EVENT\" found at offset " +
                                               std::to_string(uncommonAt)));
    EXPECT_TRUE(
        HasMessage(*loaded.Loader, "Unknown BlockType $00000BAD found at offset " + std::to_string(unknownAt)));
    // Both blocks are counted as passed over, whatever kind of message they got.
    EXPECT_EQ(loaded.Loader->PassedOverBlockCount(), 2);
}

TEST_F(PcapngLoaderTest, TenthUnknownBlockInARowIsAnAssertion) {
    // Nine unknown blocks in a row are read through; the tenth is treated as an assertion failure
    // during the header read.
    for (int count : {9, 10}) {
        tPcapngBuilder b;
        b.SHB();
        for (int i = 0; i < count; ++i) b.Block(0x7000 + i, {});
        b.IDB().EPB(0, 0, Counting(60));
        // The same file name is reused on both passes; each Write replaces the earlier file.
        const std::string path = dir.Write("unknown.pcapng", b.bytes);
        if (count == 9) {
            tLoaded loaded = ReadAll(path);
            EXPECT_EQ(loaded.Frames.size(), 1u);
        } else {
            tPCAPNGLoader loader(path, 0, true);
            loader.openFile();
            try {
                loader.readTraceFileheader();
                FAIL() << "no error";
            } catch (const tAssertionError& e) {
                // The loader raises tAssertionError with just the generic text.
                EXPECT_STREQ(e.what(), "Assertion failure");
            }
        }
    }
}

// The body of a custom block starts with the writer's Private Enterprise Number; readers
// that know neither the number nor the block type step over it.
std::vector<uint8_t> CustomBody(std::string_view data) {
    // These four bytes are the Private Enterprise Number the builder writes; the test only needs a
    // fixed value.
    std::vector<uint8_t> body = {0x00, 0x00, 0x7F, 0x7F};
    body.insert(body.end(), data.begin(), data.end());
    return body;
}

// Custom blocks (0x00000BAD may be copied with the packets, 0x40000BAD not) and a block of
// the range kept for local use, between the packets of little- and big-endian sections:
// each is stepped over by its length and every frame is read, as capinfos reads them.
TEST_F(PcapngLoaderTest, StepsOverBlocksItDoesNotKnowBetweenThePackets) {
    // A batch limit of 1 makes every unknown block fall between two batches as well as inside one.
    for (const bool big : {false, true}) {
        for (const int32_t batchLimit : {65'536, 1}) {
            SCOPED_TRACE(::testing::Message() << (big ? "big-endian" : "little-endian") << ", batches of "
                                            << batchLimit);
            tPcapngBuilder b;
            b.SHB({}, big).IDB();
            std::vector<size_t> blockAt;
            // Each packet starts at a different byte value, so the loop below can check order and
            // content together.
            b.EPB(0, 0, Counting(60, 1));
            blockAt.push_back(b.Size());
            b.Block(0x00000BAD, CustomBody("copy me"));
            b.EPB(0, 0, Counting(60, 2));
            blockAt.push_back(b.Size());
            b.Block(0x40000BAD, CustomBody("do not copy"));
            b.EPB(0, 0, Counting(60, 3));
            blockAt.push_back(b.Size());
            b.Block(0x80000001, {1, 2, 3, 4, 5, 6, 7, 8});
            b.EPB(0, 0, Counting(60, 4));
            b.Block(0x00000BAD, CustomBody("again"));
            b.EPB(0, 0, Counting(60, 5));
            const std::string path = dir.Write(big ? "custom-be.pcapng" : "custom-le.pcapng", b.bytes);
            tLoaded loaded = ReadAll(path, batchLimit);

            ASSERT_EQ(loaded.Frames.size(), 5u);
            for (size_t i = 0; i < loaded.Frames.size(); ++i) {
                EXPECT_EQ(FrameBytes(loaded.Frames[i]), Counting(60, static_cast<uint8_t>(i + 1))) << i;
                EXPECT_EQ(loaded.Frames[i].FileFrameID(), i + 1);
            }
            // capinfos is only consulted when CapinfosFrames finds it; otherwise this check is
            // left out.
            if (const std::optional<int64_t> capinfos = test::CapinfosFrames(path))
                EXPECT_EQ(*capinfos, static_cast<int64_t>(loaded.Frames.size()));
            const tPCAPNGLoader& loader = *loaded.Loader;
            // Four blocks are passed over even though only three messages are expected, since
            // 0x00000BAD appears twice.
            EXPECT_EQ(loader.PassedOverBlockCount(), 4);
            EXPECT_EQ(loader.Status(), lsSuccess);
            EXPECT_TRUE(loader.EndOfFile());
            // Position equal to the file size shows the reader stepped over every block to the
            // exact end.
            EXPECT_EQ(loader.Position(), loader.Filesize());
            // Each type is named once, at its first block.
            EXPECT_EQ(Messages(loader),
                      (std::vector<std::string>{
                          "Unknown BlockType $00000BAD found at offset " + std::to_string(blockAt[0]),
                          "Unknown BlockType $40000BAD found at offset " + std::to_string(blockAt[1]),
                          "Unknown BlockType $80000001 found at offset " + std::to_string(blockAt[2])}));
        }
    }
}

// A block the loader does not know whose length cannot frame it is not stepped over: one
// below the smallest block ends the file as any such block does, one that is not a
// multiple of 4 or runs past the end of the file stays the error it always was. The frames
// before it are handed out first.
TEST_F(PcapngLoaderTest, UnknownBlockWithADamagedLengthIsNotSteppedOver) {
    // One damaged length and what the second batch is expected to produce.
    struct tCase {
        const char* Name;
        // Only the total length field is changed; the block body stays as written.
        uint32_t Length;  // the block's total length as written
        // Empty when the read is expected not to throw.
        const char* Error;
        // Empty when no message is checked; otherwise the block's offset is appended.
        const char* Message;
    };
    const tCase cases[] = {
        {"below the smallest block", 8, "", "Damaged pcapng file, invalid block length 8 found at offset "},
        {"not a multiple of 4", 18, "Warning: found unhandled blocktype 2989, cannot process.", ""},
        {"past the end of the file", 400, "Warning: found unhandled blocktype 2989, cannot process.", ""},
    };
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.Name);
        tPcapngBuilder b;
        b.SHB().IDB().EPB(0, 0, Counting(60));
        const size_t at = b.Size();
        b.Block(0x0BAD, CustomBody("damaged")).EPB(0, 0, Counting(60));
        // The section is little-endian, so byte i of the 32-bit total length at offset at + 4 is
        // bits 8*i to 8*i+7 of the new length.
        for (int i = 0; i < 4; ++i) b.bytes[at + 4 + i] = static_cast<uint8_t>(c.Length >> (8 * i));
        auto loader = Open(dir.Write("damaged.pcapng", b.bytes));
        // The first batch stops at the damaged block and hands out only the packet before it.
        loader->readBatchFromDisk();
        EXPECT_EQ(loader->FramesAvailable(), 1);
        // ErrorOf gives the text of whatever the call throws, or "no error"; the damaged block is
        // the next thing read.
        EXPECT_EQ(testing::ErrorOf([&] { loader->readBatchFromDisk(); }), *c.Error ? c.Error : "no error");
        EXPECT_EQ(loader->FramesAvailable(), 0);
        // A block whose length cannot frame it is never counted as passed over.
        EXPECT_EQ(loader->PassedOverBlockCount(), 0);
        if (*c.Message) {
            // A length below the smallest block does not throw; it sets the general error status
            // instead.
            EXPECT_EQ(loader->Status(), lsGeneralError);
            EXPECT_TRUE(HasMessage(*loader, c.Message + std::to_string(at)));
        }
    }
}

TEST_F(PcapngLoaderTest, TinyFileIsIncomplete) {
    tPcapngBuilder b;
    b.SHB();
    // 23 bytes is less than the 28 bytes of the smallest Section Header Block, so the header
    // cannot be read.
    b.bytes.resize(23);
    auto loader = Open(dir.Write("tiny.pcapng", b.bytes));
    EXPECT_EQ(loader->Status(), lsIncompleteFile);
    EXPECT_TRUE(HasMessage(*loader, "incomplete pcapng file, cannot read Section Block Header"));
    try {
        // After the failed header read there is no valid offset, so the batch read throws instead
        // of returning nothing.
        loader->readBatchFromDisk();
        FAIL() << "no error";
    } catch (const tInOutError& e) {
        EXPECT_STREQ(e.what(), "Error: invalid file offset - file header not read? (PCAPNGLoader.readbatchfromdisk).");
    }
}

struct tTruncationCase {
    // With two 92-byte packet blocks, cutting less than 92 bytes always leaves the first packet
    // whole.
    size_t CutBytes;  // taken off the end of the file
    size_t Frames;
    const char* Message;
};

TEST_F(PcapngLoaderTest, TruncatedFilesKeepTheFramesBefore) {
    tPcapngBuilder b;
    b.SHB().IDB().EPB(0, 0, Counting(60)).EPB(0, 0, Counting(60));
    const std::vector<tTruncationCase> cases = {
        {10, 1, "incomplete pcapng file, cannot read Enhanced Packet Block"},
        {92 - 20, 1, "incomplete pcapng file, cannot read Enhanced Packet Block"},
        {92 - 2, 1, "Error: unexpected end of file (PCAPNGLoader.readbatchfromdisk)."},
    };
    for (const tTruncationCase& c : cases) {
        std::vector<uint8_t> bytes = b.bytes;
        bytes.resize(bytes.size() - c.CutBytes);
        tLoaded loaded = ReadAll(dir.Write("cut.pcapng", bytes));
        EXPECT_EQ(loaded.Frames.size(), c.Frames) << c.CutBytes;
        // Each cut gives the incomplete-file status, whichever message is logged.
        EXPECT_EQ(loaded.Loader->Status(), lsIncompleteFile) << c.CutBytes;
        EXPECT_TRUE(HasMessage(*loaded.Loader, c.Message)) << c.CutBytes;
    }
}

// A file cut inside the header of a following section: the block cannot be framed, so
// the file ends there (this used to loop forever, adding a message on every pass).
TEST_F(PcapngLoaderTest, FileCutInsideASectionHeaderTypeEnds) {
    // The tails are 4, 5 and 7 bytes long, all shorter than the 8 bytes needed for a block type
    // and total length, so no length can be read.
    for (const std::vector<uint8_t>& tail :
         {std::vector<uint8_t>{0x0A, 0x0D, 0x0D, 0x0A}, std::vector<uint8_t>{0x0A, 0x0D, 0x0D, 0x0A, 0x00},
          std::vector<uint8_t>{0x0A, 0x0D, 0x0D, 0x0A, 0x1C, 0x00, 0x00}}) {
        tPcapngBuilder b;
        b.SHB().IDB().EPB(0, 0, Counting(60));
        b.bytes.insert(b.bytes.end(), tail.begin(), tail.end());
        tLoaded loaded = ReadAll(dir.Write("cutshb.pcapng", b.bytes));
        EXPECT_EQ(loaded.Frames.size(), 1u) << tail.size();
        EXPECT_EQ(loaded.Loader->Status(), lsIncompleteFile) << tail.size();
        EXPECT_TRUE(loaded.Loader->EndOfFile()) << tail.size();
        // Fewer than five messages shows the reader did not keep retrying the cut block.
        EXPECT_LT(loaded.Loader->MessageCount(), 5) << tail.size();
    }
}

TEST_F(PcapngLoaderTest, BlockRunningPastTheEndBeforeThePacketsEndsTheFile) {
    tPcapngBuilder b;
    b.SHB().IDB();
    const size_t at = b.Size();
    // A 40-byte body makes a 52-byte block; cutting 8 bytes leaves its length pointing past the
    // end of the file.
    b.Block(0x204, std::vector<uint8_t>(40, 7));
    b.bytes.resize(b.bytes.size() - 8);
    tLoaded loaded = ReadAll(dir.Write("pastend.pcapng", b.bytes));
    EXPECT_TRUE(loaded.Frames.empty());
    EXPECT_EQ(loaded.Loader->Status(), lsIncompleteFile);
    // The file is ended by moving the position to the file size, not left at the block's start.
    EXPECT_EQ(loaded.Loader->Position(), loaded.Loader->Filesize());
    EXPECT_TRUE(HasMessage(*loaded.Loader, "incomplete pcapng file, block at offset " + std::to_string(at) +
                                               " runs past the end of the file"));
}

TEST_F(PcapngLoaderTest, ZeroBlockLengthEndsTheFile) {
    tPcapngBuilder b;
    b.SHB().IDB().EPB(0, 0, Counting(60));
    const size_t at = b.Size();
    b.Block(6, std::vector<uint8_t>(40, 0));
    // The 52-byte block's length fits in its low byte, so zeroing that one byte makes the whole
    // length 0.
    b.bytes[at + 4] = 0;  // total length 0
    tLoaded loaded = ReadAll(dir.Write("zero.pcapng", b.bytes));
    EXPECT_EQ(loaded.Frames.size(), 1u);
    // A zero length is damage rather than truncation, so the status is the general error, not the
    // incomplete-file one.
    EXPECT_EQ(loaded.Loader->Status(), lsGeneralError);
    EXPECT_TRUE(HasMessage(*loaded.Loader,
                           "Damaged pcapng file, invalid block length 0 found at offset " + std::to_string(at)));
}

TEST_F(PcapngLoaderTest, DecodesBigEndianSections) {
    // Builds the same capture in either byte order, so the two reads can be compared frame by
    // frame.
    auto build = [](bool big) {
        tPcapngBuilder b;
        b.SHB({{4, TextBytes("writer")}}, big).IDB(1, 65535, {{9, {9}}});
        // Option 2 sets the frame flags to 3; the big-endian check below expects the value read
        // back, not its byte-swapped form.
        b.EPB(0, 1'581'768'421'123'456'789, Counting(60), {{2, b.U32Value(3)}});
        b.SPB(Counting(61));
        // Option 4 of the statistics block is the received-packet count, expected back as 5.
        b.ISB(0, 1, {{4, b.U64Value(5)}});
        b.EPB(0, 1'581'768'421'000'000'001, Counting(62));
        return b.bytes;
    };
    tLoaded little = ReadAll(dir.Write("le.pcapng", build(false)));
    tLoaded big = ReadAll(dir.Write("be.pcapng", build(true)));
    EXPECT_TRUE(big.Loader->ByteSwappedFile());
    EXPECT_EQ(big.Loader->ByteOrderMagic(), 0x4D3C2B1Au);
    EXPECT_EQ(big.Loader->Userapplication(), std::vector<std::string>{"writer"});
    // The same number of messages in both orders shows that byte swapping adds no warnings.
    EXPECT_EQ(big.Loader->MessageCount(), little.Loader->MessageCount());
    ASSERT_EQ(big.Frames.size(), 3u);
    ASSERT_EQ(little.Frames.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(FrameBytes(big.Frames[i]), FrameBytes(little.Frames[i]));
        EXPECT_EQ(TimeText(big.Frames[i]), TimeText(little.Frames[i]));
        EXPECT_EQ(big.Frames[i].WireSize(), little.Frames[i].WireSize());
    }
    EXPECT_EQ(TimeText(big.Frames[0]), "2020-02-15 12:07:01.000+123456789");
    EXPECT_EQ(big.Frames[0].FrameFlags().Value, 3u);
    ASSERT_EQ(big.Loader->CaptureInterfaces()[0].InterfaceStatistics().Count(), 1);
    EXPECT_EQ(big.Loader->CaptureInterfaces()[0].InterfaceStatistics()[0].priv_packetsreceived, 5u);
}

TEST_F(PcapngLoaderTest, SkipsSectionsOfUnknownVersionOrMagic) {
    tPcapngBuilder b;
    // The extra arguments are the big-endian flag, the major and minor version, and in the next
    // line the byte order magic.
    b.SHB({}, false, 2, 0).IDB().EPB(0, 0, Counting(60));
    // 0x11223344 is neither the magic nor its swapped form; the message prints it in decimal.
    b.SHB({}, false, 1, 0, 0x11223344).IDB().EPB(0, 0, Counting(60));
    b.SHB().IDB(105).EPB(0, 0, Counting(64));
    tLoaded loaded = ReadAll(dir.Write("skip.pcapng", b.bytes));
    // Only the third section is read, with its interface and packet; the first two are skipped
    // whole.
    ASSERT_EQ(loaded.Frames.size(), 1u);
    EXPECT_EQ(loaded.Frames[0].FrameSize(), 64u);
    EXPECT_EQ(loaded.Frames[0].LinkType(), 105u);
    EXPECT_EQ(loaded.Loader->CaptureInterfaces().GetCount(), 1);
    EXPECT_TRUE(HasMessage(*loaded.Loader, "Unknown PCAP-ng SHB version encoutered: 2.0, skipping section"));
    EXPECT_TRUE(HasMessage(*loaded.Loader,
                           "Unknown PCAP-ng ByteOrderMagic value encountered: 287454020, skipping section"));
}

TEST_F(PcapngLoaderTest, HonoursTheBatchBound) {
    tPcapngBuilder b;
    b.SHB().IDB();
    for (int i = 0; i < 7; ++i) b.EPB(0, 0, Counting(60, static_cast<uint8_t>(i)));
    // A batch limit of 3 splits the seven packets into 3, 3 and 1.
    tLoaded loaded = ReadAll(dir.Write("batches.pcapng", b.bytes), 3);
    EXPECT_EQ(loaded.BatchSizes, (std::vector<int32_t>{3, 3, 1}));
    ASSERT_EQ(loaded.Frames.size(), 7u);
    for (size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(loaded.Frames[i].FileFrameID(), i + 1);
        // getByte(0) is the first data byte, which Counting set to the frame's index.
        EXPECT_EQ(loaded.Frames[i].getByte(0), i);
    }
}

TEST_F(PcapngLoaderTest, ReadsSingleFramesByNumberOffsetAndFromTheEnd) {
    tPcapngBuilder b;
    // Two sections: frame 1 in the first (link type 1); frames 2 (enhanced) and 3 (simple) in the
    // second (link type 105), then a statistics block.
    b.SHB().IDB(1);
    b.EPB(0, 0, Counting(60, 1));
    b.SHB().IDB(105);
    const size_t secondAt = b.Size();
    b.EPB(0, 0, Counting(60, 2));
    b.SPB(Counting(60, 3));
    b.ISB(0, 0);
    auto loader = Open(dir.Write("single.pcapng", b.bytes));
    // Reads every batch until one comes back empty, so the whole file has been scanned before the
    // single-frame lookups.
    while (true) {
        loader->readBatchFromDisk();
        if (loader->FramesAvailable() == 0) break;
    }
    // Frame numbers count from 1 over the whole file, and each frame gets the link type of its own
    // section's interface.
    std::optional<tRawFrame> second = loader->readSingleFrameFromDisk(2);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->getByte(0), 2);
    EXPECT_EQ(second->LinkType(), 105u);
    std::optional<tRawFrame> first = loader->readSingleFrameFromDisk(1);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->LinkType(), 1u);
    EXPECT_EQ(loader->readSingleFrameFromDisk(3)->FrameFileType(), tftPCAPngSimple);
    // There is no fourth frame, so the lookup returns an empty optional rather than throwing.
    EXPECT_FALSE(loader->readSingleFrameFromDisk(4).has_value());

    // The ID given is used as the frame's ID instead of its place in the file.
    std::optional<tRawFrame> byOffset = loader->readSingleFrameByOffset(static_cast<int64_t>(secondAt), 9);
    ASSERT_TRUE(byOffset.has_value());
    EXPECT_EQ(byOffset->getByte(0), 2);
    EXPECT_EQ(byOffset->FileFrameID(), 9u);
    try {
        // Offset 0 holds the first section header, which is not a packet block, so the call
        // throws.
        loader->readSingleFrameByOffset(0, 1);
        FAIL() << "no error";
    } catch (const tInOutError& e) {
        EXPECT_STREQ(e.what(),
                     "Warning: found unhandled blocktype 168627466, cannot process "
                     "(PCAPNGLoader.readSingleFrameByOffset).");
    }

    // Expected is the Enhanced Packet Block with first byte 2, not the simple packet after it, and
    // it is numbered 1.
    std::optional<tRawFrame> last = loader->readLastFrameFromDisk();
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->getByte(0), 2);
    EXPECT_EQ(last->FileFrameID(), 1u);
}

}  // namespace
}  // namespace morwick
