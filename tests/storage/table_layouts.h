/*
 * Gathers a plain description of each table that is written through column descriptors, so tests
 * can check it against the schema without the record types. ColumnLayouts turns each tColumn into
 * a tColumnLayout. TableLayout pairs a table's generic Insert with the columns WrittenColumns
 * returns for it. DescribedTables builds the layouts of seventeen tables and then adjusts two of
 * them: FileStatistics also gets its update statement, and BlockChainEntries gets one insert for
 * each row shape in place of the generic one.
 */
#pragma once
// The tables the program writes through column descriptors, seen without their record
// types: every stored column with its declaration, and the statements that write rows.
#include <span>
#include <string_view>
#include <vector>

#include "storage/conversationtables.h"
#include "storage/filestatus.h"
#include "storage/inteldb_tables.h"
#include "storage/tablecolumns.h"

namespace morwick {

// Written and Read only record whether the descriptor has a Write or Read function set. They say
// nothing about what those functions do.
struct tColumnLayout {
    std::string_view Name;
    std::string_view Declared;
    tColumnKind Kind;
    bool Written = false;
    bool Read = false;
};

// A statement and the columns it is given values for, in order.
struct tStatementLayout {
    std::string_view Sql;
    std::vector<std::string_view> Columns;
};

struct tTableLayout {
    std::string_view Name;
    // Each column of a statement must appear here for a test to find its declaration.
    std::vector<tColumnLayout> Columns;  // every stored column after id
    std::vector<tStatementLayout> Statements;
};

template <typename R>
std::vector<tColumnLayout> ColumnLayouts(std::span<const tColumn<R>> Columns) {
    std::vector<tColumnLayout> out;
    // A null Write or Read pointer becomes false, and any other pointer becomes true.
    for (const tColumn<R>& c : Columns) out.push_back({c.Name, c.Declared, c.Kind, c.Write != nullptr, c.Read != nullptr});
    return out;
}

template <typename R>
tTableLayout TableLayout(const tRecordTable<R>& Table) {
    // This gives exactly one statement per table. Its column order is whatever WrittenColumns
    // returns for the table's descriptors.
    return {Table.Name, ColumnLayouts(Table.Columns), {{Table.Insert, WrittenColumns(Table.Columns)}}};
}

inline std::vector<tTableLayout> DescribedTables() {
    std::vector<tTableLayout> tables = {
        TableLayout(MACEndpointsTable),    TableLayout(MACConversationsTable),  TableLayout(IPv4EndpointsTable),
        TableLayout(IPv4ConversationsTable), TableLayout(IPv6EndpointsTable), TableLayout(IPv6ConversationsTable),
        TableLayout(TCPConversationsTable), TableLayout(UDPConversationsTable), TableLayout(NameResolutionTable),
        TableLayout(FilelistTable),          TableLayout(FileStatisticsTable),  TableLayout(PCAPngStatisticsTable),
        TableLayout(BlockChainEntriesTable), TableLayout(NRBEntriesIPv4Table),  TableLayout(NRBEntriesIPv6Table),
        TableLayout(FrameCommentsTable),     TableLayout(MessagesTable),
    };
    // The tables are matched by name, so these adjustments take effect only if those table names
    // are present in the list above.
    for (tTableLayout& t : tables) {
        if (t.Name == FileStatisticsTable.Name)
            t.Statements.push_back({UpdateFileStatistics, WrittenColumns(FileStatisticsTable.Columns)});
        if (t.Name == BlockChainEntriesTable.Name) {
            // Block chain rows come in several shapes, each with its own insert. The single
            // generic insert is removed so that only the per-shape statements remain.
            t.Statements.clear();
            // Each shape binds the common block columns followed by its own columns, in the order
            // WrittenColumns returns them.
            for (const tBlockRowShape& shape : BlockRowShapes)
                t.Statements.push_back({shape.Insert, WrittenColumns(BlockCommonColumns, shape.Columns)});
        }
    }
    return tables;
}

}  // namespace morwick
