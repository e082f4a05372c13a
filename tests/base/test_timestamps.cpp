/*
 * Tests the frame time stamp type, its NTP conversions, file frame locations and the trace
 * statistics' reset values. The local At helper places each stamp on one February 2020 date, so
 * cases differ only by time of day, nanoseconds or day. The ordering and difference tests show
 * that a stamp is a date-time plus a separate nanosecond count. The date-time decides first.
 */
#include "base/timestamps.h"

#include <gtest/gtest.h>

using namespace morwick;

namespace {

// The day defaults to 15. Passing 16 gives a stamp exactly one calendar day later without touching
// the time fields.
tFrameTimeStamp At(int h, int m, int s, int32_t ns, int day = 15) {
    return tFrameTimeStamp{tDateTime::Encode(2020, 2, day, h, m, s), ns};
}

}  // namespace

TEST(FrameTimeStamp, OrderingByDateTimeThenNanoseconds) {
    // Each case gives one expected sign, and all six operators are checked against it. A
    // disagreement between operators then shows as a failure of the same case.
    struct Case { tFrameTimeStamp a, b; int order; };  // sign of a - b
    // The third and fourth cases show that the date-time outranks nanoseconds. One second later at
    // 0 ns beats 999,999,999 ns, and midnight of day 16 beats the last nanosecond of day 15.
    const Case cases[] = {
        {At(12, 0, 0, 1), At(12, 0, 0, 2), -1},
        {At(12, 0, 0, 2), At(12, 0, 0, 2), 0},
        {At(12, 0, 1, 0), At(12, 0, 0, 999'999'999), 1},
        {At(0, 0, 0, 0, 16), At(23, 59, 59, 999'999'999, 15), 1},
        {At(12, 0, 0, 5), At(12, 0, 0, 3), 1},
    };
    for (const auto& c : cases) {
        // The cases carry no names, so the expected order labels any failure.
        SCOPED_TRACE(testing::Message() << "case with order " << c.order);
        EXPECT_EQ(c.a == c.b, c.order == 0);
        EXPECT_EQ(c.a != c.b, c.order != 0);
        EXPECT_EQ(c.a < c.b, c.order < 0);
        EXPECT_EQ(c.a <= c.b, c.order <= 0);
        EXPECT_EQ(c.a > c.b, c.order > 0);
        EXPECT_EQ(c.a >= c.b, c.order >= 0);
    }
}

TEST(FrameTimeStamp, SubtractionIsFieldWise) {
    // Each field is subtracted on its own without borrowing. 1000 ms minus 0 ms keeps the
    // one-second gap in the date-time, and 100 − 900 leaves −800 in the nanosecond field, so the
    // result can hold negative nanoseconds.
    const tFrameTimeStamp d = At(12, 0, 1, 100) - At(12, 0, 0, 900);
    EXPECT_EQ(d.datetime.ms, 1000);
    EXPECT_EQ(d.nanoseconds, -800);
    tFrameTimeStamp t = At(1, 1, 1, 1);
    // initialize clears both fields whatever they held, as the At(1, 1, 1, 1) value shows.
    t.initialize();
    EXPECT_EQ(t.datetime.ms, 0);
    EXPECT_EQ(t.nanoseconds, 0);
}

// NanosecondsBetween folds both fields into one signed count. 1 s and 100 − 900 ns give
// 1,000,000,000 − 800 = 999,999,200. Two stamps a day apart give 86,400 × 10⁹.
TEST(FrameTimeStamp, NanosecondsBetween) {
    struct Case { tFrameTimeStamp a, b; int64_t ns; };
    const Case cases[] = {
        {At(12, 0, 1, 100), At(12, 0, 0, 900), 999'999'200},
        {At(12, 0, 0, 900), At(12, 0, 0, 100), 800},
        {At(12, 0, 0, 0), At(12, 0, 0, 0), 0},
        {At(12, 0, 0, 0, 16), At(12, 0, 0, 0, 15), 86'400'000'000'000},
        // An earlier A gives the negative elapsed time.
        {At(12, 0, 0, 900), At(12, 0, 1, 100), -999'999'200},
        {At(12, 0, 0, 0), At(12, 0, 3, 0), -3'000'000'000},
    };
    // The cases' order is A minus B, so the result is positive when A is later.
    for (const auto& c : cases) EXPECT_EQ(NanosecondsBetween(c.a, c.b), c.ns);

    // Times further apart than 64 bits of nanoseconds hold (a damaged capture's, up to the
    // year 9999) saturate instead of wrapping.
    const tFrameTimeStamp first{tDateTime::Encode(1, 1, 1), 0};
    const tFrameTimeStamp last{tDateTime::Encode(9999, 12, 31, 23, 59, 59), 999'999'999};
    // The result clamps to the matching limit in each direction instead of wrapping to the
    // opposite sign.
    EXPECT_EQ(NanosecondsBetween(last, first), INT64_MAX);
    EXPECT_EQ(NanosecondsBetween(first, last), INT64_MIN);
    const tFrameTimeStamp in2020 = At(12, 0, 0, 0);
    // About 7,980 years also exceeds the 64-bit range, so saturation does not need the extreme
    // endpoints.
    EXPECT_EQ(NanosecondsBetween(last, in2020), INT64_MAX);
}

// Hours are not wrapped into days. 360,000 s prints as 100 hours. 3,723 s splits into 01:02:03,
// and the nine nanosecond digits keep leading zeros.
TEST(FrameTimeStamp, ElapsedText) {
    struct Case { int64_t ns; const char* text; };
    const Case cases[] = {
        {360'000'000'000'000, "100:00:00.000000000"},
        {0, "00:00:00.000000000"},
        {3'723'000'000'123, "01:02:03.000000123"},
        {86'399'999'999'999, "23:59:59.999999999"},
        {-1'500'000'000, "-00:00:01.500000000"},
    };
    // A negative count prints its absolute value with a leading minus sign. −1.5 s gives
    // "-00:00:01.500000000".
    for (const auto& c : cases) EXPECT_EQ(ElapsedTimeAsString(c.ns), c.text);
    // The raw field-wise difference of two stamps is accepted as well. In the second call the −800
    // ns field still renders as 999,999,200 ns of the elapsed second.
    EXPECT_EQ(ElapsedTimeAsString(At(13, 2, 3, 5) - At(12, 0, 0, 0)), "01:02:03.000000005");
    EXPECT_EQ(ElapsedTimeAsString(At(12, 0, 1, 100) - At(12, 0, 0, 900)), "00:00:00.999999200");
}

// An NTP word holds seconds since 1900 in its upper 32 bits and a binary fraction of a second in
// its lower 32 bits. 0x80000000 / 2³² = 0.5 s, which is 500,000,000 ns.
TEST(NTPTime, TimeStampConversion) {
    struct Case { uint64_t ntp; tDateTime datetime; int32_t ns; };
    // A full fraction of 0xFFFFFFFF gives 999,999,999 ns, not a carry into the next second. A
    // fraction of 1 (about 0.23 ns) gives 0. 2³² − 1 seconds lands on 2036-02-07 06:28:15.
    const Case cases[] = {
        {0x0000000080000000ull, tDateTime::Encode(1900, 1, 1), 500'000'000},
        {0, tDateTime::Encode(1900, 1, 1), 0},
        // 2,208,988,800 seconds separate 1900 and the Unix epoch.
        {uint64_t{2'208'988'800} << 32 | 0x40000000, tDateTime::Encode(1970, 1, 1), 250'000'000},
        {uint64_t{0xFFFFFFFF} << 32 | 0xFFFFFFFF, tDateTime::Encode(2036, 2, 7, 6, 28, 15), 999'999'999},
        {uint64_t{3'790'000'000} << 32 | 1, tDateTime::Encode(2020, 2, 6, 17, 46, 40), 0},
    };
    for (const auto& c : cases) {
        const tFrameTimeStamp t = NTPTimeStampToFrameTimeStamp(c.ntp);
        // Both date-times are compared through their database text. The hex NTP word labels any
        // failure.
        EXPECT_EQ(DateTimeToDBText(t.datetime), DateTimeToDBText(c.datetime)) << std::hex << c.ntp;
        EXPECT_EQ(t.nanoseconds, c.ns) << std::hex << c.ntp;
    }
}

TEST(NTPTime, ShortFormat) {
    // The short form splits 32 bits into 16 bits of seconds and 16 bits of fraction over 65,536.
    // 0x00038000 is 3 + 0x8000/65536 = 3.5.
    const tNTPShortFormat s = tNTPShortFormat::FromLongWord(0x00038000);
    EXPECT_EQ(s.Seconds, 3);
    EXPECT_EQ(s.Fraction, 0x8000);
    EXPECT_DOUBLE_EQ(s.asDouble(), 3.5);
    EXPECT_DOUBLE_EQ(tNTPShortFormat::FromLongWord(0x00000001).asDouble(), 1.0 / 65536);
    EXPECT_DOUBLE_EQ(tNTPShortFormat::FromLongWord(0xFFFF0000).asDouble(), 65535.0);
}

// Equality and order use only the first two initialize values, first value then second. Offsets
// 9876 and 100 still compare equal.
TEST(FileFrameLocation, ComparisonIgnoresOffset) {
    tFileFrameLocation a, b;
    a.initialize(1, 42, 9876);
    b.initialize(1, 42, 100);
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a < b);
    EXPECT_TRUE(a >= b);
    struct Case { tFileFrameLocation x, y; int order; };
    // In the last case the first value decides (0 < 1) even though the second value is larger (6 >
    // 5).
    const Case cases[] = {
        {{1, 42, 0}, {1, 43, 0}, -1},
        {{2, 1, 0}, {1, 99, 0}, 1},
        {{0, 5, 7}, {0, 5, 8}, 0},
        {{0, 6, 0}, {1, 5, 0}, -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.x == c.y, c.order == 0);
        EXPECT_EQ(c.x < c.y, c.order < 0);
        EXPECT_EQ(c.x > c.y, c.order > 0);
        EXPECT_EQ(c.x <= c.y, c.order <= 0);
    }
}

TEST(FileFrameLocation, DictionaryKey) {
    tFileFrameLocation l;
    l.initialize(1, 42, 9876);
    EXPECT_EQ(l.DictionaryKey(), "1:42:9876");
    // The second value takes 9,000,000,000, beyond 32 bits, and a negative first value prints with
    // its sign.
    l.initialize(-1, 9'000'000'000, 0);
    EXPECT_EQ(l.DictionaryKey(), "-1:9000000000:0");
    l.initialize();
    EXPECT_EQ(l.DictionaryKey(), "0:0:0");
}

// Fields are first set away from their defaults, so each expectation proves that initialize resets
// it. MinFrameSize restarts at 10000, not 0.
TEST(GeneralTraceStats, InitialValues) {
    tGeneralTraceStats s;
    s.MinFrameSize = 1;
    s.SliceSizeConstant = false;
    s.TimeOrderCorrect = false;
    s.FrameCount = 5;
    s.initialize();
    EXPECT_EQ(s.MinFrameSize, 10000);
    EXPECT_EQ(s.MaxFrameSize, 0);
    EXPECT_EQ(s.FrameCount, 0);
    EXPECT_TRUE(s.SliceSizeConstant);
    EXPECT_TRUE(s.TimeOrderCorrect);
    EXPECT_FALSE(s.isSliced);
    EXPECT_EQ(s.FirstFrameTime, tFrameTimeStamp{});
    EXPECT_EQ(s.OutOfTimeFrames, 0);
}
