#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "parser/parser_erspan.h"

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

// Bytes before the ERSPAN header (where GRE would be), so that offsets are seen to be absolute.
const tBytes kLead = Hex("10 00 88 be 00 00 00 01");
constexpr int32_t kAt = 8;

TEST(ERSPANParser, DecodesHeadersAsTsharkDoes) {
    struct tCase {
        const char* name;
        tBytes erspan;  // from the ERSPAN header on, with the first bytes of the mirrored frame
        int32_t vlan;
        uint8_t cos;
        tTrunkEncapsulationType encap;
        bool truncated;
        uint16_t id;
        uint32_t index;
    } cases[] = {
        // erspan-type-ii-1.pcap frame 1: VLAN 342, COS 6, encap 0, span id 666, index 32760.
        {"untagged", Hex("11 56 c2 9a 00 00 7f f8  01 00 5e 00"),
         342, 6, tetWithoutVLAN, false, 666, 32760},
        // erspan-type-ii-2.pcap frame 2: VLAN 101, COS 0, encap 1, span id 1, index 540773.
        {"ISL", Hex("10 65 08 01 00 08 40 65  01 00 5e 00"),
         101, 0, tetISLEncapsulated, false, 1, 540773},
        // erspan-type-ii-3.pcap frame 70: VLAN 865, COS 0, encap 2, span id 101, index 43973.
        {"802.1Q", Hex("13 61 10 65 00 00 ab c5  ff ff ff ff"),
         865, 0, tet8021qEncapsulated, false, 101, 43973},
        // Crafted, tshark after text2pcap -i 47 behind GRE: VLAN 4095, COS 7, encap 3,
        // truncated, span id 1023, index 703710.
        {"all bits", Hex("1f ff ff ff 00 0a bc de  ff ff"),
         4095, 7, tetTagPreserved, true, 1023, 703710},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const tBytes frame = Cat(kLead, c.erspan);
        auto p = Make<tERSPANParser>(frame, kAt);
        EXPECT_TRUE(p->checkIsPlausible());
        ASSERT_EQ(p->parse(), prSuccess);
        EXPECT_EQ(p->OSILayer(), 2);
        EXPECT_EQ(p->LayerSize(), 8);
        EXPECT_EQ(p->Version(), 2);  // version nibble 1: type II
        EXPECT_EQ(p->VLAN(), c.vlan);
        EXPECT_EQ(p->ClassOfService(), c.cos);
        EXPECT_EQ(p->EncapsulationType(), c.encap);
        EXPECT_EQ(p->Truncated(), c.truncated);
        EXPECT_EQ(p->ERSPANID(), c.id);
        EXPECT_EQ(p->PortIndex(), c.index);
        EXPECT_EQ(p->NextAnchor(), (tProtocolAnchor{hdrEthernet, kAt + 8}));
    }
}

TEST(ERSPANParser, PlausibleOnlyForTypeII) {
    struct tCase {
        const char* name;
        tBytes bytes;
        bool plausible;
        uint8_t version;  // as parse reads it
    } cases[] = {
        {"lowest type II word", Hex("10 00 00 00 00 00 00 00"), true, 2},
        {"highest type II word", Hex("1f ff 00 00 00 00 00 00"), true, 2},
        {"version nibble 0", Hex("0f ff 00 00 00 00 00 00"), false, 1},
        {"version nibble 2 (type III)", Hex("20 00 00 00 00 00 00 00"), false, 0},
        // erspan-type-i-1.pcap frame 1: type I has no header, GRE is followed directly by
        // the mirrored frame (destination 00:11:5c:3d:de:00).
        {"type I", Hex("00 11 5c 3d de 00 00 25"), false, 1},
        // erspan-type-i-3.pcap frame 1: type I mirroring a broadcast.
        {"type I broadcast", Hex("ff ff ff ff ff ff 00 15"), false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = Make<tERSPANParser>(c.bytes);
        EXPECT_EQ(p->checkIsPlausible(), c.plausible);
        ASSERT_EQ(p->parse(), prSuccess);
        EXPECT_EQ(p->Version(), c.version);
        // Seven bytes are never plausible, whatever they start with.
        const tBytes shortHeader(c.bytes.begin(), c.bytes.end() - 1);
        EXPECT_FALSE(Make<tERSPANParser>(shortHeader)->checkIsPlausible());
    }
}

TEST(ERSPANParser, ShortHeaderFails) {
    ExpectPrefixesFail<tERSPANParser>(Hex("11 56 c2 9a 00 00 7f f8"), 8, prFailUndersize);
}

}  // namespace
}  // namespace morwick
