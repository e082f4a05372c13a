/*
 * Tests of the Sniffer CAP loader. Most tests build a capture with tCapBuilder, write it into a
 * temporary directory, read it back with the shared whole-file reader, and compare header fields,
 * frames, batch sizes, messages and status with what the builder's layout implies. The fixture
 * pins the time zone to UTC so frame times compare as plain Unix seconds; the zone test sets its
 * own zones instead. Cases cover the tick clock of each capture module and time unit, tick counts
 * past the last date-time, header rejection texts, ring-buffer wrapping, stated against stored
 * frame counts, truncation, interfaces per channel and blade, and single-frame access. The last
 * two tests read real captures from the folder the MORWICK_CAPTURES path names and skip when it is
 * absent.
 */
#include "loader/loader_cap.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "loader/capbuilder.h"
#include "loader/loaderreading.h"
#include "loader/pcapfixture.h"

namespace morwick {
namespace {

using testing::ErrorOf;
using testing::FrameBytes;
using testing::LastMessage;
using testing::TimeText;
using testing::tCapBuilder;
using testing::tCapRecord;
using testing::tTempDir;
using testing::tZoneScope;

// 2020-02-15 01:02:03 UTC, the builder's default start time.
constexpr int64_t Feb15 = 1'581'728'523;
// Format replaces the one "{}" with the offset of the oldest record. Both texts are compared
// verbatim with the loader's messages, so any change to the loader's wording must be made here
// too.
constexpr const char* ShiftedFormat = "shifted CAP File start offset detected ({}). Probably a ring buffer trace.";
constexpr const char* WrapText = "End of File reached, wrapping to read remaining frames.";

using tLoaded = testing::tLoadedFile<tCAPLoader>;

// The loader comes back opened and with its header read, but no batch read yet, so single-frame
// calls can be tried on it directly.
std::unique_ptr<tCAPLoader> OpenCap(const std::string& path) { return testing::OpenLoader<tCAPLoader>(path, 0); }

// The third constructor argument is true, as in OpenLoader. ReadWholeFile sets the batch limit
// before it opens the file. The default of 65,536 holds every test file in one batch, so lower
// limits are passed only where batch boundaries matter.
tLoaded ReadAll(const std::string& path, int32_t batchLimit = 65'536) {
    return testing::ReadWholeFile(std::make_unique<tCAPLoader>(path, 0, true), batchLimit);
}

// Only the header read sits inside the try. A tInOutError from openFile, or any other exception
// type, is not caught and fails the calling test.
std::string HeaderError(const std::string& path) {
    tCAPLoader loader(path, 0, true);
    loader.openFile();
    try {
        loader.readTraceFileheader();
    } catch (const tInOutError& e) {
        return e.what();
    }
    return "no error";
}

// A frame's time as Unix seconds and nanoseconds (frames are in UTC when the zone is UTC).
std::pair<int64_t, int64_t> EpochTime(const tRawFrame& frame) {
    // Unix seconds come from the date-time and nanoseconds from the separate field, so comparing
    // the pair checks both at once.
    return {frame.Timestamp().datetime.ToUnixSeconds(), frame.Timestamp().nanoseconds};
}

// A copy of the helper in loaderreading.h. Unqualified MessageTexts calls in this file bind to
// this one, because only the other helpers are brought in with using.
std::vector<std::string> MessageTexts(const tTraceLoader& loader) {
    std::vector<std::string> texts;
    for (int32_t i = 0; i < loader.MessageCount(); ++i) texts.push_back(loader.MessageList()[i].MessageText);
    return texts;
}

// Only the first "{}" is replaced. If the format holds none, find returns npos and replace throws
// std::out_of_range.
std::string Format(const char* format, int64_t value) {
    std::string text(format);
    text.replace(text.find("{}"), 2, std::to_string(value));
    return text;
}

// Members are built in declaration order, so the UTC zone is in force before any test body runs,
// and each test writes into its own temporary directory.
class CapLoaderTest : public ::testing::Test {
protected:
    tZoneScope priv_zone{"UTC"};
    tTempDir dir;
};

TEST_F(CapLoaderTest, ReadsHeaderRecordsAndTheirInterface) {
    tCapBuilder builder;
    // The ticks are microseconds at the default rate of 1,000,000 per second. 123,456 ticks give
    // +123,456,000 ns. 86,400,000,000 + 5 ticks are one day and 5 microseconds, which gives the
    // next day with +5,000 ns, as in times below.
    builder.Add(0, 60).Add(123'456, 1, 9).Add(86'400'000'000 + 5, 300, 5);
    // A wire length above the 300 stored bytes makes the third frame sliced: WireSize reads 1514
    // while the data stays 300 bytes, and FrameSlicing turns true.
    builder.Records[2].OriginalLength = 1514;
    const std::string path = dir.Write("basic.cap", builder.Bytes());
    ASSERT_EQ(getCaptureFileType(path), cfCAP);
    // The factory is given cfUnknown and must still return a tCAPLoader that reports cfCAP.
    auto created = createTraceLoader(path, 0, cfUnknown);
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->FileFormat(), cfCAP);
    EXPECT_NE(dynamic_cast<tCAPLoader*>(created.get()), nullptr);

    tLoaded loaded = ReadAll(path);
    const tCAPLoader& loader = *loaded.Loader;
    EXPECT_EQ(loader.MajorVersion(), 2);
    EXPECT_EQ(loader.MinorVersion(), 1);
    EXPECT_EQ(loader.FileFormatVersion(), 3);
    EXPECT_EQ(loader.StartTime(), static_cast<uint32_t>(Feb15));
    // 01:02:03 is 3,723 seconds after midnight, times 1,000,000 ticks per second.
    EXPECT_EQ(loader.StartTick(), 3'723'000'000);  // 01:02:03 after midnight
    EXPECT_EQ(DateTimeToDBText(loader.StartDateTime()), "2020-02-15 01:02:03.000");
    EXPECT_EQ(loader.TotalFramesInFile(), 3);
    EXPECT_EQ(loader.TicksPerSecond(), 1'000'000.0);
    EXPECT_EQ(loader.Precision(), 2);
    EXPECT_EQ(loader.LinkType(), 1u);
    EXPECT_EQ(loader.CaptureModule(), "NDIS");
    EXPECT_EQ(loader.Channels(), 1);
    EXPECT_EQ(loader.LineSpeed(), 100'000'000u);
    EXPECT_EQ(loader.UTCDelta(), 0);
    EXPECT_EQ(loader.MessageCount(), 0);
    EXPECT_EQ(loader.Status(), lsSuccess);
    EXPECT_TRUE(loader.EndOfFile());
    EXPECT_FALSE(loader.ReadFailed());
    EXPECT_TRUE(loader.FrameSlicing());
    EXPECT_FALSE(loader.LocalFramesCaptured());
    EXPECT_EQ(loader.TotalFramesRead(), 3);
    // The position ending at the file size means the records use the file up to its last byte.
    EXPECT_EQ(loader.Position(), loader.Filesize());

    // The default header names one channel, so exactly one generic interface is expected.
    ASSERT_EQ(loader.CaptureInterfaces().GetCount(), 1);
    const tCaptureInterface* iface = loader.CaptureInterfaces().getInterfaceByIndex(0);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->Name(), "Unknown");
    EXPECT_EQ(iface->Description(), "Generic Interface from NAI CAP File");
    EXPECT_EQ(iface->SpeedBPS(), 1'000'000'000u);
    EXPECT_EQ(iface->LinkType(), 1u);

    ASSERT_EQ(loaded.Frames.size(), 3u);
    const std::vector<std::string> times = {"2020-02-15 01:02:03.000+0", "2020-02-15 01:02:03.000+123456000",
                                            "2020-02-16 01:02:03.000+5000"};
    const std::vector<uint32_t> wires = {60, 1, 1514};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const tRawFrame& f = loaded.Frames[i];
        // Frame IDs count from 1, while i and RecordOffset count from 0.
        EXPECT_EQ(f.FileFrameID(), i + 1);
        EXPECT_EQ(f.FileOffset(), static_cast<int64_t>(builder.RecordOffset(i)));
        EXPECT_EQ(FrameBytes(f), builder.Records[i].Data);
        EXPECT_EQ(f.WireSize(), wires[i]);
        EXPECT_EQ(TimeText(f), times[i]);
        EXPECT_EQ(f.LinkType(), 1u);
        EXPECT_EQ(f.InterfaceID(), 0u);
        EXPECT_EQ(f.InterfaceLinkID(), iface->PacketLinkID());
        EXPECT_EQ(f.FrameFileType(), tftCAP);
        EXPECT_FALSE(f.FrameFlags().Present);
    }

    // The batch after the end is empty, and stays so.
    loaded.Loader->readBatchFromDisk();
    // Reading again after the end yields zero frames rather than an error, and the helper's loop
    // relies on this to stop.
    EXPECT_EQ(loaded.Loader->FramesAvailable(), 0);
}

// One clock setting per case: capture module and time-unit code, the rate the loader must report,
// the precision, and one tick count with its expected nanoseconds. Network 0 must give link type 1
// and network 1 link type 6.
struct tTickCase {
    const char* Name;
    uint8_t Network;  // 0 Ethernet, 1 token ring
    uint8_t Module;
    uint8_t TimeUnit;
    uint32_t Rate;  // ticks per second: this many ticks are one second
    uint64_t FineTicks;
    int64_t FineNs;  // nanoseconds after the start for FineTicks
    uint8_t Precision;
};

TEST_F(CapLoaderTest, TimesFramesByTheClockOfModuleAndTimeUnit) {
    // Worked example, NDIS code 1: at 1,193,000 ticks per second, 596,500 ticks are half a second,
    // so 500,000,000 ns. GE10/GE20 code 2: 20,000,001 ticks at 20 MHz are one second and 50 ns.
    // GigPod code 2: 31,250,001 ticks at 32 ns are 1,000,000,032 ns, which are cut to whole
    // microseconds, giving 1,000,000,000.
    const std::vector<tTickCase> cases = {
        {"NDIS code 0", 0, 0, 0, 1'000'000, 1'500'001, 1'500'001'000, 2},
        {"NDIS code 1", 0, 0, 1, 1'193'000, 596'500, 500'000'000, 2},
        // 596,592 ticks are 500,000.838 microseconds: truncated.
        {"NDIS code 2", 0, 0, 2, 1'193'182, 596'592, 500'000'000, 2},
        {"GigPod code 0", 0, 2, 0, 1'000'000'000, 1'234'567'891, 1'234'567'891, 3},
        // 32 ns per tick; this clock keeps whole microseconds only.
        {"GigPod code 2", 0, 2, 2, 31'250'000, 31'250'001, 1'000'000'000, 3},
        {"GE10/GE20 code 0", 0, 6, 0, 1'000'000'000, 999, 999, 3},
        {"GE10/GE20 code 2", 0, 6, 2, 20'000'000, 20'000'001, 1'000'000'050, 3},
        {"OtherPod code 0", 0, 3, 0, 1'000'000, 7, 7'000, 2},
        {"OtherPod code 2", 0, 3, 2, 1'250'000, 1'250'001, 1'000'000'000, 2},
        {"OtherPod2 code 0", 0, 5, 0, 1'000'000, 2'000'000, 2'000'000'000, 2},
        // Token ring: the NDIS column, whatever the module, microseconds without an entry.
        {"token ring code 0", 1, 0, 0, 1'000'000, 3, 3'000, 2},
        {"token ring code 1", 1, 2, 1, 1'193'000, 1'193'000 * 3, 3'000'000'000, 2},
        {"token ring code 2", 1, 0, 2, 1'193'182, 596'591, 500'000'000, 2},
        {"token ring code 5", 1, 0, 5, 1'000'000, 250'000, 250'000'000, 2},
    };
    for (const tTickCase& c : cases) {
        SCOPED_TRACE(c.Name);
        tCapBuilder builder;
        builder.Header.Network = c.Network;
        builder.Header.Module = c.Module;
        builder.Header.TimeUnit = c.TimeUnit;
        // The second record sits at exactly Rate ticks, so it must land one second after the
        // first. This checks the rate on its own, apart from the rounding in the third record.
        builder.Add(0, 60).Add(c.Rate, 60).Add(c.FineTicks, 60);
        tLoaded loaded = ReadAll(dir.Write("tick.cap", builder.Bytes()));
        EXPECT_EQ(loaded.Loader->LinkType(), c.Network == 0 ? 1u : 6u);
        EXPECT_EQ(loaded.Loader->TicksPerSecond(), static_cast<double>(c.Rate));
        EXPECT_EQ(loaded.Loader->Precision(), c.Precision);
        ASSERT_EQ(loaded.Frames.size(), 3u);
        EXPECT_EQ(EpochTime(loaded.Frames[0]), std::make_pair(Feb15, int64_t{0}));
        EXPECT_EQ(EpochTime(loaded.Frames[1]), std::make_pair(Feb15 + 1, int64_t{0}));
        // FineNs is split into whole seconds and the remainder. For example, 1,500,001,000 gives
        // Feb15 + 1 and 500,001,000 ns.
        EXPECT_EQ(EpochTime(loaded.Frames[2]),
                  std::make_pair(Feb15 + c.FineNs / 1'000'000'000, c.FineNs % 1'000'000'000));
        EXPECT_EQ(loaded.Frames[2].LinkType(), c.Network == 0 ? 1u : 6u);
    }
}

// One frame per case, with its tick count and the exact Unix time it must read as.
struct tHugeTickCase {
    const char* Name;
    uint8_t Module;
    uint8_t TimeUnit;
    uint64_t Ticks;
    int64_t Seconds;  // Unix seconds of the frame
    int64_t Nanoseconds;
};

TEST_F(CapLoaderTest, HugeTickCountsNeitherOverflowNorRunBackwards) {
    constexpr int64_t LastSecond = 253'402'300'799;  // 9999-12-31 23:59:59
    // The microseconds from the start to the last microsecond a date-time holds.
    constexpr uint64_t MaxElapsed = (LastSecond + 1 - Feb15) * 1'000'000ull - 1;
    // At microsecond precision the clamped time ends in 999,999,000 ns. The 20 MHz clock clamps to
    // 999,999,999. UINT64_MAX nanoseconds are 18,446,744,073 s and 709,551,615 ns, which stay in
    // range when added to Feb15.
    const std::vector<tHugeTickCase> cases = {
        {"microseconds just below the end", 0, 0, MaxElapsed - 1, LastSecond, 999'998'000},
        {"microseconds at the end", 0, 0, MaxElapsed, LastSecond, 999'999'000},
        {"microseconds past the end", 0, 0, MaxElapsed + 1, LastSecond, 999'999'000},
        {"largest tick count, microseconds", 0, 0, UINT64_MAX, LastSecond, 999'999'000},
        {"top bit set, microseconds", 0, 0, uint64_t{1} << 63, LastSecond, 999'999'000},
        // 2^64 - 1 nanoseconds are 584 years: still a date-time.
        {"largest tick count, nanoseconds", 6, 0, UINT64_MAX, Feb15 + 18'446'744'073, 709'551'615},
        {"largest tick count, 20 MHz", 6, 2, UINT64_MAX, LastSecond, 999'999'999},
    };
    for (const tHugeTickCase& c : cases) {
        SCOPED_TRACE(c.Name);
        tCapBuilder builder;
        builder.Header.Module = c.Module;
        builder.Header.TimeUnit = c.TimeUnit;
        builder.Add(c.Ticks, 60);
        tLoaded loaded = ReadAll(dir.Write("huge.cap", builder.Bytes()));
        ASSERT_EQ(loaded.Frames.size(), 1u);
        EXPECT_EQ(EpochTime(loaded.Frames[0]), std::make_pair(c.Seconds, c.Nanoseconds));
    }

    // Increasing ticks give times that never decrease, across the end of the date-times.
    tCapBuilder builder;
    // Six rising tick counts cross the last date-time, including the top bit and the largest
    // value, all in one file.
    for (uint64_t ticks : {MaxElapsed - 2, MaxElapsed - 1, MaxElapsed, MaxElapsed + 1, uint64_t{1} << 63, UINT64_MAX})
        builder.Add(ticks, 60);
    tLoaded loaded = ReadAll(dir.Write("rising.cap", builder.Bytes()));
    ASSERT_EQ(loaded.Frames.size(), 6u);
    // Only operator< is used because frames clamped to the same last time compare equal. Each
    // frame needs only to be not earlier than the one before.
    for (size_t i = 1; i < loaded.Frames.size(); ++i)
        EXPECT_FALSE(loaded.Frames[i].Timestamp() < loaded.Frames[i - 1].Timestamp()) << i;
}

// Bytes is a generator, so each case's file is built only when its turn comes.
struct tHeaderErrorCase {
    const char* Name;
    std::function<std::vector<uint8_t>()> Bytes;
    std::string Error;
};

TEST_F(CapLoaderTest, RejectsBadHeadersWithTheirTexts) {
    // Each generator starts from a valid one-record file at tick 0, applies one change and
    // serialises it. Each case therefore differs from an accepted file in the named fields only.
    const auto with = [](const std::function<void(tCapBuilder&)>& change) {
        return [change] {
            tCapBuilder builder;
            builder.Add(0, 60);
            change(builder);
            return builder.Bytes();
        };
    };
    const std::string version = "Error: Sniffer CAP file version not supported (tCAPLoader.readTraceFileheader).";
    const std::string tooShort = "Error: Sniffer CAP file too short (tCAPLoader.readTraceFileheader).";
    const std::string topology =
        "Error: Unsupported network topology in Sniffer CAP file (tCAPLoader.readTraceFileHeader).";
    // The text keeps the same wording around the code for every module. The GigPod, GE10/GE20 and
    // other-module cases below all expect this one form.
    const auto timeUnit = [](int code) {
        return "Error: Unknown timeunit " + std::to_string(code) +
               " for Ethernet/CAPTYPE_NDIS version 002.001 Sniffer CAP file (CAPLoader.readTraceFileHeader).";
    };
    // With enhancement 2, network 5 is an unknown type, while plain network 5 is a known but
    // unsupported topology. Enhanced 0, 4 and 10 are unsupported, and
    // AcceptsEthernetAndTokenRingNetworks shows that enhanced 1 and 2 are read. Modules 4 and 255
    // fail on the default time unit 0.
    const std::vector<tHeaderErrorCase> cases = {
        {"empty file", [] { return std::vector<uint8_t>(); },
         "Error: memory file mapping failed with pData=NIL (tCAPLoader.readTraceFileheader)"},
        {"three bytes", [] { return std::vector<uint8_t>{'X', 'C', 'P'}; }, tooShort},
        {"no zero after XCP", [] { return std::vector<uint8_t>{'X', 'C', 'P', '1', 0, 0, 0, 0}; },
         "Error: Not a Sniffer CAP file (tCAPLoader.readTraceFileheader)."},
        {"header cut at 127 bytes",
         [] {
             // A builder with no records, cut one byte short of the 128-byte file header. This
             // reaches the length check rather than the signature check.
             auto bytes = tCapBuilder().Bytes();
             bytes.resize(127);
             return bytes;
         },
         tooShort},
        {"version 001.001", with([](tCapBuilder& b) { b.Header.Version = "001.001"; }), version},
        {"version 003.001", with([](tCapBuilder& b) { b.Header.Version = "003.001"; }), version},
        {"major version no digit", with([](tCapBuilder& b) { b.Header.Version = "00x.001"; }), version},
        {"minor version no digit", with([](tCapBuilder& b) { b.Header.Version = "002.00x"; }), version},
        {"enhancement 1", with([](tCapBuilder& b) { b.Header.Enhancement = 1; }),
         "Error: Unknown network enhancement type in Sniffer CAP file (tCAPLoader.readTraceFileHeader)."},
        {"network 3", with([](tCapBuilder& b) { b.Header.Network = 3; }),
         "Error: Unknown network type in Sniffer CAP file (tCAPLoader.readTraceFileHeader)."},
        {"enhanced network 5",
         with([](tCapBuilder& b) { b.Header.Enhancement = 2, b.Header.Network = 5; }),
         "Error: Unknown network type in Sniffer CAP file (tCAPLoader.readTraceFileHeader)."},
        {"FDDI (network 5)", with([](tCapBuilder& b) { b.Header.Network = 5; }), topology},
        {"ATM (network 11)", with([](tCapBuilder& b) { b.Header.Network = 11; }), topology},
        {"enhanced network 0", with([](tCapBuilder& b) { b.Header.Enhancement = 2; }), topology},
        {"enhanced FDDI", with([](tCapBuilder& b) { b.Header.Enhancement = 2, b.Header.Network = 4; }), topology},
        {"enhanced ATM", with([](tCapBuilder& b) { b.Header.Enhancement = 2, b.Header.Network = 10; }), topology},
        {"GigPod code 1", with([](tCapBuilder& b) { b.Header.Module = 2, b.Header.TimeUnit = 1; }), timeUnit(1)},
        {"GE10/GE20 code 1", with([](tCapBuilder& b) { b.Header.Module = 6, b.Header.TimeUnit = 1; }), timeUnit(1)},
        {"OtherPod code 1", with([](tCapBuilder& b) { b.Header.Module = 3, b.Header.TimeUnit = 1; }), timeUnit(1)},
        {"OtherPod2 code 2", with([](tCapBuilder& b) { b.Header.Module = 5, b.Header.TimeUnit = 2; }), timeUnit(2)},
        {"NDIS code 3", with([](tCapBuilder& b) { b.Header.TimeUnit = 3; }), timeUnit(3)},
        {"module 4", with([](tCapBuilder& b) { b.Header.Module = 4; }), timeUnit(0)},
        {"module 255", with([](tCapBuilder& b) { b.Header.Module = 255; }), timeUnit(0)},
    };
    // Every case overwrites bad.cap in the same directory. The file is read before the next case
    // writes.
    for (const tHeaderErrorCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(HeaderError(dir.Write("bad.cap", c.Bytes())), c.Error);
    }
}

TEST_F(CapLoaderTest, AcceptsEthernetAndTokenRingNetworks) {
    // Each pair of enhancement and network maps to a link type: plain 0 and enhanced 1 give
    // Ethernet (1), plain 1 and enhanced 2 give token ring (6).
    const std::vector<std::pair<std::pair<uint8_t, uint8_t>, uint32_t>> cases = {
        {{0, 0}, 1}, {{0, 1}, 6}, {{2, 1}, 1}, {{2, 2}, 6}};
    for (const auto& [network, linkType] : cases) {
        SCOPED_TRACE(std::to_string(network.first) + "/" + std::to_string(network.second));
        tCapBuilder builder;
        builder.Header.Enhancement = network.first;
        builder.Header.Network = network.second;
        builder.Add(0, 60);
        tLoaded loaded = ReadAll(dir.Write("net.cap", builder.Bytes()));
        EXPECT_EQ(loaded.Loader->LinkType(), linkType);
        ASSERT_EQ(loaded.Frames.size(), 1u);
        EXPECT_EQ(loaded.Frames[0].LinkType(), linkType);
    }
}

TEST_F(CapLoaderTest, BatchAndSingleFrameReadersNeedTheHeader) {
    tCapBuilder builder;
    builder.Add(0, 60);
    const std::string path = dir.Write("unread.cap", builder.Bytes());
    // Opened but with no header read, so the first-record offset and the file checks are unset.
    tCAPLoader loader(path, 0, true);
    ASSERT_TRUE(loader.openFile());
    // The batch reader and the two single-frame readers reject the call with different texts.
    EXPECT_EQ(ErrorOf([&] { loader.readBatchFromDisk(); }),
              "Error: invalid file offset - Sniffer CAP file header not read? (CAPLoader.readBatchFromDisk).");
    EXPECT_EQ(ErrorOf([&] { loader.readSingleFrameFromDisk(1); }), "Error: Not a Sniffer CAP file (traceloader).");
    EXPECT_EQ(ErrorOf([&] { loader.readSingleFrameByOffset(128, 1); }),
              "Error: Not a Sniffer CAP file (traceloader).");

    // A 100-byte file is shorter than the 128-byte header, so both single-frame readers report it
    // as too short, even when asked for offset 0.
    auto bytes = builder.Bytes();
    bytes.resize(100);
    tCAPLoader shortLoader(dir.Write("short.cap", bytes), 0, true);
    ASSERT_TRUE(shortLoader.openFile());
    EXPECT_EQ(ErrorOf([&] { shortLoader.readSingleFrameFromDisk(1); }),
              "Error: Sniffer CAP file too short (traceloader).");
    EXPECT_EQ(ErrorOf([&] { shortLoader.readSingleFrameByOffset(0, 1); }),
              "Error: Sniffer CAP file too short (traceloader).");
}

// Records of different sizes and times, in capture order.
tCapBuilder FiveRecords() {
    // The wire lengths 60, 61, 100, 1 and 300 differ per record, and the ticks run 0, 1,000,
    // 2,000, 3,000 and 4,000,000, so a frame read out of order or at a wrong offset shows up.
    tCapBuilder builder;
    builder.Add(0, 60, 0).Add(1'000, 61, 1).Add(2'000, 100, 2).Add(3'000, 1, 3).Add(4'000'000, 300, 4);
    return builder;
}

TEST_F(CapLoaderTest, RingBufferWrapsOnceAndGivesTheFramesInCaptureOrder) {
    const tCapBuilder builder = FiveRecords();
    constexpr size_t WrapAt = 2;  // records 2 to 4 stand in the first slots
    const std::string plainPath = dir.Write("plain.cap", builder.Bytes());
    // RingBytes stores the records starting with record 2 after the header, with the oldest behind
    // them. RecordOffset(i, WrapAt) gives record i's offset in that layout.
    const std::string ringPath = dir.Write("ring.cap", builder.RingBytes(WrapAt));
    // The oldest record must start past the 128-byte header. Otherwise the file would look like a
    // plain one and no shift would be reported.
    const int64_t oldest = static_cast<int64_t>(builder.RecordOffset(0, WrapAt));
    ASSERT_GT(oldest, 128);
    const tLoaded plain = ReadAll(plainPath);
    ASSERT_EQ(plain.Frames.size(), 5u);

    // Limits 1, 2 and 3 put batch boundaries before, at and after the wrap, and 10,000 reads all
    // five frames in one batch.
    for (int32_t limit : {1, 2, 3, 10'000}) {
        SCOPED_TRACE("batch limit " + std::to_string(limit));
        tLoaded ring = ReadAll(ringPath, limit);
        const tCAPLoader& loader = *ring.Loader;
        EXPECT_EQ(loader.FirstRecordOffset(), oldest);
        ASSERT_EQ(ring.Frames.size(), 5u);
        for (size_t i = 0; i < 5; ++i) {
            SCOPED_TRACE(i);
            const tRawFrame& f = ring.Frames[i];
            EXPECT_EQ(f.FileFrameID(), i + 1);
            EXPECT_EQ(f.FileOffset(), static_cast<int64_t>(builder.RecordOffset(i, WrapAt)));
            // Each frame must match the plain file's frame of the same number, so the layout
            // changes only the offsets.
            EXPECT_EQ(FrameBytes(f), FrameBytes(plain.Frames[i]));
            EXPECT_EQ(f.Timestamp(), plain.Frames[i].Timestamp());
            EXPECT_EQ(f.Ticks(), plain.Frames[i].Ticks());
            EXPECT_EQ(f.WireSize(), plain.Frames[i].WireSize());
        }
        // Every batch but the last is full.
        std::vector<int32_t> expected;
        // For example, limit 2 gives batches of 2, 2 and 1, and limit 3 gives 3 and 2.
        for (int32_t left = 5; left > 0; left -= limit) expected.push_back(std::min(left, limit));
        EXPECT_EQ(ring.BatchSizes, expected);
        // Exactly two messages are expected: a warning from the header read naming the oldest
        // offset, and an info note when the batch reader hits the end and wraps to offset 128.
        EXPECT_EQ(MessageTexts(loader), (std::vector<std::string>{Format(ShiftedFormat, oldest), WrapText}));
        EXPECT_EQ(loader.MessageList()[0].Severity, msWarning);
        EXPECT_EQ(loader.MessageList()[0].CodeLocation, "tCAPLoader.readTraceFileheader");
        EXPECT_EQ(loader.MessageList()[1].Severity, msInfo);
        EXPECT_EQ(loader.MessageList()[1].CodeLocation, "tCAPLoader.readBatchFromDisk");
        // The note belongs to frame 3, the first frame read after jumping back to the slot right
        // after the header.
        EXPECT_EQ(loader.MessageList()[1].FrameIndex, static_cast<int64_t>(WrapAt + 1));
        EXPECT_EQ(loader.Status(), lsSuccess);
        EXPECT_TRUE(loader.EndOfFile());
        EXPECT_EQ(loader.Position(), oldest);  // the last record ends where the oldest begins
    }
}

// Stated is written into the header's frame count. Frames, Status and Messages are what reading
// that file must give.
struct tCountCase {
    const char* Name;
    int64_t Stated;
    size_t WrapAt;  // 0: not a ring buffer
    size_t Frames;
    tLoaderStatus Status;
    std::vector<std::string> Messages;
};

TEST_F(CapLoaderTest, StopsAtTheStatedCountAndNeverInventsFrames) {
    const tCapBuilder base = FiveRecords();
    // Wrap point 2, the same one the ring cases below use, so shifted names their oldest offset.
    const int64_t oldest = static_cast<int64_t>(base.RecordOffset(0, 2));
    const std::string shifted = Format(ShiftedFormat, oldest);
    const auto endAfter = [](int n) {
        return "Error: unexpected end of Sniffer CAP file when trying to read after frame #" + std::to_string(n) +
               " (CAPLoader.parseframefromoffset).";
    };
    // With wrap point 2, records 0 and 1 come before the end of the file. A count of 2 therefore
    // stops without wrapping, and a count of 3 needs the wrap. A stated count above the five
    // stored frames ends in lsIncompleteFile with an error after frame 5, even at four billion.
    const std::vector<tCountCase> cases = {
        {"fewer stated than stored", 3, 0, 3, lsSuccess, {}},
        {"none stated", 0, 0, 0, lsSuccess, {}},
        {"more stated than stored", 8, 0, 5, lsIncompleteFile, {endAfter(5)}},
        {"ring, count reached before the wrap", 2, 2, 2, lsSuccess, {shifted}},
        {"ring, count reached after the wrap", 3, 2, 3, lsSuccess, {shifted, WrapText}},
        {"ring, more stated than stored", 9, 2, 5, lsIncompleteFile, {shifted, WrapText, endAfter(5)}},
        {"ring, four billion stated", 4'000'000'000, 2, 5, lsIncompleteFile, {shifted, WrapText, endAfter(5)}},
    };
    for (const tCountCase& c : cases) {
        SCOPED_TRACE(c.Name);
        tCapBuilder builder = base;
        builder.Header.FrameCount = c.Stated;
        const auto bytes = c.WrapAt == 0 ? builder.Bytes() : builder.RingBytes(c.WrapAt);
        // A batch limit of 2 makes the stated count fall at, or inside, a batch boundary.
        tLoaded loaded = ReadAll(dir.Write("count.cap", bytes), 2);
        EXPECT_EQ(loaded.Loader->TotalFramesInFile(), c.Stated);
        ASSERT_EQ(loaded.Frames.size(), c.Frames);
        for (size_t i = 0; i < c.Frames; ++i) {
            EXPECT_EQ(loaded.Frames[i].FileFrameID(), i + 1);
            EXPECT_EQ(FrameBytes(loaded.Frames[i]), base.Records[i].Data);
        }
        EXPECT_EQ(loaded.Loader->Status(), c.Status);
        EXPECT_TRUE(loaded.Loader->EndOfFile());
        // A short file sets lsIncompleteFile, but not ReadFailed.
        EXPECT_FALSE(loaded.Loader->ReadFailed());
        EXPECT_EQ(MessageTexts(*loaded.Loader), c.Messages);
    }
}

struct tTruncationCase {
    const char* Name;
    size_t KeepBytes;  // bytes of the four-record file that remain
    size_t WrapAt;
    std::string Message;
};

TEST_F(CapLoaderTest, KeepsTheFramesBeforeATruncatedRecord) {
    tCapBuilder builder;
    // Four records of 60, 70, 80 and 90 bytes. Each cut below lands in the fourth record.
    builder.Add(0, 60).Add(10, 70).Add(20, 80).Add(30, 90);
    const size_t size = builder.Bytes().size();
    // A cut inside the stored bytes and a cut inside the record header give different texts. The
    // cases treat the first 40 bytes of a record as its header.
    const std::string dataCut = "Error: unexpected end of file (CAPLoader.parseframefromoffset).";
    const std::string headerCut =
        "Error: unexpected end of Sniffer CAP file when trying to read after frame #3 "
        "(CAPLoader.parseframefromoffset).";
    const std::vector<tTruncationCase> cases = {
        {"last byte of the data missing", size - 1, 0, dataCut},
        {"data missing entirely", builder.RecordOffset(3) + 40, 0, dataCut},
        {"record header cut", builder.RecordOffset(3) + 20, 0, headerCut},
        {"one byte of a record header", builder.RecordOffset(3) + 1, 0, headerCut},
    };
    for (const tTruncationCase& c : cases) {
        SCOPED_TRACE(c.Name);
        auto bytes = builder.Bytes();
        bytes.resize(c.KeepBytes);
        // A limit of 1 finds the truncation in a batch of its own. A limit of 100 finds it after
        // three good frames in the same batch. Both must keep exactly those three frames.
        for (int32_t limit : {1, 100}) {
            tLoaded loaded = ReadAll(dir.Write("cut.cap", bytes), limit);
            ASSERT_EQ(loaded.Frames.size(), 3u);
            for (size_t i = 0; i < 3; ++i) EXPECT_EQ(FrameBytes(loaded.Frames[i]), builder.Records[i].Data);
            const tCAPLoader& loader = *loaded.Loader;
            EXPECT_EQ(loader.Status(), lsIncompleteFile);
            EXPECT_TRUE(loader.EndOfFile());
            ASSERT_EQ(loader.MessageCount(), 1);
            EXPECT_EQ(loader.MessageList()[0].MessageText, c.Message);
            EXPECT_EQ(loader.MessageList()[0].Severity, msMajor);
            // The error is tied to frame 4, the record that could not be read.
            EXPECT_EQ(loader.MessageList()[0].FrameIndex, 4);
            // The position stays at the start of the broken record rather than moving into it.
            EXPECT_EQ(loader.Position(), static_cast<int64_t>(builder.RecordOffset(3)));
        }
    }
}

TEST_F(CapLoaderTest, IgnoresAStartOffsetOutsideTheRecords) {
    const tCapBuilder base = FiveRecords();
    const int64_t size = static_cast<int64_t>(base.Bytes().size());
    // Offsets inside the header (0, 64, 127), at or past the end of the file, and 0xFFFFFFFF are
    // each replaced by 128, with a warning that names the rejected value.
    for (int64_t first : {int64_t{0}, int64_t{64}, int64_t{127}, size, size + 1000, int64_t{0xFFFFFFFF}}) {
        SCOPED_TRACE(first);
        tCapBuilder builder = base;
        builder.Header.FirstRecord = first;
        tLoaded loaded = ReadAll(dir.Write("first.cap", builder.Bytes()));
        EXPECT_EQ(loaded.Loader->FirstRecordOffset(), 128);
        ASSERT_EQ(loaded.Frames.size(), 5u);
        for (size_t i = 0; i < 5; ++i) EXPECT_EQ(loaded.Frames[i].FileOffset(), int64_t(base.RecordOffset(i)));
        EXPECT_EQ(MessageTexts(*loaded.Loader),
                  std::vector<std::string>{"invalid CAP File start offset (" + std::to_string(first) +
                                           ") ignored, reading from offset 128."});
        EXPECT_EQ(loaded.Loader->MessageList()[0].Severity, msWarning);
        EXPECT_EQ(loaded.Loader->Status(), lsSuccess);
    }
}

// A record's channel and blade, and the interface index the loader must give its frame.
struct tBladeRecord {
    uint8_t Channel;
    uint8_t Blade;
    uint32_t Interface;
};

TEST_F(CapLoaderTest, GivesEachBladePortOfAGE10GE20DeviceAnInterface) {
    tCapBuilder builder;
    builder.Header.Module = 6;
    // For module 6 the header's channel field counts blades. Two blades with two ports each give
    // four interfaces.
    builder.Header.Channels = 2;  // blades
    // Examples: blade 1 channel 0 gives 0, blade 2 channel 1 gives 3, and blade 3 channel 0 gives
    // 4, which no interface has. Blade 0 gives the same index as blade 1.
    const std::vector<tBladeRecord> records = {{0, 1, 0}, {1, 1, 1}, {0, 2, 2}, {1, 2, 3}, {1, 0, 1}, {0, 3, 4}};
    for (const tBladeRecord& r : records) {
        tCapRecord record;
        record.Data = tCapBuilder::Counting(60);
        record.Channel = r.Channel;
        record.Blade = r.Blade;
        builder.Add(record);
    }
    tLoaded loaded = ReadAll(dir.Write("ge.cap", builder.Bytes()));
    const tCAPLoader& loader = *loaded.Loader;
    EXPECT_EQ(loader.CaptureModule(), "GE10/GE20");
    EXPECT_EQ(loader.BladeCount(), 2);
    EXPECT_EQ(loader.Channels(), 2);
    EXPECT_TRUE(loader.BladeActive(1));
    EXPECT_TRUE(loader.BladeActive(2));
    EXPECT_FALSE(loader.BladeActive(3));
    EXPECT_EQ(loader.Precision(), 3);
    EXPECT_EQ(MessageTexts(loader), std::vector<std::string>{"GE10/GE20 Device detected, capturing on 2 blades"});
    EXPECT_EQ(loader.MessageList()[0].Severity, msInfo);

    // Each name is the blade number and a port letter, A for channel 0 and B for channel 1.
    const std::vector<std::string> names = {"1-A", "1-B", "2-A", "2-B"};
    ASSERT_EQ(loader.CaptureInterfaces().GetCount(), 4);
    for (int32_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const tCaptureInterface* iface = loader.CaptureInterfaces().getInterfaceByIndex(i);
        ASSERT_NE(iface, nullptr);
        EXPECT_EQ(iface->Name(), names[static_cast<size_t>(i)]);
        EXPECT_EQ(iface->Description(), "Network General S6000 GE10/GE20 Interface " + names[static_cast<size_t>(i)]);
        EXPECT_EQ(iface->SpeedBPS(), 1'000'000'000u);
        EXPECT_EQ(iface->LinkType(), 1u);
        EXPECT_EQ(iface->TimeStampResolution(), 9);
    }
    ASSERT_EQ(loaded.Frames.size(), records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(loaded.Frames[i].InterfaceID(), records[i].Interface);
        const tCaptureInterface* iface = loader.CaptureInterfaces().getInterfaceByIndex(records[i].Interface);
        // Blade 3 is not in the header: its frames have no interface of their own.
        EXPECT_EQ(loaded.Frames[i].InterfaceLinkID(), iface != nullptr ? iface->PacketLinkID() : tGUID{});
    }
    EXPECT_TRUE(loaded.Frames.back().InterfaceLinkID().isNull());

    // One blade: the message names the blade in use.
    tCapBuilder one;
    one.Header.Module = 6;
    one.Header.Channels = 1;
    // One blade in use, blade 2: two interfaces, and only blade 2 reports as active.
    one.Header.BladeInUse = 2;
    one.Add(0, 60);
    tLoaded single = ReadAll(dir.Write("ge1.cap", one.Bytes()));
    EXPECT_EQ(MessageTexts(*single.Loader),
              std::vector<std::string>{"GE10/GE20 Device detected, capturing on blade 2"});
    EXPECT_EQ(single.Loader->CaptureInterfaces().GetCount(), 2);
    EXPECT_TRUE(single.Loader->BladeActive(2));
    EXPECT_FALSE(single.Loader->BladeActive(1));
}

TEST_F(CapLoaderTest, GivesEachChannelAnInterface) {
    // A channel count of 0 is read as 1. Channel 200 lies past every count tried.
    for (uint8_t channels : {uint8_t{0}, uint8_t{1}, uint8_t{3}}) {
        SCOPED_TRACE(int(channels));
        tCapBuilder builder;
        builder.Header.Channels = channels;
        for (uint8_t channel : {uint8_t{0}, uint8_t{2}, uint8_t{200}}) {
            tCapRecord record;
            record.Data = tCapBuilder::Counting(60);
            record.Channel = channel;
            builder.Add(record);
        }
        tLoaded loaded = ReadAll(dir.Write("channels.cap", builder.Bytes()));
        // Expected interface count, with a header value of 0 mapped to one interface.
        const int32_t count = channels == 0 ? 1 : channels;
        EXPECT_EQ(loaded.Loader->Channels(), count);
        ASSERT_EQ(loaded.Loader->CaptureInterfaces().GetCount(), count);
        ASSERT_EQ(loaded.Frames.size(), 3u);
        for (const tRawFrame& f : loaded.Frames) {
            const tCaptureInterface* iface = loaded.Loader->CaptureInterfaces().getInterfaceByIndex(f.InterfaceID());
            // A frame whose channel has no interface keeps its raw channel as InterfaceID but has
            // a null link ID.
            EXPECT_EQ(iface != nullptr, static_cast<int32_t>(f.InterfaceID()) < count);
            EXPECT_EQ(f.InterfaceLinkID(), iface != nullptr ? iface->PacketLinkID() : tGUID{});
            if (iface != nullptr) {
                EXPECT_EQ(iface->Name(), "Unknown");
            }
        }
        EXPECT_EQ(loaded.Frames[1].InterfaceID(), 2u);
        EXPECT_EQ(loaded.Frames[2].InterfaceID(), 200u);
    }
}

struct tTrueLengthCase {
    uint8_t Module;
    uint16_t TrueLength;
    uint32_t Captured;
};

TEST_F(CapLoaderTest, GigPodFramesTakeTheirTrueLength) {
    // For GigPod, a true length strictly between 32 and the 100 stored bytes trims the frame to
    // that length minus 4. For example, 68 gives 64 and 33 gives 29. A value of 32, 100 (equal to
    // the stored size), 0 or 2000 keeps all 100 bytes. Other modules ignore the field.
    const std::vector<tTrueLengthCase> cases = {
        {2, 68, 64},   // 64 bytes and the FCS; the rest of the 100 stored bytes is padding
        {2, 33, 29},   // just above the lower bound
        {2, 32, 100},  // the bounds are exclusive
        {2, 100, 100},
        {2, 0, 100},
        {2, 2000, 100},
        {0, 68, 100},  // only GigPod records have a true length
    };
    for (const tTrueLengthCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.Module) + "/" + std::to_string(c.TrueLength));
        tCapBuilder builder;
        builder.Header.Module = c.Module;
        tCapRecord padded;
        padded.Data = tCapBuilder::Counting(100);
        padded.OriginalLength = 1514;
        padded.TrueLength = c.TrueLength;
        // A second record follows, so that the reader can be seen stepping over all stored bytes
        // rather than over the trimmed length.
        builder.Add(padded).Add(1'000, 61, 7);
        tLoaded loaded = ReadAll(dir.Write("gigpod.cap", builder.Bytes()));
        ASSERT_EQ(loaded.Frames.size(), 2u);
        EXPECT_EQ(loaded.Frames[0].FrameSize(), c.Captured);
        EXPECT_EQ(FrameBytes(loaded.Frames[0]), tCapBuilder::Counting(c.Captured));
        // The wire size still comes from the original length, whether or not the frame was
        // trimmed.
        EXPECT_EQ(loaded.Frames[0].WireSize(), 1514u);
        // The next record follows the stored bytes.
        EXPECT_EQ(loaded.Frames[1].FileOffset(), int64_t(builder.RecordOffset(1)));
        EXPECT_EQ(FrameBytes(loaded.Frames[1]), tCapBuilder::Counting(61, 7));
    }
}

TEST_F(CapLoaderTest, NotesSlicedAndLocalFrames) {
    struct tCase {
        int64_t Original;
        uint8_t Local;
        bool Sliced;
    };
    // A wire length of 61 against 60 stored bytes sets slicing. Only a local value of exactly 1
    // marks local frames, and 2 does not.
    for (const tCase& c : {tCase{60, 0, false}, tCase{61, 0, true}, tCase{60, 1, false}, tCase{60, 2, false}}) {
        SCOPED_TRACE(std::to_string(c.Original) + "/" + std::to_string(c.Local));
        tCapBuilder builder;
        tCapRecord record;
        record.Data = tCapBuilder::Counting(60);
        record.OriginalLength = c.Original;
        record.Local = c.Local;
        builder.Add(record);
        tLoaded loaded = ReadAll(dir.Write("flags.cap", builder.Bytes()));
        EXPECT_EQ(loaded.Loader->FrameSlicing(), c.Sliced);
        EXPECT_EQ(loaded.Loader->LocalFramesCaptured(), c.Local == 1);
    }
}

TEST_F(CapLoaderTest, WarnsOfASuspiciousLineSpeed) {
    // 0 and exactly 4,000,000,000 stay silent. Only values above that threshold are warned about,
    // and the speed is reported unchanged either way.
    for (uint32_t speed : {0u, 4'000'000'000u, 4'000'000'001u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(speed);
        tCapBuilder builder;
        builder.Header.LineSpeed = speed;
        builder.Add(0, 60);
        tLoaded loaded = ReadAll(dir.Write("speed.cap", builder.Bytes()));
        EXPECT_EQ(loaded.Loader->LineSpeed(), speed);
        EXPECT_EQ(loaded.Frames.size(), 1u);
        if (speed > 4'000'000'000u) {
            const std::string warning = "trace file has a suspicious linespeed value: " + std::to_string(speed);
            EXPECT_EQ(MessageTexts(*loaded.Loader), std::vector<std::string>{warning});
            EXPECT_EQ(loaded.Loader->MessageList()[0].Severity, msWarning);
        } else {
            EXPECT_EQ(loaded.Loader->MessageCount(), 0);
        }
    }
}

// A zone to set, a delta set before the header is read, the delta expected afterwards, and the
// first frame's local time text.
struct tZoneCase {
    const char* Zone;
    int32_t PresetDelta;
    int32_t Delta;
    const char* FirstFrame;
};

// A plain TEST, because each case needs its own zone, and the fixture would fix UTC for the whole
// test.
TEST(CapLoaderZones, ShiftsEveryFrameByTheWholeHoursOfTheStartBias) {
    tTempDir dir;
    tCapBuilder builder;
    builder.Add(0, 60).Add(5'000'000, 60);  // 01:02:03 and 01:02:08 UTC
    const std::string path = dir.Write("zone.cap", builder.Bytes());
    // In POSIX zone strings a negative offset lies east, so XST-5:30 is 5.5 hours ahead, of which
    // only 5 are kept. EST5 is 5 hours behind, so 01:02:03 becomes 20:02:03 the day before.
    const std::vector<tZoneCase> cases = {
        {"UTC", 0, 0, "2020-02-15 01:02:03.000+0"},
        {"XST-5:30", 0, 5, "2020-02-15 06:02:03.000+0"},  // 5.5 hours east: whole hours only
        {"EST5", 0, -5, "2020-02-14 20:02:03.000+0"},     // west: the day before
        {"EST5", 2, 2, "2020-02-15 03:02:03.000+0"},      // a delta set by the caller wins
    };
    for (const tZoneCase& c : cases) {
        SCOPED_TRACE(std::string(c.Zone) + " preset " + std::to_string(c.PresetDelta));
        tZoneScope zone(c.Zone);
        tCAPLoader loader(path, 0, true);
        // The delta is set before the header is read. A preset of 0 is replaced by the zone's
        // hours, and a preset of 2 is kept whatever the zone.
        loader.SetUTCDelta(c.PresetDelta);
        ASSERT_TRUE(loader.openFile());
        loader.readTraceFileheader();
        EXPECT_EQ(loader.UTCDelta(), c.Delta);
        loader.readBatchFromDisk();
        ASSERT_EQ(loader.FramesAvailable(), 2);
        EXPECT_EQ(TimeText(loader.FrameAt(1)), c.FirstFrame);
        // FrameAt counts from 1. Both frames shift by the same hours, so they stay 5,000 ms apart.
        EXPECT_EQ(loader.FrameAt(2).Timestamp().datetime.ms - loader.FrameAt(1).Timestamp().datetime.ms, 5000);
    }
}

TEST_F(CapLoaderTest, ReadsSingleFramesByNumberAndByOffset) {
    const tCapBuilder builder = FiveRecords();
    constexpr size_t WrapAt = 3;
    // Wrap point 3: records 3 and 4 sit in the first slots, and the oldest, record 0, begins after
    // them.
    const std::string path = dir.Write("single.cap", builder.RingBytes(WrapAt));
    // The batch frames of the same loader: frames carry their interface's GUID.
    auto loader = OpenCap(path);
    tLoaded batch;
    for (;;) {
        loader->readBatchFromDisk();
        const int32_t n = loader->FramesAvailable();
        if (n == 0) break;
        for (int32_t i = 1; i <= n; ++i) batch.Frames.push_back(loader->getRawFrame(i));
    }
    ASSERT_EQ(batch.Frames.size(), 5u);
    // Messages from the header and batch reads, kept so that only the messages the single reads
    // add are checked below.
    const int32_t batchMessages = loader->MessageCount();
    // Frames 4 and 5 lie past the wrap when the file is walked from the oldest record. Going
    // backwards makes each read start over.
    for (int64_t index = 5; index >= 1; --index) {  // also backwards, across the wrap
        SCOPED_TRACE(index);
        const size_t record = static_cast<size_t>(index - 1);
        const auto frame = loader->readSingleFrameFromDisk(index);
        ASSERT_TRUE(frame.has_value());
        EXPECT_TRUE(frame->isEqualTo(batch.Frames[record]));
        // Reading by offset uses the ring-layout offset and passes the frame number as the frame's
        // ID.
        const auto byOffset = loader->readSingleFrameByOffset(int64_t(builder.RecordOffset(record, WrapAt)), index);
        ASSERT_TRUE(byOffset.has_value());
        EXPECT_TRUE(byOffset->isEqualTo(batch.Frames[record]));
    }
    // Every walk notes the shifted start; those that cross the end note the wrap.
    const std::string shifted = Format(ShiftedFormat, int64_t(builder.RecordOffset(0, WrapAt)));
    const std::vector<std::string> texts = MessageTexts(*loader);
    std::vector<std::string> expected(texts.begin(), texts.begin() + batchMessages);
    for (int index = 5; index >= 1; --index) {
        expected.push_back(shifted);
        if (index > static_cast<int>(WrapAt)) expected.push_back(WrapText);
    }
    EXPECT_EQ(texts, expected);

    // A number past the five stored frames gives an empty optional, not an error, while index 0 is
    // an error.
    EXPECT_FALSE(loader->readSingleFrameFromDisk(6).has_value());
    EXPECT_EQ(ErrorOf([&] { loader->readSingleFrameFromDisk(0); }),
              "Error: invalid frame index of 0 (CAPLoader.readSingleFrame).");
    // Fewer than 40 bytes remain at this offset, so no record header fits.
    EXPECT_EQ(ErrorOf([&] { loader->readSingleFrameByOffset(loader->Filesize() - 39, 1); }),
              "Error: unexpected end of file (CAPLoader.readSingleFrameByOffset).");
    // At the file size no bytes remain. One byte earlier, at Filesize - 40, the header fits but
    // its data runs past the end, and the record parser raises the error instead.
    EXPECT_EQ(ErrorOf([&] { loader->readSingleFrameByOffset(loader->Filesize(), 1); }),
              "Error: unexpected end of file (CAPLoader.readSingleFrameByOffset).");
    // A record header whose stored bytes run past the end of the file.
    EXPECT_EQ(ErrorOf([&] { loader->readSingleFrameByOffset(loader->Filesize() - 40, 1); }),
              "Error: unexpected end of file (CAPLoader.parseframefromoffset).");

    // The generic record parser steps to the next record.
    int64_t offset = int64_t(builder.RecordOffset(3, WrapAt));
    // The offset is passed by reference and comes back advanced to the next record's start.
    const auto parsed = loader->ParseFrameFromOffset(4, offset);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_TRUE(parsed->isEqualTo(batch.Frames[3]));
    EXPECT_EQ(offset, int64_t(builder.RecordOffset(4, WrapAt)));

    // A file whose records end before the stated count: the walk cannot reach the frame.
    tCapBuilder cutBuilder = FiveRecords();
    auto bytes = cutBuilder.Bytes();
    // In this plain layout, frame 3 stays whole and only the first 10 bytes of frame 4's header
    // remain.
    bytes.resize(cutBuilder.RecordOffset(3) + 10);
    auto cut = OpenCap(dir.Write("cut.cap", bytes));
    ASSERT_TRUE(cut->readSingleFrameFromDisk(3).has_value());
    // Frame 4 fails while walking toward it, unlike frame 6 of the complete file, which gave an
    // empty optional.
    EXPECT_EQ(ErrorOf([&] { cut->readSingleFrameFromDisk(4); }),
              "Error: unexpected end of file (CAPLoader.readSingleFrame).");
}

// ---- real captures: editcap conversions of pcap files (editcap -F ngwsniffer_2_0) ----

struct tSharkFrame {
    // Unix time, wire and captured lengths, and the lowercase hexadecimal MD5 of the captured
    // bytes, as tshark reported them for each frame.
    int64_t Seconds;
    int64_t Nanoseconds;
    uint32_t WireSize;
    uint32_t CaptureSize;
    const char* MD5;
};

// A capture's file name in the sniffer folder and its frames in file order.
struct tSharkFile {
    const char* Name;
    std::vector<tSharkFrame> Frames;
};

// Taken with
//   tshark -o frame.generate_md5_hash:TRUE -r <file>.cap -T fields -e frame.time_epoch
//          -e frame.len -e frame.cap_len -e frame.md5_hash
// (editcap writes NDIS time-unit code 0, microsecond ticks, start offset 128).
const std::vector<tSharkFile>& SharkFiles() {
    // Built once on first use and shared by every call.
    static const std::vector<tSharkFile> files = {
        {"dhcpv6-ia-na.cap",
         {{1353944094, 978692000, 110, 110, "87bd8c7e09a31cac4ebba8a7642824fe"},
          {1353944094, 980436000, 142, 142, "d6cb31b89fee94f455d7e9c9996bec92"},
          {1353944096, 18625000, 156, 156, "fb8df9f9df4ba6f15d66d017581aa9ec"},
          {1353944096, 19016999, 142, 142, "8a28befe7c77eeb54568d01008d3e30d"}}},
        {"lmp.cap",
         {{1082989220, 60006000, 98, 98, "c948bd2411af09c9782f57ea33ab01ef"},
          {1082989220, 61756000, 70, 70, "3ab71f2b6fda4128c044ed8e3df2b738"},
          {1082989220, 62080000, 98, 98, "2d761b8ed640952eafbbd5e784633e1e"},
          {1082989220, 62335000, 90, 90, "c5f39928ffdc6d9673c57b27e3bcfe52"},
          {1082989220, 62577999, 82, 82, "5fecac9875cd92b1c175038f8d69e6e0"},
          {1082989220, 62786999, 58, 58, "a08d03d1db7c4a524ad62610d1d19dfa"},
          {1082989220, 63396999, 138, 138, "3cffb9506bc4e17b6edf8ac3fe4be1ac"},
          {1082989220, 63628000, 82, 82, "a0c8dd80c8222cee170cbb52273b27ee"},
          {1082989220, 63845000, 74, 74, "702b55210478785f7e9d472537d9e1d3"},
          {1082989220, 64048999, 66, 66, "b2699c9283a1d34312a9e013204b8080"},
          {1082989220, 64259000, 66, 66, "a77f535085218fa17b7b2b986f28d146"},
          {1082989220, 64463999, 66, 66, "b1ad81904193a0dead017c68656a3855"},
          {1082989220, 64669000, 66, 66, "315859c835b7ff9078a4180ccb76411e"},
          {1082989220, 64873000, 66, 66, "9a46a280cef90d8973bd0736367812f5"},
          {1082989220, 65080000, 58, 58, "cf062d39ae797942066be9cd307f9211"},
          {1082989220, 65317000, 78, 78, "faa50bbb495ec2eaafcd53adaa710808"},
          {1082989220, 65542000, 86, 86, "5de74dd9940544dd62bd8e861e3379ea"},
          {1082989220, 65749000, 78, 78, "37bba4185927cc7c756bac4a824c74ec"}}},
        // An 80,136-byte frame: editcap stored its length modulo 65,536 and states one
        // frame; tshark reads on into the rest of the frame's bytes as further records,
        // we stop at the stated count. The first frame agrees.
        {"bigtcp-ipv4-geneve-ipv6.cap", {{1759500236, 656908000, 14600, 14600, "4d332f8b5bd36097b2a690ef3a3e9b56"}}},
    };
    // The frames of each file are listed in file order and compared by position.
    return files;
}

// The cast to unsigned char keeps std::tolower defined for bytes above 127.
std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

TEST(CapCaptures, AgreeWithTsharksReading) {
    // The folder is derived from the MORWICK_CAPTURES path macro. When it is absent the whole test
    // is skipped rather than failed.
    const std::filesystem::path folder = std::filesystem::path(MORWICK_CAPTURES) / "sniffer";
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) GTEST_SKIP() << "no Sniffer captures under " << folder;
    tZoneScope zone("UTC");
    for (const tSharkFile& file : SharkFiles()) {
        SCOPED_TRACE(file.Name);
        const std::string path = (folder / file.Name).string();
        // GTEST_SKIP returns from the test, so one missing file also skips every file listed after
        // it.
        if (!std::filesystem::exists(path, ec)) GTEST_SKIP() << "missing " << path;
        // A batch limit of 3 makes the longer files cross batch boundaries.
        tLoaded loaded = ReadAll(path, 3);
        EXPECT_EQ(loaded.Loader->Status(), lsSuccess);
        EXPECT_EQ(loaded.Loader->UTCDelta(), 0);
        ASSERT_EQ(loaded.Frames.size(), file.Frames.size());
        for (size_t i = 0; i < file.Frames.size(); ++i) {
            SCOPED_TRACE(i + 1);
            const tSharkFrame& expected = file.Frames[i];
            const tRawFrame& f = loaded.Frames[i];
            EXPECT_EQ(f.WireSize(), expected.WireSize);
            EXPECT_EQ(f.FrameSize(), expected.CaptureSize);
            // The loader's hash is lowercased before comparing, because the expected hashes are
            // lowercase.
            EXPECT_EQ(Lower(f.MD5Hash()), expected.MD5);
            const auto [seconds, nanoseconds] = EpochTime(f);
            EXPECT_EQ(seconds, expected.Seconds);
            // tshark divides the ticks in floating point and truncates, which lands one
            // nanosecond below some whole microseconds (…999); the integer division is
            // exact there.
            if (expected.Nanoseconds % 1000 == 999)
                EXPECT_EQ(nanoseconds, expected.Nanoseconds + 1);
            else
                EXPECT_EQ(nanoseconds, expected.Nanoseconds);
        }
    }
}

TEST(CapCaptures, EverySampleReadsItsStatedFrames) {
    const std::filesystem::path folder = std::filesystem::path(MORWICK_CAPTURES) / "sniffer";
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) GTEST_SKIP() << "no Sniffer captures under " << folder;
    tZoneScope zone("UTC");
    int32_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        // Only files with the .cap extension are checked. Every other entry is passed over.
        if (entry.path().extension() != ".cap") continue;
        SCOPED_TRACE(entry.path().string());
        ++files;
        ASSERT_EQ(getCaptureFileType(entry.path().string()), cfCAP);
        // A batch limit of 7 is used so that larger samples are read across several batches.
        tLoaded loaded = ReadAll(entry.path().string(), 7);
        const tCAPLoader& loader = *loaded.Loader;
        EXPECT_EQ(loader.Status(), lsSuccess);
        // Every sample must give exactly its stated count, with lsSuccess.
        EXPECT_EQ(static_cast<int64_t>(loaded.Frames.size()), loader.TotalFramesInFile());
        // The records must follow each other from the end of the header with nothing in between.
        // This holds only for files that start their records at the header and whose frame size
        // equals the stored bytes.
        int64_t previousEnd = tCAPLoader::FileHeaderSize;
        for (const tRawFrame& f : loaded.Frames) {
            // Records follow each other from the header on, each inside the file.
            EXPECT_EQ(f.FileOffset(), previousEnd);
            // The next record must start right after this record's header and frame bytes, and no
            // record may reach past the end of the file.
            previousEnd = f.FileOffset() + tCAPLoader::RecordHeaderSize + f.FrameSize();
            EXPECT_LE(previousEnd, loader.Filesize());
        }
    }
    // A folder with no .cap files is reported as a skip instead of a pass.
    if (files == 0) GTEST_SKIP() << "no .cap files under " << folder;
}

}  // namespace
}  // namespace morwick
