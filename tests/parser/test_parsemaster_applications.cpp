// The walk's last layers: DHCP, NTP, NetFlow, HSRP and RTPS messages. Each is reached by its
// ports (RTPS by its signature), ends the walk when it parses, and leaves the lower layers
// standing, with the rest of the frame as payload, when it does not.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parser/framebuilder.h"
#include "parser/parsemaster.h"

namespace morwick {
namespace {

using test::IPv4;
using test::tBytes;
using test::tFrameBuilder;

const uint32_t kA = IPv4("192.0.2.1");
const uint32_t kB = IPv4("192.0.2.2");

tRawFrame MakeFrame(const tBytes& bytes) {
    tWireDetails wire;
    wire.LinkType = 1;
    wire.CaptureSize = static_cast<uint32_t>(bytes.size());
    wire.WireSize = static_cast<uint32_t>(bytes.size());
    return tRawFrame(tTimingDetails{}, wire, tFileFrameLocation{3, 42, 0}, bytes);
}

std::vector<int32_t> Types(const tParseMaster& pm) {
    std::vector<int32_t> types;
    for (int32_t i = 1; i <= pm.ParserCount(); ++i) types.push_back(pm.getParserTypeByIndex(i));
    return types;
}

tFrameBuilder Over(uint8_t Transport, uint16_t SrcPort, uint16_t DstPort) {
    tFrameBuilder b;
    b.ethernet(0x0800).ipv4(kA, kB, Transport);
    if (Transport == 17) {
        b.udp(SrcPort, DstPort);
    } else {
        b.tcp(SrcPort, DstPort);
    }
    return b;
}
tFrameBuilder OverUDP(uint16_t SrcPort, uint16_t DstPort) { return Over(17, SrcPort, DstPort); }

// Byte fixtures of the messages (their fields are the parsers' own tests' business).
tFrameBuilder& Raw(tFrameBuilder& b, const std::vector<uint8_t>& bytes) {
    for (uint8_t x : bytes) b.raw({x});
    return b;
}
// A DHCP request: the 240-byte header with the magic cookie, message type 3, end option.
std::vector<uint8_t> DHCPRequest() {
    std::vector<uint8_t> m(240, 0);
    m[0] = 1, m[1] = 1, m[2] = 6;
    m[236] = 0x63, m[237] = 0x82, m[238] = 0x53, m[239] = 0x63;
    for (uint8_t x : {53, 1, 3, 255}) m.push_back(x);
    return m;
}
// An NTP client request of version 4 (first byte 0x23) with a transmit time stamp.
std::vector<uint8_t> NTPRequest(uint8_t First = 0x23) {
    std::vector<uint8_t> m(48, 0);
    m[0] = First;
    m[40] = 0xE9;
    return m;
}
// A NetFlow version 5 header announcing Count records, and Records records of 48 bytes.
std::vector<uint8_t> NetFlow(uint16_t Version, uint16_t Count, int Records) {
    std::vector<uint8_t> m = {uint8_t(Version >> 8), uint8_t(Version), uint8_t(Count >> 8), uint8_t(Count)};
    m.resize(24 + 48 * static_cast<size_t>(Records), 0x11);
    return m;
}
// An HSRP version 0 hello of the given op code and state (active), or an advertisement.
std::vector<uint8_t> HSRP(uint8_t OpCode) {
    if (OpCode == 3) return {0, 3, 0, 1, 0, 10, 16, 0, 0, 1, 0, 2, 0, 0, 0, 0};
    return {0, OpCode, 16, 3, 10, 100, 1, 0, 'c', 'i', 's', 'c', 'o', 0, 0, 0, 10, 0, 0, 1};
}
// An RTPS message: header with a GUID prefix, then one INFO_TS submessage.
std::vector<uint8_t> RTPS() {
    return {'R', 'T', 'P', 'S', 2, 1, 1, 1, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3,
            0x09, 0x01, 0x08, 0x00, 1, 2, 3, 4, 5, 6, 7, 8};
}

struct tCase {
    const char* What;
    tBytes Bytes;
    std::vector<int32_t> Types;  // the parse list with all layers
    int32_t PayloadLength;       // bytes left as payload after the last layer
    int32_t PaddingLength;       // bytes after the last layer taken as trailer
};

constexpr int32_t kEth = hdrEthernet, kIP4 = hdrIPv4, kUDP = hdrUDP, kTCP = hdrTCP;

void ExpectWalks(const std::vector<tCase>& Cases) {
    for (const tCase& c : Cases) {
        SCOPED_TRACE(c.What);
        const tRawFrame frame = MakeFrame(c.Bytes);
        const tParseMaster all(frame, ppmParseAll);
        EXPECT_EQ(Types(all), c.Types);
        EXPECT_EQ(all.RemainingPayloadLen(), c.PayloadLength);
        EXPECT_EQ(all.PaddingByteCount(), c.PaddingLength);
        EXPECT_EQ(all.ParserErrorCount(), 0);
        // The layer-4 mode ends at the transport header whatever follows.
        const tParseMaster layer4(frame, ppmUpToLayer4);
        const std::vector<int32_t> lower(c.Types.begin(), c.Types.begin() + 3);
        EXPECT_EQ(Types(layer4), lower);
    }
}

}  // namespace

TEST(ParseMasterApplications, MessagesEndTheWalk) {
    tFrameBuilder dhcp = OverUDP(68, 67), dhcpToDNS = OverUDP(67, 53), dhcpTCP = Over(6, 3000, 67);
    Raw(dhcp, DHCPRequest());
    Raw(dhcpToDNS, DHCPRequest());
    Raw(dhcpTCP, DHCPRequest());
    // NTP with a 20-byte authenticator after the 48 bytes: it stays outside the layer.
    tFrameBuilder ntp = OverUDP(123, 123), ntpMAC = OverUDP(123, 123);
    Raw(ntp, NTPRequest());
    Raw(ntpMAC, NTPRequest()).payload(20);
    tFrameBuilder netflow2055 = OverUDP(40000, 2055), netflow9996 = OverUDP(40000, 9996);
    Raw(netflow2055, NetFlow(5, 2, 2));
    Raw(netflow9996, NetFlow(5, 1, 1));
    tFrameBuilder hsrp = OverUDP(1985, 1985), hsrpTCP = Over(6, 1985, 1985), advert = OverUDP(1985, 1985);
    Raw(hsrp, HSRP(0));
    Raw(hsrpTCP, HSRP(1));
    Raw(advert, HSRP(3));
    tFrameBuilder rtps = OverUDP(7400, 7410);
    Raw(rtps, RTPS());
    ExpectWalks({
        {"DHCP", dhcp.build(), {kEth, kIP4, kUDP, hdrDHCPv4}, 0, 0},
        {"DHCP to port 53", dhcpToDNS.build(), {kEth, kIP4, kUDP, hdrDHCPv4}, 0, 0},
        {"DHCP over TCP", dhcpTCP.build(), {kEth, kIP4, kTCP, hdrDHCPv4}, 0, 0},
        {"NTP", ntp.build(), {kEth, kIP4, kUDP, hdrNTP}, 0, 0},
        {"NTP with authenticator", ntpMAC.build(), {kEth, kIP4, kUDP, hdrNTP}, 0, 20},
        {"NetFlow to 2055", netflow2055.build(), {kEth, kIP4, kUDP, hdrNetFlow}, 0, 0},
        {"NetFlow to 9996", netflow9996.build(), {kEth, kIP4, kUDP, hdrNetFlow}, 0, 0},
        {"HSRP hello", hsrp.build(), {kEth, kIP4, kUDP, hdrHSRP}, 0, 0},
        {"HSRP coup over TCP", hsrpTCP.build(), {kEth, kIP4, kTCP, hdrHSRP}, 0, 0},
        {"HSRP advertisement", advert.build(), {kEth, kIP4, kUDP, hdrHSRP}, 0, 0},
        {"RTPS", rtps.build(), {kEth, kIP4, kUDP, hdrRTPS}, 0, 0},
    });
}

// A message the parser does not take leaves Ethernet, IP and the transport header in the
// list, and its bytes become payload.
TEST(ParseMasterApplications, MalformedMessagesBecomePayload) {
    tFrameBuilder shortDHCP = OverUDP(68, 67), oldNTP = OverUDP(123, 123), shortNTP = OverUDP(123, 123);
    const std::vector<uint8_t> request = DHCPRequest(), hello = HSRP(0);
    Raw(shortDHCP, std::vector<uint8_t>(request.begin(), request.begin() + 239));
    Raw(oldNTP, NTPRequest(0x13));  // version 2
    Raw(shortNTP, std::vector<uint8_t>(47, 0x23));
    tFrameBuilder netflow9 = OverUDP(40000, 2055), shortHSRP = OverUDP(1985, 1985), hsrpOp4 = OverUDP(1985, 1985);
    Raw(netflow9, NetFlow(9, 1, 1));
    Raw(shortHSRP, std::vector<uint8_t>(hello.begin(), hello.begin() + 19));
    Raw(hsrpOp4, HSRP(4));
    tFrameBuilder ntpOneSide = OverUDP(123, 40000), netflowFrom = OverUDP(2055, 40000);
    Raw(ntpOneSide, NTPRequest());
    Raw(netflowFrom, NetFlow(5, 1, 1));
    tFrameBuilder shortRTPS = OverUDP(7400, 7400);
    Raw(shortRTPS, {'R', 'T', 'P', 'S', 2, 1});
    ExpectWalks({
        {"DHCP of 239 bytes", shortDHCP.build(), {kEth, kIP4, kUDP}, 239, 0},
        {"NTP version 2", oldNTP.build(), {kEth, kIP4, kUDP}, 48, 0},
        {"NTP of 47 bytes", shortNTP.build(), {kEth, kIP4, kUDP}, 47, 0},
        {"NetFlow version 9", netflow9.build(), {kEth, kIP4, kUDP}, 72, 0},
        {"HSRP hello of 19 bytes", shortHSRP.build(), {kEth, kIP4, kUDP}, 19, 0},
        {"HSRP op code 4", hsrpOp4.build(), {kEth, kIP4, kUDP}, 20, 0},
        {"NTP from port 123 only", ntpOneSide.build(), {kEth, kIP4, kUDP}, 48, 0},
        {"NetFlow from port 2055", netflowFrom.build(), {kEth, kIP4, kUDP}, 72, 0},
        {"RTPS signature, header cut", shortRTPS.build(), {kEth, kIP4, kUDP}, 6, 0},
    });
}

// DHCP and RTPS are named among the frame's protocols and their layers' offsets recorded;
// NTP, NetFlow and HSRP keep only their entry in the list.
TEST(ParseMasterApplications, ProtocolsAndLayerOffsets) {
    tFrameBuilder dhcp = OverUDP(68, 67), rtps = OverUDP(7400, 7410), ntp = OverUDP(123, 123);
    Raw(dhcp, DHCPRequest());
    Raw(rtps, RTPS());
    Raw(ntp, NTPRequest());
    constexpr int32_t kPayloadAt = 14 + 20 + 8;
    {
        const tRawFrame frame = MakeFrame(dhcp.build());
        const tParseMaster pm(frame, ppmParseAll);
        EXPECT_TRUE(pm.ParsedProtocols().has(ppDHCPv4));
        EXPECT_EQ(pm.LayerOffsetList()[5], (tLayerOffset{kPayloadAt, kPayloadAt + 244}));
    }
    {
        const tRawFrame frame = MakeFrame(rtps.build());
        const tParseMaster pm(frame, ppmParseAll);
        EXPECT_TRUE(pm.ParsedProtocols().has(ppRTPS));
        EXPECT_EQ(pm.LayerOffsetList()[7], (tLayerOffset{kPayloadAt, kPayloadAt + 32}));
    }
    {
        const tRawFrame frame = MakeFrame(ntp.build());
        const tParseMaster pm(frame, ppmParseAll);
        EXPECT_EQ(pm.LayerOffsetList()[5], tLayerOffset{});
        EXPECT_FALSE(pm.ParsedProtocols().has(ppDHCPv4));
        EXPECT_FALSE(pm.ParsedProtocols().has(ppRTPS));
    }
}

}  // namespace morwick
