#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "parser/parser_geneve.h"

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

// Bytes before the Geneve header (where UDP would end), so that offsets are seen to be absolute.
const tBytes kLead = Hex("17 c1 17 c1");
constexpr int32_t kAt = 4;

TEST(GeneveParser, DecodesHeadersAsTsharkDoes) {
    struct tCase {
        const char* name;
        tBytes geneve;  // from the Geneve header on, options and the first inner bytes
        uint16_t optionLength;
        uint16_t protocol;
        uint32_t vni;
    } cases[] = {
        // geneve.pcap frame 1: one 8-byte critical option (C flag set), Ethernet, VNI 10.
        {"one option", Hex("02 40 65 58 00 00 0a 00  00 00 80 01 00 00 00 0c  fe 71 d8 83"),
         8, 0x6558, 10},
        // geneve-gcp.pcap frame 1: three Google options, 40 bytes, IPv4, VNI 0.
        {"GCP options",
         Hex("0a 00 08 00 00 00 00 00  01 32 01 01 80 00 00 d1  01 32 02 04 08 00 00 0d"
             "c0 a8 64 02 00 00 00 00  00 00 00 00 01 32 03 02  00 00 00 00 00 00 12 34  45 00"),
         40, 0x0800, 0},
        // gso-ipv4-geneve-ipv4.pcap frame 1: no options, Ethernet, VNI 5001.
        {"no options", Hex("00 00 65 58 00 13 89 00  fe 36 a5 67"), 0, 0x6558, 5001},
        // Crafted, tshark after text2pcap -u 6081,6081: the longest option area (63 words,
        // 252 bytes), IPv6, VNI 0xabcdef; the reserved byte is not part of the identifier.
        {"longest options", Cat({Hex("3f 00 86 dd ab cd ef 00"), tBytes(252, 0), Hex("60 00")}),
         252, 0x86DD, 0xABCDEF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const tBytes frame = Cat(kLead, c.geneve);
        auto p = Make<tGeneveParser>(frame, kAt);
        EXPECT_TRUE(p->checkIsPlausible());
        ASSERT_EQ(p->parse(), prSuccess);
        EXPECT_EQ(p->OSILayer(), 3);
        EXPECT_EQ(p->Version(), 0);
        EXPECT_EQ(p->OptionLength(), c.optionLength);
        // The flag byte (OAM, critical options) is not decoded.
        EXPECT_TRUE(p->Flags().empty());
        EXPECT_EQ(p->ProtocolType(), c.protocol);
        EXPECT_EQ(p->VirtualNetworkIndicator(), c.vni);
        EXPECT_EQ(p->LayerSize(), 8 + c.optionLength);
        EXPECT_EQ(p->NextAnchor(), (tProtocolAnchor{c.protocol, kAt + 8 + c.optionLength}));
    }
}

TEST(GeneveParser, PlausibleOnlyForVersion0) {
    struct tCase {
        const char* name;
        tBytes bytes;
        bool plausible;
    } cases[] = {
        {"version 0", Hex("00 00 65 58 00 13 89 00"), true},
        {"version 0, most options", Hex("3f 00 65 58 00 13 89 00"), true},
        {"version 1", Hex("40 00 65 58 00 13 89 00"), false},
        {"version 3", Hex("ff 00 65 58 00 13 89 00"), false},
        {"seven bytes", Hex("00 00 65 58 00 13 89"), false},
        {"nothing", Hex(""), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Make<tGeneveParser>(c.bytes)->checkIsPlausible(), c.plausible);
    }
    // Parsed anyway when asked: the version is the top two bits.
    const tBytes versionThree = Hex("c1 00 65 58 00 00 01 00");
    auto p = Make<tGeneveParser>(versionThree);
    ASSERT_EQ(p->parse(), prSuccess);
    EXPECT_EQ(p->Version(), 3);
    EXPECT_EQ(p->OptionLength(), 4);
}

TEST(GeneveParser, NeedsFixedPartOnly) {
    // Options are skipped, not read: a frame cut inside them still names the inner layer,
    // whose own parser then finds it missing.
    const tBytes cut = Hex("02 40 65 58 00 00 0a 00  00 00 80");
    auto p = Make<tGeneveParser>(cut);
    ASSERT_EQ(p->parse(), prSuccess);
    EXPECT_EQ(p->NextAnchor(), (tProtocolAnchor{hdrTransparentEthernet, 16}));
    ExpectPrefixesFail<tGeneveParser>(cut, 8, prFailUndersize);
}

}  // namespace
}  // namespace morwick
