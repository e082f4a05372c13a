#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <memory>
#include <random>
#include <vector>

#include "parser/parser_tzsp.h"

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
const tBytes kCarrier = Hex("9c 40 90 90 00 40 00 00");
const tBytes kWlanFrame = Hex(
    "08 02 00 00 ff ff ff ff ff ff 00 11 22 33 44 55 00 11 22 33 44 55 10 00"
    "aa aa 03 00 00 00 08 00");
const tBytes kEthernetFrame = Hex(
    "ff ff ff ff ff ff 00 11 22 33 44 55 08 00"
    "45 00 00 1c 00 01 00 00 40 11 f9 ca 0a 00 00 01 0a 00 00 02");

// Version 1, received packet, IEEE 802.11; signal -60, rate code 108, end.
const tBytes kHeader80211 = Hex("01 00 00 12");
const tBytes kSignalRateTags = Hex("0a 01 c4  0c 01 6c  01");

// Version 1, received packet, Ethernet; one tag of each known kind, an unknown tag 99
// and the end tag.
const tBytes kHeaderEthernet = Hex("01 00 00 01");
const tBytes kAllTags = Hex(
    "00"                    // padding
    "0a 01 b5"              // signal -75
    "0b 01 1e"              // SNR 30
    "0c 01 16"              // rate code 22
    "0d 04 00 01 e2 40"     // time 123456
    "0f 01 00"              // contention free
    "10 01 01"              // decrypted
    "11 01 01"              // FCS error
    "12 01 06"              // channel 6
    "28 04 00 00 00 2a"     // packet count 42
    "29 02 05 dc"           // frame length 1500
    "3c 06 00 11 22 33 44 55"  // radio header serial
    "63 02 aa bb"           // unknown tag 99
    "01");                  // end

// tshark 4.0 (udp port 37008) shows: version 1, type "Received packet", encapsulation
// IEEE 802.11 (18), Signal -60, Rate "54 Mbit/s (108)", End, then the 802.11 data frame.
TEST(TZSPParser, DecodesSignalAndRateAsTsharkDoes) {
    const tBytes frame = Cat({kCarrier, kHeader80211, kSignalRateTags, kWlanFrame});
    const int32_t at = static_cast<int32_t>(kCarrier.size());
    auto p = Make<tTZSPParser>(frame, at);
    EXPECT_TRUE(p->checkIsPlausible());
    ASSERT_EQ(p->parse(), prSuccess);
    EXPECT_EQ(p->OSILayer(), 3);
    EXPECT_EQ(p->Version(), 1);
    EXPECT_EQ(p->TZSPType(), tzspReceivedTagList);
    EXPECT_EQ(p->EncapsulatedProtocol(), hdr802dot11Header);
    EXPECT_EQ(p->TaggedFields(), (tTZSPTaggedFieldSet{tzfRawRSSI, tzfDataRate, tzfEnd}));
    EXPECT_EQ(p->RawRSSI(), -60);
    EXPECT_EQ(p->DataRateMBps(), 54.0);
    EXPECT_EQ(p->SNR(), 0);
    EXPECT_EQ(p->TaggedFieldTotalLength(), 7);
    // The reported layer size is fixed; the carried frame is found through the anchor.
    EXPECT_EQ(p->LayerSize(), 8);
    EXPECT_EQ(p->NextAnchor(), (tProtocolAnchor{hdr802dot11Header, at + 11}));
}

// tshark 4.0 (udp port 37008) shows: encapsulation Ethernet (1), Pad, Signal -75,
// Silence 30, Rate "11 Mbit/s (22)", Time 0x0001e240, PCF 0, Undecrypted 1, FCS error 1,
// Channel 6, Packet Id 42, Original Length 1500, Sensor MAC 00:11:22:33:44:55, Unknown
// tag aabb, End, then the Ethernet frame from 00:11:22:33:44:55.
// tshark calls a zero PCF byte "Not CF"; this parser takes a zero byte as contention
// free, and a zero decryption byte as decrypted (tshark: Undecrypted for byte 1).
TEST(TZSPParser, DecodesEveryKnownTagAsTsharkDoes) {
    const tBytes frame = Cat({kCarrier, kHeaderEthernet, kAllTags, kEthernetFrame});
    const int32_t at = static_cast<int32_t>(kCarrier.size());
    auto p = Make<tTZSPParser>(frame, at);
    ASSERT_EQ(p->parse(), prSuccess);
    EXPECT_EQ(p->EncapsulatedProtocol(), hdrEthernet);
    EXPECT_EQ(p->TaggedFields(),
              (tTZSPTaggedFieldSet{tzfPadding, tzfEnd, tzfRawRSSI, tzfSNR, tzfDataRate,
                                   tzfTimestamp, tzfContentionFree, tzfDecrypted, tzfFCSError,
                                   tzfRXChannel, tzfPacketCount, tzfRXFrameLength,
                                   tzfWLANRadioHDRSerial}));
    EXPECT_EQ(p->RawRSSI(), -75);
    EXPECT_EQ(p->SNR(), 30);
    EXPECT_EQ(p->DataRateMBps(), 11.0);
    EXPECT_EQ(p->Timestamp(), 123456u);
    EXPECT_TRUE(p->ContentionFree());
    EXPECT_FALSE(p->Decrypted());
    EXPECT_TRUE(p->FCSError());
    EXPECT_EQ(p->RXChannel(), 6);
    EXPECT_EQ(p->PacketCount(), 42u);
    EXPECT_EQ(p->RXFrameLength(), 1500);
    const int32_t serialAt = at + 4 + static_cast<int32_t>(kAllTags.size()) - 11;
    EXPECT_EQ(p->WLANRadioHdrSerial().data(), frame.data() + serialAt);
    EXPECT_EQ(tBytes(p->WLANRadioHdrSerial().begin(), p->WLANRadioHdrSerial().end()),
              Hex("00 11 22 33 44 55"));
    EXPECT_EQ(p->TaggedFieldTotalLength(), static_cast<int32_t>(kAllTags.size()));
    EXPECT_EQ(p->LayerSize(), 8);
    EXPECT_EQ(p->NextAnchor(),
              (tProtocolAnchor{hdrEthernet, at + 4 + static_cast<int32_t>(kAllTags.size())}));
}

// Tag lists after the 802.11 header 01 00 00 12. A list that ends well is followed by the
// carried frame, which must then start right after it.
TEST(TZSPParser, TaggedFieldEdgeCases) {
    struct tCase {
        const char* name;
        tBytes tags;
        tParseResult result;
        tTZSPTaggedFieldSet fields;
        int16_t rssi = 0;
        int16_t snr = 0;
        double rate = 0;
    } cases[] = {
        {"two-byte signal", Hex("0a 02 ff c4 01"), prSuccess, {tzfRawRSSI, tzfEnd}, -60},
        {"two-byte SNR", Hex("0b 02 01 2c 01"), prSuccess, {tzfSNR, tzfEnd}, 0, 300},
        {"negative one-byte SNR", Hex("0b 01 e2 01"), prSuccess, {tzfSNR, tzfEnd}, 0, -30},
        {"unknown tags are skipped", Hex("63 02 0a 01  02 00  0a 01 c4  01"), prSuccess,
         {tzfRawRSSI, tzfEnd}, -60},
        {"padding run", Hex("00 00 00 00 01"), prSuccess, {tzfPadding, tzfEnd}},
        {"end tag alone", Hex("01"), prSuccess, {tzfEnd}},
        {"unknown rate code", Hex("0c 01 07 01"), prSuccess, {tzfDataRate, tzfEnd}},
        {"rate tag of length 2", Hex("0c 02 6c 00 01"), prFailInvalidValues, {tzfDataRate}},
        {"the list ends at a bad length", Hex("0c 02 6c 00  0a 01 c4  01"),
         prFailInvalidValues, {tzfDataRate}},
        {"signal of length 3", Hex("0a 03 00 00 c4 01"), prFailInvalidValues, {tzfRawRSSI}},
        {"SNR of length 0", Hex("0b 00 01"), prFailInvalidValues, {tzfSNR}},
        {"time of length 2", Hex("0d 02 00 01 01"), prFailInvalidValues, {tzfTimestamp}},
        {"contention free of length 2", Hex("0f 02 00 00 01"), prFailInvalidValues,
         {tzfContentionFree}},
        {"decrypted of length 0", Hex("10 00 01"), prFailInvalidValues, {tzfDecrypted}},
        {"FCS error of length 2", Hex("11 02 00 00 01"), prFailInvalidValues, {tzfFCSError}},
        {"channel of length 2", Hex("12 02 00 06 01"), prFailInvalidValues, {tzfRXChannel}},
        {"packet count of length 2", Hex("28 02 00 2a 01"), prFailInvalidValues,
         {tzfPacketCount}},
        {"frame length of length 1", Hex("29 01 05 01"), prFailInvalidValues,
         {tzfRXFrameLength}},
        // Lists that run past the captured data.
        {"no tag at all", Hex(""), prFailUndersize, {}},
        {"no end tag", Hex("0a 01 c4"), prFailUndersize, {tzfRawRSSI}, -60},
        {"only padding", Hex("00 00"), prFailUndersize, {tzfPadding}},
        {"length byte missing", Hex("0a"), prFailUndersize, {}},
        {"value cut short", Hex("0a 05 c4"), prFailUndersize, {}},
        {"unknown tag cut short", Hex("63 02 aa"), prFailUndersize, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Nothing may follow a list that runs past the data.
        const tBytes payload = c.result == prFailUndersize ? tBytes{} : kWlanFrame;
        const tBytes frame = Cat({kCarrier, kHeader80211, c.tags, payload});
        const int32_t at = static_cast<int32_t>(kCarrier.size());
        auto p = Make<tTZSPParser>(frame, at);
        ASSERT_EQ(p->parse(), c.result);
        EXPECT_EQ(p->TaggedFields(), c.fields);
        EXPECT_EQ(p->RawRSSI(), c.rssi);
        EXPECT_EQ(p->SNR(), c.snr);
        EXPECT_EQ(p->DataRateMBps(), c.rate);
        if (c.result == prSuccess) {
            const int32_t length = static_cast<int32_t>(c.tags.size());
            EXPECT_EQ(p->TaggedFieldTotalLength(), length);
            EXPECT_EQ(p->NextAnchor(), (tProtocolAnchor{hdr802dot11Header, at + 4 + length}));
        } else {
            EXPECT_EQ(p->NextAnchor(), kNoAnchor);
        }
    }
}

TEST(TZSPParser, FlagBytesAndSerialLength) {
    // Contention free and decrypted are true for a zero byte, FCS error for any other.
    const tBytes flags = Cat({kHeader80211, Hex("0f 01 01  10 01 00  11 01 00  12 01 f5  01")});
    auto p = Make<tTZSPParser>(flags);
    ASSERT_EQ(p->parse(), prSuccess);
    EXPECT_FALSE(p->ContentionFree());
    EXPECT_TRUE(p->Decrypted());
    EXPECT_FALSE(p->FCSError());
    EXPECT_EQ(p->RXChannel(), -11);

    // The longest serial a length byte can give is kept whole.
    tBytes serial = Cat(kHeader80211, Hex("3c ff"));
    for (int i = 0; i < 255; ++i) serial.push_back(static_cast<uint8_t>(i));
    serial.push_back(0x01);
    p = Make<tTZSPParser>(serial);
    ASSERT_EQ(p->parse(), prSuccess);
    ASSERT_EQ(p->WLANRadioHdrSerial().size(), 255u);
    EXPECT_EQ(p->WLANRadioHdrSerial().data(), serial.data() + 6);
    EXPECT_EQ(p->WLANRadioHdrSerial().back(), 254);
    EXPECT_EQ(p->NextAnchor(), (tProtocolAnchor{hdr802dot11Header, 4 + 2 + 255 + 1}));
}

TEST(TZSPParser, HeaderTypeAndEncapsulation) {
    struct tCase {
        tBytes header;
        uint8_t version;
        tTZSPType type;
        int32_t encapsulated;
        bool plausible;
    } cases[] = {
        {Hex("01 00 00 01"), 1, tzspReceivedTagList, hdrEthernet, true},
        {Hex("01 05 00 12"), 1, tzspPortOpener, hdr802dot11Header, true},
        {Hex("01 04 00 01"), 1, tzspKeepalive, hdrEthernet, true},
        {Hex("01 06 00 01"), 1, tzspReceivedTagList, hdrEthernet, false},
        {Hex("02 01 00 12"), 2, tzspPacketForTransmit, hdr802dot11Header, false},
        {Hex("01 03 00 07"), 1, tzspConfiguration, 0, false},
        {Hex("01 02 01 01"), 1, tzspReserved, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.header));
        const tBytes frame = Cat(c.header, Hex("01"));
        auto p = Make<tTZSPParser>(frame);
        EXPECT_EQ(p->checkIsPlausible(), c.plausible);
        ASSERT_EQ(p->parse(), prSuccess);
        EXPECT_EQ(p->Version(), c.version);
        EXPECT_EQ(p->TZSPType(), c.type);
        EXPECT_EQ(p->EncapsulatedProtocol(), c.encapsulated);
        // Another encapsulation ends the walk with type 0.
        EXPECT_EQ(p->NextAnchor(), (tProtocolAnchor{c.encapsulated, 5}));
    }
    const tBytes three = Hex("01 00 00");
    EXPECT_FALSE(Make<tTZSPParser>(three)->checkIsPlausible());
    const tBytes shifted = Hex("ff 01 00 00");
    EXPECT_FALSE(Make<tTZSPParser>(shifted, 1)->checkIsPlausible());
}

TEST(TZSPParser, RateCodes) {
    const struct {
        uint8_t code;
        double mbps;
    } known[] = {
        {2, 1.0},   {4, 2.0},   {10, 1.0},  {11, 5.5},  {12, 6.0},  {18, 9.0},
        {20, 2.0},  {22, 11.0}, {24, 12.0}, {36, 18.0}, {44, 22.0}, {48, 24.0},
        {55, 5.5},  {66, 33.0}, {72, 36.0}, {96, 48.0}, {108, 54.0}, {110, 11.0},
    };
    for (int code = 0; code <= 255; ++code) {
        SCOPED_TRACE(code);
        double expected = 0.0;
        for (const auto& k : known) {
            if (k.code == code) expected = k.mbps;
        }
        EXPECT_EQ(TZSPRateCodeToMbps(static_cast<uint8_t>(code)), expected);
    }
}

// Every prefix in a buffer of exactly its size, so that the address sanitizer catches an
// overrun: until the end tag is captured the list runs past the data.
TEST(TZSPParser, ExactSizePrefixes) {
    for (const tBytes& full : {Cat(kHeader80211, kSignalRateTags), Cat(kHeaderEthernet, kAllTags)}) {
        for (size_t cut = 0; cut <= full.size(); ++cut) {
            SCOPED_TRACE(cut);
            const tBytes prefix(full.begin(), full.begin() + static_cast<ptrdiff_t>(cut));
            auto p = Make<tTZSPParser>(prefix);
            EXPECT_EQ(p->checkIsPlausible(), cut >= 4);
            EXPECT_EQ(p->parse(), cut < full.size() ? prFailUndersize : prSuccess);
            if (cut < full.size()) {
                EXPECT_EQ(p->NextAnchor(), kNoAnchor);
            }
        }
    }
}

// Random tag lists in exactly-sized buffers: no overrun, the walk ends, and a successful
// parse names an offset within the captured bytes.
TEST(TZSPParser, RandomFramesStayInBounds) {
    std::mt19937 rng(37008);
    const uint8_t tags[] = {0, 1, 10, 11, 12, 13, 15, 16, 17, 18, 40, 41, 60, 99};
    for (int round = 0; round < 3000; ++round) {
        tBytes frame = kHeader80211;
        const size_t length = rng() % 48;
        for (size_t i = 0; i < length; ++i) {
            // Mostly known tags with small lengths, so that lists both end and fail.
            frame.push_back(i % 3 == 0 ? tags[rng() % std::size(tags)] : static_cast<uint8_t>(rng() % 6));
        }
        auto p = Make<tTZSPParser>(frame);
        if (p->parse() == prSuccess) {
            EXPECT_TRUE(p->TaggedFields().has(tzfEnd));
            EXPECT_LE(p->NextAnchor().Offset, static_cast<int32_t>(frame.size()));
        }
    }
}

}  // namespace
}  // namespace morwick
