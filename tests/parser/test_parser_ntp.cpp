#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "base/datetime.h"
#include "base/timestamps.h"
#include "parser/parser_ntp.h"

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

// The UDP ports before the NTP message, so that offsets are seen to be absolute.
const tBytes kLead = Hex("00 7b 00 7b");
constexpr int32_t kAt = 4;

tFrameTimeStamp TS(int Year, int Month, int Day, int Hour, int Minute, int Second,
                   int32_t Nanoseconds) {
    return tFrameTimeStamp{tDateTime::Encode(Year, Month, Day, Hour, Minute, Second), Nanoseconds};
}
// An NTP time stamp of 0 (not set) is the NTP epoch itself.
const tFrameTimeStamp kUnset = TS(1900, 1, 1, 0, 0, 0, 0);

// The UDP payloads of real frames, values as tshark shows them (ntp.flags.li/vn/mode,
// ntp.stratum, ntp.ppoll, ntp.precision, ntp.rootdelay, ntp.rootdispersion, ntp.refid,
// ntp.reftime, ntp.org, ntp.rec, ntp.xmt; tshark shows time stamps of 0 as NULL).
TEST(NTPParser, DecodesRealMessages) {
    struct tCase {
        const char* name;
        tBytes ntp;
        tNTPLeapIndicator leap;
        uint8_t version;
        tNTPMode mode;
        uint8_t stratum;
        uint8_t poll;
        int precisionExponent;  // the precision byte as a signed number
        tNTPShortFormat rootDelay;
        tNTPShortFormat rootDispersion;
        uint32_t referenceID;
        tFrameTimeStamp reference, origin, receive, transmit;
    } cases[] = {
        // Followed by a key id and a 20-byte digest, which the layer leaves to the trailer.
        {"ntp.pcap frame 1, client",
         Hex("23000020000000000000000000000000000000000000000000000000000000000000000000000000"
             "a4b39cd101fb24bf0000000857ea530f6d74350cc5286bfec1ab8ca747c73584"),
         nliNoWarning, 4, ntmClient, 0, 0, 32, {0, 0}, {0, 0}, 0,
         kUnset, kUnset, kUnset, TS(1987, 7, 25, 21, 8, 33, 7738396)},
        // Followed by a key id of 0 (a crypto-NAK).
        {"ntp.pcap frame 2, server",
         Hex("e40003e9000000000000005a535445500000000000000000a4b39cd101fb24bfdcf25a3984199119"
             "dcf25a39841d6dc500000000"),
         nliUnknown, 4, ntmServer, 0, 3, -23, {0, 0}, {0, 90}, 0x53544550,
         kUnset, TS(1987, 7, 25, 21, 8, 33, 7738396), TS(2017, 6, 19, 14, 12, 9, 516015118),
         TS(2017, 6, 19, 14, 12, 9, 516074047)},
        {"ntp.pcap frame 4, server",
         Hex("240200e9000027cf000000670a051b0adcf25be5b86d5655ae9d0aa81b8971a7dcf25be67e92d240"
             "dcf25be67e9a9fc900000008629990a7fc22cc8467dd88b7af2d220dbe3287d6"),
         nliNoWarning, 4, ntmServer, 2, 0, -23, {0, 10191}, {0, 103}, 0x0A051B0A,
         TS(2017, 6, 19, 14, 19, 17, 720418353), TS(1992, 10, 31, 13, 37, 44, 107565978),
         TS(2017, 6, 19, 14, 19, 18, 494427815), TS(2017, 6, 19, 14, 19, 18, 494546877)},
        // Root delay and dispersion of one second (tshark: 65536, i.e. 1.000000 seconds).
        {"ntp.pcap frame 5, client",
         Hex("e30003fa000100000001000000000000000000000000000000000000000000000000000000000000"
             "dcf25cbe7d0d94f5"),
         nliUnknown, 4, ntmClient, 0, 3, -6, {1, 0}, {1, 0}, 0,
         kUnset, kUnset, kUnset, TS(2017, 6, 19, 14, 22, 54, 488488492)},
        // Reference id "INIT".
        {"ntp.pcap frame 7, client",
         Hex("e30006e70000000000000000494e4954000000000000000000000000000000000000000000000000"
             "dcf26270cd03ed4f00000008d5378a09c04da845732097104348843a"),
         nliUnknown, 4, ntmClient, 0, 6, -25, {0, 0}, {0, 0}, 0x494E4954,
         kUnset, kUnset, kUnset, TS(2017, 6, 19, 14, 47, 12, 800841171)},
        {"ntp-time.pcap frame 2, server",
         Hex("240208e8000000150000095284c707c9dd47fb3a567637c0dd47fff4edb0ccbcdd47fff4ee0f4743"
             "dd47fff4ee1119cf"),
         nliNoWarning, 4, ntmServer, 2, 8, -24, {0, 21}, {0, 2386}, 0x84C707C9,
         TS(2017, 8, 23, 13, 1, 46, 337741360), TS(2017, 8, 23, 13, 21, 56, 928478999),
         TS(2017, 8, 23, 13, 21, 56, 929920629), TS(2017, 8, 23, 13, 21, 56, 929948437)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const tBytes frame = Cat(kLead, c.ntp);
        auto p = Make<tNTPParser>(frame, kAt);
        EXPECT_TRUE(p->checkIsPlausible());
        ASSERT_EQ(p->parse(), prSuccess);
        EXPECT_EQ(p->OSILayer(), 5);
        EXPECT_EQ(p->LeapIndicator(), c.leap);
        EXPECT_EQ(p->VersionNumber(), c.version);
        EXPECT_EQ(p->NTPMode(), c.mode);
        EXPECT_EQ(p->Stratum(), c.stratum);
        EXPECT_EQ(p->Poll(), c.poll);
        EXPECT_EQ(p->Precision(), std::ldexp(1.0, c.precisionExponent));
        EXPECT_EQ(p->RootDelay(), c.rootDelay);
        EXPECT_EQ(p->RootDispersion(), c.rootDispersion);
        EXPECT_EQ(p->ReferenceID(), c.referenceID);
        EXPECT_EQ(p->ReferenceTimestamp(), c.reference);
        EXPECT_EQ(p->OriginTimestamp(), c.origin);
        EXPECT_EQ(p->ReceiveTimestamp(), c.receive);
        EXPECT_EQ(p->TransmitTimestamp(), c.transmit);
        // The header only; key id and digest are left to the trailer.
        EXPECT_EQ(p->LayerSize(), 48);
        EXPECT_EQ(p->NextAnchor(), (tProtocolAnchor{hdrNoNextHeader, kAt + 48}));
        EXPECT_FALSE(p->HoldsHeapMemory());
    }
}

TEST(NTPParser, RootDelayInSeconds) {
    // ntp.pcap frame 4: tshark shows a root delay of 0.155502 and a dispersion of
    // 0.001572 seconds.
    const tBytes ntp = Hex("240200e9000027cf000000670a051b0adcf25be5b86d5655ae9d0aa81b8971a7"
                           "dcf25be67e92d240dcf25be67e9a9fc9");
    auto p = Make<tNTPParser>(ntp);
    ASSERT_EQ(p->parse(), prSuccess);
    EXPECT_NEAR(p->RootDelay().asDouble(), 0.155502, 5e-7);
    EXPECT_NEAR(p->RootDispersion().asDouble(), 0.001572, 5e-7);
}

// Leap indicator, version and mode from the first byte (crafted headers, otherwise zero).
TEST(NTPParser, FirstByteFields) {
    struct tCase {
        uint8_t first;
        tNTPLeapIndicator leap;
        uint8_t version;
        tNTPMode mode;
    } cases[] = {
        {0x23, nliNoWarning, 4, ntmClient},
        {0x18, nliNoWarning, 3, ntmReserved},
        {0x59, nli61Seconds, 3, ntmSymActive},
        {0x9A, nli59Seconds, 3, ntSymPassive},
        {0xDC, nliUnknown, 3, ntmServer},
        {0x25, nliNoWarning, 4, ntmBroadcast},
        {0x26, nliNoWarning, 4, ntmNTPControlMsg},
        {0x27, nliNoWarning, 4, ntmReservedPrivate},
        {0x3B, nliNoWarning, 7, ntmClient},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int{c.first});
        tBytes ntp(48, 0);
        ntp[0] = c.first;
        auto p = Make<tNTPParser>(ntp);
        EXPECT_TRUE(p->checkIsPlausible());
        ASSERT_EQ(p->parse(), prSuccess);
        EXPECT_EQ(p->LeapIndicator(), c.leap);
        EXPECT_EQ(p->VersionNumber(), c.version);
        EXPECT_EQ(p->NTPMode(), c.mode);
    }
}

// The precision byte is a signed power of two.
TEST(NTPParser, PrecisionIsSignedPowerOfTwo) {
    struct tCase {
        uint8_t byte;
        double seconds;
    } cases[] = {
        {0xEC, 1.0 / (1 << 20)},
        {0x00, 1.0},
        {0x01, 2.0},
        {0xFF, 0.5},
        {0x7F, std::ldexp(1.0, 127)},
        {0x80, std::ldexp(1.0, -128)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int{c.byte});
        tBytes ntp(48, 0);
        ntp[0] = 0x23;
        ntp[3] = c.byte;
        auto p = Make<tNTPParser>(ntp);
        ASSERT_EQ(p->parse(), prSuccess);
        EXPECT_EQ(p->Precision(), c.seconds);
    }
}

TEST(NTPParser, TimeStampsCountFrom1900) {
    tBytes ntp(48, 0);
    ntp[0] = 0x23;
    // Reference: seconds 0, fraction one half.
    const tBytes half = Hex("00000000 80000000");
    std::copy(half.begin(), half.end(), ntp.begin() + 16);
    // Origin: the last second of the first NTP era.
    const tBytes last = Hex("ffffffff 00000000");
    std::copy(last.begin(), last.end(), ntp.begin() + 24);
    // Receive: seconds with the top bit clear are taken in the first era (1957); tshark,
    // following RFC 4330, reads this value (ntp.pcap frame 3) in the second era, as
    // Mar 22, 2093 03:56:41.
    const tBytes early = Hex("6b70caf9 00000000");
    std::copy(early.begin(), early.end(), ntp.begin() + 32);
    auto p = Make<tNTPParser>(ntp);
    ASSERT_EQ(p->parse(), prSuccess);
    EXPECT_EQ(p->ReferenceTimestamp(), TS(1900, 1, 1, 0, 0, 0, 500000000));
    EXPECT_EQ(p->OriginTimestamp(), TS(2036, 2, 7, 6, 28, 15, 0));
    EXPECT_EQ(p->ReceiveTimestamp(), TS(1957, 2, 13, 21, 28, 25, 0));
    EXPECT_EQ(p->TransmitTimestamp(), kUnset);
}

TEST(NTPParser, PlausibleFromVersion3With48Bytes) {
    struct tCase {
        const char* name;
        tBytes bytes;
        int32_t at;
        bool plausible;
    } cases[] = {
        {"version 4, 48 bytes", Cat(Hex("23"), tBytes(47, 0)), 0, true},
        {"version 3", Cat(Hex("1b"), tBytes(47, 0)), 0, true},
        {"version 2", Cat(Hex("13"), tBytes(47, 0)), 0, false},
        {"version 1", Cat(Hex("0b"), tBytes(47, 0)), 0, false},
        {"version 7", Cat(Hex("3b"), tBytes(47, 0)), 0, true},
        {"version 0, all other bits set", Cat(Hex("c7"), tBytes(47, 0)), 0, false},
        {"47 bytes", Cat(Hex("23"), tBytes(46, 0)), 0, false},
        {"48 bytes from the header, not from the frame start",
         Cat({kLead, Hex("23"), tBytes(46, 0)}), kAt, false},
        {"nothing", Hex(""), 0, false},
        // ntp-mode7.pcap frame 1: a version 2 private (mode 7) request of 192 bytes, all
        // zero after the first four.
        {"ntp-mode7.pcap frame 1",
         Cat(Hex("1700031c"), tBytes(188, 0)), 0, false},
        // ntp-control.pcap frame 1: a version 2 control message of 12 bytes.
        {"ntp-control.pcap frame 1", Hex("160200440000000000000000"), 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Make<tNTPParser>(c.bytes, c.at)->checkIsPlausible(), c.plausible);
    }
}

TEST(NTPParser, ShortMessageFails) {
    const tBytes full = Hex("240208e8000000150000095284c707c9dd47fb3a567637c0dd47fff4edb0ccbc"
                            "dd47fff4ee0f4743dd47fff4ee1119cf");
    ExpectPrefixesFail<tNTPParser>(full, 48, prFailUndersize);
    const tBytes short47(full.begin(), full.begin() + 47);
    auto p = Make<tNTPParser>(short47);
    EXPECT_EQ(p->parse(), prFailUndersize);
    EXPECT_EQ(p->OSILayer(), 5);
    EXPECT_EQ(p->Stratum(), 0);
}

}  // namespace
}  // namespace morwick
