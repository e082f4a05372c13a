#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/checksums.h"
#include "base/chunk.h"
#include "parser/parser_icmpv6.h"
#include "parser/parser_ipv6.h"

#include "support/bytes.h"

namespace morwick {
namespace {

using test::tBytes;

using test::Cat;
using test::Hex;

constexpr int64_t kFrameIndex = 42;
// The messages are put behind four bytes of something else, so offsets are checked.
constexpr int32_t kAt = 4;

tBytes Framed(const tBytes& message) { return Cat(Hex("ee ee ee ee"), message); }

// The parse master passes the IP payload length as section length.
std::unique_ptr<tICMPv6Parser> Make(const tBytes& data, int32_t offset, int32_t section,
                                    int32_t extraWire = 0) {
    const auto n = static_cast<int32_t>(data.size());
    return std::make_unique<tICMPv6Parser>(data.data(), offset, n, n + extraWire, section, kFrameIndex);
}

// A message behind the filler, its section exactly the message.
std::unique_ptr<tICMPv6Parser> MakeFramed(const tBytes& frame) {
    return Make(frame, kAt, static_cast<int32_t>(frame.size()) - kAt);
}

tIPv6Address Addr(std::string_view text, uint8_t prefix = 64) {
    tIPv6Address a;
    a.setValueFromString(text, prefix);
    return a;
}

tMACAddress Mac(std::string_view text) {
    tMACAddress m;
    m.setfromString(text, ":");
    return m;
}

tIPv6PseudoHeader Pseudo(std::string_view source, std::string_view destination, size_t length) {
    tIPv6PseudoHeader h;
    h.Source = Addr(source).ValueAsWordStruct;
    h.Destination = Addr(destination).ValueAsWordStruct;
    h.L4Length = static_cast<uint32_t>(length);
    h.NextHeader = 58;
    return h;
}

std::vector<int> OptionTypes(const tICMPv6Parser& p) {
    std::vector<int> types;
    for (const auto& o : p.OptionList()) types.push_back(o.option_type);
    return types;
}

std::vector<std::string> Names(const tICMPv6NDOption& o) {
    std::vector<std::string> names;
    for (const auto& n : o.DNSDomainNameList) names.push_back(n.FullFQDN);
    return names;
}

// ---- Messages from real captures; "built" ones were made for these tests with
// text2pcap. tshark decodes each as stated and finds its checksum correct. ----

// icmpv6.pcap frame 1: router advertisement with prefix, RDNSS, DNSSL, MTU, source
// link-layer address, advertisement interval and home agent options.
// fe80::b299:28ff:fec8:d66c -> ff02::1.
constexpr const char* kRA =
    "86 00 24 01 40 20 00 0f 00 00 00 00 00 00 00 00 03 04 48 c0 00 27 8d 00 00 09 3a 80"
    "00 00 00 00 22 22 33 33 44 44 55 55 66 00 00 00 00 00 00 00 19 05 00 00 00 00 00 05"
    "ab cd 00 00 00 00 00 00 00 00 00 00 00 00 ef ef 12 34 56 78 00 00 00 00 00 00 00 00"
    "00 00 00 01 1f 07 00 00 00 00 00 05 07 65 78 61 6d 70 6c 65 03 63 6f 6d 00 07 65 78"
    "61 6d 70 6c 65 03 6f 72 67 00 04 64 6f 6d 31 04 64 6f 6d 32 03 74 6c 64 00 00 00 00"
    "00 00 00 00 05 01 00 00 00 00 00 64 01 01 b0 99 28 c8 d6 6c 07 01 00 00 00 00 13 88"
    "08 01 00 00 c3 51 00 0f";
// icmpv6-ra-pref64.pcap frame 1: router advertisement with source link-layer address,
// prefix and PREF64 options. fe80::e015:81ff:feb4:b945 -> ff02::1.
constexpr const char* kRAPref64 =
    "86 00 15 e8 50 40 01 f4 00 00 00 00 00 00 00 00 01 01 e2 15 81 b4 b9 45 03 04 40 80"
    "00 00 0e 10 00 00 07 08 00 00 00 00 20 01 0d b8 00 cc 00 dd 00 00 00 00 00 00 00 00"
    "26 02 00 00 20 01 0d b8 00 01 00 64 ff 9b 00 00";
// Built: router advertisement with a prefix and an MTU option. fe80::1 -> ff02::1.
constexpr const char* kRAPrefixMTU =
    "86 00 b5 25 40 88 07 08 00 00 75 30 00 00 03 e8 03 04 40 e0 00 01 51 80 00 00 38 40"
    "00 00 00 00 20 01 0d b8 00 05 00 00 00 00 00 00 00 00 00 00 05 01 00 00 00 00 05 d4";
// dcb_ets.pcap frame 9: router solicitation with source link-layer address.
// fe80::a00:27ff:fe46:e884 -> ff02::2.
constexpr const char* kRS = "85 00 4b 98 00 00 00 00 01 01 08 00 27 46 e8 84";
// dcb_ets.pcap frame 8: neighbour solicitation without options. :: -> ff02::1:ff46:e884.
constexpr const char* kNS =
    "87 00 7a 91 00 00 00 00 fe 80 00 00 00 00 00 00 0a 00 27 ff fe 46 e8 84";
// icmpv6-ns-nonce.pcap frame 1: neighbour solicitation with a nonce option.
// :: -> ff02::1:ffe1:f.
constexpr const char* kNSNonce =
    "87 00 56 6e 00 00 00 00 fe 80 00 00 00 00 00 00 54 6f f7 ff fe e1 00 0f 0e 01 60 69"
    "60 4c 0a aa";
// Built: neighbour advertisement (router, solicited, override) with target link-layer
// address. fe80::200:ff:fe00:1 -> fe80::200:ff:fe00:2.
constexpr const char* kNA =
    "88 00 66 3a e0 00 00 00 20 01 0d b8 00 00 00 00 00 00 00 00 00 00 00 01 02 01 02 00"
    "00 00 00 aa";
// ipv6-srh-ext-header.pcap frame 1: echo request with 56 data bytes, behind a segment
// routing header and an inner IPv6 header a:b:c:12::1 -> b2::2.
constexpr const char* kEchoRequest =
    "80 00 63 5e 06 ee 00 01 03 c5 47 5a 00 00 00 00 0a 5e 00 00 00 00 00 00 10 11 12 13"
    "14 15 16 17 18 19 1a 1b 1c 1d 1e 1f 20 21 22 23 24 25 26 27 28 29 2a 2b 2c 2d 2e 2f"
    "30 31 32 33 34 35 36 37";
// Built: echo reply with 8 data bytes. 2001:db8::1 -> 2001:db8::10.
constexpr const char* kEchoReply = "81 00 4f 91 1f 2e 00 07 6d 6f 72 77 69 63 6b 21";
// Built: packet too big, MTU 1280, quoting a UDP datagram. 2001:db8::1 -> 2001:db8::10.
constexpr const char* kPacketTooBig =
    "02 00 fb a5 00 00 05 00 60 00 00 00 00 10 11 ff 20 01 0d b8 00 00 00 00 00 00 00 00"
    "00 00 00 10 20 01 0d b8 00 01 00 00 00 00 00 00 00 00 00 20 c3 50 00 35 00 10 00 00"
    "01 02 03 04 05 06 07 08";
// Built: port unreachable quoting the same datagram. 2001:db8:1::20 -> 2001:db8::10.
constexpr const char* kPortUnreachable =
    "01 04 01 82 00 00 00 00 60 00 00 00 00 10 11 ff 20 01 0d b8 00 00 00 00 00 00 00 00"
    "00 00 00 10 20 01 0d b8 00 01 00 00 00 00 00 00 00 00 00 20 c3 50 00 35 00 10 00 00"
    "01 02 03 04 05 06 07 08";
// icmpv6-rfc7112.pcap frame 1: parameter problem, code 3, pointer 48.
// 2001:630:42:110:2a0:98ff:fe15:ece7 -> 2001:630:42:110:ae1f:6bff:fe46:9eda.
constexpr const char* kParameterProblem =
    "04 03 99 4c 00 00 00 30 60 00 00 00 00 18 2c 40 20 01 06 30 00 42 01 10 ae 1f 6b ff"
    "fe 46 9e da 20 01 06 30 00 42 01 10 02 a0 98 ff fe 15 ec e7 29 00 00 01 00 00 d6 b1"
    "62 27 60 5c 78 30 30 5c 78 30 30 5c 78 30 30 5c";
// Built: redirect with a target link-layer address option, then the redirected header
// (as Linux sends them). fe80::1 -> fe80::200:ff:fe00:10.
constexpr const char* kRedirect =
    "89 00 f9 f9 00 00 00 00 fe 80 00 00 00 00 00 00 00 00 00 00 00 00 00 01 20 01 0d b8"
    "00 01 00 00 00 00 00 00 00 00 00 20 02 01 00 00 0c 9f f0 01 04 08 00 00 00 00 00 00"
    "60 00 00 00 00 0c 11 ff 20 01 0d b8 00 00 00 00 00 00 00 00 00 00 00 10 20 01 0d b8"
    "00 01 00 00 00 00 00 00 00 00 00 20 c3 50 00 35 00 0c 00 00 ab cd 12 34 00 00 00 00";
// icmpv6.pcap frame 2: multicast listener report v2.
// fe80::215:17ff:fecc:e546 -> ff02::16.
constexpr const char* kMLDReport =
    "8f 00 1f c5 00 00 00 01 04 00 00 00 ff 02 00 00 00 00 00 00 00 00 0d b8 11 22 33 44";

constexpr int32_t kEndOfFrame = -1;

struct tFixture {
    const char* name;
    const char* hex;
    const char* source;       // of the IPv6 packet, for the pseudo header
    const char* destination;
    uint8_t type;
    uint8_t code;
    uint16_t checksum;
    int32_t next;
    int32_t nextOffset;       // from the message start, or kEndOfFrame
    size_t options;
    const char* quotedSource; // of the IPv6 header at the next anchor, "" for none
};

const tFixture kFixtures[] = {
    {"router advertisement", kRA, "fe80::b299:28ff:fec8:d66c", "ff02::1", 134, 0, 0x2401,
     hdrNoNextHeader, 176, 7, ""},
    {"router advertisement with PREF64", kRAPref64, "fe80::e015:81ff:feb4:b945", "ff02::1", 134, 0,
     0x15e8, hdrNoNextHeader, 72, 3, ""},
    {"router advertisement with prefix and MTU", kRAPrefixMTU, "fe80::1", "ff02::1", 134, 0, 0xb525,
     hdrNoNextHeader, 56, 2, ""},
    {"router solicitation", kRS, "fe80::a00:27ff:fe46:e884", "ff02::2", 133, 0, 0x4b98,
     hdrNoNextHeader, 16, 1, ""},
    {"neighbour solicitation", kNS, "::", "ff02::1:ff46:e884", 135, 0, 0x7a91, hdrNoNextHeader, 24, 0,
     ""},
    // Only router solicitations and advertisements and neighbour advertisements turn
    // "nothing known follows" into "nothing follows".
    {"neighbour solicitation with nonce", kNSNonce, "::", "ff02::1:ffe1:f", 135, 0, 0x566e,
     hdrInvalid, 32, 1, ""},
    {"neighbour advertisement", kNA, "fe80::200:ff:fe00:1", "fe80::200:ff:fe00:2", 136, 0, 0x663a,
     hdrNoNextHeader, 32, 1, ""},
    {"echo request", kEchoRequest, "a:b:c:12::1", "b2::2", 128, 0, 0x635e, hdrNoNextHeader,
     kEndOfFrame, 0, ""},
    {"echo reply", kEchoReply, "2001:db8::1", "2001:db8::10", 129, 0, 0x4f91, hdrNoNextHeader,
     kEndOfFrame, 0, ""},
    {"packet too big", kPacketTooBig, "2001:db8::1", "2001:db8::10", 2, 0, 0xfba5, hdrIPv6inIP, 8, 0,
     "2001:db8::10"},
    {"port unreachable", kPortUnreachable, "2001:db8:1::20", "2001:db8::10", 1, 4, 0x0182,
     hdrIPv6inIP, 8, 0, "2001:db8::10"},
    {"parameter problem", kParameterProblem, "2001:630:42:110:2a0:98ff:fe15:ece7",
     "2001:630:42:110:ae1f:6bff:fe46:9eda", 4, 3, 0x994c, hdrIPv6inIP, 8, 0,
     "2001:630:42:110:ae1f:6bff:fe46:9eda"},
    // The quoted packet starts 8 bytes into the redirected-header option (tshark shows it
    // there), after the target link-layer address option.
    {"redirect", kRedirect, "fe80::1", "fe80::200:ff:fe00:10", 137, 0, 0xf9f9, hdrIPv6inIP, 56, 2,
     "2001:db8::10"},
    {"multicast listener report", kMLDReport, "fe80::215:17ff:fecc:e546", "ff02::16", 143, 0, 0x1fc5,
     hdrInvalid, 8, 0, ""},
};

TEST(ICMPv6Parser, DecodesCapturedMessages) {
    for (const tFixture& f : kFixtures) {
        SCOPED_TRACE(f.name);
        const tBytes message = Hex(f.hex);
        const tBytes frame = Framed(message);
        const auto size = static_cast<int32_t>(message.size());
        auto p = MakeFramed(frame);
        EXPECT_TRUE(p->checkIsPlausible());
        ASSERT_EQ(p->parse(), prSuccess);
        EXPECT_EQ(p->OSILayer(), 4);
        EXPECT_EQ(p->LayerSize(), size);
        EXPECT_EQ(p->ICMPType(), f.type);
        EXPECT_EQ(p->ICMPCode(), f.code);
        EXPECT_EQ(p->Checksum(), f.checksum);
        const int32_t nextAt = f.nextOffset == kEndOfFrame ? static_cast<int32_t>(frame.size())
                                                           : kAt + f.nextOffset;
        EXPECT_EQ(p->NextAnchor(), (tProtocolAnchor{f.next, nextAt}));
        EXPECT_EQ(p->OptionList().size(), f.options);
        EXPECT_EQ(p->getDiagnosticMsgCount(), 0);

        // The checksum covers the pseudo header and the whole message, which already
        // holds any echo data.
        ASSERT_EQ(p->SectionBytes().size(), message.size());
        EXPECT_EQ(p->SectionBytes().data(), frame.data() + kAt);
        EXPECT_EQ(ICMPv6Checksum(Pseudo(f.source, f.destination, message.size()), p->SectionBytes(), {}),
                  f.checksum);
        EXPECT_EQ(p->HeaderAsWordBuffer(), BytesToBufferWords(message));

        if (*f.quotedSource) {
            tIPv6Parser quote(frame.data(), p->NextAnchor().Offset, static_cast<int32_t>(frame.size()),
                              static_cast<int32_t>(frame.size()), kFrameIndex);
            ASSERT_EQ(quote.parse(), prSuccess);
            EXPECT_EQ(quote.Version(), 6);
            EXPECT_EQ(quote.Source(), Addr(f.quotedSource));
        }
    }
}

// ---- Router advertisements and solicitations ----

TEST(ICMPv6Parser, RouterAdvertisementWithDNSOptions) {
    const tBytes frame = Framed(Hex(kRA));
    auto p = MakeFramed(frame);
    ASSERT_EQ(p->parse(), prSuccess);
    EXPECT_EQ(p->RAHopLimit(), 64);
    EXPECT_EQ(p->RAFlags(), tICMPv6RtrAdvtFlagSet{rfHomeAgent});
    EXPECT_EQ(p->RAPreference(), rpMedium);
    EXPECT_EQ(p->RALifeTime(), 15);
    EXPECT_EQ(p->RAReachableTime(), 0u);
    EXPECT_EQ(p->RARetransTimer(), 0u);
    EXPECT_EQ(p->RAMTU(), 100u);
    EXPECT_EQ(p->SourceLinkLayerAddress(), Mac("b0:99:28:c8:d6:6c"));
    EXPECT_EQ(p->TargetLinkLayerAddress(), tMACAddress{});

    ASSERT_EQ(OptionTypes(*p), (std::vector<int>{3, 25, 31, 5, 1, 7, 8}));
    const auto& o = p->OptionList();
    const int lengths[] = {32, 40, 56, 8, 8, 8, 8};
    for (size_t i = 0; i < o.size(); ++i) EXPECT_EQ(o[i].option_len, lengths[i]) << i;

    const tICMPv6NDOption& prefix = o[0];
    EXPECT_EQ(prefix.PrefixLength, 72);
    EXPECT_EQ(prefix.PrefixFlags, (tIPv6PrefixOptionFlagSet{poOnLink, poAutonomous}));
    EXPECT_EQ(prefix.PrefixReserved, 0);
    EXPECT_EQ(prefix.PrefixValidLifetime, 2592000u);
    EXPECT_EQ(prefix.PrefixPrefLifetime, 604800u);
    EXPECT_EQ(prefix.PrefixAddress, Addr("2222:3333:4444:5555:6600::", 72));

    const tICMPv6NDOption& servers = o[1];
    EXPECT_EQ(servers.DNSLifeTime, 5u);
    ASSERT_EQ(servers.DNSServerList.size(), 2u);
    EXPECT_EQ(servers.DNSServerList[0], Addr("abcd::efef"));
    EXPECT_EQ(servers.DNSServerList[1], Addr("1234:5678::1"));
    EXPECT_TRUE(servers.DNSDomainNameList.empty());

    const tICMPv6NDOption& search = o[2];
    EXPECT_EQ(search.DNSLifeTime, 5u);
    EXPECT_EQ(Names(search), (std::vector<std::string>{"example.com", "example.org", "dom1.dom2.tld"}));
    EXPECT_TRUE(search.DNSServerList.empty());

    EXPECT_EQ(o[3].MTU, 100u);
    EXPECT_EQ(o[4].MACAddress, Mac("b0:99:28:c8:d6:6c"));
    // Options without decoded fields are listed all the same.
    EXPECT_EQ(o[5].MTU, 0u);
    EXPECT_EQ(o[6].MACAddress, tMACAddress{});
}

TEST(ICMPv6Parser, RouterAdvertisementWithPrefixAndMTU) {
    const tBytes frame = Framed(Hex(kRAPrefixMTU));
    auto p = MakeFramed(frame);
    ASSERT_EQ(p->parse(), prSuccess);
    EXPECT_EQ(p->RAHopLimit(), 64);
    EXPECT_EQ(p->RAFlags(), tICMPv6RtrAdvtFlagSet{rfManaged});
    EXPECT_EQ(p->RAPreference(), rpHigh);
    EXPECT_EQ(p->RALifeTime(), 1800);
    EXPECT_EQ(p->RAReachableTime(), 30000u);
    EXPECT_EQ(p->RARetransTimer(), 1000u);
    EXPECT_EQ(p->RAMTU(), 1492u);
    ASSERT_EQ(OptionTypes(*p), (std::vector<int>{3, 5}));
    const tICMPv6NDOption& prefix = p->OptionList()[0];
    EXPECT_EQ(prefix.PrefixFlags, (tIPv6PrefixOptionFlagSet{poOnLink, poAutonomous, poRouterAddress}));
    EXPECT_EQ(prefix.PrefixValidLifetime, 86400u);
    EXPECT_EQ(prefix.PrefixPrefLifetime, 14400u);
    EXPECT_EQ(prefix.PrefixAddress, Addr("2001:db8:5::", 64));
    EXPECT_EQ(p->OptionList()[1].MTU, 1492u);
    EXPECT_EQ(p->NextAnchor(), (tProtocolAnchor{hdrNoNextHeader, kAt + 56}));

    // icmpv6-ra-pref64.pcap frame 1: only the other-configuration flag, an on-link prefix.
    const tBytes pref64 = Framed(Hex(kRAPref64));
    auto q = MakeFramed(pref64);
    ASSERT_EQ(q->parse(), prSuccess);
    EXPECT_EQ(q->RAFlags(), tICMPv6RtrAdvtFlagSet{rfOther});
    EXPECT_EQ(q->RALifeTime(), 500);
    EXPECT_EQ(q->RAMTU(), 0u);
    EXPECT_EQ(q->SourceLinkLayerAddress(), Mac("e2:15:81:b4:b9:45"));
    ASSERT_EQ(OptionTypes(*q), (std::vector<int>{1, 3, 38}));
    EXPECT_EQ(q->OptionList()[1].PrefixFlags, tIPv6PrefixOptionFlagSet{poOnLink});
    EXPECT_EQ(q->OptionList()[1].PrefixValidLifetime, 3600u);
    EXPECT_EQ(q->OptionList()[1].PrefixPrefLifetime, 1800u);
    EXPECT_EQ(q->OptionList()[1].PrefixAddress, Addr("2001:db8:cc:dd::"));
    EXPECT_EQ(q->OptionList()[2].option_len, 16);
}

TEST(ICMPv6Parser, RouterAdvertisementFlagsAndPreference) {
    struct tCase {
        uint8_t flags;
        tICMPv6RtrAdvtFlagSet set;
        tICMPv6RtrPreference preference;
    } cases[] = {
        {0x00, {}, rpMedium},
        {0x08, {}, rpHigh},
        {0x10, {}, rpReserved},
        {0x18, {}, rpLow},
        {0x80, {rfManaged}, rpMedium},
        {0x40, {rfOther}, rpMedium},
        {0x20, {rfHomeAgent}, rpMedium},
        {0x04, {rfProxy}, rpMedium},
        {0x02, {rfReserved}, rpMedium},
        {0x01, {}, rpMedium},
        {0xff, {rfManaged, rfOther, rfHomeAgent, rfProxy, rfReserved}, rpLow},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        tBytes message = Hex("86 00 00 00 40 00 00 00 00 00 00 00 00 00 00 00");
        message[5] = c.flags;
        auto p = Make(message, 0, 16);
        ASSERT_EQ(p->parse(), prSuccess);
        EXPECT_EQ(p->RAFlags(), c.set);
        EXPECT_EQ(p->RAPreference(), c.preference);
        // Without options the walk ends behind the fixed part, silently.
        EXPECT_EQ(p->NextAnchor(), (tProtocolAnchor{hdrNoNextHeader, 16}));
        EXPECT_EQ(p->getDiagnosticMsgCount(), 0);
    }
    // Only router advertisements have a preference.
    const tBytes rs = Hex(kRS);
    auto p = Make(rs, 0, 16);
    ASSERT_EQ(p->parse(), prSuccess);
    EXPECT_EQ(p->RAPreference(), rpNone);
}

TEST(ICMPv6Parser, RouterSolicitationWithSourceAddress) {
    const tBytes frame = Framed(Hex(kRS));
    auto p = MakeFramed(frame);
    ASSERT_EQ(p->parse(), prSuccess);
    EXPECT_EQ(p->SourceLinkLayerAddress(), Mac("08:00:27:46:e8:84"));
    ASSERT_EQ(p->OptionList().size(), 1u);
    EXPECT_EQ(p->OptionList()[0].MACAddress, Mac("08:00:27:46:e8:84"));
    EXPECT_EQ(p->OptionList()[0].option_len, 8);
    EXPECT_EQ(p->RAHopLimit(), 0);
}

// ---- Neighbour discovery ----

TEST(ICMPv6Parser, NeighborAdvertisementSetsTargetLinkLayerAddress) {
    const tBytes frame = Framed(Hex(kNA));
    auto p = MakeFramed(frame);
    ASSERT_EQ(p->parse(), prSuccess);
    EXPECT_EQ(p->NeighborAdvertisementFlags(), (tICMPv6NDAdvFlagSet{afRouter, afSolicited, afOverride}));
    EXPECT_EQ(p->NDTargetAddress(), Addr("2001:db8::1", 64));
    EXPECT_EQ(p->TargetLinkLayerAddress(), Mac("02:00:00:00:00:aa"));
    EXPECT_EQ(p->SourceLinkLayerAddress(), tMACAddress{});
    ASSERT_EQ(OptionTypes(*p), (std::vector<int>{2}));
    EXPECT_EQ(p->OptionList()[0].MACAddress, Mac("02:00:00:00:00:aa"));

    struct tCase {
        const char* word;
        tICMPv6NDAdvFlagSet flags;
    } cases[] = {
        {"80 00 00 00", {afRouter}},
        {"40 00 00 00", {afSolicited}},
        {"20 00 00 00", {afOverride}},
        {"1f ff ff ff", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        const tBytes message = Cat({Hex("88 00 00 00"), Hex(c.word), tBytes(16, 0)});
        auto q = Make(message, 0, 24);
        ASSERT_EQ(q->parse(), prSuccess);
        EXPECT_EQ(q->NeighborAdvertisementFlags(), c.flags);
        EXPECT_EQ(q->NextAnchor(), (tProtocolAnchor{hdrNoNextHeader, 24}));
        EXPECT_TRUE(q->OptionList().empty());
        EXPECT_EQ(q->getDiagnosticMsgCount(), 0);
    }
}

TEST(ICMPv6Parser, NeighborSolicitation) {
    const tBytes frame = Framed(Hex(kNS));
    auto p = MakeFramed(frame);
    ASSERT_EQ(p->parse(), prSuccess);
    EXPECT_EQ(p->NDTargetAddress(), Addr("fe80::a00:27ff:fe46:e884", 64));
    EXPECT_TRUE(p->OptionList().empty());

    const tBytes nonce = Framed(Hex(kNSNonce));
    auto q = MakeFramed(nonce);
    ASSERT_EQ(q->parse(), prSuccess);
    EXPECT_EQ(q->NDTargetAddress(), Addr("fe80::546f:f7ff:fee1:f"));
    ASSERT_EQ(OptionTypes(*q), (std::vector<int>{14}));

    // One byte after the target is too little for an option: no walk, no warning.
    const tBytes one = Cat(Hex(kNS), Hex("01"));
    auto r = Make(one, 0, 25);
    ASSERT_EQ(r->parse(), prSuccess);
    EXPECT_EQ(r->NextAnchor(), (tProtocolAnchor{hdrNoNextHeader, 24}));
    EXPECT_EQ(r->getDiagnosticMsgCount(), 0);
}

// ---- Echo, errors and redirects ----

TEST(ICMPv6Parser, EchoPayload) {
    const tBytes frame = Framed(Hex(kEchoRequest));
    auto p = MakeFramed(frame);
    ASSERT_EQ(p->parse(), prSuccess);
    EXPECT_EQ(p->EchoIdentifier(), 0x06ee);
    EXPECT_EQ(p->EchoSequence(), 1);
    EXPECT_EQ(p->PayloadOffset(), kAt + 8);
    EXPECT_EQ(p->PayloadLength(), 56);
    ASSERT_EQ(p->Payload().size(), 56u);
    EXPECT_EQ(p->Payload().data(), frame.data() + kAt + 8);
    ASSERT_EQ(p->PayloadAsWordBuffer().size(), 28u);
    // The message words already end with the payload words.
    const tBufferWords& all = p->HeaderAsWordBuffer();
    ASSERT_EQ(all.size(), 32u);
    EXPECT_TRUE(std::equal(all.begin() + 4, all.end(), p->PayloadAsWordBuffer().begin()));

    const tBytes reply = Framed(Hex(kEchoReply));
    auto q = MakeFramed(reply);
    ASSERT_EQ(q->parse(), prSuccess);
    EXPECT_EQ(q->EchoIdentifier(), 0x1f2e);
    EXPECT_EQ(q->EchoSequence(), 7);
    EXPECT_EQ(q->PayloadAsString(), "morwick!");

    // The payload runs to the end of the captured bytes, past the section.
    const tBytes trailer = Cat(Hex(kEchoReply), Hex("01 02 03"));
    auto r = Make(trailer, 0, 16);
    ASSERT_EQ(r->parse(), prSuccess);
    EXPECT_EQ(r->PayloadLength(), 11);
    EXPECT_EQ(r->LayerSize(), 16);
    EXPECT_EQ(r->SectionBytes().size(), 16u);
    EXPECT_EQ(r->NextAnchor(), (tProtocolAnchor{hdrNoNextHeader, 19}));

    // Other messages have no payload.
    const tBytes tooBig = Hex(kPacketTooBig);
    auto s = Make(tooBig, 0, 64);
    ASSERT_EQ(s->parse(), prSuccess);
    EXPECT_EQ(s->PayloadLength(), 0);
    EXPECT_TRUE(s->Payload().empty());
    EXPECT_TRUE(s->PayloadAsWordBuffer().empty());
    EXPECT_EQ(s->PayloadAsString(), "");
}

TEST(ICMPv6Parser, ErrorMessageFields) {
    const tBytes tooBig = Hex(kPacketTooBig);
    auto p = Make(tooBig, 0, 64);
    ASSERT_EQ(p->parse(), prSuccess);
    EXPECT_EQ(p->NextHopMTU(), 1280u);
    EXPECT_EQ(p->ParameterProblemOffset(), 0u);

    const tBytes problem = Hex(kParameterProblem);
    auto q = Make(problem, 0, 72);
    ASSERT_EQ(q->parse(), prSuccess);
    EXPECT_EQ(q->ParameterProblemOffset(), 48u);
    EXPECT_EQ(q->NextHopMTU(), 0u);
    EXPECT_EQ(q->EchoIdentifier(), 0);
}

TEST(ICMPv6Parser, RedirectFindsQuotedPacket) {
    const tBytes message = Hex(kRedirect);
    auto p = Make(message, 0, 112);
    ASSERT_EQ(p->parse(), prSuccess);
    EXPECT_EQ(p->RedirectTargetAddress(), Addr("fe80::1", 64));
    EXPECT_EQ(p->RedirectDestinationAddress(), Addr("2001:db8:1::20", 64));
    EXPECT_EQ(p->TargetLinkLayerAddress(), Mac("00:00:0c:9f:f0:01"));
    ASSERT_EQ(OptionTypes(*p), (std::vector<int>{2, 4}));
    EXPECT_EQ(p->OptionList()[1].option_len, 64);
    EXPECT_EQ(p->NextAnchor(), (tProtocolAnchor{hdrIPv6inIP, 56}));

    // With the redirected header as first option the packet starts at 48.
    tBytes first(message.begin(), message.begin() + 40);
    first.insert(first.end(), message.begin() + 48, message.end());
    auto q = Make(first, 0, 104);
    ASSERT_EQ(q->parse(), prSuccess);
    EXPECT_EQ(OptionTypes(*q), (std::vector<int>{4}));
    EXPECT_EQ(q->NextAnchor(), (tProtocolAnchor{hdrIPv6inIP, 48}));

    // Without it nothing is quoted.
    const tBytes bare(message.begin(), message.begin() + 48);
    auto r = Make(bare, 0, 48);
    ASSERT_EQ(r->parse(), prSuccess);
    EXPECT_EQ(OptionTypes(*r), (std::vector<int>{2}));
    EXPECT_EQ(r->NextAnchor(), (tProtocolAnchor{hdrNoNextHeader, 48}));
}

TEST(ICMPv6Parser, TypeDecidesNextLayer) {
    // 48 zero bytes after the type: option walks meet a zero length at once.
    struct tCase {
        uint8_t type;
        int32_t next;
        int32_t offset;
    } cases[] = {
        {1, hdrIPv6inIP, 8},       {2, hdrIPv6inIP, 8},        {3, hdrIPv6inIP, 8},
        {4, hdrIPv6inIP, 8},       {128, hdrNoNextHeader, 48}, {129, hdrNoNextHeader, 48},
        {133, hdrNoNextHeader, 8}, {134, hdrNoNextHeader, 16}, {135, hdrInvalid, 24},
        {136, hdrNoNextHeader, 24}, {137, hdrNoNextHeader, 40}, {0, hdrInvalid, 8},
        {127, hdrInvalid, 8},      {130, hdrInvalid, 8},       {255, hdrInvalid, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        tBytes message(48, 0);
        message[0] = c.type;
        auto p = Make(message, 0, 48);
        ASSERT_EQ(p->parse(), prSuccess);
        EXPECT_EQ(p->NextAnchor(), (tProtocolAnchor{c.next, c.offset}));
        EXPECT_EQ(p->LayerSize(), 48);
        EXPECT_TRUE(p->OptionList().empty());
        EXPECT_EQ(p->getDiagnosticMsgCount(), 0);
    }
}

// ---- Option walk ----

// A router solicitation (fixed part 8 bytes) with the given options.
tBytes Solicitation(const char* options) { return Cat(Hex("85 00 00 00 00 00 00 00"), Hex(options)); }

TEST(ICMPv6Parser, OptionWalkStopsAtBadLengths) {
    struct tCase {
        const char* name;
        const char* options;
        int32_t extraWire;         // bytes of the section that were not captured
        std::vector<int> types;    // options read
        int32_t end;               // where the walk stopped
        int32_t msg;               // message id, 0 for none
        std::vector<std::string> params;
    } cases[] = {
        {"length zero ends the list", "01 01 00 00 00 00 00 01  01 00 aa aa aa aa aa aa  01 01 00 00 00 00 00 02",
         0, {1}, 16, 0, {}},
        {"length zero first", "05 00 00 00 00 00 05 dc", 0, {}, 8, 0, {}},
        {"option longer than the section", "01 01 00 00 00 00 00 01  03 04 40 c0 00 00 00 01 00 00 00 01",
         0, {1}, 16, 202, {"ICMPv6", "16", "32", "27"}},
        {"option one byte too long", "05 02 00 00 00 00 05 dc 00 00 00 00 00 00 00", 0, {}, 8, 202,
         {"ICMPv6", "8", "16", "22"}},
        {"a single byte left", "01 01 00 00 00 00 00 01  01", 0, {1}, 16, 201, {"ICMPv6", "16", "16"}},
        {"option cut by the capture", "01 01 00 00 00 00 00 01  05 01 00 00", 4, {1}, 16, 202,
         {"ICMPv6", "16", "8", "19"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const tBytes message = Solicitation(c.options);
        const auto section = static_cast<int32_t>(message.size()) + c.extraWire;
        auto p = Make(message, 0, section, c.extraWire);
        EXPECT_EQ(p->parse(), c.extraWire ? prFailPayloadTruncated : prSuccess);
        EXPECT_EQ(OptionTypes(*p), c.types);
        EXPECT_EQ(p->NextAnchor(), (tProtocolAnchor{hdrNoNextHeader, c.end}));
        if (c.msg == 0) {
            EXPECT_EQ(p->getDiagnosticMsgCount(), 0);
            continue;
        }
        ASSERT_EQ(p->getDiagnosticMsgCount(), 1);
        const tDiagnosticMsg m = p->getDiagnosticMsg(1);
        EXPECT_EQ(m.id, c.msg);
        EXPECT_EQ(m.severity, msWarning);
        EXPECT_EQ(m.param1, c.params[0]);
        EXPECT_EQ(m.param2, c.params[1]);
        EXPECT_EQ(m.param3, c.params[2]);
        EXPECT_EQ(m.param4, c.params.size() > 3 ? c.params[3] : "");
    }
}

TEST(ICMPv6Parser, OptionWalkStaysInsideTheSection) {
    // An option right behind the section is not read, even though it was captured.
    const tBytes message = Cat(Hex(kRS), Hex("01 01 11 22 33 44 55 66"));
    auto p = Make(message, 0, 16);
    ASSERT_EQ(p->parse(), prSuccess);
    EXPECT_EQ(p->OptionList().size(), 1u);
    EXPECT_EQ(p->SourceLinkLayerAddress(), Mac("08:00:27:46:e8:84"));
    EXPECT_EQ(p->NextAnchor(), (tProtocolAnchor{hdrNoNextHeader, 16}));
    EXPECT_EQ(p->SectionBytes().size(), 16u);

    // The last of two source addresses wins.
    const tBytes two = Solicitation("01 01 00 00 00 00 00 01  01 01 00 00 00 00 00 02");
    auto q = Make(two, 0, 24);
    ASSERT_EQ(q->parse(), prSuccess);
    EXPECT_EQ(q->SourceLinkLayerAddress(), Mac("00:00:00:00:00:02"));
}

TEST(ICMPv6Parser, ShortDNSAndPrefixOptions) {
    const tBytes message = Solicitation(
        "19 01 00 00 00 00 01 00"                                           // RDNSS, no server
        "19 03 00 00 00 00 02 00 20 01 0d b8 00 00 00 00 00 00 00 00 00 00 00 35"  // one server
        "03 01 40 c0 00 00 00 09"                                           // prefix, 8 bytes
        "1f 02 00 00 00 00 00 07 03 61 62 63 00 00 00 00"                   // DNSSL "abc"
        "1f 02 00 00 00 00 00 07 03 78 79 7a 00 05 61 62");                 // a label past the end
    const auto size = static_cast<int32_t>(message.size());
    auto p = Make(message, 0, size);
    ASSERT_EQ(p->parse(), prSuccess);
    ASSERT_EQ(OptionTypes(*p), (std::vector<int>{25, 25, 3, 31, 31}));
    const auto& o = p->OptionList();
    EXPECT_EQ(o[0].DNSLifeTime, 256u);
    EXPECT_TRUE(o[0].DNSServerList.empty());
    EXPECT_EQ(o[1].DNSLifeTime, 512u);
    ASSERT_EQ(o[1].DNSServerList.size(), 1u);
    EXPECT_EQ(o[1].DNSServerList[0], Addr("2001:db8::35"));
    // Too short for its fields: listed, nothing decoded.
    EXPECT_EQ(o[2].PrefixLength, 0);
    EXPECT_TRUE(o[2].PrefixFlags.empty());
    EXPECT_EQ(o[2].PrefixValidLifetime, 0u);
    EXPECT_EQ(Names(o[3]), (std::vector<std::string>{"abc"}));
    EXPECT_EQ(o[3].DNSLifeTime, 7u);
    // The broken name after "xyz" ends the list; the name reader reports it.
    EXPECT_EQ(Names(o[4]), (std::vector<std::string>{"xyz"}));
    EXPECT_EQ(p->NextAnchor(), (tProtocolAnchor{hdrNoNextHeader, size}));
    ASSERT_EQ(p->getDiagnosticMsgCount(), 1);
    EXPECT_EQ(p->getDiagnosticMsg(1).id, MSG_PARSER_OUT_OF_DATA_FOR_LENGTH);
    EXPECT_EQ(p->getDiagnosticMsg(1).param1, "FQDN Elements");
}

// ---- Short, sliced and large messages ----

TEST(ICMPv6Parser, ShortMessagesAreUndersize) {
    // Bytes each type needs for its fixed fields.
    struct tCase {
        const char* hex;
        int32_t needed;
    } cases[] = {
        {kRA, 16},        {kNA, 24},           {kNS, 24},
        {kRedirect, 40},  {kEchoRequest, 8},   {kPacketTooBig, 8},
        {kParameterProblem, 8}, {kRS, 4},      {kPortUnreachable, 4}, {kMLDReport, 4},
    };
    for (const auto& c : cases) {
        const tBytes full = Hex(c.hex);
        SCOPED_TRACE(static_cast<int>(full[0]));
        for (int32_t cut = 0; cut <= c.needed; ++cut) {
            SCOPED_TRACE(cut);
            const tParseResult expected = cut < c.needed ? prFailUndersize : prSuccess;
            // Cut by the capture: a buffer of exactly the prefix, so the address sanitizer
            // catches any read past it.
            const tBytes prefix(full.begin(), full.begin() + cut);
            auto p = Make(prefix, 0, static_cast<int32_t>(full.size()), static_cast<int32_t>(full.size()) - cut);
            // A sliced frame parses as truncated, a frame cut at the message end completely.
            const bool whole = cut == static_cast<int32_t>(full.size());
            EXPECT_EQ(p->parse(), expected == prSuccess && !whole ? prFailPayloadTruncated : expected);
            if (cut < c.needed) {
                EXPECT_EQ(p->NextAnchor(), (tProtocolAnchor{0, 0}));
                EXPECT_TRUE(p->OptionList().empty());
                EXPECT_TRUE(p->SectionBytes().empty());
            }
            // Cut by the section: everything captured, the section says less.
            auto q = Make(full, 0, cut);
            EXPECT_EQ(q->parse(), expected);
            if (cut >= 4) {
                EXPECT_EQ(q->ICMPType(), full[0]);
            }
        }
    }
    const tBytes echo = Hex(kEchoReply);
    EXPECT_EQ(Make(echo, 16, 8)->parse(), prFailUndersize);
    EXPECT_EQ(Make(echo, -1, 8)->parse(), prFailUndersize);
    EXPECT_EQ(Make(echo, 0, -4)->parse(), prFailUndersize);
}

TEST(ICMPv6Parser, SlicedAndLargeFramesAreNotChecksummed) {
    const tBytes frame = Framed(Hex(kRA));
    auto p = Make(frame, kAt, 176, 100);
    EXPECT_EQ(p->parse(), prFailPayloadTruncated);
    EXPECT_TRUE(p->SectionBytes().empty());
    EXPECT_TRUE(p->HeaderAsWordBuffer().empty());
    // Decoded all the same.
    EXPECT_EQ(p->RAMTU(), 100u);
    EXPECT_EQ(p->OptionList().size(), 7u);
    EXPECT_EQ(p->NextAnchor(), (tProtocolAnchor{hdrNoNextHeader, kAt + 176}));

    tBytes large = Hex("80 00 00 00 00 01 00 02");
    large.resize(9019, 0x5a);
    auto q = Make(large, 0, 9019);
    EXPECT_EQ(q->parse(), prFailPayloadTruncated);
    EXPECT_TRUE(q->SectionBytes().empty());
    EXPECT_EQ(q->PayloadLength(), 9011);
    large.resize(9018);
    auto r = Make(large, 0, 9018);
    EXPECT_EQ(r->parse(), prSuccess);
    EXPECT_EQ(r->SectionBytes().size(), 9018u);
    EXPECT_EQ(r->HeaderAsWordBuffer().size(), 4509u);

    // The payload view stops at 64 KiB (a jumbogram's echo data may be longer).
    large.resize(8 + 70000, 0x5a);
    auto s = Make(large, 0, 70008);
    EXPECT_EQ(s->parse(), prFailPayloadTruncated);
    EXPECT_EQ(s->PayloadLength(), 70000);
    EXPECT_EQ(s->Payload().size(), 65536u);
    EXPECT_EQ(s->NextAnchor(), (tProtocolAnchor{hdrNoNextHeader, 70008}));
}

TEST(ICMPv6Parser, HeapMemoryOnlyForOptionsAndWords) {
    for (const tFixture& f : kFixtures) {
        SCOPED_TRACE(f.name);
        const tBytes message = Hex(f.hex);
        auto p = Make(message, 0, static_cast<int32_t>(message.size()));
        ASSERT_EQ(p->parse(), prSuccess);
        EXPECT_EQ(p->HoldsHeapMemory(), f.options > 0);
        (void)p->HeaderAsWordBuffer();
        EXPECT_TRUE(p->HoldsHeapMemory());
    }
}

TEST(ICMPv6Parser, RandomOptionsNeverLeaveTheSection) {
    std::mt19937 random(20240607);
    const uint8_t types[] = {133, 134, 135, 136, 137};
    const uint8_t optionTypes[] = {1, 2, 3, 4, 5, 25, 31, 0, 200};
    for (int round = 0; round < 4000; ++round) {
        // A fixed part, then option-like bytes with plausible types and small lengths.
        const size_t size = 4 + random() % 120;
        tBytes message(size);
        for (auto& b : message) b = static_cast<uint8_t>(random());
        message[0] = types[random() % 5];
        for (size_t at = 8 + random() % 4; at + 1 < size; at += 8 * (1 + random() % 3)) {
            message[at] = optionTypes[random() % 9];
            message[at + 1] = static_cast<uint8_t>(random() % 6);
        }
        const auto captured = static_cast<int32_t>(size);
        const int32_t section = captured - 8 + static_cast<int32_t>(random() % 16);
        auto p = Make(message, 0, section);
        const tParseResult result = p->parse();
        ASSERT_TRUE(result == prSuccess || result == prFailUndersize) << round;
        if (result != prSuccess) continue;
        const int32_t last = std::min(section, captured) - 1;
        // The walk ends inside the message or right behind it (a router solicitation
        // shorter than 8 bytes ends where its options would start).
        EXPECT_LE(p->NextAnchor().Offset, std::max(last + 1, 8)) << round;
        for (const auto& o : p->OptionList()) {
            EXPECT_NE(o.option_len, 0) << round;
            EXPECT_LE(o.DNSServerList.size(), size / 16) << round;
        }
    }
}

}  // namespace
}  // namespace morwick
