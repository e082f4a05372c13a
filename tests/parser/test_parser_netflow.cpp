#include <gtest/gtest.h>

#include <cstdint>

#include "parser/parser_netflow.h"
#include "parser/parser_tcp.h"

#include "parser/parsertesting.h"
#include "support/bytes.h"

namespace morwick {
namespace {

using test::Cat;
using test::Hex;
using test::tBytes;
using test::Make;
using test::kNoAnchor;
using test::ExpectPrefixesFail;

// The UDP ports before the NetFlow message, so that offsets are seen to be absolute.
const tBytes kLead = Hex("08 07 08 07");
constexpr int32_t kAt = 4;

// The public captures hold no NetFlow, so the export packets here are crafted. This one was
// wrapped with text2pcap -u 2055,2055 and tshark agrees with the values below (cflow.version
// 5, cflow.count 2, cflow.sysuptime 123.456 s, cflow.unix_secs 1600000000, cflow.unix_nsecs
// 123456789, cflow.sequence 1111, cflow.engine_type 1, cflow.engine_id 2, sampling mode 1
// with rate 100; per record cflow.srcaddr, dstaddr, nexthop, inputint, outputint, packets,
// octets, timestart, timeend, srcport, dstport, tcpflags, protocol, tos, srcas, dstas,
// srcmask, dstmask).
const tBytes kHeaderTwoRecords = Hex("0005 0002 0001e240 5f5e1000 075bcd15 00000457 01 02 4064");
const tBytes kRecord1 = Hex(
    "c0a8010a 0a000001 c0a80101 0003 0005 0000000a 00000bb8 0001d4c0 0001e078 c350 01bb"
    "00 1b 06 10 fde8 3039 18 08 0000");
const tBytes kRecord2 = Hex(
    "0a000001 c0a8010a 00000000 0005 0003 00000001 0000004c 0001e000 0001e000 04d2 0050"
    "00 c2 06 00 0000 0000 08 18 0000");

tIPv4Address IP(uint32_t Value) {
    tIPv4Address a;
    a.initialize(Value);
    return a;
}

TEST(NetFlowParser, DecodesVersion5HeaderAndRecords) {
    // Four bytes after the records are not part of the layer.
    const tBytes frame = Cat({kLead, kHeaderTwoRecords, kRecord1, kRecord2, Hex("de ad be ef")});
    auto p = Make<tNetFlowParser>(frame, kAt);
    EXPECT_TRUE(p->checkIsPlausible());
    ASSERT_EQ(p->parse(), prSuccess);
    EXPECT_EQ(p->OSILayer(), 5);
    EXPECT_EQ(p->NetFlowVersion(), 5);
    EXPECT_EQ(p->LayerSize(), 120);
    EXPECT_EQ(p->NextAnchor(), (tProtocolAnchor{hdrNoNextHeader, kAt + 120}));

    const tNetFlowV5Header& h = p->NetFlowV5Header();
    EXPECT_EQ(h.Version, 5);
    EXPECT_EQ(h.RecordCount, 2);
    EXPECT_EQ(h.SystemUptime, 123456u);
    EXPECT_EQ(h.UnixSeconds, 1600000000u);
    EXPECT_EQ(h.UnixNanoSeconds, 123456789u);
    EXPECT_EQ(h.FlowSequence, 1111u);
    EXPECT_EQ(h.EngineType, 1);
    EXPECT_EQ(h.EngineID, 2);
    EXPECT_EQ(h.SamplingMode, nfsmPacketInterval);
    EXPECT_EQ(h.SamplingInterval, 100);

    const tNetFlowV5Array& r = p->NetFlowV5Records();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].SourceAddress, IP(0xC0A8010A));  // 192.168.1.10
    EXPECT_EQ(r[0].DestinationAddress, IP(0x0A000001));
    EXPECT_EQ(r[0].NextHop, IP(0xC0A80101));
    EXPECT_EQ(r[0].SNMPInputInterfaceId, 3);
    EXPECT_EQ(r[0].SNMPOutputInterfaceId, 5);
    EXPECT_EQ(r[0].FlowPacketCount, 10u);
    EXPECT_EQ(r[0].FlowPacketOctets, 3000u);
    EXPECT_EQ(r[0].FlowFirstSysUptime, 120000u);
    EXPECT_EQ(r[0].FlowLastSysUptime, 123000u);
    EXPECT_EQ(r[0].SourcePort, 50000);
    EXPECT_EQ(r[0].DestinationPort, 443);
    // 0x1b: FIN, SYN, PSH, ACK.
    EXPECT_EQ(r[0].TCPFlags, (tTCPFlagSet{tcpFIN, tcpSYN, tcpPSH, tcpACK}));
    EXPECT_EQ(r[0].IPProtocolType, 6);
    EXPECT_EQ(r[0].IPToS, 0x10);
    EXPECT_EQ(r[0].SourceAS, 65000);
    EXPECT_EQ(r[0].DestinationAS, 12345);
    EXPECT_EQ(r[0].SourceMask, 24);
    EXPECT_EQ(r[0].DestinationMask, 8);

    EXPECT_EQ(r[1].SourceAddress, IP(0x0A000001));
    EXPECT_EQ(r[1].DestinationAddress, IP(0xC0A8010A));
    EXPECT_EQ(r[1].NextHop, IP(0));
    EXPECT_EQ(r[1].SNMPInputInterfaceId, 5);
    EXPECT_EQ(r[1].SNMPOutputInterfaceId, 3);
    EXPECT_EQ(r[1].FlowPacketCount, 1u);
    EXPECT_EQ(r[1].FlowPacketOctets, 76u);
    EXPECT_EQ(r[1].FlowFirstSysUptime, 122880u);
    EXPECT_EQ(r[1].FlowLastSysUptime, 122880u);
    EXPECT_EQ(r[1].SourcePort, 1234);
    EXPECT_EQ(r[1].DestinationPort, 80);
    // 0xc2: SYN, ECE, CWR.
    EXPECT_EQ(r[1].TCPFlags, (tTCPFlagSet{tcpSYN, tcpECN, tcpCWR}));
    EXPECT_EQ(r[1].IPProtocolType, 6);
    EXPECT_EQ(r[1].IPToS, 0);
    EXPECT_EQ(r[1].SourceAS, 0);
    EXPECT_EQ(r[1].DestinationAS, 0);
    EXPECT_EQ(r[1].SourceMask, 8);
    EXPECT_EQ(r[1].DestinationMask, 24);

    EXPECT_TRUE(p->HoldsHeapMemory());
}

// Mode from the top two bits of the sampling word, interval from the low 14.
TEST(NetFlowParser, SamplingWord) {
    struct tCase {
        const char* word;
        tNetFlowSamplingMode mode;
        uint16_t interval;
    } cases[] = {
        {"4064", nfsmPacketInterval, 100},
        {"c005", nfsmNone, 5},  // mode 3 is reserved
        {"8003", nfsmRandom, 3},
        {"0000", nfsmNone, 0},
        {"3fff", nfsmNone, 0x3FFF},
        {"7fff", nfsmPacketInterval, 0x3FFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        const tBytes nf = Cat(Hex("0005 0000 00000001 00000002 00000003 00000004 00 00"), Hex(c.word));
        auto p = Make<tNetFlowParser>(nf);
        ASSERT_EQ(p->parse(), prSuccess);
        EXPECT_EQ(p->NetFlowV5Header().SamplingMode, c.mode);
        EXPECT_EQ(p->NetFlowV5Header().SamplingInterval, c.interval);
    }
}

TEST(NetFlowParser, HeaderWithoutRecords) {
    const tBytes frame = Cat(kLead, Hex("0005 0000 00000001 00000002 00000003 00000004 00 00 0000"));
    auto p = Make<tNetFlowParser>(frame, kAt);
    ASSERT_EQ(p->parse(), prSuccess);
    EXPECT_EQ(p->NetFlowV5Header().RecordCount, 0);
    EXPECT_EQ(p->NetFlowV5Header().FlowSequence, 4u);
    EXPECT_TRUE(p->NetFlowV5Records().empty());
    EXPECT_EQ(p->LayerSize(), 24);
    EXPECT_EQ(p->NextAnchor(), (tProtocolAnchor{hdrNoNextHeader, kAt + 24}));
}

// A cut export packet: the header is decoded, no record is, the layer is the header alone
// and the walk takes the result as success; nothing is reserved for the announced records.
TEST(NetFlowParser, FewerRecordsCapturedThanAnnounced) {
    struct tCase {
        const char* name;
        tBytes nf;
        uint16_t count;
    } cases[] = {
        {"two announced, one and a half captured",
         Cat({kHeaderTwoRecords, kRecord1, tBytes(kRecord2.begin(), kRecord2.begin() + 24)}), 2},
        {"two announced, one byte short", Cat({kHeaderTwoRecords, kRecord1,
                                               tBytes(kRecord2.begin(), kRecord2.end() - 1)}), 2},
        {"two announced, none captured", kHeaderTwoRecords, 2},
        {"65535 announced", Cat({Hex("0005 ffff 0001e240 5f5e1000 075bcd15 00000457 01 02 4064"),
                                 kRecord1, kRecord2}), 0xFFFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const tBytes frame = Cat(kLead, c.nf);
        auto p = Make<tNetFlowParser>(frame, kAt);
        EXPECT_TRUE(p->checkIsPlausible());
        ASSERT_EQ(p->parse(), prFailPayloadTruncated);
        EXPECT_EQ(p->NetFlowVersion(), 5);
        EXPECT_EQ(p->NetFlowV5Header().RecordCount, c.count);
        EXPECT_EQ(p->NetFlowV5Header().UnixSeconds, 1600000000u);
        EXPECT_EQ(p->NetFlowV5Header().SamplingInterval, 100);
        EXPECT_TRUE(p->NetFlowV5Records().empty());
        EXPECT_FALSE(p->HoldsHeapMemory());
        EXPECT_EQ(p->LayerSize(), 24);
        EXPECT_EQ(p->NextAnchor(), (tProtocolAnchor{hdrNoNextHeader, kAt + 24}));
    }
}

TEST(NetFlowParser, PlausibleOnlyForVersion5) {
    struct tCase {
        const char* name;
        tBytes bytes;
        bool plausible;
    } cases[] = {
        {"version 5", Cat({kHeaderTwoRecords, kRecord1, kRecord2}), true},
        {"version word alone", Hex("0005"), true},
        {"version 9", Hex("0009 0001 0001e240 5f5e1000 00000457 00000000"), false},
        {"IPFIX", Hex("000a 0010 5f5e1000 00000457 00000000"), false},
        {"version 1", Hex("0001 0000 0001e240 5f5e1000 075bcd15"), false},
        {"version 5 little-endian", Hex("0500 0000"), false},
        {"one byte", Hex("00"), false},
        {"nothing", Hex(""), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Make<tNetFlowParser>(c.bytes)->checkIsPlausible(), c.plausible);
    }
}

// Other versions are recognised but not decoded: the walk ends at the message.
TEST(NetFlowParser, OtherVersionReadsNothingMore) {
    const tBytes frame = Cat(kLead, Hex("0009 0001 0001e240 5f5e1000 00000457 00000000"));
    auto p = Make<tNetFlowParser>(frame, kAt);
    ASSERT_EQ(p->parse(), prSuccess);
    EXPECT_EQ(p->NetFlowVersion(), 9);
    EXPECT_EQ(p->NetFlowV5Header(), tNetFlowV5Header{});
    EXPECT_TRUE(p->NetFlowV5Records().empty());
    EXPECT_EQ(p->LayerSize(), 0);
    EXPECT_EQ(p->NextAnchor(), (tProtocolAnchor{hdrNoNextHeader, kAt}));
}

TEST(NetFlowParser, ShortHeaderFails) {
    // Cuts 0 and 1 miss the version word, 2 to 23 the rest of the version 5 header.
    ExpectPrefixesFail<tNetFlowParser>(
        Hex("0005 0000 0001e240 5f5e1000 075bcd15 00000457 01 02 4064"), 24, prFailUndersize);
    const tBytes frame = Cat(kLead, Hex("0005 0001 0001e240 5f5e1000 075bcd15 00000457 01 02"));
    auto p = Make<tNetFlowParser>(frame, kAt);
    EXPECT_EQ(p->parse(), prFailUndersize);
    EXPECT_EQ(p->LayerSize(), 0);
    EXPECT_EQ(p->NextAnchor(), kNoAnchor);
    EXPECT_EQ(p->OSILayer(), 5);
}

}  // namespace
}  // namespace morwick
