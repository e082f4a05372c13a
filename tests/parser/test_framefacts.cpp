// The walk's one exit towards the records: the facts of a frame, the same whether the quick
// walk or the full walk reads it.
#include "parser/framefacts.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parser/framebuilder.h"
#include "parser/parser_tcp.h"

using namespace morwick;
using namespace morwick::test;

namespace {

tRawFrame Frame(const tBytes& Bytes, uint32_t WireSize = 0) {
    tWireDetails wire;
    wire.LinkType = 1;
    wire.CaptureSize = static_cast<uint32_t>(Bytes.size());
    wire.WireSize = WireSize != 0 ? WireSize : wire.CaptureSize;
    wire.InterfaceID = 2;
    tFileFrameLocation where;
    where.initialize(0, 7, 1234);
    return tRawFrame(tTimingDetails{}, wire, where, std::span<const uint8_t>(Bytes));
}

// The layer facts of a group, one line each, with what each kind carries.
std::vector<std::string> Lines(const tFactGroup& Group) {
    std::vector<std::string> lines;
    for (const tLayerFacts& l : Group.Layers) {
        std::string line = fmt::format("{} attr={} frame={}", static_cast<int>(l.Kind), l.Attributes.mask(), l.Frame);
        switch (l.Kind) {
            case lfEthernet:
                line += fmt::format(" {}>{}", l.MACs().Source.asString(), l.MACs().Destination.asString());
                break;
            case lfARP:
                line += fmt::format(" {}>{} {}>{}", l.MACs().Source.asString(), l.MACs().Destination.asString(),
                                    l.IPv4(0).ValueAsString(), l.IPv4(1).ValueAsString());
                break;
            case lfIPv4:
            case lfIPv6:
                line += fmt::format(" {}>{} hop={} quoted={}", l.IP(0).ValueAsString(), l.IP(1).ValueAsString(),
                                    l.HopLimit, l.Quoted);
                break;
            case lfTCPSegment:
                line += fmt::format(" seq={} flags={} syn={} synack={} payload={}", l.Segment.SequenceNumber,
                                    l.Segment.Flags.mask(), l.Segment.SYN, l.Segment.SYNACK, l.Segment.PayloadLength);
                [[fallthrough]];
            case lfUDPDatagram:
                line += fmt::format(" {}:{}>{}:{} tunnel={}", l.IP(0).ValueAsString(), l.Segment.SourcePort,
                                    l.IP(1).ValueAsString(), l.Segment.DestinationPort, l.TunnelFlags.mask());
                break;
            default: break;
        }
        lines.push_back(line);
    }
    return lines;
}

}  // namespace

TEST(FrameFacts, QuickAndFullWalkGiveTheSameFacts) {
    struct tCase {
        const char* name;
        tBytes bytes;
        std::vector<tLayerFactKind> kinds;
    };
    const tCase cases[] = {
        {"udp",
         tFrameBuilder().ethernet(0x0800).ipv4(IPv4("10.0.0.1"), IPv4("10.0.0.2"), 17).udp(500, 600).payload(8).build(),
         {lfEthernet, lfIPv4, lfUDPDatagram}},
        {"tcp syn",
         tFrameBuilder().ethernet(0x0800).ipv4(IPv4("10.0.0.1"), IPv4("10.0.0.2"), 6).tcp(40000, 80, 0x02, 77).build(),
         {lfEthernet, lfIPv4, lfTCPSegment}},
        {"tcp over ipv6",
         tFrameBuilder().ethernet(0x86DD).ipv6(IPv6(1, 1), IPv6(1, 2), 6).tcp(40000, 443, 0x18, 9).payload(5).build(),
         {lfEthernet, lfIPv6, lfTCPSegment}},
        {"arp", tFrameBuilder().ethernet(0x0806).arp(1, IPv4("10.0.0.1"), IPv4("10.0.0.9")).build(),
         {lfEthernet, lfARP}},
        // taken by the full walk alone
        {"ipv4 options",
         tFrameBuilder().ethernet(0x0800).ipv4(IPv4("10.0.0.1"), IPv4("10.0.0.2"), 17, {1, 1, 1, 0}).udp(1, 2).build(),
         {lfEthernet, lfIPv4, lfUDPDatagram}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const tRawFrame frame = Frame(c.bytes);
        tFactGroup quick, full;
        WalkFrameFacts(frame, tWalkSettings{}, 5, quick);
        WalkFrameFacts(frame, tWalkSettings{.QuickWalk = false}, 5, full);
        ASSERT_EQ(quick.Layers.size(), c.kinds.size());
        for (size_t i = 0; i < c.kinds.size(); ++i) EXPECT_EQ(quick.Layers[i].Kind, c.kinds[i]) << i;
        EXPECT_EQ(Lines(quick), Lines(full));
        ASSERT_EQ(quick.Frames.size(), 1u);
        EXPECT_EQ(quick.Frames[0].Interface.FileIndex, 5);
        EXPECT_EQ(quick.Frames[0].Interface.InterfaceIndex, 2u);
        EXPECT_EQ(quick.Frames[0].FrameIndex, 7);
        EXPECT_EQ(quick.Frames[0].FileOffset, 1234);
    }
}

// A DNS message makes records of its own, read from its parser: its row sends the frame to
// the full walk even where the quick walk could read the layers below, so the question is
// recorded either way.
TEST(FrameFacts, DNSFramesGiveTheirNameResolutionsWithOrWithoutTheQuickWalk) {
    // a standard query for "ab.cd", type A, class IN
    const tBytes bytes = tFrameBuilder()
                             .ethernet(0x0800)
                             .ipv4(IPv4("10.0.0.1"), IPv4("10.0.0.53"), 17)
                             .udp(40000, 53)
                             .raw({0x12, 0x34, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0, 2, 'a', 'b', 2, 'c', 'd', 0, 0, 1, 0, 1})
                             .build();
    const tRawFrame frame = Frame(bytes);
    for (const bool quickWalk : {true, false}) {
        SCOPED_TRACE(quickWalk ? "quick walk on" : "full walk only");
        tFactGroup facts;
        WalkFrameFacts(frame, tWalkSettings{.QuickWalk = quickWalk}, 5, facts);
        ASSERT_EQ(facts.Layers.size(), 3u);
        ASSERT_EQ(facts.NameResolutions.size(), 1u);
        EXPECT_EQ(facts.NameResolutions[0].FQDN.FullFQDN, "ab.cd");
        EXPECT_FALSE(facts.NameResolutions[0].isAnswer);
    }
}

TEST(FrameFacts, LayerFactsCarryTheFrameAttributesSoFar) {
    // An IPv4 fragment: the mark is noted with the IP header, so the Ethernet layer's facts
    // came before it and do not carry it.
    const tBytes bytes =
        tFrameBuilder().ethernet(0x0800).ipv4(IPv4("10.0.0.1"), IPv4("10.0.0.2"), 17, {}, 0x2000).udp(1, 2).build();
    tFactGroup facts;
    WalkFrameFacts(Frame(bytes), tWalkSettings{}, 0, facts);
    ASSERT_GE(facts.Layers.size(), 2u);
    EXPECT_FALSE(facts.Layers[0].Attributes.has(caIPFragmented));
    EXPECT_TRUE(facts.Layers[1].Attributes.has(caIPFragmented));
}

TEST(FrameFacts, FrameWithoutKnownLinkLayerGivesNoFacts) {
    tBytes bytes = tFrameBuilder().ethernet(0x0800).ipv4(IPv4("10.0.0.1"), IPv4("10.0.0.2"), 17).udp(1, 2).build();
    tWireDetails wire;
    wire.LinkType = 105;
    wire.CaptureSize = wire.WireSize = static_cast<uint32_t>(bytes.size());
    tFileFrameLocation where;
    where.initialize(0, 1, 24);
    const tRawFrame frame(tTimingDetails{}, wire, where, std::span<const uint8_t>(bytes));
    tFactGroup facts;
    WalkFrameFacts(frame, tWalkSettings{}, 0, facts);
    EXPECT_TRUE(facts.empty());
    EXPECT_TRUE(facts.Frames.empty());
}

// Frames of the other link types give the facts of their IP and transport layers only (no
// MAC records). An Ethernet trailer is marked only where the IP header follows an Ethernet
// header directly; a frame shorter than its IP packet is marked on any link.
TEST(FrameFacts, OtherLinkTypesGiveIPFactsAndMarkEthernetTrailersOnlyAfterEthernet) {
    const tBytes packet = tFrameBuilder().ipv4(IPv4("10.0.0.1"), IPv4("10.0.0.2"), 17).udp(1, 2).payload(60).build();
    struct tCase {
        const char* name;
        uint32_t linkType;
        tBytes link;  // the headers before the IP packet
        std::vector<tLayerFactKind> kinds;
        bool trailerMarked;
    } cases[] = {
        {"Ethernet", 1, tFrameBuilder().ethernet(0x0800).build(), {lfEthernet, lfIPv4, lfUDPDatagram}, true},
        {"BSD loopback", 0, {2, 0, 0, 0}, {lfIPv4, lfUDPDatagram}, false},
        {"raw IP", 101, {}, {lfIPv4, lfUDPDatagram}, false},
        {"Linux cooked v2", 276, {0x08, 0, 0, 0, 0, 0, 0, 2, 0, 1, 0, 6, 0, 0x11, 0x22, 0x33, 0x44, 0x55, 0, 0},
         {lfIPv4, lfUDPDatagram}, false},
        {"token ring", 6, tFrameBuilder().raw({0x10, 0x40, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}).snap(0x0800).build(),
         {lfIPv4, lfUDPDatagram}, false},
        // As after a VLAN tag, the IP header is not right after the Ethernet header.
        {"PPPoE inside Ethernet", 1,
         tFrameBuilder().ethernet(0x8864).raw({0x11, 0x00, 0x00, 0x01, 0x00, 0x2A, 0x00, 0x21}).build(),
         {lfEthernet, lfIPv4, lfUDPDatagram}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool sliced : {false, true}) {
            // Sliced: the whole frame, as captured and on the wire, is shorter than the packet
            // its IP header announces.
            SCOPED_TRACE(sliced ? "frame shorter than the packet" : "40 bytes after the packet");
            tBytes bytes = c.link;
            bytes.insert(bytes.end(), packet.begin(), packet.end());
            if (sliced) bytes.resize(packet.size() - 1);
            else bytes.resize(bytes.size() + 40, 0);
            tWireDetails wire;
            wire.LinkType = c.linkType;
            wire.CaptureSize = wire.WireSize = static_cast<uint32_t>(bytes.size());
            tFileFrameLocation where;
            where.initialize(0, 1, 24);
            const tRawFrame frame(tTimingDetails{}, wire, where, std::span<const uint8_t>(bytes));
            tFactGroup facts;
            WalkFrameFacts(frame, tWalkSettings{}, 0, facts);
            ASSERT_EQ(facts.Layers.size(), c.kinds.size());
            for (size_t i = 0; i < c.kinds.size(); ++i) EXPECT_EQ(facts.Layers[i].Kind, c.kinds[i]) << i;
            const tLayerFacts& ip = facts.Layers[c.kinds.size() - 2];
            EXPECT_EQ(ip.IP(0).ValueAsString(), "10.0.0.1");
            EXPECT_EQ(ip.IP(1).ValueAsString(), "10.0.0.2");
            EXPECT_EQ(ip.Attributes.has(caEthernetTrailerPresent), c.trailerMarked && !sliced);
            EXPECT_EQ(ip.Attributes.has(caHardSliced), sliced);
        }
    }
}
