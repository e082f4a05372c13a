#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "parser/parser_80211mgmt.h"

#include "parser/parsertesting.h"
#include "support/bytes.h"

namespace morwick {
namespace {

using test::Cat;
using test::Hex;
using test::kNoAnchor;
using test::tBytes;

using tCaps = t802dot11MgmtCapabilitiesSet;

// A body parser over all of Data, the body at Offset (frame 42).
std::unique_ptr<t802dot11ManagementParser> MakeBody(const tBytes& Data, int32_t Offset = 0,
                                                    t802dot11FrameSubType SubType = mgmtftBeacon) {
    const auto n = static_cast<int32_t>(Data.size());
    return std::make_unique<t802dot11ManagementParser>(SubType, Data.data(), Offset, n, n, 42);
}

// A parsed body together with the bytes it points into.
struct tParsedBody {
    tBytes frame;
    std::unique_ptr<t802dot11ManagementParser> parser;
    t802dot11ManagementParser* operator->() const { return parser.get(); }
};
tParsedBody ParseBeacon(tBytes Frame) {
    tParsedBody out{std::move(Frame), nullptr};
    out.parser = MakeBody(out.frame);
    EXPECT_EQ(out.parser->parse(), prSuccess);
    return out;
}

std::vector<int> TypesOf(const t802dot11TaggedParamList& Params) {
    std::vector<int> out;
    for (const auto& p : Params) out.push_back(p.ParamType);
    return out;
}
std::vector<int> LengthsOf(const t802dot11TaggedParamList& Params) {
    std::vector<int> out;
    for (const auto& p : Params) out.push_back(p.ParamLen);
    return out;
}
std::string Text(const std::vector<uint8_t>& Bytes) { return std::string(Bytes.begin(), Bytes.end()); }

// ieee802.11_meshid.pcap frame 1, a beacon whose radiotap flags say the frame check
// sequence is captured: its 24-byte MAC header, then the body and the sequence.
const tBytes kMeshBeaconHeader = Hex("80 00 00 00 ff ff ff ff ff ff 18 31 bf 57 da 1c 18 31 bf 57 da 1c c0 10");
const tBytes kMeshBeaconBody = Hex(
    "01 20 4e 00 00 00 00 00 e8 03 10 00"           // time stamp, interval, capabilities
    "00 00"                                          // SSID of length 0
    "01 08 8c 12 98 24 b0 48 60 6c"                  // supported rates
    "03 01 95"                                       // DS parameter set
    "05 04 01 02 00 00"                              // TIM
    "30 14 01 00 00 0f ac 04 01 00 00 0f ac 04 01 00 00 0f ac 08 00 00"  // RSN
    "2d 1a ef 19 1b ff ff 00 00 00 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 00 00 00"
    "3d 16 95 05 00 00 00 00 ff ff 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
    "72 10 31 31 73 2d 6d 65 73 68 2d 6e 65 74 77 6f 72 6b"  // mesh ID
    "71 07 01 01 00 01 01 00 09"
    "bf 0c b2 59 99 33 fa ff 00 00 fa ff 00 00"
    "c0 05 01 9b 00 ff ff"
    "e9 06 b4 33");                                  // frame check sequence

// tshark 4.0 (-T fields) shows for it: timestamp 5120001, beacon interval 1000,
// capabilities 0x0010; tag numbers 0,1,3,5,48,45,61,114,113,191,192 with lengths
// 0,8,1,4,20,26,22,16,7,12,5; SSID missing; rates 0x8c,0x12,0x98,0x24,0xb0,0x48,0x60,0x6c;
// current channel 149; DTIM count 1, period 2, bitmap control 0x00, bitmap 00; mesh ID
// "11s-mesh-network"; FCS 0x33b406e9. The body ends four bytes before the frame does.
TEST(ManagementParser, DecodesRealBeaconAsTsharkDoes) {
    const tBytes frame = Cat(kMeshBeaconHeader, kMeshBeaconBody);
    const int32_t at = static_cast<int32_t>(kMeshBeaconHeader.size());
    auto p = MakeBody(frame, at);
    EXPECT_EQ(p->SubType(), mgmtftBeacon);
    EXPECT_TRUE(p->checkIsPlausible());
    ASSERT_EQ(p->parse(), prSuccess);
    EXPECT_EQ(p->OSILayer(), 1);
    EXPECT_EQ(p->Timestamp(), 5120001u);
    EXPECT_EQ(p->BeaconInterval(), 1000);
    EXPECT_EQ(p->Capabilities(), tCaps{capPrivacy});

    // The empty SSID is not listed; everything after it is, with its value.
    const auto& params = p->TaggedParameters();
    EXPECT_EQ(TypesOf(params), (std::vector<int>{1, 3, 5, 48, 45, 61, 114, 113, 191, 192}));
    EXPECT_EQ(LengthsOf(params), (std::vector<int>{8, 1, 4, 20, 26, 22, 16, 7, 12, 5}));
    ASSERT_EQ(params.size(), 10u);
    EXPECT_EQ(params[0].SupportedRates, Hex("8c 12 98 24 b0 48 60 6c"));
    EXPECT_EQ(params[1].CurrentChannel, 149);
    EXPECT_EQ(params[2].TrafficIndicationMap, (t802dot11TrafficIndicationMap{1, 2, 0x00, 0x00}));
    for (size_t i = 3; i < params.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(params[i].isUnknown);
        EXPECT_EQ(params[i].UnknownParam.size(), params[i].ParamLen);
    }
    EXPECT_EQ(Text(params[6].UnknownParam), "11s-mesh-network");
    EXPECT_EQ(params[9].UnknownParam, Hex("01 9b 00 ff ff"));
    // Only the field of each parameter's own type is filled.
    EXPECT_FALSE(params[0].isUnknown);
    EXPECT_EQ(params[0].CurrentChannel, 0);
    EXPECT_TRUE(params[1].SupportedRates.empty());

    const int32_t bodyLength = static_cast<int32_t>(kMeshBeaconBody.size()) - 4;
    EXPECT_EQ(p->LayerSize(), bodyLength);
    EXPECT_EQ(p->NextAnchor(), (tProtocolAnchor{hdrNoNextHeader, at + bodyLength}));
    EXPECT_TRUE(p->HoldsHeapMemory());
}

// The MAC header and body of ieee802.11_exthdr.pcap frame 3, a probe response (whose body
// has a beacon's layout), turned into a beacon (frame control 80 00), with a TIM and a
// country parameter added after the DS parameter set and a frame check sequence appended.
// Checked with text2pcap -l 127 behind a radiotap header with flags 0x10, and tshark 4.0
// shows: timestamp 0, beacon interval 100, capabilities 0x0401; tags 0,1,3,5,7,42,50,221
// with lengths 4,8,1,4,6,1,4,24; SSID "omus"; rates 0x82,0x84,0x8b,0x96,0x0c,0x12,0x18,
// 0x24; channel 1; DTIM count 0, period 1, bitmap control 0x00, bitmap 00; country DE,
// environment 32, first channel 1, 13 channels, 20 dBm; ERP 0x04; extended rates
// 0x30,0x48,0x60,0x6c; vendor OUI 00:50:f2 (20722).
const tBytes kBeaconHeader = Hex("80 00 3a 01 ff ff ff ff ff ff 90 a4 de c0 46 0a 90 a4 de c0 46 0a c0 6f");
const tBytes kBeaconBody = Hex(
    "00 00 00 00 00 00 00 00 64 00 01 04"
    "00 04 6f 6d 75 73"
    "01 08 82 84 8b 96 0c 12 18 24"
    "03 01 01"
    "05 04 00 01 00 00"
    "07 06 44 45 20 01 0d 14"
    "2a 01 04"
    "32 04 30 48 60 6c"
    "dd 18 00 50 f2 02 01 01 00 00 03 a4 00 00 27 a4 00 00 42 43 5e 00 62 32 2f 00");
const tBytes kBeaconFCS = Hex("de ad be ef");

TEST(ManagementParser, DecodesEveryKnownParameterAsTsharkDoes) {
    const tBytes frame = Cat({kBeaconHeader, kBeaconBody, kBeaconFCS});
    const int32_t at = static_cast<int32_t>(kBeaconHeader.size());
    auto p = MakeBody(frame, at);
    ASSERT_EQ(p->parse(), prSuccess);
    EXPECT_EQ(p->Timestamp(), 0u);
    EXPECT_EQ(p->BeaconInterval(), 100);
    EXPECT_EQ(p->Capabilities(), (tCaps{capESS, capShortSlotTime}));

    const auto& params = p->TaggedParameters();
    EXPECT_EQ(TypesOf(params), (std::vector<int>{0, 1, 3, 5, 7, 42, 50, 221}));
    EXPECT_EQ(LengthsOf(params), (std::vector<int>{4, 8, 1, 4, 6, 1, 4, 24}));
    ASSERT_EQ(params.size(), 8u);
    EXPECT_EQ(params[0].SSID, "omus");
    EXPECT_EQ(params[1].SupportedRates, Hex("82 84 8b 96 0c 12 18 24"));
    EXPECT_EQ(params[2].CurrentChannel, 1);
    EXPECT_EQ(params[3].TrafficIndicationMap, (t802dot11TrafficIndicationMap{0, 1, 0x00, 0x00}));
    EXPECT_EQ(params[4].CountryInformation,
              (t802dot11CountryInformation{static_cast<uint16_t>('D' | ('E' << 8)), 32, 1, 13, 20}));
    EXPECT_EQ(params[5].ERPInformation, 0x04);
    EXPECT_EQ(params[6].ExtendedSupportedRates, Hex("30 48 60 6c"));
    EXPECT_TRUE(params[7].isUnknown);
    ASSERT_EQ(params[7].UnknownParam.size(), 24u);
    EXPECT_EQ(tBytes(params[7].UnknownParam.begin(), params[7].UnknownParam.begin() + 3), Hex("00 50 f2"));
    for (size_t i = 0; i < 7; ++i) EXPECT_FALSE(params[i].isUnknown) << i;

    const int32_t bodyLength = static_cast<int32_t>(kBeaconBody.size());
    EXPECT_EQ(p->LayerSize(), bodyLength);
    EXPECT_EQ(p->NextAnchor(), (tProtocolAnchor{hdrNoNextHeader, at + bodyLength}));
}

// ieee802.11_exthdr.pcap frame 3 as captured: no frame check sequence (tshark: no FCS),
// the vendor parameter ends at the frame's end. The last four bytes are taken as check
// sequence all the same, so that parameter is listed with type and length only.
TEST(ManagementParser, ParameterReachingIntoTheLastFourBytesHasNoValue) {
    const tBytes body = Hex(
        "00 00 00 00 00 00 00 00 64 00 01 04 00 04 6f 6d 75 73 01 08 82 84 8b 96 0c 12 18 24"
        "03 01 01 2a 01 04 32 04 30 48 60 6c"
        "2d 1a 0c 00 1b ff ff 00 00 00 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 00 00 00"
        "3d 16 01 00 11 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
        "dd 18 00 50 f2 02 01 01 00 00 03 a4 00 00 27 a4 00 00 42 43 5e 00 62 32 2f 00");
    const tBytes frame = Cat(Hex("50 00 3a 01 90 a4 de c0 46 11 90 a4 de c0 46 0a 90 a4 de c0 46 0a c0 6f"), body);
    auto p = MakeBody(frame, 24);
    ASSERT_EQ(p->parse(), prSuccess);
    const auto& params = p->TaggedParameters();
    EXPECT_EQ(TypesOf(params), (std::vector<int>{0, 1, 3, 42, 50, 45, 61, 221}));
    ASSERT_EQ(params.size(), 8u);
    EXPECT_EQ(params[0].SSID, "omus");
    EXPECT_EQ(params[3].ERPInformation, 0x04);
    EXPECT_TRUE(params[6].isUnknown);
    EXPECT_EQ(params[6].UnknownParam.size(), 22u);
    EXPECT_EQ(params[7].ParamLen, 24);
    EXPECT_FALSE(params[7].isUnknown);
    EXPECT_TRUE(params[7].UnknownParam.empty());
    EXPECT_EQ(p->LayerSize(), static_cast<int32_t>(body.size()));
    EXPECT_EQ(p->NextAnchor(), (tProtocolAnchor{hdrNoNextHeader, static_cast<int32_t>(frame.size())}));
}

// Small bodies after the fixed part: time stamp 8, interval 100, capabilities ESS. Each
// frame is its body and a four-byte check sequence 'F' 'C' 'S' '!' in a buffer of exactly
// its size.
TEST(ManagementParser, TaggedParameterEdgeCases) {
    const tBytes fixed = Hex("08 00 00 00 00 00 00 00 64 00 01 00");
    const tBytes fcs = Hex("46 43 53 21");
    struct tCase {
        const char* name;
        tBytes params;
        std::vector<int> types;
        std::vector<int> lengths;
        int32_t layerSize;  // from the body start
    } cases[] = {
        {"empty SSID, then rates", Hex("00 00 01 02 82 84"), {1}, {2}, 18},
        {"SSID cut at a zero byte", Hex("00 04 61 62 00 63"), {0}, {4}, 18},
        {"nothing after the fixed part", Hex(""), {}, {}, 12},
        // A parameter header needs its value to start before the check sequence.
        {"one stray byte", Hex("03"), {}, {}, 12},
        {"a header ending at the check sequence", Hex("03 01"), {}, {}, 12},
        {"value of one byte before the check sequence", Hex("03 01 06"), {3}, {1}, 15},
        // A value running into the check sequence or past the capture is not decoded.
        {"rates reaching into the check sequence", Hex("01 03 82 84"), {1}, {3}, 17},
        {"unknown value past the capture", Hex("dd 20 00 50 f2"), {221}, {32}, 46},
        {"zero-length parameters between", Hex("2a 00 00 00 03 01 0b"), {3}, {1}, 19},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const tBytes frame = Cat({fixed, c.params, fcs});
        auto p = MakeBody(frame);
        ASSERT_EQ(p->parse(), prSuccess);
        EXPECT_EQ(p->Capabilities(), tCaps{capESS});
        EXPECT_EQ(TypesOf(p->TaggedParameters()), c.types);
        EXPECT_EQ(LengthsOf(p->TaggedParameters()), c.lengths);
        EXPECT_EQ(p->LayerSize(), c.layerSize);
        EXPECT_EQ(p->NextAnchor(), (tProtocolAnchor{hdrNoNextHeader, c.layerSize}));
    }

    // The values of those that are decoded, and those that are not.
    auto parsed = [&](const tBytes& params) { return ParseBeacon(Cat({fixed, params, fcs})); };
    auto p = parsed(Hex("00 04 61 62 00 63"));
    ASSERT_EQ(p->TaggedParameters().size(), 1u);
    EXPECT_EQ(p->TaggedParameters()[0].SSID, "ab");
    p = parsed(Hex("03 01 06"));
    ASSERT_EQ(p->TaggedParameters().size(), 1u);
    EXPECT_EQ(p->TaggedParameters()[0].CurrentChannel, 6);
    p = parsed(Hex("01 03 82 84"));
    ASSERT_EQ(p->TaggedParameters().size(), 1u);
    EXPECT_TRUE(p->TaggedParameters()[0].SupportedRates.empty());
    p = parsed(Hex("dd 20 00 50 f2"));
    ASSERT_EQ(p->TaggedParameters().size(), 1u);
    EXPECT_FALSE(p->TaggedParameters()[0].isUnknown);
    EXPECT_TRUE(p->TaggedParameters()[0].UnknownParam.empty());
}

// The fixed-size values (DS channel, TIM, country, ERP) are read at their full size
// whatever the length byte says; what they take beyond their own bytes stays within the
// captured ones, bytes past the capture reading as 0.
TEST(ManagementParser, FixedSizeValuesOfShortParameters) {
    const tBytes fixed = Hex("00 00 00 00 00 00 00 00 64 00 00 00");
    const tBytes fcs = Hex("46 43 53 21");

    // A TIM of length 1 takes the next parameter's header and first byte.
    auto p = ParseBeacon(Cat({fixed, Hex("05 01 03  2a 01 07"), fcs}));
    ASSERT_EQ(p->TaggedParameters().size(), 2u);
    EXPECT_EQ(p->TaggedParameters()[0].TrafficIndicationMap,
              (t802dot11TrafficIndicationMap{0x03, 0x2a, 0x01, 0x07}));
    EXPECT_EQ(p->TaggedParameters()[1].ERPInformation, 0x07);

    // A country parameter of length 1 just before the check sequence: bytes 1 to 4 are the
    // check sequence, byte 5 lies past the capture.
    p = ParseBeacon(Cat({fixed, Hex("07 01 44"), fcs}));
    ASSERT_EQ(p->TaggedParameters().size(), 1u);
    EXPECT_EQ(p->TaggedParameters()[0].CountryInformation,
              (t802dot11CountryInformation{static_cast<uint16_t>(0x44 | (0x46 << 8)), 0x43, 0x53, 0x21, 0}));

    // Length 0 values are not listed, even when decoded, and never read past the capture.
    for (const char* params : {"07 00", "05 00", "03 00", "2a 00"}) {
        SCOPED_TRACE(params);
        p = ParseBeacon(Cat({fixed, Hex(params), Hex("00"), fcs}));
        EXPECT_TRUE(p->TaggedParameters().empty());
        EXPECT_EQ(p->LayerSize(), 14);
    }
}

TEST(ManagementParser, CapabilityBits) {
    const struct {
        uint16_t word;
        tCaps caps;
    } cases[] = {
        {0x0001, {capESS}},
        {0x0100, {capSpectrumManagement}},
        {0x0200, {}},  // bit 9 is not kept
        {0x0400, {capShortSlotTime}},
        {0x8000, {capImmediateBlockAck}},
        {0x0401, {capESS, capShortSlotTime}},
        {0xFFFF, tCaps::FromMask(0x7FFF)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        const tBytes frame = Cat(Hex("00 00 00 00 00 00 00 00 64 00"),
                                 tBytes{static_cast<uint8_t>(c.word), static_cast<uint8_t>(c.word >> 8)});
        auto p = MakeBody(frame);
        ASSERT_EQ(p->parse(), prSuccess);
        EXPECT_EQ(p->Capabilities(), c.caps);
    }
}

// Only beacon bodies are decoded; for other subtypes the body is left to the payload.
TEST(ManagementParser, OnlyBeaconsArePlausible) {
    const tBytes frame = Cat({kBeaconHeader, kBeaconBody, kBeaconFCS});
    for (int s = mgmtftNone; s <= dftQoSCFAckNoData; ++s) {
        SCOPED_TRACE(s);
        const auto subType = static_cast<t802dot11FrameSubType>(s);
        auto p = MakeBody(frame, 24, subType);
        EXPECT_EQ(p->SubType(), subType);
        EXPECT_EQ(p->checkIsPlausible(), subType == mgmtftBeacon);
        EXPECT_EQ(p->Timestamp(), 0u);
        EXPECT_EQ(p->BeaconInterval(), 0);
        EXPECT_TRUE(p->TaggedParameters().empty());
        EXPECT_FALSE(p->HoldsHeapMemory());
    }
    auto p = MakeBody(frame, 24, mgmtftProbeResp);
    ASSERT_EQ(p->parse(), prSuccess);
    EXPECT_EQ(p->OSILayer(), 1);
    EXPECT_EQ(p->BeaconInterval(), 0);
    EXPECT_TRUE(p->Capabilities().empty());
    EXPECT_TRUE(p->TaggedParameters().empty());
    EXPECT_EQ(p->LayerSize(), 0);
    EXPECT_EQ(p->NextAnchor(), (tProtocolAnchor{hdrNoNextHeader, 24}));
    EXPECT_FALSE(p->HoldsHeapMemory());
}

// Each prefix of the body shorter than the fixed part fails; from 12 bytes on it parses,
// and a parameter is listed once its header lies before the last four bytes. Copied into
// buffers of exactly their size, so that the address sanitizer catches an overrun.
TEST(ManagementParser, ExactSizePrefixes) {
    const tBytes full = Cat(kBeaconBody, kBeaconFCS);
    for (size_t cut = 0; cut <= full.size(); ++cut) {
        SCOPED_TRACE(cut);
        const tBytes prefix(full.begin(), full.begin() + static_cast<ptrdiff_t>(cut));
        auto p = MakeBody(prefix);
        if (cut < static_cast<size_t>(t802dot11ManagementParser::kFixedSize)) {
            EXPECT_EQ(p->parse(), prFailUndersize);
            EXPECT_EQ(p->NextAnchor(), kNoAnchor);
            EXPECT_FALSE(p->HoldsHeapMemory());
            continue;
        }
        ASSERT_EQ(p->parse(), prSuccess);
        EXPECT_EQ(p->BeaconInterval(), 100);
        // The SSID's header (at 12) is read once byte 14 precedes the check sequence.
        EXPECT_EQ(p->TaggedParameters().empty(), cut < 19);
        EXPECT_EQ(p->HoldsHeapMemory(), cut >= 19);
        if (!p->TaggedParameters().empty()) {
            // The SSID's value is there only when all four bytes precede the check sequence.
            EXPECT_EQ(p->TaggedParameters()[0].SSID, cut >= 22 ? "omus" : "");
        }
        EXPECT_GE(p->LayerSize(), t802dot11ManagementParser::kFixedSize);
    }
}

// Random bodies in buffers of exactly their size: no read past them, the walk ends, and
// every listed parameter has a length and at most its own value.
TEST(ManagementParser, RandomBodiesStayInBounds) {
    std::mt19937 rng(802);
    const uint8_t types[] = {0, 1, 3, 5, 7, 42, 50, 221};
    for (int round = 0; round < 3000; ++round) {
        tBytes frame(12 + rng() % 40);
        for (size_t i = 0; i < frame.size(); ++i) {
            // Mostly known types and small lengths, so that values fit, fall short and run over.
            frame[i] = static_cast<uint8_t>(i >= 12 && i % 3 == 0 ? types[rng() % std::size(types)] : rng() % 9);
        }
        auto p = MakeBody(frame);
        ASSERT_EQ(p->parse(), prSuccess);
        for (const auto& param : p->TaggedParameters()) {
            EXPECT_NE(param.ParamLen, 0);
            EXPECT_LE(param.SSID.size(), param.ParamLen);
            EXPECT_LE(param.SupportedRates.size(), param.ParamLen);
            EXPECT_LE(param.UnknownParam.size(), param.ParamLen);
        }
        EXPECT_GE(p->LayerSize(), 12);
    }
}

}  // namespace
}  // namespace morwick
