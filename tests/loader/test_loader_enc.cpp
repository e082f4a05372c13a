/*
 * Exercises the ENC capture loader against files built byte by byte with tENCBuilder in a
 * temporary folder and, when the capture collection is present, against real captures. Each
 * synthetic test writes a file and reads it in one of two ways. It either drains it in batches
 * through ReadAll or ReadENC, or drives openFile, readTraceFileheader, readBatchFromDisk and the
 * single-frame readers step by step. It then checks header fields, frame offsets, sizes,
 * timestamps and counters, plus the exact text, severity, location and frame index of every
 * message. The header must be read before any frame read; the tests show both that order and the
 * errors raised when it is skipped. Real-file tests compare times and sizes with recorded
 * reference values, and frame bytes with the pcap copy lying beside each capture.
 */
#include "loader/loader_enc.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/errors.h"
#include "loader/encbuilder.h"
#include "loader/loader_pcap.h"
#include "loader/loaderreading.h"
#include "loader/pcapfixture.h"

namespace morwick {
namespace {

using testing::FrameBytes;
using testing::LastMessage;
using testing::TimeText;
using testing::tENCBuilder;
using testing::tENCFrame;
using testing::tENCVersion;
using testing::tTempDir;
using testing::tZoneScope;

using tLoaded = testing::tLoadedFile<tTraceLoader>;

// Tests read frames straight after this call. That works only once the header is read, as the
// never-read loader at the end of ReadsSingleFramesByNumberAndOffset shows.
std::unique_ptr<tENCLoader> OpenENC(const std::string& path) { return testing::OpenLoader<tENCLoader>(path); }

// Drains any loader into a tLoaded that keeps the loader and all its frames. batchLimit is handed
// on to ReadWholeFile, and tests pass 1, 2 or 16 so that one file is read across many batches.
tLoaded ReadAll(std::unique_ptr<tTraceLoader> loader, int32_t batchLimit = 65'536) {
    return testing::ReadWholeFile(std::move(loader), batchLimit);
}

// Constructs the ENC loader directly rather than through createTraceLoader, so format detection is
// bypassed and the file is read as ENC whatever its bytes.
tLoaded ReadENC(const std::string& path, int32_t batchLimit = 65'536) {
    return ReadAll(std::make_unique<tENCLoader>(path, 0, true), batchLimit);
}

// The text of the tInOutError that Action raises; empty when it raises none.
template <typename tAction>
std::string ErrorText(tAction&& action) {
    // Only tInOutError is caught, so any other exception escapes to gtest as a failure. An action
    // that returns normally yields the empty string, which differs from every expected text used
    // here.
    try {
        action();
    } catch (const tInOutError& e) {
        return e.what();
    }
    return {};
}

// Fixture for the synthetic-file tests: each test writes its files into its own temporary folder
// and runs under a fixed time zone held for the test's duration.
class ENCLoaderTest : public ::testing::Test {
protected:
    // ENC times are taken as stored: a zone far from UTC must not move them.
    tZoneScope priv_zone{"America/New_York"};
    // Scratch folder; dir.Write stores the given bytes under a name and returns the path the
    // loader then opens.
    tTempDir dir;
};

TEST_F(ENCLoaderTest, ReadsTheHeaderFramesAndTheirInterface) {
    tENCVersion version;
    version.Date = 0x5029;  // 2020-01-09
    version.Time = 0x6000;  // 12:00:00
    tENCBuilder builder(version);
    // One frame in day 0, then one with day counter 1 and a TrueSize larger than its 64 captured
    // bytes, closed by the end-of-file record.
    builder.Frame({.Ticks = 1'000'000, .Bytes = tENCBuilder::Counting(60)})
        .Frame({.Ticks = 0, .Day = 1, .Bytes = tENCBuilder::Counting(64, 7), .TrueSize = 1514})
        .EndOfFile();
    const std::string path = dir.Write("two.enc", builder.bytes);
    // Detection must recognise the built file, because createTraceLoader below is given cfUnknown
    // and picks the loader from what detection reports.
    ASSERT_EQ(getCaptureFileType(path), cfENC);

    tLoaded loaded = ReadAll(createTraceLoader(path, 0, cfUnknown));
    // ASSERT rather than EXPECT, since the static_cast on the next line is only valid if detection
    // produced a tENCLoader.
    ASSERT_NE(dynamic_cast<tENCLoader*>(loaded.Loader.get()), nullptr);
    const auto& loader = static_cast<const tENCLoader&>(*loaded.Loader);
    EXPECT_EQ(loader.FileFormat(), cfENC);
    // The start time is the version record's date and time as stored, unmoved by the fixture's
    // far-from-UTC zone.
    EXPECT_EQ(DateTimeToDBText(loader.StartDateTime()), "2020-01-09 12:00:00.000");
    EXPECT_EQ(loader.MajorVersion(), 4);
    EXPECT_EQ(loader.MinorVersion(), 0);
    EXPECT_EQ(loader.NetworkType(), 1);
    EXPECT_EQ(loader.LinkType(), 1u);
    EXPECT_EQ(loader.TimeUnitCode(), 1);
    // Time unit code 1 is the default of tENCVersion here and means ticks of 0.838096 µs, the
    // factor applied to every frame's tick count.
    EXPECT_DOUBLE_EQ(loader.TickLength(), 0.838096);
    EXPECT_EQ(loader.Channels(), 1);
    EXPECT_EQ(loader.Status(), lsSuccess);
    EXPECT_EQ(loader.MessageCount(), 0);
    EXPECT_TRUE(loader.EndOfFile());
    EXPECT_FALSE(loader.ReadFailed());
    EXPECT_TRUE(loader.FrameSlicing());
    // Two frames and nothing skipped or unknown, since the builder wrote only the version, frame
    // and end records.
    EXPECT_EQ(loader.TotalFramesRead(), 2);
    EXPECT_EQ(loader.TotalFramesSkipped(), 0);
    EXPECT_EQ(loader.TotalFramesUnknown(), 0);
    // The read position stays on the end-of-file record.
    EXPECT_EQ(loader.Position(), loader.Filesize() - 6);

    // An ENC file yields a single generic interface made from the header; it shares the loader's
    // link type, and frames point to it through PacketLinkID.
    ASSERT_EQ(loader.CaptureInterfaces().GetCount(), 1);
    const tCaptureInterface* captureInterface = loader.CaptureInterfaces().getInterfaceByIndex(0);
    ASSERT_NE(captureInterface, nullptr);
    EXPECT_EQ(captureInterface->Name(), "Unknown");
    EXPECT_EQ(captureInterface->Description(), "Generic Interface from ENC File");
    EXPECT_EQ(captureInterface->SpeedBPS(), 100'000'000u);
    EXPECT_EQ(captureInterface->LinkType(), 1u);
    EXPECT_EQ(captureInterface->Origin(), ioFromFile);
    EXPECT_EQ(captureInterface->PacketLinkID(), loader.PacketLinkID());

    ASSERT_EQ(loaded.Frames.size(), 2u);
    const tRawFrame& first = loaded.Frames[0];
    const tRawFrame& second = loaded.Frames[1];
    // The version record's time of day gives way to the ticks, counted from midnight.
    EXPECT_EQ(TimeText(first), "2020-01-09+838096000");
    // Ticks() is in microseconds: 1,000,000 ticks × 0.838096 µs = 838,096 µs, which the time text
    // shows as 838,096,000 ns into the day.
    EXPECT_EQ(first.Ticks(), 838'096);
    EXPECT_EQ(TimeText(second), "2020-01-10+0");
    // Day counter 1 with zero ticks adds one whole day, 86,400,000,000 µs, so the time text moves
    // to the next date at offset 0.
    EXPECT_EQ(second.Ticks(), 86'400'000'000);

    // 47 = 17-byte signature + 6-byte version record header + 18 bytes of version data + the frame
    // record's own 6-byte header. FileOffset thus points at the frame header inside the record,
    // not at the record header.
    const int64_t firstData = 17 + 6 + 18 + 6;
    // The second frame's data begins 14 (frame header) + 60 (captured bytes) + 6 (next record
    // header) = 80 bytes further, at 127.
    const std::vector<int64_t> offsets = {firstData, firstData + 14 + 60 + 6};
    const std::vector<uint32_t> sizes = {60, 64};
    // The first frame has no TrueSize and reports its 60 captured bytes as wire size; the second
    // reports the 1514 it was given.
    const std::vector<uint32_t> wires = {60, 1514};
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const tRawFrame& frame = loaded.Frames[i];
        // FileFrameID numbers frames from 1 in file order.
        EXPECT_EQ(frame.FileFrameID(), i + 1);
        EXPECT_EQ(frame.FileOffset(), offsets[i]);
        EXPECT_EQ(frame.FrameSize(), sizes[i]);
        EXPECT_EQ(frame.WireSize(), wires[i]);
        EXPECT_EQ(frame.LinkType(), 1u);
        EXPECT_EQ(frame.InterfaceID(), 0u);
        EXPECT_EQ(frame.InterfaceLinkID(), loader.PacketLinkID());
        EXPECT_EQ(frame.FrameFileType(), tftENC);
        EXPECT_EQ(frame.FrameFlags(), (tFrameFlags{0, true}));
        EXPECT_EQ(frame.DropCount(), 0u);
    }
    EXPECT_EQ(FrameBytes(first), tENCBuilder::Counting(60));
    EXPECT_EQ(FrameBytes(second), tENCBuilder::Counting(64, 7));
}

TEST_F(ENCLoaderTest, MapsNetworkTypesToLinkTypes) {
    EXPECT_EQ(tENCLoader::LinkTypeOfNetwork(0), 6u);
    EXPECT_EQ(tENCLoader::LinkTypeOfNetwork(1), 1u);
    EXPECT_EQ(tENCLoader::LinkTypeOfNetwork(2), 7u);
    EXPECT_EQ(tENCLoader::LinkTypeOfNetwork(9), 10u);
    EXPECT_EQ(tENCLoader::LinkTypeOfNetwork(10), 100u);
    // Network codes without a mapping give link type 0, whether small like 3 or the largest byte
    // value.
    EXPECT_EQ(tENCLoader::LinkTypeOfNetwork(3), 0u);
    EXPECT_EQ(tENCLoader::LinkTypeOfNetwork(255), 0u);

    // Token Ring files are read like Ethernet ones, with their own link type.
    tENCVersion version;
    version.Network = 0;
    tENCBuilder builder(version);
    builder.Frame({.Bytes = tENCBuilder::Counting(20)}).EndOfFile();
    tLoaded loaded = ReadENC(dir.Write("tokenring.enc", builder.bytes));
    // The loader, its one interface and each frame all carry link type 6 instead of the 1 an
    // Ethernet file gets.
    EXPECT_EQ(loaded.Loader->LinkType(), 6u);
    EXPECT_EQ(loaded.Loader->CaptureInterfaces().getInterfaceByIndex(0)->LinkType(), 6u);
    ASSERT_EQ(loaded.Frames.size(), 1u);
    EXPECT_EQ(loaded.Frames[0].LinkType(), 6u);
}

TEST(ENCDOSDateTime, DecodesAndRollsOverLikeTheCalendar) {
    struct tCase {
        uint16_t Date, Time;
        const char* Expected;
    };
    // Date and time are packed 16-bit fields. Out-of-range months, days, hours, minutes or seconds
    // are not rejected; they carry into the next or previous unit as a calendar would.
    const tCase cases[] = {
        {0x5029, 0x6000, "2020-01-09 12:00:00.000"},
        {0x5029, 0xBF7D, "2020-01-09 23:59:58.000"},
        // Editcap writes the date 0 (a pcap time of 0); tshark reads dns_fwdptr.enc, which
        // has it, as 1979-11-30 00:00:00: month 0 and day 0 roll back.
        {0x0000, 0x0000, "1979-11-30"},
        // The largest year: tshark reads olsr-oobr-2.enc (date 0xFC46) as 2106-02-06.
        {0xFC46, 0x0000, "2106-02-06"},
        // Month 13, day 31, 31:63:62 roll forward into 2021-02-01 08:04:02.
        {0x51BF, 0xFFFF, "2021-02-01 08:04:02.000"},
        // Day 31 of a 30-day month is the first of the next.
        {0x509F, 0x0000, "2020-05-01"},
    };
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.Expected);
        // Expected texts without a time part show that DateTimeToDBText leaves out a time of day
        // that is exactly midnight.
        EXPECT_EQ(DateTimeToDBText(tENCLoader::DOSDateTime(c.Date, c.Time)), c.Expected);
    }
}

TEST_F(ENCLoaderTest, TurnsTicksIntoMicrosecondsForEveryTimeUnit) {
    struct tCase {
        uint8_t TimeUnit;
        double TickLength;  // microseconds
        uint64_t Ticks;
        uint8_t Day;
        int64_t Microseconds;
    };
    // 40 bits is the widest tick count the cases use; with 15 µs ticks and day 255 the microsecond
    // total must still come out exact in 64-bit integers.
    constexpr uint64_t MaxTicks = (uint64_t{1} << 40) - 1;
    // Each case scales Ticks by TickLength, rounds to whole microseconds and adds Day ×
    // 86,400,000,000. For example, unit 2 with 3 ticks gives 3 × 15 µs = 45 µs, and unit 3 with 3
    // ticks gives 3 × 0.5 = 1.5, which rounds to 2.
    const tCase cases[] = {
        {0, 15.0, 1000, 0, 15'000},
        {1, 0.838096, 1'000'000, 0, 838'096},
        {1, 0.838096, 1, 0, 1},  // 0.838096 rounds up
        {2, 15.0, 3, 0, 45},
        {3, 0.5, 3, 0, 2},  // 1.5 rounds away from zero
        {4, 2.0, 7, 0, 14},
        {5, 1.0, 123'456'789, 0, 123'456'789},
        {6, 0.1, 14, 0, 1},  // 1.4 rounds down
        {6, 0.1, 1'000'000, 2, 100'000 + 2 * 86'400'000'000},
        // The largest counts stay exact: 40 bits of 15 µs ticks and day 255.
        {0, 15.0, MaxTicks, 255, 16'492'674'416'625 + 255 * 86'400'000'000},
        {1, 0.838096, MaxTicks, 0, 921'496'297'192},
    };
    for (const tCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "unit " << int(c.TimeUnit) << " ticks " << c.Ticks);
        tENCVersion version;
        version.TimeUnit = c.TimeUnit;
        tENCBuilder builder(version);
        // Only the version record's TimeUnit varies between cases; the single frame carries the
        // ticks and the day counter.
        builder.Frame({.Ticks = c.Ticks, .Day = c.Day, .Bytes = tENCBuilder::Counting(4)}).EndOfFile();
        tLoaded loaded = ReadENC(dir.Write("unit.enc", builder.bytes));
        const auto& loader = static_cast<const tENCLoader&>(*loaded.Loader);
        EXPECT_EQ(loader.TimeUnitCode(), c.TimeUnit);
        EXPECT_DOUBLE_EQ(loader.TickLength(), c.TickLength);
        ASSERT_EQ(loaded.Frames.size(), 1u);
        EXPECT_EQ(loaded.Frames[0].Ticks(), c.Microseconds);
        // The expected timestamp splits the microseconds into whole days and the rest of the day.
        // For unit 6 with day 2, 100,000 + 2 × 86,400,000,000 µs gives 2 days, 0 seconds and
        // 100,000,000 ns, counted from midnight of the default version date.
        const int64_t days = c.Microseconds / 86'400'000'000;
        const int64_t ofDay = c.Microseconds % 86'400'000'000;
        EXPECT_EQ(loaded.Frames[0].Timestamp().datetime,
                  tDateTime::Encode(2020, 1, 9).AddDays(days).AddSeconds(ofDay / 1'000'000));
        // Only whole microseconds are produced, so the nanosecond part always ends in three zeros
        // here.
        EXPECT_EQ(loaded.Frames[0].Timestamp().nanoseconds, ofDay % 1'000'000 * 1000);
    }
}

TEST_F(ENCLoaderTest, RejectsBadHeadersWithTheirTexts) {
    // The 17 signature bytes, used below to build a file whose first record is a frame record.
    const std::vector<uint8_t> signature(std::begin(tENCBuilder::SignatureBytes),
                                         std::end(tENCBuilder::SignatureBytes));
    const auto withVersion = [](auto change) {
        tENCVersion version;
        change(version);
        tENCBuilder builder(version);
        builder.EndOfFile();
        return builder.bytes;
    };
    // Rewrites the little-endian length field of the version record. It sits at bytes 19–20, right
    // after the record's 2-byte type at 17–18.
    const auto withLength = [](uint16_t length) {
        std::vector<uint8_t> bytes = tENCBuilder().EndOfFile().bytes;
        bytes[19] = static_cast<uint8_t>(length & 0xFF);  // the version record's length field
        bytes[20] = static_cast<uint8_t>(length >> 8);
        return bytes;
    };
    // Truncates a valid header to its first n bytes. The cases cut inside the signature, at its
    // end (17), inside the 6-byte record header (22 < 23) and inside the 18 data bytes (30 < 41).
    const auto firstBytes = [](size_t n) {
        tENCBuilder builder;
        return std::vector<uint8_t>(builder.bytes.begin(), builder.bytes.begin() + static_cast<ptrdiff_t>(n));
    };
    std::vector<uint8_t> badSignature = tENCBuilder().EndOfFile().bytes;
    badSignature[16] = 0x1B;  // the byte that format detection does not look at
    // Signature, then a type 4 record header of length 14 and 14 zero bytes: a well-formed frame
    // record standing where the version record must be.
    std::vector<uint8_t> frameFirstBytes = signature;
    frameFirstBytes.insert(frameFirstBytes.end(), {4, 0, 14, 0, 0, 0});
    frameFirstBytes.resize(frameFirstBytes.size() + 14, 0);

    const std::string tooShort = "Error: ENC file too short (traceloader).";
    const std::string linkType = "Error: capture file link type not supported (ENCLoader.readTraceFileheader).";
    const std::string compressed =
        "Error: cannot read ENC file containing compressed data (ENCLoader.readTraceFileheader).";
    const std::string timeUnit = "Error: Unknown timeunit encountered (ENCLoader.readTraceFileheader).";
    struct tCase {
        const char* Name;
        std::vector<uint8_t> Bytes;
        std::string Expected;
    };
    // Every short file gives the same text. A version length of 400 that reaches past the end also
    // counts as too short rather than as a bad length.
    const std::vector<tCase> cases = {
        {"empty", {}, tooShort},
        {"16 bytes of signature", firstBytes(16), tooShort},
        {"signature only", firstBytes(17), tooShort},
        {"record header cut", firstBytes(22), tooShort},
        {"version data cut", firstBytes(30), tooShort},
        {"wrong signature", badSignature, "Error: Not an ENC file (ENCLoader.readTraceFileheader)."},
        {"frame record first", frameFirstBytes,
         "Error: first record is not a version record (ENCLoader.readTraceFileheader)."},
        {"version record too short", withLength(13), "Error: version record too short (ENCLoader.readTraceFileheader)."},
        {"version record past the end", withLength(400), tooShort},
        {"ARCnet", withVersion([](tENCVersion& v) { v.Network = 2; }), linkType},
        {"FDDI", withVersion([](tENCVersion& v) { v.Network = 9; }), linkType},
        {"ATM", withVersion([](tENCVersion& v) { v.Network = 10; }), linkType},
        {"unknown network", withVersion([](tENCVersion& v) { v.Network = 5; }), linkType},
        {"compression version", withVersion([](tENCVersion& v) { v.CompressionVersion = 1; }), compressed},
        {"compression level", withVersion([](tENCVersion& v) { v.CompressionLevel = 3; }), compressed},
        {"time unit 7", withVersion([](tENCVersion& v) { v.TimeUnit = 7; }), timeUnit},
        {"time unit 255", withVersion([](tENCVersion& v) { v.TimeUnit = 255; }), timeUnit},
    };
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string path = dir.Write("bad.enc", c.Bytes);
        // The header is read by hand so the failing step can be checked alone: openFile first,
        // then readTraceFileheader.
        tENCLoader loader(path, 0, true);
        loader.openFile();
        EXPECT_EQ(ErrorText([&] { loader.readTraceFileheader(); }), c.Expected);
        // A failed header sets up no interface, and the batch read that follows throws instead of
        // reading frames.
        EXPECT_FALSE(loader.HeaderRead());
        EXPECT_EQ(loader.CaptureInterfaces().GetCount(), 0);
        EXPECT_EQ(ErrorText([&] { loader.readBatchFromDisk(); }),
                  "Error: invalid file offset - file header not read? (ENCLoader.readbatchfromdisk).");
    }
}

TEST_F(ENCLoaderTest, SkipsType7AndCountsUnknownRecords) {
    tENCBuilder builder;
    // Type 7 records are skipped (two here). Types 2, a second type 1 and 0xFFFF are unknown
    // (three). Both kinds are stepped over by their length, including the 300-byte record just
    // before the end record.
    builder.Record(7, {1, 2, 3, 4})
        .Frame({.Ticks = 10, .Bytes = tENCBuilder::Counting(30)})
        .Record(2, {9, 9})
        .Record(7, {})
        .Record(1, std::vector<uint8_t>(18, 0))  // a second version record counts as unknown
        .Frame({.Ticks = 20, .Bytes = tENCBuilder::Counting(31, 1)})
        .Record(0xFFFF, std::vector<uint8_t>(300, 0xAB))
        .EndOfFile();
    const std::string path = dir.Write("types.enc", builder.bytes);
    tLoaded loaded = ReadENC(path);
    auto& loader = static_cast<tENCLoader&>(*loaded.Loader);
    EXPECT_EQ(loader.Status(), lsSuccess);
    EXPECT_EQ(loader.TotalFramesRead(), 2);
    EXPECT_EQ(loader.TotalFramesSkipped(), 2);
    EXPECT_EQ(loader.TotalFramesUnknown(), 3);
    ASSERT_EQ(loaded.Frames.size(), 2u);
    EXPECT_EQ(FrameBytes(loaded.Frames[0]), tENCBuilder::Counting(30));
    EXPECT_EQ(FrameBytes(loaded.Frames[1]), tENCBuilder::Counting(31, 1));
    // Frame numbering ignores the records in between, so the second frame is ID 2.
    EXPECT_EQ(loaded.Frames[1].FileFrameID(), 2u);

    // Walking the records again for a single frame leaves the totals alone.
    auto second = loader.readSingleFrameFromDisk(2);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(FrameBytes(*second), tENCBuilder::Counting(31, 1));
    // The counts are still 2 skipped and 3 unknown, as the batch read left them.
    EXPECT_EQ(loader.TotalFramesSkipped(), 2);
    EXPECT_EQ(loader.TotalFramesUnknown(), 3);
}

// A file that ends without its end-of-file record keeps every frame and says so.
TEST_F(ENCLoaderTest, KeepsTheFramesOfAFileWithoutEndRecord) {
    tENCBuilder builder;
    // Two frames, then a type 7 record; the file size is noted after each so that every case can
    // cut the file at a known point.
    builder.Frame({.Ticks = 1, .Bytes = tENCBuilder::Counting(40)}).Frame({.Ticks = 2, .Bytes = tENCBuilder::Counting(41)});
    const int64_t afterFrames = builder.Size();
    builder.Record(7, {1, 2, 3, 4, 5, 6, 7, 8});
    const int64_t afterSkipped = builder.Size();

    const std::string batchEnd = "Error: unexpected end of file (ENCLoader.readbatchfromdisk).";
    struct tCase {
        const char* Name;
        int64_t Size;
    };
    const tCase cases[] = {
        {"after the last frame", afterFrames},
        {"inside a record header", afterFrames + 3},
        {"inside a skipped record", afterSkipped - 2},
        {"after a skipped record", afterSkipped},
    };
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<uint8_t> bytes = builder.bytes;
        bytes.resize(static_cast<size_t>(c.Size));
        // A batch limit of 1 puts the two frames into separate batches before the missing end
        // record is met.
        tLoaded loaded = ReadENC(dir.Write("noend.enc", bytes), 1);
        const tTraceLoader& loader = *loaded.Loader;
        ASSERT_EQ(loaded.Frames.size(), 2u);
        EXPECT_EQ(FrameBytes(loaded.Frames[1]), tENCBuilder::Counting(41));
        // Running out of file between or inside records gives lsIncompleteFile with one major
        // message, not a read failure, and every frame read before it stays.
        EXPECT_EQ(loader.Status(), lsIncompleteFile);
        EXPECT_TRUE(loader.EndOfFile());
        EXPECT_FALSE(loader.ReadFailed());
        ASSERT_EQ(loader.MessageCount(), 1);
        const tTraceLoaderMessage& message = loader.MessageList()[0];
        EXPECT_EQ(message.MessageText, batchEnd);
        EXPECT_EQ(message.Severity, msMajor);
        EXPECT_EQ(message.CodeLocation, "tENCLoader.readBatchFromDisk");
        // FrameIndex 3 is the number the next frame would have had after the two that were read.
        EXPECT_EQ(message.FrameIndex, 3);
    }
}

// A record that runs past the end of the file: the frames before it stand, it does not.
TEST_F(ENCLoaderTest, DropsARecordCutByTheEndOfTheFile) {
    tENCBuilder builder;
    builder.Frame({.Ticks = 1, .Bytes = tENCBuilder::Counting(50)});
    const int64_t secondRecord = builder.Size();
    // The second frame record carries 4 padding bytes after its 50 captured bytes, so cuts can
    // land in the header, the bytes or the padding.
    builder.Frame({.Ticks = 2, .Bytes = tENCBuilder::Counting(50), .Padding = 4}).EndOfFile();
    // Cut points count from the second record's data, just past its 6-byte header. +13 lies inside
    // the 14-byte frame header, +14+49 is one byte short of the captured bytes, and +14+50+3 is
    // one byte short of the padding.
    const int64_t secondData = secondRecord + 6;

    const std::string frameEnd = "Error: unexpected end of file (ENCLoader.parseframefromoffset).";
    struct tCase {
        const char* Name;
        int64_t Size;
    };
    const tCase cases[] = {
        {"inside the frame header", secondData + 13},
        {"inside the captured bytes", secondData + 14 + 49},
        {"inside the record's padding", secondData + 14 + 50 + 3},
    };
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<uint8_t> bytes = builder.bytes;
        bytes.resize(static_cast<size_t>(c.Size));
        tLoaded loaded = ReadENC(dir.Write("cut.enc", bytes));
        const tTraceLoader& loader = *loaded.Loader;
        ASSERT_EQ(loaded.Frames.size(), 1u);
        EXPECT_EQ(loader.TotalFramesRead(), 1);
        EXPECT_EQ(loader.Status(), lsIncompleteFile);
        EXPECT_TRUE(loader.EndOfFile());
        // The position stays at the start of the cut record, not inside it, and the message names
        // frame 2, the one that is lost.
        EXPECT_EQ(loader.Position(), secondRecord);
        ASSERT_EQ(loader.MessageCount(), 1);
        EXPECT_EQ(loader.MessageList()[0].MessageText, frameEnd);
        EXPECT_EQ(loader.MessageList()[0].CodeLocation, "tENCLoader.ParseFrameFromOffset");
        EXPECT_EQ(loader.MessageList()[0].FrameIndex, 2);
    }
}

// Frame records step by their data length; one too short for its captured bytes is
// mended (FixLoadErrors) or ends reading.
TEST_F(ENCLoaderTest, FollowsTheRecordLengthOfFrameRecords) {
    {
        SCOPED_TRACE("padding behind the captured bytes");
        tENCBuilder builder;
        // Six padding bytes lie between the first frame's captured bytes and the next record; the
        // record length, not the captured size, finds that record.
        builder.Frame({.Ticks = 1, .Bytes = tENCBuilder::Counting(60), .Padding = 6})
            .Frame({.Ticks = 2, .Bytes = tENCBuilder::Counting(20, 100)})
            .EndOfFile();
        tLoaded loaded = ReadENC(dir.Write("padded.enc", builder.bytes));
        EXPECT_EQ(loaded.Loader->Status(), lsSuccess);
        EXPECT_EQ(loaded.Loader->MessageCount(), 0);
        ASSERT_EQ(loaded.Frames.size(), 2u);
        EXPECT_EQ(FrameBytes(loaded.Frames[0]), tENCBuilder::Counting(60));
        EXPECT_EQ(FrameBytes(loaded.Frames[1]), tENCBuilder::Counting(20, 100));
    }
    {
        // The record holds 14 + 40 bytes while its frame claims 60: the frame keeps the
        // 40, and the next record is the one the record length points at, here a type 7
        // record hidden in the claimed bytes, which covers the rest of them.
        SCOPED_TRACE("record shorter than its captured bytes, mended");
        // Bytes 40–45 of the claimed 60 form a type 7 record header of length 14. That record
        // spans bytes 40–59, exactly the rest of the claimed bytes, and is counted as skipped.
        std::vector<uint8_t> payload = tENCBuilder::Counting(40);
        payload.insert(payload.end(), {7, 0, 14, 0, 0, 0});
        payload.resize(60, 0xCC);
        tENCBuilder builder;
        // DataLength 54 leaves 54 − 14 = 40 bytes of room for captured data.
        builder.Frame({.Ticks = 1, .Bytes = payload, .DataLength = 14 + 40})
            .Frame({.Ticks = 2, .Bytes = tENCBuilder::Counting(20, 100)})
            .EndOfFile();
        tLoaded loaded = ReadENC(dir.Write("short.enc", builder.bytes));
        const tTraceLoader& loader = *loaded.Loader;
        EXPECT_EQ(loader.Status(), lsSuccess);
        ASSERT_EQ(loaded.Frames.size(), 2u);
        EXPECT_EQ(FrameBytes(loaded.Frames[0]), tENCBuilder::Counting(40));
        // Only the captured bytes shrink to 40; the wire size keeps the 60 the frame claimed.
        EXPECT_EQ(loaded.Frames[0].WireSize(), 60u);
        EXPECT_EQ(FrameBytes(loaded.Frames[1]), tENCBuilder::Counting(20, 100));
        EXPECT_EQ(loader.TotalFramesSkipped(), 1);
        ASSERT_EQ(loader.MessageCount(), 1);
        EXPECT_EQ(loader.MessageList()[0].MessageText,
                  "Fixing bad Capture size of 60 bytes larger than its record (40 bytes) detected for frame #1");
        EXPECT_EQ(loader.MessageList()[0].CodeLocation, "tENCLoader.ParseFrameFromOffset");
        EXPECT_EQ(loader.MessageList()[0].FrameIndex, 1);
    }
    struct tCase {
        const char* Name;
        int32_t Length;
        bool Fix;
        std::string Expected;
    };
    // Without FixLoadErrors a record too short for its captured bytes fails. A record under 14
    // bytes fails even with it, since not even the frame header fits.
    const tCase failures[] = {
        {"record shorter than its captured bytes, not mended", 14 + 40, false,
         "Error: frame record of 54 bytes too short for 60 captured bytes (ENCLoader.parseframefromoffset)."},
        {"record shorter than a frame header", 13, true,
         "Error: frame record of 13 bytes cannot hold its frame header (ENCLoader.parseframefromoffset)."},
    };
    for (const tCase& c : failures) {
        SCOPED_TRACE(c.Name);
        tENCBuilder builder;
        builder.Frame({.Ticks = 1, .Bytes = tENCBuilder::Counting(10)})
            .Frame({.Ticks = 2, .Bytes = tENCBuilder::Counting(60), .DataLength = c.Length})
            .EndOfFile();
        auto loader = OpenENC(dir.Write("bad.enc", builder.bytes));
        loader->SetFixLoadErrors(c.Fix);
        loader->readBatchFromDisk();
        // Reading stops at the bad second frame: the first stays available, and the loader is
        // marked both failed and at end of file.
        EXPECT_EQ(loader->FramesAvailable(), 1);
        EXPECT_EQ(loader->Status(), lsReadFailed);
        EXPECT_TRUE(loader->ReadFailed());
        EXPECT_TRUE(loader->EndOfFile());
        EXPECT_EQ(LastMessage(*loader), c.Expected);
        // A further batch read after the failure returns no frames rather than trying again.
        loader->readBatchFromDisk();
        EXPECT_EQ(loader->FramesAvailable(), 0);
    }
}

TEST_F(ENCLoaderTest, HonoursTheBatchBound) {
    tENCBuilder builder;
    std::vector<int64_t> recordStarts;
    for (uint8_t i = 0; i < 3; ++i) {
        recordStarts.push_back(builder.Size());
        // Each frame is followed by a 7-byte type 7 record: a 6-byte header plus one data byte.
        builder.Frame({.Ticks = i, .Bytes = tENCBuilder::Counting(10 + i, i)}).Record(7, {i});
    }
    const int64_t endRecord = builder.Size();
    builder.EndOfFile();
    auto loader = OpenENC(dir.Write("batches.enc", builder.bytes));
    // One frame per batch makes every batch end right after its frame record.
    loader->SetMaxFramesInMem(1);

    // Each batch stops right behind its frame; the one after the last frame meets the
    // end-of-file record and comes back empty.
    const std::vector<int64_t> positions = {recordStarts[1] - 7, recordStarts[2] - 7, endRecord - 7};
    // recordStarts[b + 1] − 7 is where the type 7 record trailing frame b begins, so each batch
    // has not yet stepped over that record.
    for (size_t b = 0; b < 3; ++b) {
        SCOPED_TRACE(b);
        loader->readBatchFromDisk();
        ASSERT_EQ(loader->FramesAvailable(), 1);
        // getRawFrame takes a 1-based index within the current batch, so 1 is the batch's only
        // frame.
        const tRawFrame frame = loader->getRawFrame(1);
        EXPECT_EQ(frame.FileFrameID(), b + 1);
        // FileOffset is the record start plus its 6-byte record header.
        EXPECT_EQ(frame.FileOffset(), recordStarts[b] + 6);
        EXPECT_EQ(FrameBytes(frame), tENCBuilder::Counting(10 + b, static_cast<uint8_t>(b)));
        EXPECT_EQ(loader->Position(), positions[b]);
        EXPECT_FALSE(loader->EndOfFile());
    }
    loader->readBatchFromDisk();
    EXPECT_EQ(loader->FramesAvailable(), 0);
    EXPECT_TRUE(loader->EndOfFile());
    EXPECT_EQ(loader->Position(), endRecord);
    // By the end of the fourth batch all three trailing type 7 records have been stepped over and
    // counted.
    EXPECT_EQ(loader->TotalFramesSkipped(), 3);
    loader->readBatchFromDisk();
    EXPECT_EQ(loader->FramesAvailable(), 0);
    // Reading again at the end changes nothing, and the status stays lsSuccess.
    EXPECT_EQ(loader->Status(), lsSuccess);
}

TEST_F(ENCLoaderTest, ReadsSingleFramesByNumberAndOffset) {
    tENCBuilder builder;
    builder.Frame({.Ticks = 1, .Bytes = tENCBuilder::Counting(20)}).Record(7, {1, 2});
    // Data offset of the type 7 record: the file size so far less its two data bytes.
    const int64_t skippedData = builder.Size() - 2;
    builder.Record(9, {3}).Frame({.Ticks = 2, .Bytes = tENCBuilder::Counting(21, 1)});
    // The third frame uses day counter 1 and a larger wire size, so the single reads must
    // reproduce both the timestamp and the wire size.
    builder.Frame({.Ticks = 3, .Day = 1, .Bytes = tENCBuilder::Counting(22, 2), .TrueSize = 100});
    // Copy taken before the end record is appended, for the files without one further below.
    std::vector<uint8_t> withoutEnd = builder.bytes;
    builder.EndOfFile();
    const std::string path = dir.Write("single.enc", builder.bytes);
    auto loader = OpenENC(path);

    // A full batch read of the same file supplies the expected frames that the single reads are
    // compared against.
    tLoaded all = ReadENC(path);
    ASSERT_EQ(all.Frames.size(), 3u);
    for (int64_t index = 1; index <= 3; ++index) {
        SCOPED_TRACE(index);
        const tRawFrame& expected = all.Frames[static_cast<size_t>(index - 1)];
        auto byNumber = loader->readSingleFrameFromDisk(index);
        ASSERT_TRUE(byNumber.has_value());
        EXPECT_EQ(byNumber->FileFrameID(), static_cast<uint64_t>(index));
        EXPECT_EQ(byNumber->FileOffset(), expected.FileOffset());
        EXPECT_EQ(FrameBytes(*byNumber), FrameBytes(expected));
        EXPECT_EQ(byNumber->Timestamp(), expected.Timestamp());
        EXPECT_EQ(byNumber->WireSize(), expected.WireSize());

        // A frame is read again by the offset it reports, under the number given.
        auto byOffset = loader->readSingleFrameByOffset(expected.FileOffset(), 40 + index);
        ASSERT_TRUE(byOffset.has_value());
        EXPECT_EQ(byOffset->FileFrameID(), static_cast<uint64_t>(40 + index));
        EXPECT_EQ(FrameBytes(*byOffset), FrameBytes(expected));
        EXPECT_EQ(byOffset->Timestamp(), expected.Timestamp());
    }
    // With the end record present, asking for a frame past the last one returns no value rather
    // than throwing.
    EXPECT_EQ(loader->readSingleFrameFromDisk(4), std::nullopt);
    // Single reads leave the batch counters and the message list untouched.
    EXPECT_EQ(loader->TotalFramesSkipped(), 0);
    EXPECT_EQ(loader->TotalFramesUnknown(), 0);
    EXPECT_EQ(loader->MessageCount(), 0);

    const std::string byOffsetEnd = "Error: unexpected end of file (ENCLoader.readSingleFrameByOffset).";
    struct tCase {
        const char* Name;
        std::function<void()> Action;
        std::string Expected;
    };
    // Offsets 0, 22 and past the file size give the end-of-file text. Offsets on the data of a
    // non-frame record give no frame record: the type 7 record, and the end record whose empty
    // data starts at the file size.
    const std::vector<tCase> cases = {
        {"frame 0", [&] { (void)loader->readSingleFrameFromDisk(0); },
         "Error: invalid frame index of 0 (ENCLoader.readSingleFrame)."},
        {"offset 0", [&] { (void)loader->readSingleFrameByOffset(0, 1); }, byOffsetEnd},
        {"offset inside the signature", [&] { (void)loader->readSingleFrameByOffset(22, 1); }, byOffsetEnd},
        {"offset past the end", [&] { (void)loader->readSingleFrameByOffset(loader->Filesize() + 3, 1); },
         byOffsetEnd},
        {"offset of the end record's data", [&] { (void)loader->readSingleFrameByOffset(loader->Filesize(), 1); },
         "Error: no frame record at offset " + std::to_string(builder.Size()) +
             " (ENCLoader.readSingleFrameByOffset)."},
        {"offset of a skipped record's data", [&] { (void)loader->readSingleFrameByOffset(skippedData, 1); },
         "Error: no frame record at offset " + std::to_string(skippedData) + " (ENCLoader.readSingleFrameByOffset)."},
    };
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(ErrorText(c.Action), c.Expected);
    }

    // Without the end-of-file record the walk runs out of file behind the last frame.
    auto noEnd = OpenENC(dir.Write("noend.enc", withoutEnd));
    EXPECT_TRUE(noEnd->readSingleFrameFromDisk(3).has_value());
    // Without an end record, frame 4 is no clean miss: the walk reaches the file's end and throws
    // instead of returning no value.
    EXPECT_EQ(ErrorText([&] { (void)noEnd->readSingleFrameFromDisk(4); }),
              "Error: unexpected end of file (ENCLoader.readSingleFrame).");
    // A frame record cut short at the given offset.
    std::vector<uint8_t> cut = withoutEnd;
    // Removing 5 bytes cuts the tail off the third frame's 22 captured bytes, so reading it by
    // offset hits the end of file.
    cut.resize(cut.size() - 5);
    auto cutLoader = OpenENC(dir.Write("cut.enc", cut));
    EXPECT_EQ(ErrorText([&] { (void)cutLoader->readSingleFrameByOffset(all.Frames[2].FileOffset(), 3); }),
              byOffsetEnd);

    // A loader that opened the file but never read its header refuses both single-frame reads; 47
    // is the first frame's data offset.
    tENCLoader unread(path, 0, true);
    unread.openFile();
    EXPECT_EQ(ErrorText([&] { (void)unread.readSingleFrameFromDisk(1); }),
              "Error: ENC file header not read before load! (ENCLoader.readSingleFrame).");
    EXPECT_EQ(ErrorText([&] { (void)unread.readSingleFrameByOffset(47, 1); }),
              "Error: ENC file header not read before load! (ENCLoader.readSingleFrameByOffset).");
}

// ---- real files ----------------------------------------------------------------------

std::filesystem::path SnifferFolder() { return std::filesystem::path(MORWICK_CAPTURES) / "sniffer"; }

// One reference frame: the epoch seconds and nanoseconds of its time, its wire length and its
// captured length.
struct tTsharkFrame {
    int64_t EpochSeconds;
    int64_t Nanoseconds;
    uint32_t WireSize;
    uint32_t CaptureSize;
};

// Our frames against tshark's reading of the same files, recorded with
//   TZ=UTC tshark -r sniffer/<file> -T fields -e frame.time_epoch -e frame.len -e frame.cap_len
// ENC times are local times taken as stored; under TZ=UTC tshark's epoch seconds spell the
// same wall-clock time. tshark keeps nanoseconds, we keep microseconds: the times agree to
// the tick length.
TEST(ENCLoaderCaptures, MatchesTsharkOnRealFiles) {
    // Real-file tests are skipped, not failed, when the collection folder under MORWICK_CAPTURES
    // is absent.
    if (!std::filesystem::is_directory(SnifferFolder())) GTEST_SKIP() << "no capture collection";
    struct tCase {
        const char* File;
        std::vector<tTsharkFrame> Frames;
    };
    // Times within a file may repeat or go backwards; frames are compared one by one in the file's
    // own order.
    const std::vector<tCase> cases = {
        {"RADIUS-port1700.enc", {{1450201047, 40631227, 67, 67}}},
        // Day counters of 0 and 23.
        {"kday3.enc",
         {{1416882341, 663605854, 182, 182},
          {1417787888, 99282777, 66, 66},
          {1417787888, 111876845, 66, 66},
          {1417787888, 130549624, 66, 66},
          {1417787888, 130675338, 413, 413},
          {1418946725, 672231281, 66, 66},
          {1417787888, 111876845, 66, 66},
          {1417787888, 130549624, 66, 66},
          {1417787888, 130675338, 413, 413}}},
        // Date 0, true sizes above the captured ones and day counters of 5 and 247.
        {"olsr-oobr-1.enc",
         {{334962279, 329974318, 3072, 61},
          {313333509, 666535970, 3072, 61},
          {334962279, 329974318, 3072, 61},
          {313333509, 666535970, 3072, 61}}},
        // A capture date in 2106 and frames of no captured bytes.
        {"olsr-oobr-2.enc",
         {{4294934285, 999998291, 0, 0}, {4313773625, 356455821, 0, 0}, {4310503914, 462045977, 80, 80}}},
    };
    // Under UTC, the stored wall-clock times convert to the same epoch seconds as the reference
    // values.
    tZoneScope zone("UTC");
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.File);
        const std::string path = (SnifferFolder() / c.File).string();
        ASSERT_EQ(getCaptureFileType(path), cfENC);
        // Batches of 2, so even these short files cross batch boundaries.
        tLoaded loaded = ReadAll(createTraceLoader(path, 0, cfUnknown), 2);
        const auto& loader = static_cast<const tENCLoader&>(*loaded.Loader);
        EXPECT_EQ(loader.Status(), lsSuccess);
        EXPECT_EQ(loader.MessageCount(), 0);
        ASSERT_EQ(loaded.Frames.size(), c.Frames.size());
        // The tolerance is one tick in nanoseconds, rounded: 0.838096 µs × 1000 + 0.5 gives 838
        // ns.
        const int64_t tolerance = static_cast<int64_t>(loader.TickLength() * 1000.0 + 0.5);
        for (size_t i = 0; i < c.Frames.size(); ++i) {
            SCOPED_TRACE(i + 1);
            const tRawFrame& frame = loaded.Frames[i];
            const tTsharkFrame& expected = c.Frames[i];
            EXPECT_EQ(frame.WireSize(), expected.WireSize);
            EXPECT_EQ(frame.FrameSize(), expected.CaptureSize);
            // Unix seconds × 10^9 plus the sub-second nanoseconds, built the same way as the
            // reference value below.
            const int64_t ours = frame.Timestamp().datetime.ToUnixSeconds() * 1'000'000'000 +
                                 frame.Timestamp().nanoseconds;
            const int64_t theirs = expected.EpochSeconds * 1'000'000'000 + expected.Nanoseconds;
            EXPECT_LE(std::abs(ours - theirs), tolerance) << "ours " << ours << " tshark " << theirs;
        }
    }
}

// Every ENC file of the collection is an editcap conversion of the pcap file beside it:
// both give the same frames with the same bytes.
TEST(ENCLoaderCaptures, HoldsTheFramesOfThePcapBesideIt) {
    // Skipped, not failed, when the capture collection is absent.
    if (!std::filesystem::is_directory(SnifferFolder())) GTEST_SKIP() << "no capture collection";
    tZoneScope zone("UTC");
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(SnifferFolder())) {
        // Only .enc files with a .pcap of the same name beside them are compared; the others are
        // passed over.
        if (entry.path().extension() != ".enc") continue;
        std::filesystem::path pcapPath = entry.path();
        pcapPath.replace_extension(".pcap");
        if (!std::filesystem::exists(pcapPath)) continue;
        SCOPED_TRACE(entry.path().string());
        ++files;
        // The ENC file goes through detection with batches of 16, while its pcap copy is read
        // directly with tPCAPLoader.
        tLoaded enc = ReadAll(createTraceLoader(entry.path().string(), 0, cfUnknown), 16);
        tLoaded pcap = ReadAll(std::make_unique<tPCAPLoader>(pcapPath.string(), 0, true));
        EXPECT_EQ(enc.Loader->Status(), lsSuccess);
        EXPECT_EQ(enc.Loader->MessageCount(), 0);
        // The sum requires that no record in the file was skipped or unknown.
        EXPECT_EQ(enc.Loader->TotalFramesSkipped() + enc.Loader->TotalFramesUnknown(), 0);
        ASSERT_EQ(enc.Frames.size(), pcap.Frames.size());
        for (size_t i = 0; i < enc.Frames.size(); ++i) {
            EXPECT_EQ(FrameBytes(enc.Frames[i]), FrameBytes(pcap.Frames[i])) << "frame " << i + 1;
        }
    }
    // Guards against a pass that compared nothing: at least one ENC and pcap pair must have been
    // read.
    EXPECT_GT(files, 0);
}

}  // namespace
}  // namespace morwick
