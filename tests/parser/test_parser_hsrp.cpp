#include <gtest/gtest.h>

#include <cstdint>

#include "parser/parser_hsrp.h"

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

// The UDP ports before the HSRP message, so that offsets are seen to be absolute.
const tBytes kLead = Hex("07 c1 07 c1");
constexpr int32_t kAt = 4;

const tHSRPAuthData kCisco{'c', 'i', 's', 'c', 'o', 0, 0, 0};

tIPv4Address IP(uint32_t Value) {
    tIPv4Address a;
    a.initialize(Value);
    return a;
}

// Hello, coup and resign messages. The UDP payloads of real frames with the values as
// tshark shows them (hsrp.version, opcode, state, hellotime, holdtime, priority, group,
// auth_data, virt_ip); the crafted ones were wrapped with text2pcap -u 1985,1985 (to
// 224.0.0.2) and tshark agrees.
TEST(HSRPParser, DecodesMessages) {
    struct tCase {
        const char* name;
        tBytes hsrp;
        tHSRPOpCode opcode;
        tHSRPState state;
        uint8_t hello, hold, priority, group;
        tHSRPAuthData auth;
        uint32_t virtualIP;
    } cases[] = {
        {"HSRP_coup.pcap frame 1, hello, active",
         Hex("000010030a640100636973636f000000c0a80001"),
         hoHello, hsActive, 3, 10, 100, 1, kCisco, 0xC0A80001},
        {"HSRP_coup.pcap frame 2, hello, standby",
         Hex("000008030a640100636973636f000000c0a80001"),
         hoHello, hsStandby, 3, 10, 100, 1, kCisco, 0xC0A80001},
        {"HSRP_coup.pcap frame 22, coup, listen",
         Hex("000102030ac80100636973636f000000c0a80001"),
         hoCoup, hsListen, 3, 10, 200, 1, kCisco, 0xC0A80001},
        {"HSRP_coup.pcap frame 26, hello, speak",
         Hex("000004030a640100636973636f000000c0a80001"),
         hoHello, hsSpeak, 3, 10, 100, 1, kCisco, 0xC0A80001},
        {"erspan-type-ii-2.pcap frame 1, hello, active",
         Hex("000010010369fe00636973636f0000000ac86501"),
         hoHello, hsActive, 1, 3, 105, 254, kCisco, 0x0AC86501},
        {"crafted, resign, initial",
         Hex("00020003 0a640100 636973636f000000 c0a80001"),
         hoResign, hsInitial, 3, 10, 100, 1, kCisco, 0xC0A80001},
        {"crafted, hello, learn",
         Hex("00000103 0a640100 636973636f000000 c0a80001"),
         hoHello, hsLearn, 3, 10, 100, 1, kCisco, 0xC0A80001},
        // State 3 is no single state bit (tshark: Unknown (3)).
        {"crafted, hello, state 3",
         Hex("00000303 0a640100 636973636f000000 c0a80001"),
         hoHello, hsUnknown, 3, 10, 100, 1, kCisco, 0xC0A80001},
        {"crafted, coup, own password",
         Hex("0001100a 1eff0700 70617373776f7264 0a000001"),
         hoCoup, hsActive, 10, 30, 255, 7, {'p', 'a', 's', 's', 'w', 'o', 'r', 'd'}, 0x0A000001},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Bytes after the message are not part of the layer.
        const tBytes frame = Cat({kLead, c.hsrp, Hex("00 00 00 00")});
        auto p = Make<tHSRPParser>(frame, kAt);
        EXPECT_TRUE(p->checkIsPlausible());
        ASSERT_EQ(p->parse(), prSuccess);
        EXPECT_EQ(p->OSILayer(), 5);
        EXPECT_EQ(p->Version(), 0);
        EXPECT_EQ(p->OpCode(), c.opcode);
        EXPECT_EQ(p->State(), c.state);
        EXPECT_EQ(p->HelloTime(), c.hello);
        EXPECT_EQ(p->HoldTime(), c.hold);
        EXPECT_EQ(p->Priority(), c.priority);
        EXPECT_EQ(p->Group(), c.group);
        EXPECT_EQ(p->AuthData(), c.auth);
        EXPECT_EQ(p->VirtualIP(), IP(c.virtualIP));
        EXPECT_EQ(p->AdvTLVType(), 0);
        EXPECT_EQ(p->LayerSize(), 20);
        EXPECT_EQ(p->NextAnchor(), (tProtocolAnchor{hdrNoNextHeader, kAt + 20}));
        EXPECT_FALSE(p->HoldsHeapMemory());
    }
}

TEST(HSRPParser, StateByte) {
    struct tCase {
        uint8_t byte;
        tHSRPState state;
    } cases[] = {
        {0, hsInitial}, {1, hsLearn}, {2, hsListen}, {3, hsUnknown}, {4, hsSpeak},
        {8, hsStandby}, {16, hsActive}, {5, hsUnknown}, {32, hsUnknown}, {255, hsUnknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int{c.byte});
        EXPECT_EQ(HSRPStateFromWire(c.byte), c.state);
    }
}

// Advertisements: the UDP payloads of real frames, values as tshark shows them
// (hsrp.adv.tlvtype, tlvlength, state, activegrp, passivegrp). tshark names the state
// byte of an advertisement by its own table (2: Passive); here it goes through the state
// table of the other messages.
TEST(HSRPParser, DecodesAdvertisements) {
    struct tCase {
        const char* name;
        tBytes hsrp;
        tHSRPState state;
        uint16_t active, passive;
    } cases[] = {
        {"HSRP_coup.pcap frame 8", Hex("00030001000e0200000000016f000000"), hsListen, 0, 1},
        {"HSRP_election.pcap frame 5", Hex("00030001000e0200000000036f000000"), hsListen, 0, 3},
        {"crafted, active groups", Hex("00030001000e1000000500026f000000"), hsActive, 5, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const tBytes frame = Cat({kLead, c.hsrp, Hex("ff ff ff ff")});
        auto p = Make<tHSRPParser>(frame, kAt);
        EXPECT_TRUE(p->checkIsPlausible());
        ASSERT_EQ(p->parse(), prSuccess);
        EXPECT_EQ(p->OSILayer(), 5);
        EXPECT_EQ(p->Version(), 0);
        EXPECT_EQ(p->OpCode(), hoAdvertise);
        EXPECT_EQ(p->State(), c.state);
        EXPECT_EQ(p->AdvTLVType(), 1);
        EXPECT_EQ(p->AdvTLVLength(), 14);
        EXPECT_EQ(p->AdvActiveGroupCount(), c.active);
        EXPECT_EQ(p->AdvPassiveGroupCount(), c.passive);
        // Hello fields stay untouched.
        EXPECT_EQ(p->Priority(), 0);
        EXPECT_EQ(p->VirtualIP(), tIPv4Address{});
        EXPECT_EQ(p->LayerSize(), 16);
        EXPECT_EQ(p->NextAnchor(), (tProtocolAnchor{hdrNoNextHeader, kAt + 16}));
    }
}

// An advertisement does not set Version: a first byte that is not 0 (which the walk would
// not let through) leaves it at 0.
TEST(HSRPParser, AdvertisementLeavesVersion) {
    const tBytes hsrp = Hex("07030001000e0200000000016f000000");
    auto p = Make<tHSRPParser>(hsrp);
    EXPECT_FALSE(p->checkIsPlausible());
    ASSERT_EQ(p->parse(), prSuccess);
    EXPECT_EQ(p->OpCode(), hoAdvertise);
    EXPECT_EQ(p->Version(), 0);
    EXPECT_EQ(p->LayerSize(), 16);
}

TEST(HSRPParser, PlausibleForVersion0AndKnownOpCodes) {
    struct tCase {
        const char* name;
        tBytes bytes;
        bool plausible;
    } cases[] = {
        {"hello", Hex("000010030a640100636973636f000000c0a80001"), true},
        {"advertisement", Hex("00030001000e0200000000016f000000"), true},
        {"version and op code alone", Hex("0000"), true},
        {"op code 3 alone", Hex("0003"), true},
        {"op code 4", Hex("00040001000e0200000000016f000000"), false},
        {"op code 255", Hex("00ff10030a640100636973636f000000c0a80001"), false},
        {"version 1", Hex("010010030a640100636973636f000000c0a80001"), false},
        // erspan-type-ii-2.pcap frame 3: HSRP version 2, a group state TLV (type 1,
        // length 40, tshark: version 2, hello, active, group 254) and a text
        // authentication TLV.
        {"erspan-type-ii-2.pcap frame 3, HSRP version 2",
         Hex("01280200060400fe0011921a170000000069000003e800000bb80ac864010000000000000a000001"
             "fff60308636973636f000000"),
         false},
        {"one byte", Hex("00"), false},
        {"nothing", Hex(""), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Make<tHSRPParser>(c.bytes)->checkIsPlausible(), c.plausible);
    }
}

// An op code above 3 reaching parse decodes nothing.
TEST(HSRPParser, UnknownOpCodeDecodesNothing) {
    const tBytes frame = Cat(kLead, Hex("000410030a640100636973636f000000c0a80001"));
    auto p = Make<tHSRPParser>(frame, kAt);
    EXPECT_FALSE(p->checkIsPlausible());
    ASSERT_EQ(p->parse(), prSuccess);
    EXPECT_EQ(p->OpCode(), hoUnknown);
    EXPECT_EQ(p->State(), hsInitial);
    EXPECT_EQ(p->Priority(), 0);
    EXPECT_EQ(p->LayerSize(), 0);
    EXPECT_EQ(p->NextAnchor(), (tProtocolAnchor{hdrNoNextHeader, kAt}));
}

TEST(HSRPParser, ShortMessageFails) {
    // Hello, coup and resign need 20 bytes, an advertisement 16.
    ExpectPrefixesFail<tHSRPParser>(Hex("000010030a640100636973636f000000c0a80001"), 20,
                                    prFailUndersize);
    ExpectPrefixesFail<tHSRPParser>(Hex("000102030ac80100636973636f000000c0a80001"), 20,
                                    prFailUndersize);
    ExpectPrefixesFail<tHSRPParser>(Hex("00020003 0a640100 636973636f000000 c0a80001"), 20,
                                    prFailUndersize);
    ExpectPrefixesFail<tHSRPParser>(Hex("00030001000e0200000000016f000000"), 16,
                                    prFailUndersize);
    // A hello of advertisement size is still too short.
    const tBytes frame = Cat(kLead, Hex("000010030a640100636973636f000000"));
    auto p = Make<tHSRPParser>(frame, kAt);
    EXPECT_EQ(p->parse(), prFailUndersize);
    EXPECT_EQ(p->OSILayer(), 5);
    EXPECT_EQ(p->LayerSize(), 0);
    EXPECT_EQ(p->NextAnchor(), kNoAnchor);
    EXPECT_EQ(p->State(), hsInitial);
}

}  // namespace
}  // namespace morwick
