#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "parser/parser_capwap.h"

#include "parser/parsertesting.h"
#include "support/bytes.h"

namespace morwick {
namespace {

using test::Cat;
using test::Hex;
using test::tBytes;
using test::Make;
using test::kNoAnchor;

// Stands in for the UDP header, so offsets are checked as frame offsets.
const tBytes kCarrier = Hex("9c 40 14 7f 00 40 00 00");
// An IEEE 802.11 data frame header with LLC/SNAP, and an Ethernet frame.
const tBytes kWlanFrame = Hex(
    "08 02 00 00 ff ff ff ff ff ff 00 11 22 33 44 55 00 11 22 33 44 55 10 00"
    "aa aa 03 00 00 00 08 00");
const tBytes kEthernetFrame = Hex(
    "ff ff ff ff ff ff 00 11 22 33 44 55 08 00"
    "45 00 00 1c 00 01 00 00 40 11 f9 ca 0a 00 00 01 0a 00 00 02");

// Each header was wrapped in UDP port 5247 and read back with tshark 4.0 -V; the expected
// values are the ones tshark shows.
TEST(CAPWAPParser, DecodesHeadersAsTsharkDoes) {
    struct tCase {
        const char* name;
        tBytes header;
        tBytes payload;
        tCAPWAPHdrFlagSet flags;
        uint8_t headerLength, radioID;
        uint16_t fragmentID, fragmentOffset;
        int32_t layerSize;
        int32_t next;
        tCAPWAPWirelessData wireless;
    } cases[] = {
        // Header Length 2, Radio ID 1, binding IEEE 802.11, Payload Type native, Fragment
        // ID 4660, nothing optional: the 802.11 frame follows at +8.
        {"native frame, no optional fields", Hex("00 10 43 00 12 34 00 00"), kWlanFrame,
         {cwhfPayloadTypeNative}, 2, 1, 0x1234, 0, 8, hdr802dot11Header, {}},
        // Header Length 4, MAC length 6, MAC 00:11:22:33:44:55, one byte of padding.
        {"radio MAC address of length 6", Hex("00 20 43 10 00 00 00 00 06 00 11 22 33 44 55 00"),
         kWlanFrame, {cwhfPayloadTypeNative, cwhfRadioMACHeader}, 4, 1, 0, 0, 16,
         hdr802dot11Header, {}},
        // Wireless length 4: RSSI -60 dBm, SNR 25 dB, data rate 540 (54.0 Mb/s in units of
        // 0.1); the header keeps only the rate field's first byte (2), as its Mbps value.
        {"wireless information of length 4",
         Hex("00 20 43 20 00 00 00 00 04 c4 19 02 1c 00 00 00"), kWlanFrame,
         {cwhfPayloadTypeNative, cwhfWirelessHeader}, 4, 1, 0, 0, 16, hdr802dot11Header,
         {-60, 25, 2}},
        // Radio ID 3, IEEE 802.3 payload, Fragment, Last Fragment, Keep-Alive, Fragment ID
        // 48879, Fragment Offset 185.
        {"Ethernet payload, fragment flags", Hex("00 10 c2 c8 be ef 05 c8"), kEthernetFrame,
         {cwhfFragment, cwhfLastFragment, cwhfKeepAlive}, 2, 3, 0xBEEF, 185, 8, hdrEthernet,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const tBytes frame = Cat({kCarrier, c.header, c.payload});
        const int32_t at = static_cast<int32_t>(kCarrier.size());
        auto p = Make<tCAPWAPParser>(frame, at);
        EXPECT_TRUE(p->checkIsPlausible());
        ASSERT_EQ(p->parse(), prSuccess);
        EXPECT_EQ(p->OSILayer(), 3);
        EXPECT_EQ(p->Version(), 0);
        EXPECT_EQ(p->CAPWAPType(), 0);
        EXPECT_EQ(p->HeaderLength(), c.headerLength);
        EXPECT_EQ(p->RadioID(), c.radioID);
        EXPECT_EQ(p->WirelessBindingID(), 1);
        EXPECT_EQ(p->HeaderFlags(), c.flags);
        EXPECT_EQ(p->FragmentID(), c.fragmentID);
        EXPECT_EQ(p->FragmentOffset(), c.fragmentOffset);
        EXPECT_EQ(p->OptionalWirelessData(), c.wireless);
        EXPECT_EQ(p->LayerSize(), c.layerSize);
        EXPECT_EQ(p->NextAnchor(), (tProtocolAnchor{c.next, at + c.layerSize}));
        // The layer size agrees with the header length word count for these headers.
        EXPECT_EQ(p->LayerSize(), 4 * c.headerLength);
    }
}

// Optional fields whose size comes from their length byte, and what happens when that
// byte or the radio values are not captured.
TEST(CAPWAPParser, OptionalFieldSizes) {
    struct tCase {
        const char* name;
        tBytes frame;
        tParseResult result;
        int32_t layerSize;
        tCAPWAPWirelessData wireless;
    } cases[] = {
        {"wireless information of length 8 carries no radio values",
         Hex("00 00 00 20 00 00 00 00 08 c4 19 02 1c 00 00 00 00 00 00 00"), prSuccess, 20, {}},
        {"wireless information of length 3 carries no radio values",
         Hex("00 00 00 20 00 00 00 00 03 c4 19 02"), prSuccess, 12, {}},
        // The wireless information follows the radio MAC field (tshark 4.0 reads this
        // header the same way: MAC length 6, wireless length 4, RSSI -60, SNR 25, inner
        // Ethernet at +24).
        {"radio MAC, then wireless information",
         Hex("00 30 02 30 00 00 00 00 06 00 11 22 33 44 55 00 04 c4 19 02 1c 00 00 00"), prSuccess, 24,
         {-60, 25, 2}},
        {"radio MAC of length 0", Hex("00 00 00 10 00 00 00 00 00 00 00 00"), prSuccess, 12, {}},
        {"EUI-64 radio MAC", Hex("00 00 00 10 00 00 00 00 08 00 11 22 33 44 55 66 77 00 00 00"),
         prSuccess, 20, {}},
        // The length byte may claim more than was captured; nothing past it is read.
        {"radio MAC longer than the captured bytes", Hex("00 00 00 10 00 00 00 00 c8 00 11"),
         prSuccess, 8 + 204, {}},
        {"radio MAC length byte not captured", Hex("00 00 00 10 00 00 00 00"),
         prFailInvalidValues, 8, {}},
        {"wireless length byte not captured", Hex("00 00 00 20 00 00 00 00"),
         prFailInvalidValues, 8, {}},
        {"radio values not captured", Hex("00 00 00 20 00 00 00 00 04 c4 19"),
         prFailInvalidValues, 8, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = Make<tCAPWAPParser>(c.frame);
        ASSERT_EQ(p->parse(), c.result);
        EXPECT_EQ(p->LayerSize(), c.layerSize);
        EXPECT_EQ(p->OptionalWirelessData(), c.wireless);
        const tProtocolAnchor next =
            c.result == prSuccess ? tProtocolAnchor{hdrEthernet, c.layerSize} : kNoAnchor;
        EXPECT_EQ(p->NextAnchor(), next);
    }
}

TEST(CAPWAPParser, SplitsTheHeaderWord) {
    // Every field at its highest value, then at its lowest with its neighbours full.
    const tBytes full = Hex("f7 ff ff f8 ff ff ff ff");
    auto p = Make<tCAPWAPParser>(full);
    ASSERT_EQ(p->parse(), prFailInvalidValues);  // W and M set without a length byte
    EXPECT_EQ(p->Version(), 0x0F);
    EXPECT_EQ(p->CAPWAPType(), 0x07);
    EXPECT_EQ(p->HeaderLength(), 0x1F);
    EXPECT_EQ(p->RadioID(), 0x1F);
    EXPECT_EQ(p->WirelessBindingID(), 0x1F);
    EXPECT_EQ(p->HeaderFlags(), (tCAPWAPHdrFlagSet{cwhfPayloadTypeNative, cwhfFragment,
                                                   cwhfLastFragment, cwhfWirelessHeader,
                                                   cwhfRadioMACHeader, cwhfKeepAlive}));
    EXPECT_EQ(p->FragmentID(), 0xFFFF);
    EXPECT_EQ(p->FragmentOffset(), 0x1FFF);

    // Header length 0 next to a full radio ID; the reserved flag bits are ignored.
    const tBytes low = Hex("00 07 ff 07 00 00 00 07");
    p = Make<tCAPWAPParser>(low);
    ASSERT_EQ(p->parse(), prSuccess);
    EXPECT_EQ(p->HeaderLength(), 0);
    EXPECT_EQ(p->RadioID(), 0x1F);
    EXPECT_EQ(p->WirelessBindingID(), 0x1F);
    EXPECT_EQ(p->HeaderFlags(), (tCAPWAPHdrFlagSet{cwhfPayloadTypeNative}));
    EXPECT_EQ(p->FragmentOffset(), 0);
}

TEST(CAPWAPParser, PlausibilityNeedsAZeroPreamble) {
    struct tCase {
        const char* name;
        tBytes frame;
        int32_t offset;
        bool plausible;
    } cases[] = {
        {"zero preamble", Hex("00 10 43 00 12 34 00 00"), 0, true},
        {"seven bytes", Hex("00 10 43 00 12 34 00"), 0, false},
        {"version 1", Hex("10 10 43 00 12 34 00 00"), 0, false},
        {"DTLS header type", Hex("01 10 43 00 12 34 00 00"), 0, false},
        {"zero preamble at the offset", Hex("ff 00 10 43 00 12 34 00 00"), 1, true},
        {"eight bytes only before the offset", Hex("ff 00 10 43 00 12 34 00"), 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = Make<tCAPWAPParser>(c.frame, c.offset);
        EXPECT_EQ(p->checkIsPlausible(), c.plausible);
    }
}

// Every prefix in a buffer of exactly its size, so that the address sanitizer catches an
// overrun.
TEST(CAPWAPParser, ExactSizePrefixes) {
    struct tCase {
        const char* name;
        tBytes header;
        size_t needed;
    } cases[] = {
        {"fixed header only", Hex("00 10 43 00 12 34 00 00"), 8},
        {"with wireless information", Hex("00 20 43 20 00 00 00 00 04 c4 19 02"), 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (size_t cut = 0; cut <= c.needed; ++cut) {
            SCOPED_TRACE(cut);
            const tBytes prefix(c.header.begin(), c.header.begin() + static_cast<ptrdiff_t>(cut));
            auto p = Make<tCAPWAPParser>(prefix);
            const tParseResult expected =
                cut < 8 ? prFailUndersize : (cut < c.needed ? prFailInvalidValues : prSuccess);
            EXPECT_EQ(p->parse(), expected);
            if (expected != prSuccess) {
                EXPECT_EQ(p->NextAnchor(), kNoAnchor);
            }
        }
    }
}

TEST(CAPWAPParser, RandomFramesStayInBounds) {
    std::mt19937 rng(5247);
    for (int round = 0; round < 3000; ++round) {
        tBytes frame(rng() % 32);
        for (auto& b : frame) b = static_cast<uint8_t>(rng());
        if (!frame.empty() && round % 2 == 0) frame[0] = 0;
        auto p = Make<tCAPWAPParser>(frame);
        p->checkIsPlausible();
        if (p->parse() == prSuccess) {
            EXPECT_GE(p->LayerSize(), 8);
            EXPECT_EQ(p->NextAnchor().Offset, p->LayerSize());
        }
    }
}

}  // namespace
}  // namespace morwick
