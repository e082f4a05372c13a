// The headers inside Ethernet frames that lead on to a PPP frame, an EtherType or a packet:
// PPPoE session, E-Tag, VN-Tag and NSH. The header bytes are those of the collection's
// pppoes.pcap and nsh.pcap and of tests/data/links-ethernet.pcap
// (scripts/make-link-fixtures.py); the expected fields are tshark's reading of those frames.
#include <gtest/gtest.h>

#include <cstdint>

#include "parser/parser_etag.h"
#include "parser/parser_nsh.h"
#include "parser/parser_pppoe.h"
#include "parser/parser_vntag.h"

#include "parser/parsertesting.h"
#include "support/bytes.h"

namespace morwick {
namespace {

using test::Cat;
using test::ExpectPrefixesFail;
using test::Hex;
using test::kNoAnchor;
using test::Make;
using test::tBytes;

// Bytes before the header (the end of an Ethernet header), so that offsets are seen to be
// absolute.
const tBytes kLead = Hex("88 64");
constexpr int32_t kAt = 2;

// ---- PPPoE session ----

TEST(PPPoEParser, ReadsTheSessionHeaderAndHandsOnToPPP) {
    struct tCase {
        const char* what;
        tBytes header;
        uint8_t code;
        uint16_t session;
        uint16_t length;
    } cases[] = {
        // pppoes.pcap frame 1 (tshark: version 1, type 1, code 0, session 0x0017, payload
        // length 14).
        {"session data", Hex("11 00 00 17 00 0e c0 21"), 0x00, 0x0017, 14},
        // links-ethernet.pcap frame 13 (tshark: code 0x09, and PPP after it all the same).
        {"a discovery code", Hex("11 09 12 34 00 2e 00 21"), 0x09, 0x1234, 46},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const tBytes frame = Cat(kLead, c.header);
        auto p = Make<tPPPoEParser>(frame, kAt);
        EXPECT_TRUE(p->checkIsPlausible());
        ASSERT_EQ(p->parse(), prSuccess);
        EXPECT_EQ(p->OSILayer(), 2);
        EXPECT_EQ(p->LayerSize(), 6);
        EXPECT_EQ(p->Version(), 1);
        EXPECT_EQ(p->Type(), 1);
        EXPECT_EQ(p->Code(), c.code);
        EXPECT_EQ(p->SessionID(), c.session);
        EXPECT_EQ(p->PayloadLength(), c.length);
        EXPECT_EQ(p->NextAnchor(), (tProtocolAnchor{hdrPPP, kAt + 6}));
    }
    ExpectPrefixesFail<tPPPoEParser>(Hex("11 00 00 17 00 0e"), 6, prFailUndersize);
}

// ---- E-Tag ----

TEST(ETagParser, ReadsTheTagAndTheTypeAfterIt) {
    // links-ethernet.pcap frame 3 (tshark: E-PCP 3, ingress E-CID base 0, GRP 1, E-CID base
    // 0x123, then IPv4).
    const tBytes frame = Cat(kLead, Hex("60 00 11 23 00 00 08 00 45"));
    auto p = Make<tETagParser>(frame, kAt);
    EXPECT_TRUE(p->checkIsPlausible());
    ASSERT_EQ(p->parse(), prSuccess);
    EXPECT_EQ(p->OSILayer(), 2);
    EXPECT_EQ(p->LayerSize(), 8);
    EXPECT_EQ(p->Priority(), 3);
    EXPECT_FALSE(p->DropEligible());
    EXPECT_EQ(p->IngressECIDBase(), 0);
    EXPECT_EQ(p->Group(), 1);
    EXPECT_EQ(p->ECIDBase(), 0x123);
    EXPECT_EQ(p->IngressECIDExt(), 0);
    EXPECT_EQ(p->ECIDExt(), 0);
    EXPECT_EQ(p->EtherType(), 0x0800);
    EXPECT_EQ(p->NextAnchor(), (tProtocolAnchor{hdrIPv4, kAt + 8}));

    // Every field at its widest.
    const tBytes widest = Hex("ff ff ff ff ab cd 86 dd");
    p = Make<tETagParser>(widest);
    ASSERT_EQ(p->parse(), prSuccess);
    EXPECT_EQ(p->Priority(), 7);
    EXPECT_TRUE(p->DropEligible());
    EXPECT_EQ(p->IngressECIDBase(), 0xFFF);
    EXPECT_EQ(p->Group(), 3);
    EXPECT_EQ(p->ECIDBase(), 0xFFF);
    EXPECT_EQ(p->IngressECIDExt(), 0xAB);
    EXPECT_EQ(p->ECIDExt(), 0xCD);
    EXPECT_EQ(p->NextAnchor(), (tProtocolAnchor{hdrIPv6, 8}));
    ExpectPrefixesFail<tETagParser>(Hex("60 00 11 23 00 00 08 00"), 8, prFailUndersize);
}

// ---- VN-Tag ----

TEST(VNTagParser, ReadsTheTagAndTheTypeAfterIt) {
    struct tCase {
        const char* what;
        tBytes header;
        bool direction, pointer, looped;
        uint16_t destination, source;
        uint8_t version;
        int32_t next;
    } cases[] = {
        // links-ethernet.pcap frames 5 and 6 (tshark: direction 0 and 1, destination VIF 5,
        // source VIF 9).
        {"to the bridge", Hex("00 05 00 09 86 dd"), false, false, false, 5, 9, 0, hdrIPv6},
        {"from the bridge", Hex("80 05 00 09 08 00"), true, false, false, 5, 9, 0, hdrIPv4},
        {"every bit", Hex("ff ff ff ff 81 00"), true, true, true, 0x3FFF, 0xFFF, 3, hdrVLAN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const tBytes frame = Cat(kLead, c.header);
        auto p = Make<tVNTagParser>(frame, kAt);
        ASSERT_EQ(p->parse(), prSuccess);
        EXPECT_EQ(p->OSILayer(), 2);
        EXPECT_EQ(p->LayerSize(), 6);
        EXPECT_EQ(p->Direction(), c.direction);
        EXPECT_EQ(p->Pointer(), c.pointer);
        EXPECT_EQ(p->DestinationVIF(), c.destination);
        EXPECT_EQ(p->Looped(), c.looped);
        EXPECT_EQ(p->Version(), c.version);
        EXPECT_EQ(p->SourceVIF(), c.source);
        EXPECT_EQ(p->NextAnchor(), (tProtocolAnchor{c.next, kAt + 6}));
    }
    ExpectPrefixesFail<tVNTagParser>(Hex("00 05 00 09 86 dd"), 6, prFailUndersize);
}

// The type field after a tag reads as an Ethernet type field: lengths lead to LLC.
TEST(VNTagParser, LengthAfterTheTagLeadsToLLC) {
    for (const char* type : {"00 2e", "05 dc", "06 00"}) {
        const tBytes frameE = Cat(Hex("00 00 00 00 00 00"), Hex(type));
        auto e = Make<tETagParser>(frameE);
        ASSERT_EQ(e->parse(), prSuccess);
        EXPECT_EQ(e->NextAnchor().HeaderType, hdrLLC) << type;
        const tBytes frameV = Cat(Hex("00 00 00 00"), Hex(type));
        auto v = Make<tVNTagParser>(frameV);
        ASSERT_EQ(v->parse(), prSuccess);
        EXPECT_EQ(v->NextAnchor().HeaderType, hdrLLC) << type;
    }
}

// ---- NSH ----

// nsh.pcap frame 1: tshark reads version 0, TTL 0, length 6 (24 bytes), MD type 1, next
// protocol IPv4, SPI 777, SI 7, four context headers.
const tBytes kNSH = Hex("00 06 01 01 00 03 09 07 00 00 00 01 00 00 00 02 00 00 00 03 00 00 00 04");

TEST(NSHParser, ReadsTheBaseAndServicePathHeaders) {
    const tBytes frame = Cat({kLead, kNSH, Hex("45 00")});
    auto p = Make<tNSHParser>(frame, kAt);
    EXPECT_TRUE(p->checkIsPlausible());
    ASSERT_EQ(p->parse(), prSuccess);
    EXPECT_EQ(p->OSILayer(), 3);
    EXPECT_EQ(p->Version(), 0);
    EXPECT_FALSE(p->OAM());
    EXPECT_EQ(p->TTL(), 0);
    EXPECT_EQ(p->HeaderLength(), 24);
    EXPECT_EQ(p->LayerSize(), 24);
    EXPECT_EQ(p->MDType(), 1);
    EXPECT_EQ(p->NextProtocol(), 1);
    EXPECT_EQ(p->ServicePathID(), 777u);
    EXPECT_EQ(p->ServiceIndex(), 7);
    EXPECT_EQ(p->NextAnchor(), (tProtocolAnchor{hdrIPv4, kAt + 24}));
}

TEST(NSHParser, NextProtocolAndLength) {
    struct tCase {
        const char* what;
        tBytes header;
        uint8_t ttl;
        uint8_t mdType;
        int32_t length;
        int32_t next;
    } cases[] = {
        // links-ethernet.pcap frames 8 and 9 (tshark: TTL 63, length 2, MD type 2, next
        // protocols Ethernet and IPv6).
        {"Ethernet", Hex("0f c2 02 03 00 00 01 05"), 63, 2, 8, hdrEthernet},
        {"IPv6", Hex("0f c2 02 02 00 00 01 04"), 63, 2, 8, hdrIPv6},
        // Next protocols the walk does not follow: NSH (4), MPLS (5), experimental.
        {"NSH", Hex("00 02 02 04 00 00 01 04"), 0, 2, 8, hdrPayload},
        {"MPLS", Hex("00 02 02 05 00 00 01 04"), 0, 2, 8, hdrPayload},
        {"experimental", Hex("00 02 02 fe 00 00 01 04"), 0, 2, 8, hdrPayload},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto p = Make<tNSHParser>(c.header);
        ASSERT_EQ(p->parse(), prSuccess);
        EXPECT_EQ(p->TTL(), c.ttl);
        EXPECT_EQ(p->MDType(), c.mdType);
        EXPECT_EQ(p->HeaderLength(), c.length);
        EXPECT_EQ(p->NextAnchor(), (tProtocolAnchor{c.next, c.length}));
    }
}

TEST(NSHParser, ShortOrInvalidHeadersFail) {
    // The fixed part, then the length the header states, must be captured.
    ExpectPrefixesFail<tNSHParser>(kNSH, 24, prFailUndersize);
    // A length below the base and service path headers cannot be.
    for (const char* length : {"00", "01"}) {
        const tBytes frame = Cat({Hex("00"), Hex(length), Hex("01 01 00 03 09 07")});
        auto p = Make<tNSHParser>(frame);
        EXPECT_EQ(p->parse(), prFailInvalidValues) << length;
        EXPECT_EQ(p->NextAnchor(), kNoAnchor);
    }
    // Versions other than 0 are not NSH as the walk knows it; too short to tell, it is left
    // to parse.
    const tBytes version1 = Cat(Hex("40"), tBytes(kNSH.begin() + 1, kNSH.end()));
    EXPECT_FALSE(Make<tNSHParser>(version1)->checkIsPlausible());
    const tBytes empty;
    EXPECT_TRUE(Make<tNSHParser>(empty)->checkIsPlausible());
}

}  // namespace
}  // namespace morwick
