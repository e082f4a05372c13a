#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "parser/parser_80211header.h"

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

using tFlags = t802dot11HeaderFCFFlagSet;
using tParser = t802dot11HeaderParser;

// Stands in for the radiotap header, so offsets are checked as frame offsets.
const tBytes kCarrier = Hex("00 00 08 00 00 00 00 00");
constexpr int32_t kAt = 8;

const char* const kZeroMac = "00:00:00:00:00:00";

std::string Mac(const tMACAddress& Address) { return Address.asString(":", true); }

// What tshark shows for one header. Management frames keep their addresses by position:
// receiver and destination are the first address, transmitter and BSS id the second,
// source the third (the one tshark calls BSS id). Unnamed addresses are zero.
struct tExpected {
    const char* name;
    tBytes bytes;
    t802dot11FrameType type;
    t802dot11FrameSubType subType;
    tFlags flags;
    uint16_t duration = 0;
    const char* ra = kZeroMac;
    const char* ta = kZeroMac;
    const char* da = kZeroMac;
    const char* sa = kZeroMac;
    const char* bssid = kZeroMac;
    const char* address4 = kZeroMac;
    uint16_t fragment = 0;
    uint16_t sequence = 0;
    uint16_t qos = 0;
    uint32_t htc = 0;
    int32_t layerSize = 0;
    int32_t next = 0;
};

void ExpectHeader(const tExpected& e) {
    SCOPED_TRACE(e.name);
    const tBytes frame = Cat(kCarrier, e.bytes);
    auto p = Make<tParser>(frame, kAt);
    EXPECT_TRUE(p->checkIsPlausible());
    ASSERT_EQ(p->parse(), prSuccess);
    EXPECT_EQ(p->OSILayer(), 1);
    EXPECT_FALSE(p->isOverCAPWAP());
    EXPECT_EQ(p->Version(), 0);
    EXPECT_EQ(p->FrameType(), e.type);
    EXPECT_EQ(p->FrameSubType(), e.subType);
    EXPECT_EQ(p->HeaderFlags(), e.flags);
    EXPECT_EQ(p->Duration(), e.duration);
    EXPECT_EQ(Mac(p->ReceiverAddress()), e.ra);
    EXPECT_EQ(Mac(p->TransmitterAddress()), e.ta);
    EXPECT_EQ(Mac(p->DestinationAddress()), e.da);
    EXPECT_EQ(Mac(p->SourceAddress()), e.sa);
    EXPECT_EQ(Mac(p->BSSId()), e.bssid);
    EXPECT_EQ(Mac(p->Address4()), e.address4);
    EXPECT_EQ(p->FragmentNumber(), e.fragment);
    EXPECT_EQ(p->SequenceNumber(), e.sequence);
    EXPECT_EQ(p->QoSControl(), e.qos);
    EXPECT_EQ(p->HTControl(), e.htc);
    EXPECT_EQ(p->LayerSize(), e.layerSize);
    EXPECT_EQ(p->NextAnchor(), (tProtocolAnchor{e.next, kAt + e.layerSize}));
    EXPECT_EQ(p->getDiagnosticMsgCount(), 0);
    EXPECT_FALSE(p->HoldsHeapMemory());
}

// Headers taken from the public captures (the bytes after the radiotap header), checked
// with `tshark -r FILE -Y frame.number==N -V` and the llc layer's position in its PDML.
TEST(Dot11HeaderParser, RealFramesAsTsharkShowsThem) {
    const tExpected cases[] = {
        {.name = "ieee802.11_meshid.pcap frame 1: beacon",
         .bytes = Hex("80 00 00 00 ff ff ff ff ff ff 18 31 bf 57 da 1c 18 31 bf 57 da 1c c0 10"
                      "01 20 4e 00 00 00 00 00 e8 03 10 00 00 00 01 08"),
         .type = ft802Management, .subType = mgmtftBeacon, .flags = {fcfIBSS},
         .ra = "ff:ff:ff:ff:ff:ff", .ta = "18:31:bf:57:da:1c", .da = "ff:ff:ff:ff:ff:ff",
         .sa = "18:31:bf:57:da:1c", .bssid = "18:31:bf:57:da:1c",
         .sequence = 268, .layerSize = 24, .next = hdr802dot11Management},
        // tshark: SA 90:a4:de:c0:46:11, BSS id (third address) broadcast.
        {.name = "ieee802.11_exthdr.pcap frame 1: probe request",
         .bytes = Hex("40 00 00 00 ff ff ff ff ff ff 90 a4 de c0 46 11 ff ff ff ff ff ff 10 00"
                      "00 04 6f 6d 75 73"),
         .type = ft802Management, .subType = mgmtftProbeReq, .flags = {fcfIBSS},
         .ra = "ff:ff:ff:ff:ff:ff", .ta = "90:a4:de:c0:46:11", .da = "ff:ff:ff:ff:ff:ff",
         .sa = "ff:ff:ff:ff:ff:ff", .bssid = "90:a4:de:c0:46:11",
         .sequence = 1, .layerSize = 24, .next = hdr802dot11Management},
        {.name = "ieee802.11_exthdr.pcap frame 3: probe response",
         .bytes = Hex("50 00 3a 01 90 a4 de c0 46 11 90 a4 de c0 46 0a 90 a4 de c0 46 0a c0 6f"
                      "00 00 00 00 00 00 00 00 64 00 01 04"),
         .type = ft802Management, .subType = mgmtftProbeResp, .flags = {fcfIBSS},
         .duration = 314, .ra = "90:a4:de:c0:46:11", .ta = "90:a4:de:c0:46:0a",
         .da = "90:a4:de:c0:46:11", .sa = "90:a4:de:c0:46:0a", .bssid = "90:a4:de:c0:46:0a",
         .sequence = 1788, .layerSize = 24, .next = hdr802dot11Management},
        {.name = "ieee802.11_exthdr.pcap frame 22: association request",
         .bytes = Hex("00 00 3a 01 90 a4 de c0 46 0a 90 a4 de c0 46 11 90 a4 de c0 46 0a c0 01"
                      "21 04 0a 00 00 04"),
         .type = ft802Management, .subType = mgmtftAssocReq, .flags = {fcfIBSS},
         .duration = 314, .ra = "90:a4:de:c0:46:0a", .ta = "90:a4:de:c0:46:11",
         .da = "90:a4:de:c0:46:0a", .sa = "90:a4:de:c0:46:0a", .bssid = "90:a4:de:c0:46:11",
         .sequence = 28, .layerSize = 24, .next = hdr802dot11Management},
        {.name = "reason_code-0.pcap frame 1: deauthentication",
         .bytes = Hex("c0 00 3a 01 00 0c 41 82 b2 55 00 0d 93 82 36 3a 00 0c 41 82 b2 55 50 0b"
                      "00 00"),
         .type = ft802Management, .subType = mgmtftDeAuth, .flags = {fcfIBSS},
         .duration = 314, .ra = "00:0c:41:82:b2:55", .ta = "00:0d:93:82:36:3a",
         .da = "00:0c:41:82:b2:55", .sa = "00:0c:41:82:b2:55", .bssid = "00:0d:93:82:36:3a",
         .sequence = 181, .layerSize = 24, .next = hdr802dot11Management},
        // Captured with its frame check sequence, which is left to the trailer.
        {.name = "ieee802.11_exthdr.pcap frame 2: ACK",
         .bytes = Hex("d4 00 00 00 90 a4 de c0 46 0a 27 31 63 3c"),
         .type = ft802Control, .subType = ctrlftACK, .flags = {fcfIBSS},
         .ra = "90:a4:de:c0:46:0a", .layerSize = 10, .next = hdrNoNextHeader},
        // To DS: BSS id first, source second, destination third. The four bytes after the
        // header are the frame check sequence.
        {.name = "ieee802.11_exthdr.pcap frame 25: null function",
         .bytes = Hex("48 01 30 00 90 a4 de c0 46 0a 90 a4 de c0 46 11 90 a4 de c0 46 0a d0 01"
                      "ad 7f 46 ff"),
         .type = ft802Data, .subType = dftNull, .flags = {fcfToAP}, .duration = 48,
         .ra = "90:a4:de:c0:46:0a", .ta = "90:a4:de:c0:46:11", .da = "90:a4:de:c0:46:0a",
         .sa = "90:a4:de:c0:46:11", .bssid = "90:a4:de:c0:46:0a",
         .sequence = 29, .layerSize = 24, .next = hdrNoNextHeader},
        {.name = "ieee802.11_exthdr.pcap frame 26: null function, power management",
         .bytes = Hex("48 11 2c 00 90 a4 de c0 46 0a 90 a4 de c0 46 11 90 a4 de c0 46 0a e0 01"
                      "53 30 67 6d"),
         .type = ft802Data, .subType = dftNull, .flags = {fcfToAP, fcfPwrMgmt}, .duration = 44,
         .ra = "90:a4:de:c0:46:0a", .ta = "90:a4:de:c0:46:11", .da = "90:a4:de:c0:46:0a",
         .sa = "90:a4:de:c0:46:11", .bssid = "90:a4:de:c0:46:0a",
         .sequence = 30, .layerSize = 24, .next = hdrNoNextHeader},
        // tshark: QoS control 0x1b16, HT control 0xffffffff, LLC 30 bytes after the start.
        {.name = "ieee802.11_htc.pcap frame 1: QoS data with HT control",
         .bytes = Hex("88 81 30 00 36 80 94 c0 22 8b b0 be 83 5b 4b 40 ff ff ff ff ff ff 70 05"
                      "16 1b ff ff ff ff aa aa 03 00 00 00 08 00 45 00"),
         .type = ft802Data, .subType = dftQoSData, .flags = {fcfToAP, fcfOrdered},
         .duration = 48, .ra = "36:80:94:c0:22:8b", .ta = "b0:be:83:5b:4b:40",
         .da = "ff:ff:ff:ff:ff:ff", .sa = "b0:be:83:5b:4b:40", .bssid = "36:80:94:c0:22:8b",
         .sequence = 87, .qos = 0x1b16, .htc = 0xffffffff, .layerSize = 30, .next = hdrLLC},
        // From DS, protected: the CCMP header and what it protects become payload.
        {.name = "ieee802.11_rx-stbc.pcap frame 1: protected QoS data",
         .bytes = Hex("88 42 2c 00 68 a3 c4 03 46 da 20 7c 8f 50 3f 3a 20 7c 8f 50 3f 3a 20 01"
                      "00 00 11 00 00 20 00 00 00 00"),
         .type = ft802Data, .subType = dftQoSData, .flags = {fcfFromAP, fcfProtected},
         .duration = 44, .ra = "68:a3:c4:03:46:da", .ta = "20:7c:8f:50:3f:3a",
         .da = "68:a3:c4:03:46:da", .sa = "20:7c:8f:50:3f:3a", .bssid = "20:7c:8f:50:3f:3a",
         .sequence = 18, .qos = 0x0000, .layerSize = 26, .next = hdrPayload},
    };
    for (const tExpected& e : cases) ExpectHeader(e);
}

// Addresses of the crafted frames.
constexpr const char* kA = "00:11:22:33:44:01";
constexpr const char* kB = "00:11:22:33:44:02";
constexpr const char* kC = "00:11:22:33:44:03";
constexpr const char* kD = "00:11:22:33:44:04";
const tBytes kAddr123 = Hex("00 11 22 33 44 01  00 11 22 33 44 02  00 11 22 33 44 03");
const tBytes kAddr4 = Hex("00 11 22 33 44 04");
const tBytes kLLC = Hex("aa aa 03 00 00 00 08 00 45 00 00 14");

// Frames the captures lack, written with `text2pcap -l 105` and decoded by tshark 4.0
// (fields wlan.fc.type_subtype, wlan.flags, wlan.duration, wlan.ra/ta/da/sa/bssid,
// wlan.frag, wlan.seq, wlan.qos, wlan.htc; the LLC offset from the llc layer's position).
TEST(Dot11HeaderParser, CraftedFramesAsTsharkShowsThem) {
    const tExpected cases[] = {
        // Data frames: where destination, source and BSS id stand follows the DS bits.
        {.name = "data, no DS bit",
         .bytes = Cat({Hex("08 00 2c 00"), kAddr123, Hex("10 00"), kLLC}),
         .type = ft802Data, .subType = dftData, .flags = {fcfIBSS}, .duration = 44,
         .ra = kA, .ta = kB, .da = kA, .sa = kB, .bssid = kC,
         .sequence = 1, .layerSize = 24, .next = hdrLLC},
        {.name = "data from DS",
         .bytes = Cat({Hex("08 02 2c 00"), kAddr123, Hex("20 00"), kLLC}),
         .type = ft802Data, .subType = dftData, .flags = {fcfFromAP}, .duration = 44,
         .ra = kA, .ta = kB, .da = kA, .sa = kC, .bssid = kB,
         .sequence = 2, .layerSize = 24, .next = hdrLLC},
        // tshark shows the body as data, since the fragment is not reassembled: a fragment
        // after the first does not start with an LLC header, so it is payload.
        {.name = "data to DS, fragment 5 of sequence 291",
         .bytes = Cat({Hex("08 05 2c 00"), kAddr123, Hex("35 12"), kLLC}),
         .type = ft802Data, .subType = dftData, .flags = {fcfToAP, fcfMoreFragments},
         .duration = 44, .ra = kA, .ta = kB, .da = kC, .sa = kB, .bssid = kA,
         .fragment = 5, .sequence = 291, .layerSize = 24, .next = hdrPayload},
        // An aggregate MSDU (QoS control bit 7): tshark reads A-MSDU subframes, not LLC, so
        // the body is payload.
        {.name = "QoS data carrying an A-MSDU",
         .bytes = Cat({Hex("88 01 2c 00"), kAddr123, Hex("d0 00 80 00"), kLLC}),
         .type = ft802Data, .subType = dftQoSData, .flags = {fcfToAP}, .duration = 44,
         .ra = kA, .ta = kB, .da = kC, .sa = kB, .bssid = kA,
         .sequence = 13, .qos = 0x0080, .layerSize = 26, .next = hdrPayload},
        // Between two access points: no BSS id.
        {.name = "four-address data",
         .bytes = Cat({Hex("08 03 2c 00"), kAddr123, Hex("40 00"), kAddr4, kLLC}),
         .type = ft802Data, .subType = dftData, .flags = {fcfWDS}, .duration = 44,
         .ra = kA, .ta = kB, .da = kC, .sa = kD, .address4 = kD,
         .sequence = 4, .layerSize = 30, .next = hdrLLC},
        {.name = "four-address QoS data",
         .bytes = Cat({Hex("88 03 2c 00"), kAddr123, Hex("50 00"), kAddr4, Hex("05 00"), kLLC}),
         .type = ft802Data, .subType = dftQoSData, .flags = {fcfWDS}, .duration = 44,
         .ra = kA, .ta = kB, .da = kC, .sa = kD, .address4 = kD,
         .sequence = 5, .qos = 0x0005, .layerSize = 32, .next = hdrLLC},
        {.name = "four-address QoS data with HT control",
         .bytes = Cat({Hex("88 83 2c 00"), kAddr123, Hex("60 00"), kAddr4, Hex("06 00 03 00 0c 80"),
                       kLLC}),
         .type = ft802Data, .subType = dftQoSData, .flags = {fcfWDS, fcfOrdered}, .duration = 44,
         .ra = kA, .ta = kB, .da = kC, .sa = kD, .address4 = kD,
         .sequence = 6, .qos = 0x0006, .htc = 0x800c0003, .layerSize = 36, .next = hdrLLC},
        {.name = "four-address protected QoS data",
         .bytes = Cat({Hex("88 43 2c 00"), kAddr123, Hex("50 01"), kAddr4,
                       Hex("05 00 01 00 00 20 00 00 00 00 de ad be ef")}),
         .type = ft802Data, .subType = dftQoSData, .flags = {fcfWDS, fcfProtected},
         .duration = 44, .ra = kA, .ta = kB, .da = kC, .sa = kD, .address4 = kD,
         .sequence = 21, .qos = 0x0005, .layerSize = 32, .next = hdrPayload},
        {.name = "QoS data to DS",
         .bytes = Cat({Hex("88 01 2c 00"), kAddr123, Hex("d0 00 00 00"), kLLC}),
         .type = ft802Data, .subType = dftQoSData, .flags = {fcfToAP}, .duration = 44,
         .ra = kA, .ta = kB, .da = kC, .sa = kB, .bssid = kA,
         .sequence = 13, .layerSize = 26, .next = hdrLLC},
        {.name = "QoS data, no DS bit",
         .bytes = Cat({Hex("88 00 2c 00"), kAddr123, Hex("e0 00 03 00"), kLLC}),
         .type = ft802Data, .subType = dftQoSData, .flags = {fcfIBSS}, .duration = 44,
         .ra = kA, .ta = kB, .da = kA, .sa = kB, .bssid = kC,
         .sequence = 14, .qos = 0x0003, .layerSize = 26, .next = hdrLLC},
        // Without QoS the order bit brings no HT control.
        {.name = "data with the order bit",
         .bytes = Cat({Hex("08 82 2c 00"), kAddr123, Hex("a0 00"), kLLC}),
         .type = ft802Data, .subType = dftData, .flags = {fcfFromAP, fcfOrdered},
         .duration = 44, .ra = kA, .ta = kB, .da = kA, .sa = kC, .bssid = kB,
         .sequence = 10, .layerSize = 24, .next = hdrLLC},
        {.name = "protected data",
         .bytes = Cat({Hex("08 41 2c 00"), kAddr123, Hex("90 00 01 00 00 20 00 00 00 00 de ad")}),
         .type = ft802Data, .subType = dftData, .flags = {fcfToAP, fcfProtected},
         .duration = 44, .ra = kA, .ta = kB, .da = kC, .sa = kB, .bssid = kA,
         .sequence = 9, .layerSize = 24, .next = hdrPayload},
        {.name = "data + CF-Ack",
         .bytes = Cat({Hex("18 02 2c 00"), kAddr123, Hex("b0 00"), kLLC}),
         .type = ft802Data, .subType = dftDataCFAck, .flags = {fcfFromAP}, .duration = 44,
         .ra = kA, .ta = kB, .da = kA, .sa = kC, .bssid = kB,
         .sequence = 11, .layerSize = 24, .next = hdrLLC},
        // Subtypes without data carry no body.
        {.name = "CF-Poll",
         .bytes = Cat({Hex("68 02 2c 00"), kAddr123, Hex("c0 00")}),
         .type = ft802Data, .subType = dftCFPoll, .flags = {fcfFromAP}, .duration = 44,
         .ra = kA, .ta = kB, .da = kA, .sa = kC, .bssid = kB,
         .sequence = 12, .layerSize = 24, .next = hdrNoNextHeader},
        {.name = "QoS null",
         .bytes = Cat({Hex("c8 11 2c 00"), kAddr123, Hex("70 00 07 00")}),
         .type = ft802Data, .subType = dftQoSNull, .flags = {fcfToAP, fcfPwrMgmt},
         .duration = 44, .ra = kA, .ta = kB, .da = kC, .sa = kB, .bssid = kA,
         .sequence = 7, .qos = 0x0007, .layerSize = 26, .next = hdrNoNextHeader},
        {.name = "QoS null with HT control",
         .bytes = Cat({Hex("c8 91 2c 00"), kAddr123, Hex("80 01 07 00 01 00 00 00")}),
         .type = ft802Data, .subType = dftQoSNull, .flags = {fcfToAP, fcfPwrMgmt, fcfOrdered},
         .duration = 44, .ra = kA, .ta = kB, .da = kC, .sa = kB, .bssid = kA,
         .sequence = 24, .qos = 0x0007, .htc = 0x00000001, .layerSize = 30,
         .next = hdrNoNextHeader},
        // Control frames: ten bytes, the rest (transmitter, block ack fields) is trailer.
        {.name = "RTS", .bytes = Hex("b4 00 9e 00 00 11 22 33 44 01 00 11 22 33 44 02"),
         .type = ft802Control, .subType = ctrlftRTS, .flags = {fcfIBSS}, .duration = 158,
         .ra = kA, .layerSize = 10, .next = hdrNoNextHeader},
        {.name = "CTS", .bytes = Hex("c4 00 8a 00 00 11 22 33 44 01"),
         .type = ft802Control, .subType = ctrlftCTS, .flags = {fcfIBSS}, .duration = 138,
         .ra = kA, .layerSize = 10, .next = hdrNoNextHeader},
        {.name = "block ack request",
         .bytes = Hex("84 00 3c 00 00 11 22 33 44 01 00 11 22 33 44 02 04 00 80 08"),
         .type = ft802Control, .subType = ctrlftBlockAckReq, .flags = {fcfIBSS},
         .duration = 60, .ra = kA, .layerSize = 10, .next = hdrNoNextHeader},
        {.name = "block ack",
         .bytes = Hex("94 00 00 00 00 11 22 33 44 01 00 11 22 33 44 02 05 00 80 08"
                      "ff ff 00 00 00 00 00 00"),
         .type = ft802Control, .subType = ctrlftBlockAck, .flags = {fcfIBSS},
         .ra = kA, .layerSize = 10, .next = hdrNoNextHeader},
        // The field tshark shows as association id (1, top bits set) is read as duration.
        {.name = "PS-Poll", .bytes = Hex("a4 00 01 c0 00 11 22 33 44 01 00 11 22 33 44 02"),
         .type = ft802Control, .subType = ctrlftPSPoll, .flags = {fcfIBSS},
         .duration = 0xc001, .ra = kA, .layerSize = 10, .next = hdrNoNextHeader},
        // Management frames.
        {.name = "action with HT control",
         .bytes = Cat({Hex("d0 80 3c 00"), kAddr123, Hex("80 00 01 02 03 04 7f 00 00 00 00")}),
         .type = ft802Management, .subType = mgmtftAction, .flags = {fcfIBSS, fcfOrdered},
         .duration = 60, .ra = kA, .ta = kB, .da = kA, .sa = kC, .bssid = kB,
         .sequence = 8, .htc = 0x04030201, .layerSize = 28, .next = hdr802dot11Management},
        {.name = "protected authentication",
         .bytes = Cat({Hex("b0 40 3a 01"), kAddr123, Hex("90 01 12 34 56 00 de ad be ef")}),
         .type = ft802Management, .subType = mgmtftAuth, .flags = {fcfIBSS, fcfProtected},
         .duration = 314, .ra = kA, .ta = kB, .da = kA, .sa = kC, .bssid = kB,
         .sequence = 25, .layerSize = 24, .next = hdrPayload},
        {.name = "management subtype 6",
         .bytes = Cat({Hex("60 00 00 00"), kAddr123, Hex("f0 00")}),
         .type = ft802Management, .subType = mgmtftNone, .flags = {fcfIBSS},
         .ra = kA, .ta = kB, .da = kA, .sa = kC, .bssid = kB,
         .sequence = 15, .layerSize = 24, .next = hdr802dot11Management},
    };
    for (const tExpected& e : cases) ExpectHeader(e);
}

// A 24-byte header with frame control Fc and flag byte G, and a body.
tBytes Header(uint8_t Fc, uint8_t G) {
    return Cat({tBytes{Fc, G, 0x2c, 0x00}, kAddr123, Hex("00 00"), kLLC});
}

TEST(Dot11HeaderParser, FrameControlEdgeCases) {
    {
        SCOPED_TRACE("data frame, flag byte 0x42");
        const tBytes frame = Cat(kCarrier, Header(0x08, 0x42));
        auto p = Make<tParser>(frame, kAt);
        ASSERT_EQ(p->parse(), prSuccess);
        EXPECT_EQ(p->FrameType(), ft802Data);
        EXPECT_EQ(p->HeaderFlags(), (tFlags{fcfFromAP, fcfProtected}));
        EXPECT_EQ(p->NextAnchor(), (tProtocolAnchor{hdrPayload, kAt + 24}));
    }
    {
        SCOPED_TRACE("beacon 0x80");
        const tBytes frame = Header(0x80, 0x00);
        auto p = Make<tParser>(frame);
        ASSERT_EQ(p->parse(), prSuccess);
        EXPECT_EQ(p->FrameType(), ft802Management);
        EXPECT_EQ(p->FrameSubType(), mgmtftBeacon);
        EXPECT_EQ(p->NextAnchor(), (tProtocolAnchor{hdr802dot11Management, 24}));
    }
    {
        SCOPED_TRACE("management with the order bit");
        const tBytes frame = Cat(Header(0x80, 0x80), Hex("11 22 33 44"));
        auto p = Make<tParser>(frame);
        ASSERT_EQ(p->parse(), prSuccess);
        EXPECT_EQ(p->LayerSize(), 28);
        EXPECT_EQ(p->HTControl(), 0x0003aaaau);  // the four bytes after sequence control
        EXPECT_EQ(p->NextAnchor(), (tProtocolAnchor{hdr802dot11Management, 28}));
    }
    {
        // Version bits are reported as they stand.
        SCOPED_TRACE("version 2");
        const tBytes frame = Header(0x82, 0x00);
        auto p = Make<tParser>(frame);
        ASSERT_EQ(p->parse(), prSuccess);
        EXPECT_EQ(p->Version(), 2);
        EXPECT_EQ(p->FrameSubType(), mgmtftBeacon);
    }
    // The reserved type 3: only the frame control is decoded, no next layer is named,
    // whatever follows (here a single byte).
    for (const tBytes& frame : {Hex("0c"), Header(0xfd, 0xff)}) {
        SCOPED_TRACE(::testing::PrintToString(frame));
        auto p = Make<tParser>(frame);
        ASSERT_EQ(p->parse(), prSuccess);
        EXPECT_EQ(p->FrameType(), ft802None);
        EXPECT_EQ(p->FrameSubType(), mgmtftNone);
        EXPECT_EQ(p->Version(), frame[0] & 3);
        EXPECT_TRUE(p->HeaderFlags().empty());
        EXPECT_EQ(p->LayerSize(), 0);
        EXPECT_EQ(p->NextAnchor(), kNoAnchor);
    }
}

TEST(Dot11HeaderParser, SubTypeTable) {
    const t802dot11FrameSubType management[16] = {
        mgmtftAssocReq, mgmtftAssocResp, mgmtftReassocReq, mgmtftReassocResp, mgmtftProbeReq,
        mgmtftProbeResp, mgmtftNone, mgmtftNone, mgmtftBeacon, mgmtftATIM, mgmtftDisassoc,
        mgmtftAuth, mgmtftDeAuth, mgmtftAction, mgmtftActionNoAck, mgmtftNone};
    const t802dot11FrameSubType control[16] = {
        ctrlftNone, ctrlftNone, ctrlftNone, ctrlftNone, ctrlftNone, ctrlftNone, ctrlftNone,
        ctrlWrapper, ctrlftBlockAckReq, ctrlftBlockAck, ctrlftPSPoll, ctrlftRTS, ctrlftCTS,
        ctrlftACK, ctrlftCFend, ctrlftCFEndAck};
    const t802dot11FrameSubType data[16] = {
        dftData, dftDataCFAck, dftDataCFPoll, dftDataCFAckCFPoll, dftNull, dftCFAck, dftCFPoll,
        dftCFAckCFPoll, dftQoSData, dftQoSDataCFAck, dftQoSDataCFPoll, dftQoSCFAckCFPoll,
        dftQoSNull, dftNone, dftQoSCFPollNoData, dftQoSCFAckNoData};
    // Next layer of a data frame of each subtype, unprotected: the subtypes without data
    // (Null, CF-Ack, CF-Poll, CF-Ack+CF-Poll, their QoS forms, and reserved 13) end the walk.
    const int32_t dataNext[16] = {
        hdrLLC, hdrLLC, hdrLLC, hdrLLC, 59, 59, 59, 59,
        hdrLLC, hdrLLC, hdrLLC, hdrLLC, 59, 59, 59, 59};
    const struct {
        uint8_t typeBits;
        t802dot11FrameType type;
        const t802dot11FrameSubType* subTypes;
    } types[] = {{0, ft802Management, management}, {1, ft802Control, control}, {2, ft802Data, data}};
    for (const auto& t : types) {
        for (uint8_t s = 0; s < 16; ++s) {
            const uint8_t fc = static_cast<uint8_t>(s << 4 | t.typeBits << 2);
            SCOPED_TRACE(fc);
            // QoS data subtypes carry their QoS control field (zero) before the body.
            const bool qos = t.type == ft802Data && s >= 8;
            const tBytes frame = Cat({tBytes{fc, 0x00, 0x2c, 0x00}, kAddr123, Hex("00 00"),
                                      qos ? Hex("00 00") : tBytes{}, kLLC, Hex("00 00 00 00")});
            auto p = Make<tParser>(frame);
            ASSERT_EQ(p->parse(), prSuccess);
            EXPECT_EQ(p->FrameType(), t.type);
            EXPECT_EQ(p->FrameSubType(), t.subTypes[s]);
            if (t.type == ft802Data) {
                EXPECT_EQ(p->NextAnchor().HeaderType, dataNext[s]);
                EXPECT_EQ(p->LayerSize(), s >= 8 ? 26 : 24);
                // Protected frames without data still carry no body.
                const tBytes prot = Cat(Header(fc, 0x40), Hex("00 00 00 00"));
                auto q = Make<tParser>(prot);
                ASSERT_EQ(q->parse(), prSuccess);
                EXPECT_EQ(q->NextAnchor().HeaderType, dataNext[s] == hdrLLC ? hdrPayload : 59);
            }
        }
    }
}

// Every flag byte: the DS bits give exactly one of the first four flags, bits 2 to 7 the
// other six; management, control and data frames read them alike.
TEST(Dot11HeaderParser, FlagByte) {
    const t802dot11HeaderFCFFlag ds[4] = {fcfIBSS, fcfToAP, fcfFromAP, fcfWDS};
    const t802dot11HeaderFCFFlag others[6] = {fcfMoreFragments, fcfRetry, fcfPwrMgmt,
                                              fcfMoreData, fcfProtected, fcfOrdered};
    for (const uint8_t fc : {0x80, 0xd4, 0x08}) {
        for (int g = 0; g < 256; ++g) {
            SCOPED_TRACE(::testing::Message() << "fc " << int{fc} << " flags " << g);
            tFlags expected{ds[g & 3]};
            for (int bit = 2; bit < 8; ++bit) {
                if (g & (1 << bit)) expected.add(others[bit - 2]);
            }
            // Long enough for the longest data header.
            const tBytes frame = Cat({Header(fc, static_cast<uint8_t>(g)), Hex("00 00 00 00")});
            auto p = Make<tParser>(frame);
            ASSERT_EQ(p->parse(), prSuccess);
            EXPECT_EQ(p->HeaderFlags(), expected);
        }
    }
}

// CAPWAP data over UDP 5247 with the T bit: tshark (capwap.swap_fc on, its default) shows
// the exchanged frame control 00 08 as a data frame with flags 0x00 and LLC right after
// the 24-byte header.
TEST(Dot11HeaderParser, OverCAPWAPTheFrameControlBytesAreExchanged) {
    const tBytes capwap = Hex("00 10 43 00 00 00 00 00");
    const tBytes frame = Cat({capwap, Hex("00 08 2c 00"), kAddr123, Hex("10 00"), kLLC});
    auto p = Make<tParser>(frame, 8);
    p->setParentAnchor({hdrCAPWAP, 0});
    ASSERT_EQ(p->parse(), prSuccess);
    EXPECT_TRUE(p->isOverCAPWAP());
    EXPECT_EQ(p->FrameType(), ft802Data);
    EXPECT_EQ(p->FrameSubType(), dftData);
    EXPECT_EQ(p->HeaderFlags(), (tFlags{fcfIBSS}));
    EXPECT_EQ(Mac(p->DestinationAddress()), kA);
    EXPECT_EQ(Mac(p->SourceAddress()), kB);
    EXPECT_EQ(Mac(p->BSSId()), kC);
    EXPECT_EQ(p->SequenceNumber(), 1);
    EXPECT_EQ(p->NextAnchor(), (tProtocolAnchor{hdrLLC, 8 + 24}));

    // Below any other layer the same bytes are an association request with the retry bit.
    for (const int32_t parent : {0, hdrTZSP, hdrUDP}) {
        SCOPED_TRACE(parent);
        auto q = Make<tParser>(frame, 8);
        q->setParentAnchor({parent, 0});
        ASSERT_EQ(q->parse(), prSuccess);
        EXPECT_FALSE(q->isOverCAPWAP());
        EXPECT_EQ(q->FrameType(), ft802Management);
        EXPECT_EQ(q->FrameSubType(), mgmtftAssocReq);
        EXPECT_EQ(q->HeaderFlags(), (tFlags{fcfIBSS, fcfRetry}));
        EXPECT_EQ(q->NextAnchor(), (tProtocolAnchor{hdr802dot11Management, 8 + 24}));
    }

    // The exchanged flag byte decides the header length too: four-address QoS data with
    // HT control (flag byte 0x83 first, then frame control 0x88).
    const tBytes wds = Cat({Hex("83 88 2c 00"), kAddr123, Hex("60 00"), kAddr4,
                            Hex("06 00 03 00 0c 80"), kLLC});
    auto w = Make<tParser>(wds);
    w->setParentAnchor({hdrCAPWAP, 0});
    ASSERT_EQ(w->parse(), prSuccess);
    EXPECT_EQ(w->FrameSubType(), dftQoSData);
    EXPECT_EQ(w->HeaderFlags(), (tFlags{fcfWDS, fcfOrdered}));
    EXPECT_EQ(Mac(w->Address4()), kD);
    EXPECT_EQ(w->HTControl(), 0x800c0003u);
    EXPECT_EQ(w->NextAnchor(), (tProtocolAnchor{hdrLLC, 36}));

    // Exact-size prefixes: the frame control is the second byte, so one byte is too few
    // even to learn the type.
    const struct {
        tBytes full;
        size_t needed;
    } prefixes[] = {{wds, 36}, {Hex("00 0c"), 2}, {Hex("00 d4 00 00 00 11 22 33 44 01"), 10}};
    for (const auto& f : prefixes) {
        for (size_t cut = 0; cut <= f.needed; ++cut) {
            SCOPED_TRACE(::testing::Message() << "needed " << f.needed << " cut " << cut);
            const tBytes prefix(f.full.begin(), f.full.begin() + static_cast<ptrdiff_t>(cut));
            auto c = Make<tParser>(prefix);
            c->setParentAnchor({hdrCAPWAP, 0});
            EXPECT_EQ(c->parse(), cut < f.needed ? prFailUndersize : prSuccess);
            if (cut < f.needed) {
                EXPECT_EQ(c->NextAnchor(), kNoAnchor);
            }
        }
    }
}

// Each header needs all its bytes; every shorter prefix, in a buffer of exactly its size,
// fails without a next layer.
TEST(Dot11HeaderParser, UndersizedHeaders) {
    const struct {
        const char* name;
        tBytes frame;
        int32_t needed;
    } cases[] = {
        {"management", Header(0x80, 0x00), 24},
        {"management with HT control", Cat(Header(0xd0, 0x80), Hex("01 02 03 04")), 28},
        {"control", Hex("b4 00 9e 00 00 11 22 33 44 01 00 11 22 33 44 02"), 10},
        {"data", Header(0x08, 0x02), 24},
        {"data with the order bit, no QoS", Header(0x08, 0x80), 24},
        {"four-address data", Cat({Header(0x08, 0x03), kAddr4}), 30},
        {"QoS data", Header(0x88, 0x01), 26},
        {"QoS data with HT control", Header(0x88, 0x81), 30},
        {"four-address QoS data", Cat({Header(0x88, 0x03), kAddr4}), 32},
        {"four-address QoS data with HT control", Cat({Header(0x88, 0x83), kAddr4}), 36},
        {"QoS null with HT control", Header(0xc8, 0x81), 30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GE(static_cast<int32_t>(c.frame.size()), c.needed);
        ExpectPrefixesFail<tParser>(c.frame, c.needed, prFailUndersize);
    }
    // A header offset at or past the captured end.
    const tBytes frame = Header(0x08, 0x00);
    for (const int32_t at : {static_cast<int32_t>(frame.size()), 1000, -1}) {
        SCOPED_TRACE(at);
        auto p = Make<tParser>(frame, at);
        EXPECT_EQ(p->parse(), prFailUndersize);
        EXPECT_EQ(p->NextAnchor(), kNoAnchor);
    }
}

TEST(Dot11HeaderParser, DurationIsWritable) {
    const tBytes frame = Header(0x08, 0x00);
    auto p = Make<tParser>(frame);
    ASSERT_EQ(p->parse(), prSuccess);
    EXPECT_EQ(p->Duration(), 44);
    p->setDuration(7);
    EXPECT_EQ(p->Duration(), 7);
}

// Random headers in exactly-sized buffers, with and without CAPWAP below: no overrun, and
// a header that parses names its next layer right after LayerSize captured bytes.
TEST(Dot11HeaderParser, RandomFramesStayInBounds) {
    std::mt19937 rng(0x802);
    for (int round = 0; round < 5000; ++round) {
        const size_t length = rng() % 44;
        tBytes frame(length);
        for (uint8_t& b : frame) b = static_cast<uint8_t>(rng());
        auto p = Make<tParser>(frame);
        if (round % 2) p->setParentAnchor({hdrCAPWAP, 0});
        const tParseResult result = p->parse();
        ASSERT_TRUE(result == prSuccess || result == prFailUndersize) << round;
        if (result != prSuccess || p->FrameType() == ft802None) {
            EXPECT_EQ(p->NextAnchor(), kNoAnchor);
            continue;
        }
        EXPECT_LE(p->LayerSize(), static_cast<int32_t>(length));
        EXPECT_EQ(p->NextAnchor().Offset, p->LayerSize());
    }
}

}  // namespace
}  // namespace morwick
