/*
 * Checks the handler that turns a UTC instant into the bias of the local zone, and the one-year
 * rule details it is built on. Each test sets the process zone with tZoneScope, then makes a
 * handler or a year's details and compares answers. Bias is UTC minus local time, so zones east of
 * UTC are negative: Berlin in winter (UTC+1) gives -60 minutes, St. John's in winter (UTC-3:30)
 * gives 210. GetBiasForDate answers in minutes and GetBiasSecondsForUnixTime in seconds. The
 * handler keeps one entry per year it was asked about, and instants far out of range count as UTC
 * without adding an entry.
 */
#include "loader/timezonehandler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "loader/pcapfixture.h"

namespace morwick {
namespace {

using testing::tZoneScope;

// Builds an instant from calendar fields; the tests read it as UTC and pass ToUnixSeconds of it to
// the seconds interface.
tDateTime UTC(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) { return tDateTime::Encode(y, mo, d, h, mi, s); }

// One expected bias; BiasMinutes follows the UTC-minus-local sign, e.g. Kolkata at UTC+5:30 is
// -330.
struct tBiasCase {
    const char* Zone;
    tDateTime When;  // UTC
    int32_t BiasMinutes;
};

// Each case is asked in both units, and the seconds must be the minutes times 60 (Sydney's summer
// -660 becomes -39,600). The Berlin pairs sit one second before and exactly at each change.
TEST(TimeZoneHandler, GivesTheBiasInForceAtEachInstant) {
    const std::vector<tBiasCase> cases = {
        {"UTC", UTC(2020, 1, 15), 0},
        {"UTC", UTC(2020, 7, 15), 0},
        {"Europe/Berlin", UTC(2020, 1, 15), -60},
        {"Europe/Berlin", UTC(2020, 7, 15), -120},
        // Daylight time starts at 01:00 UTC on the last Sunday of March.
        {"Europe/Berlin", UTC(2020, 3, 29, 0, 59, 59), -60},
        {"Europe/Berlin", UTC(2020, 3, 29, 1, 0, 0), -120},
        {"Europe/Berlin", UTC(2020, 10, 25, 0, 59, 59), -120},
        {"Europe/Berlin", UTC(2020, 10, 25, 1, 0, 0), -60},
        {"Asia/Kolkata", UTC(2020, 1, 15), -330},
        {"Asia/Kolkata", UTC(2020, 7, 15), -330},
        {"Asia/Kathmandu", UTC(2021, 3, 1), -345},
        {"Australia/Sydney", UTC(2020, 1, 15), -660},
        {"Australia/Sydney", UTC(2020, 7, 15), -600},
        {"Australia/Sydney", UTC(2020, 12, 31, 23, 59, 59), -660},
        {"America/St_Johns", UTC(2020, 1, 15), 210},
        {"America/St_Johns", UTC(2020, 7, 15), 150},
        {"America/Sao_Paulo", UTC(2021, 1, 15), 180},
    };
    for (const tBiasCase& c : cases) {
        tZoneScope zone(c.Zone);
        // A fresh handler per case, made while that case's zone is set, so no year cached for an
        // earlier zone is reused.
        tTimeZoneHandler handler;
        EXPECT_EQ(handler.GetBiasForDate(c.When), c.BiasMinutes) << c.Zone << " " << DateTimeToDBText(c.When);
        EXPECT_EQ(handler.GetBiasSecondsForUnixTime(c.When.ToUnixSeconds()), c.BiasMinutes * 60) << c.Zone;
    }
}

// Expected values of tTimeZoneDetails for 2020; zones with no daylight time expect the bare text
// 1970-01-01 for both change instants.
struct tRulesCase {
    const char* Zone;
    int32_t Bias;
    int32_t DaylightBias;
    bool NoDST;
    bool SystemIsUTC;
    std::string DaylightStart;  // UTC
    std::string StandardStart;  // UTC
};

// Berlin and Sydney share a daylight bias of -60 but differ in order: Sydney's standard time
// starts before its daylight time in the year. FirstSecond and EndSecond must span 2020 in UTC
// whatever the zone.
TEST(TimeZoneDetails, DescribeTheRulesOfAYear) {
    const std::vector<tRulesCase> cases = {
        {"UTC", 0, 0, true, true, "1970-01-01", "1970-01-01"},
        {"Asia/Kolkata", -330, 0, true, false, "1970-01-01", "1970-01-01"},
        {"Europe/Berlin", -60, -60, false, false, "2020-03-29 01:00:00.000", "2020-10-25 01:00:00.000"},
        // In the south, standard time starts in April and daylight time in October.
        {"Australia/Sydney", -600, -60, false, false, "2020-10-03 16:00:00.000", "2020-04-04 16:00:00.000"},
    };
    for (const tRulesCase& c : cases) {
        tZoneScope zone(c.Zone);
        tTimeZoneDetails details(2020);
        EXPECT_EQ(details.Year(), 2020) << c.Zone;
        EXPECT_EQ(details.Bias(), c.Bias) << c.Zone;
        EXPECT_EQ(details.StandardBias(), 0) << c.Zone;
        EXPECT_EQ(details.DaylightBias(), c.DaylightBias) << c.Zone;
        EXPECT_EQ(details.NoDST(), c.NoDST) << c.Zone;
        EXPECT_EQ(details.SystemIsUTC(), c.SystemIsUTC) << c.Zone;
        EXPECT_EQ(DateTimeToDBText(details.DaylightStart()), c.DaylightStart) << c.Zone;
        EXPECT_EQ(DateTimeToDBText(details.StandardStart()), c.StandardStart) << c.Zone;
        EXPECT_EQ(details.FirstSecond(), UTC(2020, 1, 1).ToUnixSeconds());
        EXPECT_EQ(details.EndSecond(), UTC(2021, 1, 1).ToUnixSeconds());
    }
}

// Two dates in 2019 share one entry; 2021 adds a second; returning to 2019 reuses its entry, so
// the count stays 2 and the winter answer is still right.
TEST(TimeZoneHandler, KeepsOneEntryPerYear) {
    tZoneScope zone("Europe/Berlin");
    tTimeZoneHandler handler;
    EXPECT_EQ(handler.EntryCount(), 0u);
    handler.GetBiasForDate(UTC(2019, 6, 1));
    handler.GetBiasForDate(UTC(2019, 12, 1));
    EXPECT_EQ(handler.EntryCount(), 1u);
    EXPECT_EQ(handler.GetBiasForDate(UTC(2021, 6, 1)), -120);
    EXPECT_EQ(handler.EntryCount(), 2u);
    EXPECT_EQ(handler.GetBiasForDate(UTC(2019, 1, 1)), -60);
    EXPECT_EQ(handler.EntryCount(), 2u);
}

// One handler asked in turn on both sides of each change, at the ends of a year and back
// again: every answer is the bias of its own instant, whatever was asked before.
TEST(TimeZoneHandler, GivesEachInstantItsBiasInAnyOrder) {
    // The zone field stays blank because the zone is set once for the whole list below.
    const std::vector<tBiasCase> berlin = {
        {"", UTC(2020, 3, 29, 0, 59, 58), -60},  {"", UTC(2020, 3, 29, 0, 59, 59), -60},
        {"", UTC(2020, 3, 29, 1, 0, 0), -120},   {"", UTC(2020, 3, 29, 0, 59, 59), -60},
        {"", UTC(2020, 3, 29, 1, 0, 1), -120},   {"", UTC(2020, 10, 25, 0, 59, 59), -120},
        {"", UTC(2020, 10, 25, 1, 0, 0), -60},   {"", UTC(2020, 10, 25, 0, 59, 59), -120},
        {"", UTC(2020, 12, 31, 23, 59, 59), -60}, {"", UTC(2021, 1, 1), -60},
        {"", UTC(2020, 7, 1), -120},             {"", UTC(2021, 7, 1), -120},
        {"", UTC(2020, 1, 1), -60},
    };
    tZoneScope zone("Europe/Berlin");
    tTimeZoneHandler handler;
    for (const tBiasCase& c : berlin)
        EXPECT_EQ(handler.GetBiasSecondsForUnixTime(c.When.ToUnixSeconds()), c.BiasMinutes * 60)
            << DateTimeToDBText(c.When);
    // The instants asked fall in 2020 and 2021 only, hence two entries.
    EXPECT_EQ(handler.EntryCount(), 2u);
    // Out of range after an instant in range, and in range again.
    EXPECT_EQ(handler.GetBiasSecondsForUnixTime(int64_t{1} << 50), 0);
    // The spring change instant still gives -7200 seconds (120 minutes), so an out-of-range answer
    // of 0 leaves the cached years usable.
    EXPECT_EQ(handler.GetBiasSecondsForUnixTime(UTC(2020, 3, 29, 1, 0, 0).ToUnixSeconds()), -7200);
}

// Sydney is in daylight saving time (UTC+11) when the UTC year changes.
TEST(TimeZoneHandler, KeepsTheBiasAcrossTheTurnOfTheYear) {
    tZoneScope zone("Australia/Sydney");
    tTimeZoneHandler handler;
    // The last second of 2020 and the first of 2021 belong to different year entries, yet both
    // give -39,600 (UTC+11).
    EXPECT_EQ(handler.GetBiasSecondsForUnixTime(UTC(2020, 12, 31, 23, 59, 59).ToUnixSeconds()), -39'600);
    EXPECT_EQ(handler.GetBiasSecondsForUnixTime(UTC(2021, 1, 1).ToUnixSeconds()), -39'600);
    // Standard time (UTC+10) from 2021-04-03 16:00 UTC.
    EXPECT_EQ(handler.GetBiasSecondsForUnixTime(UTC(2021, 4, 3, 15, 59, 59).ToUnixSeconds()), -39'600);
    EXPECT_EQ(handler.GetBiasSecondsForUnixTime(UTC(2021, 4, 3, 16, 0, 0).ToUnixSeconds()), -36'000);
    // Asking 2020 again after 2021 must still give the summer bias.
    EXPECT_EQ(handler.GetBiasSecondsForUnixTime(UTC(2020, 12, 31, 23, 59, 59).ToUnixSeconds()), -39'600);
}

TEST(TimeZoneHandler, OutOfRangeInstantsCountAsUTC) {
    tZoneScope zone("Asia/Kolkata");
    tTimeZoneHandler handler;
    // Kolkata would answer -19,800 for any real instant, so 0 here shows the UTC fallback; the
    // count of 0 shows no year was built for it.
    EXPECT_EQ(handler.GetBiasSecondsForUnixTime(int64_t{1} << 50), 0);
    EXPECT_EQ(handler.GetBiasSecondsForUnixTime(-(int64_t{1} << 50)), 0);
    EXPECT_EQ(handler.EntryCount(), 0u);
}

}  // namespace
}  // namespace morwick
