// The nine tables of a conversation store: statements and column descriptors.
//
// The columns every endpoint and conversation table shares (counters, frames, attributes,
// interfaces) are described once below and joined into each table's list.
#include "storage/conversationtables.h"

#include <fmt/format.h>

#include <array>
#include <string>
#include <string_view>

#include "base/codes.h"

namespace morwick {
namespace {

// ---- Statements ----

constexpr std::string_view SqlInsertMACEndpoints =
    "INSERT INTO MACEndpoints (fileid,MACAddress,FramesReceived,FramesSent,BytesReceived,BytesSent,FirstFrame,"
    "LastFrame,FirstFrameOffset,LastFrameOffset,FirstFrameTime,FirstFrameTimeNano,LastFrameTime,"
    "LastFrameTimeNano,FlagEthernet,FlagARP,Attributes,InterfaceIDs) VALUES (:fileid,:MACAddress,"
    ":FramesReceived,:FramesSent,:BytesReceived,:BytesSent,:FirstFrame,:LastFrame,:FirstFrameOffset,"
    ":LastFrameOffset,:FirstFrameTime,:FirstFrameTimeNano,:LastFrameTime,:LastFrameTimeNano,:FlagEthernet,"
    ":FlagARP,:Attributes,:InterfaceIDs)";

// Each insert statement names the columns that its descriptor list below writes, in the same
// order: here MACConversationColumns, leaving out the MiscInfo column that the list declares but
// does not write. A column added to a list needs its column and its named parameter added to the
// statement as well.
constexpr std::string_view SqlInsertMACConversations =
    "INSERT INTO MACConversations (fileid,SourceMAC,DestinationMAC,FramesSrcToDst,FramesDstToSrc,BytesSrcToDst,"
    "BytesDstToSrc,FirstFrame,LastFrame,FirstFrameOffset,LastFrameOffset,FirstFrameTime,FirstFrameTimeNano,"
    "LastFrameTime,LastFrameTimeNano,FlagEthernet,FlagARP,Attributes,InterfaceIDs) VALUES (:fileid,:SourceMAC,"
    ":DestinationMAC,:FramesSrcToDst,:FramesDstToSrc,:BytesSrcToDst,:BytesDstToSrc,:FirstFrame,:LastFrame,"
    ":FirstFrameOffset,:LastFrameOffset,:FirstFrameTime,:FirstFrameTimeNano,:LastFrameTime,:LastFrameTimeNano,"
    ":FlagEthernet,:FlagARP,:Attributes,:InterfaceIDs)";

// IPv4 endpoints put TTL between the frame columns and the flags, and have five flag columns, in
// the order that Flags<> gives them in IPv4EndpointColumns.
constexpr std::string_view SqlInsertIPv4Endpoints =
    "INSERT INTO IPv4Endpoints (fileid,IPAddress,FramesReceived,FramesSent,BytesReceived,BytesSent,FirstFrame,"
    "LastFrame,FirstFrameOffset,LastFrameOffset,FirstFrameTime,FirstFrameTimeNano,LastFrameTime,"
    "LastFrameTimeNano,TTL,FlagARP,FlagIPv4,FlagDNS,FlagICMP,FlagNRB,Attributes,InterfaceIDs) VALUES (:fileid,"
    ":IPAddress,:FramesReceived,:FramesSent,:BytesReceived,:BytesSent,:FirstFrame,:LastFrame,:FirstFrameOffset,"
    ":LastFrameOffset,:FirstFrameTime,:FirstFrameTimeNano,:LastFrameTime,:LastFrameTimeNano,:TTL,:FlagARP,"
    ":FlagIPv4,:FlagDNS,:FlagICMP,:FlagNRB,:Attributes,:InterfaceIDs)";

// This has the same flag set as IPv4 endpoints but no TTL. A source and a destination address take
// the place of the endpoint's single address, and directional counters replace received and sent.
constexpr std::string_view SqlInsertIPv4Conversations =
    "INSERT INTO IPv4Conversations (fileid,SourceIP,DestinationIP,FramesSrcToDst,FramesDstToSrc,BytesSrcToDst,"
    "BytesDstToSrc,FirstFrame,LastFrame,FirstFrameOffset,LastFrameOffset,FirstFrameTime,FirstFrameTimeNano,"
    "LastFrameTime,LastFrameTimeNano,FlagARP,FlagIPv4,FlagDNS,FlagICMP,FlagNRB,Attributes,InterfaceIDs) VALUES "
    "(:fileid,:SourceIP,:DestinationIP,:FramesSrcToDst,:FramesDstToSrc,:BytesSrcToDst,:BytesDstToSrc,"
    ":FirstFrame,:LastFrame,:FirstFrameOffset,:LastFrameOffset,:FirstFrameTime,:FirstFrameTimeNano,"
    ":LastFrameTime,:LastFrameTimeNano,:FlagARP,:FlagIPv4,:FlagDNS,:FlagICMP,:FlagNRB,:Attributes,"
    ":InterfaceIDs)";

// HopLimit takes TTL's place, and there is no FlagARP, because the IPv6 flag lists carry no ARP
// marker.
constexpr std::string_view SqlInsertIPv6Endpoints =
    "INSERT INTO IPv6Endpoints (fileid,IPAddress,FramesReceived,FramesSent,BytesReceived,BytesSent,FirstFrame,"
    "LastFrame,FirstFrameOffset,LastFrameOffset,FirstFrameTime,FirstFrameTimeNano,LastFrameTime,"
    "LastFrameTimeNano,HopLimit,FlagIPv6,FlagDNS,FlagICMP,FlagNRB,Attributes,InterfaceIDs) VALUES (:fileid,"
    ":IPAddress,:FramesReceived,:FramesSent,:BytesReceived,:BytesSent,:FirstFrame,:LastFrame,:FirstFrameOffset,"
    ":LastFrameOffset,:FirstFrameTime,:FirstFrameTimeNano,:LastFrameTime,:LastFrameTimeNano,:HopLimit,"
    ":FlagIPv6,:FlagDNS,:FlagICMP,:FlagNRB,:Attributes,:InterfaceIDs)";

// This follows IPv6Endpoints in the way that IPv4Conversations follows IPv4Endpoints.
constexpr std::string_view SqlInsertIPv6Conversations =
    "INSERT INTO IPv6Conversations (fileid,SourceIP,DestinationIP,FramesSrcToDst,FramesDstToSrc,BytesSrcToDst,"
    "BytesDstToSrc,FirstFrame,LastFrame,FirstFrameOffset,LastFrameOffset,FirstFrameTime,FirstFrameTimeNano,"
    "LastFrameTime,LastFrameTimeNano,FlagIPv6,FlagDNS,FlagICMP,FlagNRB,Attributes,InterfaceIDs) VALUES (:fileid,"
    ":SourceIP,:DestinationIP,:FramesSrcToDst,:FramesDstToSrc,:BytesSrcToDst,:BytesDstToSrc,:FirstFrame,"
    ":LastFrame,:FirstFrameOffset,:LastFrameOffset,:FirstFrameTime,:FirstFrameTimeNano,:LastFrameTime,"
    ":LastFrameTimeNano,:FlagIPv6,:FlagDNS,:FlagICMP,:FlagNRB,:Attributes,:InterfaceIDs)";

// This is the widest row. ClientIP comes right after the socket columns and before the payload
// columns, which is the order that TCPConversationColumns reads them in. The list's Quality column
// has no parameter here, while TunnelFlags, ClientRandom and MiscInfo do.
constexpr std::string_view SqlInsertTCPConversations =
    "INSERT INTO TCPConversations (fileid,IPVersion,SourceIP,SourcePort,DestinationIP,DestinationPort,ClientIP,"
    "FramesSrcToDst,FramesDstToSrc,BytesSrcToDst,BytesDstToSrc,PayloadSrcToDst,PayloadDstToSrc,FirstFrame,"
    "LastFrame,FirstFrameOffset,LastFrameOffset,FirstFrameTime,FirstFrameTimeNano,LastFrameTime,"
    "LastFrameTimeNano,SessionStatus,SynFlagSeen,FinFlagSeen,RstFlagSeen,TCPFlags,InitialRTTns,FlagIPv4,"
    "FlagIPv6,FlagICMP,Attributes,InterfaceIDs,TunnelFlags,ClientRandom,MiscInfo) VALUES (:fileid,:IPVersion,"
    ":SourceIP,:SourcePort,:DestinationIP,:DestinationPort,:ClientIP,:FramesSrcToDst,:FramesDstToSrc,"
    ":BytesSrcToDst,:BytesDstToSrc,:PayloadSrcToDst,:PayloadDstToSrc,:FirstFrame,:LastFrame,:FirstFrameOffset,"
    ":LastFrameOffset,:FirstFrameTime,:FirstFrameTimeNano,:LastFrameTime,:LastFrameTimeNano,:SessionStatus,"
    ":SynFlagSeen,:FinFlagSeen,:RstFlagSeen,:TCPFlags,:InitialRTTns,:FlagIPv4,:FlagIPv6,:FlagICMP,:Attributes,"
    ":InterfaceIDs,:TunnelFlags,:ClientRandom,:MiscInfo)";

// This is the TCP row without ClientIP, the payload columns and the session columns.
constexpr std::string_view SqlInsertUDPConversations =
    "INSERT INTO UDPConversations (fileid,IPVersion,SourceIP,SourcePort,DestinationIP,DestinationPort,"
    "FramesSrcToDst,FramesDstToSrc,BytesSrcToDst,BytesDstToSrc,FirstFrame,LastFrame,FirstFrameOffset,"
    "LastFrameOffset,FirstFrameTime,FirstFrameTimeNano,LastFrameTime,LastFrameTimeNano,FlagIPv4,FlagIPv6,"
    "FlagICMP,Attributes,InterfaceIDs,TunnelFlags,ClientRandom,MiscInfo) VALUES (:fileid,:IPVersion,:SourceIP,"
    ":SourcePort,:DestinationIP,:DestinationPort,:FramesSrcToDst,:FramesDstToSrc,:BytesSrcToDst,"
    ":BytesDstToSrc,:FirstFrame,:LastFrame,:FirstFrameOffset,:LastFrameOffset,:FirstFrameTime,"
    ":FirstFrameTimeNano,:LastFrameTime,:LastFrameTimeNano,:FlagIPv4,:FlagIPv6,:FlagICMP,:Attributes,"
    ":InterfaceIDs,:TunnelFlags,:ClientRandom,:MiscInfo)";

// Name resolutions have no address pair. The ipversion, answertype and answer columns together
// hold the answer, and FrameCount replaces the directional frame and byte counters.
constexpr std::string_view SqlInsertNameResolution =
    "INSERT INTO NameResolution (fileid,ipversion,fqdn,answertype,answer,ReplyCode,FrameCount,FirstFrame,"
    "LastFrame,FirstFrameOffset,LastFrameOffset,FirstFrameTime,FirstFrameTimeNano,LastFrameTime,"
    "LastFrameTimeNano,QueryTypes,FlagIsAnswer,FlagQueryOnly,FlagNRB,FlagDNS,FlagNBNS,FlagDHCP,"
    "FlagExternalResearch,InterfaceIDs) VALUES (:fileid,:ipversion,:fqdn,:answertype,:answer,:ReplyCode,"
    ":FrameCount,:FirstFrame,:LastFrame,:FirstFrameOffset,:LastFrameOffset,:FirstFrameTime,:FirstFrameTimeNano,"
    ":LastFrameTime,:LastFrameTimeNano,:QueryTypes,:FlagIsAnswer,:FlagQueryOnly,:FlagNRB,:FlagDNS,:FlagNBNS,"
    ":FlagDHCP,:FlagExternalResearch,:InterfaceIDs)";

// Every select reads all columns of one file's rows, chosen by the :fileid parameter, sorted by
// ascending FirstFrame, so loaded records arrive in the order of their first frame.
constexpr std::string_view SqlSelectMACEndpoints =
    "SELECT * FROM MACEndpoints WHERE fileid=:fileid ORDER BY FirstFrame ASC;";
constexpr std::string_view SqlSelectMACConversations =
    "SELECT * FROM MACConversations WHERE fileid=:fileid ORDER BY FirstFrame ASC;";
constexpr std::string_view SqlSelectIPv4Endpoints =
    "SELECT * FROM IPv4Endpoints WHERE fileid=:fileid ORDER BY FirstFrame ASC;";
constexpr std::string_view SqlSelectIPv6Endpoints =
    "SELECT * FROM IPv6Endpoints WHERE fileid=:fileid ORDER BY FirstFrame ASC;";
constexpr std::string_view SqlSelectIPv4Conversations =
    "SELECT * FROM IPv4Conversations WHERE fileid=:fileid ORDER BY FirstFrame ASC;";
constexpr std::string_view SqlSelectIPv6Conversations =
    "SELECT * FROM IPv6Conversations WHERE fileid=:fileid ORDER BY FirstFrame ASC;";
constexpr std::string_view SqlSelectTCPConversations =
    "SELECT * FROM TCPConversations WHERE fileid=:fileid ORDER BY FirstFrame ASC;";
constexpr std::string_view SqlSelectUDPConversations =
    "SELECT * FROM UDPConversations WHERE fileid=:fileid ORDER BY FirstFrame ASC;";
constexpr std::string_view SqlSelectNameResolution =
    "SELECT * FROM NameResolution WHERE fileid=:fileid ORDER BY FirstFrame ASC;";

// ---- Columns shared by the tables ----

// The flag columns and the markers they stand for.
struct tFlagColumn {
    // This is the column's name as it appears in the statements.
    std::string_view Column;
    // This is the marker the column records. On reading, a true value adds it to the record.
    tMarker Marker;
};
// Each marker has one entry here. A marker not listed cannot be given to Flags, because its
// static_assert rejects it.
constexpr tFlagColumn FlagColumns[] = {
    {"FlagEthernet", mFoundByEthernet}, {"FlagARP", mFoundByARP},   {"FlagIPv4", mFoundByIPv4},
    {"FlagIPv6", mFoundByIPv6},         {"FlagICMP", mFoundByICMP}, {"FlagDNS", mFoundByDNS},
    {"FlagNRB", mFoundByNRB},           {"FlagNBNS", mFoundByNBNS}, {"FlagDHCP", mFoundByDHCP},
    {"FlagExternalResearch", mFoundByExternalResearch},
};

// A plain linear search, so it can run at compile time inside Flags. A marker that is not listed
// yields an empty name.
constexpr std::string_view FlagColumnName(tMarker Marker) {
    for (const tFlagColumn& f : FlagColumns)
        if (f.Marker == Marker) return f.Column;
    return {};
}

// The flag columns of the markers Markers, in that order: true when the record carries
// the marker.
template <typename R, tMarker... Markers>
constexpr auto Flags() {
    // The build fails when any of the markers has no entry in FlagColumns, instead of producing a
    // column with an empty name.
    static_assert(((!FlagColumnName(Markers).empty()) && ...), "every marker has its flag column");
    // The pack expands into one BOOL column per marker, in the order the markers are given, which
    // is also the order of the flag parameters in the statements. Each column writes whether the
    // record carries its marker.
    return std::array{tColumn<R>{
        FlagColumnName(Markers), "BOOL DEFAULT 0", tColumnKind::Marker,
        [](tRowInserter& Row, const R& r, const tRowContext&) { Row.Bool(r.Markers.has(Markers)); },
        [](const tSQLiteStatement& Q, int Column, R& r, const tRowContext&) {
            // Reading only adds markers. A false column leaves alone a marker the record already
            // holds, so markers set before reading survive.
            if (Q.ColumnBool(Column)) r.Markers.add(Markers);
        }}...};
}

// These are the four directional counters of an endpoint, all declared INTEGER. One generic
// accessor serves both directions: given a const record it yields a const reference for writing
// out, and given a mutable one a reference to read into.
template <typename R>
constexpr auto EndpointCounters() {
    using C = tColumns<R>;
    return std::array{
        C::Member("FramesReceived", "INTEGER DEFAULT 0", [](auto& r) -> auto& { return r.FramesReceived; }),
        C::Member("FramesSent", "INTEGER DEFAULT 0", [](auto& r) -> auto& { return r.FramesSent; }),
        C::Member("BytesReceived", "INTEGER DEFAULT 0", [](auto& r) -> auto& { return r.BytesReceived; }),
        C::Member("BytesSent", "INTEGER DEFAULT 0", [](auto& r) -> auto& { return r.BytesSent; }),
    };
}

// The byte counters are declared BIGINT in TCPConversations, INTEGER elsewhere.
template <typename R>
constexpr auto ConversationCounters(std::string_view BytesDeclared) {
    using C = tColumns<R>;
    // For example, TCPConversationColumns passes "BIGINT DEFAULT 0", so only its byte pair takes
    // that declaration; the frame counters stay INTEGER in every table.
    return std::array{
        C::Member("FramesSrcToDst", "INTEGER DEFAULT 0", [](auto& r) -> auto& { return r.FramesSrcToDst; }),
        C::Member("FramesDstToSrc", "INTEGER DEFAULT 0", [](auto& r) -> auto& { return r.FramesDstToSrc; }),
        C::Member("BytesSrcToDst", BytesDeclared, [](auto& r) -> auto& { return r.BytesSrcToDst; }),
        C::Member("BytesDstToSrc", BytesDeclared, [](auto& r) -> auto& { return r.BytesDstToSrc; }),
    };
}

// FirstFrame to LastFrameTimeNano; MAC endpoints name their frame numbers differently.
template <typename R>
constexpr auto FrameColumns() {
    using C = tColumns<R>;
    // Four numeric columns are joined with two timestamp members. C::TimeStamp maps each timestamp
    // onto the two named columns given for it, the time and its Nano part.
    return JoinColumns(
        std::array{
            C::Member("FirstFrame", "BIGINT DEFAULT 0",
                      [](auto& r) -> auto& {
                          // The requires-expression picks the member at compile time for each
                          // record type: types with FirstFrameIndex use it, all others use
                          // FirstFrame. Both branches return a reference, so the one accessor both
                          // writes and reads the column.
                          if constexpr (requires { r.FirstFrameIndex; }) return r.FirstFrameIndex;
                          else return r.FirstFrame;
                      }),
            C::Member("LastFrame", "BIGINT DEFAULT 0",
                      [](auto& r) -> auto& {
                          if constexpr (requires { r.LastFrameIndex; }) return r.LastFrameIndex;
                          else return r.LastFrame;
                      }),
            C::Member("FirstFrameOffset", "BIGINT DEFAULT 0", [](auto& r) -> auto& { return r.FirstFrameOffset; }),
            C::Member("LastFrameOffset", "BIGINT DEFAULT 0", [](auto& r) -> auto& { return r.LastFrameOffset; }),
        },
        C::TimeStamp("FirstFrameTime", "FirstFrameTimeNano", [](auto& r) -> auto& { return r.FirstFrameTime; }),
        C::TimeStamp("LastFrameTime", "LastFrameTimeNano", [](auto& r) -> auto& { return r.LastFrameTime; }));
}

// A stored interface text belongs to the file it is read for.
template <typename R>
constexpr tColumn<R> InterfaceColumn() {
    // On writing, the column takes the record's interface list as it is. On reading, the list is
    // rebuilt from the stored text with the id of the file the row is read for put in front.
    return tColumns<R>::Computed(
        "InterfaceIDs", "VARCHAR",
        [](const auto& r, const tRowContext&) -> const tInterfaceFileIDList& { return r.InterfaceList; },
        [](const tSQLiteStatement& Q, int Column, R& r, const tRowContext& Context) {
            // For example, a row read with Context.FileID 12 and stored text T is parsed as
            // "12/T", so the list names file 12 whatever id the row was stored under.
            r.InterfaceList = InterfaceListFromString(fmt::format("{}/{}", Context.FileID, Q.ColumnText(Column)));
        });
}

// These columns are used by every endpoint and conversation table. Name resolutions take the
// interface column alone and have no Attributes column.
template <typename R>
constexpr auto AttributeColumns() {
    return std::array{
        tColumns<R>::Computed("Attributes", "INTEGER DEFAULT 0",
                              [](const auto& r, const tRowContext&) { return AttributesToLong(r.Attributes); },
                              [](const tSQLiteStatement& Q, int Column, R& r, const tRowContext&) {
                                  // The 64-bit column value goes back through LongToAttributes,
                                  // the reverse of the AttributesToLong used on writing.
                                  r.Attributes = LongToAttributes(Q.ColumnInt64(Column));
                              }),
        InterfaceColumn<R>(),
    };
}

// Attributes, InterfaceIDs and the MiscInfo that only TCP and UDP conversations write.
template <typename R>
constexpr auto RecordTail() {
    // MiscInfo is declared but not written, which is why the MAC, IPv4 and IPv6 insert statements
    // have no MiscInfo parameter.
    return JoinColumns(AttributeColumns<R>(), std::array{tColumns<R>::NotWritten("MiscInfo", "VARCHAR")});
}

// The sockets of TCP and UDP conversations. The version is that of the source address;
// reading takes the version from the address texts.
template <typename R>
constexpr auto SocketColumns() {
    using C = tColumns<R>;
    // The file id comes first, then the IP version taken from the source address alone. Source and
    // destination keep the direction in which the record's socket pair stores them.
    return std::array{
        C::FileID("INTEGER DEFAULT 0"),
        C::WriteOnly("IPVersion", "INTEGER DEFAULT 4",
                     [](auto& r) -> auto& { return r.SocketPair.Source.IPAddress.IPVersion; }),
        C::Member("SourceIP", "VARCHAR", [](auto& r) -> auto& { return r.SocketPair.Source.IPAddress; }),
        C::Member("SourcePort", "INTEGER", [](auto& r) -> auto& { return r.SocketPair.Source.Port; }),
        C::Member("DestinationIP", "VARCHAR", [](auto& r) -> auto& { return r.SocketPair.Destination.IPAddress; }),
        C::Member("DestinationPort", "INTEGER", [](auto& r) -> auto& { return r.SocketPair.Destination.Port; }),
    };
}

// The last columns of TCP and UDP conversations: ClientRandom and MiscInfo are written
// empty; ClientRandom is read back.
template <typename R>
constexpr auto SocketTail() {
    using C = tColumns<R>;
    // These three columns follow the interfaces in both the TCP and UDP tables. TunnelFlags is
    // written as the word from TunnelFlagsToWord, ClientRandom and MiscInfo as empty texts, and
    // MiscInfo has no reader.
    return std::array{
        C::Computed("TunnelFlags", "INTEGER DEFAULT 0",
                    [](const auto& r, const tRowContext&) { return TunnelFlagsToWord(r.Tunnelflags); },
                    [](const tSQLiteStatement& Q, int Column, R& r, const tRowContext&) {
                        // The column is read as 64 bits and cast to uint16_t, so only its low 16
                        // bits reach WordToTunnelFlags.
                        r.Tunnelflags = WordToTunnelFlags(static_cast<uint16_t>(Q.ColumnInt64(Column)));
                    }),
        C::Computed("ClientRandom", "VARCHAR", [](const auto&, const tRowContext&) { return std::string_view(""); },
                    [](const tSQLiteStatement& Q, int Column, R& r, const tRowContext&) {
                        // The text is read back into the record. Rows written through this list
                        // hold the empty text, so the record gets an empty ClientRandom.
                        r.ClientRandom = Q.ColumnText(Column);
                    }),
        C::Computed("MiscInfo", "VARCHAR", [](const auto&, const tRowContext&) { return std::string_view(""); }),
    };
}

// ---- MAC ----

using MACEndpoint = tColumns<tMACEndpoint>;
// One MAC endpoint row is made of the file id, the address, the received and sent counters, the
// frame columns, the Ethernet and ARP flags, and then the attributes and interfaces.
constexpr auto MACEndpointColumns = JoinColumns(
    std::array{
        MACEndpoint::FileID("INTEGER DEFAULT 0"),
        MACEndpoint::Member("MACAddress", "VARCHAR", [](auto& r) -> auto& { return r.MACAddress; }),
    },
    EndpointCounters<tMACEndpoint>(), FrameColumns<tMACEndpoint>(),
    Flags<tMACEndpoint, mFoundByEthernet, mFoundByARP>(), RecordTail<tMACEndpoint>());

using MACConversation = tColumns<tMACConversation>;
// Source and destination come from the record's MAC pair, in the direction it stores them.
constexpr auto MACConversationColumns = JoinColumns(
    std::array{
        MACConversation::FileID("INTEGER DEFAULT 0"),
        MACConversation::Member("SourceMAC", "VARCHAR", [](auto& r) -> auto& { return r.MACPair.Source; }),
        MACConversation::Member("DestinationMAC", "VARCHAR", [](auto& r) -> auto& { return r.MACPair.Destination; }),
    },
    ConversationCounters<tMACConversation>("INTEGER DEFAULT 0"), FrameColumns<tMACConversation>(),
    Flags<tMACConversation, mFoundByEthernet, mFoundByARP>(), RecordTail<tMACConversation>());

// ---- IPv4 and IPv6 ----

using IPv4Endpoint = tColumns<tIPv4Endpoint>;
// TTL sits between the frame columns and the flags, matching its place in the insert statement.
constexpr auto IPv4EndpointColumns = JoinColumns(
    std::array{
        IPv4Endpoint::FileID("INTEGER DEFAULT 0"),
        IPv4Endpoint::Member("IPAddress", "VARCHAR", [](auto& r) -> auto& { return r.IPv4Address; }),
    },
    EndpointCounters<tIPv4Endpoint>(), FrameColumns<tIPv4Endpoint>(),
    std::array{IPv4Endpoint::Member("TTL", "INTEGER DEFAULT 0", [](auto& r) -> auto& { return r.TTL; })},
    Flags<tIPv4Endpoint, mFoundByARP, mFoundByIPv4, mFoundByDNS, mFoundByICMP, mFoundByNRB>(),
    RecordTail<tIPv4Endpoint>());

using IPv4Conversation = tColumns<tIPv4Conversation>;
// This is the same shape as the endpoint list, with the address pair in place of the address and
// no TTL.
constexpr auto IPv4ConversationColumns = JoinColumns(
    std::array{
        IPv4Conversation::FileID("INTEGER DEFAULT 0"),
        IPv4Conversation::Member("SourceIP", "VARCHAR", [](auto& r) -> auto& { return r.IPv4AddressPair.Source; }),
        IPv4Conversation::Member("DestinationIP", "VARCHAR",
                                 [](auto& r) -> auto& { return r.IPv4AddressPair.Destination; }),
    },
    ConversationCounters<tIPv4Conversation>("INTEGER DEFAULT 0"), FrameColumns<tIPv4Conversation>(),
    Flags<tIPv4Conversation, mFoundByARP, mFoundByIPv4, mFoundByDNS, mFoundByICMP, mFoundByNRB>(),
    RecordTail<tIPv4Conversation>());

using IPv6Endpoint = tColumns<tIPv6Endpoint>;
// HopLimit takes TTL's place, and the flag set lacks the ARP marker.
constexpr auto IPv6EndpointColumns = JoinColumns(
    std::array{
        IPv6Endpoint::FileID("INTEGER DEFAULT 0"),
        IPv6Endpoint::Member("IPAddress", "VARCHAR", [](auto& r) -> auto& { return r.IPv6Address; }),
    },
    EndpointCounters<tIPv6Endpoint>(), FrameColumns<tIPv6Endpoint>(),
    std::array{IPv6Endpoint::Member("HopLimit", "INTEGER DEFAULT 0", [](auto& r) -> auto& { return r.HopLimit; })},
    Flags<tIPv6Endpoint, mFoundByIPv6, mFoundByDNS, mFoundByICMP, mFoundByNRB>(), RecordTail<tIPv6Endpoint>());

using IPv6Conversation = tColumns<tIPv6Conversation>;
// This is the IPv6 counterpart of IPv4ConversationColumns, with the IPv6 flag set.
constexpr auto IPv6ConversationColumns = JoinColumns(
    std::array{
        IPv6Conversation::FileID("INTEGER DEFAULT 0"),
        IPv6Conversation::Member("SourceIP", "VARCHAR", [](auto& r) -> auto& { return r.IPv6AddressPair.Source; }),
        IPv6Conversation::Member("DestinationIP", "VARCHAR",
                                 [](auto& r) -> auto& { return r.IPv6AddressPair.Destination; }),
    },
    ConversationCounters<tIPv6Conversation>("INTEGER DEFAULT 0"), FrameColumns<tIPv6Conversation>(),
    Flags<tIPv6Conversation, mFoundByIPv6, mFoundByDNS, mFoundByICMP, mFoundByNRB>(),
    RecordTail<tIPv6Conversation>());

// ---- TCP and UDP ----

// The payload columns in source-to-destination terms: the client's bytes go with the
// source when the client is the source; otherwise (client is the destination, or
// unknown) the other way round. Reading needs ClientIP and SourceIP, which come first.
template <bool SourceSide>
auto& PayloadOf(auto& c) {
    // The client counts as the source only when ClientIP equals the source address. An unknown
    // client fails the test and is handled like a client at the destination.
    const bool clientIsSource = c.ClientIP == c.SocketPair.Source.IPAddress;
    return clientIsSource == SourceSide ? c.ClientPayloadBytes : c.ServerPayloadBytes;
}

using TCP = tColumns<tTCPConversation>;
// The order matters for reading: SocketColumns and ClientIP come before the payload columns, so
// PayloadOf compares addresses already read. Quality is declared but not written, so the statement
// has no parameter for it.
constexpr auto TCPConversationColumns = JoinColumns(
    SocketColumns<tTCPConversation>(),
    std::array{TCP::Member("ClientIP", "VARCHAR", [](auto& r) -> auto& { return r.ClientIP; })},
    ConversationCounters<tTCPConversation>("BIGINT DEFAULT 0"),
    std::array{
        TCP::Computed("PayloadSrcToDst", "BIGINT DEFAULT 0",
                      [](const auto& r, const tRowContext&) { return PayloadOf<true>(r); },
                      [](const tSQLiteStatement& Q, int Column, tTCPConversation& r, const tRowContext&) {
                          // The value is stored into whichever of the client or server counters
                          // this row's ClientIP and SourceIP select, mirroring the writer.
                          PayloadOf<true>(r) = Q.ColumnInt64(Column);
                      }),
        TCP::Computed("PayloadDstToSrc", "BIGINT DEFAULT 0",
                      [](const auto& r, const tRowContext&) { return PayloadOf<false>(r); },
                      [](const tSQLiteStatement& Q, int Column, tTCPConversation& r, const tRowContext&) {
                          // This is the same choice for the other direction; it picks the counter
                          // that PayloadSrcToDst did not.
                          PayloadOf<false>(r) = Q.ColumnInt64(Column);
                      }),
    },
    FrameColumns<tTCPConversation>(),
    std::array{
        TCP::Member("SessionStatus", "INTEGER DEFAULT 0", [](auto& r) -> auto& { return r.SessionStatus; }),
        TCP::Member("SynFlagSeen", "BOOL DEFAULT 0", [](auto& r) -> auto& { return r.SynSeen; }),
        TCP::Member("FinFlagSeen", "BOOL DEFAULT 0", [](auto& r) -> auto& { return r.FinSeen; }),
        TCP::Member("RstFlagSeen", "BOOL DEFAULT 0", [](auto& r) -> auto& { return r.RstSeen; }),
        TCP::Computed("TCPFlags", "INTEGER DEFAULT 0",
                      [](const auto& r, const tRowContext&) { return TCPFlagsToWord(r.Flags); },
                      [](const tSQLiteStatement& Q, int Column, tTCPConversation& r, const tRowContext&) {
                          // As with TunnelFlags, only the low 16 bits of the column reach
                          // WordToTCPFlags.
                          r.Flags = WordToTCPFlags(static_cast<uint16_t>(Q.ColumnInt64(Column)));
                      }),
        TCP::Member("InitialRTTns", "BIGINT DEFAULT 0", [](auto& r) -> auto& { return r.InitialRTTns; }),
        TCP::NotWritten("Quality", "INTEGER"),
    },
    Flags<tTCPConversation, mFoundByIPv4, mFoundByIPv6, mFoundByICMP>(),
    AttributeColumns<tTCPConversation>(),
    SocketTail<tTCPConversation>());

using UDP = tColumns<tUDPConversation>;
// UDP has no ClientIP, payload or session columns, so the counters follow the sockets directly.
constexpr auto UDPConversationColumns = JoinColumns(
    SocketColumns<tUDPConversation>(), ConversationCounters<tUDPConversation>("INTEGER DEFAULT 0"),
    FrameColumns<tUDPConversation>(), Flags<tUDPConversation, mFoundByIPv4, mFoundByIPv6, mFoundByICMP>(),
    AttributeColumns<tUDPConversation>(),
    SocketTail<tUDPConversation>());

// ---- Name resolutions ----

// An answer is stored as its type, its text and, for an address, the address's version;
// the answer column reads the three back.
uint8_t AnswerIPVersion(const tNameResolutionAnswer& Answer) {
    // Answers that are not addresses give version 0, although the column's declared default is 4.
    return Answer.AnswerType == nraIPAddress ? Answer.IPAddress.IPVersion : 0;
}

// The answer is rebuilt from its text and two other columns of the same row, looked up by name, so
// it does not depend on where those columns sit in the row.
tNameResolutionAnswer ReadAnswer(const tSQLiteStatement& q, int AnswerColumn) {
    tNameResolutionAnswer answer;
    const std::string text = q.ColumnText(AnswerColumn);
    // Type values not handled below leave the answer as it was default-constructed.
    switch (q.ColumnInt64("answertype")) {
        case 1:
            // Any stored version other than 4, 0 included, is read as an IPv6 address.
            if (q.ColumnInt64("ipversion") == 4) {
                tIPv4Address a;
                a.setValueFromString(text, 32);
                answer.initialize(a);
            } else {
                tIPv6Address a;
                a.setValueFromString(text, 64);
                answer.initialize(a);
            }
            break;
        // This case is braced because it declares a local variable.
        case 2: {
            tFQDN name;
            name.setFQDN(text);
            answer.initialize(name);
            break;
        }
        // The text is kept as it is.
        case 3:
            answer.initialize(std::string_view(text));
            break;
        default:
            break;
    }
    return answer;
}

using NR = tColumns<tNameResolutionEntry>;
// The ipversion and answertype columns have writers only. Their values are read back through the
// answer column's reader, ReadAnswer.
constexpr auto NameResolutionColumns = JoinColumns(
    std::array{
        NR::FileID("INTEGER DEFAULT 0"),
        NR::Computed("ipversion", "INTEGER DEFAULT 4",
                     [](const auto& r, const tRowContext&) { return AnswerIPVersion(r.Answer); }),
        NR::Computed("fqdn", "CHAR",
                     [](const auto& r, const tRowContext&) { return std::string_view(r.FQDN.FullFQDN); },
                     [](const tSQLiteStatement& Q, int Column, tNameResolutionEntry& r, const tRowContext&) {
                         // The stored full name is set through setFQDN, the same call that
                         // ReadAnswer uses for name answers.
                         r.FQDN.setFQDN(Q.ColumnText(Column));
                     }),
        NR::Computed("answertype", "INTEGER DEFAULT 0",
                     [](const auto& r, const tRowContext&) { return NRAnswerTypeToNumber(r.Answer.AnswerType); }),
        NR::Computed("answer", "CHAR", [](const auto& r, const tRowContext&) { return r.Answer.asString(); },
                     [](const tSQLiteStatement& Q, int Column, tNameResolutionEntry& r, const tRowContext&) {
                         // This replaces the whole answer, using the answertype and ipversion of
                         // the same row.
                         r.Answer = ReadAnswer(Q, Column);
                     }),
        NR::Computed("ReplyCode", "INTEGER DEFAULT 0",
                     [](const auto& r, const tRowContext&) { return ReturnCodeToNumber(r.ReplyCode); },
                     [](const tSQLiteStatement& Q, int Column, tNameResolutionEntry& r, const tRowContext&) {
                         // The reply code is stored as a number and mapped back through
                         // NumberToReturnCode.
                         r.ReplyCode = NumberToReturnCode(Q.ColumnInt64(Column));
                     }),
        NR::Member("FrameCount", "INTEGER DEFAULT 0", [](auto& r) -> auto& { return r.FrameCount; }),
    },
    FrameColumns<tNameResolutionEntry>(),
    std::array{
        NR::Computed("QueryTypes", "BIGINT DEFAULT 0",
                     [](const auto& r, const tRowContext&) { return DNSRecordTypeSetToNumber(r.QueryTypes); },
                     [](const tSQLiteStatement& Q, int Column, tNameResolutionEntry& r, const tRowContext&) {
                         // The set of query types is stored as one 64-bit number and rebuilt from
                         // it.
                         r.QueryTypes = NumberToDNSRecordTypeSet(Q.ColumnInt64(Column));
                     }),
        NR::Member("FlagIsAnswer", "BOOL DEFAULT 0", [](auto& r) -> auto& { return r.isAnswer; }),
        NR::Member("FlagQueryOnly", "BOOL DEFAULT 0", [](auto& r) -> auto& { return r.QueryOnly; }),
    },
    Flags<tNameResolutionEntry, mFoundByNRB, mFoundByDNS, mFoundByNBNS, mFoundByDHCP, mFoundByExternalResearch>(),
    std::array{InterfaceColumn<tNameResolutionEntry>(), NR::NotWritten("MiscInfo", "VARCHAR")});

}  // namespace

// Each table object bundles the table's name, its insert and select statements, and its descriptor
// list, all defined above in the unnamed namespace.
const tRecordTable<tMACEndpoint> MACEndpointsTable{"MACEndpoints", SqlInsertMACEndpoints, SqlSelectMACEndpoints,
                                                   MACEndpointColumns};
const tRecordTable<tMACConversation> MACConversationsTable{"MACConversations", SqlInsertMACConversations,
                                                           SqlSelectMACConversations, MACConversationColumns};
const tRecordTable<tIPv4Endpoint> IPv4EndpointsTable{"IPv4Endpoints", SqlInsertIPv4Endpoints, SqlSelectIPv4Endpoints,
                                                     IPv4EndpointColumns};
const tRecordTable<tIPv4Conversation> IPv4ConversationsTable{"IPv4Conversations", SqlInsertIPv4Conversations,
                                                             SqlSelectIPv4Conversations, IPv4ConversationColumns};
const tRecordTable<tIPv6Endpoint> IPv6EndpointsTable{"IPv6Endpoints", SqlInsertIPv6Endpoints, SqlSelectIPv6Endpoints,
                                                     IPv6EndpointColumns};
const tRecordTable<tIPv6Conversation> IPv6ConversationsTable{"IPv6Conversations", SqlInsertIPv6Conversations,
                                                             SqlSelectIPv6Conversations, IPv6ConversationColumns};
const tRecordTable<tTCPConversation> TCPConversationsTable{"TCPConversations", SqlInsertTCPConversations,
                                                           SqlSelectTCPConversations, TCPConversationColumns};
const tRecordTable<tUDPConversation> UDPConversationsTable{"UDPConversations", SqlInsertUDPConversations,
                                                           SqlSelectUDPConversations, UDPConversationColumns};
// The table name is singular here, matching the NameResolution statements above.
const tRecordTable<tNameResolutionEntry> NameResolutionTable{"NameResolution", SqlInsertNameResolution,
                                                             SqlSelectNameResolution, NameResolutionColumns};

}  // namespace morwick
