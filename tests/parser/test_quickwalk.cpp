// The quick walk against the full walk: every frame it takes must read as the full walk's
// parsers read it, layer for layer and value for value (up to the application layer it
// names), and it must decline every frame the full walk reads otherwise.
#include "parser/quickwalk.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "parser/framebuilder.h"
#include "parser/parser_arp.h"
#include "parser/parser_ethernet.h"
#include "parser/parser_ipv4.h"
#include "parser/parser_ipv6.h"
#include "parser/parser_udp.h"
#include "support/bytes.h"
#include "support/captureframes.h"

namespace morwick {
namespace {

namespace fs = std::filesystem;
using test::IPv4;
using test::IPv6;
using test::tBytes;
using test::tFrameBuilder;

// Wraps bytes as a captured frame with Ethernet link type 1 by default; a WireSize of 0 makes the
// wire size equal the captured size, while a larger one (400 for 200 captured payload bytes below)
// marks a frame cut short by the capture.
tRawFrame MakeFrame(const tBytes& Bytes, uint32_t LinkType = 1, uint32_t WireSize = 0) {
    tWireDetails wire;
    wire.LinkType = LinkType;
    wire.CaptureSize = static_cast<uint32_t>(Bytes.size());
    wire.WireSize = WireSize ? WireSize : wire.CaptureSize;
    return tRawFrame(tTimingDetails{}, wire, tFileFrameLocation{1, 1, 0}, Bytes);
}

// Lists the header type of each entry in the full walk's parse list, in walk order, so a whole
// layer stack can be compared in one check.
std::vector<int32_t> Types(const tParseMaster& Master) {
    std::vector<int32_t> types;
    for (const tParseEntry& entry : Master.ParseList()) types.push_back(entry.Anchor.HeaderType);
    return types;
}

// Derives the layer stack a quick-walk shape stands for: Ethernet first, then ARP, or IPv4/IPv6
// chosen by IPVersion (anything but 4 counts as IPv6), then TCP or UDP; a qsUDP result with
// IPVersion 6 gives {hdrEthernet, hdrIPv6, hdrUDP}.
std::vector<int32_t> ExpectedTypes(const tQuickFrame& Q) {
    std::vector<int32_t> types{hdrEthernet};
    if (Q.Shape == tQuickShape::qsARP) types.push_back(hdrARP);
    if (Q.Shape == tQuickShape::qsIP || Q.Shape == tQuickShape::qsTCP || Q.Shape == tQuickShape::qsUDP)
        types.push_back(Q.IPVersion == 4 ? hdrIPv4 : hdrIPv6);
    if (Q.Shape == tQuickShape::qsTCP) types.push_back(hdrTCP);
    if (Q.Shape == tQuickShape::qsUDP) types.push_back(hdrUDP);
    return types;
}

// MAC addresses are compared through their string form.
std::string Text(const tMACAddress& A) { return A.asString(); }

// The full walk's reading of a frame the quick walk took: the same layers, after them
// nothing but the application layer the quick walk named (and application layers the walk
// finds in that), and every value the quick walk gives.
void ExpectSameAsFullWalk(const tRawFrame& Frame, tParseProcessMode Mode, const tQuickFrame& Q) {
    // Checksums are skipped, so a frame built with arbitrary checksum bytes still gives the same
    // layers.
    const tParseMaster full(Frame, Mode, tChecksumCheck::Skip);
    std::vector<int32_t> types = Types(full);
    const std::vector<int32_t> expected = ExpectedTypes(Q);
    // Extra layers in the full walk must begin with the application layer the quick walk named and
    // hold only application layers; they are then cut off so the rest compares to the expected
    // stack.
    if (types.size() > expected.size()) {
        EXPECT_EQ(types[expected.size()], Q.Application);
        for (size_t i = expected.size(); i < types.size(); ++i) EXPECT_TRUE(IsApplicationLayer(types[i])) << types[i];
        types.resize(expected.size());
    }
    ASSERT_EQ(types, expected);
    // Parser index 1 is read as Ethernet, 2 as the next layer and 3 as the transport, in the order
    // ExpectedTypes builds.
    const auto* eth = static_cast<const tEthernetParser*>(full.getParserByIndex(1));
    EXPECT_EQ(Text(eth->SourceAddress()), Text(Q.Source));
    EXPECT_EQ(Text(eth->DestinationAddress()), Text(Q.Destination));
    // For ARP only the sender's mask bit count is compared alongside the four addresses, and
    // nothing follows ARP.
    if (Q.Shape == tQuickShape::qsARP) {
        const auto* arp = static_cast<const tARPParser*>(full.getParserByIndex(2));
        EXPECT_EQ(Text(arp->SenderMAC()), Text(Q.SenderMAC));
        EXPECT_EQ(Text(arp->TargetMAC()), Text(Q.TargetMAC));
        EXPECT_EQ(arp->SenderIP().ValueAsLong, Q.SenderIP.ValueAsLong);
        EXPECT_EQ(arp->TargetIP().ValueAsLong, Q.TargetIP.ValueAsLong);
        EXPECT_EQ(arp->SenderIP().MaskBitCount, Q.SenderIP.MaskBitCount);
        return;
    }
    // An Ethernet-only shape carries nothing beyond the two addresses already checked.
    if (Q.Shape == tQuickShape::qsEthernet) return;

    // Exactly one IP layer: a frame with tunnelled or repeated IP must have been declined.
    EXPECT_EQ(full.IPLayerCount(), 1);
    const tFrameParser* ipParser = full.getParserByIndex(2);
    EXPECT_EQ(ipParser->FrameOffset(), Q.IPOffset);
    if (Q.IPVersion == 4) {
        const auto* ip = static_cast<const tIPv4Parser*>(ipParser);
        EXPECT_EQ(ip->Source().ValueAsLong, Q.IPv4Source.ValueAsLong);
        EXPECT_EQ(ip->Destination().ValueAsLong, Q.IPv4Destination.ValueAsLong);
        EXPECT_EQ(ip->Source().MaskBitCount, Q.IPv4Source.MaskBitCount);
        EXPECT_EQ(ip->TTL(), Q.HopLimit);
        // For IPv4 the quick walk's packet length is the total length field, and a taken frame
        // must have a 20-byte header and no fragmentation, matching the declined cases for options
        // and fragments.
        EXPECT_EQ(int64_t{ip->TotalLength()}, Q.PacketLength);
        EXPECT_EQ(ip->IHL(), 20);
        EXPECT_FALSE(ip->IsFragment());
    } else {
        const auto* ip = static_cast<const tIPv6Parser*>(ipParser);
        EXPECT_EQ(ip->Source().ValueAsWordStruct, Q.IPv6Source.ValueAsWordStruct);
        EXPECT_EQ(ip->Destination().ValueAsWordStruct, Q.IPv6Destination.ValueAsWordStruct);
        EXPECT_EQ(ip->Source().MaskBitCount, Q.IPv6Source.MaskBitCount);
        EXPECT_EQ(ip->Destination().MaskBitCount, Q.IPv6Destination.MaskBitCount);
        EXPECT_EQ(ip->HopLimit(), Q.HopLimit);
        // For IPv6 the packet length adds the 40-byte fixed header to the payload length, so a
        // payload length of 38 gives 78.
        EXPECT_EQ(int64_t{ip->PayloadLength()} + 40, Q.PacketLength);
    }
    if (Q.Shape == tQuickShape::qsTCP) {
        const auto* tcp = static_cast<const tTCPParser*>(full.getParserByIndex(3));
        EXPECT_EQ(tcp->SourcePort(), Q.SourcePort);
        EXPECT_EQ(tcp->DestinationPort(), Q.DestinationPort);
        EXPECT_EQ(tcp->Flags(), Q.Flags);
        EXPECT_EQ(tcp->SequenceNumber().Value, Q.Sequence);
        EXPECT_EQ(tcp->PayloadLength(), Q.PayloadLength);
    } else if (Q.Shape == tQuickShape::qsUDP) {
        const auto* udp = static_cast<const tUDPParser*>(full.getParserByIndex(3));
        EXPECT_EQ(udp->SourcePort(), Q.SourcePort);
        EXPECT_EQ(udp->DestinationPort(), Q.DestinationPort);
    }
}

// Both modes the quick walk serves are checked for every frame.
constexpr tParseProcessMode kModes[] = {ppmParseAll, ppmUpToLayer4};

TEST(QuickWalk, ReadsEveryFrameItTakesAsTheFullWalkDoes) {
    // The corpus is the test data plus the capture collection, read frame by frame.
    std::vector<fs::path> files = test::FilesUnder(MORWICK_TEST_DATA);
    const std::vector<fs::path> collection = test::FilesUnder(MORWICK_CAPTURES);
    files.insert(files.end(), collection.begin(), collection.end());
    int64_t taken = 0, declined = 0;
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.string());
        test::ForEachFrame(file, [&](const tRawFrame& Frame) {
            for (const tParseProcessMode mode : kModes) {
                // Once a check has failed, the remaining frames are skipped so one bad frame does
                // not flood the output.
                if (testing::Test::HasFailure()) return;  // one frame tells it
                tQuickFrame quick;
                if (!QuickWalk(Frame, mode, quick)) {
                    ++declined;
                    continue;
                }
                ++taken;
                SCOPED_TRACE(testing::Message() << "frame " << Frame.FileFrameID() << " mode " << int(mode));
                ExpectSameAsFullWalk(Frame, mode, quick);
            }
        });
    }
    // Both counts must be positive, so the corpus exercises both taking and declining.
    EXPECT_GT(taken, 0);
    EXPECT_GT(declined, 0);
}

// Ethernet and IPv4 from 10.0.0.1 to 10.0.0.2, for the layers a test appends.
tFrameBuilder OverIPv4(uint8_t Protocol, tBytes Options = {}, uint16_t FlagsAndOffset = 0x4000) {
    tFrameBuilder b;
    // FlagsAndOffset 0x4000 sets the IPv4 don't-fragment bit with offset 0; 0x2000 below is
    // more-fragments and 0x0010 a nonzero offset.
    b.ethernet(0x0800).ipv4(IPv4("10.0.0.1"), IPv4("10.0.0.2"), Protocol, std::move(Options), FlagsAndOffset);
    return b;
}

tBytes TCPOverIPv4(uint16_t SrcPort, uint16_t DstPort, size_t Payload, tBytes Options = {}) {
    // Only ports, payload size and TCP options vary; the other TCP arguments are the same for
    // every frame built here.
    return OverIPv4(6).tcp(SrcPort, DstPort, 0x18, 7777, 1, std::move(Options)).payload(Payload).build();
}

tBytes UDPOverIPv6(uint16_t SrcPort, uint16_t DstPort, size_t Payload) {
    return tFrameBuilder()
        .ethernet(0x86DD)
        .ipv6(IPv6(0x2001, 1), IPv6(0x2001, 2), 17)
        .udp(SrcPort, DstPort)
        .payload(Payload)
        .build();
}

TEST(QuickWalk, TakesThePlainFramesOfEthernetLinks) {
    struct tCase {
        const char* Name;
        tBytes Bytes;
        tQuickShape Shape;
        uint32_t Wire = 0;
    };
    // Two no-op options and a 10-byte timestamp option, 12 bytes in all, so the TCP header stays a
    // whole number of words.
    const tBytes timestamps{1, 1, 8, 10, 0, 0, 0, 1, 0, 0, 0, 2};
    const std::vector<tCase> cases = {
        {"an EtherType without parser (LLDP)", tFrameBuilder().ethernet(0x88CC).payload(30).build(),
         tQuickShape::qsEthernet},
        {"ARP", tFrameBuilder().ethernet(0x0806).arp(1, IPv4("10.0.0.1"), IPv4("10.0.0.9")).build(),
         tQuickShape::qsARP},
        {"IPv4 and OSPF", OverIPv4(89).payload(40).build(), tQuickShape::qsIP},
        {"IPv6 and a hop-by-hop header",
         tFrameBuilder().ethernet(0x86DD).ipv6(IPv6(0xfe80, 1), IPv6(0xff02, 1), 0).payload(8).build(),
         tQuickShape::qsIP},
        {"TCP with options and payload", TCPOverIPv4(40000, 443, 100, timestamps), tQuickShape::qsTCP},
        {"TCP from port 53 without payload", TCPOverIPv4(53, 40000, 0), tQuickShape::qsTCP},
        {"TCP to port 53 in a frame too large to look further", TCPOverIPv4(40000, 53, 9100), tQuickShape::qsTCP},
        {"TCP cut short by the capture", TCPOverIPv4(40000, 80, 200), tQuickShape::qsTCP, 400},
        {"UDP over IPv6", UDPOverIPv6(5000, 6000, 30), tQuickShape::qsUDP},
        {"UDP to port 53 without payload", UDPOverIPv6(5000, 53, 0), tQuickShape::qsUDP},
    };
    // Each frame must be taken in both modes with no application layer named, and read as the full
    // walk reads it.
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const tRawFrame frame = MakeFrame(c.Bytes, 1, c.Wire);
        for (const tParseProcessMode mode : kModes) {
            tQuickFrame quick;
            ASSERT_TRUE(QuickWalk(frame, mode, quick));
            EXPECT_EQ(quick.Shape, c.Shape);
            EXPECT_EQ(quick.Application, hdrPayload);
            ExpectSameAsFullWalk(frame, mode, quick);
        }
    }
}

// A transport payload that goes on to an application layer: taken, with that layer's type
// when the mode parses it (the layer-4 mode stops before it), as the full walk reads it.
TEST(QuickWalk, NamesTheApplicationLayerItDoesNotRead) {
    struct tCase {
        const char* Name;
        tBytes Bytes;
        int32_t Application;
    };
    // DHCP goes from client port 68 to server port 67 with 300 payload bytes.
    tBytes dhcp = OverIPv4(17).udp(68, 67).payload(300).build();
    // The RTPS payload opens with the protocol's four magic letters followed by version and vendor
    // bytes.
    const tBytes rtps = tFrameBuilder()
                            .ethernet(0x86DD)
                            .ipv6(IPv6(0x2001, 1), IPv6(0x2001, 2), 17)
                            .udp(7400, 7401)
                            .raw({'R', 'T', 'P', 'S', 2, 1, 1, 15})
                            .payload(16)
                            .build();
    const std::vector<tCase> cases = {
        {"TCP payload to port 53", TCPOverIPv4(40000, 53, 30), hdrDNS},
        {"UDP payload to port 53", UDPOverIPv6(40000, 53, 30), hdrDNS},
        {"UDP to the DHCP server port", dhcp, hdrDHCPv4},
        {"UDP between the HSRP ports", UDPOverIPv6(1985, 1985, 20), hdrHSRP},
        {"UDP between the NTP ports", UDPOverIPv6(123, 123, 48), hdrNTP},
        {"UDP payload of RTPS", rtps, hdrRTPS},
    };
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const tRawFrame frame = MakeFrame(c.Bytes);
        for (const tParseProcessMode mode : kModes) {
            tQuickFrame quick;
            ASSERT_TRUE(QuickWalk(frame, mode, quick));
            // The layer-4 mode never names an application layer, so it reports hdrPayload where
            // the full mode names DNS, DHCP and the rest.
            EXPECT_EQ(quick.Application, mode == ppmParseAll ? c.Application : hdrPayload);
            ExpectSameAsFullWalk(frame, mode, quick);
        }
    }
}

TEST(QuickWalk, DeclinesEveryFrameTheFullWalkReadsFurtherOrOtherwise) {
    struct tCase {
        const char* Name;
        tBytes Bytes;
        uint32_t LinkType = 1;
        tParseProcessMode Mode = ppmParseAll;
    };
    // Cut to 46 bytes: 14 of Ethernet, 20 of IPv4 and only 12 of TCP's 20 fixed bytes.
    tBytes cutTCP = TCPOverIPv4(40000, 80, 0);
    cutTCP.resize(14 + 20 + 12);
    tBytes cutARP = tFrameBuilder().ethernet(0x0806).arp(1, IPv4("10.0.0.1"), IPv4("10.0.0.9")).build();
    // Cut to 34 bytes, leaving 20 bytes of the ARP body.
    cutARP.resize(14 + 20);
    tBytes zeroTotal = TCPOverIPv4(40000, 80, 10);
    // Bytes 16 and 17 are the IPv4 total length field (Ethernet's 14 bytes plus 2).
    zeroTotal[16] = zeroTotal[17] = 0;
    tBytes shortTCP = TCPOverIPv4(40000, 80, 10);
    // Byte 46 holds TCP's data offset in its high four bits, so 0x40 claims a 16-byte header,
    // below the 20-byte fixed part.
    shortTCP[14 + 20 + 12] = 0x40;  // a data offset of four words
    // Cases use link type 1 and the full mode unless they set otherwise; each must be declined.
    const std::vector<tCase> cases = {
        {"a frame shorter than an Ethernet header", tBytes(10, 0)},
        {"another link type", TCPOverIPv4(40000, 80, 10), 113},
        {"a depth mode below layer 4", TCPOverIPv4(40000, 80, 10), 1, ppmUpToLayer3},
        {"an 802.3 length (LLC)", tFrameBuilder().ethernet(0x0026).llc(0x42, 0x42).payload(30).build()},
        {"a VLAN tag",
         tFrameBuilder().ethernet(0x8100).vlan(5, 0x0800).ipv4(IPv4("10.0.0.1"), IPv4("10.0.0.2"), 17).udp(1, 2).build()},
        {"ARP cut short", cutARP},
        {"IPv4 options", OverIPv4(17, {0x94, 0x04, 0, 0}).udp(1, 2).build()},
        {"a first fragment", OverIPv4(17, {}, 0x2000).udp(1, 2).payload(20).build()},
        {"a later fragment", OverIPv4(17, {}, 0x0010).payload(20).build()},
        {"an IPv4 total length of 0", zeroTotal},
        {"ICMP", OverIPv4(1).raw({8, 0, 0, 0, 0, 1, 0, 1}).build()},
        {"GRE", OverIPv4(47).raw({0, 0, 0x08, 0}).build()},
        {"a TCP header cut short", cutTCP},
        {"a TCP option of length 0", TCPOverIPv4(40000, 80, 10, {1, 1, 8, 0})},
        {"a TCP data offset below five", shortTCP},
        {"UDP payload to a tunnel port (VXLAN)", UDPOverIPv6(40000, 4789, 30)},
        {"UDP payload to a tunnel port (GTP) in the layer-4 mode", UDPOverIPv6(40000, 2152, 30), 1, ppmUpToLayer4},
        {"UDP payload to TZSP", UDPOverIPv6(40000, 37008, 30)},
    };
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.Name);
        tQuickFrame quick;
        EXPECT_FALSE(QuickWalk(MakeFrame(c.Bytes, c.LinkType), c.Mode, quick));
    }
    // Why a TCP option of length 0 is declined: the full walk drops such a TCP header.
    const tParseMaster zeroOption(MakeFrame(TCPOverIPv4(40000, 80, 10, {1, 1, 8, 0})), ppmParseAll);
    // With a zero-length option the full walk stops after IPv4, so a quick walk that reported TCP
    // would disagree with it.
    EXPECT_EQ(Types(zeroOption), (std::vector<int32_t>{hdrEthernet, hdrIPv4}));
    // A TCP header shorter than its fixed part the full walk reads as it stands.
    const tRawFrame shortFrame = MakeFrame(shortTCP);
    const tParseMaster shortHeader(shortFrame, ppmParseAll);
    EXPECT_EQ(Types(shortHeader), (std::vector<int32_t>{hdrEthernet, hdrIPv4, hdrTCP}));
    // The TCP segment is 20 header bytes plus 10 payload bytes; read with a 16-byte header it
    // leaves 30 - 16 = 14 payload bytes.
    EXPECT_EQ(shortHeader.TCPPayloadLength(), 30 - 16);
}

// A frame taken before the override is declined while any factory override for UDP is set, and
// taken again once it is cleared.
TEST(QuickWalk, DeclinesWhileAParserIsReplaced) {
    const tRawFrame frame = MakeFrame(UDPOverIPv6(5000, 6000, 30));
    tQuickFrame quick;
    ASSERT_TRUE(QuickWalk(frame, ppmParseAll, quick));
    // The override builds the same UDP parser from the same arguments, so the decline depends on
    // an override being present, not on what it builds.
    SetParserFactoryOverride(hdrUDP, [](tParserArena& A, const tParserArgs& X) -> tFrameParser* {
        return A.make<tUDPParser>(X.Data, X.Offset, X.CapturedLength, X.WireLength, X.IPPayloadLength, X.FrameIndex);
    });
    EXPECT_FALSE(QuickWalk(frame, ppmParseAll, quick));
    // Passing nullptr clears the override; without this, later tests would see UDP still replaced.
    SetParserFactoryOverride(hdrUDP, nullptr);
    EXPECT_TRUE(QuickWalk(frame, ppmParseAll, quick));
}

}  // namespace
}  // namespace morwick
