#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "parser/parser_vxlan.h"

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

// Bytes before the VXLAN header (where UDP would end), so that offsets are seen to be absolute.
const tBytes kLead = Hex("12 b5 12 b5");
constexpr int32_t kAt = 4;

TEST(VXLANParser, DecodesHeadersAsTsharkDoes) {
    struct tCase {
        const char* name;
        tBytes vxlan;  // from the VXLAN header on, with the first bytes of the inner frame
        bool plausible;
        bool idPresent;
        uint32_t vni;
    } cases[] = {
        // vxlan.pcap frame 1: flags 0x08, VNI 100.
        {"vxlan.pcap", Hex("08 00 00 00 00 00 64 00  00 30 88 01"), true, true, 100},
        // gso-ipv4-vxlan-ipv4.pcap frame 1: VNI 5001.
        {"gso", Hex("08 00 00 00 00 13 89 00  fe 36 a5 67"), true, true, 5001},
        // Crafted, tshark after text2pcap -u 4789,4789: VNI 4660; the reserved byte after
        // the identifier is not part of it.
        {"reserved byte", Hex("08 00 00 00 00 12 34 00  ff ff"), true, true, 0x1234},
        {"reserved byte set", Hex("08 00 00 00 00 12 34 ff"), true, true, 0x1234},
        {"largest identifier", Hex("08 00 00 00 ff ff ff 00"), true, true, 0xFFFFFF},
        // nsh-over-vxlan-gpe.pcap frame 1: VXLAN-GPE, flags 0x0c, VNI 16777215. Not
        // plausible; decoded anyway when asked, without the identifier flag.
        {"GPE", Hex("0c 00 00 04 ff ff ff 00  30 06 02 01"), false, false, 0xFFFFFF},
        {"no flags", Hex("00 00 00 00 00 00 07 00"), false, false, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const tBytes frame = Cat(kLead, c.vxlan);
        auto p = Make<tVXLANParser>(frame, kAt);
        EXPECT_EQ(p->checkIsPlausible(), c.plausible);
        ASSERT_EQ(p->parse(), prSuccess);
        EXPECT_EQ(p->OSILayer(), 2);
        EXPECT_EQ(p->LayerSize(), 8);
        EXPECT_EQ(p->VXLANIDPresent(), c.idPresent);
        EXPECT_EQ(p->NetworkIndicator(), c.vni);
        EXPECT_EQ(p->NextAnchor(), (tProtocolAnchor{hdrEthernet, kAt + 8}));
    }
}

TEST(VXLANParser, ShortHeaderIsNeitherPlausibleNorParsed) {
    const tBytes header = Hex("08 00 00 00 00 00 64 00");
    for (size_t cut = 0; cut < header.size(); ++cut) {
        SCOPED_TRACE(cut);
        const tBytes prefix(header.begin(), header.begin() + static_cast<std::ptrdiff_t>(cut));
        EXPECT_FALSE(Make<tVXLANParser>(prefix)->checkIsPlausible());
    }
    EXPECT_TRUE(Make<tVXLANParser>(header)->checkIsPlausible());
    ExpectPrefixesFail<tVXLANParser>(header, 8, prFailUndersize);
}

}  // namespace
}  // namespace morwick
