#pragma once
// Writing rows into the tables of a database: one prepared INSERT per table, bound row by
// row (tRowInserter), and the tables of one store written in one transaction, or, for a
// large store, about half of them by a second thread into a side file copied over after
// (WriteTables).
#include <sqlite3.h>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/addresses.h"
#include "base/datetime.h"
#include "base/errors.h"
#include "storage/sqlite.h"

namespace morwick {

// Writes the rows of one table with one statement prepared once. The statement names
// one parameter per column (":fileid"); the inserter is given the columns in the order
// their values will come, finds each column's parameter once (names compared without
// regard to case, as SQLite compares column names), and from then on binds value after
// value by position. A column without its parameter, a parameter without its column, or a
// row with too few or too many values is an error, never a shifted row.
//
// When the number of rows is known, rows go in groups: a second statement with the same
// columns takes a group of rows of positional parameters at once, which spares SQLite the
// start and end of a statement (cursors, the AUTOINCREMENT counter) for all but one row of
// each group. Rows keep their order, so they get the same ids as one by one. The rows after
// the last full group use the one-row statement. Without a number each row runs the
// statement when it ends, so rows of several statements keep their order among each other.
//
// Preparing the group statement costs in proportion to its rows, and a small table never
// earns that back: a table of Rows rows takes groups of the largest power of two up to
// half the square root of Rows (at most MaxRowsPerGroup). Measured on whole scans: a few
// thousand rows do best in groups of about 16, tens of thousands in the largest.
class tRowInserter {
public:
    static constexpr int MaxRowsPerGroup = 64;

    static int GroupRowsFor(size_t Rows) {
        int group = 1;
        while (group < MaxRowsPerGroup && size_t{4} * (2 * group) * (2 * group) <= Rows) group *= 2;
        return group;
    }

    // Rows are written one by one.
    tRowInserter(tSQLiteConnection& Database, std::string_view Sql, const std::vector<std::string_view>& Columns)
        : tRowInserter(Database, Sql, Columns, 0, false) {}
    // Exactly Rows rows will be written.
    tRowInserter(tSQLiteConnection& Database, std::string_view Sql, const std::vector<std::string_view>& Columns,
                 size_t Rows)
        : tRowInserter(Database, Sql, Columns, Rows, true) {}
    // The statements are the connection's, kept for the next inserter of the same table.
    ~tRowInserter() {
        sqlite3_reset(priv_single);
        sqlite3_reset(priv_group);
    }
    tRowInserter(const tRowInserter&) = delete;
    tRowInserter& operator=(const tRowInserter&) = delete;

    // The next column's value.
    tRowInserter& Int(int64_t Value) {
        Check(sqlite3_bind_int64(priv_stmt, Next(), Value));
        return *this;
    }
    tRowInserter& Bool(bool Value) { return Int(Value ? 1 : 0); }
    tRowInserter& Text(std::string_view Value) {
        const int index = Next();
        const char* data = Value.data() ? Value.data() : "";
        if (char* at = Reserve(Value.size())) {
            // Kept in the inserter's buffer until the statement has run, so SQLite need
            // not copy it.
            std::memcpy(at, data, Value.size());
            priv_textsused += Value.size();
            Check(sqlite3_bind_text64(priv_stmt, index, at, Value.size(), SQLITE_STATIC, SQLITE_UTF8));
        } else {
            Check(sqlite3_bind_text64(priv_stmt, index, data, Value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
        }
        return *this;
    }
    // A text that Write(char* At) writes at At (at most MaxSize bytes) and whose length it
    // returns: written straight into the row's buffer while there is room.
    template <typename F>
    tRowInserter& WrittenText(size_t MaxSize, F Write) {
        if (char* at = Reserve(MaxSize)) return BindWritten(at, Write(at));
        std::string text(MaxSize, '\0');
        text.resize(Write(text.data()));
        return Text(text);
    }
    tRowInserter& Time(tDateTime Value) {
        return WrittenText(DBTextBufferSize, [&](char* at) { return DateTimeToDBText(Value, at); });
    }
    // A MAC address as "aa:bb:cc:dd:ee:ff" (lower case).
    tRowInserter& MAC(const tMACAddress& Value) {
        return WrittenText(17, [&](char* at) {
            static constexpr char digits[] = "0123456789abcdef";
            for (size_t i = 0; i < 6; ++i) {
                if (i > 0) at[3 * i - 1] = ':';
                at[3 * i] = digits[Value.RangeBytes[i] >> 4];
                at[3 * i + 1] = digits[Value.RangeBytes[i] & 0xF];
            }
            return size_t{17};
        });
    }

    // Ends the row; the statement runs when its last row is complete.
    void EndRow() {
        if (priv_next != priv_count)
            throw tAssertionError(fmt::format("Row with {} of {} values for \"{}\" (tRowInserter.EndRow)",
                                              priv_next, priv_count, sqlite3_sql(priv_single)));
        if (priv_counted && priv_remaining == 0)
            throw tAssertionError(fmt::format("More rows than announced for \"{}\" (tRowInserter.EndRow)",
                                              sqlite3_sql(priv_single)));
        priv_next = 0;
        if (priv_counted) --priv_remaining;
        if (++priv_rowsbound < priv_stmtrows) return;
        const int rc = sqlite3_step(priv_stmt);
        if (rc != SQLITE_DONE) {
            const std::string msg = sqlite3_errmsg(priv_db);
            sqlite3_reset(priv_stmt);
            throw tDatabaseError(fmt::format("{} (tRowInserter.EndRow)", msg));
        }
        sqlite3_reset(priv_stmt);
        Choose();
    }

private:
    // Texts of one row normally take a fraction of this; a longer one is copied by SQLite.
    static constexpr size_t TextBytesPerRow = 1024;

    tRowInserter(tSQLiteConnection& Database, std::string_view Sql, const std::vector<std::string_view>& Columns,
                 size_t Rows, bool Counted)
        : priv_connection(Database), priv_db(Database.Handle()), priv_remaining(Rows), priv_counted(Counted) {
        if (!priv_db) throw tDatabaseError("Database not open (tRowInserter.Prepare)");
        // The destructor does not run for a constructor that throws: statements taken
        // before a mismatch are reset here.
        try {
            priv_single = Prepare(Sql);
            priv_count = sqlite3_bind_parameter_count(priv_single);
            FindParameters(Columns);
            const int limit = sqlite3_limit(priv_db, SQLITE_LIMIT_VARIABLE_NUMBER, -1);
            if (Counted && priv_count > 0) {
                priv_grouprows = std::min(GroupRowsFor(Rows), limit / priv_count);
                if (priv_grouprows > 1 && Rows >= static_cast<size_t>(priv_grouprows)) {
                    const std::string group = GroupStatement(Sql, priv_grouprows);
                    if (!group.empty()) priv_group = Prepare(group);
                }
            }
            priv_texts.resize(static_cast<size_t>(std::max(priv_grouprows, 1)) * TextBytesPerRow);
            Choose();
        } catch (...) {
            sqlite3_reset(priv_group);
            sqlite3_reset(priv_single);
            throw;
        }
    }
    // The parameter of every column, by the column's place: each parameter belongs to
    // exactly one column.
    void FindParameters(const std::vector<std::string_view>& Columns) {
        if (Columns.size() != static_cast<size_t>(priv_count))
            throw tAssertionError(fmt::format("{} columns for the {} parameters of \"{}\" (tRowInserter)",
                                              Columns.size(), priv_count, sqlite3_sql(priv_single)));
        priv_parameters.reserve(Columns.size());
        for (std::string_view column : Columns) {
            int found = 0;
            for (int i = 1; i <= priv_count && found == 0; ++i) {
                const char* name = sqlite3_bind_parameter_name(priv_single, i);
                if (name && name[0] != '\0' && SameName(name + 1, column)) found = i;
            }
            if (found == 0 || std::find(priv_parameters.begin(), priv_parameters.end(), found) != priv_parameters.end())
                throw tAssertionError(fmt::format("No parameter of its own for column {} in \"{}\" (tRowInserter)",
                                                  column, sqlite3_sql(priv_single)));
            priv_parameters.push_back(found);
        }
    }
    static bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
    static bool SameName(std::string_view a, std::string_view b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                   return (x >= 'A' && x <= 'Z' ? x + 32 : x) == (y >= 'A' && y <= 'Z' ? y + 32 : y);
               });
    }
    // The INSERT statement for Rows rows: the one-row statement's value list repeated, each
    // parameter written as "?" (numbered by position, so row r's parameter i is
    // r * count + i); empty when the statement has no value list of that form.
    static std::string GroupStatement(std::string_view Sql, int Rows) {
        const size_t values = Sql.find(" VALUES (");
        const size_t close = Sql.rfind(')');
        if (values == std::string_view::npos || close == std::string_view::npos || close < values) return {};
        const std::string_view list = Sql.substr(values + 8, close + 1 - (values + 8));
        std::string tuple;
        for (size_t i = 0; i < list.size(); ++i) {
            if (list[i] != ':') {
                tuple += list[i];
                continue;
            }
            tuple += '?';
            while (i + 1 < list.size() && IsNameChar(list[i + 1])) ++i;
        }
        std::string group(Sql.substr(0, values));
        group += " VALUES ";
        for (int r = 0; r < Rows; ++r) {
            if (r > 0) group += ',';
            group += tuple;
        }
        return group;
    }
    // Prepared once per connection: a merge writes the same tables file after file.
    sqlite3_stmt* Prepare(std::string_view Sql) { return priv_connection.KeptStatement(Sql); }
    // The statement for the next rows: a whole group while one is left, else one row.
    void Choose() {
        const bool group = priv_group && priv_remaining >= static_cast<size_t>(priv_grouprows);
        priv_stmt = group ? priv_group : priv_single;
        priv_stmtrows = group ? priv_grouprows : 1;
        priv_rowsbound = 0;
        priv_textsused = 0;
    }
    // Room for Size bytes in the text buffer, or null when it is full.
    char* Reserve(size_t Size) {
        return Size <= priv_texts.size() - priv_textsused ? priv_texts.data() + priv_textsused : nullptr;
    }
    // Binds Size bytes that were written at the start of the free part of the buffer.
    tRowInserter& BindWritten(const char* At, size_t Size) {
        const int index = Next();
        priv_textsused += Size;
        Check(sqlite3_bind_text64(priv_stmt, index, At, Size, SQLITE_STATIC, SQLITE_UTF8));
        return *this;
    }
    // The statement's index of the row's next value.
    int Next() {
        const int column = priv_next++;
        if (column >= priv_count)
            throw tAssertionError(fmt::format("More than {} values in a row for \"{}\" (tRowInserter.Bind)",
                                              priv_count, sqlite3_sql(priv_single)));
        return priv_rowsbound * priv_count + priv_parameters[static_cast<size_t>(column)];
    }
    void Check(int Code) const {
        if (Code != SQLITE_OK) Fail(fmt::format("tRowInserter.Bind value {}", priv_next));
    }
    [[noreturn]] void Fail(std::string_view Context) const {
        throw tDatabaseError(fmt::format("{} ({})", sqlite3_errmsg(priv_db), Context));
    }

    tSQLiteConnection& priv_connection;
    sqlite3* priv_db = nullptr;
    sqlite3_stmt* priv_single = nullptr;  // one row, named parameters
    sqlite3_stmt* priv_group = nullptr;   // priv_grouprows rows, positional parameters; may be null
    sqlite3_stmt* priv_stmt = nullptr;    // the one being bound
    int priv_count = 0;                   // parameters of one row
    int priv_grouprows = 0;
    int priv_stmtrows = 1;   // rows of priv_stmt
    int priv_rowsbound = 0;  // complete rows bound to priv_stmt
    int priv_next = 0;       // values given for the current row
    size_t priv_remaining = 0;
    bool priv_counted = false;         // priv_remaining is the number of rows still to come
    std::vector<int> priv_parameters;  // by column: the one-row statement's parameter index
    // The texts bound to priv_stmt; SQLite reads them in place when it runs.
    std::vector<char> priv_texts;
    size_t priv_textsused = 0;
};

// One table's part of writing a store: its rows, written by Write (storage/tablecolumns.h
// makes the tasks of the tables it describes).
struct tTableTask {
    std::string_view Table;  // as the INSERT statement names it
    size_t Rows = 0;
    size_t Cost = 0;  // rows times values per row, for sharing the work out
    std::function<void(tSQLiteConnection&)> Write;
};

// Writes every task's rows into Database, then runs Finish; all in one transaction, or
// (with a side database path and enough rows) in two: the tables of about half the work
// are written by a second thread into the side file meanwhile and copied over in the
// second transaction, which also runs Finish. SQLite copies whole pages of a table into
// an empty one with the same definition, so each row ends up as if written here, with the
// same row id. A failure leaves Finish undone; the side file is removed in any case.
void WriteTables(tSQLiteConnection& Database, const std::vector<tTableTask>& Tasks, const std::string& SidePath,
                 const std::function<void()>& Finish);

// Runs Work in one transaction of Database with the database file at Path attached under
// the schema name Schema, and detaches it again whatever happens.
void InTransactionWithAttached(tSQLiteConnection& Database, const std::string& Path, std::string_view Schema,
                               const std::function<void()>& Work);

}  // namespace morwick
