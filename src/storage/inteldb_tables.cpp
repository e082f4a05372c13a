// The file-level tables of a meta database: statements and column descriptors.
#include "storage/inteldb_tables.h"

#include <fmt/format.h>

#include <array>
#include <string>

#include "base/codes.h"
#include "platform/guid.h"

namespace morwick {
namespace {

// ---- Statements ----

constexpr std::string_view kUpdateStatisticsText =
    "UPDATE filestatistics SET firstframetime=:firstframetime,firstframetimenanosecs=:firstframetimenanosecs,"
    "firstframeoffset=:firstframeoffset,lastframetime=:lastframetime,lastframetimenanosecs=:lastframetimenanosecs,"
    "lastframeoffset=:lastframeoffset,minframesize=:minframesize,maxframesize=:maxframesize,"
    "averageframesize=:averageframesize,framecount=:framecount,totalframebytes=:totalframebytes,"
    "totalwirebytes=:totalwirebytes,isFrameSliced=:isFrameSliced,SliceIsConstant=:SliceIsConstant,"
    "SliceSize=:SliceSize,TimeOrderIsCorrect=:TimeOrderIsCorrect,OutOfTimeFrames=:OutOfTimeFrames "
    "WHERE fileid=:fileid;";

// Names the same columns as FileStatisticsColumns, in the same order apart from letter case, so a
// column added there must be added here and in the UPDATE text too.
constexpr std::string_view kInsertStatistics =
    "INSERT INTO filestatistics (fileid,firstframetime,firstframetimenanosecs,firstframeoffset,lastframetime,"
    "lastframetimenanosecs,lastframeoffset,minframesize,maxframesize,averageframesize,framecount,"
    "totalframebytes,totalwirebytes,isFrameSliced,SliceIsConstant,SliceSize,TimeOrderIsCorrect,OutOfTimeFrames) "
    "VALUES (:fileid,:firstframetime,:firstframetimenanosecs,:firstframeoffset,:lastframetime,"
    ":lastframetimenanosecs,:lastframeoffset,:minframesize,:maxframesize,:averageframesize,:framecount,"
    ":totalframebytes,:totalwirebytes,:isFrameSliced,:SliceIsConstant,:SliceSize,:TimeOrderIsCorrect,"
    ":OutOfTimeFrames);";

// The eleven columns of PCAPngStatisticsColumns, in the same order; errortext is the only text
// column.
constexpr std::string_view kInsertPCAPngStatistics =
    "INSERT INTO pcapngfilestatistics (fileid,sectioncount,filepacketcount,fileinterfacecount,"
    "statisticblockcount,statpacketcount,statfilteracceptcount,statosdropcount,statusdeliveredcount,errorcode,"
    "errortext) VALUES (:fileid,:sectioncount,:filepacketcount,:fileinterfacecount,:statisticblockcount,"
    ":statpacketcount,:statfilteracceptcount,:statosdropcount,:statusdeliveredcount,:errorcode,:errortext);";

// Column list shared by every blockchainentries INSERT below, in the order of BlockCommon. It
// relies on adjacent string literals being joined, so it must stay a plain literal; both macros
// are undefined once the statements are built.
#define MORWICK_BCE_COLUMNS \
    "fileid,blocksequence,blocktypeid,sectionstartoffset,sectionendoffset,firstblockstartoffset," \
    "lastblockendoffset,blocklength,count"
// The parameter names are the column names with a colon, position for position with
// MORWICK_BCE_COLUMNS.
#define MORWICK_BCE_VALUES \
    ":fileid,:blocksequence,:blocktypeid,:sectionstartoffset,:sectionendoffset,:firstblockstartoffset," \
    ":lastblockendoffset,:blocklength,:count"

// Each typed INSERT is the common part followed by the type's own columns, the same ones its array
// below holds (SHBColumns here). Shapes pairs each statement with its array, so the two must
// change together.
constexpr std::string_view kInsertSHB =
    "INSERT INTO blockchainentries (" MORWICK_BCE_COLUMNS
    ",shb_majorversion,shb_minorversion,shb_byteordermagic,shb_sectionlength,shb_comment,shb_hardware,shb_os,"
    "shb_userappl,shb_guid) VALUES (" MORWICK_BCE_VALUES
    ",:shb_majorversion,:shb_minorversion,:shb_byteordermagic,:shb_sectionlength,:shb_comment,:shb_hardware,"
    ":shb_os,:shb_userappl,:shb_guid);";
// Common part plus the columns of IDBColumns.
constexpr std::string_view kInsertIDB =
    "INSERT INTO blockchainentries (" MORWICK_BCE_COLUMNS
    ",idb_index,idb_linktype,idb_snaplen,idb_name,idb_description,idb_tsresolution,idb_filter) VALUES (" MORWICK_BCE_VALUES
    ",:idb_index,:idb_linktype,:idb_snaplen,:idb_name,:idb_description,:idb_tsresolution,:idb_filter);";
// Common part plus the columns of ISBColumns.
constexpr std::string_view kInsertISB =
    "INSERT INTO blockchainentries (" MORWICK_BCE_COLUMNS
    ",isb_interfaceid,isb_timestamp,isb_starttime,isb_endtime,isb_received,isb_dropped) VALUES (" MORWICK_BCE_VALUES
    ",:isb_interfaceid,:isb_timestamp,:isb_starttime,:isb_endtime,:isb_received,:isb_dropped);";
// Common part plus the two counters of NRBColumns.
constexpr std::string_view kInsertNRB =
    "INSERT INTO blockchainentries (" MORWICK_BCE_COLUMNS
    ",nrb_ipv4recordcount,nrb_ipv6recordcount) VALUES (" MORWICK_BCE_VALUES
    ",:nrb_ipv4recordcount,:nrb_ipv6recordcount);";
// Common part plus the columns of DSBColumns.
constexpr std::string_view kInsertDSB =
    "INSERT INTO blockchainentries (" MORWICK_BCE_COLUMNS ",dsb_type,dsb_length) VALUES (" MORWICK_BCE_VALUES
    ",:dsb_type,:dsb_length);";
// Common columns alone: the statement of Shapes' zero entry and BlockChainEntriesTable's Insert. A
// row written with it gets no value from this statement for any type's own columns.
constexpr std::string_view kInsertCommonBlock =
    "INSERT INTO blockchainentries (" MORWICK_BCE_COLUMNS ") VALUES (" MORWICK_BCE_VALUES ");";

#undef MORWICK_BCE_COLUMNS
#undef MORWICK_BCE_VALUES

// ipversion is a literal in the statement, not a parameter, which is why NRBEntryColumns marks
// that column NotWritten; kInsertNRBv6 differs only in the 6.
constexpr std::string_view kInsertNRBv4 =
    "INSERT INTO nrbentries (fileid,ipversion,fqdn,address) VALUES (:fileid,4,:fqdn,:address);";
constexpr std::string_view kInsertNRBv6 =
    "INSERT INTO nrbentries (fileid,ipversion,fqdn,address) VALUES (:fileid,6,:fqdn,:address);";

constexpr std::string_view kInsertFrameComment =
    "INSERT INTO framecomments (fileid,frameid,comment) VALUES (:fileid,:frameid,:comment);";

// parameterlist is not in this list, matching its NotWritten descriptor in MessageColumns.
constexpr std::string_view kInsertMessage =
    "INSERT INTO messages (fileid,componentid,severity,messageid,messagetext,frameindex,codelocation) VALUES "
    "(:fileid,:componentid,:severity,:messageid,:messagetext,:frameindex,:codelocation);";

// Block types written with the common columns only: packet blocks and the other types
// that have a name but no columns of their own.
bool IsCommonOnlyBlockType(int32_t type) {
    // Only the listed values return true: 0x101 gives true, while 1 and 0 give false. Because 0
    // gives false, BlockRowShapeOf can never hand the zero entry of Shapes to type 0.
    switch (type) {
        case 2: case 3: case 6: case 7: case 8:
        case 0x101: case 0x102:
        case 0x201: case 0x202: case 0x203: case 0x204: case 0x205: case 0x206:
            return true;
        default:
            return false;
    }
}

// ---- FileStatistics ----

using FS = tColumns<tGeneralTraceStats>;
// The arguments follow the order of the INSERT's columns. Each TimeStamp call covers a seconds
// column and its nanoseconds column from one member, which is why it stands between the
// single-column arrays.
constexpr auto FileStatisticsColumns = JoinColumns(
    std::array{FS::FileID("INTEGER")},
    FS::TimeStamp("firstframetime", "firstframetimenanosecs", [](auto& r) -> auto& { return r.FirstFrameTime; }),
    std::array{FS::Member("firstframeoffset", "BIGINT DEFAULT 0", [](auto& r) -> auto& { return r.FirstFrameOffset; })},
    FS::TimeStamp("lastframetime", "lastframetimenanosecs", [](auto& r) -> auto& { return r.LastFrameTime; }),
    std::array{
        FS::Member("lastframeoffset", "BIGINT DEFAULT 0", [](auto& r) -> auto& { return r.LastFrameOffset; }),
        FS::Member("minframesize", "INTEGER DEFAULT 0", [](auto& r) -> auto& { return r.MinFrameSize; }),
        FS::Member("maxframesize", "INTEGER DEFAULT 0", [](auto& r) -> auto& { return r.MaxFrameSize; }),
        FS::Member("averageframesize", "INTEGER DEFAULT 0", [](auto& r) -> auto& { return r.AverageFrameSize; }),
        FS::Member("framecount", "INTEGER DEFAULT 0", [](auto& r) -> auto& { return r.FrameCount; }),
        FS::Member("totalframebytes", "INTEGER DEFAULT 0", [](auto& r) -> auto& { return r.TotalFrameBytes; }),
        FS::Member("totalwirebytes", "INTEGER DEFAULT 0", [](auto& r) -> auto& { return r.TotalWireBytes; }),
        FS::Member("isFrameSliced", "BOOL DEFAULT 0", [](auto& r) -> auto& { return r.isSliced; }),
        FS::Member("SliceIsConstant", "BOOL DEFAULT 1", [](auto& r) -> auto& { return r.SliceSizeConstant; }),
        FS::Member("slicesize", "INTEGER DEFAULT 0", [](auto& r) -> auto& { return r.SliceSize; }),
        FS::Member("TimeOrderIsCorrect", "BOOL DEFAULT 1", [](auto& r) -> auto& { return r.TimeOrderCorrect; }),
        FS::Member("OutOfTimeFrames", "INTEGER DEFAULT 0", [](auto& r) -> auto& { return r.OutOfTimeFrames; }),
    });

// ---- pcapngFileStatistics ----

// The counters keep all their bits; cutting them to 32 bits would store large captures'
// counts as negative numbers.
using PS = tColumns<tPCAPNGStatistic>;
// Same order as kInsertPCAPngStatistics. fileid comes from FileID with no member accessor, as in
// every table here.
constexpr tColumn<tPCAPNGStatistic> PCAPngStatisticsColumns[] = {
    PS::FileID("INTEGER DEFAULT 0"),
    PS::Member("sectioncount", "INTEGER DEFAULT 0", [](auto& r) -> auto& { return r.SectionCount; }),
    PS::Member("filepacketcount", "INTEGER DEFAULT 0", [](auto& r) -> auto& { return r.FilePacketCount; }),
    PS::Member("fileinterfacecount", "INTEGER DEFAULT 0", [](auto& r) -> auto& { return r.FileInterfaceCount; }),
    PS::Member("statisticblockcount", "INTEGER DEFAULT 0", [](auto& r) -> auto& { return r.StatisticBlocKCount; }),
    PS::Member("statpacketcount", "INTEGER DEFAULT 0", [](auto& r) -> auto& { return r.StatPacketCount; }),
    PS::Member("statfilteracceptcount", "INTEGER DEFAULT 0", [](auto& r) -> auto& { return r.StatFilterAcceptCount; }),
    PS::Member("statosdropcount", "INTEGER DEFAULT 0", [](auto& r) -> auto& { return r.StatOsDropCount; }),
    PS::Member("statusdeliveredcount", "INTEGER DEFAULT 0", [](auto& r) -> auto& { return r.StatUsrDeliveredCount; }),
    PS::Member("errorcode", "INTEGER DEFAULT 0", [](auto& r) -> auto& { return r.ErrorCode; }),
    PS::Member("errortext", "CHAR", [](auto& r) -> auto& { return r.ErrorText; }),
};

// ---- BlockChainEntries ----

using BC = tColumns<tBlockChainEntry>;
// The columns every block row starts with. blocksequence has no member: its value is the row
// context's Sequence, so the writer sets the order, not the entry. blocktypeid has both a writer
// and a reader, so reading refills BlockTypeName from the number as well.
constexpr std::array BlockCommon = {
    BC::FileID("INTEGER DEFAULT 0"),
    BC::Computed("blocksequence", "INTEGER DEFAULT 0",
                 [](const auto&, const tRowContext& Context) { return Context.Sequence; }),
    BC::Computed("blocktypeid", "INTEGER DEFAULT 0", [](const auto& e, const tRowContext&) { return e.BlockTypeID; },
                 [](const tSQLiteStatement& Q, int Column, tBlockChainEntry& e, const tRowContext&) {
                     // The column is read as 64 bits and narrowed to the 32-bit id before the name
                     // lookup, so BlockTypeName always follows the stored number.
                     e.BlockTypeID = static_cast<int32_t>(Q.ColumnInt64(Column));
                     e.BlockTypeName = std::string(BlockTypeIDToName(e.BlockTypeID));
                 }),
    BC::Member("sectionstartoffset", "BIGINT DEFAULT 0", [](auto& e) -> auto& { return e.SectionStartOffset; }),
    BC::Member("sectionendoffset", "BIGINT DEFAULT 0", [](auto& e) -> auto& { return e.SectionEndOffset; }),
    BC::Member("firstblockstartoffset", "BIGINT DEFAULT 0", [](auto& e) -> auto& { return e.FirstBlockStartOffset; }),
    BC::Member("lastblockendoffset", "BIGINT DEFAULT 0", [](auto& e) -> auto& { return e.LastBlockEndOffset; }),
    BC::Member("blocklength", "INTEGER DEFAULT 0", [](auto& e) -> auto& { return e.BlockLength; }),
    BC::Member("count", "BIGINT DEFAULT 0", [](auto& e) -> auto& { return e.Count; }),
};

// A section header's own columns. The section length is stored as text, written with
// SectionLengthToText and read back with TextToSectionLength; the GUID is stored in its string
// form.
constexpr std::array SHBColumns = {
    BC::Member("shb_majorversion", "INTEGER DEFAULT 0", [](auto& e) -> auto& { return e.SHBMajorVersion; }),
    BC::Member("shb_minorversion", "INTEGER DEFAULT 0", [](auto& e) -> auto& { return e.SHBMinorVersion; }),
    BC::Member("shb_byteordermagic", "INTEGER DEFAULT 0", [](auto& e) -> auto& { return e.SHBByteOrderMagic; }),
    BC::Computed("shb_sectionlength", "CHAR",
                 [](const auto& e, const tRowContext&) { return SectionLengthToText(e.SHBSectionLength); },
                 [](const tSQLiteStatement& Q, int Column, tBlockChainEntry& e, const tRowContext&) {
                     e.SHBSectionLength = TextToSectionLength(Q.ColumnText(Column));
                 }),
    BC::Member("shb_comment", "CHAR", [](auto& e) -> auto& { return e.SHBComment; }),
    BC::Member("shb_hardware", "CHAR", [](auto& e) -> auto& { return e.SHBHardware; }),
    BC::Member("shb_os", "CHAR", [](auto& e) -> auto& { return e.SHBOS; }),
    BC::Member("shb_userappl", "CHAR", [](auto& e) -> auto& { return e.SHBUserAppl; }),
    BC::Computed("shb_guid", "CHAR", [](const auto& e, const tRowContext&) { return GUIDToString(e.SHBGUID); },
                 [](const tSQLiteStatement& Q, int Column, tBlockChainEntry& e, const tRowContext&) {
                     const std::string guid = Q.ColumnText(Column);
                     // An empty or NULL column (ColumnText gives an empty string for both) leaves
                     // SHBGUID as the entry already holds it, instead of failing.
                     if (guid.empty()) return;
                     auto parsed = StringToGUID(guid);
                     if (!parsed) {
                         // Any other text that StringToGUID cannot parse aborts the read with a
                         // database error that quotes the text.
                         throw tDatabaseError(
                             fmt::format("Invalid GUID \"{}\" (tIntelDBManager.readPCAPngStatisticsFromDB)", guid));
                     }
                     e.SHBGUID = *parsed;
                 }),
};

// A stored filter is a libpcap filter text.
constexpr std::array IDBColumns = {
    BC::Member("idb_index", "INTEGER DEFAULT 0", [](auto& e) -> auto& { return e.IDBIndex; }),
    BC::Member("idb_linktype", "INTEGER DEFAULT 0", [](auto& e) -> auto& { return e.IDBLinkType; }),
    BC::Member("idb_snaplen", "INTEGER DEFAULT 0", [](auto& e) -> auto& { return e.IDBSnapLen; }),
    BC::Member("idb_name", "CHAR", [](auto& e) -> auto& { return e.IDBName; }),
    BC::Member("idb_description", "CHAR", [](auto& e) -> auto& { return e.IDBDescription; }),
    BC::Member("idb_tsresolution", "INTEGER DEFAULT 0", [](auto& e) -> auto& { return e.IDBTSResolution; }),
    BC::Computed("idb_filter", "CHAR",
                 [](const auto& e, const tRowContext&) { return std::string_view(e.IDBFilter.FilterString); },
                 [](const tSQLiteStatement& Q, int Column, tBlockChainEntry& e, const tRowContext&) {
                     // Reading always sets the filter type to cftLibPCAP, whatever type the entry
                     // had when written, since only the filter text is stored.
                     e.IDBFilter.FilterType = cftLibPCAP;
                     e.IDBFilter.FilterString = Q.ColumnText(Column);
                 }),
};

// Interface statistics: the interface id, three DATETIME times and the received and dropped
// counters, all plain member columns with no conversion in this table.
constexpr std::array ISBColumns = {
    BC::Member("isb_interfaceid", "INTEGER DEFAULT 0", [](auto& e) -> auto& { return e.ISBInterfaceID; }),
    BC::Member("isb_timestamp", "DATETIME", [](auto& e) -> auto& { return e.ISBTimestamp; }),
    BC::Member("isb_starttime", "DATETIME", [](auto& e) -> auto& { return e.ISBStartTime; }),
    BC::Member("isb_endtime", "DATETIME", [](auto& e) -> auto& { return e.ISBEndTime; }),
    BC::Member("isb_received", "INTEGER DEFAULT 0", [](auto& e) -> auto& { return e.ISBReceived; }),
    BC::Member("isb_dropped", "INTEGER DEFAULT 0", [](auto& e) -> auto& { return e.ISBDropped; }),
};

// Only the record counts are stored here; the records themselves go to nrbentries through the NRB
// entry tables.
constexpr std::array NRBColumns = {
    BC::Member("nrb_ipv4recordcount", "INTEGER DEFAULT 0", [](auto& e) -> auto& { return e.NRBIPv4RecordCount; }),
    BC::Member("nrb_ipv6recordcount", "INTEGER DEFAULT 0", [](auto& e) -> auto& { return e.NRBIPv6RecordCount; }),
};

// The DSB type is stored as a number through SecretsTypeToNumber. Reading narrows the 64-bit
// column to uint32 before NumberToSecretsType.
constexpr std::array DSBColumns = {
    BC::Computed("dsb_type", "INTEGER DEFAULT 0",
                 [](const auto& e, const tRowContext&) { return SecretsTypeToNumber(e.DSBType); },
                 [](const tSQLiteStatement& Q, int Column, tBlockChainEntry& e, const tRowContext&) {
                     e.DSBType = NumberToSecretsType(static_cast<uint32_t>(Q.ColumnInt64(Column)));
                 }),
    BC::Member("dsb_length", "INTEGER DEFAULT 0", [](auto& e) -> auto& { return e.DSBLength; }),
};

// Every column of the table in one list: the common ones first, then each type's own in the order
// of Shapes. A row written by one type's INSERT sets none of the other types' columns.
constexpr auto BlockChainEntriesColumns =
    JoinColumns(BlockCommon, SHBColumns, IDBColumns, ISBColumns, NRBColumns, DSBColumns);

// Typed entries are looked up by BlockType. The zero entry must stay last, because BlockRowShapeOf
// returns the last element for common-only types; its empty Columns means such a row holds
// BlockCommon alone.
constexpr tBlockRowShape Shapes[] = {
    {pngbtSectionHeader, kInsertSHB, SHBColumns},
    {pngbtInterfaceDescription, kInsertIDB, IDBColumns},
    {pngbtInterfaceStatistics, kInsertISB, ISBColumns},
    {pngbtNameResolution, kInsertNRB, NRBColumns},
    {pngbtDecryptionSecrets, kInsertDSB, DSBColumns},
    {0, kInsertCommonBlock, {}},
};

// ---- NRBEntries ----

// The statement gives the ipversion itself, 4 or 6.
template <typename E>
constexpr auto NRBEntryColumns() {
    using C = tColumns<E>;
    // FileID and ipversion take no accessor, while fqdn and address map to members of E. E must
    // therefore have FQDN and one of the two address members.
    return std::array{
        C::FileID("INTEGER"),
        C::NotWritten("ipversion", "INTEGER DEFAULT 4"),
        C::Member("fqdn", "CHAR", [](auto& r) -> auto& { return r.FQDN; }),
        C::Member("address", "CHAR",
                  [](auto& r) -> auto& {
                      // The requires-expression picks IPv4Address when E has that member and
                      // IPv6Address otherwise, at compile time, so one template serves both entry
                      // types.
                      if constexpr (requires { r.IPv4Address; }) return r.IPv4Address;
                      else return r.IPv6Address;
                  }),
    };
}
constexpr auto NRBEntryIPv4Columns = NRBEntryColumns<tSimpleIPv4NameResolutionEntry>();
constexpr auto NRBEntryIPv6Columns = NRBEntryColumns<tSimpleIPv6NameResolutionEntry>();

// ---- FrameComments and Messages ----

using FC = tColumns<tPCAPNGPacketComment>;
// Same column order as kInsertFrameComment; frameid takes the comment's FrameNo.
constexpr tColumn<tPCAPNGPacketComment> FrameCommentColumns[] = {
    FC::FileID("INTEGER"),
    FC::Member("frameid", "INTEGER", [](auto& r) -> auto& { return r.FrameNo; }),
    FC::Member("comment", "VARCHAR", [](auto& r) -> auto& { return r.Comment; }),
};

using MS = tColumns<tStoredMessage>;
// parameterlist stays in the list as NotWritten, so the descriptors still cover that table column
// while the INSERT leaves it out.
constexpr tColumn<tStoredMessage> MessageColumns[] = {
    MS::FileID("INTEGER NOT NULL"),
    MS::Member("componentid", "INTEGER NOT NULL", [](auto& r) -> auto& { return r.ComponentID; }),
    MS::Member("severity", "INTEGER DEFAULT 0", [](auto& r) -> auto& { return r.Severity; }),
    MS::Member("messageid", "INTEGER DEFAULT 0", [](auto& r) -> auto& { return r.MessageID; }),
    MS::Member("messagetext", "VARCHAR", [](auto& r) -> auto& { return r.Text; }),
    MS::NotWritten("parameterlist", "VARCHAR"),
    MS::Member("frameindex", "INTEGER DEFAULT 0", [](auto& r) -> auto& { return r.FrameIndex; }),
    MS::Member("codelocation", "VARCHAR", [](auto& r) -> auto& { return r.CodeLocation; }),
};

}  // namespace

// The UPDATE text is not part of this table and is exported beside it as UpdateFileStatistics.
const tRecordTable<tGeneralTraceStats> FileStatisticsTable{"FileStatistics", kInsertStatistics, {},
                                                           FileStatisticsColumns};
const std::string_view UpdateFileStatistics = kUpdateStatisticsText;

const tRecordTable<tPCAPNGStatistic> PCAPngStatisticsTable{"pcapngFileStatistics", kInsertPCAPngStatistics, {},
                                                           PCAPngStatisticsColumns};

// Its Insert is the common-only statement; typed rows take their statement from BlockRowShapes
// instead.
const tRecordTable<tBlockChainEntry> BlockChainEntriesTable{"BlockChainEntries", kInsertCommonBlock, {},
                                                            BlockChainEntriesColumns};
// Both spans view arrays with static storage, so they stay valid for the whole run.
const std::span<const tColumn<tBlockChainEntry>> BlockCommonColumns = BlockCommon;
const std::span<const tBlockRowShape> BlockRowShapes = Shapes;

// Typed shapes are matched first, then the common-only list decides between the last entry and
// null.
const tBlockRowShape* BlockRowShapeOf(int32_t BlockType) {
    // The BlockType != 0 test keeps the zero entry from matching. For example, BlockRowShapeOf(0)
    // skips that entry, IsCommonOnlyBlockType(0) is false, and the result is null.
    for (const tBlockRowShape& shape : Shapes)
        if (shape.BlockType != 0 && shape.BlockType == BlockType) return &shape;
    // A type such as 0x101 that matches no typed entry but is in IsCommonOnlyBlockType's list gets
    // the last element of Shapes.
    return IsCommonOnlyBlockType(BlockType) ? &Shapes[std::size(Shapes) - 1] : nullptr;
}

// Both NRB entry tables share the name NRBEntries and differ only in entry type and INSERT; the
// ipversion literal tells their rows apart.
const tRecordTable<tSimpleIPv4NameResolutionEntry> NRBEntriesIPv4Table{"NRBEntries", kInsertNRBv4, {},
                                                                       NRBEntryIPv4Columns};
const tRecordTable<tSimpleIPv6NameResolutionEntry> NRBEntriesIPv6Table{"NRBEntries", kInsertNRBv6, {},
                                                                       NRBEntryIPv6Columns};

// Same column order as FrameCommentColumns.
const tRecordTable<tPCAPNGPacketComment> FrameCommentsTable{"FrameComments", kInsertFrameComment, {},
                                                            FrameCommentColumns};
// Insert is kInsertMessage, which omits the NotWritten parameterlist column.
const tRecordTable<tStoredMessage> MessagesTable{"Messages", kInsertMessage, {}, MessageColumns};

}  // namespace morwick
