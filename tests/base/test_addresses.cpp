/*
 * Checks the address, pair, socket, 5-tuple, name and key types of base/addresses.h against fixed
 * cases, seeded random records and random texts. Small helpers build values from text (V6, V4,
 * Mac, S4, S6), and ErrorText turns a thrown tAssertionError into its message, so each case can
 * compare words, texts or messages directly. Most tests walk a table of cases and check several
 * views of one value at once: its text forms, dictionary key, binary key, order and the result of
 * normalising. The later groups tie binary keys and hashes to the text keys and feed random texts
 * to every parser.
 */
#include "base/addresses.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <unordered_set>
#include <vector>

#include "base/errors.h"
#include "base/pseudoheaders.h"

using namespace morwick;

namespace {

using Words = std::array<uint16_t, 8>;

// Builds an IPv6 address from text with the given prefix length; 64 is the default, so tests that
// care about the prefix pass another value.
tIPv6Address V6(std::string_view text, uint8_t prefix = 64) {
    tIPv6Address a;
    a.setValueFromString(text, prefix);
    return a;
}

// Builds an IPv4 address from text; the mask defaults to 32, so a bare address carries a full
// mask.
tIPv4Address V4(std::string_view text, uint8_t mask = 32) {
    tIPv4Address a;
    a.setValueFromString(text, mask);
    return a;
}

// Parses a MAC text with ":" as the separator, the form every caller here uses.
tMACAddress Mac(std::string_view text) {
    tMACAddress m;
    m.setfromString(text, ":");
    return m;
}

// An IPv4 socket from address, port and VLAN id; the VLAN id defaults to 0, so only the ordering
// tests set it.
tIPv4Socket S4(std::string_view addr, uint16_t port, uint16_t vlan = 0) {
    tIPv4Socket s;
    s.initialize(V4(addr), port, vlan);
    return s;
}

tIPv6Socket S6(std::string_view addr, uint16_t port, uint16_t vlan = 0) {
    tIPv6Socket s;
    s.initialize(V6(addr), port, vlan);
    return s;
}

// Runs f and returns the message of the tAssertionError it throws, or "<no error>" when it returns
// normally. Other exception types are not caught, so a parser that throws anything else fails the
// test instead of yielding a text.
template <typename F>
std::string ErrorText(F&& f) {
    try {
        f();
    } catch (const tAssertionError& e) {
        return e.what();
    }
    return "<no error>";
}

}  // namespace

// ---------------------------------------------------------------------------------------
// IPv6 texts

TEST(IPv6Address, CompressedAndExpandedForms) {
    // Each case gives the eight words together with the compressed and the expanded text they must
    // produce.
    struct Case { Words words; const char* compressed; const char* expanded; };
    const Case cases[] = {
        {{0x2001, 0x0db8, 0, 0, 0, 0, 0, 1}, "2001:db8::1", "2001:db8:0:0:0:0:0:1"},
        // A trailing run never replaces an earlier run of two or more words.
        {{1, 0, 0, 1, 0, 0, 0, 0}, "1::1:0:0:0:0", "1:0:0:1:0:0:0:0"},
        {{1, 2, 3, 4, 5, 0, 0, 0}, "1:2:3:4:5::", "1:2:3:4:5:0:0:0"},
        {{1, 0, 0, 0, 0, 0, 0, 0}, "1::", "1:0:0:0:0:0:0:0"},
        {{0, 0, 0, 0, 0, 0, 0, 1}, "::1", "0:0:0:0:0:0:0:1"},
        {{0, 0, 0, 0, 0, 0, 0, 0}, "::", "0:0:0:0:0:0:0:0"},
        // A single zero word is never compressed, also not at the end.
        {{1, 0, 2, 3, 4, 5, 6, 7}, "1:0:2:3:4:5:6:7", "1:0:2:3:4:5:6:7"},
        {{1, 2, 3, 4, 5, 6, 7, 0}, "1:2:3:4:5:6:7:0", "1:2:3:4:5:6:7:0"},
        // The longest inner run wins; of equal runs the first.
        {{0, 0, 1, 0, 0, 0, 1, 1}, "0:0:1::1:1", "0:0:1:0:0:0:1:1"},
        {{1, 0, 0, 2, 0, 0, 3, 4}, "1::2:0:0:3:4", "1:0:0:2:0:0:3:4"},
        {{0, 0, 1, 2, 3, 4, 0, 0}, "::1:2:3:4:0:0", "0:0:1:2:3:4:0:0"},
        {{0xFE80, 0, 0, 0, 0x0ABC, 0xDEF0, 0x00F0, 0x000F}, "fe80::abc:def0:f0:f", "fe80:0:0:0:abc:def0:f0:f"},
        {{0, 0, 0, 0, 0, 0xFFFF, 0x0102, 0x0304}, "::ffff:102:304", "0:0:0:0:0:ffff:102:304"},
    };
    // Every case is checked five ways: both output forms, the dictionary key (which is the
    // expanded form), the slashed text (compressed plus "/48", e.g. "2001:db8::1/48"), and reading
    // each text back to the words.
    for (const auto& c : cases) {
        tIPv6Address a;
        // The prefix 48 is set only so that the slashed text has a known suffix; the word texts do
        // not depend on it.
        a.initialize(c.words, 48);
        EXPECT_EQ(a.ValueAsString(), c.compressed);
        EXPECT_EQ(a.getExpandedValue(), c.expanded);
        EXPECT_EQ(a.DictionaryKey(), c.expanded);
        EXPECT_EQ(a.ValueAsSlashedNotationString(), std::string(c.compressed) + "/48");
        // Both forms read back to the same words.
        EXPECT_EQ(V6(c.compressed).ValueAsWordStruct, c.words) << c.compressed;
        EXPECT_EQ(V6(c.expanded).ValueAsWordStruct, c.words) << c.expanded;
    }
}

TEST(IPv6Address, ParsesValidTexts) {
    struct Case { const char* text; Words words; };
    const Case cases[] = {
        {"2001:0db8:0000:0000:0000:0000:0000:0001", {0x2001, 0x0db8, 0, 0, 0, 0, 0, 1}},
        {"2001:DB8::Ab", {0x2001, 0x0db8, 0, 0, 0, 0, 0, 0xab}},
        {"1::3:4:5:6:7:8", {1, 0, 3, 4, 5, 6, 7, 8}},
        {"::ffff:1.2.3.4", {0, 0, 0, 0, 0, 0xffff, 0x0102, 0x0304}},
        {"::1.2.3.4", {0, 0, 0, 0, 0, 0, 0x0102, 0x0304}},
        {"1::192.168.0.1", {1, 0, 0, 0, 0, 0, 0xc0a8, 0x0001}},
        {"1:2:3:4:5:6:10.0.0.255", {1, 2, 3, 4, 5, 6, 0x0a00, 0x00ff}},
        {"1:2:3:4:5:6::1.2.3.4", {1, 2, 3, 4, 5, 6, 0x0102, 0x0304}},
    };
    for (const auto& c : cases) {
        // The prefix 56 differs from V6's default of 64, which shows that parsing keeps the prefix
        // it is given and does not take it from the text.
        const tIPv6Address a = V6(c.text, 56);
        EXPECT_EQ(a.ValueAsWordStruct, c.words) << c.text;
        EXPECT_EQ(a.MaskBitCount, 56) << c.text;
        EXPECT_TRUE(tIPv6Address::IsValidText(c.text)) << c.text;
    }
}

TEST(IPv6Address, RejectsInvalidTextsWithMessage) {
    // Covers wrong word counts, misplaced or doubled "::", words over four digits, non-hex digits,
    // a slash, zone ids, leading spaces, and IPv4 parts that are short, out of range or have
    // leading zeros.
    const char* invalid[] = {
        "", ":", "1", "1:2:3:4:5:6:7", "1:2:3:4:5:6:7:8:9", ":1::2", "1::2:", "1:::2", "1::2::3",
        "12345::1", "g::1", "1::2/64", "1.2.3.4", "1.2::3", ".::1", "::1.", "::1.2.3", "::1.2.3.256",
        "::01.2.3.4", "1:2:3:4:5:6:7::", "::2:3:4:5:6:7:8", "1:2:3:4:5:6:7:1.2.3.4",
        // Five words and an IPv4 part are one word short without "::".
        "1:2:3:4:5:1.2.3.4", "fe80::1%eth0", " ::1",
    };
    // Each invalid text must fail the validity test and also make setValueFromString throw a
    // message that ends with the text itself, so both checks must agree.
    for (const char* text : invalid) {
        EXPECT_FALSE(tIPv6Address::IsValidText(text)) << text;
        tIPv6Address a;
        EXPECT_EQ(ErrorText([&] { a.setValueFromString(text, 64); }),
                  std::string("Error: Invalid IPv6 address format detected: ") + text);
    }
}

TEST(IPv6Address, SlashedNotation) {
    tIPv6Address a;
    a.setValueFromStringWithMask("2001:db8::/48");
    EXPECT_EQ(a.ValueAsSlashedNotationString(), "2001:db8::/48");
    EXPECT_EQ(a.MaskBitCount, 48);
    // A text without a slash fails with the slashed-notation message; a text with a slash but a
    // bad address fails with the address message, which quotes only the part before the slash
    // ("2001:db8:::").
    EXPECT_EQ(ErrorText([&] { a.setValueFromStringWithMask("2001:db8::"); }),
              "Error: Invalid IPv6 address slashed notation format detected.");
    EXPECT_EQ(ErrorText([&] { a.setValueFromStringWithMask("2001:db8:::/48"); }),
              "Error: Invalid IPv6 address format detected: 2001:db8:::");
}

TEST(IPv6Address, ByteStructRoundTrip) {
    // Bytes pair into big-endian words: 0x20,0x01 gives 0x2001 and 0xfe,0xdc gives 0xfedc, so the
    // address reads "2001:db8::fedc:1" once the four zero words are compressed.
    const std::array<uint8_t, 16> bytes = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0xfe, 0xdc, 0x00, 0x01};
    tIPv6Address a;
    a.SetValueFromByteStruct(bytes);
    EXPECT_EQ(a.ValueAsString(), "2001:db8::fedc:1");
    EXPECT_EQ(a.ValueAsByteStruct(), bytes);
    tIPAddress ip;
    // A tIPAddress built from the same 16 bytes must take version 6 and hold an address equal to
    // the one set from the byte struct.
    ip.initialize(std::span<const uint8_t, 16>(bytes));
    EXPECT_EQ(ip.IPVersion, 6);
    EXPECT_EQ(ip.IPv6Address, a);
}

TEST(IPv6Address, PrefixInformation) {
    struct Case { const char* text; uint8_t prefix; int hostBits; bool prefixInfo; };
    // hostBits counts trailing zero bits from the last word up to and including the first word
    // that is ones then zeros: "2001:db8:1:2:3:c000::" has two zero words (32) plus 14 from c000,
    // which gives 46. The expectations fit prefix information that holds when that count equals
    // the prefix and does not go past 64.
    const Case cases[] = {
        {"2001:db8:1:2:ffff::", 48, 48, true},
        {"2001:db8:1:2:3:4:5:8000", 15, 15, true},
        {"2001:db8:1:2:3:4:5:fffe", 1, 1, true},
        {"2001:db8:1:2:3:4:5:c000", 15, 14, false},
        {"2001:db8::", 32, 96, false},           // zero words keep counting
        {"2001:db8:1:2:3:4:5:1", 0, 0, true},    // a word that is not ones-then-zeros adds nothing
        {"::", 64, 128, false},
        {"2001:db8:1:2:3:c000::", 46, 46, true},
        {"2001:db8:1:8000::", 79, 79, false},  // beyond 64
    };
    for (const auto& c : cases) {
        const tIPv6Address a = V6(c.text, c.prefix);
        EXPECT_EQ(a.getEmptyHostBitCount(), c.hostBits) << c.text;
        EXPECT_EQ(a.IsPrefixInformation(), c.prefixInfo) << c.text;
    }
}

TEST(IPv6Address, EqualityAndOrder) {
    const tIPv6Address a = V6("1::2", 64);
    const tIPv6Address b = V6("1::3", 64);
    const tIPv6Address a48 = V6("1::2", 48);
    // The first block checks all six relations between 1::2 and 1::3 under one prefix, where the
    // value alone decides.
    EXPECT_TRUE(a < b);
    EXPECT_FALSE(b < a);
    EXPECT_TRUE(b > a);
    EXPECT_TRUE(a <= b);
    EXPECT_FALSE(a >= b);
    // Same words, different prefix: not equal, not less, and each greater than the other.
    EXPECT_FALSE(a == a48);
    EXPECT_TRUE(a != a48);
    EXPECT_FALSE(a < a48);
    EXPECT_TRUE(a > a48);
    EXPECT_TRUE(a48 > a);
    EXPECT_TRUE(a >= a48);
    EXPECT_FALSE(a <= a48);
    // An address must relate to itself as equal for both non-strict relations and as neither less
    // nor greater.
    EXPECT_TRUE(a <= a && a >= a && !(a < a) && !(a > a));
    // "::" with prefix 0 is undefined, while a non-zero value such as ::1 is not.
    EXPECT_TRUE(V6("::", 0).isUndefined());
    EXPECT_FALSE(V6("::1").isUndefined());
}

// ---------------------------------------------------------------------------------------
// IPv4

TEST(IPv4Address, ParsingAndValidity) {
    struct Case { const char* text; bool valid; uint32_t value; };
    // Dotted pieces with leading zeros ("001", "00"), values over 255, missing or extra pieces,
    // signs, spaces and a port are all expected to be rejected; the test also expects empty pieces
    // between dots to be skipped.
    const Case cases[] = {
        {"1.2.3.4", true, 0x01020304},
        {"0.0.0.0", true, 0},
        {"255.255.255.255", true, 0xFFFFFFFF},
        {"10.0.100.9", true, 0x0A006409},
        {"1..2.3.4", true, 0x01020304},  // empty pieces between dots are skipped
        {"192.168.001.1", false, 0},
        {"1.2.3.256", false, 0},
        {"1.2.3", false, 0},
        {"1.2.3.4.5", false, 0},
        {"", false, 0},
        {"a.b.c.d", false, 0},
        {" 1.2.3.4", false, 0},
        {"1.2.3.-4", false, 0},
        {"1.2.3.4:80", false, 0},
        {"1.2.3.1000", false, 0},
        {"00.1.2.3", false, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tIPv4Address::IsValidText(c.text), c.valid) << c.text;
        tIPv4Address a;
        if (c.valid) {
            // Valid texts are parsed with mask 20 to show that the mask argument is kept; invalid
            // ones must throw a message that quotes the whole text.
            a.setValueFromString(c.text, 20);
            EXPECT_EQ(a.ValueAsLong, c.value) << c.text;
            EXPECT_EQ(a.MaskBitCount, 20);
        } else {
            EXPECT_EQ(ErrorText([&] { a.setValueFromString(c.text, 32); }),
                      std::string("Invalid IPv4 string: \"") + c.text + "\" (tIPv4Address.setValueFromString)");
        }
    }
}

TEST(IPv4Address, TextsAndCIDR) {
    tIPv4Address a;
    // A CIDR text splits into value and mask, and the dictionary key, like ValueAsString, leaves
    // the mask out.
    a.setValueFromCIDRString("10.1.0.0/16");
    EXPECT_EQ(a.ValueAsString(), "10.1.0.0");
    EXPECT_EQ(a.DictionaryKey(), "10.1.0.0");
    EXPECT_EQ(a.MaskBitCount, 16);
    EXPECT_EQ(a.ValueAsCIDRString(), "10.1.0.0/16");
    // Without "/" the CIDR message is thrown; with "/" the address part goes to
    // setValueFromString, whose message quotes just "10.1.0".
    EXPECT_EQ(ErrorText([&] { a.setValueFromCIDRString("10.1.0.0"); }),
              "Error: Invalid IPv4 address CIDR format detected.");
    EXPECT_EQ(ErrorText([&] { a.setValueFromCIDRString("10.1.0/16"); }),
              "Invalid IPv4 string: \"10.1.0\" (tIPv4Address.setValueFromString)");
    a.initialize(0xC0A80001);
    EXPECT_EQ(a.ValueAsCIDRString(), "192.168.0.1/32");
}

TEST(IPv4Address, MasksMulticastBroadcast) {
    struct MaskCase { uint8_t bits; uint32_t mask; };
    // Mask bits and mask value must convert both ways: 24 bits give 0xFFFFFF00, and
    // setMaskFromLong(0xFFFFFF00) gives 24 bits back; 0 and 32 cover the two ends.
    for (auto c : {MaskCase{0, 0}, {1, 0x80000000}, {8, 0xFF000000}, {24, 0xFFFFFF00}, {31, 0xFFFFFFFE}, {32, 0xFFFFFFFF}}) {
        tIPv4Address a;
        a.initialize(0x0A0B0C0D, c.bits);
        EXPECT_EQ(a.MaskAsLong(), c.mask) << int(c.bits);
        tIPv4Address b;
        b.setMaskFromLong(c.mask);
        EXPECT_EQ(b.MaskBitCount, c.bits);
    }
    const tIPv4Address net = V4("10.11.12.13", 20).LowestNetIP();
    EXPECT_EQ(net.ValueAsString(), "10.11.0.0");
    EXPECT_EQ(net.MaskBitCount, 32);

    EXPECT_FALSE(V4("223.255.255.255").IsMulticast());
    EXPECT_TRUE(V4("224.0.0.0").IsMulticast());
    EXPECT_TRUE(V4("239.255.255.255").IsMulticast());
    EXPECT_FALSE(V4("240.0.0.0").IsMulticast());

    EXPECT_TRUE(V4("255.255.255.255").IsBroadcast());
    EXPECT_FALSE(V4("10.0.0.255").IsBroadcast());
    EXPECT_TRUE(V4("10.0.0.255", 24).IsBroadcast());
    EXPECT_FALSE(V4("10.0.0.254", 24).IsBroadcast());
    EXPECT_TRUE(V4("10.0.255.255", 16).IsBroadcast());

    EXPECT_TRUE(tIPv4Address{}.isUndefined());
    EXPECT_FALSE(V4("0.0.0.0", 24).isUndefined());
    EXPECT_TRUE(V4("0.0.0.0", 24).isZeroAddress());
}

TEST(IPv4Address, OrderComparesMaskOnlyForStrictRelations) {
    const tIPv4Address a24 = V4("10.0.0.1", 24);
    const tIPv4Address a32 = V4("10.0.0.1", 32);
    EXPECT_TRUE(a24 < a32);
    EXPECT_TRUE(a24 >= a32);  // greater-or-equal looks at the value only
    EXPECT_TRUE(a32 <= a24);
    EXPECT_TRUE(a32 > a24);
    EXPECT_FALSE(a24 == a32);
    EXPECT_TRUE(V4("10.0.0.1") < V4("10.0.0.2"));
    EXPECT_TRUE(V4("128.0.0.0") > V4("127.255.255.255"));  // unsigned comparison
}

// ---------------------------------------------------------------------------------------
// MAC

TEST(MACAddress, TextForms) {
    // asString takes the separator and a lower-case flag, so ":" with false gives upper case and
    // "-" with true gives lower case; the dictionary key is the upper-case ":" form.
    tMACAddress m;
    m.RangeBytes = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
    EXPECT_EQ(m.asString(":", false), "00:1A:2B:3C:4D:5E");
    EXPECT_EQ(m.asString("-", true), "00-1a-2b-3c-4d-5e");
    EXPECT_EQ(m.asString("", false), "001A2B3C4D5E");
    EXPECT_EQ(m.DictionaryKey(), "00:1A:2B:3C:4D:5E");
}

TEST(MACAddress, Parsing) {
    struct Case { const char* text; const char* sep; const char* expect; };
    // Each case names the separator to parse with; the expected key shows the bytes in upper-case
    // ":" form.
    const Case cases[] = {
        {"00:1a:2B:3c:4D:5e", ":", "00:1A:2B:3C:4D:5E"},
        {"00-1a-2b-3c-4d-5e", "-", "00:1A:2B:3C:4D:5E"},
        {"1:2:3:4:5:6", ":", "01:02:03:04:05:06"},
        {"001A2B3C4D5E", ":", "00:1A:2B:3C:4D:5E"},  // separator absent: twelve digits
        {"001A2B3C4D5E", "", "00:1A:2B:3C:4D:5E"},
        {"1ff:2:3:4:5:6", ":", "FF:02:03:04:05:06"},  // low eight bits
        {"aa:bb", ":", "AA:BB:00:00:00:00"},            // missing fields stay zero
        {"aa:zz:1q:4:5:6", ":", "AA:00:01:04:05:06"},   // reading stops at a non-digit
        {"AABBCC", ":", "AA:BB:CC:00:00:00"},
    };
    for (const auto& c : cases) {
        tMACAddress m;
        // Every byte is preset to 0x77, so a case such as "aa:bb" proves that parsing zeroes the
        // bytes it does not read instead of leaving them as they were.
        m.RangeBytes.fill(0x77);
        m.setfromString(c.text, c.sep);
        EXPECT_EQ(m.DictionaryKey(), c.expect) << c.text;
    }
}

TEST(MACAddressPair, TextIsLowerCaseAndKeyIsNormalised) {
    tMACAddressPair p;
    // "=" separates source from destination, while "-" inside each half is the MAC byte separator.
    p.initialize("AA-BB-CC-DD-EE-FF=00:11:22:33:44:55");
    EXPECT_EQ(p.Source.DictionaryKey(), "AA:BB:CC:DD:EE:FF");
    EXPECT_EQ(p.Destination.DictionaryKey(), "00:11:22:33:44:55");
    EXPECT_EQ(p.VLANID, 0);
    EXPECT_EQ(p.asString(":", false), "aa:bb:cc:dd:ee:ff-00:11:22:33:44:55");
    // asString keeps the source first and prints lower case; the dictionary key puts the smaller
    // address first, so both directions share it.
    EXPECT_EQ(p.DictionaryKey(), "00:11:22:33:44:55-aa:bb:cc:dd:ee:ff");
    p.VLANID = 7;
    EXPECT_EQ(p.DictionaryKey(), "00:11:22:33:44:55-aa:bb:cc:dd:ee:ff");  // no VLAN id in keys
    // normalize makes the smaller address the source and keeps the VLAN id.
    p.normalize();
    EXPECT_EQ(p.Source.DictionaryKey(), "00:11:22:33:44:55");
    EXPECT_EQ(p.VLANID, 7);
}

TEST(MACAddressPair, EqualityAndOrder) {
    tMACAddressPair a, b;
    a.initialize(Mac("00:00:00:00:00:01"), Mac("00:00:00:00:00:02"), 5);
    b.initialize(Mac("00:00:00:00:00:02"), Mac("00:00:00:00:00:01"), 5);
    // Equality ignores direction as long as the VLAN ids match.
    EXPECT_TRUE(a == b);  // direction does not matter
    b.VLANID = 6;
    EXPECT_FALSE(a == b);
    // With equal VLAN ids the pair with the smaller source orders first; after the swap-free
    // equality above, a's source 00:..:01 is below b's 00:..:02.
    EXPECT_TRUE(a < b);  // VLAN id first
    b.VLANID = 5;
    EXPECT_TRUE(a < b);  // then sources
    // Bytes compare unsigned, so a first byte of 0x80 outranks 0x7F whatever follows.
    EXPECT_TRUE(Mac("80:00:00:00:00:00") > Mac("7F:FF:FF:FF:FF:FF"));
}

// ---------------------------------------------------------------------------------------
// Pairs, sockets and normalisation

TEST(AddressPairs, TextFormsAndParsing) {
    tIPv4AddressPair p4;
    p4.initialize("10.0.0.2=10.0.0.1", false);
    EXPECT_EQ(p4.ValueAsString(true), "10.0.0.2-10.0.0.1");
    EXPECT_EQ(p4.ValueAsString(false), "10.0.0.2 - 10.0.0.1");
    EXPECT_EQ(p4.DictionaryKey(), "10.0.0.1-10.0.0.2");
    p4.initialize("10.0.0.0/8=192.168.1.0/24", true);
    EXPECT_EQ(p4.Source.MaskBitCount, 8);
    EXPECT_EQ(p4.Destination.ValueAsCIDRString(), "192.168.1.0/24");
    // A text without "=" fails on an empty second half, so the message quotes "" rather than the
    // whole text.
    EXPECT_EQ(ErrorText([&] { p4.initialize("10.0.0.1", false); }),
              "Invalid IPv4 string: \"\" (tIPv4Address.setValueFromString)");

    tIPv6AddressPair p6;
    p6.initialize("2001:db8::2=2001:db8::1", false);
    // Halves without a mask take the default IPv6 prefix of 64.
    EXPECT_EQ(p6.Source.MaskBitCount, 64);
    EXPECT_EQ(p6.ValueAsString(true), "2001:db8::2-2001:db8::1");
    EXPECT_EQ(p6.ValueAsString(false), "2001:db8::2 - 2001:db8::1");
    EXPECT_EQ(p6.getExpandedValue(false), "2001:db8:0:0:0:0:0:2 - 2001:db8:0:0:0:0:0:1");
    EXPECT_EQ(p6.DictionaryKey(), "2001:db8:0:0:0:0:0:1-2001:db8:0:0:0:0:0:2");
    p6.initialize("2001:db8::/32=fe80::1/10", true);
    EXPECT_EQ(p6.Source.MaskBitCount, 32);
    EXPECT_EQ(p6.Destination.MaskBitCount, 10);

    tIPAddressPair pip;
    pip.initialize(tIPAddress{}, tIPAddress{});
    pip.Source.setValueFromString("fe80::1");
    pip.Destination.setValueFromString("10.0.0.1");
    // A version-neutral pair may hold one IPv4 and one IPv6 address; normalizing orders version 4
    // before 6.
    EXPECT_EQ(pip.ValueAsString(false), "fe80::1 - 10.0.0.1");
    pip.normalize();
    EXPECT_EQ(pip.ValueAsString(), "10.0.0.1-fe80::1");  // version 4 before 6
}

TEST(Sockets, TextForms) {
    EXPECT_EQ(S4("1.2.3.4", 80).ValueAsString(), "1.2.3.4:80");
    // IPv6 sockets put the address in brackets so that the port's colon is not read as a word
    // separator.
    EXPECT_EQ(S6("2001:db8::1", 443).ValueAsString(), "[2001:db8::1]:443");
    EXPECT_EQ(S6("2001:db8::1", 443).getExpandedValue(), "[2001:db8:0:0:0:0:0:1]:443");

    tIPv4SocketPair p4;
    p4.initialize(S4("10.0.0.9", 1234), S4("10.0.0.1", 80));
    EXPECT_EQ(p4.ValueAsString(true), "10.0.0.9:1234-10.0.0.1:80");
    EXPECT_EQ(p4.ValueAsString(false), "10.0.0.9:1234 - 10.0.0.1:80");
    EXPECT_EQ(p4.DictionaryKey(), "10.0.0.1:80-10.0.0.9:1234");
    EXPECT_EQ(p4.IPAddressPair().ValueAsString(), "10.0.0.9-10.0.0.1");

    tIPv6SocketPair p6;
    p6.initialize(S6("fe80::2", 5353), S6("ff02::fb", 5353));
    EXPECT_EQ(p6.ValueAsString(false), "[fe80::2]:5353 - [ff02::fb]:5353");
    EXPECT_EQ(p6.getExpandedValue(true), "[fe80:0:0:0:0:0:0:2]:5353-[ff02:0:0:0:0:0:0:fb]:5353");
    EXPECT_EQ(p6.DictionaryKey(), "[fe80:0:0:0:0:0:0:2]:5353-[ff02:0:0:0:0:0:0:fb]:5353");
    EXPECT_EQ(p6.CompactKeyText(), "[fe800000002]5353-[ff02000000fb]5353");

    tIPSocket s;
    s.initialize(V6("2001:db8::1"), 53);
    // A tIPSocket writes an IPv6 address without brackets, so its text is the address, a colon and
    // the port.
    EXPECT_EQ(s.ValueAsString(), "2001:db8::1:53");
    EXPECT_EQ(s.DictionaryKey(), "2001:db8::1:53");
    s.initialize(tIPAddress{}, 7);
    EXPECT_EQ(s.ValueAsString(), "0.0.0.0:7");
}

TEST(Sockets, TypedSocketParsing) {
    // The VLAN id 9 set before initialize is expected to be reset to 0 by parsing the text.
    tIPv4Socket s4;
    s4.VLANID = 9;
    s4.initialize("10.1.2.3:8080");
    EXPECT_EQ(s4.ValueAsString(), "10.1.2.3:8080");
    EXPECT_EQ(s4.VLANID, 0);
    s4.initialize("10.1.2.3");
    EXPECT_EQ(s4.Port, 0);
    EXPECT_EQ(ErrorText([&] { s4.initialize("10.1.2:80"); }),
              "Invalid IPv4 string: \"10.1.2\" (tIPv4Address.setValueFromString)");

    tIPv6Socket s6;
    s6.initialize("[2001:db8::1]:80");
    EXPECT_EQ(s6.ValueAsString(), "[2001:db8::1]:80");
    EXPECT_EQ(s6.IPAddress.MaskBitCount, 64);
    // Nine colon-separated fields cannot all be address words, so the last one is read as the
    // port.
    s6.initialize("2001:db8:0:0:0:0:0:2:8080");  // nine fields: the last is the port
    EXPECT_EQ(s6.ValueAsString(), "[2001:db8::2]:8080");
    s6.Port = 99;
    // A bare IPv6 address without a port leaves the earlier port of 99 as it was.
    s6.initialize("fe80::5");  // a bare address leaves the port
    EXPECT_EQ(s6.ValueAsString(), "[fe80::5]:99");
    EXPECT_EQ(ErrorText([&] { s6.initialize("not an address"); }),
              "Cannot initialize IPv6 Socket (tIPv6Socket.initialize)");
}

TEST(Sockets, SocketTextValidity) {
    struct Case { const char* text; bool v4; bool v6; };
    // Ports must lie in 1..65535 and may carry leading zeros ("00080"); an IPv6 socket is valid
    // only in the bracketed form with a colon after the bracket.
    const Case cases[] = {
        {"1.2.3.4:80", true, false},
        {"1.2.3.4:65535", true, false},
        {"1.2.3.4:00080", true, false},
        {"1.2.3.4:0", false, false},
        {"1.2.3.4:65536", false, false},
        {"1.2.3.4:", false, false},
        {"1.2.3.4:8a", false, false},
        {"1.2.3.4", false, false},
        {"1.2.3.4:99999999999999999999", false, false},
        {"[::1]:80", false, true},
        {"[2001:db8::1]:65535", false, true},
        {"[::1]:0", false, false},
        {"[::1]80", false, false},
        {"::1:80", false, false},
        {"[1.2.3.4]:80", false, false},
        {"[]:80", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tIPv4Socket::IsValidText(c.text), c.v4) << c.text;
        EXPECT_EQ(tIPv6Socket::IsValidBracketedText(c.text), c.v6) << c.text;
        tIPSocket s;
        // A tIPSocket parsed from any text takes version 4 or 6 to match the two validity tests,
        // or version 0 and undefined when neither accepts it.
        s.initialize(c.text);
        EXPECT_EQ(s.IPAddress.IPVersion, c.v4 ? 4 : c.v6 ? 6 : 0) << c.text;
        if (!c.v4 && !c.v6) {
            EXPECT_TRUE(s.isUndefined()) << c.text;
        }
    }
    tIPSocket s;
    s.initialize("[2001:db8::7]:443");
    EXPECT_EQ(s.ValueAsString(), "2001:db8::7:443");
    // The typed sockets obtained from a tIPSocket print in their own forms, e.g. brackets for
    // IPv6.
    EXPECT_EQ(s.getIPv6Socket().ValueAsString(), "[2001:db8::7]:443");
    s.initialize("192.0.2.1:25");
    EXPECT_EQ(s.getIPv4Socket().ValueAsString(), "192.0.2.1:25");
}

TEST(SocketPairs, IPSocketPairParsingAndTexts) {
    tIPSocketPair p;
    p.initialize("10.0.0.9:1234=10.0.0.1:80");
    EXPECT_EQ(p.Source.ValueAsString(), "10.0.0.9:1234");
    EXPECT_EQ(p.Destination.ValueAsString(), "10.0.0.1:80");
    // The IPv4 text is the normalised key of the IPv4 pair.
    EXPECT_EQ(p.ValueAsString(false), "10.0.0.1:80-10.0.0.9:1234");
    EXPECT_EQ(p.DictionaryKey(), "10.0.0.1:80-10.0.0.9:1234");

    p.initialize("[2001:db8::9]:1234=[2001:db8::1]:80");
    EXPECT_EQ(p.Source.IPAddress.IPVersion, 6);
    // For IPv6 the text is the colon-free compact form, also with the smaller socket first.
    EXPECT_EQ(p.ValueAsString(), "[2001db8000001]80-[2001db8000009]1234");
    EXPECT_EQ(p.DictionaryKey(), "[2001:db8:0:0:0:0:0:1]:80-[2001:db8:0:0:0:0:0:9]:1234");

    // Each bad text is rejected both ways: no "=", mixed versions, port 0, two "=" signs, an
    // unbracketed IPv6 half, and empty text.
    for (const char* bad : {"10.0.0.9:1234", "10.0.0.9:1234=[::1]:80", "10.0.0.9:0=10.0.0.1:80",
                            "1.2.3.4:1=1.2.3.4:2=1.2.3.4:3", "[::1]:80=::2:80", ""}) {
        EXPECT_FALSE(tIPSocketPair::IsValidText(bad)) << bad;
        EXPECT_EQ(ErrorText([&] { p.initialize(bad); }),
                  std::string("Not a valid socket pair: \"") + bad + "\" (tIPSocketPair.initialize)");
    }

    // A default pair has version 0, and all three key and text methods must throw the same
    // ValueAsString message.
    tIPSocketPair none;
    EXPECT_EQ(ErrorText([&] { (void)none.ValueAsString(); }),
              "Invalid socket IP version 0 (tIPSocketPair.ValueAsString)");
    EXPECT_EQ(ErrorText([&] { (void)none.DictionaryKey(); }),
              "Invalid socket IP version 0 (tIPSocketPair.ValueAsString)");
    EXPECT_EQ(ErrorText([&] { (void)none.BinaryKey(); }),
              "Invalid socket IP version 0 (tIPSocketPair.ValueAsString)");
}

TEST(SocketPairs, OrderPutsDestinationsFirst) {
    tIPv4SocketPair a, b;
    a.initialize(S4("10.0.0.9", 1), S4("10.0.0.1", 80));
    b.initialize(S4("10.0.0.1", 1), S4("10.0.0.2", 80));
    EXPECT_TRUE(a < b);  // decided by the destinations although a's source is larger
    EXPECT_TRUE(b > a);
    // Sockets: VLAN id first, then address, then port.
    EXPECT_TRUE(S4("10.0.0.9", 1, 0) < S4("10.0.0.1", 1, 1));
    EXPECT_TRUE(S4("10.0.0.1", 2) < S4("10.0.0.1", 3));
    EXPECT_TRUE(S4("10.0.0.1", 9) < S4("10.0.0.2", 3));
    // normalize swaps when the destination is less than the source.
    tIPv4SocketPair c;
    c.initialize(S4("10.0.0.2", 80), S4("10.0.0.1", 5000));
    c.normalize();
    EXPECT_EQ(c.ValueAsString(), "10.0.0.1:5000-10.0.0.2:80");
    // The destination has VLAN id 0 against the source's 1, so it is less and normalize swaps the
    // two.
    c.initialize(S4("10.0.0.2", 80, 1), S4("10.0.0.5", 5000, 0));
    c.normalize();
    EXPECT_EQ(c.Source.VLANID, 0);
}

// Whether a pair of the smaller source and larger destination orders before the pair of
// the larger source and smaller destination (first), and whether after it (second).
template <typename Pair, typename Part>
std::pair<bool, bool> OrderOfCrossedPairs(Part SmallSource, Part LargeSource, Part SmallDestination,
                                          Part LargeDestination) {
    // lowSource pairs the small source with the large destination and highSource the reverse;
    // ordering by source puts lowSource first ({true, false}), ordering by destination puts
    // highSource first ({false, true}).
    Pair lowSource, highSource;
    lowSource.initialize(SmallSource, LargeDestination);
    highSource.initialize(LargeSource, SmallDestination);
    // Each half requires all four relations to agree, so an operator that disagrees with the
    // others gives neither expected pair.
    return {lowSource < highSource && highSource > lowSource && lowSource <= highSource && highSource >= lowSource,
            highSource < lowSource && lowSource > highSource && highSource <= lowSource && lowSource >= highSource};
}

// Address pairs order by their sources, socket pairs by their destinations, for every
// version alike; the two normalisation tests part where an address is greater than another
// without the other being less: IPv6 words that are equal under different prefix lengths.
TEST(Pairs, AddressPairsOrderBySourcesSocketPairsByDestinations) {
    // The first three checks use address pairs of every version and expect sourcesFirst; the next
    // three use socket pairs with equal ports and expect destinationsFirst.
    const std::pair sourcesFirst{true, false}, destinationsFirst{false, true};
    auto ip = [](std::string_view a) {
        tIPAddress r;
        r.setValueFromString(a);
        return r;
    };
    EXPECT_EQ(OrderOfCrossedPairs<tIPv4AddressPair>(V4("10.0.0.1"), V4("10.0.0.2"), V4("10.0.0.3"), V4("10.0.0.4")),
              sourcesFirst);
    EXPECT_EQ(OrderOfCrossedPairs<tIPv6AddressPair>(V6("1::1"), V6("1::2"), V6("1::3"), V6("1::4")), sourcesFirst);
    EXPECT_EQ(OrderOfCrossedPairs<tIPAddressPair>(ip("1::1"), ip("1::2"), ip("1::3"), ip("1::4")), sourcesFirst);

    auto s = [](std::string_view address, uint16_t port) {
        tIPSocket r;
        r.initialize(V6(address), port, 0);
        return r;
    };
    EXPECT_EQ(OrderOfCrossedPairs<tIPv4SocketPair>(S4("10.0.0.1", 9), S4("10.0.0.2", 9), S4("10.0.0.3", 9),
                                                   S4("10.0.0.4", 9)),
              destinationsFirst);
    EXPECT_EQ(OrderOfCrossedPairs<tIPv6SocketPair>(S6("1::1", 9), S6("1::2", 9), S6("1::3", 9), S6("1::4", 9)),
              destinationsFirst);
    EXPECT_EQ(OrderOfCrossedPairs<tIPSocketPair>(s("1::1", 9), s("1::2", 9), s("1::3", 9), s("1::4", 9)),
              destinationsFirst);

    // /48 and /64 of one address: each is greater than the other, neither is less.
    tIPv6AddressPair addresses;
    // Per the order test above, 1::1/48 and /64 are each greater than the other; the address pair
    // swaps when its source is greater, so the /64 becomes the source.
    addresses.initialize(V6("1::1", 48), V6("1::1", 64));
    addresses.normalize();
    EXPECT_EQ(addresses.Source.MaskBitCount, 64);  // the source was greater: swapped
    tIPv6SocketPair sockets;
    // The socket pair swaps only when the destination is less than the source, which neither /48
    // nor /64 is, so the /48 source stays.
    sockets.initialize(S6("1::1", 9), S6("1::1", 9));
    sockets.Source.IPAddress.MaskBitCount = 48;
    sockets.normalize();
    EXPECT_EQ(sockets.Source.IPAddress.MaskBitCount, 48);  // the destination was not less: kept
}

// Both directions of every pair kind share one key, text and binary, and normalising
// leaves the source never greater than the destination.
TEST(Normalisation, BothDirectionsShareOneKey) {
    // Builds the reversed pair and checks that both directions give the same text key and binary
    // key and compare equal, and that normalising either one gives the same source, never greater
    // than the destination.
    auto check = [](auto forward, const char* expectKey) {
        auto backward = forward;
        backward.swap();
        EXPECT_EQ(forward.DictionaryKey(), expectKey);
        EXPECT_EQ(backward.DictionaryKey(), expectKey);
        EXPECT_TRUE(forward.BinaryKey() == backward.BinaryKey()) << expectKey;
        EXPECT_TRUE(forward == backward) << expectKey;
        auto n = backward;
        n.normalize();
        EXPECT_FALSE(n.Source > n.Destination) << expectKey;
        auto n2 = forward;
        n2.normalize();
        EXPECT_EQ(n2.Source, n.Source) << expectKey;
    };
    tMACAddressPair mac;
    mac.initialize(Mac("00:00:5e:00:01:01"), Mac("00:00:5e:00:00:ff"));
    check(mac, "00:00:5e:00:00:ff-00:00:5e:00:01:01");
    tIPv4AddressPair v4;
    v4.initialize(V4("192.168.0.1"), V4("10.0.0.1"));
    check(v4, "10.0.0.1-192.168.0.1");
    tIPv6AddressPair v6;
    v6.initialize(V6("fe80::1"), V6("2001:db8::1"));
    check(v6, "2001:db8:0:0:0:0:0:1-fe80:0:0:0:0:0:0:1");
    tIPv4SocketPair s4;
    // The two sockets share an address and differ only in port, so the port alone decides the key
    // order: 79 before 80.
    s4.initialize(S4("10.0.0.1", 80), S4("10.0.0.1", 79));
    check(s4, "10.0.0.1:79-10.0.0.1:80");
    tIPv6SocketPair s6;
    s6.initialize(S6("::2", 1), S6("::1", 65535));
    check(s6, "[0:0:0:0:0:0:0:1]:65535-[0:0:0:0:0:0:0:2]:1");
    tIPSocketPair sip;
    sip.initialize(s6);
    // A version-neutral socket pair built from either typed pair must give the same key as that
    // typed pair.
    check(sip, "[0:0:0:0:0:0:0:1]:65535-[0:0:0:0:0:0:0:2]:1");
    sip.initialize(s4);
    check(sip, "10.0.0.1:79-10.0.0.1:80");
    t5Tuple t;
    t.initialize(s4, l4TCP);
    auto tb = t;
    tb.IPv4SocketPair.swap();
    // The 5-tuple key is the protocol name in front of the normalised socket pair key.
    EXPECT_EQ(t.DictionaryKey(), "TCP10.0.0.1:79-10.0.0.1:80");
    EXPECT_EQ(tb.DictionaryKey(), t.DictionaryKey());
    EXPECT_TRUE(tb.BinaryKey() == t.BinaryKey());
    EXPECT_TRUE(tb == t);
}

// The colon-free text of an IPv6 socket pair is ambiguous: 1:10:: and 11:0:: both lose
// their colons to "110". The dictionary keys keep the conversations apart.
TEST(Normalisation, IPv6SocketPairKeysDoNotCollide) {
    tIPv6SocketPair a, b;
    a.initialize(S6("1:10:0:0:0:0:0:1", 80), S6("ff::1", 80));
    b.initialize(S6("11:0:0:0:0:0:0:1", 80), S6("ff::1", 80));
    EXPECT_EQ(a.CompactKeyText(), b.CompactKeyText());
    EXPECT_NE(a.DictionaryKey(), b.DictionaryKey());
    EXPECT_FALSE(a.BinaryKey() == b.BinaryKey());

    tIPSocketPair ia, ib;
    // The version-neutral pair's text is the compact form, so it collides too; its dictionary and
    // binary keys must still differ.
    ia.initialize(a);
    ib.initialize(b);
    EXPECT_EQ(ia.ValueAsString(), ib.ValueAsString());
    EXPECT_NE(ia.DictionaryKey(), ib.DictionaryKey());
    EXPECT_FALSE(ia.BinaryKey() == ib.BinaryKey());

    t5Tuple ta, tb;
    // 5-tuples built over the two pairs must also keep their keys apart.
    ta.initialize(a, uint8_t{17});
    tb.initialize(b, uint8_t{17});
    EXPECT_NE(ta.DictionaryKey(), tb.DictionaryKey());
    EXPECT_FALSE(ta.BinaryKey() == tb.BinaryKey());
}

// ---------------------------------------------------------------------------------------
// Binary keys against key texts

namespace {

// Binary keys are equal exactly when key texts are, and equal keys hash equally.
template <typename T, typename Gen>
void CheckBinaryKeysFollowTextKeys(Gen gen, const char* what) {
    // Draws 120 records from the generator and keeps each one's text key, then compares every
    // ordered pair of records, 14,400 in all.
    std::vector<T> records;
    std::vector<std::string> texts;
    for (int i = 0; i < 120; ++i) {
        records.push_back(gen());
        texts.push_back(records.back().DictionaryKey());
    }
    using K = decltype(records[0].BinaryKey());
    int equalPairs = 0;
    for (size_t i = 0; i < records.size(); ++i) {
        const K ki = records[i].BinaryKey();
        for (size_t j = 0; j < records.size(); ++j) {
            const K kj = records[j].BinaryKey();
            const bool textEqual = texts[i] == texts[j];
            // ASSERT stops at the first mismatch, so one broken pool does not flood the output
            // with thousands of failures.
            ASSERT_EQ(ki == kj, textEqual) << what << ": " << texts[i] << " vs " << texts[j];
            if (textEqual) {
                // Equal keys must hash equally; unequal keys are not required to hash apart here.
                ASSERT_EQ(std::hash<K>{}(ki), std::hash<K>{}(kj)) << what;
                if (i != j) ++equalPairs;
            }
        }
    }
    // The pools are small so that distinct records share keys.
    EXPECT_GT(equalPairs, 0) << what;
}

}  // namespace

// The keys' bytes are what the dictionaries hash and what their order of items rests on:
// the keys built a word at a time hold the same bytes as keys put together field by field.
TEST(BinaryKeys, WordBuiltKeysHoldTheFieldLayout) {
    tMACAddress a, b;
    // b differs from a only in its last byte (0x0F against 0x5E), so b is the smaller address.
    a.RangeBytes = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    b.RangeBytes = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x0F};  // smaller: it comes first
    for (const bool swapped : {false, true}) {
        tMACAddressPair pair;
        if (swapped) pair.initialize(b, a);
        else pair.initialize(a, b);
        // The expected key holds the smaller MAC's six bytes first and the larger's next,
        // whichever way round the pair was built.
        tMACAddressPairKey expected;
        std::copy(b.RangeBytes.begin(), b.RangeBytes.end(), expected.Bytes.begin());
        std::copy(a.RangeBytes.begin(), a.RangeBytes.end(), expected.Bytes.begin() + 6);
        EXPECT_TRUE(pair.BinaryKey() == expected) << swapped;
    }

    tIPv4Address low, high;
    low.initialize(0x0A000001u);
    high.initialize(0xC0A80101u, 24);
    for (const bool swapped : {false, true}) {
        tIPv4AddressPair pair;
        if (swapped) pair.initialize(high, low);
        else pair.initialize(low, high);
        const tIPv4AddressPairKey key = pair.BinaryKey();
        EXPECT_EQ(key.Source, 0x0A000001u) << swapped;
        EXPECT_EQ(key.Destination, 0xC0A80101u) << swapped;

        tIPSocket client, server;
        tIPAddress lowIP, highIP;
        lowIP.initialize(low);
        highIP.initialize(high);
        // swapped moves the high address to the client side, so the socket pair's key must be the
        // same for either direction.
        client.initialize(swapped ? highIP : lowIP, 51000, 0);
        server.initialize(swapped ? lowIP : highIP, 443, 0);
        tIPSocketPair sockets;
        sockets.initialize(client, server);
        const tIPv4SocketPairKey v4 = sockets.getIPv4SocketPair().BinaryKey();
        tIPSocketPairKey expected;
        // An IPv4 socket key is laid into the 16-word key as the last two words of each half:
        // 0x0A000001 becomes Words[6] = 0x0A00 and Words[7] = 0x0001, and the destination takes
        // Words[14] and [15]; every other word stays zero and Version is 4.
        expected.Words[6] = static_cast<uint16_t>(v4.SourceIP >> 16);
        expected.Words[7] = static_cast<uint16_t>(v4.SourceIP & 0xFFFF);
        expected.Words[14] = static_cast<uint16_t>(v4.DestinationIP >> 16);
        expected.Words[15] = static_cast<uint16_t>(v4.DestinationIP & 0xFFFF);
        expected.SourcePort = v4.SourcePort;
        expected.DestinationPort = v4.DestinationPort;
        expected.Version = 4;
        EXPECT_TRUE(sockets.BinaryKey() == expected) << swapped;
        // The ports differ, so a key that swapped ports without swapping addresses would not
        // match.
        EXPECT_NE(v4.SourcePort, v4.DestinationPort);
    }
}

TEST(BinaryKeys, EqualExactlyWhenKeyTextsAreEqual) {
    // A fixed seed makes the pools, and so any failure, the same on each run.
    std::mt19937 rng(12345);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    auto mac = [&] {
        tMACAddress m;
        // Only the last two bytes vary (2 × 3 values), so the 120 pairs draw from six MACs and
        // repeat often.
        m.RangeBytes = {0, 0, 0, 0, static_cast<uint8_t>(pick(2)), static_cast<uint8_t>(pick(3))};
        return m;
    };
    auto v4 = [&] {
        tIPv4Address a;
        // Three addresses times two masks; the text key leaves the mask out, so records that
        // differ only in mask must also have equal binary keys.
        a.initialize(0x0A000000u + static_cast<uint32_t>(pick(3)), pick(2) ? 32 : 24);
        return a;
    };
    auto v6 = [&] {
        tIPv6Address a;
        // The first word is 0 or 1 and the last 0 to 2, with prefix 64 or 48, giving a small pool
        // of six values under two prefixes.
        a.initialize(Words{static_cast<uint16_t>(pick(2)), 0, 0, 0, 0, 0, 0, static_cast<uint16_t>(pick(3))},
                     pick(2) ? 64 : 48);
        return a;
    };
    // Ports 80 or 81 and VLAN ids 0 or 1 keep the socket pools small as well.
    auto port = [&] { return static_cast<uint16_t>(80 + pick(2)); };
    auto vlan = [&] { return static_cast<uint16_t>(pick(2)); };

    CheckBinaryKeysFollowTextKeys<tMACAddressPair>([&] {
        tMACAddressPair p;
        p.initialize(mac(), mac(), vlan());
        return p;
    }, "MAC pair");
    CheckBinaryKeysFollowTextKeys<tIPv4AddressPair>([&] {
        tIPv4AddressPair p;
        p.initialize(v4(), v4());
        return p;
    }, "IPv4 pair");
    CheckBinaryKeysFollowTextKeys<tIPv6AddressPair>([&] {
        tIPv6AddressPair p;
        p.initialize(v6(), v6());
        return p;
    }, "IPv6 pair");
    CheckBinaryKeysFollowTextKeys<tIPv4SocketPair>([&] {
        tIPv4SocketPair p;
        tIPv4Socket a, b;
        a.initialize(v4(), port(), vlan());
        b.initialize(v4(), port(), vlan());
        p.initialize(a, b);
        return p;
    }, "IPv4 socket pair");
    CheckBinaryKeysFollowTextKeys<tIPv6SocketPair>([&] {
        tIPv6SocketPair p;
        tIPv6Socket a, b;
        a.initialize(v6(), port(), vlan());
        b.initialize(v6(), port(), vlan());
        p.initialize(a, b);
        return p;
    }, "IPv6 socket pair");
    // Picks the version first and then draws the address, so a pool mixes IPv4 and IPv6 sockets.
    auto ipSocket = [&] {
        tIPSocket s;
        if (pick(2))
            s.initialize(v4(), port(), vlan());
        else
            s.initialize(v6(), port(), vlan());
        return s;
    };
    CheckBinaryKeysFollowTextKeys<tIPSocketPair>([&] {
        tIPSocketPair p;
        p.initialize(ipSocket(), ipSocket());
        return p;
    }, "IP socket pair");
    CheckBinaryKeysFollowTextKeys<t5Tuple>([&] {
        t5Tuple t;
        // The protocol is drawn before the branch, so the number of draws per record stays fixed;
        // case 2 leaves the tuple undefined to add undefined records to the pool.
        const tLayer4Protocol proto = pick(2) ? l4TCP : l4UDP;
        switch (pick(3)) {
            case 0: {
                tIPv4SocketPair p;
                p.initialize(ipSocket().getIPv4Socket(), ipSocket().getIPv4Socket());
                t.initialize(p, proto);
                break;
            }
            case 1: {
                tIPv6SocketPair p;
                p.initialize(ipSocket().getIPv6Socket(), ipSocket().getIPv6Socket());
                t.initialize(p, proto);
                break;
            }
            default: break;  // undefined
        }
        return t;
    }, "5-tuple");

    // Endpoint keys and IP address pairs (whose key sense is that of their addresses).
    EXPECT_TRUE(V4("10.0.0.1", 24).BinaryKey() == V4("10.0.0.1", 32).BinaryKey());
    EXPECT_FALSE(V4("10.0.0.1").BinaryKey() == V4("10.0.0.2").BinaryKey());
    EXPECT_TRUE(V6("::1", 48).BinaryKey() == V6("::1", 64).BinaryKey());
    EXPECT_TRUE(Mac("00:11:22:33:44:55").BinaryKey() == Mac("0:11:22:33:44:55").BinaryKey());
    EXPECT_FALSE(Mac("00:11:22:33:44:55").BinaryKey() == Mac("00:11:22:33:44:56").BinaryKey());
    tIPAddress a4, a6;
    a4.initialize(0x00000001u);
    a6.initialize(V6("::1"));
    EXPECT_FALSE(a4.BinaryKey() == a6.BinaryKey());  // 0.0.0.1 is not ::1
    tIPAddressPair ap, apBack;
    ap.initialize(a4, a6);
    apBack.initialize(a6, a4);
    // An address pair's key is the same in both directions, even with mixed versions.
    EXPECT_TRUE(ap.BinaryKey() == apBack.BinaryKey());
}

TEST(BinaryKeys, HashesSpreadDistinctKeys) {
    std::unordered_set<size_t> v4Hashes;
    std::unordered_set<size_t> v6Hashes;
    std::unordered_set<size_t> bucketLow;
    // 20,000 IPv4 socket pairs differ only in the destination port (1024 upwards), and 20,000 IPv6
    // addresses only in their last two words.
    for (uint32_t i = 0; i < 20000; ++i) {
        tIPSocketPair p;
        p.Source.initialize(V4("10.0.0.1"), 80);
        p.Destination.initialize(V4("10.0.0.2"), static_cast<uint16_t>(1024 + i));
        const size_t h = std::hash<tIPSocketPairKey>{}(p.BinaryKey());
        v4Hashes.insert(h);
        // h & 0xFFF keeps the low 12 bits, 4,096 possible values; more than 4,000 of them must be
        // reached.
        bucketLow.insert(h & 0xFFF);
        tIPv6Address a;
        a.initialize(Words{0x2001, 0xdb8, 0, 0, 0, 0, static_cast<uint16_t>(i >> 16), static_cast<uint16_t>(i)});
        v6Hashes.insert(std::hash<tIPv6AddressKey>{}(a.BinaryKey()));
    }
    // No two distinct keys may share a full hash within each set.
    EXPECT_EQ(v4Hashes.size(), 20000u);
    EXPECT_EQ(v6Hashes.size(), 20000u);
    // Keys differing only in a port still fill the low bits that hash tables use.
    EXPECT_GT(bucketLow.size(), 4000u);
}

// ---------------------------------------------------------------------------------------
// Version-neutral addresses

TEST(IPAddress, ParsingTextsAndOrder) {
    tIPAddress a;
    // Without a mask, an IPv4 text gets 32 and an IPv6 text gets 64.
    a.setValueFromString("192.168.1.1");
    EXPECT_EQ(a.IPVersion, 4);
    EXPECT_EQ(a.IPv4Address.MaskBitCount, 32);
    EXPECT_EQ(a.ValueAsString(), "192.168.1.1");
    a.setValueFromString("192.168.1.1", 16);
    EXPECT_EQ(a.IPv4Address.MaskBitCount, 16);
    a.setValueFromString("2001:db8::1");
    EXPECT_EQ(a.IPVersion, 6);
    EXPECT_EQ(a.IPv6Address.MaskBitCount, 64);
    EXPECT_EQ(a.ValueAsString(), "2001:db8::1");
    EXPECT_EQ(a.DictionaryKey(), "2001:db8:0:0:0:0:0:1");
    // After an IPv6 value is set, the IPv4 part is left undefined.
    EXPECT_TRUE(a.IPv4Address.isUndefined());
    a.setValueFromString("not an address", 8);
    EXPECT_EQ(a.IPVersion, 0);
    EXPECT_EQ(a.ValueAsString(), "0.0.0.0");
    EXPECT_TRUE(a.isUndefined());

    tIPAddress v4, v6, none;
    v4.initialize(V4("255.255.255.255"));
    v6.initialize(V6("::"));
    EXPECT_TRUE(none < v4);
    EXPECT_TRUE(v4 < v6);  // version first
    EXPECT_TRUE(v6 > v4);
    EXPECT_TRUE(v6.isZeroAddress());
    EXPECT_FALSE(v4 == v6);
    tIPAddress v4b;
    v4b.initialize(V4("255.255.255.255", 24));
    EXPECT_FALSE(v4 < v4b);  // less is "not greater-or-equal", which ignores the mask
    EXPECT_FALSE(v4b < v4);
    EXPECT_TRUE(v4 > v4b);
}

// ---------------------------------------------------------------------------------------
// Client side by ports

TEST(ClientAddressByPorts, PortRules) {
    // The source is IPv4 and the destination IPv6, so the version of the returned address shows
    // which side was chosen: 4 for the source, 6 for the destination, 0 for neither.
    enum Who { None, Src, Dst };
    struct Case { uint16_t src; uint16_t dst; Who client; };
    // For example, 80 to 1026 makes the destination the client because 80 is a listed server port;
    // 80 to 443 has a listed port on both sides and gives no client, while 3306 to 3389 picks the
    // source.
    const Case cases[] = {
        {80, 1026, Dst},    {1026, 80, Src},    {1024, 1026, Dst},  {1026, 1024, Src},
        {3306, 3389, Src},  // both listed: the destination's listing wins
        {80, 443, None},    {1025, 80, Dst},    {80, 1025, Src},    {1025, 1026, Dst},
        {1026, 1025, Src},  {50000, 8080, Src}, {9443, 50000, Dst}, {50000, 50001, None},
        {1025, 1025, Src},  {0, 0, None},
    };
    tIPSocketPair p;
    p.Source.initialize(V4("10.0.0.1"), 0);
    p.Destination.initialize(V6("2001:db8::2"), 0);
    for (const auto& c : cases) {
        p.Source.Port = c.src;
        p.Destination.Port = c.dst;
        const tIPAddress client = ClientAddressByPorts(p);
        const tIPAddress expected = c.client == Src ? p.Source.IPAddress : c.client == Dst ? p.Destination.IPAddress : tIPAddress{};
        EXPECT_TRUE(client == expected) << c.src << " -> " << c.dst << ": " << client.ValueAsString();
        EXPECT_EQ(client.IPVersion, c.client == Src ? 4 : c.client == Dst ? 6 : 0);
    }
    // 5432 is a listed server port and 1024 is not.
    EXPECT_TRUE(IsListedServerPort(5432));
    EXPECT_FALSE(IsListedServerPort(1024));
}

// ---------------------------------------------------------------------------------------
// 5-tuple

TEST(FiveTuple, KeysAndConstruction) {
    tIPv4SocketPair p4;
    p4.initialize(S4("10.0.0.9", 1234), S4("10.0.0.1", 53));
    tIPv6SocketPair p6;
    p6.initialize(S6("2001:db8::9", 1234), S6("2001:db8::1", 53));
    struct Case { t5Tuple tuple; const char* key; };
    // Tuples of both versions and several protocol values, one built from a version-neutral pair,
    // and one left default.
    t5Tuple tcp4, udp6, icmp4, any6, none, fromIp;
    tcp4.initialize(p4, l4TCP);
    udp6.initialize(p6, uint8_t{17});
    icmp4.initialize(p4, uint8_t{58});
    any6.initialize(p6, uint8_t{47});
    tIPSocketPair ip;
    ip.initialize(p6);
    fromIp.initialize(ip, l4TCPUDP);
    // The expected keys show the text put in front of each protocol value: 17 gives "UDP", 58
    // gives "ICMP", 47 gives "Any", and l4TCPUDP gives "TCP/UDP"; a default tuple's key is
    // "undefined".
    const Case cases[] = {
        {tcp4, "TCP10.0.0.1:53-10.0.0.9:1234"},
        {udp6, "UDP[2001:db8:0:0:0:0:0:1]:53-[2001:db8:0:0:0:0:0:9]:1234"},
        {icmp4, "ICMP10.0.0.1:53-10.0.0.9:1234"},
        {any6, "Any[2001:db8:0:0:0:0:0:1]:53-[2001:db8:0:0:0:0:0:9]:1234"},
        {fromIp, "TCP/UDP[2001:db8:0:0:0:0:0:1]:53-[2001:db8:0:0:0:0:0:9]:1234"},
        {none, "undefined"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.tuple.DictionaryKey(), c.key);
    // A tuple fills only the socket pair of its version, and the other stays undefined.
    EXPECT_TRUE(tcp4.IPv6SocketPair.isUndefined());
    EXPECT_TRUE(udp6.IPv4SocketPair.isUndefined());
    EXPECT_TRUE(none.isUndefined());
    EXPECT_EQ(none.Layer4Protocol, l4Any);
    EXPECT_EQ(fromIp.IPVersion, 6);
    tIPSocketPair empty;
    t5Tuple fromEmpty;
    // A tuple built from an empty version-neutral pair is still undefined, whatever protocol is
    // passed.
    fromEmpty.initialize(empty, l4TCP);
    EXPECT_EQ(fromEmpty.DictionaryKey(), "undefined");

    t5Tuple udp4;
    udp4.initialize(p4, l4UDP);
    EXPECT_FALSE(udp4.BinaryKey() == tcp4.BinaryKey());
    EXPECT_FALSE(udp4 == tcp4);
    // Between IPv4 tuples the protocol decides, TCP before UDP; across versions the version
    // decides first.
    EXPECT_TRUE(tcp4 < udp4);  // protocol order after the version
    EXPECT_TRUE(udp4 < udp6);  // version first
    // An undefined tuple's binary key equals a default-constructed key.
    EXPECT_TRUE(none.BinaryKey() == t5TupleKey{});
}

// ---------------------------------------------------------------------------------------
// Names, answers, lists, pseudo headers

TEST(FQDN, LabelsAndBackwardsForm) {
    struct Case { const char* name; uint16_t count; const char* backwards; };
    // A trailing dot counts as one more, empty, label, so "example.com." has three labels and its
    // backward form begins with a dot; blank text gives no labels.
    const Case cases[] = {
        {"www.example.com", 3, "com.example.www"},
        {"localhost", 1, "localhost"},
        {"example.com.", 3, ".com.example"},
        {"", 0, ""},
        {"   ", 0, ""},
    };
    for (const auto& c : cases) {
        tFQDN f;
        // A name is set first so that each case also proves setFQDN replaces all earlier state.
        f.setFQDN("stale.name");
        f.setFQDN(c.name);
        EXPECT_EQ(f.FullFQDN, c.name);
        EXPECT_EQ(f.ElementCount, c.count) << c.name;
        EXPECT_EQ(f.Elements.size(), c.count) << c.name;
        EXPECT_EQ(f.FullFQDNBackwards, c.backwards) << c.name;
    }
    tFQDN f;
    const std::string longLabel(70, 'a');
    // A 70-character label is kept as 63 characters in Elements.
    f.setFQDN(longLabel + ".example.org");
    ASSERT_EQ(f.ElementCount, 3);
    EXPECT_EQ(f.Elements[0], std::string(63, 'a'));
    EXPECT_EQ(f.Elements[2], "org");
    tFQDN g;
    g.setFQDN(std::string(64, 'a') + ".example.org");
    // g differs from f only past the 63rd character of the first label, yet the two must compare
    // unequal, so comparing uses more than the cut labels.
    EXPECT_FALSE(f == g);  // names that differ beyond 63 characters stay different

    tFQDN a, b;
    a.setFQDN("mail.example.com");
    b.setFQDN("www.example.com");
    // Names order by their backward form: "com.example.mail" before "com.example.www", and
    // "aaa.example.zzz" before both, so a is greater than that b.
    EXPECT_TRUE(a < b);
    b.setFQDN("mail.example.com");
    EXPECT_TRUE(a == b);
    b.setFQDN("zzz.example.aaa");
    EXPECT_TRUE(a > b);  // ordered by the backwards form
}

TEST(NameResolutionAnswer, TextsAndKeys) {
    tNameResolutionAnswer ans;
    // The key is the answer type number, a colon and the answer text; an empty answer has type 0
    // and no text.
    EXPECT_EQ(ans.DictionaryKey(), "0:");
    ans.initialize(V4("192.168.1.1"));
    EXPECT_EQ(ans.AnswerType, nraIPAddress);
    EXPECT_EQ(ans.DictionaryKey(), "1:192.168.1.1");
    ans.initialize(V6("2001:db8::1"));
    EXPECT_EQ(ans.asString(), "2001:db8::1");
    EXPECT_EQ(ans.DictionaryKey(), "1:2001:db8::1");
    tFQDN f;
    f.setFQDN("www.example.com");
    ans.initialize(f);
    EXPECT_EQ(ans.DictionaryKey(), "2:www.example.com");
    // Setting a name answer clears the earlier address, and a text answer clears the name.
    EXPECT_EQ(ans.IPAddress.IPVersion, 0);
    ans.initialize(std::string_view("v=spf1 -all"));
    EXPECT_EQ(ans.DictionaryKey(), "3:v=spf1 -all");
    EXPECT_TRUE(ans.FQDN.FullFQDN.empty());
}

TEST(SimpleAddressList, AddGetCopy) {
    tIPv4SimpleAddressList l;
    // Entries are numbered from 1; indices 0 and 3 lie outside two entries and return undefined
    // addresses.
    EXPECT_EQ(l.count(), 0);
    l.Add(V4("10.0.0.1", 24));
    l.Add(V4("10.0.0.2"));
    EXPECT_EQ(l.count(), 2);
    EXPECT_EQ(l.GetEntry(1).ValueAsCIDRString(), "10.0.0.1/24");
    EXPECT_EQ(l.GetEntry(2).ValueAsString(), "10.0.0.2");
    EXPECT_TRUE(l.GetEntry(0).isUndefined());
    EXPECT_TRUE(l.GetEntry(3).isUndefined());
    tIPv6SimpleAddressList l6, copy;
    l6.Add(V6("fe80::1"));
    copy.Add(V6("::9"));
    copy.Add(V6("::8"));
    // copyFrom replaces the two earlier entries instead of appending to them.
    copy.copyFrom(l6);
    ASSERT_EQ(copy.count(), 1);
    EXPECT_EQ(copy.GetEntry(1).ValueAsString(), "fe80::1");
    // Reading past the end yields a default IPv6 address, whose prefix is 64.
    EXPECT_EQ(copy.GetEntry(2).MaskBitCount, 64);
}

TEST(PseudoHeaders, DebugTexts) {
    tIPv4PseudoHeader h4;
    h4.Source = 0xC0A80001;
    h4.Destination = 0x08080808;
    h4.Protocol = 6;
    h4.L4Length = 40;
    EXPECT_EQ(h4.getDebug(), "192.168.0.1,8.8.8.8,6,40");
    // The high word of the source is its first two bytes, 0xC0A8.
    EXPECT_EQ(h4.GetSourceHighWord(), 0xC0A8);
    tIPv6PseudoHeader h6;
    h6.Source = {0x2001, 0xdb8, 0, 0, 0, 0, 0, 1};
    h6.Destination = {0xfe80, 0, 0, 0, 0, 0, 0, 2};
    h6.NextHeader = 58;
    // 70000 is above 65535, so the IPv6 length is printed in full rather than cut to 16 bits.
    h6.L4Length = 70000;
    EXPECT_EQ(h6.getDebug(), "2001:db8::1,fe80::2,58,70000");
}

// ---------------------------------------------------------------------------------------
// Round trips and hostile texts

// Every address written in either form reads back to the same words.
TEST(IPv6Address, RandomWordsRoundTripThroughBothForms) {
    std::mt19937 rng(777);
    for (int i = 0; i < 20000; ++i) {
        Words w{};
        // Each word is non-zero with a chance of one in three, so zero runs of every length and
        // position are common.
        for (auto& word : w) word = (rng() % 3 == 0) ? static_cast<uint16_t>(rng()) : 0;
        tIPv6Address a;
        a.initialize(w);
        const std::string compressed = a.ValueAsString();
        ASSERT_TRUE(tIPv6Address::IsValidText(compressed)) << compressed;
        ASSERT_EQ(V6(compressed).ValueAsWordStruct, w) << compressed;
        ASSERT_EQ(V6(a.getExpandedValue()).ValueAsWordStruct, w) << a.getExpandedValue();
        // Compression must never leave more than seven colons, the count of the full eight-word
        // form.
        ASSERT_LE(std::count(compressed.begin(), compressed.end(), ':'), 7) << compressed;
    }
}

// Random texts never crash a parser: each is accepted consistently with its validity test
// or rejected with the parser's own message.
TEST(AddressParsing, HostileTextsAreAcceptedOrRejectedCleanly) {
    std::mt19937 rng(4242);
    // The repeated ":", "." and "]" make those characters more likely; lengths run from 0 to 23.
    const std::string alphabet = "0123456789abcdefABCDEF:::...//[]]=- ";
    int accepted6 = 0;
    for (int i = 0; i < 30000; ++i) {
        std::string text;
        const size_t len = rng() % 24;
        for (size_t k = 0; k < len; ++k) text.push_back(alphabet[rng() % alphabet.size()]);

        tIPv6Address a6;
        // A text accepted by the validity test must parse without throwing and read back to the
        // same words from its own output; a rejected one must throw the exact format message.
        if (tIPv6Address::IsValidText(text)) {
            ++accepted6;
            ASSERT_NO_THROW(a6.setValueFromString(text, 64)) << text;
            ASSERT_EQ(V6(a6.ValueAsString()).ValueAsWordStruct, a6.ValueAsWordStruct) << text;
        } else {
            ASSERT_EQ(ErrorText([&] { a6.setValueFromString(text, 64); }),
                      "Error: Invalid IPv6 address format detected: " + text);
        }
        tIPv4Address a4;
        if (tIPv4Address::IsValidText(text)) {
            ASSERT_NO_THROW(a4.setValueFromString(text, 32)) << text;
        } else {
            // For IPv4 and socket pairs any message counts; only a silent acceptance of a rejected
            // text fails.
            ASSERT_NE(ErrorText([&] { a4.setValueFromString(text, 32); }), "<no error>") << text;
        }
        tIPSocketPair sp;
        if (tIPSocketPair::IsValidText(text)) {
            ASSERT_NO_THROW(sp.initialize(text)) << text;
            ASSERT_NE(sp.Source.IPAddress.IPVersion, 0) << text;
        } else {
            ASSERT_NE(ErrorText([&] { sp.initialize(text); }), "<no error>") << text;
        }
        // These parsers have no validity test to compare with; they only have to return, apart
        // from the IPv6 socket below.
        tIPAddress ip;
        ip.setValueFromString(text);
        tIPSocket s;
        s.initialize(text);
        tMACAddress m;
        m.setfromString(text, ":");
        tMACAddressPair mp;
        mp.initialize(text);
        tFQDN f;
        f.setFQDN(text);
        ASSERT_EQ(f.FullFQDN, text);
        // tIPv6Socket may reject a text with a tAssertionError, which is caught; any other
        // exception still fails the test.
        try {
            tIPv6Socket s6;
            s6.initialize(text);
        } catch (const tAssertionError&) {
        }
    }
    // At least one random text must be a valid IPv6 address, or the accepting branch above was
    // never taken.
    EXPECT_GT(accepted6, 0);
}

namespace morwick {
namespace {

// Keys of every size the store uses and around them: each byte, wherever it lies in the
// last partial word, changes the hash; equal bytes hash equally.
TEST(KeyHash, EveryByteOfEverySizeCounts) {
    for (size_t size = 1; size <= 40; ++size) {
        std::vector<unsigned char> a(size), b;
        // The byte values depend on both index and size, e.g. size 10 gives 10, 39, 68 and so on,
        // so keys of different sizes hold different bytes.
        for (size_t i = 0; i < size; ++i) a[i] = static_cast<unsigned char>(i * 29 + size);
        b = a;
        const uint64_t h = HashKeyBytes(a.data(), size);
        EXPECT_EQ(h, HashKeyBytes(b.data(), size)) << size;
        for (size_t i = 0; i < size; ++i) {
            // 0x01 and 0x80 flip the lowest and highest bit of each byte in turn, and each byte is
            // restored before the next flip.
            for (unsigned char flip : {0x01, 0x80}) {
                b[i] ^= flip;
                EXPECT_NE(h, HashKeyBytes(b.data(), size)) << "size " << size << ", byte " << i;
                b[i] ^= flip;
            }
        }
        // Bytes past the key's size take no part.
        std::vector<unsigned char> longer = a;
        longer.push_back(0xAB);
        // longer holds one more byte after the key, but hashing with the old size must give the
        // same value.
        EXPECT_EQ(h, HashKeyBytes(longer.data(), size)) << size;
    }
}

}  // namespace
}  // namespace morwick
