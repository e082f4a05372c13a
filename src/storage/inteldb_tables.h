#pragma once
// The file-level tables of a meta database that the manager (storage/inteldb_manager.h)
// writes and reads: each table's statements and the descriptor of every column
// (storage/tablecolumns.h).
#include <cstdint>
#include <span>
#include <string_view>

#include "base/timestamps.h"
#include "loader/pcapng_structures.h"
#include "storage/inteldb_manager.h"
#include "storage/tablecolumns.h"

namespace morwick {

// Insert is the INSERT of a file's first row; UpdateFileStatistics rewrites the row.
extern const tRecordTable<tGeneralTraceStats> FileStatisticsTable;
extern const std::string_view UpdateFileStatistics;

extern const tRecordTable<tPCAPNGStatistic> PCAPngStatisticsTable;

// Every block chain entry's row holds the common columns, and the columns of its block
// type as one of BlockRowShapes says; BlockChainEntriesTable lists all of them (its Insert
// is the statement of the common-only types).
extern const tRecordTable<tBlockChainEntry> BlockChainEntriesTable;
extern const std::span<const tColumn<tBlockChainEntry>> BlockCommonColumns;
struct tBlockRowShape {
    int32_t BlockType;  // 0: the types that store the common columns alone (IsCommonOnlyBlockType)
    std::string_view Insert;
    std::span<const tColumn<tBlockChainEntry>> Columns;  // the type's own, after the common ones
};
extern const std::span<const tBlockRowShape> BlockRowShapes;
// The shape of a block type's row; null for a type that is not written.
const tBlockRowShape* BlockRowShapeOf(int32_t BlockType);

// The NRB entries of either version, one table.
extern const tRecordTable<tSimpleIPv4NameResolutionEntry> NRBEntriesIPv4Table;
extern const tRecordTable<tSimpleIPv6NameResolutionEntry> NRBEntriesIPv6Table;

extern const tRecordTable<tPCAPNGPacketComment> FrameCommentsTable;
extern const tRecordTable<tStoredMessage> MessagesTable;

}  // namespace morwick
