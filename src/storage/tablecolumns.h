#pragma once
// Column descriptors: one row per stored column of a table, giving the column's name, its
// declaration in the schema script, the form of its value and how the value travels
// between a record and the database. Writing a row and reading one back are loops over a
// table's descriptor list, so the facts of a column stand in its row alone; the storage
// tests hold every list to the table's statements and to the schema script.
#include <algorithm>
#include <array>
#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/addresses.h"
#include "base/addresstext.h"
#include "base/conversation_types.h"
#include "base/datetime.h"
#include "storage/sqlite.h"
#include "storage/tablewriter.h"

namespace morwick {

// The form of a column's value.
enum class tColumnKind : uint8_t {
    Int,
    Bool,
    Marker,      // one marker of the record's marker set, 0 or 1
    Time,        // a date-time, as the database's date-time text
    Text,
    MAC,         // a MAC address as "aa:bb:cc:dd:ee:ff"
    IPText,      // an IPv4, IPv6 or either address as its ValueAsString text
    NotWritten,  // left to its default (or to the statement's own value) by the program
};

// What a row's values may take besides its record.
struct tRowContext {
    int64_t FileID = 0;    // the file's Filelist id
    int64_t Sequence = 0;  // the row's number among the file's rows (block chain entries)
};

template <typename R>
struct tColumn {
    using tWrite = void (*)(tRowInserter&, const R&, const tRowContext&);
    using tRead = void (*)(const tSQLiteStatement&, int Column, R&, const tRowContext&);

    std::string_view Name;      // as the schema script writes it
    std::string_view Declared;  // the rest of its line in the script ("BIGINT DEFAULT 0")
    tColumnKind Kind = tColumnKind::NotWritten;
    tWrite Write = nullptr;  // binds the record's value; null for a column no INSERT names
    tRead Read = nullptr;    // sets the record from the column; null for a column not read back
};

// A table written from one record kind: every column after "id" in the script's order.
template <typename R>
struct tRecordTable {
    std::string_view Name;    // as the schema script writes it
    std::string_view Insert;  // its INSERT statement: the written columns, in their order
    std::string_view Select;  // the rows of one file, when the program reads them back
    std::span<const tColumn<R>> Columns;
};

namespace columnvalue {

template <typename T>
concept IPAddressValue = std::same_as<T, tIPv4Address> || std::same_as<T, tIPv6Address> || std::same_as<T, tIPAddress>;

template <typename T>
constexpr tColumnKind KindOf() {
    if constexpr (std::same_as<T, bool>) return tColumnKind::Bool;
    else if constexpr (std::integral<T>) return tColumnKind::Int;
    else if constexpr (std::same_as<T, tDateTime>) return tColumnKind::Time;
    else if constexpr (std::same_as<T, tMACAddress>) return tColumnKind::MAC;
    else if constexpr (IPAddressValue<T>) return tColumnKind::IPText;
    else if constexpr (std::same_as<T, tInterfaceFileIDList>) return tColumnKind::Text;
    else {
        static_assert(std::is_convertible_v<const T&, std::string_view>, "a column holds a number, date-time or text");
        return tColumnKind::Text;
    }
}

inline void Write(tRowInserter& Row, bool Value) { Row.Bool(Value); }
template <std::integral T>
    requires(!std::same_as<T, bool>)
void Write(tRowInserter& Row, T Value) {
    Row.Int(static_cast<int64_t>(Value));
}
inline void Write(tRowInserter& Row, tDateTime Value) { Row.Time(Value); }
inline void Write(tRowInserter& Row, std::string_view Value) { Row.Text(Value); }
inline void Write(tRowInserter& Row, const tMACAddress& Value) { Row.MAC(Value); }
template <IPAddressValue T>
void Write(tRowInserter& Row, const T& Value) {
    // IPv4 addresses, most of a scan's, are written straight into the row.
    const tIPv4Address* v4 = nullptr;
    if constexpr (std::same_as<T, tIPv4Address>) v4 = &Value;
    else if constexpr (std::same_as<T, tIPAddress>) v4 = Value.IPVersion == 6 ? nullptr : &Value.IPv4Address;
    if (v4 == nullptr) {
        Row.Text(Value.ValueAsString());
        return;
    }
    Row.WrittenText(addresstext::MaxIPv4Text, [&](char* At) { return addresstext::WriteIPv4(At, v4->ValueAsLong); });
}
// An interface list as InterfaceListToString gives it; a list of one entry, what a scan
// writes, straight into the row.
inline void Write(tRowInserter& Row, const tInterfaceFileIDList& Value) {
    if (const tInterfaceFileIDEntry* one = Value.SoleEntry())
        Row.WrittenText(tInterfaceFileIDEntry::MaxText, [&](char* At) { return one->WriteText(At); });
    else
        Row.Text(InterfaceListToString(Value));
}

inline void Read(const tSQLiteStatement& Q, int Column, bool& Value) { Value = Q.ColumnBool(Column); }
template <std::integral T>
void Read(const tSQLiteStatement& Q, int Column, T& Value) {
    Value = static_cast<T>(Q.ColumnInt64(Column));
}
inline void Read(const tSQLiteStatement& Q, int Column, tDateTime& Value) { Value = Q.ColumnDateTime(Column); }
inline void Read(const tSQLiteStatement& Q, int Column, std::string& Value) { Value = Q.ColumnText(Column); }
inline void Read(const tSQLiteStatement& Q, int Column, tMACAddress& Value) {
    Value.setfromString(Q.ColumnText(Column), ":");
}
// Stored addresses carry no mask: IPv4 ones get 32 bits, IPv6 ones a prefix of 64, and an
// address of either version the default of its version.
inline void Read(const tSQLiteStatement& Q, int Column, tIPv4Address& Value) {
    Value.setValueFromString(Q.ColumnText(Column), 32);
}
inline void Read(const tSQLiteStatement& Q, int Column, tIPv6Address& Value) {
    Value.setValueFromString(Q.ColumnText(Column), 64);
}
inline void Read(const tSQLiteStatement& Q, int Column, tIPAddress& Value) {
    Value.setValueFromString(Q.ColumnText(Column), 0);
}

}  // namespace columnvalue

// The ways a column of records of type R is described. Access and Get are captureless
// lambdas that reach the record's members by name, so a descriptor does not care in which
// struct of the record a member is declared.
template <typename R>
struct tColumns {
    using tCol = tColumn<R>;
    using tRead = typename tCol::tRead;

    // A member, written and read back as it is: Access is [](auto& r) -> auto& { return r.X; }.
    // The kind follows from the member's type.
    template <typename Access>
    static constexpr tCol Member(std::string_view Name, std::string_view Declared, Access) {
        using T = std::remove_cvref_t<decltype(Access{}(std::declval<const R&>()))>;
        return {Name, Declared, columnvalue::KindOf<T>(),
                [](tRowInserter& Row, const R& r, const tRowContext&) { columnvalue::Write(Row, Access{}(r)); },
                [](const tSQLiteStatement& Q, int Column, R& r, const tRowContext&) {
                    columnvalue::Read(Q, Column, Access{}(r));
                }};
    }
    // A member that is written but not read back.
    template <typename Access>
    static constexpr tCol WriteOnly(std::string_view Name, std::string_view Declared, Access A) {
        tCol column = Member(Name, Declared, A);
        column.Read = nullptr;
        return column;
    }
    // A member that is read but written by other statements than the table's INSERT.
    template <typename Access>
    static constexpr tCol ReadOnly(std::string_view Name, std::string_view Declared, Access A) {
        tCol column = Member(Name, Declared, A);
        column.Write = nullptr;
        return column;
    }
    // A value made from the record and the row's context: Get is
    // [](const auto& r, const tRowContext& c) { return ...; }, its result type the kind.
    // Read, when given, puts a stored value back into the record.
    template <typename Get>
    static constexpr tCol Computed(std::string_view Name, std::string_view Declared, Get, tRead Read = nullptr) {
        using T = std::remove_cvref_t<std::invoke_result_t<Get, const R&, const tRowContext&>>;
        return {Name, Declared, columnvalue::KindOf<T>(),
                [](tRowInserter& Row, const R& r, const tRowContext& Context) {
                    columnvalue::Write(Row, Get{}(r, Context));
                },
                Read};
    }
    // A tFrameTimeStamp member (Access as for Member) as the two columns every time stamp
    // of the schema takes: its date-time and its nanoseconds.
    template <typename Access>
    static constexpr std::array<tCol, 2> TimeStamp(std::string_view TimeColumn, std::string_view NanoColumn, Access) {
        return {Member(TimeColumn, "DATETIME", [](auto& r) -> auto& { return Access{}(r).datetime; }),
                Member(NanoColumn, "INTEGER DEFAULT 0", [](auto& r) -> auto& { return Access{}(r).nanoseconds; })};
    }
    // The file's id from the row's context; records know their file without it.
    static constexpr tCol FileID(std::string_view Declared) {
        return Computed("fileid", Declared, [](const R&, const tRowContext& Context) { return Context.FileID; });
    }
    // A column the program leaves to its default.
    static constexpr tCol NotWritten(std::string_view Name, std::string_view Declared) {
        return {Name, Declared, tColumnKind::NotWritten, nullptr, nullptr};
    }
};

// Descriptor lists put together from parts, in order.
template <typename T, size_t... N>
constexpr std::array<T, (N + ...)> JoinColumns(const std::array<T, N>&... Parts) {
    std::array<T, (N + ...)> all{};
    size_t at = 0;
    ((std::copy(Parts.begin(), Parts.end(), all.begin() + static_cast<std::ptrdiff_t>(at)), at += N), ...);
    return all;
}

// The names of the columns a statement writes, in order.
template <typename R>
std::vector<std::string_view> WrittenColumns(std::span<const tColumn<R>> Columns,
                                             std::span<const tColumn<R>> More = {}) {
    std::vector<std::string_view> names;
    for (auto part : {Columns, More})
        for (const tColumn<R>& c : part)
            if (c.Write) names.push_back(c.Name);
    return names;
}

// Binds the values of Record's written columns to the inserter's current row.
template <typename R>
void WriteColumns(tRowInserter& Row, std::span<const tColumn<R>> Columns, const R& Record, const tRowContext& Context) {
    for (const tColumn<R>& c : Columns)
        if (c.Write) c.Write(Row, Record, Context);
}

template <typename R>
void WriteRow(tRowInserter& Row, std::span<const tColumn<R>> Columns, const R& Record, const tRowContext& Context) {
    WriteColumns(Row, Columns, Record, Context);
    Row.EndRow();
}

// Writes one record with Sql (an INSERT, or an UPDATE of the record's row).
template <typename R>
void WriteRecord(tSQLiteConnection& Database, std::string_view Sql, std::span<const tColumn<R>> Columns,
                 const R& Record, const tRowContext& Context) {
    tRowInserter row(Database, Sql, WrittenColumns(Columns));
    WriteRow(row, Columns, Record, Context);
}

// Reads the rows of a statement into records: the result column of every read descriptor
// is looked up once. A column the statement does not return is an error, or, when
// MissingColumnsStayDefault, leaves its member as the record had it.
template <typename R>
class tRowReader {
public:
    tRowReader(const tSQLiteStatement& Query, std::span<const tColumn<R>> Columns,
               bool MissingColumnsStayDefault = false)
        : priv_columns(Columns) {
        priv_index.reserve(Columns.size());
        for (const tColumn<R>& c : Columns) {
            int index = -1;
            if (c.Read) index = MissingColumnsStayDefault ? Query.FindColumn(c.Name) : Query.ColumnIndex(c.Name);
            priv_index.push_back(index);
        }
    }
    void Read(const tSQLiteStatement& Query, R& Record, const tRowContext& Context = {}) const {
        for (size_t i = 0; i < priv_columns.size(); ++i)
            if (priv_index[i] >= 0) priv_columns[i].Read(Query, priv_index[i], Record, Context);
    }

private:
    std::span<const tColumn<R>> priv_columns;
    std::vector<int> priv_index;  // by descriptor; -1 for one not read
};

// The task of writing a table's records (a map of key and record, iterated in its order)
// with the table's INSERT statement.
// The table's name as its INSERT statement gives it.
template <typename R>
std::string_view TableNameOf(const tRecordTable<R>& Table) {
    constexpr std::string_view prefix = "INSERT INTO ";
    const std::string_view rest = Table.Insert.substr(prefix.size());
    return rest.substr(0, rest.find(' '));
}

template <typename R, typename Map>
tTableTask MakeTableTask(const tRecordTable<R>& Table, const Map& Records, const tRowContext& Context) {
    tTableTask task;
    task.Table = TableNameOf(Table);
    task.Rows = Records.size();
    task.Cost = task.Rows * WrittenColumns(Table.Columns).size();
    task.Write = [&Table, &Records, Context](tSQLiteConnection& Database) {
        if (Records.empty()) return;
        tRowInserter row(Database, Table.Insert, WrittenColumns(Table.Columns), static_cast<size_t>(Records.size()));
        for (const auto& [key, record] : Records) WriteRow(row, Table.Columns, record, Context);
    };
    return task;
}

}  // namespace morwick
