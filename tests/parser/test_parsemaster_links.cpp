// The walk over the link types beside Ethernet and 802.11 and over the headers inside
// Ethernet frames that lead on to IP: which parsers it makes, what the summary takes from
// them, the tunnel marks of PPTP and the depth modes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "parser/framebuilder.h"
#include "parser/parsemaster.h"
#include "support/bytes.h"

namespace morwick {
namespace {

using test::IPv4;
using test::IPv6;
using test::tBytes;
using test::tFrameBuilder;

// Builds a frame of the given link type whose capture and wire sizes both equal the byte count, so
// the walk sees an uncut frame with no bytes missing from the wire.
tRawFrame MakeFrame(const tBytes& Bytes, uint32_t LinkType) {
    tWireDetails wire;
    wire.LinkType = LinkType;
    wire.CaptureSize = wire.WireSize = static_cast<uint32_t>(Bytes.size());
    return tRawFrame(tTimingDetails{}, wire, tFileFrameLocation{3, 42, 0}, Bytes);
}

// Parser indexes run from 1 to ParserCount inclusive, so the returned list holds the header types
// in walk order, outermost first.
std::vector<int32_t> Types(const tParseMaster& pm) {
    std::vector<int32_t> types;
    for (int32_t i = 1; i <= pm.ParserCount(); ++i) types.push_back(pm.getParserTypeByIndex(i));
    return types;
}

const uint32_t kA = IPv4("10.0.0.1");
const uint32_t kB = IPv4("10.0.0.2");
const auto kA6 = IPv6(0x2001, 1);
const auto kB6 = IPv6(0x2001, 2);

// A Linux cooked v2 header of the given protocol and packet type, address 00:11:22:33:44:55.
tFrameBuilder SLL2(uint16_t Protocol, uint8_t PacketType) {
    tFrameBuilder b;
    b.be16(Protocol).be16(0).be32(2).be16(1).raw({PacketType, 6, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0, 0});
    return b;
}

// One frame, its pcap link type, the header types the full walk must list and the bytes it must
// leave as payload.
struct tCase {
    const char* what;
    tBytes bytes;
    uint32_t linkType;
    std::vector<int32_t> types;
    int32_t payload;  // bytes left after the last header
};

// Link types are pcap numbers: 0 BSD loopback, 108 OpenBSD loop, 101, 12 and 14 raw IP, 229 raw
// IPv6, 276 cooked v2, 9 PPP, 50 PPP in HDLC-like framing, 104 Cisco HDLC, 6 token ring, 10 FDDI.
// Where the walk stops early the payload counts everything after the link header: an unfollowed
// IPv4/UDP frame leaves 20 + 8 = 28 bytes. The BSD loopback family is read in either byte order,
// the OpenBSD one only big-endian, so {2,0,0,0} there is not IPv4.
TEST(ParseMasterLinks, WalksEachLinkTypeOnToIP) {
    const tCase cases[] = {
        {"BSD loopback, IPv4",
         tFrameBuilder().raw({2, 0, 0, 0}).ipv4(kA, kB, 17).udp(1000, 2000).payload(4).build(), 0,
         {hdrNullLoopback, hdrIPv4, hdrUDP}, 4},
        {"BSD loopback, big-endian IPv6",
         tFrameBuilder().raw({0, 0, 0, 30}).ipv6(kA6, kB6, 6).tcp(1, 2).payload(3).build(), 0,
         {hdrNullLoopback, hdrIPv6, hdrTCP}, 3},
        {"BSD loopback, a family not followed",
         tFrameBuilder().raw({7, 0, 0, 0}).ipv4(kA, kB, 17).udp(1000, 2000).build(), 0, {hdrNullLoopback}, 28},
        {"OpenBSD loop, IPv6",
         tFrameBuilder().raw({0, 0, 0, 24}).ipv6(kA6, kB6, 17).udp(1, 2).payload(2).build(), 108,
         {hdrOpenBSDLoop, hdrIPv6, hdrUDP}, 2},
        {"OpenBSD loop, a family written little-endian",
         tFrameBuilder().raw({2, 0, 0, 0}).ipv4(kA, kB, 17).udp(1, 2).build(), 108, {hdrOpenBSDLoop}, 28},
        {"raw IP (101), IPv6", tFrameBuilder().ipv6(kA6, kB6, 17).udp(1, 2).payload(5).build(), 101,
         {hdrIPv6, hdrUDP}, 5},
        {"raw IP (101), IPv4", tFrameBuilder().ipv4(kA, kB, 6).tcp(1, 2).build(), 101, {hdrIPv4, hdrTCP}, 0},
        {"raw IP (12), IPv6", tFrameBuilder().ipv6(kA6, kB6, 6).tcp(1, 2).build(), 12, {hdrIPv6, hdrTCP}, 0},
        {"raw IP (14), IPv4", tFrameBuilder().ipv4(kA, kB, 17).udp(1, 2).build(), 14, {hdrIPv4, hdrUDP}, 0},
        {"raw IPv6 (229)", tFrameBuilder().ipv6(kA6, kB6, 17).udp(1, 2).build(), 229, {hdrIPv6, hdrUDP}, 0},
        {"Linux cooked v2, IPv4", SLL2(0x0800, 4).ipv4(kA, kB, 6).tcp(1, 2).payload(1).build(), 276,
         {hdrLinuxSLL2, hdrIPv4, hdrTCP}, 1},
        {"Linux cooked v2, VLAN tag", SLL2(0x8100, 0).vlan(5, 0x86DD).ipv6(kA6, kB6, 17).udp(1, 2).build(), 276,
         {hdrLinuxSLL2, hdrVLAN, hdrIPv6, hdrUDP}, 0},
        {"Linux cooked v2, 802.2 with SNAP", SLL2(0x0004, 0).snap(0x0800).ipv4(kA, kB, 17).udp(1, 2).build(), 276,
         {hdrLinuxSLL2, hdrLLC, hdrIPv4, hdrUDP}, 0},
        {"PPP with address and control",
         tFrameBuilder().raw({0xFF, 0x03, 0x00, 0x21}).ipv4(kA, kB, 17).udp(1, 2).build(), 9,
         {hdrPPP, hdrIPv4, hdrUDP}, 0},
        {"PPP, compressed IPv6", tFrameBuilder().raw({0x57}).ipv6(kA6, kB6, 6).tcp(1, 2).build(), 9,
         {hdrPPP, hdrIPv6, hdrTCP}, 0},
        {"PPP, LCP", tFrameBuilder().raw({0xFF, 0x03, 0xC0, 0x21, 1, 1, 0, 4}).build(), 9, {hdrPPP}, 4},
        {"PPP in HDLC-like framing",
         tFrameBuilder().raw({0xFF, 0x03, 0x00, 0x57}).ipv6(kA6, kB6, 17).udp(1, 2).build(), 50,
         {hdrPPP, hdrIPv6, hdrUDP}, 0},
        {"Cisco HDLC", tFrameBuilder().raw({0x0F, 0x00}).be16(0x0800).ipv4(kA, kB, 6).tcp(1, 2).build(), 104,
         {hdrCiscoHDLC, hdrIPv4, hdrTCP}, 0},
        {"Cisco HDLC, SLARP", tFrameBuilder().raw({0x8F, 0x00}).be16(0x8035).payload(14).build(), 104,
         {hdrCiscoHDLC}, 14},
        {"token ring, source routed",
         tFrameBuilder()
             .raw({0x10, 0x40, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0x80, 0x11, 0x22, 0x33, 0x44, 0x55, 0x04, 0x30,
                   0x00, 0x11})
             .snap(0x86DD).ipv6(kA6, kB6, 6).tcp(1, 2).build(),
         6, {hdrTokenRing, hdrLLC, hdrIPv6, hdrTCP}, 0},
        {"token ring, ARP",
         tFrameBuilder()
             .raw({0x10, 0x40, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55})
             .snap(0x0806).arp(1, kA, kB).build(),
         6, {hdrTokenRing, hdrLLC, hdrARP}, 0},
        {"FDDI",
         tFrameBuilder()
             .raw({0x50, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55})
             .snap(0x0800).ipv4(kA, kB, 17).udp(1, 2).build(),
         10, {hdrFDDI, hdrLLC, hdrIPv4, hdrUDP}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const tRawFrame frame = MakeFrame(c.bytes, c.linkType);
        const tParseMaster pm(frame, ppmParseAll);
        EXPECT_EQ(Types(pm), c.types);
        EXPECT_EQ(pm.RemainingPayloadLen(), c.payload);
        EXPECT_EQ(pm.ParserErrorCount(), 0);
        // Every IPv4 or IPv6 entry in the expected list counts as one IP layer, so frames whose
        // walk stops at the link header must report zero.
        EXPECT_EQ(pm.IPLayerCount(), std::count(c.types.begin(), c.types.end(), hdrIPv4) +
                                         std::count(c.types.begin(), c.types.end(), hdrIPv6));
        // None of them is an Ethernet layer.
        EXPECT_EQ(pm.EtherLayerCount(), 0);
    }
}

// PPPoE length 0x2E = 46 covers PPP protocol 2 + IPv4 20 + UDP 8 + payload 16; the LCP frame's
// length 6 is the protocol plus the 4 LCP bytes left as payload. The NSH length field counts
// 4-byte words: 0x0FC6 gives 6 words, the 8-byte base header plus 16 bytes of metadata, before
// IPv4 (next protocol 1). With next protocol 3 Ethernet follows; with 5 the walk stops and the 8
// bytes after the header stay payload.
TEST(ParseMasterLinks, WalksTheHeadersInsideEthernetFrames) {
    const tCase cases[] = {
        {"PPPoE session, IPv4",
         tFrameBuilder().ethernet(0x8864).raw({0x11, 0x00, 0x12, 0x34, 0x00, 0x2E, 0x00, 0x21})
             .ipv4(kA, kB, 17).udp(1, 2).payload(16).build(),
         1, {hdrEthernet, hdrPPPoESession, hdrPPP, hdrIPv4, hdrUDP}, 16},
        {"PPPoE session, LCP",
         tFrameBuilder().ethernet(0x8864).raw({0x11, 0x00, 0x12, 0x34, 0x00, 0x06, 0xC0, 0x21, 9, 1, 0, 4}).build(),
         1, {hdrEthernet, hdrPPPoESession, hdrPPP}, 4},
        {"E-Tag", tFrameBuilder().ethernet(0x893F).raw({0x60, 0x00, 0x11, 0x23, 0, 0}).be16(0x0800)
                      .ipv4(kA, kB, 6).tcp(1, 2).build(),
         1, {hdrEthernet, hdrETag, hdrIPv4, hdrTCP}, 0},
        {"E-Tag and a VLAN tag", tFrameBuilder().ethernet(0x893F).raw({0, 0, 0, 1, 0, 0}).be16(0x8100)
                                     .vlan(100, 0x86DD).ipv6(kA6, kB6, 17).udp(1, 2).build(),
         1, {hdrEthernet, hdrETag, hdrVLAN, hdrIPv6, hdrUDP}, 0},
        {"VN-Tag", tFrameBuilder().ethernet(0x8926).raw({0x00, 0x05, 0x00, 0x09}).be16(0x86DD)
                       .ipv6(kA6, kB6, 17).udp(1, 2).build(),
         1, {hdrEthernet, hdrVNTag, hdrIPv6, hdrUDP}, 0},
        {"NSH, IPv4", tFrameBuilder().ethernet(0x894F).raw({0x0F, 0xC6, 0x01, 0x01, 0, 3, 9, 7}).payload(16)
                          .ipv4(kA, kB, 17).udp(1, 2).build(),
         1, {hdrEthernet, hdrNSH, hdrIPv4, hdrUDP}, 0},
        {"NSH, Ethernet", tFrameBuilder().ethernet(0x894F).raw({0x0F, 0xC2, 0x02, 0x03, 0, 0, 1, 5})
                              .ethernet(0x0800).ipv4(kA, kB, 6).tcp(1, 2).build(),
         1, {hdrEthernet, hdrNSH, hdrEthernet, hdrIPv4, hdrTCP}, 0},
        {"NSH, MPLS", tFrameBuilder().ethernet(0x894F).raw({0x0F, 0xC2, 0x02, 0x05, 0, 0, 1, 5}).payload(8).build(),
         1, {hdrEthernet, hdrNSH}, 8},
        {"PPTP", tFrameBuilder().ethernet(0x0800).ipv4(IPv4("10.9.0.1"), IPv4("10.9.0.2"), 47)
                     .raw({0x30, 0x81, 0x88, 0x0B, 0x00, 0x30, 0x40, 0x01, 0, 0, 0, 1, 0, 0, 0, 7, 0xFF, 0x03, 0x00,
                           0x21})
                     .ipv4(kA, kB, 17).udp(1, 2).build(),
         1, {hdrEthernet, hdrIPv4, hdrGRE, hdrPPPInGRE, hdrIPv4, hdrUDP}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const tRawFrame frame = MakeFrame(c.bytes, c.linkType);
        const tParseMaster pm(frame, ppmParseAll);
        EXPECT_EQ(Types(pm), c.types);
        EXPECT_EQ(pm.RemainingPayloadLen(), c.payload);
        EXPECT_EQ(pm.ParserErrorCount(), 0);
    }
}

// The GRE header here has key and sequence but no acknowledgement (0x30 0x01), 12 bytes, and PPP
// starts without address and control, protocol 0x0057 leading to IPv6.
TEST(ParseMasterLinks, PPTPMarksItsCarrierItsTunnelAndWhatItCarries) {
    const tBytes bytes = tFrameBuilder()
                             .ethernet(0x0800)
                             .ipv4(IPv4("10.9.0.1"), IPv4("10.9.0.2"), 47)
                             .raw({0x30, 0x01, 0x88, 0x0B, 0x00, 0x30, 0x40, 0x01, 0, 0, 0, 1, 0x00, 0x57})
                             .ipv6(kA6, kB6, 6)
                             .tcp(1000, 80)
                             .build();
    const tRawFrame frame = MakeFrame(bytes, 1);
    const tParseMaster pm(frame, ppmParseAll);
    ASSERT_EQ(Types(pm), (std::vector<int32_t>{hdrEthernet, hdrIPv4, hdrGRE, hdrPPPInGRE, hdrIPv6, hdrTCP}));
    // The outer IPv4 is the carrier, GRE the tunnel layer, and PPP and everything above it are
    // tunnel payload; Ethernet carries no mark.
    const std::vector<tTunnelFlagSet> marks = {
        {}, {tfTunnelCarrier, tfTunnelGRE}, {tfTunnelLayer, tfTunnelGRE}, {tfTunnelPayload}, {tfTunnelPayload},
        {tfTunnelPayload}};
    // marks is 0-based while parser indexes start at 1, hence i - 1.
    for (int32_t i = 1; i <= pm.ParserCount(); ++i)
        EXPECT_EQ(pm.getParserParseInfoByIndex(i).TunnelFlags.mask(), marks[static_cast<size_t>(i - 1)].mask()) << i;
    // Both the outer IPv4 and the inner IPv6 count; the last IP version and the socket pair come
    // from the inner layers, port 80 being the inner TCP destination.
    EXPECT_EQ(pm.IPLayerCount(), 2);
    EXPECT_EQ(pm.LastIPLayerVersion(), 6);
    EXPECT_EQ(pm.IPv6SocketPair().Destination.Port, 80);
}

// The addresses of a cooked v2 header go to the summary as those of a v1 header do: one
// side, by the packet type. Token ring and FDDI headers give both; none of them counts as
// an Ethernet layer.
TEST(ParseMasterLinks, SummaryTakesTheLinkAddresses) {
    // station is the cooked v2 address and the token ring source; ring is the token ring
    // destination.
    tMACAddress station;
    const uint8_t stationBytes[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    std::copy(std::begin(stationBytes), std::end(stationBytes), station.RangeBytes.begin());
    tMACAddress ring;
    const uint8_t ringBytes[6] = {0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
    std::copy(std::begin(ringBytes), std::end(ringBytes), ring.RangeBytes.begin());
    // The FDDI header's addresses in canonical bit order.
    tMACAddress fddiDestination, fddiSource;
    // FDDI addresses are reported with the bits of each byte reversed, so 0x55 (01010101) becomes
    // 0xAA and 0x11 becomes 0x88, while 0x66 stays 0x66.
    const uint8_t fddiDst[6] = {0x66, 0xAA, 0x22, 0xCC, 0x44, 0x88};
    const uint8_t fddiSrc[6] = {0x00, 0x88, 0x44, 0xCC, 0x22, 0xAA};
    std::copy(std::begin(fddiDst), std::end(fddiDst), fddiDestination.RangeBytes.begin());
    std::copy(std::begin(fddiSrc), std::end(fddiSrc), fddiSource.RangeBytes.begin());
    // An all-zero address stands for a side the summary leaves unset.
    const tMACAddress zero{};
    struct tSummaryCase {
        const char* what;
        tBytes bytes;
        uint32_t linkType;
        tMACAddress source, destination;
        // cooked marks whether the cooked-capture protocol must be listed among the frame's
        // protocols.
        bool cooked;
    } cases[] = {
        {"cooked v2, sent by us", SLL2(0x0800, 4).ipv4(kA, kB, 17).udp(1, 2).build(), 276, station, zero, true},
        {"cooked v2, to us", SLL2(0x0800, 0).ipv4(kA, kB, 17).udp(1, 2).build(), 276, zero, station, true},
        {"cooked v2, broadcast", SLL2(0x0800, 1).ipv4(kA, kB, 17).udp(1, 2).build(), 276, zero, zero, true},
        {"token ring, source routed",
         tFrameBuilder()
             .raw({0x10, 0x40, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0x80, 0x11, 0x22, 0x33, 0x44, 0x55, 0x02, 0x70})
             .snap(0x0800).ipv4(kA, kB, 17).udp(1, 2).build(),
         6, station, ring, false},
        {"FDDI",
         tFrameBuilder()
             .raw({0x50, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55})
             .snap(0x0800).ipv4(kA, kB, 17).udp(1, 2).build(),
         10, fddiSource, fddiDestination, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const tRawFrame frame = MakeFrame(c.bytes, c.linkType);
        const tParseMaster pm(frame, ppmParseAll);
        // Link header, IPv4 and UDP must all be present before the summary fields below are read.
        ASSERT_GE(pm.ParserCount(), 3);
        EXPECT_EQ(pm.MACAddressPair().Source, c.source);
        EXPECT_EQ(pm.MACAddressPair().Destination, c.destination);
        EXPECT_EQ(pm.EtherLayerCount(), 0);
        EXPECT_EQ(pm.ParsedProtocols().has(ppLinuxCooked), c.cooked);
        EXPECT_FALSE(pm.ParsedProtocols().has(ppEthernet));
        // The link layer and the IP layer above it share one socket layer.
        ASSERT_EQ(pm.IPLayers().size(), 1u);
        EXPECT_EQ(pm.IPLayers()[0].EthernetAddrPair.Source, c.source);
        EXPECT_EQ(pm.IPLayers()[0].IPVersion, 4);
        EXPECT_EQ(pm.IPv4SocketPair().Destination.Port, 2);
        // The link layer's offsets are recorded as Ethernet's are.
        EXPECT_EQ(pm.LayerOffsetList()[2].StartOffset, 0);
        // The link layer's recorded end must equal the offset of the second parser, the IPv4
        // header, so no bytes fall between the two layers.
        EXPECT_EQ(pm.LayerOffsetList()[2].NextLayerOffset, pm.getParserParseInfoByIndex(2).Anchor.Offset);
    }
}

// Each mode stops before the first header whose row gives a layer above the limit, not after a
// fixed count of headers.
TEST(ParseMasterLinks, DepthModesGoByTheRowsLayers) {
    const tBytes pppoe = tFrameBuilder().ethernet(0x8864).raw({0x11, 0x00, 0x12, 0x34, 0x00, 0x1E, 0x00, 0x21})
                             .ipv4(kA, kB, 6).tcp(1, 2).build();
    // NSH of 2 words (8 bytes) with next protocol 1, so IPv4 follows directly.
    const tBytes nsh = tFrameBuilder().ethernet(0x894F).raw({0x0F, 0xC2, 0x02, 0x01, 0, 0, 1, 5})
                           .ipv4(kA, kB, 6).tcp(1, 2).build();
    // A standard query for "ab.cd", type A.
    const tBytes loopbackDNS =
        tFrameBuilder()
            .raw({2, 0, 0, 0})
            .ipv4(kA, kB, 17)
            .udp(5353, 53)
            .raw({0x12, 0x34, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0, 2, 'a', 'b', 2, 'c', 'd', 0, 0, 1, 0, 1})
            .build();
    struct tModeCase {
        const char* what;
        // Refers to the frame buffers declared above rather than copying them; they must outlive
        // cases.
        const tBytes& bytes;
        uint32_t linkType;
        tParseProcessMode mode;
        std::vector<int32_t> types;
    } cases[] = {
        // PPPoE and PPP are link layers: the layer-2 mode follows them up to IP.
        {"PPPoE, layer 2", pppoe, 1, ppmUpToLayer2, {hdrEthernet, hdrPPPoESession, hdrPPP}},
        {"PPPoE, layer 3", pppoe, 1, ppmUpToLayer3, {hdrEthernet, hdrPPPoESession, hdrPPP, hdrIPv4}},
        // NSH is of layer 3: the layer-2 mode stops before it.
        {"NSH, layer 2", nsh, 1, ppmUpToLayer2, {hdrEthernet}},
        {"NSH, layer 3", nsh, 1, ppmUpToLayer3, {hdrEthernet, hdrNSH, hdrIPv4}},
        {"loopback, layer 4", loopbackDNS, 0, ppmUpToLayer4, {hdrNullLoopback, hdrIPv4, hdrUDP}},
        {"loopback, all layers", loopbackDNS, 0, ppmParseAll, {hdrNullLoopback, hdrIPv4, hdrUDP, hdrDNS}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const tRawFrame frame = MakeFrame(c.bytes, c.linkType);
        // Only the mode changes between cases sharing a buffer, so any difference in the list
        // comes from the depth limit alone.
        const tParseMaster pm(frame, c.mode);
        EXPECT_EQ(Types(pm), c.types);
    }
}

}  // namespace
}  // namespace morwick
