// The first headers of the link types beside Ethernet and 802.11: BSD loopback, Linux cooked
// capture v2, PPP, Cisco HDLC, token ring and FDDI. The header bytes are those of
// tests/data/links-*.pcap (scripts/make-link-fixtures.py); the expected fields are tshark's
// reading of those frames.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string_view>

#include "parser/parser_ciscohdlc.h"
#include "parser/parser_fddi.h"
#include "parser/parser_linuxsll2.h"
#include "parser/parser_loopback.h"
#include "parser/parser_ppp.h"
#include "parser/parser_tokenring.h"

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

tMACAddress Mac(std::string_view text) {
    tMACAddress m;
    const tBytes b = Hex(text);
    for (size_t i = 0; i < 6; ++i) m.RangeBytes[i] = b[i];
    return m;
}

// Bytes before the header, so that offsets are seen to be absolute.
const tBytes kLead = Hex("ee ee");
constexpr int32_t kAt = 2;

// ---- BSD loopback ----

std::unique_ptr<tLoopbackParser> MakeLoopback(tLoopbackFamilyOrder Order, const tBytes& Data, int32_t Offset = 0) {
    const auto n = static_cast<int32_t>(Data.size());
    return std::make_unique<tLoopbackParser>(Order, Data.data(), Offset, n, n, 42);
}

TEST(LoopbackParser, FamilyInEitherOrderNamesTheIPVersion) {
    struct tCase {
        const char* what;
        tLoopbackFamilyOrder order;
        tBytes header;
        uint32_t family;
        bool bigEndian;
        int32_t next;
    } cases[] = {
        // links-null.pcap frames 1 to 6 (tshark: families 2, 2, 24, 28, 30, 7).
        {"IPv4, little-endian", lfoWritersOrder, Hex("02 00 00 00"), 2, false, hdrIPv4},
        {"IPv4, big-endian", lfoWritersOrder, Hex("00 00 00 02"), 2, true, hdrIPv4},
        {"IPv6 of NetBSD and OpenBSD", lfoWritersOrder, Hex("18 00 00 00"), 24, false, hdrIPv6},
        {"IPv6 of FreeBSD", lfoWritersOrder, Hex("1c 00 00 00"), 28, false, hdrIPv6},
        {"IPv6 of Darwin, big-endian", lfoWritersOrder, Hex("00 00 00 1e"), 30, true, hdrIPv6},
        {"another family", lfoWritersOrder, Hex("07 00 00 00"), 7, false, hdrPayload},
        // links-loop.pcap frames 2 and 4 (tshark: families 24 and 33554432).
        {"OpenBSD loop, IPv6", lfoNetworkOrder, Hex("00 00 00 18"), 24, true, hdrIPv6},
        {"OpenBSD loop, a family written little-endian", lfoNetworkOrder, Hex("02 00 00 00"), 0x02000000, true,
         hdrPayload},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const tBytes frame = Cat({kLead, c.header, Hex("45 00")});
        auto p = MakeLoopback(c.order, frame, kAt);
        EXPECT_TRUE(p->checkIsPlausible());
        ASSERT_EQ(p->parse(), prSuccess);
        EXPECT_EQ(p->OSILayer(), 2);
        EXPECT_EQ(p->LayerSize(), 4);
        EXPECT_EQ(p->FamilyOrder(), c.order);
        EXPECT_EQ(p->Family(), c.family);
        EXPECT_EQ(p->BigEndianFamily(), c.bigEndian);
        EXPECT_EQ(p->NextAnchor(), (tProtocolAnchor{c.next, kAt + 4}));
    }
}

TEST(LoopbackParser, ShortHeaderFails) {
    const tBytes header = Hex("02 00 00 00");
    for (const tLoopbackFamilyOrder order : {lfoWritersOrder, lfoNetworkOrder}) {
        for (size_t cut = 0; cut < header.size(); ++cut) {
            SCOPED_TRACE(cut);
            const tBytes prefix(header.begin(), header.begin() + static_cast<std::ptrdiff_t>(cut));
            auto p = MakeLoopback(order, prefix);
            EXPECT_EQ(p->parse(), prFailUndersize);
            EXPECT_EQ(p->NextAnchor(), kNoAnchor);
        }
        EXPECT_EQ(MakeLoopback(order, header)->parse(), prSuccess);
    }
}

// ---- Linux cooked capture v2 ----

// links-sll2.pcap frame 1: tshark reads protocol 0x0800, interface 2, ARPHRD 1, packet type
// 4 (outgoing), address length 6, address 00:11:22:33:44:55.
const tBytes kSLL2 = Hex("08 00 00 00 00 00 00 02 00 01 04 06 00 11 22 33 44 55 00 00");

TEST(LinuxSLL2Parser, ReadsEveryField) {
    const tBytes frame = Cat({kLead, kSLL2, Hex("45 00")});
    auto p = Make<tLinuxSLL2Parser>(frame, kAt);
    EXPECT_TRUE(p->checkIsPlausible());
    ASSERT_EQ(p->parse(), prSuccess);
    EXPECT_EQ(p->OSILayer(), 2);
    EXPECT_EQ(p->LayerSize(), 20);
    EXPECT_EQ(p->ProtocolType(), 0x0800);
    EXPECT_EQ(p->Reserved(), 0);
    EXPECT_EQ(p->InterfaceIndex(), 2u);
    EXPECT_EQ(p->ARPHeaderType(), 1);
    EXPECT_EQ(p->PacketType(), sptSentByUs);
    EXPECT_EQ(p->RawPacketType(), 4);
    EXPECT_EQ(p->LinkLayerAddressLength(), 6);
    EXPECT_EQ(p->MACAddress(), Mac("001122334455"));
    EXPECT_EQ(p->LinkLayerAddress(), 0x0011223344550000u);
    EXPECT_EQ(p->NextAnchor(), (tProtocolAnchor{hdrIPv4, kAt + 20}));
    EXPECT_EQ(p->getDiagnosticMsgCount(), 0);
}

TEST(LinuxSLL2Parser, ProtocolAndPacketType) {
    struct tCase {
        const char* what;
        tBytes header;
        tSLLPacketType packetType;
        int32_t next;
        tMACAddress mac;
    } cases[] = {
        // links-sll2.pcap frames 2 to 6 (tshark: 0x86dd to us, ARP broadcast, VLAN, 802.2
        // LLC, netlink without an address).
        {"IPv6", Hex("86 dd 00 00 00 00 00 02 00 01 00 06 00 11 22 33 44 55 00 00"), sptUnicastToUs, hdrIPv6,
         Mac("001122334455")},
        {"ARP", Hex("08 06 00 00 00 00 00 02 00 01 01 06 00 11 22 33 44 55 00 00"), sptBroadcast, hdrARP,
         Mac("001122334455")},
        {"VLAN tag", Hex("81 00 00 00 00 00 00 02 00 01 03 06 00 11 22 33 44 55 00 00"), sptUnicastToOtherHost,
         hdrVLAN, Mac("001122334455")},
        {"802.2 LLC", Hex("00 04 00 00 00 00 00 02 00 01 00 06 00 11 22 33 44 55 00 00"), sptUnicastToUs, hdrLLC,
         Mac("001122334455")},
        // A protocol value below the EtherTypes (a netlink family) is no IP protocol number.
        {"netlink", Hex("00 06 00 00 00 00 00 02 03 38 04 00 00 00 00 00 00 00 00 00"), sptSentByUs, hdrPayload,
         tMACAddress{}},
        // An address of 8 bytes is no MAC address; packet type 7 reads as unicast to us.
        {"long address", Hex("08 00 00 00 00 00 00 09 00 20 07 08 01 02 03 04 05 06 07 08"), sptUnicastToUs,
         hdrIPv4, tMACAddress{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto p = Make<tLinuxSLL2Parser>(c.header);
        ASSERT_EQ(p->parse(), prSuccess);
        EXPECT_EQ(p->PacketType(), c.packetType);
        EXPECT_EQ(p->MACAddress(), c.mac);
        EXPECT_EQ(p->NextAnchor(), (tProtocolAnchor{c.next, 20}));
    }
    auto p = Make<tLinuxSLL2Parser>(cases[5].header);
    ASSERT_EQ(p->parse(), prSuccess);
    EXPECT_EQ(p->RawPacketType(), 7);
    EXPECT_EQ(p->LinkLayerAddress(), 0x0102030405060708u);
}

TEST(LinuxSLL2Parser, ShortHeaderFails) { ExpectPrefixesFail<tLinuxSLL2Parser>(kSLL2, 20, prFailUndersize); }

// ---- PPP ----

TEST(PPPParser, AddressControlAndProtocolField) {
    struct tCase {
        const char* what;
        tBytes header;
        bool addressControl;
        uint16_t protocol;
        uint8_t fieldSize;
        int32_t size;
        int32_t next;
    } cases[] = {
        // links-ppp.pcap frames 1 to 5 (tshark: ff 03 0x0021; 0x0057; 0x0021 compressed;
        // ff 03 0x0057 compressed; ff 03 LCP).
        {"address, control, IPv4", Hex("ff 03 00 21 45"), true, 0x0021, 2, 4, hdrIPv4},
        {"IPv6 alone", Hex("00 57 60"), false, 0x0057, 2, 2, hdrIPv6},
        {"compressed IPv4", Hex("21 45"), false, 0x0021, 1, 1, hdrIPv4},
        {"address, control, compressed IPv6", Hex("ff 03 57 60"), true, 0x0057, 1, 3, hdrIPv6},
        {"LCP", Hex("ff 03 c0 21 01 01"), true, 0xC021, 2, 4, hdrPayload},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const tBytes frame = Cat(kLead, c.header);
        auto p = Make<tPPPParser>(frame, kAt);
        EXPECT_TRUE(p->checkIsPlausible());
        ASSERT_EQ(p->parse(), prSuccess);
        EXPECT_EQ(p->OSILayer(), 2);
        EXPECT_EQ(p->HasAddressAndControl(), c.addressControl);
        EXPECT_EQ(p->Protocol(), c.protocol);
        EXPECT_EQ(p->ProtocolFieldSize(), c.fieldSize);
        EXPECT_EQ(p->LayerSize(), c.size);
        EXPECT_EQ(p->NextAnchor(), (tProtocolAnchor{c.next, kAt + c.size}));
    }
}

TEST(PPPParser, ProtocolFieldMustBeCaptured) {
    for (const tBytes& cut : {Hex(""), Hex("ff 03"), Hex("ff 03 00"), Hex("00")}) {
        auto p = Make<tPPPParser>(cut);
        EXPECT_EQ(p->parse(), prFailUndersize) << cut.size();
        EXPECT_EQ(p->NextAnchor(), kNoAnchor);
    }
}

// ---- Cisco HDLC ----

TEST(CiscoHDLCParser, FollowsTheIPVersionsOnly) {
    struct tCase {
        const char* what;
        tBytes header;
        uint8_t address;
        uint16_t protocol;
        int32_t next;
    } cases[] = {
        // links-chdlc.pcap frames 1 to 3 (tshark: 0x0f IPv4, 0x8f IPv6, 0x8f SLARP).
        {"unicast IPv4", Hex("0f 00 08 00"), 0x0F, 0x0800, hdrIPv4},
        {"broadcast IPv6", Hex("8f 00 86 dd"), 0x8F, 0x86DD, hdrIPv6},
        {"SLARP, numbered like RARP", Hex("8f 00 80 35"), 0x8F, 0x8035, hdrPayload},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const tBytes frame = Cat({kLead, c.header, Hex("45")});
        auto p = Make<tCiscoHDLCParser>(frame, kAt);
        ASSERT_EQ(p->parse(), prSuccess);
        EXPECT_EQ(p->OSILayer(), 2);
        EXPECT_EQ(p->LayerSize(), 4);
        EXPECT_EQ(p->Address(), c.address);
        EXPECT_EQ(p->Control(), 0);
        EXPECT_EQ(p->Protocol(), c.protocol);
        EXPECT_EQ(p->NextAnchor(), (tProtocolAnchor{c.next, kAt + 4}));
    }
    ExpectPrefixesFail<tCiscoHDLCParser>(Hex("0f 00 08 00"), 4, prFailUndersize);
}

// ---- Token ring ----

// links-tokenring.pcap frame 2: tshark reads access control 0x10, frame control 0x40 (LLC),
// destination 66:55:44:33:22:11, source routed, 6 RIF bytes, then LLC.
const tBytes kRoutedTokenRing = Hex("10 40 66 55 44 33 22 11 80 11 22 33 44 55 06 30 00 11 00 22");

TEST(TokenRingParser, AddressesRouteAndFrameType) {
    struct tCase {
        const char* what;
        tBytes header;
        uint8_t frameControl;
        bool routed;
        uint8_t routeLength;
        int32_t next;
    } cases[] = {
        // links-tokenring.pcap frames 1 to 4 (tshark: not routed; 6 and 2 RIF bytes; a MAC
        // frame).
        {"LLC frame", Hex("10 40 66 55 44 33 22 11 00 11 22 33 44 55"), 0x40, false, 0, hdrLLC},
        {"source routed", kRoutedTokenRing, 0x40, true, 6, hdrLLC},
        {"route of its control bytes only", Hex("10 40 66 55 44 33 22 11 80 11 22 33 44 55 02 70"), 0x40, true, 2,
         hdrLLC},
        {"MAC frame", Hex("10 00 66 55 44 33 22 11 00 11 22 33 44 55"), 0x00, false, 0, hdrPayload},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const tBytes frame = Cat({kLead, c.header, Hex("aa aa 03")});
        auto p = Make<tTokenRingParser>(frame, kAt);
        ASSERT_EQ(p->parse(), prSuccess);
        EXPECT_EQ(p->OSILayer(), 2);
        EXPECT_EQ(p->AccessControl(), 0x10);
        EXPECT_EQ(p->FrameControl(), c.frameControl);
        EXPECT_EQ(p->IsLLCFrame(), c.next == hdrLLC);
        EXPECT_EQ(p->DestinationAddress(), Mac("665544332211"));
        // The station's address: the route indicator is no part of it.
        EXPECT_EQ(p->SourceAddress(), Mac("001122334455"));
        EXPECT_EQ(p->SourceRouted(), c.routed);
        EXPECT_EQ(p->RouteLength(), c.routeLength);
        EXPECT_EQ(p->LayerSize(), 14 + c.routeLength);
        EXPECT_EQ(p->NextAnchor(), (tProtocolAnchor{c.next, kAt + 14 + c.routeLength}));
    }
}

TEST(TokenRingParser, ShortHeaderOrRouteFails) {
    ExpectPrefixesFail<tTokenRingParser>(Hex("10 40 66 55 44 33 22 11 00 11 22 33 44 55"), 14, prFailUndersize);
    // The announced route must be captured whole.
    ExpectPrefixesFail<tTokenRingParser>(kRoutedTokenRing, 20, prFailUndersize);
    // A route shorter than its two control bytes is no route.
    for (const char* length : {"00", "01", "e1"}) {
        const tBytes frame = Cat(Hex("10 40 66 55 44 33 22 11 80 11 22 33 44 55"), Hex(length));
        auto p = Make<tTokenRingParser>(frame);
        EXPECT_EQ(p->parse(), prFailInvalidValues) << length;
        EXPECT_EQ(p->NextAnchor(), kNoAnchor);
    }
}

// ---- FDDI ----

TEST(FDDIParser, AddressesInCanonicalOrderAndFrameKind) {
    struct tCase {
        const char* what;
        uint8_t frameControl;
        int32_t next;
    } cases[] = {
        // links-fddi.pcap frames 1 to 3 (tshark: async LLC 0x50 and 0x51, SMT 0x41).
        {"async LLC", 0x50, hdrLLC},
        {"async LLC, priority 1", 0x51, hdrLLC},
        {"SMT", 0x41, hdrPayload},
        {"sync LLC", 0xD0, hdrLLC},
        // LLC with 16-bit addresses: the header is not laid out as read here.
        {"LLC with short addresses", 0x10, hdrPayload},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const tBytes header = Cat(tBytes{c.frameControl}, Hex("66 55 44 33 22 11 00 11 22 33 44 55"));
        const tBytes frame = Cat({kLead, header, Hex("aa aa 03")});
        auto p = Make<tFDDIParser>(frame, kAt);
        ASSERT_EQ(p->parse(), prSuccess);
        EXPECT_EQ(p->OSILayer(), 2);
        EXPECT_EQ(p->LayerSize(), 13);
        EXPECT_EQ(p->FrameControl(), c.frameControl);
        EXPECT_EQ(p->IsLLCFrame(), c.next == hdrLLC);
        // tshark: destination 66:aa:22:cc:44:88, source 00:88:44:cc:22:aa.
        EXPECT_EQ(p->DestinationAddress(), Mac("66aa22cc4488"));
        EXPECT_EQ(p->SourceAddress(), Mac("008844cc22aa"));
        EXPECT_EQ(p->NextAnchor(), (tProtocolAnchor{c.next, kAt + 13}));
    }
    ExpectPrefixesFail<tFDDIParser>(Hex("50 66 55 44 33 22 11 00 11 22 33 44 55"), 13, prFailUndersize);
}

}  // namespace
}  // namespace morwick
