/*
 * Checks tRawFrame and tFrameByteArena through their public members only: how a record's timing,
 * wire details and file location are taken in, how captured bytes are cut, padded, read, hashed
 * and compared, and which members a copy, a move or a discard keeps. Sequence, Wire, Timing and
 * MakeFrame build frames from one fixed set of details, so each test varies one thing and compares
 * against known values. tCapturedLog swaps the spdlog default logger so log lines can be searched
 * as text. The arena tests then check that frames whose bytes sit in shared blocks read like
 * frames with their own copies, outlive the arena, and keep the number of blocks bounded.
 */
#include "base/rawframe.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <numeric>
#include <sstream>
#include <utility>
#include <vector>

#include "base/checksums.h"
#include "base/errors.h"
#include "platform/md5.h"

using namespace morwick;

namespace {

using tBytes = std::vector<uint8_t>;

// Byte i holds i modulo 256, so a read at an offset below 256 returns the offset itself, which is
// how later checks such as getByte(59) == 59 are written.
tBytes Sequence(size_t n) {
    tBytes b(n);
    std::iota(b.begin(), b.end(), uint8_t{0});
    return b;
}

// A wire size of zero means the captured size. The other fields are fixed values that
// ConstructionTakesTheRecordDetails reads back one by one.
tWireDetails Wire(uint32_t captured, uint32_t wire = 0) {
    tWireDetails w;
    w.LinkType = 1;
    w.CaptureSize = captured;
    w.WireSize = wire ? wire : captured;
    w.InterfaceID = 2;
    w.LinkID = tGUID{0x11223344, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}};
    w.Dropped = 3;
    w.FrameFlags.Value = 0x01000000;
    w.FrameFlags.Present = true;
    w.FrameType = tftPCAPngEnhanced;
    return w;
}

// Ticks are microseconds into the day, and nano is added below them. For example, 123 microseconds
// plus nano 7 gives 123,007 nanoseconds in TimeStampFromDateAndTicks.
tTimingDetails Timing(tDateTime absolute, int64_t ticks, uint16_t nano = 0) {
    return tTimingDetails{absolute, ticks, nano};
}

// The time of day 01:02:03 is what ticks of 3,723,000,123 also give, so frames built with both
// show the same time whether the ticks replace the time of day or not.
const tDateTime Day = tDateTime::Encode(2020, 2, 15, 1, 2, 3);

// A captured size of zero means the size of the bytes. The location {4, 17, 1234} is read back as
// tracefile ID, file frame ID and file offset.
tRawFrame MakeFrame(const tBytes& bytes, uint32_t captured = 0) {
    return tRawFrame(Timing(Day, 3'723'000'123, 7), Wire(captured ? captured : static_cast<uint32_t>(bytes.size())),
                     tFileFrameLocation{4, 17, 1234}, bytes);
}

// Routes the default logger into a string for the duration of a test.
class tCapturedLog {
public:
    // The previous default logger is saved first so the destructor can put it back. The "%l %v"
    // pattern writes the level name and then the message, which is the form the searches for
    // "debug ..." rely on. The debug level lets those lines through.
    tCapturedLog() : priv_previous(spdlog::default_logger()) {
        auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(priv_text);
        sink->set_pattern("%l %v");
        auto logger = std::make_shared<spdlog::logger>("capture", sink);
        logger->set_level(spdlog::level::debug);
        spdlog::set_default_logger(logger);
    }
    // Restoring the logger keeps later tests from writing into this object's stream after it is
    // gone.
    ~tCapturedLog() { spdlog::set_default_logger(priv_previous); }
    std::string text() const { return priv_text.str(); }

private:
    std::shared_ptr<spdlog::logger> priv_previous;
    // Declared after priv_previous but constructed before the constructor body runs, so the sink
    // made there can already refer to it.
    std::ostringstream priv_text;
};

}  // namespace

// Ticks split into {days, hours, minutes, seconds, microseconds}. For example, 3,723,000,123 is
// 3,723 s and 123 µs, which is 1 h 2 min 3 s. 86,400,000,000 is one whole day. Negative ticks
// split into all zeros.
TEST(RawFrame, TickSplitting) {
    struct Case { int64_t ticks; tDeltaTickTime parts; };
    const Case cases[] = {
        {3'723'000'123, {0, 1, 2, 3, 123}},
        {86'400'000'000 + 5, {1, 0, 0, 0, 5}},
        {0, {0, 0, 0, 0, 0}},
        {86'399'999'999, {0, 23, 59, 59, 999'999}},
        {3 * 86'400'000'000 + 61'000'001, {3, 0, 1, 1, 1}},
        {-1, {0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(SplitTicks(c.ticks), c.parts) << c.ticks;
}

TEST(RawFrame, TimeStampFromDateAndTicks) {
    struct Case { tDateTime absolute; int64_t ticks; uint16_t nano; tDateTime expected; int32_t ns; };
    // The expected nanoseconds are the microsecond remainder times 1,000 plus nano: 999,999 ×
    // 1,000 + 999 gives 999,999,999. Ticks of a day and more roll the date forward, across a year
    // end too, and negative ticks leave midnight with only nano.
    const Case cases[] = {
        {Day, 3'723'000'123, 7, tDateTime::Encode(2020, 2, 15, 1, 2, 3), 123'007},
        {Day, 86'400'000'000 + 5, 0, tDateTime::Encode(2020, 2, 16), 5'000},
        {Day, -42, 9, tDateTime::Encode(2020, 2, 15), 9},
        // The time of day of AbsoluteTime is replaced, not added to.
        {tDateTime::Encode(2020, 2, 15, 23, 59, 59, 500), 1'000'000, 0, tDateTime::Encode(2020, 2, 15, 0, 0, 1), 0},
        {tDateTime::Encode(2020, 12, 31, 12), 2 * 86'400'000'000 + 999'999, 999, tDateTime::Encode(2021, 1, 2),
         999'999'999},
    };
    for (const auto& c : cases) {
        const tRawFrame f(Timing(c.absolute, c.ticks, c.nano), Wire(4), tFileFrameLocation{}, Sequence(4));
        EXPECT_EQ(DateTimeToDBText(f.Timestamp().datetime), DateTimeToDBText(c.expected)) << c.ticks;
        EXPECT_EQ(f.Timestamp().nanoseconds, c.ns) << c.ticks;
        // Ticks() returns the value as given, even when it is negative and the timestamp used
        // zero.
        EXPECT_EQ(f.Ticks(), c.ticks);
    }
}

// A negative tick count is logged at debug level and gives an all-zero TickTime. UpdateTimestamp
// replaces the timestamp and logs a debug line as well.
TEST(RawFrame, DebugLogLines) {
    tCapturedLog log;
    tRawFrame f(Timing(Day, -5), Wire(4), tFileFrameLocation{}, Sequence(4));
    EXPECT_NE(log.text().find("debug Encountered negative i64Ticks value: -5"), std::string::npos) << log.text();
    EXPECT_EQ(f.TickTime(), tDeltaTickTime{});
    const tFrameTimeStamp later{tDateTime::Encode(2021, 1, 1), 5};
    f.UpdateTimestamp(later);
    EXPECT_EQ(f.Timestamp(), later);
    EXPECT_NE(log.text().find("debug Updating Frametime"), std::string::npos) << log.text();
}

TEST(RawFrame, ConstructionTakesTheRecordDetails) {
    const tBytes bytes = Sequence(60);
    tRawFrame f = MakeFrame(bytes);
    EXPECT_EQ(f.TracefileID(), 4);
    EXPECT_EQ(f.OriginalTracefileID(), 4);
    EXPECT_EQ(f.FileFrameID(), 17u);
    EXPECT_EQ(f.FileOffset(), 1234);
    EXPECT_EQ(f.FilePosition().DictionaryKey(), "4:17:1234");
    EXPECT_EQ(f.LinkType(), 1u);
    EXPECT_EQ(f.FrameSize(), 60u);
    EXPECT_EQ(f.WireSize(), 60u);
    EXPECT_EQ(f.InterfaceID(), 2u);
    // The first three GUID fields print as hex, and the eight bytes print split into groups of two
    // and six.
    EXPECT_EQ(f.InterfaceLinkID().asString(), "{11223344-5566-7788-0102-030405060708}");
    EXPECT_EQ(f.DropCount(), 3u);
    EXPECT_EQ(f.FrameFlags().Value, 0x01000000u);
    EXPECT_EQ(f.FrameFileType(), tftPCAPngEnhanced);
    EXPECT_EQ(f.BufferFlags(), 0);
    EXPECT_TRUE(f.FilterLabel().empty());
    EXPECT_TRUE(f.Commentlist().empty());
    ASSERT_NE(f.Data(), nullptr);
    EXPECT_NE(f.Data(), bytes.data()) << "the frame keeps its own copy";
    EXPECT_TRUE(std::equal(f.Bytes().begin(), f.Bytes().end(), bytes.begin(), bytes.end()));
}

TEST(RawFrame, CapturedBytesAreCutAndPadded) {
    // More than 65,535 captured bytes are cut; a source shorter than the captured size
    // leaves zeros, never reads past the source.
    const tBytes big(70'000, 0xAB);
    // A captured size of 70,000 is cut to 65,535, and the last kept byte still comes from the
    // source.
    const tRawFrame cut = MakeFrame(big, 70'000);
    EXPECT_EQ(cut.FrameSize(), 65'535u);
    EXPECT_EQ(cut.Bytes().size(), 65'535u);
    EXPECT_EQ(cut.getByte(65'534), 0xAB);

    const tBytes shortSource = {1, 2, 3};
    const tRawFrame padded = MakeFrame(shortSource, 8);
    ASSERT_EQ(padded.FrameSize(), 8u);
    // Reads are little-endian: the bytes 1, 2, 3 and a padding zero give 0x00030201.
    EXPECT_EQ(padded.getLongWord(0), 0x00030201u);
    EXPECT_EQ(padded.getLongWord(4), 0u);

    // With nothing captured there is no storage at all, not an empty block.
    const tRawFrame empty = MakeFrame({}, 0);
    EXPECT_EQ(empty.FrameSize(), 0u);
    EXPECT_EQ(empty.Data(), nullptr);
    EXPECT_TRUE(empty.Bytes().empty());
}

// A frame read in place points at the caller's bytes (cut at 65,535) and holds no block;
// a copy has bytes of its own; a buffer shorter than the captured size is a caller's fault.
TEST(RawFrame, ReadsInPlaceFromTheCallersBytes) {
    const tFileFrameLocation where{4, 17, 1234};
    const tBytes bytes = Sequence(200);
    // The tInPlace tag makes the frame point at the caller's vector, so that vector must outlive
    // the frame.
    const tRawFrame frame(tRawFrame::tInPlace{}, Timing(Day, 3'723'000'123, 7), Wire(200), where, bytes);
    EXPECT_TRUE(frame.ReadsInPlace());
    EXPECT_EQ(frame.Data(), bytes.data());
    EXPECT_EQ(frame.getWord(10), 0x0B0Au);
    // Equality compares contents, not where the bytes are stored, so an in-place frame equals an
    // owning one.
    EXPECT_EQ(frame, MakeFrame(bytes));
    const tRawFrame copy(frame);
    EXPECT_FALSE(copy.ReadsInPlace());
    EXPECT_NE(copy.Data(), bytes.data());
    EXPECT_TRUE(std::equal(copy.Bytes().begin(), copy.Bytes().end(), bytes.begin(), bytes.end()));
    EXPECT_FALSE(MakeFrame(bytes).ReadsInPlace());

    const tBytes big(70'000, 0xAB);
    const tRawFrame cut(tRawFrame::tInPlace{}, Timing(Day, 0), Wire(70'000), where, big);
    EXPECT_EQ(cut.FrameSize(), 65'535u);
    EXPECT_EQ(cut.Data(), big.data());

    // An empty in-place frame has nothing to point at, so it reports no in-place reading.
    const tRawFrame empty(tRawFrame::tInPlace{}, Timing(Day, 0), Wire(0), where, {});
    EXPECT_EQ(empty.Data(), nullptr);
    EXPECT_FALSE(empty.ReadsInPlace());

    // A buffer of 200 bytes cannot back a captured size of 201, so construction throws instead of
    // reading past it.
    EXPECT_THROW(tRawFrame(tRawFrame::tInPlace{}, Timing(Day, 0), Wire(201), where, bytes), tAssertionError);
}

TEST(RawFrame, BoundedReadsAtTheirLimits) {
    const tRawFrame f = MakeFrame(Sequence(60));
    EXPECT_EQ(f.getByte(0), 0);
    EXPECT_EQ(f.getByte(59), 59);
    EXPECT_EQ(f.getWord(58), 0x3B3A);      // bytes 58, 59 little-endian
    EXPECT_EQ(f.getLongWord(56), 0x3B3A3938u);
    EXPECT_EQ(f.getLongWord(0), 0x03020100u);

    struct Bad { const char* routine; int32_t offset; };
    // Each offset fails because the read would pass byte 59 or start before 0. getWord(59) needs
    // byte 60, and getLongWord(57) needs bytes 57 to 60. 0x7FFFFFFF is an offset where adding the
    // read width goes past the int32 range.
    const Bad bad[] = {{"getByte", 60}, {"getByte", -1}, {"getWord", 59}, {"getWord", -1}, {"getWord", 60},
                       {"getLongWord", 57}, {"getLongWord", -4}, {"getLongWord", 0x7FFFFFFF}};
    for (const auto& b : bad) {
        const std::string routine = b.routine;
        try {
            if (routine == "getByte") f.getByte(b.offset);
            if (routine == "getWord") f.getWord(b.offset);
            if (routine == "getLongWord") f.getLongWord(b.offset);
            ADD_FAILURE() << routine << " accepted " << b.offset;
        } catch (const tAssertionError& e) {
            // The message names the rejected offset, the captured size and the routine, in this
            // exact form.
            EXPECT_EQ(std::string(e.what()), "Invalid offset " + std::to_string(b.offset) +
                                                 ", frame only has 60 captured bytes (tRawFrame." + routine + ")");
        }
    }
}

TEST(RawFrame, FrameDataAsChunk) {
    const tRawFrame f = MakeFrame(Sequence(60));
    struct Case { int32_t from, length; int32_t expectedLen; uint8_t firstByte; };
    // A length of 0 means up to the end: {0, 0} gives 60 bytes and {59, 0} gives 1. A length past
    // the end is clipped: {55, 10} gives 5. A start at or after the end, a negative start or a
    // negative length gives an empty chunk.
    const Case cases[] = {
        {0, 0, 60, 0}, {10, 5, 5, 10}, {55, 10, 5, 55}, {59, 0, 1, 59},
        {60, 0, 0, 0}, {60, 4, 0, 0}, {70, 0, 0, 0}, {-1, 4, 0, 0}, {10, -3, 0, 0},
    };
    for (const auto& c : cases) {
        const tFrameChunk chunk = f.FrameDataAsChunk(c.from, c.length);
        ASSERT_EQ(chunk.Len(), c.expectedLen) << c.from << "," << c.length;
        if (c.expectedLen > 0) {
            EXPECT_EQ(chunk.getByte(0), c.firstByte);
            EXPECT_EQ(chunk.getByte(c.expectedLen - 1), c.firstByte + c.expectedLen - 1);
            EXPECT_NE(chunk.Data(), f.Data() + c.from) << "a chunk holds a copy";
        } else {
            // Empty chunks carry a null pointer, not a pointer into the frame.
            EXPECT_EQ(chunk.Data(), nullptr);
        }
    }
}

TEST(RawFrame, CRC32ComparesWithTheFrameCheckSequence) {
    // An Ethernet frame carries its FCS least significant byte first; read big-endian it
    // equals the frame's CRC32.
    tBytes frame = Sequence(60);
    // The FCS is computed over the 60 payload bytes and then appended least significant byte
    // first.
    const uint32_t fcs = CalculateCRC32(frame);
    for (int i = 0; i < 4; ++i) frame.push_back(static_cast<uint8_t>(fcs >> (8 * i)));
    tRawFrame f = MakeFrame(frame);
    const uint32_t trailerBE = static_cast<uint32_t>(frame[60]) << 24 | static_cast<uint32_t>(frame[61]) << 16 |
                               static_cast<uint32_t>(frame[62]) << 8 | frame[63];
    // CRC32() of the 64-byte frame equals its last four bytes read big-endian, so it is the
    // byte-swapped FCS rather than fcs itself.
    EXPECT_EQ(f.CRC32(), trailerBE);
    EXPECT_NE(f.CRC32(), fcs);  // the byte order matters

    // A stored value set with SetCRC32 is what CRC32 returns afterwards.
    f.SetCRC32(0xDEADBEEF);
    EXPECT_EQ(f.CRC32(), 0xDEADBEEFu);

    // Frames of four bytes or fewer have no trailer to read and give 0.
    for (size_t n : {size_t{0}, size_t{3}, size_t{4}}) EXPECT_EQ(MakeFrame(Sequence(n)).CRC32(), 0u) << n;
}

TEST(RawFrame, MD5HashIsUpperCaseAndCached) {
    const tBytes abc = {'a', 'b', 'c'};
    const tRawFrame f = MakeFrame(abc);
    const std::string_view first = f.MD5Hash();
    // Upper-case hex MD5 of "abc".
    EXPECT_EQ(first, "900150983CD24FB0D6963F7D28E17F72");
    // The same character storage comes back on the second call, so the hash is kept after the
    // first computation and a view of it stays valid.
    EXPECT_EQ(f.MD5Hash().data(), first.data()) << "computed once";
    EXPECT_EQ(MakeFrame({}, 0).MD5Hash(), "D41D8CD98F00B204E9800998ECF8427E");
}

TEST(RawFrame, CopyConstruction) {
    tRawFrame src = MakeFrame(Sequence(60), 0);
    src.SetFilterLabel("web");
    src.SetCRC32(0x12345678);
    src.Commentlist() = {"first", "second"};
    (void)src.MD5Hash();

    const tRawFrame same(src);
    EXPECT_TRUE(same.isEqualTo(src));
    EXPECT_TRUE(same == src);
    EXPECT_NE(same.Data(), src.Data());
    EXPECT_EQ(same.Commentlist(), src.Commentlist());
    EXPECT_EQ(same.Timestamp(), src.Timestamp());
    EXPECT_EQ(same.InterfaceLinkID(), src.InterfaceLinkID());
    // Not copied: filter label and stored CRC (the hash is recomputed from the bytes).
    EXPECT_TRUE(same.FilterLabel().empty());
    // The copy's CRC32 is that of a fresh frame of the same bytes, not the 0x12345678 stored in
    // src.
    EXPECT_EQ(same.CRC32(), MakeFrame(Sequence(60)).CRC32());
    EXPECT_EQ(same.MD5Hash(), src.MD5Hash());

    struct Case { uint32_t forceWire, forceCapture; uint32_t wire, captured; };
    // A force value of 0 keeps the source's size. forceWire sets the wire size as given.
    // forceCapture cuts the captured bytes, but a value above the source's 60, such as 100, leaves
    // 60.
    const Case cases[] = {{0, 0, 60, 60}, {1500, 0, 1500, 60}, {0, 20, 60, 20}, {0, 100, 60, 60}, {9000, 1, 9000, 1}};
    for (const auto& c : cases) {
        const tRawFrame copy(src, c.forceWire, c.forceCapture);
        EXPECT_EQ(copy.WireSize(), c.wire);
        ASSERT_EQ(copy.FrameSize(), c.captured);
        EXPECT_EQ(copy.getByte(static_cast<int32_t>(c.captured) - 1), c.captured - 1);
        EXPECT_THROW(copy.getByte(static_cast<int32_t>(c.captured)), tAssertionError);
        // A copy equals its source only when both sizes stayed at 60.
        EXPECT_EQ(copy.isEqualTo(src), c.wire == 60 && c.captured == 60);
    }
}

TEST(RawFrame, EqualityLooksAtEveryRecordField) {
    const tRawFrame base = MakeFrame(Sequence(60));
    using tChange = std::function<void(tRawFrame&)>;
    struct Case { const char* what; tChange change; bool stillEqual; };
    // The filter label, the stored CRC and the comments do not take part in isEqualTo. Wire size,
    // interface, frame type, link ID, timestamp and discarded data all do.
    const Case cases[] = {
        {"wire size", [](tRawFrame& f) { f.SetWireSize(61); }, false},
        {"interface", [](tRawFrame& f) { f.SetInterfaceID(9); }, false},
        {"frame type", [](tRawFrame& f) { f.SetFrameFileType(tftPCAP); }, false},
        {"link id", [](tRawFrame& f) { f.SetInterfaceLinkID(NullGUID); }, false},
        {"time stamp", [](tRawFrame& f) { f.UpdateTimestamp(tFrameTimeStamp{f.Timestamp().datetime, 1}); }, false},
        {"filter label", [](tRawFrame& f) { f.SetFilterLabel("x"); }, true},
        {"stored CRC", [](tRawFrame& f) { f.SetCRC32(1); }, true},
        {"comments", [](tRawFrame& f) { f.Commentlist().push_back("c"); }, true},
        {"no data", [](tRawFrame& f) { f.DiscardFrameData(); }, false},
    };
    for (const auto& c : cases) {
        tRawFrame other(base);
        c.change(other);
        EXPECT_EQ(other.isEqualTo(base), c.stillEqual) << c.what;
    }

    tBytes changed = Sequence(60);
    changed[59] ^= 1;
    const tRawFrame differentBytes = MakeFrame(changed);
    // FrameDataIsEqualTo compares only the captured bytes, so a single flipped bit makes it false.
    EXPECT_FALSE(differentBytes.FrameDataIsEqualTo(base));
    EXPECT_FALSE(differentBytes.isEqualTo(base));
    const tRawFrame otherPosition(Timing(Day, 3'723'000'123, 7), Wire(60), tFileFrameLocation{4, 18, 1234}, Sequence(60));
    EXPECT_TRUE(otherPosition.FrameDataIsEqualTo(base));
    // Same bytes at another file frame ID: the data matches but the frames differ.
    EXPECT_FALSE(otherPosition.isEqualTo(base));
}

TEST(RawFrame, DiscardedDataIsNoLongerReadable) {
    tRawFrame f = MakeFrame(Sequence(60));
    f.DiscardFrameData();
    EXPECT_EQ(f.Data(), nullptr);
    EXPECT_TRUE(f.Bytes().empty());
    // Discarding frees the bytes but keeps the captured size, so reads throw while the size still
    // says 60.
    EXPECT_EQ(f.FrameSize(), 60u);
    EXPECT_THROW(f.getByte(0), tAssertionError);
    EXPECT_EQ(f.FrameDataAsChunk(0, 0).Len(), 0);
    // A copy of a discarded frame is safe and holds zeros.
    const tRawFrame copy(f);
    EXPECT_EQ(copy.FrameSize(), 60u);
    // Copying a discarded frame allocates the captured size filled with zeros.
    EXPECT_EQ(copy.getByte(59), 0);
}

TEST(RawFrame, BufferCopy) {
    auto buffer = std::make_unique<tRawBuffer>();
    buffer->fill(0xEE);
    // Passing true leaves the buffer beyond the frame's bytes as it was, so byte 3 keeps 0xEE.
    const tRawFrame keep(Timing(Day, 0), Wire(3), tFileFrameLocation{}, Sequence(3), true);
    keep.Buffer(*buffer);
    EXPECT_EQ((*buffer)[2], 2);
    EXPECT_EQ((*buffer)[3], 0xEE);

    // Passing false zeroes the rest of the buffer, up to its last index 65,535.
    const tRawFrame zeroed(Timing(Day, 0), Wire(3), tFileFrameLocation{}, Sequence(3), false);
    zeroed.Buffer(*buffer);
    EXPECT_EQ((*buffer)[2], 2);
    EXPECT_EQ((*buffer)[3], 0);
    EXPECT_EQ((*buffer)[65'535], 0);
}

// ---- frames whose bytes lie in an arena's shared blocks ----

namespace {

// The same constructor as MakeFrame, but with the arena as last argument, so the bytes go into the
// arena's blocks.
tRawFrame ArenaFrame(tFrameByteArena& arena, const tBytes& bytes, uint32_t captured = 0) {
    return tRawFrame(Timing(Day, 3'723'000'123, 7), Wire(captured ? captured : static_cast<uint32_t>(bytes.size())),
                     tFileFrameLocation{4, 17, 1234}, bytes, true, &arena);
}

// Bytes of frame number n: its size and first value follow from n.
tBytes Pattern(size_t n) {
    // The size is 60 plus (n × 37 mod 1455), so it lies between 60 and 1,514 bytes. Byte i is n ×
    // 7 + i modulo 256, so neighbouring frames differ in their contents.
    tBytes b(60 + n * 37 % 1455);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(n * 7 + i);
    return b;
}

}  // namespace

TEST(RawFrameArena, FramesHoldTheirBytesLikeOwnCopies) {
    struct Case { size_t size; uint32_t captured; };
    // {10, 16} captures more than the source holds, and 65,535 is the largest captured size.
    const Case cases[] = {{1, 0}, {7, 0}, {60, 0}, {1514, 0}, {10, 16}, {65535, 0}};
    tFrameByteArena arena;
    std::vector<tRawFrame> frames;
    std::vector<tRawFrame> owned;
    for (const Case& c : cases) {
        const tBytes bytes = Sequence(c.size);
        frames.push_back(ArenaFrame(arena, bytes, c.captured));
        owned.push_back(MakeFrame(bytes, c.captured));
    }
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(frames[i].isEqualTo(owned[i]));
        EXPECT_EQ(frames[i].FrameSize(), owned[i].FrameSize());
        // Bytes the source lacks are zero, as with a frame of its own.
        EXPECT_EQ(frames[i].MD5Hash(), owned[i].MD5Hash());
    }
    const tRawFrame empty = ArenaFrame(arena, {}, 0);
    EXPECT_EQ(empty.Data(), nullptr);
    EXPECT_TRUE(empty.Bytes().empty());
}

// The arena is destroyed before the checks, so kept frames must hold their blocks themselves.
TEST(RawFrameArena, FramesOutliveTheArenaAndLaterFrames) {
    std::vector<tRawFrame> kept;
    {
        tFrameByteArena arena;
        // Every 50th frame is kept, the others are dropped at once: the blocks of the
        // dropped ones are filled again while the kept frames still point into them.
        for (size_t n = 0; n < 5000; ++n) {
            tRawFrame frame = ArenaFrame(arena, Pattern(n));
            // n from 0 to 4,950 in steps of 50 gives exactly 100 kept frames.
            if (n % 50 == 0) kept.push_back(std::move(frame));
        }
    }
    ASSERT_EQ(kept.size(), 100u);
    for (size_t k = 0; k < kept.size(); ++k) {
        const tBytes expected = Pattern(k * 50);
        ASSERT_EQ(kept[k].FrameSize(), expected.size());
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), kept[k].Bytes().begin())) << "frame " << k * 50;
    }
}

TEST(RawFrameArena, MovesKeepTheBytesAndCopiesOwnThem) {
    const tBytes bytes = Sequence(300);
    std::unique_ptr<tRawFrame> copy;
    // An owning empty frame to move-assign into, since tRawFrame is built from explicit details.
    tRawFrame moved = MakeFrame({});
    {
        tFrameByteArena arena;
        tRawFrame frame = ArenaFrame(arena, bytes);
        const uint8_t* where = frame.Data();
        // Moving hands over the arena bytes without copying, so the pointer stays the same.
        moved = std::move(frame);
        EXPECT_EQ(moved.Data(), where);
        // A copy, here cut to 100 bytes, has storage of its own outside the arena and stays
        // readable after the arena scope ends.
        copy = std::make_unique<tRawFrame>(moved, 0, 100);
        EXPECT_NE(copy->Data(), where);
        moved.DiscardFrameData();
        EXPECT_EQ(moved.Data(), nullptr);
    }
    ASSERT_EQ(copy->FrameSize(), 100u);
    EXPECT_TRUE(std::equal(copy->Bytes().begin(), copy->Bytes().end(), bytes.begin()));
}

TEST(RawFrameArena, ReusesBlocksOnceTheirFramesAreGone) {
    tFrameByteArena arena;
    // Batches of about 2 MiB of frames, each released before the next, as a reader does.
    size_t n = 0;
    size_t most = 0;
    for (int batch = 0; batch < 40; ++batch) {
        std::vector<tRawFrame> frames;
        // n advances once per frame. The batch stops at the first frame that takes its total to 2
        // MiB or more.
        for (size_t bytes = 0; bytes < (size_t{2} << 20); ++n) {
            frames.push_back(ArenaFrame(arena, Pattern(n)));
            bytes += frames.back().FrameSize();
        }
        for (size_t i = 0; i < frames.size(); ++i) {
            // n minus the batch size is the pattern number of the batch's first frame.
            const tBytes expected = Pattern(n - frames.size() + i);
            ASSERT_TRUE(std::equal(expected.begin(), expected.end(), frames[i].Bytes().begin()));
        }
        // Records the highest block count seen over all batches, which the bound below limits.
        most = std::max(most, arena.BlocksHeld());
    }
    // One batch's worth of blocks (plus the partly filled ones), however many batches.
    EXPECT_LE(most, (size_t{2} << 20) / tFrameByteArena::BlockSize + 3);
}

TEST(RawFrameArena, LetsGoOfBlocksThatFramesKeep) {
    tFrameByteArena arena;
    std::vector<tRawFrame> kept;
    // One large frame per block stays alive: the arena cannot reuse any block.
    for (size_t n = 0; n < 3 * tFrameByteArena::MaxRetiredBlocks; ++n) {
        kept.push_back(ArenaFrame(arena, Sequence(MaxFrameCaptureSize)));
        for (int i = 0; i < 8; ++i) ArenaFrame(arena, Sequence(MaxFrameCaptureSize));
        EXPECT_LE(arena.BlocksHeld(), tFrameByteArena::MaxRetiredBlocks + 1);
    }
    const tBytes expected = Sequence(MaxFrameCaptureSize);
    for (const tRawFrame& frame : kept)
        ASSERT_TRUE(std::equal(expected.begin(), expected.end(), frame.Bytes().begin()));
}

TEST(RawFrameArena, RejectsSizesOutsideABlock) {
    tFrameByteArena arena;
    tFrameBytesRef holder;
    // A size of 0 and a size above one block are both rejected, and the holder is left null.
    EXPECT_THROW(arena.Allocate(0, holder), tAssertionError);
    EXPECT_THROW(arena.Allocate(tFrameByteArena::BlockSize + 1, holder), tAssertionError);
    EXPECT_EQ(holder.get(), nullptr);
    // Exactly one block is accepted, and the holder then owns a reference.
    EXPECT_NE(arena.Allocate(tFrameByteArena::BlockSize, holder), nullptr);
    EXPECT_NE(holder.get(), nullptr);
}

TEST(RawFrame, RarelyUsedMembersStartEmptyAndFollowTheCopyRules) {
    tRawFrame frame = MakeFrame(Sequence(20));
    EXPECT_TRUE(frame.FilterLabel().empty());
    EXPECT_TRUE(std::as_const(frame).Commentlist().empty());
    frame.SetFilterLabel("web");
    frame.Commentlist().push_back("first");
    // SetCommentlist replaces the list, dropping the "first" pushed before.
    frame.SetCommentlist({"a", "b"});
    const tRawFrame copy(frame);
    EXPECT_EQ(frame.FilterLabel(), "web");
    EXPECT_EQ(frame.Commentlist(), (std::vector<std::string>{"a", "b"}));
    // A copy leaves out the filter label but keeps the comments.
    EXPECT_TRUE(copy.FilterLabel().empty());
    EXPECT_EQ(copy.Commentlist(), (std::vector<std::string>{"a", "b"}));
    const tRawFrame moved(std::move(frame));
    // Moving, unlike copying, carries the filter label along.
    EXPECT_EQ(moved.FilterLabel(), "web");
    EXPECT_EQ(moved.MD5Hash(), copy.MD5Hash());
}
