/*
 * Drives tIntelDBManager, which opens or creates the database file kept beside a capture, checks
 * the version row in meta, and finds, reuses or replaces the filelist row for the capture; general
 * statistics, pcapng block chains, messages, frame comments and processing status are then read
 * and written under that row's id. A manager works either on the file itself or on a memory copy
 * that reaches the file only through backup, on WriteMemDBtoDisk or when the manager is destroyed.
 * Tests close a manager by ending its scope before looking at the file through a separate
 * read-only connection. The last tests cover section-length text, name resolution lists and block
 * chain links without a manager.
 */
#include "storage/inteldb_manager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <unistd.h>

#include "storage/schema.h"

namespace morwick {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kThreeGiB = 3LL * 1024 * 1024 * 1024;
const tDateTime kFileDate = tDateTime::Encode(2023, 5, 6, 7, 8, 9, 10);
// The first frame falls on midnight: its column holds the date alone.
const tFrameTimeStamp kFirst{tDateTime::Encode(2023, 5, 1), 123'456'789};
// The 11:30 stamp carries a time of day, so it is stored with milliseconds, unlike the midnight
// first frame.
const tFrameTimeStamp kLast{tDateTime::Encode(2023, 5, 1, 11, 30, 0), 500'000'000};

class IntelDBManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name make the folder unique per test and run; removing it first
        // clears whatever an earlier failed run left behind.
        dir = fs::temp_directory_path() /
              ("morwick_inteldb_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        // The database file name has the capture's own case, as the manager gets it.
        dbPath = (dir / "Trace.pcap.db").string();
    }
    void TearDown() override { fs::remove_all(dir); }

    std::unique_ptr<tIntelDBManager> Open(const std::string& trace = "/Captures/Site A/Trace.PCAP",
                                          tFrameTimeStamp first = kFirst, bool disk = true) {
        // disk true makes the manager work on the file itself; false loads it into memory instead.
        return std::make_unique<tIntelDBManager>(dbPath, trace, kThreeGiB, kFileDate, first, kLast, disk, false);
    }
    // A separate read-only look at the file (only while no manager holds it exclusively).
    static int64_t Count(tSQLiteConnection& db, const std::string& sql) {
        // Steps once and reads column 0, so each query must give a row whose first column is a
        // number.
        tSQLiteStatement q(db, sql);
        EXPECT_TRUE(q.Step()) << sql;
        return q.ColumnInt64(0);
    }
    int64_t CountInFile(const std::string& sql) {
        // A new read-only connection per call, so each count sees what is on disk at that moment.
        tSQLiteConnection db(dbPath, tSQLiteOpenMode::ReadOnly);
        return Count(db, sql);
    }
    // Builds a complete database, adds a Marker table the manager does not know, and puts in the
    // given version or none; if Marker is gone afterwards, the file was created anew and not
    // reused.
    void MakeDatabaseWithVersion(const char* version) {
        tSQLiteConnection db(dbPath, tSQLiteOpenMode::ReadWriteCreate);
        ApplyIntelDBSchema(db);
        db.Exec("CREATE TABLE Marker (a INTEGER)");
        // Removes the version row that ApplyIntelDBSchema wrote, so only the row inserted below,
        // if any, remains.
        db.Exec("DELETE FROM meta");
        if (version) {
            tSQLiteStatement ins(db, "INSERT INTO meta (name,value) VALUES ('version',:v)");
            ins.BindText(":v", version);
            ins.Execute();
        }
    }

    fs::path dir;
    std::string dbPath;
};

// Sizes and offsets above 32 bits and flags set away from their defaults make a wrong column type
// or a dropped field visible in the round trip.
tGeneralTraceStats SampleStats() {
    tGeneralTraceStats s;
    s.FirstFrameTime = kFirst;
    s.FirstFrameOffset = 24;
    s.LastFrameTime = kLast;
    s.LastFrameOffset = 5'000'000'000ULL;
    s.MinFrameSize = 60;
    s.MaxFrameSize = 1514;
    s.AverageFrameSize = 700;
    s.FrameCount = 123'456;
    s.TotalFrameBytes = 6'000'000'000LL;
    s.TotalWireBytes = 7'000'000'000LL;
    s.isSliced = true;
    s.SliceSizeConstant = false;
    s.SliceSize = 96;
    s.TimeOrderCorrect = false;
    s.OutOfTimeFrames = 3;
    return s;
}

TEST_F(IntelDBManagerTest, MissingFileIsCreatedWithSchemaAndFileRow) {
    {
        auto m = Open();
        // A file that did not exist is new, so the manager reports it dirty, gives the first row
        // id 1 and starts in psNewFile.
        EXPECT_TRUE(m->DatabaseDirty());
        EXPECT_EQ(m->CurrentFileIndex(), 1);
        EXPECT_EQ(m->CurrentTraceFilename(), "/Captures/Site A/Trace.PCAP");
        EXPECT_FALSE(m->FullFileScanned());
        EXPECT_FALSE(m->PCAPNGStructureScanned());
        EXPECT_FALSE(m->ConversationsScanned());
        EXPECT_EQ(m->FileProcessingStatus(), psNewFile);
    }
    ASSERT_TRUE(fs::exists(dbPath));
    // Creation writes exactly one meta row, the version 1.9.
    EXPECT_EQ(CountInFile("SELECT count(*) FROM meta WHERE name='version' AND value='1.9'"), 1);
    EXPECT_EQ(CountInFile("SELECT count(*) FROM meta"), 1);

    tSQLiteConnection db(dbPath, tSQLiteOpenMode::ReadOnly);
    tSQLiteStatement row(db, "SELECT * FROM filelist");
    ASSERT_TRUE(row.Step());
    EXPECT_EQ(row.ColumnInt64("id"), 1);
    // Name and folder as given: they lead back to the capture.
    EXPECT_EQ(row.ColumnText("filename"), "Trace.PCAP");
    EXPECT_EQ(row.ColumnText("filepath"), "/Captures/Site A/");
    EXPECT_EQ(row.ColumnInt64("filesize"), kThreeGiB);
    EXPECT_EQ(row.ColumnText("filedate"), "2023-05-06 07:08:09.010");
    // The column holds the date alone, yet it reads back as the same tDateTime.
    EXPECT_EQ(row.ColumnText("firstframetimestamp"), "2023-05-01");  // midnight: the date alone
    EXPECT_EQ(row.ColumnDateTime("firstframetimestamp"), kFirst.datetime);
    EXPECT_EQ(row.ColumnInt64("firstframenanoseconds"), 123'456'789);
    EXPECT_EQ(row.ColumnText("lastframetimestamp"), "2023-05-01 11:30:00.000");
    EXPECT_EQ(row.ColumnInt64("lastframenanoseconds"), 500'000'000);
    // psNewFile is stored as code 1, as the processing status test lists.
    EXPECT_EQ(row.ColumnInt64("processingstatus"), 1);
    // These columns hold 0 rather than NULL right after the row is created.
    for (const char* zero : {"fullfilescanned", "pcapngstructscanned", "conversationsscanned", "ZeroPayloadCount",
                             "LayerComplexity", "ContainsSecretsBlock", "tasksprocessed"}) {
        EXPECT_EQ(row.ColumnInt64(zero), 0) << zero;
        EXPECT_FALSE(row.IsNull(zero)) << zero;
    }
    // One capture gives exactly one filelist row.
    EXPECT_FALSE(row.Step());
}

TEST_F(IntelDBManagerTest, EmptyAndWrongVersionFilesAreCreatedAnew) {
    struct Case {
        const char* what;
        std::function<void()> prepare;
    };
    const Case cases[] = {
        {"zero-byte file", [&] { std::ofstream(dbPath).close(); }},
        {"older version", [&] { MakeDatabaseWithVersion("1.8"); }},
        {"later version", [&] { MakeDatabaseWithVersion("2.0"); }},
        {"version with a trailing blank", [&] { MakeDatabaseWithVersion("1.9 "); }},
        {"no version row", [&] { MakeDatabaseWithVersion(nullptr); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from no file, so prepare alone decides what is on disk.
        fs::remove(dbPath);
        c.prepare();
        ASSERT_TRUE(fs::exists(dbPath));
        {
            auto m = Open();
            EXPECT_TRUE(m->DatabaseDirty());
            EXPECT_EQ(m->CurrentFileIndex(), 1);
        }
        EXPECT_EQ(CountInFile("SELECT count(*) FROM meta WHERE name='version' AND value='1.9'"), 1);
        EXPECT_EQ(CountInFile("SELECT count(*) FROM meta"), 1);
        // Marker is gone, so each of these files was created anew rather than patched in place.
        EXPECT_EQ(CountInFile("SELECT count(*) FROM sqlite_master WHERE name='Marker'"), 0);
    }
}

TEST_F(IntelDBManagerTest, FileThatIsNoDatabaseIsLeftInPlace) {
    const std::string garbage(4096, 'x');
    // 4096 bytes of text is not a database, so the manager cannot open it at all.
    std::ofstream(dbPath, std::ios::binary) << garbage;
    EXPECT_THROW(Open(), tDatabaseError);
    ASSERT_TRUE(fs::exists(dbPath));
    // The file is neither deleted nor truncated: its size is still the 4096 bytes written.
    EXPECT_EQ(fs::file_size(dbPath), garbage.size());
}

TEST_F(IntelDBManagerTest, VersionCheckReportsTheStoredVersion) {
    auto m = Open();
    EXPECT_FALSE(m->DBVersionIsWrong());
    EXPECT_EQ(m->DBVersion(), "1.9");
    // The version is changed behind the manager's back through its own connection.
    m->Database().Exec("UPDATE meta SET value='1.7' WHERE name='version'");
    std::string is, should;
    tIntelDBManager* sender = nullptr;
    // The callback receives the manager, the stored version and the expected one; it runs while
    // DBVersionIsWrong checks.
    m->SetOnDBVersionWrong([&](tIntelDBManager& s, const std::string& i, const std::string& sh) {
        sender = &s;
        is = i;
        should = sh;
    });
    EXPECT_TRUE(m->DBVersionIsWrong());
    EXPECT_EQ(sender, m.get());
    EXPECT_EQ(is, "1.7");
    EXPECT_EQ(should, "1.9");
}

TEST_F(IntelDBManagerTest, MatchingFileRowIsReusedWithItsFlagsAndStatistics) {
    int32_t index;
    {
        auto m = Open();
        index = m->CurrentFileIndex();
        // SetGeneralStatistics also sets fullfilescanned on the row, as the in-place update test
        // confirms.
        m->SetGeneralStatistics(SampleStats());
    }
    auto m = Open();
    // The same capture opened again finds its own row, so nothing is new: not dirty, same index,
    // flags and statistics as written.
    EXPECT_FALSE(m->DatabaseDirty());
    EXPECT_EQ(m->CurrentFileIndex(), index);
    EXPECT_TRUE(m->FullFileScanned());
    EXPECT_FALSE(m->PCAPNGStructureScanned());
    EXPECT_EQ(m->GeneralStatistics(), SampleStats());
    EXPECT_EQ(Count(m->Database(), "SELECT count(*) FROM filelist"), 1);
}

TEST_F(IntelDBManagerTest, NonMatchingFileRowIsReplacedWithAHigherId) {
    int32_t oldIndex;
    {
        auto m = Open();
        oldIndex = m->CurrentFileIndex();
        m->SetGeneralStatistics(SampleStats());
        tPCAPNGStatistic stats;
        stats.BlockChain = std::make_shared<tBlockChainEntry>();
        stats.BlockChain->BlockTypeID = pngbtSectionHeader;
        m->writePCAPngStatisticsToDB(stats);
        // The frame comments are written under the old row id, which the checks below use.
        m->WriteFrameComments({{1, "kept"}});
    }
    // A first frame one second later sets dbfsWrongFirstFrameDate, which no longer matches, so the
    // old row is replaced.
    auto m = Open("/Captures/Site A/Trace.PCAP", tFrameTimeStamp{kFirst.datetime.AddSeconds(1), 0});
    EXPECT_GT(m->CurrentFileIndex(), oldIndex);
    EXPECT_FALSE(m->FullFileScanned());
    EXPECT_FALSE(m->PCAPNGStructureScanned());
    auto& db = m->Database();
    const std::string old = std::to_string(oldIndex);
    EXPECT_EQ(Count(db, "SELECT count(*) FROM filelist"), 1);
    // The old row's statistics, block chain entries and pcapng statistics are deleted along with
    // the row.
    EXPECT_EQ(Count(db, "SELECT count(*) FROM filelist WHERE id=" + old), 0);
    EXPECT_EQ(Count(db, "SELECT count(*) FROM filestatistics WHERE fileid=" + old), 0);
    EXPECT_EQ(Count(db, "SELECT count(*) FROM blockchainentries WHERE fileid=" + old), 0);
    EXPECT_EQ(Count(db, "SELECT count(*) FROM pcapngfilestatistics WHERE fileid=" + old), 0);
    // Frame comments stay under the old id after the replacement.
    EXPECT_EQ(Count(db, "SELECT count(*) FROM framecomments WHERE fileid=" + old), 1);
    // The new row has no statistics yet: everything reads as zero.
    tGeneralTraceStats zero = m->GeneralStatistics();
    EXPECT_EQ(zero.FrameCount, 0);
    EXPECT_EQ(zero.MinFrameSize, 0);
    EXPECT_FALSE(zero.SliceSizeConstant);
    EXPECT_FALSE(zero.TimeOrderCorrect);
}

// A copy of the capture in another folder is another file: it gets a row of its own and
// the first keeps its row and statistics.
TEST_F(IntelDBManagerTest, CopyInAnotherFolderGetsItsOwnRow) {
    auto m = Open("/one/trace.pcap");
    const int32_t first = m->CurrentFileIndex();
    m->SetGeneralStatistics(SampleStats());
    // The status rule would count a copy with only a wrong path as a match, yet the manager gives
    // it a row of its own and leaves the first row and its statistics in place.
    m->AssignTraceFile("/two/trace.pcap", kThreeGiB, kFileDate, kFirst, kLast);
    EXPECT_GT(m->CurrentFileIndex(), first);
    EXPECT_FALSE(m->FullFileScanned());
    EXPECT_EQ(Count(m->Database(), "SELECT count(*) FROM filelist"), 2);
    EXPECT_EQ(Count(m->Database(), "SELECT count(*) FROM filestatistics WHERE fileid=" + std::to_string(first)), 1);
}

TEST_F(IntelDBManagerTest, SameNameFromAnotherFolderGetsItsOwnRow) {
    auto m = Open("/one/trace.pcap");
    const int32_t first = m->CurrentFileIndex();
    m->SetGeneralStatistics(SampleStats());
    // Size and first frame differ too, so nothing ties this file to the first row.
    m->AssignTraceFile("/two/trace.pcap", 10, kFileDate, tFrameTimeStamp{kFirst.datetime.AddDays(1), 0}, kLast);
    const int32_t second = m->CurrentFileIndex();
    EXPECT_GT(second, first);
    EXPECT_EQ(Count(m->Database(), "SELECT count(*) FROM filelist"), 2);
    EXPECT_EQ(Count(m->Database(), "SELECT count(*) FROM filestatistics WHERE fileid=" + std::to_string(first)), 1);
    // Each file finds its own row again.
    m->AssignTraceFile("/one/trace.pcap", kThreeGiB, kFileDate, kFirst, kLast);
    EXPECT_EQ(m->CurrentFileIndex(), first);
    EXPECT_EQ(m->GeneralStatistics().FrameCount, SampleStats().FrameCount);
    m->AssignTraceFile("/two/trace.pcap", 10, kFileDate, tFrameTimeStamp{kFirst.datetime.AddDays(1), 0}, kLast);
    EXPECT_EQ(m->CurrentFileIndex(), second);
}

// More messages than are kept: those about the whole file (a file cut short during the scan
// is noted at its end, after every frame's) are kept, the frame messages fill the rest in
// their order, and one row counts what was left out.
TEST_F(IntelDBManagerTest, MessagesAboutTheWholeFileAreKeptPastTheLimit) {
    // Messages with 0 in the field after the text are the two about the whole file; the others
    // carry frame numbers 1 to MaxStoredMessages + 5.
    std::vector<tStoredMessage> messages;
    messages.push_back({MessageComponentLoader, 3, 0, "pcap variant", 0, "here"});
    for (int i = 1; i <= static_cast<int>(MaxStoredMessages) + 5; ++i)
        messages.push_back({MessageComponentLoader, 5, 0, "frame " + std::to_string(i), i, "here"});
    messages.push_back({MessageComponentLoader, 5, 0, "file cut short during the scan", 0, "here"});
    auto m = Open();
    // Worked count: MaxStoredMessages + 7 messages arrive; the two whole-file ones are kept,
    // frames 1 to MaxStoredMessages - 2 fill the other places, and 7 frame messages are dropped
    // and counted in one extra row.
    m->WriteMessages(messages);
    const std::vector<tStoredMessage> stored = m->ReadMessages();
    ASSERT_EQ(stored.size(), MaxStoredMessages + 1);
    EXPECT_EQ(stored.front().Text, "pcap variant");
    EXPECT_EQ(stored[1].Text, "frame 1");
    EXPECT_EQ(stored[MaxStoredMessages - 2].Text, "frame " + std::to_string(MaxStoredMessages - 2));
    // The whole-file message that came last is stored after the kept frame messages, in its
    // arrival order.
    EXPECT_EQ(stored[MaxStoredMessages - 1].Text, "file cut short during the scan");
    EXPECT_EQ(stored.back().Text, "7 more messages left out");
}

TEST_F(IntelDBManagerTest, StatisticsWriteUpdatesInPlace) {
    auto m = Open();
    tGeneralTraceStats s = SampleStats();
    m->SetGeneralStatistics(s);
    s.FrameCount = 7;
    s.LastFrameOffset = 9'000'000'000ULL;
    // A second write updates the existing statistics row; it adds none.
    m->SetGeneralStatistics(s);
    auto& db = m->Database();
    EXPECT_EQ(Count(db, "SELECT count(*) FROM filestatistics"), 1);
    EXPECT_EQ(Count(db, "SELECT framecount FROM filestatistics"), 7);
    EXPECT_EQ(Count(db, "SELECT lastframeoffset FROM filestatistics"), 9'000'000'000LL);
    EXPECT_EQ(Count(db, "SELECT fullfilescanned FROM filelist"), 1);
    // Times are stored as text: the midnight first frame as the date alone, the last frame with
    // milliseconds.
    tSQLiteStatement text(db, "SELECT firstframetime, lastframetime FROM filestatistics");
    ASSERT_TRUE(text.Step());
    EXPECT_EQ(text.ColumnText(0), "2023-05-01");
    EXPECT_EQ(text.ColumnText(1), "2023-05-01 11:30:00.000");
    text.Reset();
    EXPECT_EQ(m->GeneralStatistics(), s);
}

// A chain of section header, interface description, an unknown type, enhanced packet, name
// resolution, interface statistics and decryption secrets entries, with values beyond 32 bits and
// the largest uint64.
tPCAPNGStatistic SampleChain() {
    tPCAPNGStatistic stats;
    stats.SectionCount = 1;
    stats.FilePacketCount = 42;
    stats.FileInterfaceCount = 2;
    stats.StatisticBlocKCount = 1;
    stats.StatPacketCount = 3'000'000'000ULL;  // above the 32-bit range
    stats.StatFilterAcceptCount = 5;
    stats.StatOsDropCount = 6;
    stats.StatUsrDeliveredCount = 7;
    stats.StatDropCount = 8;
    stats.ErrorCode = 0;
    stats.ErrorText = "Success";

    auto shb = std::make_shared<tBlockChainEntry>();
    shb->BlockTypeID = pngbtSectionHeader;
    shb->SectionStartOffset = 0;
    // An offset above 32 bits must come back unchanged from sectionendoffset.
    shb->SectionEndOffset = 5'000'000'000LL;
    shb->BlockLength = 28;
    shb->Count = 1;
    shb->SHBMajorVersion = 1;
    shb->SHBMinorVersion = 0;
    shb->SHBByteOrderMagic = 0x1A2B3C4D;
    // The largest uint64 does not fit a signed 64-bit integer; it is stored as hexadecimal text,
    // as the check on shb_sectionlength shows.
    shb->SHBSectionLength = std::numeric_limits<uint64_t>::max();
    shb->SHBComment = "comment";
    shb->SHBHardware = "hw";
    shb->SHBOS = "Linux";
    shb->SHBUserAppl = "dumpcap";
    shb->SHBGUID = tGUID{0x01234567, 0x89AB, 0xCDEF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
    stats.BlockChain = shb;

    tBlockChainEntry* last = shb.get();
    // Each call links a new entry after the current last one and returns it, so entries follow in
    // call order; offsets derive from the type, so type 1 starts at 100.
    auto add = [&](int32_t type) {
        auto e = std::make_shared<tBlockChainEntry>();
        e->BlockTypeID = type;
        e->BlockTypeName = std::string(BlockTypeIDToName(type));
        e->FirstBlockStartOffset = 100 * type;
        e->LastBlockEndOffset = 100 * type + 50;
        e->BlockLength = 32;
        e->Count = 3;
        last = LinkBlockChainEntry(*last, e);
        return last;
    };
    tBlockChainEntry* idb = add(pngbtInterfaceDescription);
    idb->IDBIndex = 0;
    idb->IDBLinkType = 1;
    idb->IDBSnapLen = 0xFFFFFFFFu;
    idb->IDBName = "eth0";
    idb->IDBDescription = "uplink";
    idb->IDBTSResolution = 9;
    idb->IDBFilter.FilterType = cftLibPCAP;
    idb->IDBFilter.FilterString = "tcp port 80";
    // The unknown type still takes sequence number 3, which is why the stored sequence jumps from
    // 2 to 4.
    add(0x999);  // unknown type: takes a number, writes no row
    add(6);      // enhanced packets
    tBlockChainEntry* nrb = add(pngbtNameResolution);
    nrb->NRBIPv4RecordCount = 1;
    nrb->NRBIPv6RecordCount = 1;
    tIPv4Address v4;
    v4.setValueFromString("192.168.0.1", 32);
    nrb->NRBIPv4AddressList.AddIPandFQDN(v4, "host.example");
    tIPv6Address v6;
    v6.setValueFromString("2001:db8::1", 64);
    nrb->NRBIPv6AddressList.AddIPandFQDN(v6, "host6.example");
    tBlockChainEntry* isb = add(pngbtInterfaceStatistics);
    isb->ISBInterfaceID = 1;
    isb->ISBTimestamp = tDateTime::Encode(2023, 5, 1, 12, 0, 0, 500);
    isb->ISBStartTime = tDateTime::Encode(2023, 5, 1);
    isb->ISBEndTime = tDateTime::Encode(2023, 5, 1, 12, 0, 0);
    isb->ISBReceived = 4'000'000'000u;
    isb->ISBDropped = 2;
    tBlockChainEntry* dsb = add(pngbtDecryptionSecrets);
    dsb->DSBType = pngstTLS;
    dsb->DSBLength = 120;
    return stats;
}

TEST_F(IntelDBManagerTest, PCAPngStructureRoundTrip) {
    auto m = Open();
    // The flag reads the database, so it changes as soon as the write below has run.
    EXPECT_FALSE(m->PCAPngStatisticsRecordsExistInDB());
    m->writePCAPngStatisticsToDB(SampleChain());
    EXPECT_TRUE(m->PCAPngStatisticsRecordsExistInDB());
    auto& db = m->Database();

    // Stored rows: sequence numbers follow the chain, the unknown type leaves a gap.
    {
        tSQLiteStatement rows(db, "SELECT blocksequence, blocktypeid FROM blockchainentries ORDER BY blocksequence");
        std::vector<std::pair<int64_t, int64_t>> got;
        while (rows.Step()) got.emplace_back(rows.ColumnInt64(0), rows.ColumnInt64(1));
        // Pairs of sequence number and block type id in chain order, without the unknown entry.
        const std::vector<std::pair<int64_t, int64_t>> expected = {
            {1, 0x0A0D0D0A}, {2, 1}, {4, 6}, {5, 4}, {6, 5}, {7, 10}};
        EXPECT_EQ(got, expected);
    }
    tSQLiteStatement shbRow(db, "SELECT * FROM blockchainentries WHERE blocksequence=1");
    ASSERT_TRUE(shbRow.Step());
    // Sixteen upper-case hex digits hold the largest uint64 in full.
    EXPECT_EQ(shbRow.ColumnText("shb_sectionlength"), "FFFFFFFFFFFFFFFF");
    EXPECT_EQ(shbRow.ColumnText("shb_guid"), "{01234567-89AB-CDEF-0123-456789ABCDEF}");
    EXPECT_EQ(shbRow.ColumnInt64("shb_byteordermagic"), 0x1A2B3C4D);
    EXPECT_EQ(shbRow.ColumnInt64("sectionendoffset"), 5'000'000'000LL);
    shbRow.Reset();
    // 0xFFFFFFFF comes back as a positive value, not as -1.
    EXPECT_EQ(Count(db, "SELECT idb_snaplen FROM blockchainentries WHERE blocktypeid=1"), 0xFFFFFFFFLL);
    EXPECT_EQ(Count(db, "SELECT dsb_type FROM blockchainentries WHERE blocktypeid=10"), 0x544C534B);
    EXPECT_EQ(Count(db, "SELECT statpacketcount FROM pcapngfilestatistics"), 3'000'000'000LL);
    EXPECT_EQ(Count(db, "SELECT count(*) FROM nrbentries WHERE ipversion=4 AND address='192.168.0.1' "
                        "AND fqdn='host.example'"), 1);
    EXPECT_EQ(Count(db, "SELECT count(*) FROM nrbentries WHERE ipversion=6 AND address='2001:db8::1'"), 1);
    EXPECT_EQ(Count(db, "SELECT pcapngstructscanned FROM filelist"), 1);
    // The chain holds a decryption secrets entry, so the file row is marked; a write with no chain
    // leaves it 0.
    EXPECT_EQ(Count(db, "SELECT ContainsSecretsBlock FROM filelist"), 1);
    {
        tSQLiteStatement isbRow(db, "SELECT isb_starttime, isb_timestamp FROM blockchainentries WHERE blocktypeid=5");
        ASSERT_TRUE(isbRow.Step());
        // The midnight start time is stored as the date alone; the timestamp keeps its
        // milliseconds.
        EXPECT_EQ(isbRow.ColumnText(0), "2023-05-01");
        EXPECT_EQ(isbRow.ColumnText(1), "2023-05-01 12:00:00.500");
    }

    const tPCAPNGStatistic back = m->readPCAPngStatisticsFromDB();
    EXPECT_EQ(back.SectionCount, 1);
    EXPECT_EQ(back.FilePacketCount, 42);
    EXPECT_EQ(back.FileInterfaceCount, 2);
    EXPECT_EQ(back.StatisticBlocKCount, 1);
    EXPECT_EQ(back.StatPacketCount, 3'000'000'000ULL);
    EXPECT_EQ(back.StatFilterAcceptCount, 5u);
    EXPECT_EQ(back.StatOsDropCount, 6u);
    EXPECT_EQ(back.StatUsrDeliveredCount, 7u);
    EXPECT_EQ(back.ErrorText, "Success");
    // Six entries come back, because the unknown type was never stored.
    ASSERT_EQ(back.BlockChainLength(), 6);

    std::vector<const tBlockChainEntry*> chain;
    // Following the next links and then checking each previous link shows that reading rebuilds
    // both directions.
    for (const tBlockChainEntry* e = back.BlockChain.get(); e; e = e->NextBlockType.get()) chain.push_back(e);
    EXPECT_EQ(chain[0]->PreviousBlockType, nullptr);
    for (size_t i = 1; i < chain.size(); ++i) EXPECT_EQ(chain[i]->PreviousBlockType, chain[i - 1]);

    const tBlockChainEntry& shb = *chain[0];
    EXPECT_EQ(shb.BlockTypeName, "Section Header");
    EXPECT_EQ(shb.SHBSectionLength, std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(shb.SHBByteOrderMagic, 0x1A2B3C4Du);
    EXPECT_EQ(shb.SHBOS, "Linux");
    EXPECT_EQ(shb.SHBUserAppl, "dumpcap");
    EXPECT_EQ(shb.SHBGUID, SampleChain().BlockChain->SHBGUID);

    const tBlockChainEntry& idb = *chain[1];
    EXPECT_EQ(idb.BlockTypeName, "Interface Description");
    EXPECT_EQ(idb.IDBSnapLen, 0xFFFFFFFFu);
    EXPECT_EQ(idb.IDBName, "eth0");
    EXPECT_EQ(idb.IDBDescription, "uplink");
    EXPECT_EQ(idb.IDBTSResolution, 9);
    EXPECT_EQ(idb.IDBFilter.FilterType, cftLibPCAP);
    EXPECT_EQ(idb.IDBFilter.FilterString, "tcp port 80");
    EXPECT_EQ(idb.FirstBlockStartOffset, 100);
    EXPECT_EQ(idb.Count, 3);

    EXPECT_EQ(chain[2]->BlockTypeName, "Enhanced Packet");

    const tBlockChainEntry& nrb = *chain[3];
    EXPECT_EQ(nrb.NRBIPv4RecordCount, 1);
    ASSERT_EQ(nrb.NRBIPv4AddressList.count(), 1);
    // Name resolution entries are counted from 1.
    EXPECT_EQ(nrb.NRBIPv4AddressList.GetEntry(1).IPv4Address.ValueAsString(), "192.168.0.1");
    EXPECT_EQ(nrb.NRBIPv4AddressList.GetEntry(1).FQDN, "host.example");
    ASSERT_EQ(nrb.NRBIPv6AddressList.count(), 1);
    EXPECT_EQ(nrb.NRBIPv6AddressList.GetEntry(1).IPv6Address.ValueAsString(), "2001:db8::1");

    const tBlockChainEntry& isb = *chain[4];
    EXPECT_EQ(isb.ISBInterfaceID, 1u);
    EXPECT_EQ(isb.ISBStartTime, tDateTime::Encode(2023, 5, 1));
    EXPECT_EQ(isb.ISBTimestamp, tDateTime::Encode(2023, 5, 1, 12, 0, 0, 500));
    EXPECT_EQ(isb.ISBReceived, 4'000'000'000u);
    EXPECT_EQ(isb.ISBDropped, 2u);

    const tBlockChainEntry& dsb = *chain[5];
    EXPECT_EQ(dsb.DSBType, pngstTLS);
    EXPECT_EQ(dsb.DSBLength, 120u);
}

TEST_F(IntelDBManagerTest, SecondPCAPngWriteAddsARowAndReadingTakesTheFirst) {
    auto m = Open();
    tPCAPNGStatistic a;
    a.SectionCount = 1;
    tPCAPNGStatistic b;
    b.SectionCount = 2;
    m->writePCAPngStatisticsToDB(a);
    // A second write adds a second statistics row rather than replacing the first.
    m->writePCAPngStatisticsToDB(b);
    EXPECT_EQ(Count(m->Database(), "SELECT count(*) FROM pcapngfilestatistics"), 2);
    EXPECT_EQ(Count(m->Database(), "SELECT ContainsSecretsBlock FROM filelist"), 0);
    // Reading takes the first row, and since neither write had a chain, BlockChain stays null.
    EXPECT_EQ(m->readPCAPngStatisticsFromDB().SectionCount, 1);
    EXPECT_EQ(m->readPCAPngStatisticsFromDB().BlockChain, nullptr);
}

TEST_F(IntelDBManagerTest, NoPCAPngRowsReadAsEmpty) {
    auto m = Open();
    // With no rows stored, reading gives a statistic with every field at its default.
    tPCAPNGStatistic s = m->readPCAPngStatisticsFromDB();
    EXPECT_EQ(s.SectionCount, 0);
    EXPECT_EQ(s.StatPacketCount, 0u);
    EXPECT_EQ(s.ErrorText, "");
    EXPECT_EQ(s.BlockChain, nullptr);
}

TEST_F(IntelDBManagerTest, FrameCommentsRoundTrip) {
    auto m = Open();
    // A repeated frame number, an empty text and a UTF-8 character must all come back unchanged
    // and in order.
    const tPCAPNGPacketCommentList comments = {{3, "first"}, {17, "zweite \xC3\xBC"}, {17, ""}};
    m->WriteFrameComments(comments);
    EXPECT_EQ(m->ReadFrameComments(), comments);
    EXPECT_EQ(Count(m->Database(), "SELECT count(*) FROM framecomments WHERE fileid=1"), 3);
}

TEST_F(IntelDBManagerTest, ProcessingStatusIsStoredAsItsCode) {
    auto m = Open();
    struct Case {
        tProcessingStatus status;
        int64_t code;
    };
    const Case cases[] = {
        {psNewFile, 1},     {psScanningBasics, 2}, {psScanningPCAPngStruct, 3}, {psScanningConversations, 4},
        {psTaskPending, 10}, {psTaskProcessing, 11}, {psTaskComplete, 12},       {psTaskAborted, 13},
        {psTaskFailed, 14},
    };
    for (const auto& c : cases) {
        m->setFileProcessingStatus(c.status);
        EXPECT_EQ(Count(m->Database(), "SELECT processingstatus FROM filelist"), c.code);
        EXPECT_EQ(m->FileProcessingStatus(), c.status);
    }
    // These statuses have no stored code, so setting them throws tAssertionError.
    for (auto status : {psScanAborted, psReadingDatabase, psNoTaskAssigned, psTaskSkipped}) {
        EXPECT_THROW(m->setFileProcessingStatus(status), tAssertionError);
    }
    // A code that stands for no status reads back as psNewFile.
    m->Database().Exec("UPDATE filelist SET processingstatus=99");
    EXPECT_EQ(m->FileProcessingStatus(), psNewFile);
}

TEST_F(IntelDBManagerTest, RenameKeepsTheGivenCase) {
    auto m = Open();
    // The new name is written exactly as given, case included.
    m->rename("New Name.PCAPNG");
    tSQLiteStatement q(m->Database(), "SELECT filename FROM filelist");
    ASSERT_TRUE(q.Step());
    EXPECT_EQ(q.ColumnText(0), "New Name.PCAPNG");
}

TEST_F(IntelDBManagerTest, MemoryModeWritesTheFileThroughBackup) {
    {
        auto m = Open("/Captures/Site A/Trace.PCAP", kFirst, false);
        EXPECT_FALSE(m->UsesDiskDatabase());
        EXPECT_TRUE(m->DatabaseDirty());
        m->SetGeneralStatistics(SampleStats());
        // In memory mode nothing is on disk until the manager is destroyed.
        EXPECT_FALSE(fs::exists(dbPath));  // nothing on disk before the disconnect
    }
    ASSERT_TRUE(fs::exists(dbPath));
    EXPECT_EQ(CountInFile("SELECT count(*) FROM filelist"), 1);
    EXPECT_EQ(CountInFile("SELECT framecount FROM filestatistics"), SampleStats().FrameCount);

    // An existing file is loaded into memory, and the file changes only when written.
    auto m = Open("/Captures/Site A/Trace.PCAP", kFirst, false);
    EXPECT_FALSE(m->DatabaseDirty());
    EXPECT_TRUE(m->FullFileScanned());
    EXPECT_EQ(m->GeneralStatistics(), SampleStats());
    m->WriteFrameComments({{1, "in memory"}});
    EXPECT_TRUE(m->DatabaseDirty());
    EXPECT_EQ(CountInFile("SELECT count(*) FROM framecomments"), 0);
    m->WriteMemDBtoDisk();
    EXPECT_FALSE(m->DatabaseDirty());
    EXPECT_EQ(CountInFile("SELECT count(*) FROM framecomments"), 1);
    // WriteMemDBtoDisk leaves no ".writing" file behind once it is done.
    EXPECT_FALSE(fs::exists(dbPath + ".writing"));
}

TEST_F(IntelDBManagerTest, ConstructorWithoutTraceFileOnlyConnects) {
    {
        // Given only a path, the manager connects and writes the schema and version row, but adds
        // no file row, so the index stays 0.
        tIntelDBManager m(dbPath);
        EXPECT_EQ(m.CurrentFileIndex(), 0);
        EXPECT_TRUE(m.DatabaseDirty());
        EXPECT_FALSE(m.PCAPngStatisticsRecordsExistInDB());
    }
    EXPECT_EQ(CountInFile("SELECT count(*) FROM filelist"), 0);
    EXPECT_EQ(CountInFile("SELECT count(*) FROM meta"), 1);
}

// Values are written as at least eight upper-case hex digits, with no padding for longer ones;
// reading also accepts lower case and an empty text as 0.
TEST(SectionLengthText, WritesAtLeastEightUpperCaseDigitsAndReadsBack) {
    struct Case {
        uint64_t value;
        const char* text;
    };
    const Case cases[] = {
        {0, "00000000"},
        {0xABCD, "0000ABCD"},
        {0x123456789ULL, "123456789"},
        {std::numeric_limits<uint64_t>::max(), "FFFFFFFFFFFFFFFF"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SectionLengthToText(c.value), c.text);
        EXPECT_EQ(TextToSectionLength(c.text), c.value);
    }
    EXPECT_EQ(TextToSectionLength(""), 0u);
    EXPECT_EQ(TextToSectionLength("ffff"), 0xFFFFu);
    // A bad digit, a sign, a 0x prefix, a leading blank and a value over 64 bits are all rejected
    // with the same message.
    for (const char* bad : {"12G4", "-1", "0x10", " 12", "1FFFFFFFFFFFFFFFF"}) {
        try {
            TextToSectionLength(bad);
            ADD_FAILURE() << bad << " was accepted";
        } catch (const tDatabaseError& e) {
            EXPECT_STREQ(e.what(), "Invalid uint64 value") << bad;
        }
    }
}

TEST(PCAPngStructures, NameResolutionListsCountFromOne) {
    tSimpleIPv4NameResolutionList v4;
    tIPv4Address a;
    a.setValueFromString("10.0.0.1", 32);
    v4.AddIPandFQDN(a, "ten");
    EXPECT_EQ(v4.count(), 1);
    EXPECT_EQ(v4.GetEntry(1).FQDN, "ten");
    // Index 0, an index past the end and a negative index all give an empty entry.
    for (int bad : {0, 2, -1}) {
        EXPECT_EQ(v4.GetEntry(bad).FQDN, "") << bad;
        EXPECT_EQ(v4.GetEntry(bad).IPv4Address.ValueAsLong, 0u) << bad;
    }
    tSimpleIPv6NameResolutionList v6;
    EXPECT_EQ(v6.GetEntry(0).FQDN, "");
    EXPECT_TRUE(v6.GetEntry(0).IPv6Address.isUndefined());

    tNGInterfaceResolutionList res;
    // count is -1 when empty and 0 after one Add, and an index with no entry gives the same 6 that
    // the empty list gives.
    EXPECT_EQ(res.count, -1);
    EXPECT_EQ(res.Get(0), 6);
    res.Add(9);
    EXPECT_EQ(res.count, 0);
    EXPECT_EQ(res.Get(0), 9);
    EXPECT_EQ(res.Get(1000), 6);
}

TEST(PCAPngStructures, BlockTypeNames) {
    struct Case {
        int32_t id;
        const char* name;
    };
    // Ids with no name in the table give "Unknown".
    const Case cases[] = {{1, "Interface Description"}, {2, "Packet (Deprecated)"}, {6, "Enhanced Packet"},
                          {10, "Descryption Secrets"},  {0x204, "SysDig Event"},      {0x0A0D0D0A, "Section Header"},
                          {9, "Unknown"},                {0x207, "Unknown"}};
    for (const auto& c : cases) EXPECT_EQ(BlockTypeIDToName(c.id), c.name) << c.id;
}

TEST(PCAPngStructures, ChainLinksFreesAndSurvivesLongRuns) {
    tPCAPNGStatistic stats;
    stats.BlockChain = std::make_shared<tBlockChainEntry>();
    tBlockChainEntry* last = stats.BlockChain.get();
    // 200,000 links make the chain long enough that recursive release through every entry would
    // run very deep.
    for (int i = 0; i < 200'000; ++i) last = LinkBlockChainEntry(*last, std::make_shared<tBlockChainEntry>());
    EXPECT_EQ(stats.BlockChainLength(), 200'001);

    // Copies share the chain.
    tPCAPNGStatistic copy = stats;
    // Copying the statistic copies the shared pointer, so both copies hold the same head.
    EXPECT_EQ(copy.BlockChain.get(), stats.BlockChain.get());

    tBlockChainEntry* second = stats.BlockChain->NextBlockType.get();
    // Drops every entry after second, but second keeps its link back to the head, so the length is
    // 2.
    FreeSubChain(*second);
    EXPECT_EQ(stats.BlockChainLength(), 2);
    EXPECT_EQ(second->PreviousBlockType, stats.BlockChain.get());
    EXPECT_EQ(second->NextBlockType, nullptr);

    // A copied entry stands alone.
    tBlockChainEntry lone = *stats.BlockChain;
    EXPECT_EQ(lone.NextBlockType, nullptr);
    EXPECT_EQ(lone.PreviousBlockType, nullptr);

    // Releasing a long chain does not recurse through 200,000 destructors.
    last = second;
    for (int i = 0; i < 200'000; ++i) last = LinkBlockChainEntry(*last, std::make_shared<tBlockChainEntry>());
    // The copy shares the head, so it sees the new entries too: 2 + 200,000.
    EXPECT_EQ(copy.BlockChainLength(), 200'002);
    stats.BlockChain.reset();
    // Releasing the last owner frees the whole long chain.
    copy.BlockChain.reset();
}

}  // namespace
}  // namespace morwick
