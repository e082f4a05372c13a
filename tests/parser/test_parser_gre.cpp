#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "parser/parser_gre.h"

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

// Bytes before the GRE header, so that offsets are seen to be absolute.
const tBytes kLead = Hex("ee ee ee");
constexpr int32_t kAt = 3;

// Checksum, key and sequence present, carrying IPv6 (crafted; tshark, after text2pcap -i 47,
// shows checksum 0x5a5a, key 0x01020304, sequence 43981 and an IPv6 payload).
const tBytes kAllFields = Hex("b0 00 86 dd  5a 5a 00 00  01 02 03 04  00 00 ab cd  60 00");

TEST(GREParser, DecodesHeadersAsTsharkDoes) {
    struct tCase {
        const char* name;
        tBytes gre;  // from the GRE header on, with the first bytes of what follows
        bool checksum, routing, key, sequence, strictRoute;
        uint8_t recursion, flags, version;
        uint16_t checksumValue;
        uint32_t keyValue, sequenceValue;
        uint16_t protocol;
        int32_t size;
        int32_t next;
        bool ack = false;
        uint32_t ackValue = 0;
    } cases[] = {
        // various_gre.pcap frame 25: key 0x00000028, Cisco metadata.
        {"key", Hex("20 00 89 09  00 00 00 28  08 00 01 01"),
         false, false, true, false, false, 0, 0, 0, 0, 0x28, 0, 0x8909, 8, 0x8909},
        // erspan-type-ii-1.pcap frame 1: sequence 171, ERSPAN.
        {"sequence", Hex("10 00 88 be  00 00 00 ab  11 56"),
         false, false, false, true, false, 0, 0, 0, 0, 0, 171, 0x88BE, 8, hdrERSPAN},
        // pptp.pcap frame 16: enhanced GRE (version 1), key = payload length 48 and call
        // id 0, sequence 0, PPP.
        {"enhanced", Hex("30 01 88 0b  00 30 00 00  00 00 00 00  ff 03"),
         false, false, true, true, false, 0, 0, 1, 0, 0x00300000, 0, 0x880B, 12, 0x880B},
        // gre-heapoverflow-2.pcap frame 2: checksum 0x3030 and routing, reserved flags 6;
        // the route is not decoded, so the walk ends after the checksum word.
        {"routing", Hex("c0 30 30 30  30 30 30 30  30 30 30 30  30 30"),
         true, true, false, false, false, 0, 6, 0, 0x3030, 0, 0, 0x3030, 8, hdrInvalid},
        // Crafted, tshark after text2pcap -i 47: key 0x2a, IPv4.
        {"key with IPv4", Hex("20 00 08 00  00 00 00 2a  45 00"),
         false, false, true, false, false, 0, 0, 0, 0, 0x2a, 0, 0x0800, 8, hdrIPv4},
        {"all optional fields", kAllFields,
         true, false, true, true, false, 0, 0, 0, 0x5a5a, 0x01020304, 0xabcd, 0x86DD, 16, hdrIPv6},
        // Crafted, tshark after text2pcap -i 47: checksum only, 0x1234, IPv4.
        {"checksum", Hex("80 00 08 00  12 34 00 00  45 00"),
         true, false, false, false, false, 0, 0, 0, 0x1234, 0, 0, 0x0800, 8, hdrIPv4},
        // Crafted, tshark after text2pcap -i 47: strict source route, recursion 5,
        // reserved flags 21, version 3.
        {"flag word fields", Hex("0d ab 08 00  45 00"),
         false, false, false, false, true, 5, 21, 3, 0, 0, 0, 0x0800, 4, hdrIPv4},
        // A protocol type below the EtherTypes would be taken for an IP protocol number
        // (6 for TCP here): the walk goes no further.
        {"no EtherType", Hex("00 00 00 06  45 00"),
         false, false, false, false, false, 0, 0, 0, 0, 0, 0, 0x0006, 4, hdrInvalid},
        // links-ethernet.pcap frame 10 (tshark: flags 0x3081, payload length 48, call id
        // 16385, sequence 1, acknowledgement 7, PPP): the acknowledgement of version 1
        // follows the sequence.
        {"enhanced with acknowledgement", Hex("30 81 88 0b  00 30 40 01  00 00 00 01  00 00 00 07  ff 03"),
         false, false, true, true, false, 0, 16, 1, 0, 0x00304001, 1, 0x880B, 16, hdrPPPInGRE, true, 7},
        // links-ethernet.pcap frame 11 (tshark: flags 0x2081, acknowledgement 2, no sequence).
        {"enhanced, acknowledgement only", Hex("20 81 88 0b  00 39 40 01  00 00 00 02  21 45"),
         false, false, true, false, false, 0, 16, 1, 0, 0x00394001, 0, 0x880B, 12, hdrPPPInGRE, true, 2},
        // In version 0 the same bit is a reserved flag and announces nothing.
        {"version 0 with the acknowledgement bit", Hex("20 80 08 00  00 00 00 2a  45 00"),
         false, false, true, false, false, 0, 16, 0, 0, 0x2a, 0, 0x0800, 8, hdrIPv4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const tBytes frame = Cat(kLead, c.gre);
        auto p = Make<tGREParser>(frame, kAt);
        EXPECT_TRUE(p->checkIsPlausible());
        ASSERT_EQ(p->parse(), prSuccess);
        EXPECT_EQ(p->OSILayer(), 3);
        EXPECT_EQ(p->CheckSumPresent(), c.checksum);
        EXPECT_EQ(p->RoutingPresent(), c.routing);
        EXPECT_EQ(p->KeyPresent(), c.key);
        EXPECT_EQ(p->SequencePresent(), c.sequence);
        EXPECT_EQ(p->StrictSourceRoute(), c.strictRoute);
        EXPECT_EQ(p->RecursionControl(), c.recursion);
        EXPECT_EQ(p->Flags(), c.flags);
        EXPECT_EQ(p->VersionNumber(), c.version);
        EXPECT_EQ(p->Checksum(), c.checksumValue);
        EXPECT_EQ(p->Key(), c.keyValue);
        EXPECT_EQ(p->Sequence(), c.sequenceValue);
        EXPECT_EQ(p->AcknowledgementPresent(), c.ack);
        EXPECT_EQ(p->Acknowledgement(), c.ackValue);
        EXPECT_EQ(p->ProtocolType(), c.protocol);
        EXPECT_EQ(p->LayerSize(), c.size);
        EXPECT_EQ(p->NextAnchor(), (tProtocolAnchor{c.next, kAt + c.size}));
        EXPECT_EQ(p->getDiagnosticMsgCount(), 0);
    }
}

TEST(GREParser, AnnouncedFieldsMustBeCaptured) {
    ExpectPrefixesFail<tGREParser>(Hex("00 00 08 00"), 4, prFailUndersize);
    // Every cut inside the checksum, key or sequence word fails as well.
    ExpectPrefixesFail<tGREParser>(kAllFields, 16, prFailUndersize);
    ExpectPrefixesFail<tGREParser>(Hex("20 00 08 00  00 00 00 2a"), 8, prFailUndersize);
    // And inside the acknowledgement of version 1.
    ExpectPrefixesFail<tGREParser>(Hex("30 81 88 0b  00 30 40 01  00 00 00 01  00 00 00 07"), 16, prFailUndersize);
}

TEST(GREParser, EnhancedKeyHoldsPayloadLengthAndCallID) {
    // links-ethernet.pcap frame 10: tshark reads payload length 48 and call id 16385.
    const tBytes frame = Hex("30 81 88 0b  00 30 40 01  00 00 00 01  00 00 00 07");
    auto p = Make<tGREParser>(frame);
    ASSERT_EQ(p->parse(), prSuccess);
    EXPECT_EQ(p->PayloadLength(), 48);
    EXPECT_EQ(p->CallID(), 16385);
}

}  // namespace
}  // namespace morwick
