/*
 * Checks getIntelDBFileStatus, which looks a capture path up by file name in the filelist table of
 * an in-memory database and returns the row id and a set of flags that compare the stored folder,
 * size, file date and first and last frame times with those given. IntelDBFileStatusMatches turns
 * the id and flags into a yes or no, and IntelDBFileStatusToString names the flags for failure
 * output. Each fixture test starts from a fresh memory database with the schema applied, and
 * AddRow inserts rows in the form the lookup reads. Further tests cover the whole-row round trip
 * through WriteRecord and ReadFilelistRow, and the path splitters.
 */
#include "storage/filestatus.h"

#include <gtest/gtest.h>

#include "storage/schema.h"

namespace morwick {
namespace {

// Three GiB does not fit in 32 bits, so sizes built from it show that the size column keeps all 64
// bits.
constexpr int64_t kThreeGiB = 3LL * 1024 * 1024 * 1024;

const tDateTime kFileDate = tDateTime::Encode(2023, 5, 6, 7, 8, 9, 10);
// Both stamps carry nanoseconds, so the cases can move a time below or above the millisecond.
const tFrameTimeStamp kFirst{tDateTime::Encode(2023, 5, 1, 10, 0, 0), 123'456'789};
const tFrameTimeStamp kLast{tDateTime::Encode(2023, 5, 1, 11, 30, 0), 500'000'000};

class FileStatusTest : public ::testing::Test {
protected:
    // The schema must be in place before AddRow runs, because every insert targets filelist.
    void SetUp() override {
        db.OpenMemory();
        ApplyIntelDBSchema(db);
    }
    // Stores a row the way the manager does: name and path as they are.
    int64_t AddRow(const char* name, const char* path, int64_t size, tFrameTimeStamp first, tFrameTimeStamp last) {
        // Named parameters bind one per column; the returned LastInsertRowId is the row id, which
        // in a fresh table counts from 1.
        tSQLiteStatement ins(db,
                             "INSERT INTO filelist (filename,filepath,filesize,filedate,firstframetimestamp,"
                             "firstframenanoseconds,lastframetimestamp,lastframenanoseconds) VALUES "
                             "(:n,:p,:s,:d,:ft,:fn,:lt,:ln)");
        ins.BindText(":n", name);
        ins.BindText(":p", path);
        ins.BindInt64(":s", size);
        ins.BindDateTime(":d", kFileDate);
        ins.BindDateTime(":ft", first.datetime);
        ins.BindInt32(":fn", first.nanoseconds);
        ins.BindDateTime(":lt", last.datetime);
        ins.BindInt32(":ln", last.nanoseconds);
        ins.Execute();
        return db.LastInsertRowId();
    }
    tSQLiteConnection db;
};

TEST_F(FileStatusTest, EmptyDatabaseFindsNothing) {
    // Nothing is stored, so the result is DBIndex 0 with only dbfsNotFound set, and no match.
    auto s = getIntelDBFileStatus(db, "/data/caps/trace.pcap", kThreeGiB, kFileDate, kFirst, kLast);
    EXPECT_EQ(s.DBIndex, 0);
    EXPECT_EQ(s.Attributes, IntelDBFileStatusFlags({dbfsNotFound}));
    EXPECT_FALSE(IntelDBFileStatusMatches(s));
    EXPECT_EQ(IntelDBFileStatusToString(s), "DBIndex 0, Attributes (not found)");
}

TEST_F(FileStatusTest, ComparesTheStoredRowWithTheGivenFile) {
    // A row with another name stays in the table so that the lookup must pick by name and not just
    // take the first row.
    AddRow("other.pcap", "/data/caps/", 10, kFirst, kLast);
    const int64_t id = AddRow("trace.pcap", "/data/caps/", kThreeGiB, kFirst, kLast);
    // zero.pcap is stored with an empty last-frame stamp, which the lookup reports as an unknown
    // last frame date.
    const int64_t zeroId = AddRow("zero.pcap", "/data/caps/", kThreeGiB, kFirst, tFrameTimeStamp{});

    struct Case {
        const char* what;
        const char* file;
        int64_t size;
        tDateTime date;
        tFrameTimeStamp first, last;
        int64_t expectedId;
        uint8_t expected;
        bool matches;
    };
    // Builds a first-frame stamp moved by addMs milliseconds and given its own nanosecond part.
    auto first = [](int64_t addMs, int32_t ns) { return tFrameTimeStamp{kFirst.datetime.AddMs(addMs), ns}; };
    // Worked numbers: 123'000'001 ns and the stored 123'456'789 ns both fall in millisecond 123
    // and compare equal, while 124'000'000 moves to the next millisecond and sets
    // dbfsWrongFirstFrameDate. Name case counts but folder case only sets dbfsWrongPath; an empty
    // given last frame is not compared; a stored unknown last frame matches only when the size is
    // the same.
    const Case cases[] = {
        {"same file", "/data/caps/trace.pcap", kThreeGiB, kFileDate, kFirst, kLast, id,
         IntelDBFileStatusFlags({dbfsFilenameMatch}), true},
        // File names are case-sensitive: another case names another file or folder.
        {"name in another case", "/data/caps/Trace.PCAP", kThreeGiB, kFileDate, kFirst, kLast, 0,
         IntelDBFileStatusFlags({dbfsNotFound}), false},
        {"folder in another case", "/Data/CAPS/trace.pcap", kThreeGiB, kFileDate, kFirst, kLast, id,
         IntelDBFileStatusFlags({dbfsWrongPath}), true},
        {"moved to another folder", "/elsewhere/trace.pcap", kThreeGiB, kFileDate, kFirst, kLast, id,
         IntelDBFileStatusFlags({dbfsWrongPath}), true},
        {"moved and touched", "/elsewhere/trace.pcap", kThreeGiB, kFileDate.AddSeconds(1), kFirst, kLast, id,
         IntelDBFileStatusFlags({dbfsWrongPath, dbfsWrongFileDate}), true},
        {"size differs above 32 bits", "/data/caps/trace.pcap", kThreeGiB + (1LL << 32), kFileDate, kFirst, kLast,
         id, IntelDBFileStatusFlags({dbfsFilenameMatch, dbfsWrongSize}), true},
        {"first frame differs below the millisecond", "/data/caps/trace.pcap", kThreeGiB, kFileDate,
         first(0, 123'000'001), kLast, id, IntelDBFileStatusFlags({dbfsFilenameMatch}), true},
        {"first frame differs by a millisecond", "/data/caps/trace.pcap", kThreeGiB, kFileDate,
         first(0, 124'000'000), kLast, id, IntelDBFileStatusFlags({dbfsFilenameMatch, dbfsWrongFirstFrameDate}),
         false},
        {"first frame differs by a second", "/data/caps/trace.pcap", kThreeGiB, kFileDate, first(1000, 123'456'789),
         kLast, id, IntelDBFileStatusFlags({dbfsFilenameMatch, dbfsWrongFirstFrameDate}), false},
        {"last frame differs", "/data/caps/trace.pcap", kThreeGiB, kFileDate, kFirst,
         tFrameTimeStamp{kLast.datetime.AddSeconds(5), 0}, id,
         IntelDBFileStatusFlags({dbfsFilenameMatch, dbfsWrongLastFrameDate}), false},
        {"no last frame given", "/data/caps/trace.pcap", kThreeGiB, kFileDate, kFirst, tFrameTimeStamp{}, id,
         IntelDBFileStatusFlags({dbfsFilenameMatch}), true},
        {"stored last unknown, same size", "/data/caps/zero.pcap", kThreeGiB, kFileDate, kFirst, kLast, zeroId,
         IntelDBFileStatusFlags({dbfsFilenameMatch, dbfsUnknownLastFrameDate, dbfsWrongLastFrameDate}), true},
        {"stored last unknown, other size", "/data/caps/zero.pcap", kThreeGiB - 1, kFileDate, kFirst, kLast, zeroId,
         IntelDBFileStatusFlags({dbfsFilenameMatch, dbfsUnknownLastFrameDate, dbfsWrongLastFrameDate, dbfsWrongSize}),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case runs against the same three rows, so earlier lookups must not change the
        // table.
        auto s = getIntelDBFileStatus(db, c.file, c.size, c.date, c.first, c.last);
        EXPECT_EQ(s.DBIndex, c.expectedId);
        // The flag text is printed on failure so a wrong set reads as names, not as a number.
        EXPECT_EQ(s.Attributes, c.expected) << IntelDBFileStatusToString(s);
        EXPECT_EQ(IntelDBFileStatusMatches(s), c.matches);
    }
}

TEST_F(FileStatusTest, SameNameInSeveralFoldersPrefersTheFilesOwnFolder) {
    const int64_t a = AddRow("trace.pcap", "/one/", 100, kFirst, kLast);
    const int64_t b = AddRow("trace.pcap", "/two/", 200, kFirst, kLast);
    // Two rows share the name, and the one whose folder equals the file's own folder wins even
    // though it was inserted second.
    auto s = getIntelDBFileStatus(db, "/two/trace.pcap", 200, kFileDate, kFirst, kLast);
    EXPECT_EQ(s.DBIndex, b);
    EXPECT_EQ(s.Attributes, IntelDBFileStatusFlags({dbfsFilenameMatch}));
    // No row in the file's folder: the first row answers.
    s = getIntelDBFileStatus(db, "/three/trace.pcap", 100, kFileDate, kFirst, kLast);
    EXPECT_EQ(s.DBIndex, a);
    EXPECT_EQ(s.Attributes, IntelDBFileStatusFlags({dbfsWrongPath}));
}

TEST_F(FileStatusTest, NullColumnsReadAsZero) {
    // Only name and folder are set, so every other column stays NULL.
    db.Exec("INSERT INTO filelist (filename,filepath) VALUES ('bare.pcap','/x/')");
    // The given values are all zero and compare equal with NULL columns; only the stored last
    // frame date is reported as unknown, which still matches.
    auto s = getIntelDBFileStatus(db, "/x/bare.pcap", 0, tDateTime{}, tFrameTimeStamp{}, tFrameTimeStamp{});
    EXPECT_EQ(s.Attributes, IntelDBFileStatusFlags({dbfsFilenameMatch, dbfsUnknownLastFrameDate}));
    EXPECT_TRUE(IntelDBFileStatusMatches(s));
}

// The registering INSERT writes what it names; the scan flags and status come from their
// updates; a narrower SELECT fills only what it selects.
TEST_F(FileStatusTest, FilelistRowsAreWrittenAndReadWhole) {
    // This first row takes id 1, so the row written next gets id 2.
    AddRow("first.pcap", "/a/", 1, kFirst, kLast);
    tFilelistRow row;
    row.Filename = "Trace.PCAP";
    row.Filepath = "/data/caps/";
    row.FileSize = kThreeGiB;
    row.FileDate = kFileDate;
    row.FirstFrameTime = kFirst;
    row.LastFrameTime = kLast;
    row.ZeroPayloadCount = 7;
    // The registering INSERT does not write this column, so it reads back false below.
    row.FullFileScanned = true;  // not written by the INSERT
    WriteRecord(db, FilelistTable.Insert, FilelistTable.Columns, row, {});
    // Scan flags, status and task count come only from an update like this one.
    db.Exec("UPDATE filelist SET conversationsscanned=1,processingstatus=12,tasksprocessed=3 WHERE id=2");

    tSQLiteStatement all(db, "SELECT * FROM filelist WHERE id=2");
    ASSERT_TRUE(all.Step());
    // SELECT * gives every column, so each field of the row is filled from the database.
    const tFilelistRow back = ReadFilelistRow(all);
    EXPECT_EQ(back.ID, 2);
    EXPECT_EQ(back.Filename, "Trace.PCAP");
    EXPECT_EQ(back.Filepath, "/data/caps/");
    EXPECT_EQ(back.FileSize, kThreeGiB);
    EXPECT_EQ(back.FileDate, kFileDate);
    EXPECT_EQ(back.FirstFrameTime, kFirst);
    EXPECT_EQ(back.LastFrameTime, kLast);
    EXPECT_EQ(back.ZeroPayloadCount, 7);
    // True was set before writing, but the INSERT left the column at its default.
    EXPECT_FALSE(back.FullFileScanned);
    EXPECT_FALSE(back.PCAPngStructScanned);
    EXPECT_TRUE(back.ConversationsScanned);
    EXPECT_EQ(back.ProcessingStatus, 12);
    EXPECT_EQ(back.TasksProcessed, 3);

    tSQLiteStatement narrow(db, "SELECT filename, filesize FROM filelist WHERE id=2");
    ASSERT_TRUE(narrow.Step());
    // Only the two selected columns are read; the other fields keep their defaults, which is why
    // ID is 0 and Filepath is empty.
    const tFilelistRow part = ReadFilelistRow(narrow);
    EXPECT_EQ(part.ID, 0);
    EXPECT_EQ(part.Filename, "Trace.PCAP");
    EXPECT_EQ(part.FileSize, kThreeGiB);
    EXPECT_EQ(part.FileDate, tDateTime{});
    EXPECT_EQ(part.Filepath, "");
}

TEST_F(FileStatusTest, MissingTableIsAnError) {
    tSQLiteConnection bare;
    bare.OpenMemory();
    // Without the schema the filelist query cannot run, and the failure arrives as tDatabaseError.
    EXPECT_THROW(getIntelDBFileStatus(bare, "/x/a.pcap", 0, tDateTime{}, kFirst, kLast), tDatabaseError);
}

// 0xFF sets all eight flag bits, so the third case shows every name in bit order, from not found
// to unknown last frame date.
TEST(FileStatusText, NamesTheSetFlagsInBitOrder) {
    struct Case {
        tIntelDBFileStatus status;
        const char* text;
    };
    const Case cases[] = {
        {{5, 0}, "DBIndex 5, Attributes ()"},
        {{7, IntelDBFileStatusFlags({dbfsFilenameMatch, dbfsWrongSize})},
         "DBIndex 7, Attributes (filename match, wrong size)"},
        {{2, 0xFF},
         "DBIndex 2, Attributes (not found, filename match, wrong path, wrong file date, wrong size, "
         "wrong first frame date, wrong last frame date, unknown last frame date)"},
    };
    for (const auto& c : cases) EXPECT_EQ(IntelDBFileStatusToString(c.status), c.text);
}

// Rule as the cases show it: index 0 never matches; a wrong first or last frame date fails, except
// a wrong last date that comes with an unknown stored one; a wrong path, file date or size alone
// still matches; an unknown last date together with a wrong size fails.
TEST(FileStatusMatch, FollowsTheMatchRule) {
    struct Case {
        int32_t index;
        std::initializer_list<tIntelDBFileStatusFlag> flags;
        bool matches;
    };
    const Case cases[] = {
        {0, {dbfsFilenameMatch}, false},
        {1, {dbfsFilenameMatch}, true},
        {1, {dbfsWrongPath, dbfsWrongFileDate}, true},
        {1, {dbfsFilenameMatch, dbfsWrongFirstFrameDate}, false},
        {1, {dbfsFilenameMatch, dbfsWrongLastFrameDate}, false},
        {1, {dbfsFilenameMatch, dbfsWrongSize}, true},
        {1, {dbfsFilenameMatch, dbfsUnknownLastFrameDate, dbfsWrongLastFrameDate}, true},
        {1, {dbfsFilenameMatch, dbfsUnknownLastFrameDate, dbfsWrongSize}, false},
    };
    for (const auto& c : cases) {
        tIntelDBFileStatus s{c.index, IntelDBFileStatusFlags(c.flags)};
        EXPECT_EQ(IntelDBFileStatusMatches(s), c.matches) << IntelDBFileStatusToString(s);
    }
}

// The folder part keeps its trailing slash and is empty for a bare name, the same form as the
// filepath column that AddRow fills.
TEST(FileStatusPaths, SplitsNameAndFolder) {
    EXPECT_EQ(FileNamePart("/a/b/c.pcap"), "c.pcap");
    EXPECT_EQ(DirectoryPart("/a/b/c.pcap"), "/a/b/");
    EXPECT_EQ(FileNamePart("c.pcap"), "c.pcap");
    EXPECT_EQ(DirectoryPart("c.pcap"), "");
}

}  // namespace
}  // namespace morwick
