#include "storage/schema.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "storage/table_layouts.h"

namespace morwick {
namespace {

// The meta database layout the analysis program reads. The tables the program writes are
// held to the declarations of their column descriptors (storage/table_layouts.h); the
// others are listed here: table name, the number of columns after "id", and every such
// column as "name TYPE[ NOT NULL][ = default]".
struct tExpectedTable {
    const char* name;
    // Compared with the parsed column count in ExpectedTables. A missing ';' would merge two
    // columns into one item and change the count.
    int columnCount;
    const char* columns;
};

// These four tables plus DescribedTables() must come to the 20 tables the tests count.
const tExpectedTable kUndescribedTables[] = {
    {"MACtoIPLinks", 5,
         "fileid INTEGER NOT NULL; MACIndex INTEGER NOT NULL; IPIndex INTEGER NOT NULL; "
         "Anchor VARCHAR; Framecount INTEGER = 0"},
    {"Meta", 2,
         "name CHAR; value CHAR"},
    {"PortMapping", 6,
         "MapType INTEGER NOT NULL; SourceIP VARCHAR; DestinationIP VARCHAR; "
         "SourcePort INTEGER; DestinationPort INTEGER; ProtocolIndex INTEGER NOT NULL"},
    {"AddressBook", 9,
         "AddressType INTEGER NOT NULL; Address1 VARCHAR NOT NULL; Address2 VARCHAR; "
         "Address3 VARCHAR; Name VARCHAR NOT NULL; Description VARCHAR; Anchor VARCHAR; "
         "Origin INTEGER = 0; Flags INTEGER = 0"},
};

struct tExpectedIndex {
    const char* name;
    const char* table;  // as the script names it
    std::vector<std::string> columns;
};

const tExpectedIndex kExpectedIndexes[] = {
    {"IntelDBReadFileStatisticsByFileIndex", "filestatistics", {"fileid"}},
    {"IntelDBReadBlockChainEntriesByFileIndex", "blockchainentries", {"fileid"}},
    {"IntelDBReadBlockChainEntriesByFileIndexAndSequence", "blockchainentries", {"fileid", "blocksequence"}},
    {"IntelDBReadFrameCommentsByFileIndex", "framecomments", {"fileid"}},
    {"IntelDBReadPCAPNGStatisticsByFileIndex", "pcapngfilestatistics", {"fileid"}},
    {"IntelDBReadNRBEntriesByFileIndex", "nrbentries", {"fileid", "ipversion"}},
    {"ConvStoreReadMACEndpoints", "MACEndpoints", {"fileid", "FirstFrame"}},
    {"ConvStoreReadMACConversations", "MACConversations", {"fileid", "FirstFrame"}},
    {"ConvStoreReadIPv4Endpoints", "IPv4Endpoints", {"fileid", "FirstFrame"}},
    {"ConvStoreReadIPv4Conversations", "IPv4Conversations", {"fileid", "FirstFrame"}},
    {"ConvStoreReadIPv6Endpoints", "IPv6Endpoints", {"fileid", "FirstFrame"}},
    {"ConvStoreReadIPv6Conversations", "IPv6Conversations", {"fileid", "FirstFrame"}},
    {"ConvStoreReadTCPConversations", "TCPConversations", {"fileid", "FirstFrame"}},
    {"ConvStoreReadUDPConversations", "UDPConversations", {"fileid", "FirstFrame"}},
    {"ConvStoreReadNameResolution", "NameResolution", {"fileid", "FirstFrame"}},
};

struct tColumn {
    std::string name, type;
    bool notNull = false;
    std::string dflt;  // empty: no default
    bool operator==(const tColumn&) const = default;
};

// Prints a column in the same notation as the expected strings, so gtest failure messages stay
// readable.
std::ostream& operator<<(std::ostream& os, const tColumn& c) {
    return os << c.name << " " << c.type << (c.notNull ? " NOT NULL" : "")
              << (c.dflt.empty() ? "" : " = " + c.dflt);
}

// Splits the text on ';' and reads each item as words. Example: "Framecount INTEGER = 0" gives
// {Framecount, INTEGER, notNull false, dflt "0"}, and "Name VARCHAR NOT NULL" gives notNull true
// with no default. Empty text yields an empty vector.
std::vector<tColumn> ParseExpected(std::string_view text) {
    std::vector<tColumn> out;
    std::stringstream all{std::string(text)};
    std::string item;
    while (std::getline(all, item, ';')) {
        std::stringstream words(item);
        tColumn c;
        // The type is a single word. Later words other than NOT, "=" and DEFAULT are ignored.
        words >> c.name >> c.type;
        std::string w;
        while (words >> w) {
            if (w == "NOT") {
                // Consumes the word after NOT (NULL) so it is not read as a keyword.
                words >> w;
                c.notNull = true;
            } else if (w == "=" || w == "DEFAULT") {
                // A default must be one word, because only the next word is taken.
                words >> c.dflt;
            }
        }
        out.push_back(c);
    }
    return out;
}

// Every table of the schema with its columns after "id": the described ones as their
// descriptors declare them ("BIGINT DEFAULT 0"), then the others.
std::vector<std::pair<std::string, std::vector<tColumn>>> ExpectedTables() {
    std::vector<std::pair<std::string, std::vector<tColumn>>> tables;
    // Joins each descriptor's name and declared text into the same ';' list as the literal tables,
    // so one parser handles both. For example, name "x" with "BIGINT DEFAULT 0" becomes "x BIGINT
    // DEFAULT 0", whose default is "0".
    for (const tTableLayout& t : DescribedTables()) {
        std::string columns;
        for (const tColumnLayout& c : t.Columns) {
            if (!columns.empty()) columns += ';';
            columns += std::string(c.Name) + " " + std::string(c.Declared);
        }
        tables.emplace_back(std::string(t.Name), ParseExpected(columns));
    }
    for (const auto& table : kUndescribedTables) {
        std::vector<tColumn> columns = ParseExpected(table.columns);
        // An EXPECT here reports its failure inside whichever test called this helper.
        EXPECT_EQ(static_cast<int>(columns.size()), table.columnCount) << table.name;
        tables.emplace_back(table.name, std::move(columns));
    }
    return tables;
}

// Each test gets a new in-memory database with the schema applied before the test body runs.
class SchemaTest : public ::testing::Test {
protected:
    void SetUp() override {
        db.OpenMemory();
        ApplyIntelDBSchema(db);
    }
    // Returns the first column of the first row. It uses EXPECT rather than ASSERT because gtest's
    // ASSERT macros only work in functions that return void.
    int64_t Count(const std::string& sql) {
        tSQLiteStatement q(db, sql);
        EXPECT_TRUE(q.Step());
        return q.ColumnInt64(0);
    }
    tSQLiteConnection db;
};

TEST_F(SchemaTest, NewDatabaseHoldsTablesIndexesSequenceAndVersion) {
    // The NOT LIKE filter leaves out SQLite's internal tables, so these counts cover only what the
    // script created.
    EXPECT_EQ(Count("SELECT count(*) FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%'"), 20);
    EXPECT_EQ(Count("SELECT count(*) FROM sqlite_master WHERE type='index' AND name NOT LIKE 'sqlite_%'"), 15);
    // SQLite creates sqlite_sequence only when a table uses AUTOINCREMENT.
    EXPECT_EQ(Count("SELECT count(*) FROM sqlite_master WHERE type='table' AND name='sqlite_sequence'"), 1);

    // Meta must hold exactly one row: the version.
    tSQLiteStatement meta(db, "SELECT name, value FROM Meta");
    ASSERT_TRUE(meta.Step());
    EXPECT_EQ(meta.ColumnText("name"), "version");
    EXPECT_EQ(meta.ColumnText("value"), "1.9");
    EXPECT_FALSE(meta.Step());

    EXPECT_EQ(ReadIntelDBVersion(db), std::optional<std::string>("1.9"));
    EXPECT_TRUE(IntelDBVersionIsCurrent(db));
}

TEST_F(SchemaTest, EveryTableHasTheExpectedColumnsTypesAndDefaults) {
    std::set<std::string> declared;
    {
        tSQLiteStatement q(db, "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%'");
        while (q.Step()) declared.insert(q.ColumnText(0));
    }
    std::set<std::string> expectedNames;
    for (const auto& [name, expected] : ExpectedTables()) {
        SCOPED_TRACE(name);
        expectedNames.insert(name);
        // Declared with exactly this capitalisation.
        EXPECT_EQ(declared.count(name), 1u);

        // The first row must be the id primary key. Every row after it is compared in declaration
        // order.
        tSQLiteStatement info(db, "PRAGMA table_info(\"" + name + "\")");
        ASSERT_TRUE(info.Step());
        EXPECT_EQ(info.ColumnText("name"), "id");
        EXPECT_EQ(info.ColumnText("type"), "INTEGER");
        EXPECT_EQ(info.ColumnInt64("pk"), 1);
        EXPECT_TRUE(info.ColumnBool("notnull"));

        std::vector<tColumn> actual;
        while (info.Step()) {
            actual.push_back(tColumn{info.ColumnText("name"), info.ColumnText("type"),
                                     info.ColumnBool("notnull"), info.ColumnText("dflt_value")});
        }
        EXPECT_EQ(actual, expected);
    }
    // A duplicate name in the expected lists would shrink the set below 20. The comparison that
    // follows catches tables in the database that no list expects.
    EXPECT_EQ(expectedNames.size(), 20u);
    EXPECT_EQ(declared, expectedNames);
}

// The CREATE text stored in sqlite_master keeps the script's own quoting and capitalisation. That
// is why the table name is matched as the script writes it.
TEST_F(SchemaTest, IndexesAreTheExpectedOnesAndNotUnique) {
    for (const auto& index : kExpectedIndexes) {
        SCOPED_TRACE(index.name);
        tSQLiteStatement master(db, "SELECT sql FROM sqlite_master WHERE type='index' AND name=:name");
        master.BindText(":name", index.name);
        ASSERT_TRUE(master.Step());
        const std::string sql = master.ColumnText(0);
        EXPECT_NE(sql.find(std::string("ON \"") + index.table + "\""), std::string::npos) << sql;
        EXPECT_EQ(sql.find("UNIQUE"), std::string::npos) << sql;

        // Names the index columns in key order, e.g. fileid then FirstFrame.
        tSQLiteStatement info(db, std::string("PRAGMA index_info(\"") + index.name + "\")");
        std::vector<std::string> columns;
        while (info.Step()) columns.push_back(info.ColumnText("name"));
        EXPECT_EQ(columns, index.columns);
    }
}

// Requires every byte to be ASCII and every LF to follow a CR.
TEST_F(SchemaTest, ScriptQuotesNamesAndUsesCRLF) {
    const std::string_view script = IntelDBSchemaScript();
    ASSERT_FALSE(script.empty());
    for (size_t i = 0; i < script.size(); ++i) {
        ASSERT_LT(static_cast<unsigned char>(script[i]), 0x80) << "not ASCII at " << i;
        if (script[i] == '\n') {
            // The i > 0 check keeps a leading LF from reading before the start of the script.
            ASSERT_TRUE(i > 0 && script[i - 1] == '\r') << "bare LF at " << i;
        }
    }
    auto occurrences = [&](std::string_view what) {
        size_t n = 0;
        // Resuming the search at p + 1 counts overlapping matches as well.
        for (size_t p = script.find(what); p != std::string_view::npos; p = script.find(what, p + 1)) ++n;
        return n;
    };
    EXPECT_EQ(occurrences("CREATE TABLE"), 20u);
    EXPECT_EQ(occurrences("CREATE INDEX"), 15u);
    // Each of the 20 tables must declare its id in exactly this form.
    EXPECT_EQ(occurrences("\"id\" INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL UNIQUE"), 20u);

    // In PortMapping the two port columns are the only names written without quotes.
    tSQLiteStatement q(db, "SELECT sql FROM sqlite_master WHERE name='PortMapping'");
    ASSERT_TRUE(q.Step());
    const std::string portMapping = q.ColumnText(0);
    EXPECT_NE(portMapping.find(" SourcePort INTEGER"), std::string::npos) << portMapping;
    EXPECT_NE(portMapping.find(" DestinationPort INTEGER"), std::string::npos) << portMapping;
    EXPECT_NE(portMapping.find("\"SourceIP\" VARCHAR"), std::string::npos) << portMapping;
    EXPECT_NE(portMapping.find("\"MapType\" INTEGER NOT NULL"), std::string::npos) << portMapping;
    EXPECT_EQ(occurrences("\"SourcePort\""), 2u);  // TCP and UDP conversations quote it
}

// SQLite matches table names without regard to case, so these lower-case inserts and the
// differently cased quoted names below reach the same tables.
TEST_F(SchemaTest, LowerCaseStatementNamesAddressTheTables) {
    db.Exec("INSERT INTO filelist (filename,filepath) VALUES ('a.pcap','/x/');"
            "INSERT INTO blockchainentries (fileid) VALUES (1);"
            "INSERT INTO pcapngfilestatistics (fileid) VALUES (1);"
            "INSERT INTO filestatistics (fileid) VALUES (1);"
            "INSERT INTO framecomments (fileid,frameid,comment) VALUES (1,2,'c');"
            "INSERT INTO nrbentries (fileid,fqdn,address) VALUES (1,'h','1.2.3.4');"
            "INSERT INTO tcpconversations (fileid) VALUES (1);"
            "INSERT INTO macendpoints (fileid) VALUES (1);");
    for (const char* table : {"Filelist", "BlockChainEntries", "pcapngFileStatistics", "FileStatistics",
                              "FrameComments", "NRBEntries", "TCPConversations", "MACEndpoints"}) {
        EXPECT_EQ(Count(std::string("SELECT count(*) FROM \"") + table + "\""), 1) << table;
    }
    // Defaults of the rows just written.
    tSQLiteStatement file(db, "SELECT * FROM filelist");
    ASSERT_TRUE(file.Step());
    EXPECT_EQ(file.ColumnInt64("processingstatus"), 1);
    EXPECT_EQ(file.ColumnInt64("pcapngstructscanned"), 0);
    EXPECT_TRUE(file.IsNull("filesize"));
    tSQLiteStatement stats(db, "SELECT SliceIsConstant, TimeOrderIsCorrect, isFrameSliced FROM filestatistics");
    ASSERT_TRUE(stats.Step());
    EXPECT_EQ(stats.ColumnInt64(0), 1);
    EXPECT_EQ(stats.ColumnInt64(1), 1);
    EXPECT_EQ(stats.ColumnInt64(2), 0);
}

// AUTOINCREMENT keeps the highest id used in sqlite_sequence. After ids 1 and 2 are inserted and 2
// is deleted, the next insert must get an id above 2 instead of reusing it.
TEST_F(SchemaTest, IdsAreNeverReusedAfterADelete) {
    db.Exec("INSERT INTO filelist (filename,filepath) VALUES ('a.pcap','/x/');"
            "INSERT INTO filelist (filename,filepath) VALUES ('b.pcap','/x/');");
    const int64_t last = db.LastInsertRowId();
    db.Exec("DELETE FROM filelist WHERE id=2;");
    db.Exec("INSERT INTO filelist (filename,filepath) VALUES ('b.pcap','/x/');");
    EXPECT_GT(db.LastInsertRowId(), last);
}

// The fixture has already applied the schema, so a second run must fail on the existing tables
// with a tDatabaseError.
TEST_F(SchemaTest, ApplyingTwiceOrAnEmptyScriptFails) {
    try {
        ApplyIntelDBSchema(db);
        FAIL() << "the script ran over existing tables";
    } catch (const tDatabaseError& e) {
        EXPECT_NE(std::string(e.what()).find("already exists"), std::string::npos) << e.what();
    }
    tSQLiteConnection other;
    other.OpenMemory();
    try {
        // An empty script must raise tAssertionError with exactly this message.
        ApplyIntelDBSchema(other, "");
        FAIL() << "an empty script was accepted";
    } catch (const tAssertionError& e) {
        EXPECT_STREQ(e.what(), "Invalid size detected for intel_dbstruct (tIntelDBManager.Connect)");
    }
    // A database without the Meta table: the version query fails.
    EXPECT_THROW(ReadIntelDBVersion(other), tDatabaseError);
}

TEST_F(SchemaTest, VersionMustMatchExactly) {
    // The stored value must equal "1.9" as a string, so a trailing space or "1.90" counts as not
    // current.
    for (const char* stored : {"1.8", "2.0", "1.9 ", "1.90"}) {
        db.Exec("DELETE FROM meta");
        tSQLiteStatement ins(db, "INSERT INTO meta (name,value) VALUES ('version',:v)");
        ins.BindText(":v", stored);
        ins.Execute();
        EXPECT_FALSE(IntelDBVersionIsCurrent(db)) << stored;
    }
    db.Exec("DELETE FROM meta");
    // With no version row, the read gives nullopt and the database is not current.
    EXPECT_EQ(ReadIntelDBVersion(db), std::nullopt);
    EXPECT_FALSE(IntelDBVersionIsCurrent(db));
}

}  // namespace
}  // namespace morwick
