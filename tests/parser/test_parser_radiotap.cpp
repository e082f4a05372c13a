#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "parser/parser_radiotap.h"

#include "parser/parsertesting.h"
#include "support/bytes.h"

namespace morwick {
namespace {

using test::Cat;
using test::Hex;
using test::kNoAnchor;
using test::Make;
using test::tBytes;

using tFlags = t802dot11HeaderFlagSet;
using tOptFlags = t802dot11OptionalFlagSet;
using tChanFlags = t802dot11OptionalChannelTypeFlagSet;

// Start of an ACK frame: what follows a radiotap header in the fixtures below.
const tBytes kAckStub = Hex("d4 00 00 00 00 11 22 33 44 55");

// What a header decodes to; absent fields are 0 or empty.
struct tRadio {
    uint8_t version = 0;
    uint16_t length = 0;
    tFlags present;
    uint64_t tsft = 0;
    tOptFlags flags;
    double rate = 0;
    uint16_t frequency = 0;
    tChanFlags channel;
    uint8_t fhss = 0;
    int8_t dbmSignal = 0;
    int8_t dbmNoise = 0;
    uint16_t quality = 0;
    uint8_t antenna = 0;
    int8_t dbSignal = 0;
    int8_t dbNoise = 0;
};

void ExpectDecoded(const t802dot11RadioTapParser& p, const tRadio& e) {
    EXPECT_EQ(p.Version(), e.version);
    EXPECT_EQ(p.HeaderLength(), e.length);
    EXPECT_EQ(p.HeaderFlags(), e.present);
    EXPECT_EQ(p.TSFT(), e.tsft);
    EXPECT_EQ(p.OptionalFlags(), e.flags);
    EXPECT_EQ(p.DataRateMBps(), e.rate);
    EXPECT_EQ(p.ChannelFrequency(), e.frequency);
    EXPECT_EQ(p.ChannelFlags(), e.channel);
    EXPECT_EQ(p.FHSS(), e.fhss);
    EXPECT_EQ(p.dbmAntennaSignal(), e.dbmSignal);
    EXPECT_EQ(p.dbmAntennaNoise(), e.dbmNoise);
    EXPECT_EQ(p.SignalQuality(), e.quality);
    EXPECT_EQ(p.Antenna(), e.antenna);
    EXPECT_EQ(p.dbAntennaSignal(), e.dbSignal);
    EXPECT_EQ(p.dbAntennaNoise(), e.dbNoise);
}

// Real radiotap headers from the capture files named, with the values tshark 4.0 shows
// for them (-T fields -e radiotap.*). tshark's data rate of the HT/VHT frames comes from
// their MCS field, which is not decoded here: without a rate field DataRateMBps is 0.

// reason_code-0.pcap frame 1: present 0x0000588e, length 24; flags 0x00, rate 1,
// channel 2412 flags 0x00a0, quality 100, antenna 0, dB antenna signal 57.
const tBytes kReasonCode0 = Hex("00 00 18 00 8e 58 00 00 00 02 6c 09 a0 00 64 00 00 39 00 00 fe aa 65 ac");
// ieee802.11_rx-stbc.pcap frame 1: present 0x0008482b, length 37; TSFT 7268, flags 0x10,
// channel 2462 flags 0x0480, signal -51 dBm, antenna 1.
const tBytes kRxStbc = Hex(
    "00 00 25 00 2b 48 08 00 64 1c 00 00 00 00 00 00 10 00 9e 09 80 04 cd 01 00 00 27 25"
    "07 00 00 00 00 00 00 00 00");
// ieee802.11_htc.pcap frame 1: present 0x4080086b (vendor namespace next), length 60;
// TSFT 967750278, flags 0x04, channel 5180 flags 0x0140, signal -45, noise -107 dBm,
// antenna 0. The channel sits at 18, after a padding byte: packed it would start at 17.
const tBytes kHtc = Hex(
    "00 00 3c 00 6b 08 80 40 86 b2 ae 39 00 00 00 00 04 00 3c 14 40 01 d3 95 00 00 fc c3"
    "fe 00 e5 69 0f 00 80 21 02 7f 00 03 7f 00 10 00 cb 05 02 04 fe ff 00 00 00 00 00 00"
    "e0 6e 8e 27");
// ieee802.11_exthdr.pcap frame 1: present words 0x8000486f, 0x107701f7, length 89;
// TSFT 10016360, flags 0x10, rate 1, channel 2412 flags 0x00a0, signal -22, noise -86,
// antenna 1.
const tBytes kExtHdr1 = Hex(
    "00 00 59 00 6f 48 00 80 f7 01 77 10 00 00 00 00 68 d6 98 00 00 00 00 00 10 02 6c 09"
    "a0 00 ea aa 01 00 00 00 00 00 02 00 6c 09 a0 00 03 1b 68 d6 98 00 00 00 00 00 01 00"
    "01 40 33 40 80 aa 00 9f ff 01 9c ff aa 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
    "00 00 00 00 00");
// ieee802.11_exthdr.pcap frame 3: present words 0x80028445, 0x10767f77, length 83;
// TSFT 10017245, rate 1, noise -86 dBm (and a TX power, not decoded).
const tBytes kExtHdr3 = Hex(
    "00 00 53 00 45 84 02 80 77 7f 76 10 00 00 00 00 dd d9 98 00 00 00 00 00 02 aa 1b 00"
    "00 00 00 00 00 02 6c 09 a0 00 03 1b fc 06 00 00 00 00 00 00 00 00 00 00 00 00 00 43"
    "36 43 80 aa 00 9f ff 01 9c ff e1 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
// ieee802.11_meshid.pcap frame 1: three present words 0xa040402f, 0xa0000820, 0x00000820,
// length 56; TSFT 9526800862, flags 0x10, rate 6, channel 5745 flags 0x0140, signals
// -34, -39, -34 dBm and antennas 0, 1. Only the first word's fields are decoded: the
// first signal, and no antenna (the first word has none).
const tBytes kMeshId = Hex(
    "00 00 38 00 2f 40 40 a0 20 08 00 a0 20 08 00 00 de 71 d7 37 02 00 00 00 10 0c 71 16"
    "40 01 de 00 00 00 00 00 00 00 00 00 d9 d5 d7 37 00 00 00 00 16 00 11 03 d9 00 de 01");

// Written for these tests and checked with text2pcap -l 127 and tshark 4.0.
// Present 0x0000482e, length 18: flags 0x10, rate 54, channel 2437 flags 0x00a0, signal
// -60 dBm, antenna 1, RX flags 0.
const tBytes kPresent482E = Hex("00 00 12 00 2e 48 00 00 10 6c 85 09 a0 00 c4 01 00 00");
const tFlags k482EPresent{rtFlags, rtRate, rtChannel, rtdBmAntennaSignal, rtAntenna, rtRXflags};
// What that header gives with the given length in place of 18; the antenna is read only
// when the length covers it.
tRadio Decoded482E(uint16_t Length, uint8_t Antenna) {
    tRadio r;
    r.length = Length;
    r.present = k482EPresent;
    r.flags = {rtofFCSAtEnd};
    r.rate = 54.0;
    r.frequency = 2437;
    r.channel = {rtcfCCK, rtcf2GHZ};
    r.dbmSignal = -60;
    r.antenna = Antenna;
    return r;
}
// A header whose fields are all absent or not read.
tRadio Bare(uint8_t Version, uint16_t Length, tFlags Present = {}) {
    tRadio r;
    r.version = Version;
    r.length = Length;
    r.present = Present;
    return r;
}

// Present 0x00003fd2, length 24: flags 0x02, FHSS hop set 5 pattern 7 (after a padding
// byte 0xee), noise -90 dBm, quality 300, TX attenuation 3, dB TX attenuation 5, TX
// power 17 dBm, antenna 2, dB signal 42, dB noise 7.
const tBytes kSteppedOver = Hex("00 00 18 00 d2 3f 00 00 02 ee 05 07 a6 00 2c 01 03 00 05 00 11 02 2a 07");

struct tRealCase {
    const char* name;
    const tBytes& header;
    tRadio expected;
};

const tRealCase kRealCases[] = {
    {"reason_code-0 #1", kReasonCode0,
     {0, 24, {rtFlags, rtRate, rtChannel, rtLockQuality, rtAntenna, rtdbAntennaSignal, rtRXflags},
      0, {}, 1.0, 2412, {rtcfCCK, rtcf2GHZ}, 0, 0, 0, 100, 0, 57, 0}},
    {"rx-stbc #1", kRxStbc,
     {0, 37, {rtTSFT, rtFlags, rtChannel, rtdBmAntennaSignal, rtAntenna, rtRXflags, rtHTinformation},
      7268, {rtofFCSAtEnd}, 0, 2462, {rtcf2GHZ, rtcfDynCCKOFDM}, 0, -51, 0, 0, 1, 0, 0}},
    {"htc #1", kHtc,
     {0, 60, {rtTSFT, rtFlags, rtChannel, rtdBmAntennaSignal, rtdBmAntennaNoise, rtAntenna, rtVendorNSNext},
      967750278, {rtofWEP}, 0, 5180, {rtcfOFDM, rtcf5GHz}, 0, -45, -107, 0, 0, 0, 0}},
    {"exthdr #1", kExtHdr1,
     {0, 89, {rtTSFT, rtFlags, rtRate, rtChannel, rtdBmAntennaSignal, rtdBmAntennaNoise, rtAntenna,
              rtRXflags, rtExt},
      10016360, {rtofFCSAtEnd}, 1.0, 2412, {rtcfCCK, rtcf2GHZ}, 0, -22, -86, 0, 1, 0, 0}},
    {"exthdr #3", kExtHdr3,
     {0, 83, {rtTSFT, rtRate, rtdBmAntennaNoise, rtdBmTXPower, rtExt},
      10017245, {}, 1.0, 0, {}, 0, 0, -86, 0, 0, 0, 0}},
    {"meshid #1", kMeshId,
     {0, 56, {rtTSFT, rtFlags, rtRate, rtChannel, rtdBmAntennaSignal, rtRXflags, rtRadioNSTapNext, rtExt},
      9526800862ull, {rtofFCSAtEnd}, 6.0, 5745, {rtcfOFDM, rtcf5GHz}, 0, -34, 0, 0, 0, 0, 0}},
    {"present 0x482E", kPresent482E, Decoded482E(18, 1)},
    {"stepped-over fields", kSteppedOver,
     {0, 24, {rtFlags, rtFHSS, rtdBmAntennaNoise, rtLockQuality, rtTXAttenuation, rtdbTXAttenuation,
              rtdBmTXPower, rtAntenna, rtdbAntennaSignal, rtdbAntennaNoise},
      0, {rtofPreamble}, 0, 0, {}, 5, 0, -90, 300, 2, 42, 7}},
};

// Each header at the start of the frame and behind three other bytes: fields are aligned
// from the start of the header, and the 802.11 header follows at HeaderLength.
TEST(RadioTapParser, DecodesRealHeadersAsTsharkDoes) {
    for (const tRealCase& c : kRealCases) {
        for (const int32_t at : {0, 3}) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(at));
            const tBytes frame = Cat({tBytes(static_cast<size_t>(at), 0xee), c.header, kAckStub});
            auto p = Make<t802dot11RadioTapParser>(frame, at);
            EXPECT_TRUE(p->checkIsPlausible());
            ASSERT_EQ(p->parse(), prSuccess);
            EXPECT_EQ(p->OSILayer(), 1);
            ExpectDecoded(*p, c.expected);
            EXPECT_EQ(p->LayerSize(), c.expected.length);
            EXPECT_EQ(p->NextAnchor(), (tProtocolAnchor{hdr802dot11Header, at + c.expected.length}));
            EXPECT_FALSE(p->HoldsHeapMemory());
        }
    }
}

// Cut to every length in a buffer of exactly that size: below 8 bytes the header fails;
// from 8 bytes on it parses and hands over at HeaderLength, and a field is decoded once
// all of its bytes are captured. In the three-word header the fields start at 16: TSFT
// 16..23, flags 24, rate 25, channel 26..29, signal 30.
TEST(RadioTapParser, FieldsNeedAllTheirBytesCaptured) {
    test::ExpectPrefixesFail<t802dot11RadioTapParser>(kMeshId, t802dot11RadioTapParser::kFixedSize,
                                                      prFailUndersize);
    for (size_t cut = t802dot11RadioTapParser::kFixedSize; cut <= kMeshId.size(); ++cut) {
        SCOPED_TRACE(cut);
        const tBytes prefix(kMeshId.begin(), kMeshId.begin() + static_cast<ptrdiff_t>(cut));
        auto p = Make<t802dot11RadioTapParser>(prefix);
        ASSERT_EQ(p->parse(), prSuccess);
        EXPECT_EQ(p->HeaderLength(), 56);
        EXPECT_EQ(p->NextAnchor(), (tProtocolAnchor{hdr802dot11Header, 56}));
        EXPECT_EQ(p->TSFT(), cut >= 24 ? 9526800862ull : 0);
        EXPECT_EQ(p->OptionalFlags(), cut >= 25 ? tOptFlags{rtofFCSAtEnd} : tOptFlags{});
        EXPECT_EQ(p->DataRateMBps(), cut >= 26 ? 6.0 : 0.0);
        EXPECT_EQ(p->ChannelFrequency(), cut >= 30 ? 5745 : 0);
        EXPECT_EQ(p->dbmAntennaSignal(), cut >= 31 ? -34 : 0);
    }
}

// HeaderLength against the fixed part, the present words and the captured bytes.
TEST(RadioTapParser, HeaderLengthBounds) {
    struct tCase {
        const char* name;
        tBytes frame;
        tParseResult result;
        tProtocolAnchor next;
        tRadio expected;
    } cases[] = {
        // A length below the fixed part is impossible.
        {"length 0", Hex("00 00 00 00 00 00 00 00"), prFailInvalidValues, kNoAnchor, {}},
        {"length 7", Cat(Hex("00 00 07 00 2e 48 00 00"), kAckStub), prFailInvalidValues, kNoAnchor,
         Bare(0, 7, k482EPresent)},
        {"length 8 without fields", Cat(Hex("00 00 08 00 00 00 00 00"), kAckStub), prSuccess,
         {hdr802dot11Header, 8}, Bare(0, 8)},
        // radiotap-heapoverflow.pcap frame 1 (tshark: "Radiotap Header v48, Length 8
        // (invalid)"): the extension bit asks for a present word past the header length,
        // so no field is read, also from the bytes that follow.
        {"extension word past the length", Cat(Hex("30 30 08 00 30 30 30 fa"), kAckStub), prSuccess,
         {hdr802dot11Header, 8},
         Bare(48, 8, {rtFHSS, rtdBmAntennaSignal, rtdbAntennaSignal, rtdbAntennaNoise, rtAMPDUStatus,
                      rtVHTinformation, rtRadioNSTapNext, rtVendorNSNext, rtExt})},
        // Fields are read only within the header: with length 15 the antenna byte at 15
        // belongs to what follows.
        {"length cuts the fields", Cat(Hex("00 00 0f 00 2e 48 00 00 10 6c 85 09 a0 00 c4 01 00 00"), kAckStub),
         prSuccess, {hdr802dot11Header, 15},
         Decoded482E(15, 0)},
        // A length past the captured bytes is handed on; the next layer then finds nothing.
        {"length past the capture", Hex("00 00 c8 00 2e 48 00 00 10 6c 85 09 a0 00 c4 01 00 00"), prSuccess,
         {hdr802dot11Header, 200},
         Decoded482E(200, 1)},
        {"largest length", Hex("00 00 ff ff 00 00 00 00"), prSuccess, {hdr802dot11Header, 65535}, Bare(0, 65535)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = Make<t802dot11RadioTapParser>(c.frame);
        EXPECT_TRUE(p->checkIsPlausible());
        ASSERT_EQ(p->parse(), c.result);
        ExpectDecoded(*p, c.expected);
        EXPECT_EQ(p->NextAnchor(), c.next);
        EXPECT_EQ(p->LayerSize(), c.result == prSuccess ? c.expected.length : 8);
    }
}

// The present word, the flags, the rate and the channel flags bit by bit, each in a
// header of only the fields it needs.
TEST(RadioTapParser, BitMappings) {
    const struct {
        uint32_t word;
        tFlags present;
    } words[] = {
        {0x00007FFF, tFlags::FromMask(0x7FFF)},
        {0x00038000, {}},  // TX flags, RTS and data retries are not kept
        {0x003C0000, {rtChannelPlus, rtHTinformation, rtAMPDUStatus, rtVHTinformation}},
        {0x1FC00000, {}},
        {0x60000000, {rtRadioNSTapNext, rtVendorNSNext}},
    };
    for (const auto& w : words) {
        SCOPED_TRACE(w.word);
        const tBytes frame = {0, 0, 8, 0, static_cast<uint8_t>(w.word), static_cast<uint8_t>(w.word >> 8),
                              static_cast<uint8_t>(w.word >> 16), static_cast<uint8_t>(w.word >> 24)};
        auto p = Make<t802dot11RadioTapParser>(frame);
        ASSERT_EQ(p->parse(), prSuccess);
        EXPECT_EQ(p->HeaderFlags(), w.present);
    }

    // Flags 0xff, rate byte R, channel 2484 with the given flags.
    const struct {
        uint8_t rate;
        double mbps;
        uint16_t channelFlags;
        tChanFlags channel;
    } fields[] = {
        {108, 54.0, 0x00A0, {rtcfCCK, rtcf2GHZ}},
        {2, 1.0, 0x000F, {}},  // the low four bits are not kept
        {11, 5.5, 0x0010, {rtcfTurbo}},
        {1, 0.5, 0x8000, {rtcfQuarterRate}},
        {255, 127.5, 0xFFF0, tChanFlags::FromMask(0x0FFF)},
    };
    for (const auto& f : fields) {
        SCOPED_TRACE(f.rate);
        const tBytes frame = {0, 0, 14, 0, 0x0e, 0, 0, 0, 0xff, f.rate, 0xb4, 0x09,
                              static_cast<uint8_t>(f.channelFlags), static_cast<uint8_t>(f.channelFlags >> 8)};
        auto p = Make<t802dot11RadioTapParser>(frame);
        ASSERT_EQ(p->parse(), prSuccess);
        EXPECT_EQ(p->OptionalFlags(), tOptFlags::FromMask(0xff));
        EXPECT_EQ(p->DataRateMBps(), f.mbps);
        EXPECT_EQ(p->ChannelFrequency(), 2484);
        EXPECT_EQ(p->ChannelFlags(), f.channel);
    }
}

// Random headers in buffers of exactly their size: no read past them, and the 802.11
// header is named at HeaderLength exactly when 8 bytes with a length of at least 8 are
// there.
TEST(RadioTapParser, RandomHeadersStayInBounds) {
    std::mt19937 rng(127);
    for (int round = 0; round < 4000; ++round) {
        tBytes frame(rng() % 40);
        for (uint8_t& b : frame) b = static_cast<uint8_t>(rng());
        if (frame.size() >= 4) {
            frame[2] = static_cast<uint8_t>(rng() % 48);  // lengths around the frame size
            frame[3] = 0;
        }
        auto p = Make<t802dot11RadioTapParser>(frame);
        const tParseResult result = p->parse();
        if (frame.size() < 8) {
            EXPECT_EQ(result, prFailUndersize);
        } else if (frame[2] < 8) {
            EXPECT_EQ(result, prFailInvalidValues);
        } else {
            ASSERT_EQ(result, prSuccess);
            EXPECT_EQ(p->NextAnchor(), (tProtocolAnchor{hdr802dot11Header, frame[2]}));
        }
    }
}

}  // namespace
}  // namespace morwick
