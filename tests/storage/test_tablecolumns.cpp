/*
 * Tests that the described table layouts agree with their SQL, and that rows go through column
 * lists into SQLite and come back. The layout checks read each statement's text with the small
 * helpers Lower, SplitList and Between instead of a parser, so they depend on the exact text
 * shapes shown above CheckInsert and CheckUpdate. The RowWriting tests write tSample records into
 * an in-memory table. They check the stored form of each value, how write-only, read-only,
 * computed and unwritten columns behave, how parameters are matched by name, that rows keep their
 * order, and that mismatched columns or values are refused.
 */
#include "storage/tablecolumns.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "storage/table_layouts.h"

namespace morwick {
namespace {

// Folds only ASCII A to Z, leaving every other byte as it is, so names compare without regard to
// case only within ASCII.
std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Returns owned strings so that EXPECT_EQ compares two lists of lowered names element by element,
// where order matters.
std::vector<std::string> Lower(const std::vector<std::string_view>& names) {
    std::vector<std::string> out;
    for (std::string_view n : names) out.push_back(Lower(n));
    return out;
}

// Splits at every comma and trims nothing, so "a, b" gives "a" and " b". An empty list gives one
// empty item, and "a," gives "a" and an empty item.
std::vector<std::string_view> SplitList(std::string_view list) {
    std::vector<std::string_view> items;
    size_t start = 0;
    // Each search starts just past the previous comma, and the text after the last comma is pushed
    // once the loop ends.
    for (size_t comma = list.find(','); comma != std::string_view::npos; comma = list.find(',', start)) {
        items.push_back(list.substr(start, comma - start));
        start = comma + 1;
    }
    items.push_back(list.substr(start));
    return items;
}

// The text between the first Open after From and the next Close.
std::string_view Between(std::string_view s, std::string_view open, std::string_view close, size_t from = 0) {
    // Returns an empty view when either marker is absent, so a malformed statement shows up in the
    // callers as an empty name or list, not as a crash.
    const size_t a = s.find(open, from);
    if (a == std::string_view::npos) return {};
    const size_t b = s.find(close, a + open.size());
    if (b == std::string_view::npos) return {};
    return s.substr(a + open.size(), b - a - open.size());
}

// Scans linearly and ignores case, returning the first column whose name matches or null if none
// does.
const tColumnLayout* FindColumn(const tTableLayout& t, std::string_view name) {
    for (const tColumnLayout& c : t.Columns)
        if (Lower(c.Name) == Lower(name)) return &c;
    return nullptr;
}

// "INSERT INTO t (a,b,c) VALUES (:a,4,:c)": the column list pairs with the value list; a
// parameter carries its column's name, a literal stands for a column the statement fills
// itself. The parameters, in order, are the statement's described columns.
void CheckInsert(const tTableLayout& t, const tStatementLayout& s) {
    // The table name runs up to the next space, so the statement needs a space after the name.
    const std::string_view table = Between(s.Sql, "INSERT INTO ", " ");
    EXPECT_EQ(Lower(table), Lower(t.Name));
    // The first parenthesised group is taken as the column list; the search for the value list
    // below starts at " VALUES ".
    const std::vector<std::string_view> columns = SplitList(Between(s.Sql, "(", ")"));
    const std::vector<std::string_view> values = SplitList(Between(s.Sql, "(", ")", s.Sql.find(" VALUES ")));
    // An ASSERT inside a helper returns from the helper only; the loop below needs both lists to
    // be the same length because it indexes them together.
    ASSERT_EQ(columns.size(), values.size());
    std::vector<std::string_view> parameters;
    for (size_t i = 0; i < columns.size(); ++i) {
        SCOPED_TRACE(columns[i]);
        // For "INSERT INTO t (a,b,c) VALUES (:a,4,:c)", parameters becomes {a,c}, and b must be a
        // described column whose Written is false.
        if (values[i].starts_with(':')) {
            // Compares exact text, case included, while the final comparison against s.Columns
            // ignores case.
            EXPECT_EQ(values[i].substr(1), columns[i]) << "parameter named after another column";
            parameters.push_back(columns[i]);
        } else {
            const tColumnLayout* c = FindColumn(t, columns[i]);
            ASSERT_NE(c, nullptr) << "literal for a column not described";
            EXPECT_FALSE(c->Written) << "a column with a value of the statement's own is not bound";
        }
    }
    EXPECT_EQ(Lower(parameters), Lower(s.Columns));
}

// "UPDATE t SET a=:a,b=:b WHERE k=:k;": every assignment and the key carry their column's
// name; the assigned columns are the statement's described columns but the key, in order.
void CheckUpdate(const tTableLayout& t, const tStatementLayout& s) {
    const std::string_view table = Between(s.Sql, "UPDATE ", " ");
    EXPECT_EQ(Lower(table), Lower(t.Name));
    std::vector<std::string_view> assigned;
    // Each assignment such as "a=:a" is split at its first '=', so there must be no spaces around
    // it.
    for (std::string_view item : SplitList(Between(s.Sql, " SET ", " WHERE "))) {
        const size_t eq = item.find('=');
        ASSERT_NE(eq, std::string_view::npos) << item;
        EXPECT_EQ(item.substr(eq + 1), ":" + std::string(item.substr(0, eq)));
        assigned.push_back(item.substr(0, eq));
    }
    // The key is the text between " WHERE " and the next '='. For "WHERE k=:k;" the key is "k",
    // and its value must be ":k" followed by ';'.
    const std::string_view key = Between(s.Sql, " WHERE ", "=");
    EXPECT_EQ(Between(s.Sql, key.empty() ? "" : std::string(key) + "=", ";"), ":" + std::string(key));
    std::vector<std::string_view> expected = s.Columns;
    // Removes the key from the statement's columns by exact match. With Columns {a,b,k}, expected
    // becomes {a,b}, and 2 + 1 = 3 confirms that the key appeared exactly once.
    expected.erase(std::remove(expected.begin(), expected.end(), key), expected.end());
    EXPECT_EQ(expected.size() + 1, s.Columns.size()) << "the key " << key << " is not a column of the statement";
    EXPECT_EQ(Lower(assigned), Lower(expected));
}

TEST(DescribedTables, StatementsNameTheDescribedColumnsInOrder) {
    for (const tTableLayout& t : DescribedTables()) {
        for (const tStatementLayout& s : t.Statements) {
            SCOPED_TRACE(s.Sql);
            // The statement kind is chosen from its opening text alone, so a statement must start
            // with one of these prefixes exactly.
            if (s.Sql.starts_with("INSERT INTO ")) CheckInsert(t, s);
            else if (s.Sql.starts_with("UPDATE ")) CheckUpdate(t, s);
            else ADD_FAILURE() << "neither INSERT nor UPDATE";
        }
    }
}

TEST(DescribedTables, EveryWrittenColumnIsWrittenByAStatement) {
    for (const tTableLayout& t : DescribedTables()) {
        SCOPED_TRACE(t.Name);
        std::set<std::string_view> bound;
        // The set records each bound name once, even when several statements bind it, so the count
        // is 0 or 1 and must match Written.
        for (const tStatementLayout& s : t.Statements) bound.insert(s.Columns.begin(), s.Columns.end());
        for (const tColumnLayout& c : t.Columns) EXPECT_EQ(bound.count(c.Name), c.Written ? 1u : 0u) << c.Name;
    }
}

// The declared type in the schema fits the kind of value bound to it.
TEST(DescribedTables, KindsAgreeWithTheDeclaredTypes) {
    for (const tTableLayout& t : DescribedTables()) {
        for (const tColumnLayout& c : t.Columns) {
            SCOPED_TRACE(std::string(t.Name) + "." + std::string(c.Name));
            // Only the first word of the declared type is checked, so "INTEGER DEFAULT 5" is read
            // as "INTEGER". A type with no space is used whole.
            const std::string_view type = c.Declared.substr(0, c.Declared.find(' '));
            switch (c.Kind) {
                case tColumnKind::Int:
                    EXPECT_TRUE(type == "INTEGER" || type == "BIGINT") << type;
                    break;
                case tColumnKind::Bool:
                case tColumnKind::Marker:
                    EXPECT_EQ(type, "BOOL");
                    break;
                case tColumnKind::Time:
                    EXPECT_EQ(type, "DATETIME");
                    break;
                case tColumnKind::Text:
                case tColumnKind::MAC:
                case tColumnKind::IPText:
                    EXPECT_TRUE(type == "VARCHAR" || type == "CHAR") << type;
                    break;
                // A NotWritten column is checked only for being neither written nor read; its
                // declared type is not constrained.
                case tColumnKind::NotWritten:
                    EXPECT_FALSE(c.Written || c.Read);
                    break;
            }
        }
    }
}

// ---- Writing and reading rows ----

struct tSample {
    int64_t Number = 0;
    uint8_t Small = 0;
    bool Flag = false;
    tDateTime When;
    std::string Name;
    tMACAddress MAC;
    tIPv4Address V4;
    tIPv6Address V6;
    tIPAddress Either;
    int32_t Twice = 0;  // stored doubled
    int32_t Version = 0;
    int32_t Status = 0;
};

using S = tColumns<tSample>;
// Covers each kind of column constructor. "twice" stores twice the field and halves it on reading,
// so a Twice of 21 is stored as 42 and read back as 21.
constexpr tColumn<tSample> SampleColumns[] = {
    S::FileID("INTEGER"),
    S::Member("number", "BIGINT", [](auto& r) -> auto& { return r.Number; }),
    S::Member("small", "INTEGER", [](auto& r) -> auto& { return r.Small; }),
    S::Member("flag", "BOOL", [](auto& r) -> auto& { return r.Flag; }),
    S::Member("stamp", "DATETIME", [](auto& r) -> auto& { return r.When; }),
    S::Member("name", "VARCHAR", [](auto& r) -> auto& { return r.Name; }),
    S::Member("mac", "VARCHAR", [](auto& r) -> auto& { return r.MAC; }),
    S::Member("v4", "VARCHAR", [](auto& r) -> auto& { return r.V4; }),
    S::Member("v6", "VARCHAR", [](auto& r) -> auto& { return r.V6; }),
    S::Member("either", "VARCHAR", [](auto& r) -> auto& { return r.Either; }),
    S::Computed("twice", "INTEGER", [](const auto& r, const tRowContext&) { return 2 * r.Twice; },
                [](const tSQLiteStatement& Q, int Column, tSample& r, const tRowContext&) {
                    // Integer division truncates. The writer always stores an even number, so the
                    // halving gives the original value back.
                    r.Twice = static_cast<int32_t>(Q.ColumnInt64(Column) / 2);
                }),
    S::WriteOnly("version", "INTEGER", [](auto& r) -> auto& { return r.Version; }),
    S::ReadOnly("status", "INTEGER DEFAULT 5", [](auto& r) -> auto& { return r.Status; }),
    S::NotWritten("spare", "VARCHAR"),
};
// A span over the array, passed to WrittenColumns, WriteRow and tRowReader.
constexpr std::span<const tColumn<tSample>> Sample = SampleColumns;

class RowWriting : public ::testing::Test {
protected:
    void SetUp() override {
        db.OpenMemory();
        // The schema matches SampleColumns, with an id AUTOINCREMENT column added so that rows can
        // be ordered by when they were inserted. The default on status and the unwritten spare
        // column show which columns are never bound.
        db.Exec("CREATE TABLE t (id INTEGER PRIMARY KEY AUTOINCREMENT, fileid INTEGER, number BIGINT, small INTEGER,"
                " flag BOOL, stamp DATETIME, name VARCHAR, mac VARCHAR, v4 VARCHAR, v6 VARCHAR, either VARCHAR,"
                " twice INTEGER, version INTEGER, status INTEGER DEFAULT 5, spare VARCHAR)");
    }
    // Values vary with i. Number is above the 32-bit range, Small is near the top of uint8_t, Flag
    // is true for odd i, and Either holds an IPv6 address for odd i and an IPv4 address for even
    // i.
    static tSample Record(int i) {
        tSample r;
        r.Number = 5'000'000'000LL + i;
        r.Small = static_cast<uint8_t>(200 + i);
        r.Flag = i % 2 == 1;
        r.When = tDateTime::Encode(2024, 3, 1, 12, 0, 0, 250).AddDays(i);
        r.Name = "name " + std::to_string(i);
        r.MAC.setfromString("0A:1B:2C:3D:4E:5F", ":");
        r.V4.setValueFromString("192.0.2." + std::to_string(i), 32);
        r.V6.setValueFromString("2001:db8::" + std::to_string(i + 1), 64);
        r.Either.setValueFromString(i % 2 ? "2001:db8::ff" : "198.51.100.7", 0);
        r.Twice = 21 + i;
        r.Version = 6;
        r.Status = 9;  // not written: the column keeps its default
        return r;
    }
    tSQLiteConnection db;
};

TEST_F(RowWriting, ValuesAreStoredInTheirDatabaseFormAndReadBack) {
    {
        // The column list leaves out status and spare, because read-only and unwritten columns
        // have no parameter. The inserter is in its own block so that it is gone before the rows
        // are selected.
        tRowInserter row(db, "INSERT INTO t (fileid,number,small,flag,stamp,name,mac,v4,v6,either,twice,version) VALUES "
                             "(:fileid,:number,:small,:flag,:stamp,:name,:mac,:v4,:v6,:either,:twice,:version)",
                         WrittenColumns(Sample), 2);
        // The {42} row context ends up in the fileid column, which is checked just below.
        for (int i = 0; i < 2; ++i) WriteRow(row, Sample, Record(i), {42});
    }
    tSQLiteStatement raw(db, "SELECT fileid,number,small,flag,stamp,name,mac,v4,v6,either,twice,version,status,spare "
                             "FROM t ORDER BY id");
    ASSERT_TRUE(raw.Step());
    EXPECT_EQ(raw.ColumnInt64(0), 42);
    EXPECT_EQ(raw.ColumnInt64(1), 5'000'000'000LL);
    EXPECT_EQ(raw.ColumnInt64(2), 200);
    // A bool is stored as 0 or 1, and the timestamp as text with milliseconds. The MAC address is
    // stored in lower case, and IP addresses are stored without a mask.
    EXPECT_EQ(raw.ColumnInt64(3), 0);
    EXPECT_EQ(raw.ColumnText(4), "2024-03-01 12:00:00.250");
    EXPECT_EQ(raw.ColumnText(5), "name 0");
    EXPECT_EQ(raw.ColumnText(6), "0a:1b:2c:3d:4e:5f");
    EXPECT_EQ(raw.ColumnText(7), "192.0.2.0");
    EXPECT_EQ(raw.ColumnText(8), "2001:db8::1");
    EXPECT_EQ(raw.ColumnText(9), "198.51.100.7");
    EXPECT_EQ(raw.ColumnInt64(10), 42);
    EXPECT_EQ(raw.ColumnInt64(11), 6);
    // status was never bound, so it holds the schema default of 5, not 9. spare stays NULL.
    EXPECT_EQ(raw.ColumnInt64(12), 5);
    EXPECT_TRUE(raw.IsNull(13));
    ASSERT_TRUE(raw.Step());
    EXPECT_EQ(raw.ColumnInt64(3), 1);
    EXPECT_EQ(raw.ColumnText(9), "2001:db8::ff");

    tSQLiteStatement query(db, "SELECT * FROM t ORDER BY id");
    // The reader is given every Sample column and the full result of SELECT *, so each column it
    // needs is present.
    const tRowReader<tSample> reader(query, Sample);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(query.Step());
        tSample r;
        reader.Read(query, r, {42});
        const tSample w = Record(i);
        EXPECT_EQ(r.Number, w.Number);
        EXPECT_EQ(r.Small, w.Small);
        EXPECT_EQ(r.Flag, w.Flag);
        EXPECT_EQ(r.When, w.When);
        EXPECT_EQ(r.Name, w.Name);
        EXPECT_EQ(r.MAC.asString(":", true), "0a:1b:2c:3d:4e:5f");
        EXPECT_EQ(r.V4.ValueAsString(), w.V4.ValueAsString());
        EXPECT_EQ(r.V4.MaskBitCount, 32);
        EXPECT_EQ(r.V6.ValueAsString(), w.V6.ValueAsString());
        EXPECT_EQ(r.V6.MaskBitCount, 64);
        EXPECT_EQ(r.Either.ValueAsString(), w.Either.ValueAsString());
        EXPECT_EQ(r.Either.IPVersion, i % 2 ? 6 : 4);
        EXPECT_EQ(r.Twice, w.Twice);
        EXPECT_EQ(r.Version, 0) << "a write-only column is not read back";
        EXPECT_EQ(r.Status, 5) << "a read-only column is read";
    }
}

TEST_F(RowWriting, ColumnsMissingFromTheResultFailOrStayAsTheyWere) {
    // Only number and name are filled, and the SELECT returns only those two columns.
    db.Exec("INSERT INTO t (number,name) VALUES (7,'seven')");
    tSQLiteStatement query(db, "SELECT number,name FROM t");
    // By default the reader throws when the result lacks a column it reads. Passing true makes it
    // tolerant, and fields without a column keep their earlier values, such as Small staying 99.
    EXPECT_THROW((tRowReader<tSample>{query, Sample}), tDatabaseError);
    const tRowReader<tSample> tolerant(query, Sample, true);
    ASSERT_TRUE(query.Step());
    tSample r;
    r.Small = 99;
    tolerant.Read(query, r);
    EXPECT_EQ(r.Number, 7);
    EXPECT_EQ(r.Name, "seven");
    EXPECT_EQ(r.Small, 99);
}

// Parameters are found by the columns' names, in whatever order the statement has them,
// also in the statement that writes many rows at once.
TEST_F(RowWriting, ValuesGoToTheirParametersInAnyOrderAndAroundLiterals) {
    // Values are given in this order, not in the order the statement lists its columns.
    const std::vector<std::string_view> columns = {"number", "name", "small"};
    // ":Number" differs in case from the column name and still binds. The literal 'x' sits between
    // the parameters, and the statement ends with ';'.
    const std::string_view sql = "INSERT INTO t (small,spare,number,name) VALUES (:small,'x',:Number,:name);";
    constexpr int rows = 300;  // groups of several rows, and single rows after the last group
    {
        tRowInserter row(db, sql, columns, rows);
        for (int i = 0; i < rows; ++i) {
            // The calls follow the order of columns: number, then name, then small.
            row.Int(i).Text(std::to_string(i)).Int(i % 7);
            row.EndRow();
        }
    }
    tSQLiteStatement q(db, "SELECT id,number,name,small,spare FROM t ORDER BY id");
    for (int i = 0; i < rows; ++i) {
        ASSERT_TRUE(q.Step());
        // Each id equals i + 1, which shows the rows were stored in the order EndRow was called.
        EXPECT_EQ(q.ColumnInt64(0), i + 1);
        EXPECT_EQ(q.ColumnInt64(1), i);
        EXPECT_EQ(q.ColumnText(2), std::to_string(i));
        EXPECT_EQ(q.ColumnInt64(3), i % 7);
        EXPECT_EQ(q.ColumnText(4), "x");
    }
    EXPECT_FALSE(q.Step());

    // An UPDATE names its key last.
    tRowInserter update(db, "UPDATE t SET name=:name,small=:small WHERE number=:number", columns);
    // The values follow the columns order again. number comes last in the statement as the WHERE
    // key, so the row whose number is 5 is updated.
    update.Int(5).Text("five").Int(55);
    update.EndRow();
    tSQLiteStatement five(db, "SELECT name,small FROM t WHERE number=5");
    ASSERT_TRUE(five.Step());
    EXPECT_EQ(five.ColumnText(0), "five");
    EXPECT_EQ(five.ColumnInt64(1), 55);
}

// Two inserters on the same table are used in turn; the ids show that rows keep the order of the
// EndRow calls across both.
TEST_F(RowWriting, RowsOfSeveralStatementsKeepTheirOrder) {
    const std::vector<std::string_view> columns = {"number"};
    tRowInserter a(db, "INSERT INTO t (number,name) VALUES (:number,'a')", columns);
    tRowInserter b(db, "INSERT INTO t (number,name) VALUES (:number,'b')", columns);
    for (int i = 0; i < 40; ++i) {
        (i % 3 == 0 ? b : a).Int(i).EndRow();
    }
    tSQLiteStatement q(db, "SELECT id,number,name FROM t ORDER BY id");
    for (int i = 0; i < 40; ++i) {
        ASSERT_TRUE(q.Step());
        EXPECT_EQ(q.ColumnInt64(0), i + 1);
        EXPECT_EQ(q.ColumnInt64(1), i);
        EXPECT_EQ(q.ColumnText(2), i % 3 == 0 ? "b" : "a");
    }
}

TEST_F(RowWriting, ColumnsAndValuesMustMatchTheParameters) {
    const std::string_view sql = "INSERT INTO t (number,name) VALUES (:number,:name)";
    using tNames = std::vector<std::string_view>;
    // The cases are too few columns, one extra, a wrong name, and a duplicate, each checked
    // against the parameters :number and :name.
    for (const tNames& columns : {tNames{"number"}, tNames{"number", "name", "small"}, tNames{"number", "small"},
                                  tNames{"number", "number"}}) {
        SCOPED_TRACE(columns.size());
        EXPECT_THROW((tRowInserter{db, sql, columns}), tAssertionError);
        // A refused inserter leaves no statement open: the connection still closes.
        EXPECT_THROW((tRowInserter{db, sql, columns, 128}), tAssertionError);
    }
    {
        tRowInserter row(db, sql, {"number", "name"}, 2);
        // Ending a row after only one of its two values throws. Once the row is filled, a further
        // value also throws.
        row.Int(1);
        EXPECT_THROW(row.EndRow(), tAssertionError);
        row.Text("one");
        EXPECT_THROW(row.Int(3), tAssertionError);
    }
    // Closing succeeds even after an inserter was left with an unfinished row.
    EXPECT_NO_THROW(db.Close());
}

}  // namespace
}  // namespace morwick
