#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>

#include "parser/parser_gtpv1.h"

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

// Bytes before the GTP header (where UDP would end), so that offsets are seen to be absolute.
const tBytes kLead = Hex("08 68 08 68");
constexpr int32_t kAt = 4;

constexpr auto R = gtpReserved;
constexpr auto E = gtpExtensionPresent;
constexpr auto S = gtpSequencePresent;
constexpr auto PN = gtpNPDUPresent;

// The public captures hold no GTP, so the G-PDUs here are crafted. Those marked "tshark"
// were wrapped with text2pcap -u 2152,2152 (with a full inner header) and tshark showed
// the same flags, message type, length, TEID, sequence, N-PDU number, extension types and
// inner protocol.
TEST(GTPv1Parser, DecodesHeaderAndFindsPayload) {
    struct tCase {
        const char* name;
        tBytes gtp;
        TGTPFlagSet flags;
        uint16_t length;
        uint32_t teid;
        uint16_t sequence;
        uint8_t npdu;
        uint8_t nextExt;
        int32_t size;  // header bytes up to the payload, extension headers included
        int32_t next;
    } cases[] = {
        // tshark: IPv6 at +8.
        {"no flags, IPv6", Hex("30 ff 00 28 00 00 00 01  60 00 00 00"),
         {}, 40, 1, 0, 0, 0, 8, hdrIPv6inIP},
        // tshark: sequence 0x1234, IPv6 at +12.
        {"sequence, IPv6", Hex("32 ff 00 2c 00 00 00 02  12 34 00 00  60 00 00 00"),
         {S}, 44, 2, 0x1234, 0, 0, 12, hdrIPv6inIP},
        // tshark: sequence 0xabcd, N-PDU 0x77, IPv4 at +12.
        {"sequence and N-PDU, IPv4", Hex("33 ff 00 18 00 00 00 05  ab cd 77 00  45 00 00 14"),
         {S, PN}, 24, 5, 0xABCD, 0x77, 0, 12, hdrIPv4},
        // tshark: PDU session container (0x85, length 1, UL, QFI 9), then IPv4.
        {"one extension", Hex("34 ff 00 1c 00 00 00 03  00 00 00 85  01 10 09 00  45 00 00 14"),
         {E}, 28, 3, 0, 0, 0x85, 16, hdrIPv4},
        // tshark: UDP port extension (0x40, length 1, 2152), then PDU session container
        // (length 2, DL, QFI 5), then IPv6.
        {"two extensions",
         Hex("36 ff 00 38 00 00 00 04  00 07 00 40  01 08 68 85  02 00 05 00 00 00 00 00  60 00"),
         {E, S}, 56, 4, 7, 0, 0x40, 24, hdrIPv6inIP},
        // tshark: all three optional fields, one extension, IPv4.
        {"all flags", Hex("37 ff 00 1c 00 00 00 07  ab cd 77 85  01 10 09 00  45 00"),
         {E, S, PN}, 28, 7, 0xABCD, 0x77, 0x85, 16, hdrIPv4},
        // The N-PDU number has its own place in the optional word, whether or not a
        // sequence number comes before it (tshark reads 0x77 at offset 10).
        {"N-PDU without sequence", Hex("31 ff 00 18 00 00 00 06  ab cd 77 00  45 00"),
         {PN}, 24, 6, 0, 0x77, 0, 12, hdrIPv4},
        // The reserved bit announces no optional word: the packet follows at +8 (tshark
        // reads the IPv4 header there).
        {"reserved flag", Hex("38 ff 00 14 00 00 00 08  45 00 00 14"),
         {R}, 20, 8, 0, 0, 0, 8, hdrIPv4},
        {"neither IPv4 nor IPv6", Hex("30 ff 00 04 00 00 00 0b  00 00 00 00"),
         {}, 4, 11, 0, 0, 0, 8, hdrInvalid},
        {"payload not captured", Hex("30 ff 00 00 00 00 00 0c"),
         {}, 0, 12, 0, 0, 0, 8, hdrInvalid},
        {"sequence, payload not captured", Hex("32 ff 00 04 00 00 00 0d  00 01 00 00"),
         {S}, 4, 13, 1, 0, 0, 12, hdrInvalid},
        {"extension chain, payload not captured",
         Hex("34 ff 00 08 00 00 00 12  00 00 00 85  01 10 09 00"),
         {E}, 8, 18, 0, 0, 0x85, 16, hdrInvalid},
        // A chain that cannot be followed ends the walk where it breaks.
        {"extension of length 0",
         Hex("34 ff 00 08 00 00 00 0e  00 00 00 85  00 10 09 00  45 00"),
         {E}, 8, 14, 0, 0, 0x85, 12, hdrInvalid},
        {"extension past captured bytes",
         Hex("34 ff 00 10 00 00 00 0f  00 00 00 85  02 00 05 00  45 00"),
         {E}, 16, 15, 0, 0, 0x85, 12, hdrInvalid},
        {"second extension past captured bytes",
         Hex("34 ff 00 10 00 00 00 10  00 00 00 40  01 08 68 85  03 00 05 00 45 00 00 14"),
         {E}, 16, 16, 0, 0, 0x40, 16, hdrInvalid},
        {"extension not captured", Hex("34 ff 00 04 00 00 00 11  00 00 00 85"),
         {E}, 4, 17, 0, 0, 0x85, 12, hdrInvalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const tBytes frame = Cat(kLead, c.gtp);
        auto p = Make<tGTPv1Parser>(frame, kAt);
        EXPECT_TRUE(p->checkIsPlausible());
        ASSERT_EQ(p->parse(), prSuccess);
        EXPECT_EQ(p->OSILayer(), 2);
        EXPECT_EQ(p->Version(), 1);
        EXPECT_EQ(p->ProtocolType(), gtpptGTP);
        EXPECT_EQ(p->Flags(), c.flags);
        EXPECT_EQ(p->MessageType(), 0xFF);
        EXPECT_EQ(p->TotalLength(), c.length);
        EXPECT_EQ(p->TEID(), c.teid);
        EXPECT_EQ(p->SequenceNo(), c.sequence);
        EXPECT_EQ(p->NPDUNumber(), c.npdu);
        EXPECT_EQ(p->NextExtHdr(), c.nextExt);
        EXPECT_EQ(p->LayerSize(), c.size);
        EXPECT_EQ(p->NextAnchor(), (tProtocolAnchor{c.next, kAt + c.size}));
    }
}

TEST(GTPv1Parser, VersionAndProtocolTypeFromFirstByte) {
    struct tCase {
        uint8_t first;
        uint8_t version;
        tGTPProtocolType type;
    } cases[] = {
        {0x30, 1, gtpptGTP},
        {0x20, 1, gtpptGTP0},  // protocol type bit clear: GTP'
        {0xF0, 7, gtpptGTP},
        {0x00, 0, gtpptGTP0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int{c.first});
        tBytes frame = Hex("30 ff 00 04 00 00 00 01  45 00 00 14");
        frame[0] = c.first;
        auto p = Make<tGTPv1Parser>(frame);
        ASSERT_EQ(p->parse(), prSuccess);
        EXPECT_EQ(p->Version(), c.version);
        EXPECT_EQ(p->ProtocolType(), c.type);
        EXPECT_TRUE(p->Flags().empty());
        EXPECT_EQ(p->NextAnchor(), (tProtocolAnchor{hdrIPv4, 8}));
    }
}

TEST(GTPv1Parser, PlausibleOnlyForGPDU) {
    struct tCase {
        const char* name;
        tBytes bytes;
        bool plausible;
    } cases[] = {
        {"G-PDU", Hex("30 ff 00 00 00 00 00 01"), true},
        {"echo request", Hex("32 01 00 04 00 00 00 00  00 01 00 00"), false},
        {"end marker", Hex("30 fe 00 00 00 00 00 01"), false},
        {"seven bytes", Hex("30 ff 00 00 00 00 00"), false},
        {"nothing", Hex(""), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Make<tGTPv1Parser>(c.bytes)->checkIsPlausible(), c.plausible);
    }
}

TEST(GTPv1Parser, ShortHeaderFails) {
    ExpectPrefixesFail<tGTPv1Parser>(Hex("30 ff 00 04 00 00 00 01"), 8, prFailUndersize);
    // A flag announces the optional word: it must be captured whole.
    ExpectPrefixesFail<tGTPv1Parser>(Hex("32 ff 00 04 00 00 00 01  00 07 00 00"), 12,
                                     prFailUndersize);
}

// Random extension chains, each frame in a buffer of exactly its size: no read past it
// (the address sanitizer watches), no endless walk, and the payload never lies beyond it.
TEST(GTPv1Parser, RandomExtensionChainsStayWithinTheFrame) {
    std::mt19937 rng(7);
    for (int round = 0; round < 5000; ++round) {
        SCOPED_TRACE(round);
        tBytes frame(rng() % 48);
        for (auto& b : frame) b = static_cast<uint8_t>(rng());
        const tBytes header = Hex("34 ff 00 00 00 00 00 00  00 00 00 85");
        for (size_t i = 0; i < header.size() && i < frame.size(); ++i)
            if (i != 11 || round % 4 != 0) frame[i] = header[i];
        // Short extension headers, often chained.
        for (size_t i = header.size(); i < frame.size(); i += 4)
            frame[i] = static_cast<uint8_t>(rng() % 3);
        auto p = Make<tGTPv1Parser>(frame);
        const tParseResult r = p->parse();
        if (frame.size() < header.size()) {
            EXPECT_EQ(r, prFailUndersize);
            continue;
        }
        ASSERT_EQ(r, prSuccess);
        const tProtocolAnchor next = p->NextAnchor();
        EXPECT_GE(next.Offset, 12);
        EXPECT_LE(next.Offset, static_cast<int32_t>(frame.size()));
        EXPECT_EQ(p->LayerSize(), next.Offset);
        if (next.Offset == static_cast<int32_t>(frame.size())) {
            EXPECT_EQ(next.HeaderType, hdrInvalid);
        }
    }
}

}  // namespace
}  // namespace morwick
