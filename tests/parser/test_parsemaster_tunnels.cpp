// The walk through tunnels: which layers a tunnelled frame gives, how the carrier, the
// tunnel layer and everything inside it are marked, and how far the layer-4 mode goes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/codes.h"
#include "parser/framebuilder.h"
#include "parser/parsemaster.h"

namespace morwick {
namespace {

using test::IPv4;
using test::IPv6;
using test::tBytes;
using test::tFrameBuilder;

const uint32_t kOuterA = IPv4("192.0.2.1");
const uint32_t kOuterB = IPv4("192.0.2.2");
const uint32_t kInnerA = IPv4("10.1.1.1");
const uint32_t kInnerB = IPv4("10.1.1.2");

tRawFrame MakeFrame(const tBytes& bytes) {
    tWireDetails wire;
    wire.LinkType = 1;
    wire.CaptureSize = static_cast<uint32_t>(bytes.size());
    wire.WireSize = static_cast<uint32_t>(bytes.size());
    return tRawFrame(tTimingDetails{}, wire, tFileFrameLocation{3, 42, 0}, bytes);
}

// An Ethernet/IPv4/UDP frame from and to the given ports, ready for a tunnel header.
tFrameBuilder OverUDP(uint16_t SrcPort, uint16_t DstPort) {
    tFrameBuilder b;
    b.ethernet(0x0800).ipv4(kOuterA, kOuterB, 17).udp(SrcPort, DstPort);
    return b;
}

// Marks of the entries, as the words the conversation tables store.
constexpr uint16_t kNone = 0;
constexpr uint16_t kPayload = 0x000C;
constexpr uint16_t Carrier(uint16_t Kind) { return 0x0001 | Kind; }
constexpr uint16_t Layer(uint16_t Kind) { return 0x0002 | Kind; }
constexpr uint16_t kMPLS = 0x0010, kGRE = 0x0020, kGTP = 0x0040, kAYIYA = 0x0080, kVXLAN = 0x0100,
                   kERSPAN = 0x0200, kCAPWAP = 0x0400, kGeneve = 0x0800;

struct tWalkCase {
    const char* What;
    tBytes Bytes;
    std::vector<int32_t> Types;       // the parse list, all layers
    std::vector<uint16_t> Marks;      // TunnelFlagsToWord of each entry
    std::vector<int32_t> Layer4Types; // the parse list of the layer-4 mode; empty: the same
    int32_t PayloadLength = -1;       // bytes left after the last header; -1: not checked
};

std::vector<int32_t> Types(const tParseMaster& pm) {
    std::vector<int32_t> types;
    for (int32_t i = 1; i <= pm.ParserCount(); ++i) types.push_back(pm.getParserTypeByIndex(i));
    return types;
}

std::vector<uint16_t> Marks(const tParseMaster& pm) {
    std::vector<uint16_t> marks;
    for (int32_t i = 1; i <= pm.ParserCount(); ++i)
        marks.push_back(pm.getParserParseInfoByIndex(i).TunnelFlags.empty()
                            ? 0
                            : TunnelFlagsToWord(pm.getParserParseInfoByIndex(i).TunnelFlags));
    return marks;
}

void ExpectWalks(const std::vector<tWalkCase>& Cases) {
    for (const tWalkCase& c : Cases) {
        SCOPED_TRACE(c.What);
        const tRawFrame frame = MakeFrame(c.Bytes);
        const tParseMaster all(frame, ppmParseAll);
        EXPECT_EQ(Types(all), c.Types);
        EXPECT_EQ(Marks(all), c.Marks);
        if (c.PayloadLength >= 0) {
            EXPECT_EQ(all.RemainingPayloadLen(), c.PayloadLength);
        }
        const tParseMaster layer4(frame, ppmUpToLayer4);
        EXPECT_EQ(Types(layer4), c.Layer4Types.empty() ? c.Types : c.Layer4Types);
    }
}

constexpr int32_t kEth = hdrEthernet, kIP4 = hdrIPv4, kIP6 = hdrIPv6, kUDP = hdrUDP, kTCP = hdrTCP;

}  // namespace

TEST(ParseMasterTunnels, AYIYA) {
    // Identity of 16 bytes (code 4, integer), SHA1 signature of 20 bytes (code 5), shared
    // secret, forward; IPv6 inside.
    tFrameBuilder ayiya = OverUDP(5072, 5072);
    ayiya.raw({0x41, 0x52, 0x11, 41, 0x5F, 0x5E, 0x10, 0x00});
    for (int i = 0; i < 36; ++i) ayiya.raw({static_cast<uint8_t>(i)});
    ayiya.ipv6(IPv6(0x2001, 1), IPv6(0x2001, 2), 17).udp(1000, 2000).payload(6);
    ExpectWalks({
        {"IPv6 over AYIYA", ayiya.build(), {kEth, kIP4, kUDP, hdrAYIYA, hdrIPv6inIP, kUDP},
         {kNone, kNone, Carrier(kAYIYA), Layer(kAYIYA), kPayload, kPayload}, {}, 6},
    });
}

TEST(ParseMasterTunnels, CAPWAP) {
    // Ethernet inside: header length 2 words, binding 802.11, no optional fields.
    tFrameBuilder ethernet = OverUDP(5246, 5247);
    ethernet.raw({0x00, 0x10, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00})
        .ethernet(0x0800)
        .ipv4(kInnerA, kInnerB, 6)
        .tcp(3000, 80);
    // Native 802.11 frames (T bit): a data frame to the access point, its frame-control
    // bytes exchanged as CAPWAP sends them, then LLC/SNAP and IPv4/UDP.
    tFrameBuilder native = OverUDP(5246, 5247);
    native.raw({0x00, 0x10, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00});
    native.raw({0x01, 0x08, 0x2c, 0x00}).raw({2, 0, 0, 0, 0, 1, 2, 0, 0, 0, 0, 2, 2, 0, 0, 0, 0, 3, 0x10, 0});
    native.snap(0x0800).ipv4(kInnerA, kInnerB, 17).udp(5000, 5001).payload(4);
    ExpectWalks({
        {"Ethernet over CAPWAP", ethernet.build(), {kEth, kIP4, kUDP, hdrCAPWAP, kEth, kIP4, kTCP},
         {kNone, kNone, Carrier(kCAPWAP), Layer(kCAPWAP), kPayload, kPayload, kPayload}, {}, 0},
        {"802.11 over CAPWAP", native.build(),
         {kEth, kIP4, kUDP, hdrCAPWAP, hdr802dot11Header, hdrLLC, kIP4, kUDP},
         {kNone, kNone, Carrier(kCAPWAP), Layer(kCAPWAP), kPayload, kPayload, kPayload, kPayload}, {}, 4},
    });
}

TEST(ParseMasterTunnels, TZSP) {
    // Received frame, Ethernet inside, an RSSI tag, then the end tag.
    tFrameBuilder ethernet = OverUDP(37008, 37008);
    ethernet.raw({0x01, 0x00, 0x00, 0x01, 0x0A, 0x01, 0xC4, 0x01})
        .ethernet(0x0800)
        .ipv4(kInnerA, kInnerB, 17)
        .udp(5000, 53)
        .raw({0x12, 0x34, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
    // A TZSP mark has no bit in the stored word: the carrier, layer and payload marks
    // remain.
    constexpr uint16_t kTZSP = 0;
    // 802.11 inside (encapsulation 18): a QoS data frame from the access point.
    tFrameBuilder wireless = OverUDP(37008, 37008);
    wireless.raw({0x01, 0x00, 0x00, 0x12, 0x01});
    wireless.raw({0x88, 0x02, 0x2c, 0x00}).raw({2, 0, 0, 0, 0, 1, 2, 0, 0, 0, 0, 2, 2, 0, 0, 0, 0, 3, 0x10, 0});
    wireless.raw({0x05, 0x00}).snap(0x0800).ipv4(kInnerA, kInnerB, 6).tcp(80, 40000);
    // A header with an encapsulation other than Ethernet or 802.11 is taken for no TZSP
    // header: the walk ends after UDP and nothing is marked.
    tFrameBuilder other = OverUDP(37008, 37008);
    other.raw({0x01, 0x00, 0x00, 0x05, 0x01}).payload(20);
    ExpectWalks({
        {"Ethernet over TZSP", ethernet.build(),
         {kEth, kIP4, kUDP, hdrTZSP, kEth, kIP4, kUDP, hdrDNS},
         {kNone, kNone, Carrier(kTZSP), Layer(kTZSP), kPayload, kPayload, kPayload, kPayload},
         {kEth, kIP4, kUDP, hdrTZSP, kEth, kIP4, kUDP}},
        {"802.11 over TZSP", wireless.build(), {kEth, kIP4, kUDP, hdrTZSP, hdr802dot11Header, hdrLLC, kIP4, kTCP},
         {kNone, kNone, Carrier(kTZSP), Layer(kTZSP), kPayload, kPayload, kPayload, kPayload}, {}, 0},
        {"unknown encapsulation", other.build(), {kEth, kIP4, kUDP}, {kNone, kNone, kNone}, {}, 25},
    });
}

TEST(ParseMasterTunnels, GRE) {
    // Key present: IPv4 inside at +8.
    tFrameBuilder ipv4;
    ipv4.ethernet(0x0800).ipv4(kOuterA, kOuterB, 47).raw({0x20, 0x00, 0x08, 0x00, 0, 0, 0, 7});
    ipv4.ipv4(kInnerA, kInnerB, 17).udp(5000, 5001).payload(10);
    // Transparent Ethernet bridging.
    tFrameBuilder bridged;
    bridged.ethernet(0x0800).ipv4(kOuterA, kOuterB, 47).raw({0x00, 0x00, 0x65, 0x58});
    bridged.ethernet(0x0800).ipv4(kInnerA, kInnerB, 6).tcp(3000, 80);
    // Routing present: the routing information is not decoded and the walk ends.
    tFrameBuilder routed;
    routed.ethernet(0x0800).ipv4(kOuterA, kOuterB, 47).raw({0x40, 0x00, 0x08, 0x00}).payload(16);
    ExpectWalks({
        {"IPv4 over GRE", ipv4.build(), {kEth, kIP4, hdrGRE, kIP4, kUDP},
         {kNone, Carrier(kGRE), Layer(kGRE), kPayload, kPayload}, {}, 10},
        {"Ethernet over GRE", bridged.build(), {kEth, kIP4, hdrGRE, hdrTransparentEthernet, kIP4, kTCP},
         {kNone, Carrier(kGRE), Layer(kGRE), kPayload, kPayload, kPayload}, {}, -1},
        {"GRE with routing", routed.build(), {kEth, kIP4, hdrGRE}, {kNone, Carrier(kGRE), Layer(kGRE)}, {}, 16},
    });
}

TEST(ParseMasterTunnels, ERSPAN) {
    // GRE with a sequence number carries ERSPAN type II (VLAN 100, session 1), then the
    // mirrored Ethernet frame. ERSPAN becomes the tunnel layer and GRE its carrier.
    tFrameBuilder mirrored;
    mirrored.ethernet(0x0800).ipv4(kOuterA, kOuterB, 47).raw({0x10, 0x00, 0x88, 0xBE, 0, 0, 0, 9});
    mirrored.raw({0x10, 0x64, 0x00, 0x01, 0x00, 0x00, 0x00, 0x05});
    mirrored.ethernet(0x0800).ipv4(kInnerA, kInnerB, 6).tcp(3000, 80);
    // Type I has no header of its own: the first word is the mirrored frame's.
    tFrameBuilder typeOne;
    typeOne.ethernet(0x0800).ipv4(kOuterA, kOuterB, 47).raw({0x00, 0x00, 0x88, 0xBE});
    typeOne.ethernet(0x0800).ipv4(kInnerA, kInnerB, 6).tcp(3000, 80);
    ExpectWalks({
        {"ERSPAN type II", mirrored.build(), {kEth, kIP4, hdrGRE, hdrERSPAN, kEth, kIP4, kTCP},
         {kNone, Carrier(kGRE), Carrier(kERSPAN), Layer(kERSPAN), kPayload, kPayload, kPayload}, {}, -1},
        {"ERSPAN type I", typeOne.build(), {kEth, kIP4, hdrGRE}, {kNone, Carrier(kGRE), Layer(kGRE)}, {}, -1},
    });
}

TEST(ParseMasterTunnels, GTPv1) {
    // A G-PDU with a sequence number, IPv4/TCP inside.
    tFrameBuilder plain = OverUDP(2152, 2152);
    plain.raw({0x32, 0xFF, 0x00, 0x30, 0x00, 0x00, 0x00, 0x01, 0x00, 0x07, 0x00, 0x00});
    plain.ipv4(kInnerA, kInnerB, 6).tcp(40000, 443);
    // With a PDU session container extension: the inner packet follows the chain.
    tFrameBuilder extended = OverUDP(2152, 2152);
    extended.raw({0x34, 0xFF, 0x00, 0x30, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x85,
                  0x01, 0x10, 0x09, 0x00});
    extended.ipv6(IPv6(0x2001, 1), IPv6(0x2001, 2), 17).udp(1000, 2000).payload(4);
    // GTP over TCP is reached by the ports rule as well.
    tFrameBuilder overTCP;
    overTCP.ethernet(0x0800).ipv4(kOuterA, kOuterB, 6).tcp(2152, 50000);
    overTCP.raw({0x30, 0xFF, 0x00, 0x1C, 0x00, 0x00, 0x00, 0x03}).ipv4(kInnerA, kInnerB, 17).udp(1, 2);
    ExpectWalks({
        {"IPv4 over GTP", plain.build(), {kEth, kIP4, kUDP, hdrGTPv1, kIP4, kTCP},
         {kNone, kNone, Carrier(kGTP), Layer(kGTP), kPayload, kPayload}, {}, -1},
        {"extension header", extended.build(), {kEth, kIP4, kUDP, hdrGTPv1, hdrIPv6inIP, kUDP},
         {kNone, kNone, Carrier(kGTP), Layer(kGTP), kPayload, kPayload}, {}, 4},
        {"GTP over TCP", overTCP.build(), {kEth, kIP4, kTCP, hdrGTPv1, kIP4, kUDP},
         {kNone, kNone, Carrier(kGTP), Layer(kGTP), kPayload, kPayload}, {}, -1},
    });
}

TEST(ParseMasterTunnels, Geneve) {
    // Ethernet inside, 8 bytes of options skipped.
    tFrameBuilder ethernet = OverUDP(40000, 6081);
    ethernet.raw({0x02, 0x00, 0x65, 0x58, 0x00, 0x13, 0x88, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08});
    ethernet.ethernet(0x0800).ipv4(kInnerA, kInnerB, 6).tcp(3000, 80);
    // IPv4 inside; a protocol type below the EtherTypes is followed by nothing.
    tFrameBuilder ipv4 = OverUDP(40000, 6081);
    ipv4.raw({0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x01, 0x00}).ipv4(kInnerA, kInnerB, 17).udp(1, 2);
    tFrameBuilder small = OverUDP(40000, 6081);
    small.raw({0x00, 0x00, 0x00, 0x11, 0x00, 0x00, 0x01, 0x00}).payload(8);
    ExpectWalks({
        {"Ethernet over Geneve", ethernet.build(), {kEth, kIP4, kUDP, hdrGeneve, hdrTransparentEthernet, kIP4, kTCP},
         {kNone, kNone, Carrier(kGeneve), Layer(kGeneve), kPayload, kPayload, kPayload}, {}, -1},
        {"IPv4 over Geneve", ipv4.build(), {kEth, kIP4, kUDP, hdrGeneve, kIP4, kUDP},
         {kNone, kNone, Carrier(kGeneve), Layer(kGeneve), kPayload, kPayload}, {}, -1},
        {"no EtherType", small.build(), {kEth, kIP4, kUDP, hdrGeneve},
         {kNone, kNone, Carrier(kGeneve), Layer(kGeneve)}, {}, 8},
    });
}

TEST(ParseMasterTunnels, VXLAN) {
    // The ports rule hands a datagram from port 53 to port 4789 to VXLAN; inside, a DNS
    // query, which the layer-4 mode leaves as payload while it follows the tunnel.
    tFrameBuilder dns = OverUDP(53, 4789);
    dns.raw({0x08, 0x00, 0x00, 0x00, 0x00, 0x12, 0x34, 0x00});
    dns.ethernet(0x0800).ipv4(kInnerA, kInnerB, 17).udp(5000, 53);
    dns.raw({0x12, 0x34, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
    // Flags without the identifier bit: no VXLAN header, the rest is payload.
    tFrameBuilder flagless = OverUDP(40000, 4789);
    flagless.raw({0x00, 0x00, 0x00, 0x00, 0x00, 0x12, 0x34, 0x00}).payload(14);
    // TCP on port 4789 is handed to nothing.
    tFrameBuilder overTCP;
    overTCP.ethernet(0x0800).ipv4(kOuterA, kOuterB, 6).tcp(4789, 50000);
    overTCP.raw({0x08, 0x00, 0x00, 0x00, 0x00, 0x12, 0x34, 0x00});
    ExpectWalks({
        {"DNS over VXLAN", dns.build(), {kEth, kIP4, kUDP, hdrVXLAN, kEth, kIP4, kUDP, hdrDNS},
         {kNone, kNone, Carrier(kVXLAN), Layer(kVXLAN), kPayload, kPayload, kPayload, kPayload},
         {kEth, kIP4, kUDP, hdrVXLAN, kEth, kIP4, kUDP}},
        {"no identifier", flagless.build(), {kEth, kIP4, kUDP}, {kNone, kNone, kNone}, {}, 22},
        {"VXLAN port over TCP", overTCP.build(), {kEth, kIP4, kTCP}, {kNone, kNone, kNone}, {}, 8},
    });
}

}  // namespace morwick
