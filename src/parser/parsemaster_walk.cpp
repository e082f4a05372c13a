// The walk over a frame's headers: the table of header types, the run of each parser and
// what the walk takes from it, and the summary worked out from the parse list. They live
// in one unit so that the per-layer steps can be inlined into the walk.
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "base/checksums.h"
#include "base/errors.h"
#include "parser/layerfacts.h"
#include "parser/parsemaster.h"
#include "parser/parser_8021q.h"
#include "parser/parser_80211header.h"
#include "parser/parser_80211mgmt.h"
#include "parser/parser_arp.h"
#include "parser/parser_ayiya.h"
#include "parser/parser_capwap.h"
#include "parser/parser_ciscohdlc.h"
#include "parser/parser_dhcpv4.h"
#include "parser/parser_dns.h"
#include "parser/parser_erspan.h"
#include "parser/parser_etag.h"
#include "parser/parser_ethernet.h"
#include "parser/parser_fabricpath.h"
#include "parser/parser_fddi.h"
#include "parser/parser_geneve.h"
#include "parser/parser_gre.h"
#include "parser/parser_gtpv1.h"
#include "parser/parser_hsrp.h"
#include "parser/parser_icmpv4.h"
#include "parser/parser_icmpv6.h"
#include "parser/parser_ipv4.h"
#include "parser/parser_ipv6.h"
#include "parser/parser_ipv6frag.h"
#include "parser/parser_juniper.h"
#include "parser/parser_linuxsll.h"
#include "parser/parser_linuxsll2.h"
#include "parser/parser_llc.h"
#include "parser/parser_loopback.h"
#include "parser/parser_mpls.h"
#include "parser/parser_netflow.h"
#include "parser/parser_nsh.h"
#include "parser/parser_ntp.h"
#include "parser/parser_ppp.h"
#include "parser/parser_pppoe.h"
#include "parser/parser_radiotap.h"
#include "parser/parser_rtps.h"
#include "parser/parser_tcp.h"
#include "parser/parser_tokenring.h"
#include "parser/parser_tzsp.h"
#include "parser/parser_udp.h"
#include "parser/parser_vntag.h"
#include "parser/parser_vxlan.h"

namespace morwick {

namespace {

// ---- Parser makers: how each parser class is built from what the walk hands over ----

// Parsers of a header with a fixed minimum size.
template <typename P>
tFrameParser* MakeParser(tParserArena& A, const tParserArgs& X) {
    return A.make<P>(X.Data, X.Offset, X.CapturedLength, X.WireLength, X.FrameIndex);
}
// Parsers of a section whose length the last IP layer gives (TCP, UDP, ICMPv6).
template <typename P>
tFrameParser* MakeOverIPPayload(tParserArena& A, const tParserArgs& X) {
    return A.make<P>(X.Data, X.Offset, X.CapturedLength, X.WireLength, X.IPPayloadLength, X.FrameIndex);
}
// Parsers of an application message: the IP payload less the transport header.
template <typename P>
tFrameParser* MakeOverLayer7(tParserArena& A, const tParserArgs& X) {
    return A.make<P>(X.Data, X.Offset, X.CapturedLength, X.WireLength, X.Layer7Length, X.FrameIndex);
}
// An IPv4 header is told whether it is quoted inside an ICMP message.
tFrameParser* MakeIPv4(tParserArena& A, const tParserArgs& X) {
    return A.make<tIPv4Parser>(X.Data, X.Offset, X.CapturedLength, X.WireLength, X.ICMPQuote, X.FrameIndex);
}

// A loopback header is read with the byte order its link type writes the family in.
template <tLoopbackFamilyOrder Order>
tFrameParser* MakeLoopback(tParserArena& A, const tParserArgs& X) {
    return A.make<tLoopbackParser>(Order, X.Data, X.Offset, X.CapturedLength, X.WireLength, X.FrameIndex);
}

// A beacon body is read with the subtype of the 802.11 header before it.
tFrameParser* MakeManagement(tParserArena& A, const tParserArgs& X) {
    return A.make<t802dot11ManagementParser>(static_cast<t802dot11FrameSubType>(X.WLANSubtype), X.Data, X.Offset,
                                             X.CapturedLength, X.WireLength, X.FrameIndex);
}

// A parser whose class can tell that it took no heap memory need not be destroyed.
template <typename P>
bool ForgoesDestruction(const tFrameParser& Parser) {
    return !static_cast<const P&>(Parser).HoldsHeapMemory();
}

// ---- Summary: what each layer adds to the frame's summary ----

void OpenSocketLayer(tParseSummary& S) {
    S.SocketLayers.push_back(tSocketLayerEntry{});
    S.CurrentSocket = S.SocketLayers.size() - 1;
}

void OpenIPSocketLayer(tParseSummary& S, uint8_t Version) {
    if (S.SocketLayers.empty() || S.SocketLayers.back().IPVersion != 0) OpenSocketLayer(S);
    S.CurrentSocket = S.SocketLayers.size() - 1;
    if (S.FirstIPLayerVersion == 0) S.FirstIPLayerVersion = Version;
    S.LastIPLayerVersion = Version;
}

// Ports of a transport header go to the pair of the last IP layer's version.
void ApplyTransportPorts(tParseSummary& S, uint16_t SrcPort, uint16_t DstPort, tLayer4Protocol Proto) {
    tSocketLayerEntry* socket = S.CurrentSocketLayer();
    if (S.LastIPLayerVersion == 4) {
        S.IPv4SocketPair.Source.Port = SrcPort;
        S.IPv4SocketPair.Destination.Port = DstPort;
        if (socket) {
            socket->IPv4SocketPair.Source.Port = SrcPort;
            socket->IPv4SocketPair.Destination.Port = DstPort;
        }
    } else {
        S.IPv6SocketPair.Source.Port = SrcPort;
        S.IPv6SocketPair.Destination.Port = DstPort;
        if (socket) {
            socket->IPv6SocketPair.Source.Port = SrcPort;
            socket->IPv6SocketPair.Destination.Port = DstPort;
        }
    }
    if (socket) socket->Layer4NextProtocol = Proto;
}

void SummariseEthernet(tParseSummary& S, const tParseEntry& E) {
    const auto& eth = static_cast<const tEthernetParser&>(*E.Parser);
    OpenSocketLayer(S);
    S.EthernetPair.initialize(eth.SourceAddress(), eth.DestinationAddress());
    S.SocketLayers[S.CurrentSocket].EthernetAddrPair = S.EthernetPair;
    ++S.EtherLayerCount;
}

// A Linux cooked header (either version) knows one address; which side it is follows the
// packet type.
void SummariseCookedAddress(tParseSummary& S, tSLLPacketType PacketType, const tMACAddress& Address) {
    OpenSocketLayer(S);
    if (Address != tMACAddress{}) {
        const tMACAddress zero{};
        switch (PacketType) {
            case sptUnicastToUs: S.EthernetPair.initialize(zero, Address); break;
            case sptSentByUs: S.EthernetPair.initialize(Address, zero); break;
            default: S.EthernetPair.initialize(zero, zero); break;
        }
    }
    S.SocketLayers[S.CurrentSocket].EthernetAddrPair = S.EthernetPair;
}

void SummariseLinuxSLL(tParseSummary& S, const tParseEntry& E) {
    const auto& sll = static_cast<const tLinuxSLLParser&>(*E.Parser);
    SummariseCookedAddress(S, sll.PacketType(), sll.MACAddress());
}

void SummariseLinuxSLL2(tParseSummary& S, const tParseEntry& E) {
    const auto& sll = static_cast<const tLinuxSLL2Parser&>(*E.Parser);
    SummariseCookedAddress(S, sll.PacketType(), sll.MACAddress());
}

// Token ring and FDDI headers name both addresses, as Ethernet's does; the summary takes
// them as it takes a cooked header's, without counting an Ethernet layer.
template <typename P>
void SummariseMACHeader(tParseSummary& S, const tParseEntry& E) {
    const auto& header = static_cast<const P&>(*E.Parser);
    OpenSocketLayer(S);
    S.EthernetPair.initialize(header.SourceAddress(), header.DestinationAddress());
    S.SocketLayers[S.CurrentSocket].EthernetAddrPair = S.EthernetPair;
}

void SummariseVLAN(tParseSummary& S, const tParseEntry& E) {
    S.VLANID = static_cast<uint16_t>(static_cast<const t802dot1qParser&>(*E.Parser).VLANID());
    ++S.VLANCount;
}

void SummariseIPv4(tParseSummary& S, const tParseEntry& E) {
    const auto& ip = static_cast<const tIPv4Parser&>(*E.Parser);
    OpenIPSocketLayer(S, 4);
    S.IPID = ip.Identification();
    S.IPv4SocketPair.Source.IPAddress = ip.Source();
    S.IPv4SocketPair.Destination.IPAddress = ip.Destination();
    S.Layer4Protocol = ip.Protocol();
    tSocketLayerEntry& socket = S.SocketLayers[S.CurrentSocket];
    socket.IPVersion = 4;
    socket.IPv4SocketPair = S.IPv4SocketPair;
    socket.IPv6SocketPair.initialize();
    S.IsFragment = ip.IsFragment();
}

void SummariseIPv6(tParseSummary& S, const tParseEntry& E) {
    const auto& ip = static_cast<const tIPv6Parser&>(*E.Parser);
    OpenIPSocketLayer(S, 6);
    S.IPv6SocketPair.Source.IPAddress = ip.Source();
    S.IPv6SocketPair.Destination.IPAddress = ip.Destination();
    const uint8_t next = ip.NextHeader();
    S.Layer4Protocol = (next == 6 || next == 17 || next == 58) ? next : 0;
    tSocketLayerEntry& socket = S.SocketLayers[S.CurrentSocket];
    socket.IPVersion = 6;
    socket.IPv6SocketPair = S.IPv6SocketPair;
    socket.IPv4SocketPair.initialize();
}

void SummariseIPv6Fragment(tParseSummary& S, const tParseEntry&) { S.IsFragment = true; }

// The current socket layer carries ICMP.
void SummariseICMP(tParseSummary& S, const tParseEntry&) {
    if (tSocketLayerEntry* socket = S.CurrentSocketLayer()) socket->Layer4NextProtocol = l4ICMP;
}

void SummariseTCP(tParseSummary& S, const tParseEntry& E) {
    const auto& tcp = static_cast<const tTCPParser&>(*E.Parser);
    ApplyTransportPorts(S, tcp.SourcePort(), tcp.DestinationPort(), l4TCP);
    S.TCPSequenceNo = tcp.SequenceNumber();
    S.TCPAcknowledgeNo = tcp.AcknowledgeNumber();
    S.TCPFlags = tcp.Flags();
    S.TCPPayloadLength = tcp.PayloadLength();
}

void SummariseUDP(tParseSummary& S, const tParseEntry& E) {
    const auto& udp = static_cast<const tUDPParser&>(*E.Parser);
    ApplyTransportPorts(S, udp.SourcePort(), udp.DestinationPort(), l4UDP);
}

// ---- What the walk takes from each layer ----

using tWalkState = tParseMaster::tWalkState;

void CollectIPv4(tParseEntry& Entry, tWalkState& S) {
    const auto& ip = static_cast<const tIPv4Parser&>(*Entry.Parser);
    S.lastIPVersion = 4;
    S.Args.IPPayloadLength = ip.IPPayloadLength();
    S.trailerLength = static_cast<int32_t>(
        std::max<int64_t>(0, S.wire - (int64_t{Entry.Anchor.Offset} + ip.TotalLength())));
    ++S.IPLayerCount;
    if (S.Pseudo) {
        S.Pseudo->pseudo4 = ip.PseudoHeader();
        Entry.CRCWasCorrect = ip.Checksum() == IPv4HeaderChecksum(ip.HeaderBytes(), ip.IHL());
    }
}

void CollectIPv6(tParseEntry& Entry, tWalkState& S) {
    const auto& ip = static_cast<const tIPv6Parser&>(*Entry.Parser);
    S.lastIPVersion = 6;
    S.Args.IPPayloadLength = ip.PayloadLength();
    ++S.IPLayerCount;
    S.trailerLength = static_cast<int32_t>(
        std::max<int64_t>(0, S.wire - (int64_t{Entry.Anchor.Offset} + ip.PayloadLength() + 40)));
    if (S.Pseudo) S.Pseudo->pseudo6 = ip.PseudoHeader();
}

void CollectTCP(tParseEntry& Entry, tWalkState& S) {
    auto& tcp = static_cast<tTCPParser&>(*Entry.Parser);
    S.Args.Layer7Length = S.Args.IPPayloadLength - tcp.LayerSize();
    if (S.Pseudo) {
        const tByteSpan bytes = tcp.TCPSectionBytes();
        Entry.CRCWasCorrect = tcp.Checksum() == (S.lastIPVersion == 4 ? TCPv4Checksum(S.Pseudo->pseudo4, bytes)
                                                                      : TCPv6Checksum(S.Pseudo->pseudo6, bytes));
    }
    if (tcp.NextAnchor().HeaderType == hdrDecideByPorts)
        tcp.setNextAnchor({HeaderTypeByPorts(false, tcp.SourcePort(), tcp.DestinationPort()),
                           tcp.NextAnchor().Offset});
}

void CollectUDP(tParseEntry& Entry, tWalkState& S) {
    auto& udp = static_cast<tUDPParser&>(*Entry.Parser);
    S.Args.Layer7Length = S.Args.IPPayloadLength - udp.LayerSize();
    if (S.Pseudo) {
        const tByteSpan bytes = udp.UDPSectionBytes();
        Entry.CRCWasCorrect = udp.Checksum() == (S.lastIPVersion == 4 ? UDPv4Checksum(S.Pseudo->pseudo4, bytes)
                                                                      : UDPv6Checksum(S.Pseudo->pseudo6, bytes));
    }
    if (udp.NextAnchor().HeaderType == hdrDecideByPorts)
        udp.setNextAnchor({HeaderTypeByPorts(true, udp.SourcePort(), udp.DestinationPort()),
                           udp.NextAnchor().Offset});
}

// The management body after an 802.11 header is read by its subtype.
void Collect80211Header(tParseEntry& Entry, tWalkState& S) {
    S.Args.WLANSubtype = static_cast<const t802dot11HeaderParser&>(*Entry.Parser).FrameSubType();
}

// An ICMP error quotes the offending IP header: the IP headers after it are quotes.
void CollectICMPv4(tParseEntry& Entry, tWalkState& S) {
    const auto& icmp = static_cast<const tICMPv4Parser&>(*Entry.Parser);
    if (S.Pseudo)
        Entry.CRCWasCorrect = icmp.Checksum() == ICMPv4Checksum(icmp.HeaderBytes(), icmp.PayloadBytes());
    S.Args.ICMPQuote = true;
}

// The sum covers the pseudo header and the whole message once.
void CollectICMPv6(tParseEntry& Entry, tWalkState& S) {
    const auto& icmp = static_cast<const tICMPv6Parser&>(*Entry.Parser);
    if (S.Pseudo)
        Entry.CRCWasCorrect = icmp.Checksum() == ICMPv6Checksum(S.Pseudo->pseudo6, icmp.SectionBytes(), {});
    S.Args.ICMPQuote = true;
}

// ---- The table of header types ----

using tInfo = tParseMaster::tHeaderTypeInfo;
constexpr uint8_t kOffsets = tParseMaster::htRecordsOffsets;
constexpr uint8_t kSanitizeStop = tParseMaster::htStopsSanitize;
constexpr uint8_t kLayer4Tunnel = tParseMaster::htFollowedAtLayer4;
constexpr uint8_t kFactsFromParser = tParseMaster::htFactsFromItsParser;

// A header type that creates parser class P.
template <typename P>
constexpr tInfo Parsed(int32_t Type, int Protocol, uint8_t Layer, uint8_t Traits = 0,
                       tParserFactory Make = &MakeParser<P>) {
    tInfo row;
    row.HeaderType = Type;
    row.Protocol = static_cast<int8_t>(Protocol);
    row.Layer = Layer;
    row.Traits = Traits;
    row.Make = Make;
    if constexpr (requires(const P& p) { p.HoldsHeapMemory(); }) row.MayForgoDestruction = &ForgoesDestruction<P>;
    return row;
}
// A tunnel layer: the parse master marks it, its carrier and all that follows.
template <typename P>
constexpr tInfo Tunnel(int32_t Type, int Protocol, uint8_t Layer, tTunnelFlags Mark, uint8_t Traits) {
    tInfo row = Parsed<P>(Type, Protocol, Layer, Traits);
    row.TunnelMark = static_cast<int8_t>(Mark);
    return row;
}
// A header type the walk knows but builds no parser for (yet): it ends the walk there.
constexpr tInfo Unparsed(int32_t Type, int Protocol, uint8_t Layer, uint8_t Traits = 0,
                         int TunnelMark = -1) {
    tInfo row;
    row.HeaderType = Type;
    row.Protocol = static_cast<int8_t>(Protocol);
    row.Layer = Layer;
    row.Traits = Traits;
    row.TunnelMark = static_cast<int8_t>(TunnelMark);
    return row;
}
using tSum = void (*)(tParseSummary&, const tParseEntry&);
using tCollect = void (*)(tParseEntry&, tWalkState&);

constexpr tInfo With(tInfo Row, tSum What) {
    Row.Summarise = What;
    return Row;
}
constexpr tInfo With(tInfo Row, tCollect What) {
    Row.Collect = What;
    return Row;
}
using tFacts = void (*)(const tParseEntry&, tFactWalk&);
constexpr tInfo With(tInfo Row, tFacts What) {
    Row.Facts = What;
    return Row;
}

// Ids to rows: a table of row numbers + 1 (0: empty slot) indexed by a multiplicative
// hash of the id. The multiplier is chosen when the program starts so that no two rows
// share a slot: a look-up costs a multiply, a shift and one compare. With many more slots
// than rows such a multiplier is found within a few tries.
constexpr int kSlotBits = 10;
constexpr size_t kSlots = size_t{1} << kSlotBits;
constexpr uint32_t SlotOf(int32_t Type, uint32_t Multiplier) {
    return (static_cast<uint32_t>(Type) * Multiplier) >> (32 - kSlotBits);
}

// The row of every id not in the table.
const tInfo kUnknownType = Unparsed(0, -1, 7);

}  // namespace

struct tParseMaster::tHeaderTypeTable {
    static const tHeaderTypeInfo Rows[];
    static const size_t Count;
    struct tIndex {
        uint32_t Multiplier;
        std::array<uint8_t, kSlots> Slots;
    };
    static const tIndex Index;
};

// Every header type the walk knows, one row each.
const tInfo tParseMaster::tHeaderTypeTable::Rows[] = {
    // Link layers
    With(With(Parsed<tEthernetParser>(hdrEthernet, ppEthernet, 2, kOffsets), tSum{&SummariseEthernet}),
         tFacts{&EthernetFacts}),
    With(With(Parsed<tEthernetParser>(hdrTransparentEthernet, ppEthernet, 2, kOffsets), tSum{&SummariseEthernet}),
         tFacts{&EthernetFacts}),
    With(Parsed<tLinuxSLLParser>(hdrLinuxSLL, ppLinuxCooked, 2, kOffsets), tSum{&SummariseLinuxSLL}),
    With(Parsed<tLinuxSLL2Parser>(hdrLinuxSLL2, ppLinuxCooked, 2, kOffsets), tSum{&SummariseLinuxSLL2}),
    With(Parsed<tTokenRingParser>(hdrTokenRing, -1, 2, kOffsets), tSum{&SummariseMACHeader<tTokenRingParser>}),
    With(Parsed<tFDDIParser>(hdrFDDI, -1, 2, kOffsets), tSum{&SummariseMACHeader<tFDDIParser>}),
    Parsed<tLoopbackParser>(hdrNullLoopback, -1, 2, 0, &MakeLoopback<lfoWritersOrder>),
    Parsed<tLoopbackParser>(hdrOpenBSDLoop, -1, 2, 0, &MakeLoopback<lfoNetworkOrder>),
    Parsed<tCiscoHDLCParser>(hdrCiscoHDLC, -1, 2),
    Parsed<tPPPParser>(hdrPPP, -1, 2),
    // PPP carried by enhanced GRE (PPTP): the GRE protocol type names it.
    Parsed<tPPPParser>(hdrPPPInGRE, -1, 2),
    Parsed<tPPPoEParser>(hdrPPPoESession, -1, 2),
    Parsed<tJuniperParser>(hdrJuniper, -1, 1, kSanitizeStop),
    Parsed<tFabricPathParser>(hdrFabricPath, -1, 2, kSanitizeStop),
    Parsed<tLLCParser>(hdrLLC, -1, 2),
    With(Parsed<t802dot1qParser>(hdrVLAN, ppVLANTag, 2), tSum{&SummariseVLAN}),
    With(Parsed<t802dot1qParser>(hdrVLAN88A8, ppVLANTag, 2), tSum{&SummariseVLAN}),
    With(Parsed<t802dot1qParser>(hdrVLAN9100, ppVLANTag, 2), tSum{&SummariseVLAN}),
    With(Parsed<t802dot1qParser>(hdrVLAN9200, ppVLANTag, 2), tSum{&SummariseVLAN}),
    With(Parsed<t802dot1qParser>(hdrVLAN9300, ppVLANTag, 2), tSum{&SummariseVLAN}),
    Parsed<tETagParser>(hdrETag, -1, 2),
    Parsed<tVNTagParser>(hdrVNTag, -1, 2),
    With(Parsed<tARPParser>(hdrARP, ppARP, 3, kOffsets), tFacts{&ARPFacts}),
    Parsed<tARPParser>(hdrRARP, ppARP, 3, kOffsets),
    Tunnel<tMPLSParser>(hdrMPLS, ppMPLS, 3, tfTunnelMPLS, 0),
    Tunnel<tMPLSParser>(hdrMPLSMulticast, ppMPLS, 3, tfTunnelMPLS, 0),
    // A service function chain's header: its path and context, then the packet it steers.
    Parsed<tNSHParser>(hdrNSH, -1, 3),
    // 802.11
    Parsed<t802dot11RadioTapParser>(hdrRadiotap, -1, 1),
    With(Parsed<t802dot11HeaderParser>(hdr802dot11Header, -1, 1), &Collect80211Header),
    Parsed<t802dot11ManagementParser>(hdr802dot11Management, -1, 1, 0, &MakeManagement),
    // Network layers
    With(With(With(Parsed<tIPv4Parser>(hdrIPv4, ppIPv4, 3, kOffsets, &MakeIPv4), &CollectIPv4),
              tSum{&SummariseIPv4}),
         tFacts{&IPv4Facts}),
    With(With(With(Parsed<tIPv4Parser>(hdrIPv4inIP, ppIPv4, 3, kOffsets, &MakeIPv4), &CollectIPv4),
              tSum{&SummariseIPv4}),
         tFacts{&IPv4Facts}),
    With(With(With(Parsed<tIPv6Parser>(hdrIPv6, ppIPv6, 3, kOffsets), &CollectIPv6), tSum{&SummariseIPv6}),
         tFacts{&IPv6Facts}),
    With(With(With(Parsed<tIPv6Parser>(hdrIPv6inIP, ppIPv6, 3, kOffsets), &CollectIPv6), tSum{&SummariseIPv6}),
         tFacts{&IPv6Facts}),
    With(With(Parsed<tIPv6FragmentationParser>(hdrIPv6Fragment, -1, 3), tSum{&SummariseIPv6Fragment}),
         tFacts{&IPv6FragmentFacts}),
    With(With(With(Parsed<tICMPv4Parser>(hdrICMP, ppICMPv4, 3, kOffsets), &CollectICMPv4), tSum{&SummariseICMP}),
         tFacts{&ICMPFacts}),
    With(With(With(Parsed<tICMPv6Parser>(hdrICMPv6, ppICMPv6, 4, kOffsets, &MakeOverIPPayload<tICMPv6Parser>),
                   &CollectICMPv6),
              tSum{&SummariseICMP}),
         tFacts{&ICMPFacts}),
    // Transport layers
    With(With(With(Parsed<tTCPParser>(hdrTCP, ppTCP, 4, kOffsets, &MakeOverIPPayload<tTCPParser>), &CollectTCP),
              tSum{&SummariseTCP}),
         tFacts{&TCPFacts}),
    With(With(With(Parsed<tUDPParser>(hdrUDP, ppUDP, 4, kOffsets, &MakeOverIPPayload<tUDPParser>), &CollectUDP),
              tSum{&SummariseUDP}),
         tFacts{&UDPFacts}),
    // Tunnels
    Tunnel<tGREParser>(hdrGRE, ppGRE, 3, tfTunnelGRE, kLayer4Tunnel),
    Tunnel<tERSPANParser>(hdrERSPAN, ppERSPAN, 2, tfTunnelERSPAN, kLayer4Tunnel | kSanitizeStop),
    Tunnel<tGTPv1Parser>(hdrGTPv1, ppGTPv1, 2, tfTunnelGTPv1, kLayer4Tunnel),
    Tunnel<tAYIYAParser>(hdrAYIYA, ppAYIYA, 3, tfTunnelAYIYA, kLayer4Tunnel),
    Tunnel<tVXLANParser>(hdrVXLAN, ppVXLAN, 2, tfTunnelVXLAN, kLayer4Tunnel),
    Tunnel<tGeneveParser>(hdrGeneve, ppGeneve, 3, tfTunnelGeneve, kLayer4Tunnel | kSanitizeStop),
    Tunnel<tCAPWAPParser>(hdrCAPWAP, ppCAPWAP, 3, tfTunnelCAPWAP, kLayer4Tunnel | kSanitizeStop),
    // TZSP is not among the tunnels the layer-4 mode names as followed; being of layer 3
    // like them, it is followed all the same.
    Tunnel<tTZSPParser>(hdrTZSP, ppTZSP, 3, tfTunnelTZSP, kSanitizeStop),
    // Applications
    With(Parsed<tDNSParser>(hdrDNS, ppDNS, 5, kOffsets | kSanitizeStop | kFactsFromParser,
                            &MakeOverLayer7<tDNSParser>),
         tFacts{&DNSFacts}),
    Parsed<tDHCPv4Parser>(hdrDHCPv4, ppDHCPv4, 5, kOffsets, &MakeOverLayer7<tDHCPv4Parser>),
    Unparsed(hdrHTTP, ppHTTP, 7, kSanitizeStop),
    Parsed<tHSRPParser>(hdrHSRP, -1, 5),
    Parsed<tNetFlowParser>(hdrNetFlow, -1, 5),
    Parsed<tRTPSParser>(hdrRTPS, ppRTPS, 7, kOffsets, &MakeOverLayer7<tRTPSParser>),
    Parsed<tNTPParser>(hdrNTP, -1, 5),
    // Instructions: no parser, the walk ends (59: the rest of the frame is trailer)
    Unparsed(hdrNoNextHeader, -1, 7),
    Unparsed(hdrDecideByPorts, -1, 7),
    Unparsed(hdrPayload, -1, 7),
};
const size_t tParseMaster::tHeaderTypeTable::Count = std::size(Rows);

const tParseMaster::tHeaderTypeTable::tIndex tParseMaster::tHeaderTypeTable::Index = [] {
    // The first odd multiplier from the golden ratio's on that gives every row a slot of
    // its own (the fourth, for today's rows). A table that finds none is a fault of this
    // file, told by every run.
    constexpr uint32_t kTries = 1u << 16;
    for (uint32_t multiplier = 0x9E3779B1u, tries = 0; tries < kTries; multiplier += 2, ++tries) {
        tIndex index{multiplier, {}};
        bool clash = false;
        for (size_t row = 0; row < Count && !clash; ++row) {
            uint8_t& slot = index.Slots[SlotOf(Rows[row].HeaderType, multiplier)];
            clash = slot != 0;
            slot = static_cast<uint8_t>(row + 1);
        }
        if (!clash) return index;
    }
    throw tAssertionError("No header type index without clashes (tParseMaster.tHeaderTypeTable)");
}();

namespace {

// Layers a walk may stay at one offset before it is taken to be going round in circles.
constexpr int kMaxLayersAtOneOffset = 4;

struct tFactoryOverride {
    int32_t HeaderType = 0;
    tParserFactory Factory = nullptr;
};
std::vector<tFactoryOverride> gFactoryOverrides;

}  // namespace

[[gnu::always_inline]] inline const tParseMaster::tHeaderTypeInfo& tParseMaster::HeaderTypeInfo(int32_t HeaderType) {
    const auto& index = tHeaderTypeTable::Index;
    const uint8_t row = index.Slots[SlotOf(HeaderType, index.Multiplier)];
    if (row != 0 && tHeaderTypeTable::Rows[row - 1].HeaderType == HeaderType) return tHeaderTypeTable::Rows[row - 1];
    return kUnknownType;
}

namespace {

[[gnu::always_inline]] inline bool DepthLimitOf(tParseProcessMode Mode, uint8_t Layer, int32_t NextType) {
    const tInfo& next = tParseMaster::HeaderTypeInfo(NextType);
    switch (Mode) {
        case ppmSanitize: return (next.Traits & kSanitizeStop) != 0;
        case ppmUpToLayer2: return Layer == 2 && next.Layer > 2;
        case ppmUpToLayer3: return Layer == 3 && next.Layer > 3;
        case ppmUpToLayer4: return Layer == 4 && next.Layer > 4 && (next.Traits & kLayer4Tunnel) == 0;
        case ppmParseAll:
        case ppmEdit:
        default:
            return false;
    }
}

}  // namespace

int32_t HeaderTypeLayer(int32_t HeaderType) { return tParseMaster::HeaderTypeInfo(HeaderType).Layer; }

bool IsApplicationLayer(int32_t HeaderType) { return HeaderTypeLayer(HeaderType) >= kFirstApplicationLayer; }

bool FactsComeFromParser(int32_t HeaderType) {
    return (tParseMaster::HeaderTypeInfo(HeaderType).Traits & tParseMaster::htFactsFromItsParser) != 0;
}

void tParseMaster::CollectFacts(tFactWalk& Walk) const {
    for (const tParseEntry& entry : priv_ParseList) {
        if (!entry.Parser) continue;
        if (const auto facts = HeaderTypeInfo(entry.Anchor.HeaderType).Facts) facts(entry, Walk);
    }
}

int ProtocolOfHeaderType(int32_t HeaderType) { return tParseMaster::HeaderTypeInfo(HeaderType).Protocol; }

bool DepthLimitReached(tParseProcessMode Mode, uint8_t Layer, int32_t NextType) {
    return DepthLimitOf(Mode, Layer, NextType);
}

bool ParserFactoriesReplaced() { return !gFactoryOverrides.empty(); }

bool WalkEndsAtHeaderType(int32_t HeaderType) {
    if (tParseMaster::HeaderTypeInfo(HeaderType).Make != nullptr) return false;
    return std::none_of(gFactoryOverrides.begin(), gFactoryOverrides.end(),
                        [&](const tFactoryOverride& o) { return o.HeaderType == HeaderType; });
}

void SetParserFactoryOverride(int32_t HeaderType, tParserFactory Factory) {
    std::erase_if(gFactoryOverrides, [&](const tFactoryOverride& o) { return o.HeaderType == HeaderType; });
    if (Factory) gFactoryOverrides.push_back({HeaderType, Factory});
}

tParseMaster::~tParseMaster() {
    // A parser that holds no heap memory has nothing to give back: it is left as it is and
    // its space goes with the arena. All others are destroyed.
    const size_t count = priv_ParseList.size();
    tParseEntry* entries = priv_ParseList.data();
    for (size_t i = 0; i < count; ++i) {
        tFrameParser* parser = entries[i].Parser;
        if (!priv_overrideused && priv_arena.owns(parser)) {
            const auto forgo = HeaderTypeInfo(entries[i].Anchor.HeaderType).MayForgoDestruction;
            if (forgo && forgo(*parser)) continue;
        }
        priv_arena.destroy(parser);
    }
    priv_ParseList.clear();
    priv_frame = nullptr;
}

// ---- What the walk takes from each layer ----

void tParseMaster::MarkTunnel(tTunnelFlags Kind) {
    const size_t n = priv_ParseList.size();
    priv_ParseList[n - 1].TunnelFlags = tTunnelFlagSet{tfTunnelLayer, Kind};
    if (n >= 2) priv_ParseList[n - 2].TunnelFlags = tTunnelFlagSet{tfTunnelCarrier, Kind};
}

// ---- The walk ----

[[gnu::always_inline]] inline tFrameParser* tParseMaster::CreateParser(const tHeaderTypeInfo& Info,
                                                                     int32_t HeaderType,
                                                                     const tWalkState& S) {
    if (!gFactoryOverrides.empty()) [[unlikely]] {
        for (const auto& o : gFactoryOverrides) {
            if (o.HeaderType != HeaderType) continue;
            priv_overrideused = true;
            return o.Factory(priv_arena, S.Args);
        }
    }
    return Info.Make ? Info.Make(priv_arena, S.Args) : nullptr;
}

void tParseMaster::DropLastEntry() {
    priv_arena.destroy(priv_ParseList.back().Parser);
    priv_ParseList.pop_back();
}

void tParseMaster::CreateParseList() {
    const tRawFrame& frame = *priv_frame;
    const uint8_t* data = frame.Data();
    const int32_t captured = data ? static_cast<int32_t>(frame.FrameSize()) : 0;

    tWalkState state;
    std::optional<tPseudoHeaders> pseudo;
    if (priv_verifychecksums) state.Pseudo = &pseudo.emplace();
    state.Args.Data = data;
    state.Args.CapturedLength = captured;
    state.wire = frame.WireSize();
    state.Args.WireLength = static_cast<int32_t>(state.wire);
    state.Args.FrameIndex = static_cast<int64_t>(frame.FileFrameID());
    // The anchors of the walk are kept as their two numbers: a parser writes its next
    // anchor field by field, and reading such a pair back as one value stalls the processor
    // on every layer until the two writes have landed.
    int32_t currentType = StartHeaderType(frame.LinkType(), data, captured);
    int32_t currentOffset = 0;
    int sameOffsetRun = 0;

    for (;;) {
        const tProtocolAnchor here{currentType, currentOffset};
        const tHeaderTypeInfo& info = HeaderTypeInfo(here.HeaderType);
        const size_t countBefore = priv_ParseList.size();
        try {
            state.Args.Offset = here.Offset;
            tFrameParser* parser = CreateParser(info, here.HeaderType, state);
            if (!parser) {
                // No parser for this type: the walk ends, the rest is payload (or, after
                // "no next header", trailer).
                priv_IPLayerCount = state.IPLayerCount;
                FinishWalk(here.HeaderType, here.Offset, state.trailerLength);
                return;
            }
            // Made in place: an entry put together on the stack and copied whole would be
            // read back before its small stores have landed.
            tParseEntry& entry = priv_ParseList.emplace_back();
            entry.Anchor.HeaderType = here.HeaderType;
            entry.Anchor.Offset = here.Offset;
            entry.Parser = parser;
            parser->setParentAnchor(state.previous);
            state.previous.HeaderType = here.HeaderType;
            state.previous.Offset = here.Offset;

            tParseResult result = prFailPlausibleCheck;
            if (parser->checkIsPlausible()) {
                result = parser->parse();
                for (const tDiagnosticMsg& msg : parser->DiagnosticMessages()) {
                    priv_diagnosticmsglist.push_back(msg);
                    priv_diagnosticmsglist.back().frameindex =
                        static_cast<int64_t>(frame.FileFrameID());
                    priv_diagnosticmsglist.back().parsertype = here.HeaderType;
                }
            }
            if (result != prSuccess && result != prFailPayloadTruncated) {
                if (result == prFailInvalidValues)
                    spdlog::error("Invalid values while parsing frame #{} of file {}",
                                  frame.FileFrameID(), frame.TracefileID());
                DropLastEntry();
                currentType = hdrPayload;
                currentOffset = here.Offset;
                continue;
            }

            tParseEntry& added = priv_ParseList.back();
            if (info.Protocol >= 0) priv_parsedprotocolset.add(static_cast<tParsedProtocols>(info.Protocol));
            if (info.Collect) info.Collect(added, state);
            if (info.TunnelMark >= 0) MarkTunnel(static_cast<tTunnelFlags>(info.TunnelMark));
            // Everything after a tunnel layer travels inside the tunnel.
            if (priv_ParseList.size() >= 2) {
                const tTunnelFlagSet before = priv_ParseList[priv_ParseList.size() - 2].TunnelFlags;
                if (before.has(tfTunnelLayer) || before.has(tfTunnelPayload))
                    priv_ParseList.back().TunnelFlags.add(tfTunnelPayload);
            }

            const int32_t nextType = parser->NextAnchor().HeaderType;
            const int32_t nextOffset = parser->NextAnchor().Offset;
            // A parser that names an earlier offset, or that keeps the walk at one offset
            // layer after layer, would make the walk repeat itself: end it there.
            if (nextOffset == here.Offset) ++sameOffsetRun;
            else sameOffsetRun = 0;
            if (nextOffset < here.Offset || sameOffsetRun > kMaxLayersAtOneOffset) {
                currentType = hdrPayload;
                currentOffset = std::clamp(nextOffset, here.Offset, captured);
                continue;
            }
            // Only layer-4 parsers can reach the limit of the layer-4 mode.
            if (priv_parsemode != ppmParseAll && (priv_parsemode != ppmUpToLayer4 || info.Layer == 4) &&
                DepthLimitOf(priv_parsemode, info.Layer, nextType))
                currentType = hdrPayload;
            else
                currentType = nextType;
            currentOffset = nextOffset;
        } catch (const std::exception& e) {
            spdlog::error("Exception triggered while parsing frame #{} of file {}",
                          frame.FileFrameID(), frame.TracefileID());
            ++priv_ParseErrorCount;
            // The failing layer is dropped and everything from its offset on is payload,
            // so the same parser is never created at the same offset again.
            while (priv_ParseList.size() > countBefore) DropLastEntry();
            currentType = hdrPayload;
            currentOffset = here.Offset;
        }
    }
}

// ---- The summary ----

const tParseSummary& tParseMaster::Summary() const {
    if (priv_summary) return *priv_summary;
    auto summary = std::make_unique<tParseSummary>();
    tParseSummary& S = *summary;
    S.LayerOffsets.initialize();
    S.IPv4SocketPair.initialize();
    S.IPv6SocketPair.initialize();
    S.EthernetPair.initialize();
    for (const tParseEntry& entry : priv_ParseList) {
        const tHeaderTypeInfo& info = HeaderTypeInfo(entry.Anchor.HeaderType);
        if (info.Summarise) info.Summarise(S, entry);
        if (info.Traits & htRecordsOffsets) {
            if (tLayerOffset* slot = S.LayerOffsets.at(info.Layer))
                *slot = tLayerOffset{entry.Anchor.Offset, entry.Parser->NextAnchor().Offset};
        }
    }
    priv_summary = std::move(summary);
    return *priv_summary;
}

std::string tParseMaster::VLANIDsAsString() const {
    const int32_t count = VLANCount();
    if (count == 0) return {};
    if (count == 1) return fmt::format("{}", VLANID());
    std::string out;
    for (const auto& entry : priv_ParseList) {
        if (ProtocolOfHeaderType(entry.Anchor.HeaderType) != ppVLANTag) continue;
        if (!out.empty()) out += '-';
        out += fmt::format("{}", static_cast<const t802dot1qParser&>(*entry.Parser).VLANID());
    }
    return out;
}

}  // namespace morwick
