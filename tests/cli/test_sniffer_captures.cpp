// The Sniffer ENC and CAP files of the capture collection are conversions of the pcap file
// beside each: scanned, all three must describe the same traffic, and each Sniffer
// database must agree with tshark's reading of its file (tests/data/sniffer_tshark.tsv,
// written by scripts/sniffer-reference.sh). Skips when the collection is absent.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cli/test_support.h"

namespace morwick {
namespace {

namespace fs = std::filesystem;
using testing::RunMorwick;
using testing::tTempFolder;

using testing::Query;
using testing::tRows;

// A date-time column and its nanoseconds column as two columns, seconds since 1970 and
// nanoseconds (the test runs in UTC, so the stored local times are UTC).
std::string EpochSecondsAndNanos(const std::string& time, const std::string& nanos) {
    return "CAST(strftime('%s', " + time + ") AS INTEGER), " + nanos;
}

struct tInstant {
    int64_t Seconds = 0;
    int64_t Nanos = 0;
};

// How far apart two instants are in nanoseconds, saturated far beyond any tolerance.
int64_t DistanceNs(const tInstant& a, const tInstant& b) {
    const int64_t seconds = a.Seconds - b.Seconds;
    if (seconds > 1000 || seconds < -1000) return INT64_MAX;
    return std::llabs(seconds * 1'000'000'000 + (a.Nanos - b.Nanos));
}

// The tables that describe the traffic, with the columns that must agree to the letter
// (everything but row ids, file offsets and times) and the time columns, which agree to
// the time resolution of the format.
struct tTableView {
    std::string Table;
    std::vector<std::string> Exact;
    std::vector<std::string> Times;
};

std::vector<tTableView> TrafficTables(const std::string& db) {
    std::vector<tTableView> views;
    for (const std::string table : {"MACEndpoints", "MACConversations", "IPv4Endpoints", "IPv4Conversations",
                                    "IPv6Endpoints", "IPv6Conversations", "TCPConversations", "UDPConversations",
                                    "NameResolution"}) {
        tTableView view{table, {}, {}};
        for (const auto& row : Query(db, "SELECT name FROM pragma_table_info('" + table + "')")) {
            const std::string& column = row[0];
            if (column == "id" || column == "fileid" || column.ends_with("Offset") || column.ends_with("TimeNano") ||
                column == "InitialRTTns")
                continue;
            if (column.ends_with("Time") || column.ends_with("time")) {
                view.Times.push_back(EpochSecondsAndNanos("\"" + column + "\"", "\"" + column + "Nano\""));
                continue;
            }
            view.Exact.push_back("\"" + column + "\"");
        }
        views.push_back(view);
    }
    return views;
}

std::string Joined(const std::vector<std::string>& parts, const std::string& separator) {
    std::string out;
    for (const std::string& p : parts) out += (out.empty() ? "" : separator) + p;
    return out;
}

// Compares the traffic tables of two databases: exact columns equal, times within
// ToleranceNs.
void ExpectSameTraffic(const std::string& expected, const std::string& actual, int64_t ToleranceNs) {
    for (const tTableView& view : TrafficTables(expected)) {
        SCOPED_TRACE(view.Table);
        if (view.Exact.empty()) continue;
        std::string sql = "SELECT " + Joined(view.Exact, ", ");
        if (!view.Times.empty()) sql += ", " + Joined(view.Times, ", ");
        sql += " FROM \"" + view.Table + "\" ORDER BY " + Joined(view.Exact, ", ");
        const tRows a = Query(expected, sql);
        const tRows b = Query(actual, sql);
        ASSERT_EQ(a.size(), b.size());
        for (size_t r = 0; r < a.size(); ++r) {
            for (size_t c = 0; c < view.Exact.size(); ++c) EXPECT_EQ(a[r][c], b[r][c]) << view.Exact[c] << " row " << r;
            for (size_t c = view.Exact.size(); c + 1 < a[r].size(); c += 2) {
                const tInstant ta{std::stoll(a[r][c]), std::stoll(a[r][c + 1])};
                const tInstant tb{std::stoll(b[r][c]), std::stoll(b[r][c + 1])};
                EXPECT_LE(DistanceNs(ta, tb), ToleranceNs) << "time column " << c - view.Exact.size() << " row " << r;
            }
        }
    }
}

// tshark's "1213789445.787072273".
tInstant TsharkInstant(const std::string& text) {
    const size_t point = text.find('.');
    std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
    fraction = (fraction + "000000000").substr(0, 9);
    return tInstant{std::stoll(text.substr(0, point)), std::stoll(fraction)};
}

// tshark's reading of a capture.
struct tFigures {
    int64_t Frames = 0;
    std::string First, Last;
    int64_t WireBytes = 0, CapturedBytes = 0;
};

struct tReference {
    std::string File;
    tFigures Sniffer;  // of the .enc or .cap file
    std::string Status;
    tFigures Source;  // of the .pcap it was converted from
};

std::istream& operator>>(std::istream& in, tFigures& f) {
    return in >> f.Frames >> f.First >> f.Last >> f.WireBytes >> f.CapturedBytes;
}

std::vector<tReference> ReadReference() {
    std::vector<tReference> out;
    std::ifstream in(std::string(MORWICK_TEST_DATA) + "/sniffer_tshark.tsv");
    std::string line;
    std::getline(in, line);  // the column names
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        tReference r;
        fields >> r.File >> r.Sniffer >> r.Status >> r.Source;
        out.push_back(r);
    }
    return out;
}

// Time resolution of a format's frames: ENC ticks are at most 15 µs long; CAP files
// written by editcap count nanoseconds, which the database keeps.
int64_t ToleranceOf(const std::string& file) { return file.ends_with(".enc") ? 15'000 : 1'000; }

// Whether editcap's conversion kept what the databases hold: tshark reads the same frames,
// bytes and times from both files. Some sources hold what the Sniffer formats cannot
// (wire sizes above 65,535, times before the start of the capture or outside the DOS
// calendar).
bool Faithful(const tReference& r) {
    const tFigures& a = r.Sniffer;
    const tFigures& b = r.Source;
    return r.Status == "ok" && a.Frames == b.Frames && a.WireBytes == b.WireBytes &&
           a.CapturedBytes == b.CapturedBytes &&
           DistanceNs(TsharkInstant(a.First), TsharkInstant(b.First)) <= ToleranceOf(r.File) &&
           DistanceNs(TsharkInstant(a.Last), TsharkInstant(b.Last)) <= ToleranceOf(r.File);
}

// A frame time of ours against tshark's. editcap stores a time before the start of the
// capture as a tick count just below 2^64, which tshark reads as a date some 500,000
// years ahead; a date-time ends with the year 9999, where such times stop.
void ExpectSameInstant(const tInstant& ours, const tInstant& tshark, int64_t ToleranceNs) {
    constexpr int64_t EndOfYear9999 = 253'402'300'800;
    if (tshark.Seconds >= EndOfYear9999) {
        EXPECT_EQ(ours.Seconds, EndOfYear9999 - 1);
        return;
    }
    EXPECT_LE(DistanceNs(ours, tshark), ToleranceNs);
}

class SnifferCaptures : public ::testing::Test {
protected:
    void SetUp() override {
        folder = fs::path(MORWICK_CAPTURES) / "sniffer";
        if (!fs::is_directory(folder)) GTEST_SKIP() << "no capture collection at " << folder;
        ::setenv("TZ", "UTC", 1);
    }
    // Scans a link to the capture; the path of its database, empty when none was written.
    std::string Scan(const std::string& name) {
        const std::string link = dir / name;
        fs::remove(link);
        fs::create_symlink(folder / name, link);
        const testing::tRunResult run = RunMorwick(dir.Path(), {"scan", name});
        lastOutput = run.Output;
        const std::string db = testing::MetaDBOf(fs::path(dir.Path()) / name);
        return fs::exists(db) ? db : std::string();
    }
    // The database of a scan, moved aside so that the next scan of the same stem keeps it.
    std::string ScanKept(const std::string& name) {
        const std::string db = Scan(name);
        if (db.empty()) return db;
        const std::string kept = dir / (name + ".kept.db");
        fs::rename(db, kept);
        return kept;
    }

    fs::path folder;
    tTempFolder dir;
    std::string lastOutput;
};

// Every Sniffer file of the collection, editcap's damaged conversions among them, is read
// as what it is and gets its database.
TEST_F(SnifferCaptures, EveryFileScansToADatabase) {
    int scanned = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (!name.ends_with(".enc") && !name.ends_with(".cap")) continue;
        SCOPED_TRACE(name);
        EXPECT_FALSE(Scan(name).empty()) << lastOutput;
        EXPECT_EQ(lastOutput.find("unknown file format"), std::string::npos) << lastOutput;
        EXPECT_EQ(lastOutput.find("Error"), std::string::npos) << lastOutput;
        ++scanned;
    }
    EXPECT_GT(scanned, 0);
}

TEST_F(SnifferCaptures, DescribeTheSameTrafficAsTheirPcapSource) {
    const std::vector<tReference> reference = ReadReference();
    ASSERT_FALSE(reference.empty());
    int compared = 0;
    for (const tReference& r : reference) {
        if (!Faithful(r)) continue;
        SCOPED_TRACE(r.File);
        const std::string pcap = fs::path(r.File).stem().string() + ".pcap";
        if (!fs::exists(folder / pcap)) continue;
        const std::string expected = ScanKept(pcap);
        ASSERT_FALSE(expected.empty()) << lastOutput;
        const std::string actual = ScanKept(r.File);
        ASSERT_FALSE(actual.empty()) << lastOutput;
        EXPECT_EQ(lastOutput.find("unknown file format"), std::string::npos);
        ExpectSameTraffic(expected, actual, ToleranceOf(r.File));
        ++compared;
    }
    EXPECT_GT(compared, 0);
}

TEST_F(SnifferCaptures, AgreeWithTsharksReadingOfEachFile) {
    for (const tReference& r : ReadReference()) {
        if (r.Status != "ok") continue;
        SCOPED_TRACE(r.File);
        const std::string db = Scan(r.File);
        ASSERT_FALSE(db.empty()) << lastOutput;
        const tRows stats = Query(
            db, "SELECT framecount, " + EpochSecondsAndNanos("firstframetime", "firstframetimenanosecs") + ", " +
                    EpochSecondsAndNanos("lastframetime", "lastframetimenanosecs") +
                    ", totalwirebytes, totalframebytes FROM FileStatistics");
        ASSERT_EQ(stats.size(), 1u);
        const std::vector<std::string>& row = stats[0];
        EXPECT_EQ(std::stoll(row[0]), r.Sniffer.Frames);
        ExpectSameInstant(tInstant{std::stoll(row[1]), std::stoll(row[2])}, TsharkInstant(r.Sniffer.First),
                          ToleranceOf(r.File));
        ExpectSameInstant(tInstant{std::stoll(row[3]), std::stoll(row[4])}, TsharkInstant(r.Sniffer.Last),
                          ToleranceOf(r.File));
        EXPECT_EQ(std::stoll(row[5]), r.Sniffer.WireBytes);
        EXPECT_EQ(std::stoll(row[6]), r.Sniffer.CapturedBytes);
    }
}

}  // namespace
}  // namespace morwick
