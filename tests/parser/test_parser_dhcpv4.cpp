/*
 * Checks the DHCPv4 parser against captured frames, crafted messages and random option bytes.
 * Every frame is copied into a buffer of exactly its size, and the parser is built on it with the
 * message offset and an announced message length; ParseFrame parses at once and keeps frame and
 * parser together. The expectations pin down the header fields and the option list in wire order.
 * They also pin down how the option walk stops at the end option or at the end of the announced or
 * captured bytes, and how trailing bytes split into padding and a four-byte check sequence. They
 * cover the single warning a short walk leaves, and the ten-place limit of address and name lists.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "parser/parser_dhcpv4.h"

#include "support/bytes.h"

namespace morwick {
namespace {

using test::Cat;
using test::Hex;
using test::tBytes;

// Handed to every parser built here; the WarningTexts expectations show it is not copied into the
// warnings' frame index.
constexpr int64_t kFrameIndex = 42;

// Zero bytes, used for the empty server name and boot file fields and for link-layer padding.
tBytes Zeros(size_t Count) { return tBytes(Count, 0); }
// Most significant byte first, as DHCP numbers are sent: 576 gives 02 40.
tBytes BE16(uint16_t v) { return {uint8_t(v >> 8), uint8_t(v)}; }
// Most significant byte first: 600 gives 00 00 02 58.
tBytes BE32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
// The text's bytes without a closing zero; a string_view built with an explicit length keeps
// embedded zeros, which the zero-cut cases rely on.
tBytes Str(std::string_view Text) { return tBytes(Text.begin(), Text.end()); }
tBytes Addr(uint8_t a, uint8_t b, uint8_t c, uint8_t d) { return {a, b, c, d}; }
// An option: code, length of Value, Value.
tBytes Opt(uint8_t Code, const tBytes& Value) {
    // The length byte is the value's size cast to uint8_t, so a value over 255 bytes would wrap;
    // the values built here stay at 48 bytes or fewer.
    return Cat({tBytes{Code, static_cast<uint8_t>(Value.size())}, Value});
}
// A domain name in wire form: length-prefixed labels and the closing zero.
tBytes Labels(std::initializer_list<std::string_view> Parts) {
    // Each label is its length byte then its characters, and the name closes with a zero length:
    // {"b", "org"} gives 01 62 03 6f 72 67 00, seven bytes.
    tBytes out;
    for (std::string_view l : Parts) {
        out.push_back(static_cast<uint8_t>(l.size()));
        out.insert(out.end(), l.begin(), l.end());
    }
    out.push_back(0);
    return out;
}
// The end option is its code alone, with no length byte.
const tBytes kEnd = {0xFF};

// Renders the expected offsets in warnings as decimal strings, the way the warning parameters are
// compared.
std::string Dec(int64_t v) { return std::to_string(v); }
// Colon-separated lower-case hex, the form all chaddr and client identifier expectations use, e.g.
// "b8:27:eb:b8:53:c8".
std::string MAC(const tMACAddress& m) { return m.asString(":", true); }
std::string IP(const tIPv4Address& a) { return a.ValueAsString(); }

// Takes every entry the parser kept, so pad entries (0) and the end entry (255) appear too; codes
// the parser passes over leave no entry.
std::vector<int> Codes(const tDHCPv4Parser& p) {
    std::vector<int> out;
    for (const auto& o : p.OptionList()) out.push_back(o.Code);
    return out;
}
// Nth counts down on each matching code with a post-decrement, so Nth 0 returns the first match
// and Nth 1 the second; nullptr means no such entry, and callers dereference the result directly,
// so they rely on the option being there.
const tDHCPv4OptionHdr* Find(const tDHCPv4Parser& p, uint8_t Code, int Nth = 0) {
    for (const auto& o : p.OptionList())
        if (o.Code == Code && Nth-- == 0) return &o;
    return nullptr;
}
std::vector<std::string> Addresses(const tDHCPv4AddressList& List, int Count) {
    std::vector<std::string> out;
    for (int i = 0; i < Count; ++i) out.push_back(IP(List[static_cast<size_t>(i)]));
    return out;
}
// Reads FullFQDN of the first Count places of FQDNList, filled or not.
std::vector<std::string> Names(const tDHCPv4OptionHdr& o, int Count) {
    std::vector<std::string> out;
    for (int i = 0; i < Count; ++i) out.push_back(o.FQDNList[static_cast<size_t>(i)].FullFQDN);
    return out;
}

// A frame: lower-layer bytes, the message from At on, trailing bytes; the parser is given
// Section bytes as the message's length. The frame buffer has exactly its size, so the
// address sanitizer notices any read past the captured bytes.
struct tParsed {
    // Declared before the parser, so it is destroyed after it; the parser holds a pointer into
    // this buffer.
    tBytes frame;
    std::unique_ptr<tDHCPv4Parser> parser;
    // Stays prNotParsed only until ParseFrame stores the result of parse().
    tParseResult result = prNotParsed;
};
// At is the message's offset in the frame and Section its announced length; the frame size is
// passed for both size arguments of the constructor. Returning a heap object keeps the buffer the
// parser points at in place while the result is passed around.
std::unique_ptr<tParsed> ParseFrame(const tBytes& Frame, int32_t At, int32_t Section) {
    auto p = std::make_unique<tParsed>();
    // A fresh copy built from the iterators gets an allocation of exactly the frame's size, so a
    // read one byte past the capture lands outside it.
    p->frame = tBytes(Frame.begin(), Frame.end());
    const auto n = static_cast<int32_t>(p->frame.size());
    p->parser = std::make_unique<tDHCPv4Parser>(p->frame.data(), At, n, n, Section, kFrameIndex);
    p->result = p->parser->parse();
    return p;
}

// ---- Real frames ----

// The lower layers (Ethernet, IPv4, UDP) are 42 bytes in every capture used here.
constexpr int32_t kRealAt = 42;
// A captured frame: lower layers, the header up to the client hardware address padding,
// the all-zero server name and boot file fields (192 bytes), then the magic cookie, the
// options and ZeroPadding zero bytes.
tBytes RealFrame(std::string_view Lower, std::string_view Head, std::string_view Tail,
                 size_t ZeroPadding) {
    // Head runs from the op code through the 16-byte client hardware address (44 bytes); the 192
    // zeros make the 64-byte server name and 128-byte boot file, so Tail starts with the magic
    // cookie at message offset 236 and the options at 240.
    return Cat({Hex(Lower), Hex(Head), Zeros(192), Hex(Tail), Zeros(ZeroPadding)});
}

// One captured message with the header and option values tshark shows for it.
struct tRealCase {
    const char* source;
    tBytes frame;
    // For frame 1 of dhcp-mud.pcap the UDP length is 0x0192 = 402, so 394; the frame then ends
    // exactly at the UDP payload's end.
    int32_t udpPayload;  // udp.length - 8, the section length
    tDHCPv4MessageOpCode op;
    uint8_t hops;
    uint32_t xid;
    uint16_t secs;
    tDHCPv4Flag flags;
    std::string ciaddr, yiaddr, siaddr, giaddr, chaddr;
    tDHCPv4MessageType type;
    // Pad and end entries count, while codes the parser does not decode (161, 145, 92, 91 here)
    // are absent.
    std::vector<int> codes;  // option entries in message order
    // Expected PaddingSize: the bytes after the end option up to the end of the message.
    int32_t padding;
    // Further checks particular to the capture, run on the parsed message.
    std::function<void(const tDHCPv4Parser&)> more;
};

// Each frame is rebuilt from hex with RealFrame, so the 192 zero bytes of the name fields need not
// be written out.
std::vector<tRealCase> RealCases() {
    std::vector<tRealCase> cases;
    // Values as tshark shows them. Options 161 and 145 are not ours: no entries.
    cases.push_back({"dhcp-mud.pcap frame 1 (relayed Request)",
                     RealFrame("00 23 54 c2 57 02 00 23 eb 10 2c 29 08 00 45 00"
                               "01 a6 24 f3 00 00 ff 11 be 4f 3e 0c ad 79 3e 0c"
                               "ad 72 00 43 00 43 01 92 00 89",
                               "01 01 06 01 06 8c 48 47 00 00 00 00 3e 0c ad 7b"
                               "00 00 00 00 00 00 00 00 3e 0c ad 79 b8 27 eb b8"
                               "53 c8 00 00 00 00 00 00 00 00 00 00",
                               "63 82 53 63 35 01 03 3d 07 01 b8 27 eb b8 53 c8"
                               "39 02 05 c0 a1 36 68 74 74 70 73 3a 2f 2f 6d 75"
                               "64 63 74 6c 2e 65 78 61 6d 70 6c 65 2e 63 6f 6d"
                               "2f 2e 77 65 6c 6c 2d 6b 6e 6f 77 6e 2f 6d 75 64"
                               "2f 76 31 2f 72 61 73 62 70 31 30 31 3c 2d 64 68"
                               "63 70 63 64 2d 36 2e 31 31 2e 35 3a 4c 69 6e 75"
                               "78 2d 34 2e 31 2e 31 38 2d 76 37 2b 3a 61 72 6d"
                               "76 37 6c 3a 42 43 4d 32 37 30 39 0c 0b 72 61 73"
                               "70 62 65 72 72 79 70 69 91 01 01 37 10 01 79 21"
                               "03 06 0c 0f 1c 2a 33 36 3a 3b 64 65 77 ff",
                               0),
                     394, docBootRequest, 1, 0x068c4847, 0, dfUnicast,
                     "62.12.173.123", "0.0.0.0", "0.0.0.0", "62.12.173.121", "b8:27:eb:b8:53:c8",
                     dmtRequest, {53, 61, 57, 60, 12, 55, 255}, 0,
                     [](const tDHCPv4Parser& p) {
                         // Option 61 is type byte 01 followed by the six bytes b8 27 eb b8 53 c8.
                         EXPECT_EQ(MAC(p.DHCPClientIdentifier()), "b8:27:eb:b8:53:c8");
                         EXPECT_EQ(Find(p, 61)->numberbyte, 1);  // hardware type Ethernet
                         // Option 57's value 05 c0 is 0x05c0 = 1472.
                         EXPECT_EQ(p.DHCPMaxMessageSize(), 1472);
                         EXPECT_EQ(Find(p, 57)->numberword, 1472);
                         // Option 60 has length 0x2d = 45, exactly the 45 characters of this
                         // string.
                         EXPECT_EQ(Find(p, 60)->text, "dhcpcd-6.11.5:Linux-4.1.18-v7+:armv7l:BCM2709");
                         EXPECT_EQ(p.DHCPHostName().FullFQDN, "raspberrypi");
                         EXPECT_EQ(Find(p, 12)->FQDNCount, 1);
                         EXPECT_EQ(Find(p, 55)->ParamReqList,
                                   (tBytes{1, 121, 33, 3, 6, 12, 15, 28, 42, 51, 54, 58, 59, 100, 101, 119}));
                         // Length keeps the option's length byte, 0x10, which matches the sixteen
                         // requested codes.
                         EXPECT_EQ(Find(p, 55)->Length, 16);
                     }});
    // UDP length 0x013e = 318, so the message takes 310 bytes and there is no padding.
    cases.push_back({"dhcp-mud.pcap frame 2 (ACK)",
                     RealFrame("00 23 eb 10 2c 29 00 23 54 c2 57 02 08 00 45 00"
                               "01 52 28 41 40 00 40 11 3a 56 3e 0c ad 72 3e 0c"
                               "ad 79 00 43 00 43 01 3e b3 6e",
                               "02 01 06 01 06 8c 48 47 00 00 00 00 3e 0c ad 7b"
                               "3e 0c ad 7b 3e 0c ad 72 3e 0c ad 79 b8 27 eb b8"
                               "53 c8 00 00 00 00 00 00 00 00 00 00",
                               "63 82 53 63 35 01 05 36 04 3e 0c ad 72 33 04 00"
                               "00 02 58 01 04 ff ff ff f8 03 04 3e 0c ad 79 06"
                               "04 3e 0c ad 72 0f 13 6f 66 63 6f 75 72 73 65 69"
                               "6d 72 69 67 68 74 2e 63 6f 6d 65 0d 45 75 72 6f"
                               "70 65 2f 42 65 72 6c 69 6e ff",
                               0),
                     310, docBootReply, 1, 0x068c4847, 0, dfUnicast,
                     "62.12.173.123", "62.12.173.123", "62.12.173.114", "62.12.173.121",
                     "b8:27:eb:b8:53:c8", dmtAcknowledge, {53, 54, 51, 1, 3, 6, 15, 255}, 0,
                     [](const tDHCPv4Parser& p) {
                         EXPECT_EQ(IP(p.DHCPServerIdentifier()), "62.12.173.114");
                         // Option 51's value 00 00 02 58 is 600 seconds.
                         EXPECT_EQ(p.DHCPLeaseTime(), 600u);
                         EXPECT_EQ(IP(p.DHCPSubnetMask()), "255.255.255.248");
                         EXPECT_EQ(IP(p.DHCPRouter()), "62.12.173.121");
                         // Option 6 with length 4 holds one address.
                         EXPECT_EQ(Find(p, 6)->addresscount, 1);
                         // Only one server was sent, so the second place keeps the unset address.
                         EXPECT_EQ(Addresses(p.DHCPNameServers(), 2),
                                   (std::vector<std::string>{"62.12.173.114", "0.0.0.0"}));
                         EXPECT_EQ(p.DHCPDomainName().FullFQDN, "ofcourseimright.com");
                         // "ofcourseimright.com" is two labels.
                         EXPECT_EQ(p.DHCPDomainName().ElementCount, 2);
                     }});
    // UDP length 0x0134 = 308 gives 300 message bytes; the tail holds 53 bytes, 4 of them the
    // cookie, so 240 + 49 = 289 and the last 11 zero bytes are padding, none of them taken as a
    // check sequence since they are all zero.
    cases.push_back({"dhcp-option-108.pcapng frame 1 (Discover, padded)",
                     RealFrame("ff ff ff ff ff ff 42 b4 44 b4 f0 ee 08 00 45 00"
                               "01 48 c3 94 00 00 ff 11 f7 10 00 00 00 00 ff ff"
                               "ff ff 00 44 00 43 01 34 6e 1d",
                               "01 01 06 00 9e df 45 b0 00 00 00 00 00 00 00 00"
                               "00 00 00 00 00 00 00 00 00 00 00 00 42 b4 44 b4"
                               "f0 ee 00 00 00 00 00 00 00 00 00 00",
                               "63 82 53 63 35 01 01 37 0c 01 79 03 06 0f 6c 72"
                               "77 fc 5f 2c 2e 39 02 05 dc 3d 07 01 42 b4 44 b4"
                               "f0 ee 33 04 00 76 a7 00 0c 0a 4d 61 63 42 6f 6f"
                               "6b 50 72 6f ff",
                               11),
                     300, docBootRequest, 0, 0x9edf45b0, 0, dfUnicast,
                     "0.0.0.0", "0.0.0.0", "0.0.0.0", "0.0.0.0", "42:b4:44:b4:f0:ee",
                     dmtDiscover, {53, 55, 57, 61, 51, 12, 255}, 11,
                     [](const tDHCPv4Parser& p) {
                         EXPECT_EQ(Find(p, 55)->ParamReqList,
                                   (tBytes{1, 121, 3, 6, 15, 108, 114, 119, 252, 95, 44, 46}));
                         // Option 57's value 05 dc is 1500.
                         EXPECT_EQ(p.DHCPMaxMessageSize(), 1500);
                         EXPECT_EQ(MAC(p.DHCPClientIdentifier()), "42:b4:44:b4:f0:ee");
                         // Option 51's value 00 76 a7 00 is 7776000 seconds (90 days).
                         EXPECT_EQ(p.DHCPLeaseTime(), 7776000u);
                         EXPECT_EQ(p.DHCPHostName().FullFQDN, "MacBookPro");
                     }});
    cases.push_back({"dhcp-option-108.pcapng frame 2 (relayed Offer)",
                     RealFrame("42 b4 44 b4 f0 ee 98 49 25 13 25 40 08 00 45 00"
                               "01 5f fd 63 00 00 40 11 3c d1 0a 38 00 02 0a 38"
                               "2a e8 00 43 00 44 01 4b f9 39",
                               "02 01 06 01 9e df 45 b0 00 00 00 00 00 00 00 00"
                               "0a 38 2a e8 00 00 00 00 0a 38 00 02 42 b4 44 b4"
                               "f0 ee 00 00 00 00 00 00 00 00 00 00",
                               "63 82 53 63 35 01 02 01 04 ff ff 00 00 03 04 0a"
                               "38 00 01 06 08 1f 82 e5 06 1f 82 e5 07 0c 0a 6d"
                               "61 63 62 6f 6f 6b 70 72 6f 0f 10 6d 65 65 74 69"
                               "6e 67 2e 69 65 74 66 2e 6f 72 67 33 04 00 00 0e"
                               "10 36 04 1f 82 e5 06 3d 07 01 42 b4 44 b4 f0 ee"
                               "6c 04 00 00 03 84 ff",
                               0),
                     323, docBootReply, 1, 0x9edf45b0, 0, dfUnicast,
                     "0.0.0.0", "10.56.42.232", "0.0.0.0", "10.56.0.2", "42:b4:44:b4:f0:ee",
                     dmtOffer, {53, 1, 3, 6, 12, 15, 51, 54, 61, 255}, 0,
                     [](const tDHCPv4Parser& p) {
                         EXPECT_EQ(IP(p.DHCPSubnetMask()), "255.255.0.0");
                         EXPECT_EQ(IP(p.DHCPRouter()), "10.56.0.1");
                         // Option 6 has length 8, so two addresses.
                         EXPECT_EQ(Find(p, 6)->addresscount, 2);
                         EXPECT_EQ(Addresses(Find(p, 6)->addresslist, 2),
                                   (std::vector<std::string>{"31.130.229.6", "31.130.229.7"}));
                         // DHCPNameServers shows the same two addresses followed by an unset
                         // place.
                         EXPECT_EQ(Addresses(p.DHCPNameServers(), 3),
                                   (std::vector<std::string>{"31.130.229.6", "31.130.229.7", "0.0.0.0"}));
                         EXPECT_EQ(p.DHCPHostName().FullFQDN, "macbookpro");
                         EXPECT_EQ(p.DHCPDomainName().FullFQDN, "meeting.ietf.org");
                         // The labels in reverse order, joined by dots.
                         EXPECT_EQ(p.DHCPDomainName().FullFQDNBackwards, "org.ietf.meeting");
                         // Option 51's value 00 00 0e 10 is 3600.
                         EXPECT_EQ(p.DHCPLeaseTime(), 3600u);
                         EXPECT_EQ(IP(p.DHCPServerIdentifier()), "31.130.229.6");
                         EXPECT_EQ(MAC(p.DHCPClientIdentifier()), "42:b4:44:b4:f0:ee");
                     }});
    // UDP length 0x134 gives 300; 240 + 55 option bytes = 295, leaving 5 zero bytes of padding.
    cases.push_back({"eapon1.pcap frame 15 (Discover with auto-configuration)",
                     RealFrame("ff ff ff ff ff ff 00 04 23 57 a5 7a 08 00 45 00"
                               "01 48 38 9f 00 00 80 11 01 07 00 00 00 00 ff ff"
                               "ff ff 00 44 00 43 01 34 c1 ab",
                               "01 01 06 00 98 17 87 3c 00 00 00 00 00 00 00 00"
                               "00 00 00 00 00 00 00 00 00 00 00 00 00 04 23 57"
                               "a5 7a 00 00 00 00 00 00 00 00 00 00",
                               "63 82 53 63 35 01 01 74 01 01 3d 07 01 00 04 23"
                               "57 a5 7a 32 04 c0 a8 01 f9 0c 08 44 4a 50 39 35"
                               "53 30 4a 3c 08 4d 53 46 54 20 35 2e 30 37 0b 01"
                               "0f 03 06 2c 2e 2f 1f 21 f9 2b ff",
                               5),
                     300, docBootRequest, 0, 0x9817873c, 0, dfUnicast,
                     "0.0.0.0", "0.0.0.0", "0.0.0.0", "0.0.0.0", "00:04:23:57:a5:7a",
                     dmtDiscover, {53, 116, 61, 50, 12, 60, 55, 255}, 5,
                     [](const tDHCPv4Parser& p) {
                         EXPECT_EQ(Find(p, 116)->numberbyte, 1);  // AutoConfigure
                         EXPECT_EQ(MAC(p.DHCPClientIdentifier()), "00:04:23:57:a5:7a");
                         // Option 50's value c0 a8 01 f9 is 192.168.1.249.
                         EXPECT_EQ(IP(p.DHCPRequestedIPAddress()), "192.168.1.249");
                         EXPECT_EQ(p.DHCPHostName().FullFQDN, "DJP95S0J");
                         EXPECT_EQ(Find(p, 60)->text, "MSFT 5.0");
                         EXPECT_EQ(Find(p, 55)->ParamReqList,
                                   (tBytes{1, 15, 3, 6, 44, 46, 47, 31, 33, 249, 43}));
                     }});
    // The seconds bytes 8f 01 read 0x8f01 = 36609, and the flags 80 00 set the broadcast bit; the
    // 41 bytes after 240 + 19 option bytes are padding.
    cases.push_back({"eapon1.pcap frame 13 (Release, broadcast flag)",
                     RealFrame("00 0d 88 4f 25 91 00 04 23 57 a5 7a 08 00 45 00"
                               "01 48 38 97 00 00 80 11 7c c3 c0 a8 01 f9 c0 a8"
                               "01 01 00 44 00 43 01 34 79 db",
                               "01 01 06 00 c8 2d 25 3d 8f 01 80 00 c0 a8 01 f9"
                               "00 00 00 00 00 00 00 00 00 00 00 00 00 04 23 57"
                               "a5 7a 00 00 00 00 00 00 00 00 00 00",
                               "63 82 53 63 35 01 07 36 04 c0 a8 01 01 3d 07 01"
                               "00 04 23 57 a5 7a ff",
                               41),
                     300, docBootRequest, 0, 0xc82d253d, 36609, dfBroadcast,
                     "192.168.1.249", "0.0.0.0", "0.0.0.0", "0.0.0.0", "00:04:23:57:a5:7a",
                     dmtRelease, {53, 54, 61, 255}, 41,
                     [](const tDHCPv4Parser& p) {
                         EXPECT_EQ(IP(p.DHCPServerIdentifier()), "192.168.1.1");
                         EXPECT_EQ(MAC(p.DHCPClientIdentifier()), "00:04:23:57:a5:7a");
                     }});
    // Message type 13 (lease query answer) has no value of ours. Of the lease, renewal and
    // rebinding times (43187, 21587, 37787 s) the last one in the message is kept.
    // Options 92 and 91 are not ours.
    cases.push_back({"dhcp-rfc4388.pcap frame 10 (lease query answer)",
                     RealFrame("74 83 ef 07 d0 a9 a6 82 4b c9 a1 a7 08 00 45 00"
                               "01 34 32 dc 40 00 40 11 ef 93 0a 28 02 03 0a 1e"
                               "01 01 00 43 00 43 01 20 62 0d",
                               "02 01 06 01 00 00 00 01 00 00 00 00 0a 1e 04 04"
                               "00 00 00 00 00 00 00 00 0a 1e 01 01 5a 4f 34 b1"
                               "af 66 00 00 00 00 00 00 00 00 00 00",
                               "63 82 53 63 35 01 0d 36 04 0a 28 02 03 33 04 00"
                               "00 a8 b3 3a 04 00 00 54 53 3b 04 00 00 93 9b 5c"
                               "04 0a 32 04 04 5b 04 00 00 00 0d ff",
                               0),
                     280, docBootReply, 1, 1, 0, dfUnicast,
                     "10.30.4.4", "0.0.0.0", "0.0.0.0", "10.30.1.1", "5a:4f:34:b1:af:66",
                     dmtNone, {53, 54, 51, 58, 59, 255}, 0,
                     [](const tDHCPv4Parser& p) {
                         // The entry keeps the raw type byte even though DHCPMessageType stays
                         // dmtNone.
                         EXPECT_EQ(Find(p, 53)->numberbyte, 13);
                         EXPECT_EQ(IP(p.DHCPServerIdentifier()), "10.40.2.3");
                         // Option 51's value 00 00 a8 b3 is 43187 seconds.
                         EXPECT_EQ(Find(p, 51)->numberlongword, 43187u);
                         EXPECT_EQ(Find(p, 58)->numberlongword, 21587u);
                         // Option 59 comes after options 51 and 58, so its value 0x939b = 37787 is
                         // what DHCPLeaseTime returns.
                         EXPECT_EQ(Find(p, 59)->numberlongword, 37787u);
                         EXPECT_EQ(p.DHCPLeaseTime(), 37787u);
                     }});
    // The seconds bytes 00 0d read 13; 240 + 23 option bytes leave 37 bytes of padding.
    cases.push_back({"dcb_ets.pcap frame 2 (Discover, 13 seconds elapsed)",
                     RealFrame("ff ff ff ff ff ff 08 00 27 46 e8 84 08 00 45 10"
                               "01 48 00 00 00 00 80 11 39 96 00 00 00 00 ff ff"
                               "ff ff 00 44 00 43 01 34 bc 0a",
                               "01 01 06 00 d6 0c 74 66 00 0d 00 00 00 00 00 00"
                               "00 00 00 00 00 00 00 00 00 00 00 00 08 00 27 46"
                               "e8 84 00 00 00 00 00 00 00 00 00 00",
                               "63 82 53 63 35 01 01 37 11 01 1c 02 79 0f 06 0c"
                               "28 29 2a 1a 77 03 79 f9 fc 2a ff",
                               37),
                     300, docBootRequest, 0, 0xd60c7466, 13, dfUnicast,
                     "0.0.0.0", "0.0.0.0", "0.0.0.0", "0.0.0.0", "08:00:27:46:e8:84",
                     dmtDiscover, {53, 55, 255}, 37,
                     [](const tDHCPv4Parser& p) {
                         EXPECT_EQ(Find(p, 55)->ParamReqList,
                                   (tBytes{1, 28, 2, 121, 15, 6, 12, 40, 41, 42, 26, 119, 3, 121, 249, 252, 42}));
                     }});
    // Seven captures, covering request and reply, relayed and direct, padded and unpadded frames.
    return cases;
}

// Every capture's header, options, padding and layer size as tshark reads them, with no warning.
TEST(DHCPv4Parser, DecodesRealMessages) {
    for (const auto& c : RealCases()) {
        SCOPED_TRACE(c.source);
        const auto frameSize = static_cast<int32_t>(c.frame.size());
        // Guards the case data: lower layers plus UDP payload must be the whole frame, so nothing
        // trails the message.
        ASSERT_EQ(frameSize, kRealAt + c.udpPayload);
        auto r = ParseFrame(c.frame, kRealAt, c.udpPayload);
        const tDHCPv4Parser& p = *r->parser;
        // Plausibility is checked after parsing; the result must still hold for a real message.
        EXPECT_TRUE(r->parser->checkIsPlausible());
        ASSERT_EQ(r->result, prSuccess);
        // DHCP is counted at layer 5 here, and nothing follows it in the frame.
        EXPECT_EQ(p.OSILayer(), 5);
        EXPECT_EQ(p.MessageOpCode(), c.op);
        EXPECT_EQ(p.HardwareAddressType(), 1);
        EXPECT_EQ(p.HardwareAddressLength(), 6);
        EXPECT_EQ(p.Hops(), c.hops);
        EXPECT_EQ(p.TransactionID(), c.xid);
        EXPECT_EQ(p.Seconds(), c.secs);
        EXPECT_EQ(p.Flags(), c.flags);
        EXPECT_EQ(IP(p.ClientIPAddress()), c.ciaddr);
        EXPECT_EQ(IP(p.YourClientIPAddress()), c.yiaddr);
        EXPECT_EQ(IP(p.ServerIPAddress()), c.siaddr);
        EXPECT_EQ(IP(p.RelayIPAddress()), c.giaddr);
        // Header addresses carry a full 32-bit mask.
        EXPECT_EQ(p.ClientIPAddress().MaskBitCount, 32);
        EXPECT_EQ(MAC(p.ClientHWAddress()), c.chaddr);
        // Every capture has zero bytes in the ten bytes after the six-byte hardware address.
        EXPECT_EQ(p.ClientHWPadding(), tDHCPv4MACPAdding{});
        // The server name and boot file fields are all zero, so both texts are empty.
        EXPECT_EQ(p.ServerHostName(), "");
        EXPECT_EQ(p.BootFileName(), "");
        // The standard cookie 63 82 53 63.
        EXPECT_EQ(p.MagicCookie(), 0x63825363u);
        EXPECT_EQ(p.DHCPMessageType(), c.type);
        EXPECT_EQ(Codes(p), c.codes);
        // No capture carries option 52, so the header texts are not overloaded.
        EXPECT_EQ(p.DHCPOptionOverload(), dooNone);
        EXPECT_EQ(p.PaddingSize(), c.padding);
        // Everything up to the end of the captured frame is the message's.
        EXPECT_EQ(p.LayerSize(), c.udpPayload);
        // The layer runs to the end of the frame, and no further header is announced.
        EXPECT_EQ(p.NextAnchor(), (tProtocolAnchor{hdrNoNextHeader, frameSize}));
        EXPECT_EQ(p.getDiagnosticMsgCount(), 0);
        // Runs the capture's own checks last, after the shared ones held.
        c.more(p);
    }
}

// ---- Crafted messages ----

// Lower-layer bytes before the message, so that offsets are seen to be absolute.
constexpr int32_t kAt = 42;
// 42 + 240 = 282, the frame offset of the first option byte in every crafted message.
constexpr int32_t kOptionsAt = kAt + tDHCPv4Parser::kHeaderSize;
// Filler bytes that no field of the message uses, so a wrong start offset would show up as wrong
// values.
const tBytes kLower(kAt, 0xEE);

// A request header: Ethernet hardware, transaction 0x11223344, client 02:00:5e:00:53:01,
// empty texts and the DHCP magic cookie.
tBytes Header() {
    // 240 zero bytes, then op 1 (request), hardware type 1, hardware length 6, the transaction ID
    // at offset 4, the client address at 28 and the cookie at 236; seconds, flags, addresses and
    // texts stay zero.
    tBytes h = Zeros(tDHCPv4Parser::kHeaderSize);
    h[0] = 1;
    h[1] = 1;
    h[2] = 6;
    const tBytes xid = BE32(0x11223344);
    std::copy(xid.begin(), xid.end(), h.begin() + 4);
    const tBytes mac = Hex("02 00 5e 00 53 01");
    std::copy(mac.begin(), mac.end(), h.begin() + 28);
    const tBytes cookie = Hex("63 82 53 63");
    std::copy(cookie.begin(), cookie.end(), h.begin() + 236);
    return h;
}
// The options follow straight after the cookie.
tBytes Msg(const tBytes& Options) { return Cat(Header(), Options); }

// The message at kAt, then Trailer (bytes of the frame after the message); the section is
// the message's size plus SectionAdjust.
std::unique_ptr<tParsed> Parse(const tBytes& Message, const tBytes& Trailer = {},
                               int32_t SectionAdjust = 0) {
    // SectionAdjust below zero announces a message shorter than the bytes placed; above zero it
    // announces more than was captured.
    return ParseFrame(Cat({kLower, Message, Trailer}), kAt,
                      static_cast<int32_t>(Message.size()) + SectionAdjust);
}

// A warning of the option walk: its id and the parameters after the first.
struct tWarning {
    int32_t id;
    std::vector<std::string> params;
};
// Warnings are fetched from index 1, in the order they were raised; each must be a warning of the
// "DHCPv4 Options" walk.
void ExpectWarnings(const tDHCPv4Parser& p, const std::vector<tWarning>& Expected) {
    ASSERT_EQ(p.getDiagnosticMsgCount(), static_cast<int32_t>(Expected.size()));
    for (size_t i = 0; i < Expected.size(); ++i) {
        const tDiagnosticMsg m = p.getDiagnosticMsg(static_cast<int32_t>(i) + 1);
        EXPECT_EQ(m.id, Expected[i].id);
        EXPECT_EQ(m.severity, msWarning);
        EXPECT_EQ(m.param1, "DHCPv4 Options");
        const std::vector<std::string> rest{m.param2, m.param3, m.param4};
        std::vector<std::string> want = Expected[i].params;
        // Padding with empty strings makes an expectation with fewer parameters require the rest
        // to be empty.
        want.resize(3);
        EXPECT_EQ(rest, want);
    }
}
// Pos is where the walk wanted to read and Last the last available offset; a message of one
// three-byte option ends at 285, so Pos 285 and Last 284.
tWarning OutOfData(int64_t Pos, int64_t Last) { return {MSG_PARSER_OUT_OF_DATA, {Dec(Pos), Dec(Last)}}; }
// Len is how many more bytes the option's length byte asked for.
tWarning OutOfDataFor(int64_t Pos, int Len, int64_t Last) {
    return {MSG_PARSER_OUT_OF_DATA_FOR_LENGTH, {Dec(Pos), Dec(Len), Dec(Last)}};
}

// Each case puts its options after the crafted header and checks the entries, layer size, padding
// and warnings; sectionAdjust and trailer shift the announced message end against the frame end.
TEST(DHCPv4Parser, OptionWalk) {
    struct tCase {
        const char* name;
        tBytes options;
        tBytes trailer;
        int32_t sectionAdjust;
        std::vector<int> codes;
        int32_t layerSize;
        int32_t padding;
        std::vector<tWarning> warnings;
        std::function<void(const tDHCPv4Parser&)> more;
    } cases[] = {
        {"type, end", Hex("35 01 05 ff"), {}, 0, {53, 255}, 244, 0, {},
         [](const tDHCPv4Parser& p) { EXPECT_EQ(p.DHCPMessageType(), dmtAcknowledge); }},
        {"option 43 passed over", Cat({Opt(43, Hex("01 02 03")), Opt(53, {3}), kEnd}), {}, 0,
         {53, 255}, 249, 0, {},
         [](const tDHCPv4Parser& p) { EXPECT_EQ(p.DHCPMessageType(), dmtRequest); }},
        {"pad entries", Hex("00 00 35 01 01 00 ff"), {}, 0, {0, 0, 53, 0, 255}, 247, 0, {},
         [](const tDHCPv4Parser& p) {
             EXPECT_EQ(p.DHCPMessageType(), dmtDiscover);
             EXPECT_EQ(p.OptionList()[0].Length, 0);
             // A pad entry has no length byte and no value.
             EXPECT_EQ(p.OptionList()[0].numberbyte, 0);
         }},
        // Whatever follows the end option is padding, even bytes that look like options.
        {"options after the end", Cat({Opt(53, {1}), kEnd, Opt(53, {3}), kEnd, Zeros(4)}), {}, 0,
         {53, 255}, 252, 8, {},
         [](const tDHCPv4Parser& p) { EXPECT_EQ(p.DHCPMessageType(), dmtDiscover); }},
        // Without an end option the walk runs into the end of the message.
        {"value ends on the last byte", Cat({Opt(53, {5}), Opt(12, Str("abc"))}), {}, 0, {53, 12},
         248, 0, {OutOfData(kOptionsAt + 8, kOptionsAt + 7)},
         [](const tDHCPv4Parser& p) { EXPECT_EQ(p.DHCPHostName().FullFQDN, "abc"); }},
        // The bytes of the option that does not fit count as padding, but for the last four,
        // which are not all zero and so are taken as a frame check sequence.
        {"length one byte too long", Cat({Opt(53, {5}), Hex("0c 04 61 62 63")}), {}, 0, {53},
         244, 1, {OutOfDataFor(kOptionsAt + 4, 4, kOptionsAt + 7)},
         [](const tDHCPv4Parser& p) {
             EXPECT_EQ(p.DHCPMessageType(), dmtAcknowledge);
             EXPECT_EQ(p.DHCPHostName().FullFQDN, "");
         }},
        {"code on the last byte", Cat({Opt(53, {5}), Hex("0c")}), {}, 0, {53}, 244, 1,
         {OutOfData(kOptionsAt + 4, kOptionsAt + 3)}, nullptr},
        {"end option on the last byte", Cat({Opt(53, {5}), kEnd}), {}, 0, {53, 255}, 244, 0, {},
         nullptr},
        // The bytes after the message (link-layer padding here) are never read as options,
        // but they are counted into the layer.
        {"message shorter than the frame", Opt(53, {1}), Cat({Opt(12, Str("abc")), kEnd, Zeros(6)}),
         0, {53}, 255, 12, {OutOfData(kOptionsAt + 3, kOptionsAt + 2)},
         [](const tDHCPv4Parser& p) {
             EXPECT_EQ(p.DHCPMessageType(), dmtDiscover);
             EXPECT_EQ(p.DHCPHostName().FullFQDN, "");
         }},
        {"length past the message, within the frame", Opt(53, {1}), Hex("0c 03 61 62 63 00 00 00 00"),
         -1, {}, 252, 12, {OutOfDataFor(kOptionsAt + 1, 1, kOptionsAt + 1)},
         [](const tDHCPv4Parser& p) { EXPECT_EQ(p.DHCPMessageType(), dmtNone); }},
        // A message longer than the captured bytes is read up to the captured end.
        {"message longer than the frame", Cat({Opt(53, {2}), Opt(1, Addr(255, 255, 255, 0))}), {},
         100, {53, 1}, 249, 0, {OutOfData(kOptionsAt + 9, kOptionsAt + 8)},
         [](const tDHCPv4Parser& p) { EXPECT_EQ(IP(p.DHCPSubnetMask()), "255.255.255.0"); }},
        // The last of the lease, renewal and rebinding times wins.
        {"lease time, last wins", Cat({Opt(51, BE32(600)), Opt(58, BE32(300)), kEnd}), {}, 0,
         {51, 58, 255}, 253, 0, {},
         [](const tDHCPv4Parser& p) {
             EXPECT_EQ(p.DHCPLeaseTime(), 300u);
             // Each entry still keeps its own value.
             EXPECT_EQ(p.OptionList()[0].numberlongword, 600u);
             EXPECT_EQ(p.OptionList()[1].numberlongword, 300u);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every walk finishes with prSuccess; trouble in the options shows only as warnings and
        // padding.
        auto r = Parse(Msg(c.options), c.trailer, c.sectionAdjust);
        const tDHCPv4Parser& p = *r->parser;
        ASSERT_EQ(r->result, prSuccess);
        EXPECT_EQ(Codes(p), c.codes);
        EXPECT_EQ(p.LayerSize(), c.layerSize);
        EXPECT_EQ(p.PaddingSize(), c.padding);
        // The anchor lies at the end of the layer, padding included.
        EXPECT_EQ(p.NextAnchor(), (tProtocolAnchor{hdrNoNextHeader, kAt + c.layerSize}));
        ExpectWarnings(p, c.warnings);
        if (c.more) c.more(p);
    }
}

// Wire values 1 to 8 map to the eight types; every other value leaves dmtNone while the entry
// keeps the raw byte.
TEST(DHCPv4Parser, MessageTypes) {
    struct tCase {
        uint8_t wire;
        tDHCPv4MessageType type;
    } cases[] = {
        {1, dmtDiscover}, {2, dmtOffer}, {3, dmtRequest}, {4, dmtDecline}, {5, dmtAcknowledge},
        {6, dmtNACK}, {7, dmtRelease}, {8, dmtInform}, {0, dmtNone}, {9, dmtNone}, {255, dmtNone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int{c.wire});
        auto r = Parse(Msg(Cat({Opt(53, {c.wire}), kEnd})));
        ASSERT_EQ(r->result, prSuccess);
        EXPECT_EQ(r->parser->DHCPMessageType(), c.type);
        EXPECT_EQ(r->parser->OptionList()[0].numberbyte, c.wire);
    }
    // A later type option replaces an earlier one; one without a type of ours does not.
    auto r = Parse(Msg(Cat({Opt(53, {1}), Opt(53, {3}), Opt(53, {13}), kEnd})));
    EXPECT_EQ(r->parser->DHCPMessageType(), dmtRequest);
}

// Writes each header field at its fixed offset and reads it back.
TEST(DHCPv4Parser, DecodesHeaderFields) {
    {
        tBytes m = Msg(Cat({Opt(53, {1}), kEnd}));
        m[0] = 2;
        m[1] = 6;   // IEEE 802
        m[2] = 16;
        m[3] = 3;
        // Bytes 34 to 43 are the ten bytes after the six-byte client address in the 16-byte
        // hardware address field.
        for (int i = 0; i < 10; ++i) m[34 + i] = static_cast<uint8_t>(i + 1);
        const tBytes addresses = Hex("c0 00 02 01  c0 00 02 02  c0 00 02 03  c0 00 02 04");
        // ciaddr, yiaddr, siaddr and giaddr lie at offsets 12, 16, 20 and 24.
        std::copy(addresses.begin(), addresses.end(), m.begin() + 12);
        // Any magic cookie is accepted.
        const tBytes cookie = BE32(0xDEADBEEF);
        std::copy(cookie.begin(), cookie.end(), m.begin() + 236);
        auto r = Parse(m);
        const tDHCPv4Parser& p = *r->parser;
        ASSERT_EQ(r->result, prSuccess);
        EXPECT_EQ(p.MessageOpCode(), docBootReply);
        EXPECT_EQ(p.HardwareAddressType(), 6);
        EXPECT_EQ(p.HardwareAddressLength(), 16);
        // The hops byte at offset 3 is read as written.
        EXPECT_EQ(p.Hops(), 3);
        EXPECT_EQ(p.TransactionID(), 0x11223344u);
        EXPECT_EQ(IP(p.ClientIPAddress()), "192.0.2.1");
        EXPECT_EQ(IP(p.YourClientIPAddress()), "192.0.2.2");
        EXPECT_EQ(IP(p.ServerIPAddress()), "192.0.2.3");
        EXPECT_EQ(IP(p.RelayIPAddress()), "192.0.2.4");
        EXPECT_EQ(p.RelayIPAddress().MaskBitCount, 32);
        EXPECT_EQ(MAC(p.ClientHWAddress()), "02:00:5e:00:53:01");
        // The ten padding bytes come back in order.
        EXPECT_EQ(p.ClientHWPadding(), (tDHCPv4MACPAdding{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
        EXPECT_EQ(p.MagicCookie(), 0xDEADBEEFu);
        EXPECT_EQ(p.DHCPMessageType(), dmtDiscover);
    }
    // Op codes other than a reply are requests.
    for (const auto& [op, expected] : {std::pair{1, docBootRequest}, std::pair{2, docBootReply},
                                       std::pair{0, docBootRequest}, std::pair{3, docBootRequest}}) {
        SCOPED_TRACE(op);
        tBytes m = Header();
        m[0] = static_cast<uint8_t>(op);
        EXPECT_EQ(Parse(m)->parser->MessageOpCode(), expected);
    }
    // A second byte of zero makes the first byte the value (some clients write the field
    // little-endian); tshark reads these the same way and notes the little-endian encoding.
    struct tSeconds {
        uint8_t b8, b9;
        uint16_t seconds;
    } seconds[] = {
        {0x05, 0x00, 5}, {0x00, 0x05, 5}, {0x01, 0x02, 258}, {0x01, 0x00, 1}, {0xff, 0x00, 255},
        {0x00, 0x00, 0}, {0xff, 0xff, 65535}, {0x8f, 0x01, 36609},
    };
    for (const auto& c : seconds) {
        SCOPED_TRACE(c.seconds);
        tBytes m = Header();
        m[8] = c.b8;
        m[9] = c.b9;
        EXPECT_EQ(Parse(m)->parser->Seconds(), c.seconds);
    }
    struct tFlags {
        uint8_t b10, b11;
        tDHCPv4Flag flag;
    } flags[] = {{0x80, 0x00, dfBroadcast}, {0xff, 0xff, dfBroadcast}, {0x7f, 0xff, dfUnicast},
                 {0x00, 0x00, dfUnicast}};
    for (const auto& c : flags) {
        SCOPED_TRACE(int{c.b10});
        tBytes m = Header();
        m[10] = c.b10;
        m[11] = c.b11;
        EXPECT_EQ(Parse(m)->parser->Flags(), c.flag);
    }
}

// Texts stop at their first zero byte.
TEST(DHCPv4Parser, HeaderTexts) {
    struct tCase {
        const char* name;
        tBytes sname;  // written from offset 44, at most 64 bytes
        tBytes file;   // written from offset 108, at most 128 bytes
        std::string serverHostName;
        std::string bootFileName;
    } cases[] = {
        {"plain", Str("server.example"), Str("pxelinux.0"), "server.example", "pxelinux.0"},
        {"cut at the first zero", Str(std::string_view("abc\0def", 7)),
         Str(std::string_view("boot\0x", 6)), "abc", "boot"},
        // Without a zero byte the last byte of each field is left out.
        {"fields full", tBytes(64, 'a'), tBytes(128, 'b'), std::string(63, 'a'), std::string(127, 'b')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Option 53 with value 2 makes the message an Offer; no overload option is sent.
        tBytes m = Msg(Cat({Opt(53, {2}), kEnd}));
        std::copy(c.sname.begin(), c.sname.end(), m.begin() + 44);
        std::copy(c.file.begin(), c.file.end(), m.begin() + 108);
        auto r = Parse(m);
        ASSERT_EQ(r->result, prSuccess);
        EXPECT_EQ(r->parser->ServerHostName(), c.serverHostName);
        EXPECT_EQ(r->parser->BootFileName(), c.bootFileName);
        EXPECT_EQ(r->parser->DHCPOptionOverload(), dooNone);
    }
}

// Option 52 tells that the server name and boot file fields carry options instead of
// text; those are not decoded, the texts are emptied. (tshark was shown the value 3 with
// text2pcap -u 68,67 and found options in both fields.)
TEST(DHCPv4Parser, OverloadEmptiesHeaderTexts) {
    struct tCase {
        uint8_t value;
        tDHCPOptionOverload overload;
        std::string serverHostName;
        std::string bootFileName;
    } cases[] = {
        {1, dooBootFile, "server.example", ""},
        {2, dooServername, "", "pxelinux.0"},
        {3, dooBoth, "", ""},
        {0, dooNone, "server.example", "pxelinux.0"},
        {4, dooNone, "server.example", "pxelinux.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int{c.value});
        // Option 52 comes after the type, so the texts are already in the header when the walk
        // meets it.
        tBytes m = Msg(Cat({Opt(53, {2}), Opt(52, {c.value}), kEnd}));
        const tBytes sname = Str("server.example");
        const tBytes file = Str("pxelinux.0");
        std::copy(sname.begin(), sname.end(), m.begin() + 44);
        std::copy(file.begin(), file.end(), m.begin() + 108);
        auto r = Parse(m);
        const tDHCPv4Parser& p = *r->parser;
        ASSERT_EQ(r->result, prSuccess);
        EXPECT_EQ(Codes(p), (std::vector<int>{53, 52, 255}));
        // The entry keeps the raw value even where it maps to dooNone.
        EXPECT_EQ(p.OptionList()[1].numberbyte, c.value);
        EXPECT_EQ(p.DHCPOptionOverload(), c.overload);
        EXPECT_EQ(p.ServerHostName(), c.serverHostName);
        EXPECT_EQ(p.BootFileName(), c.bootFileName);
        EXPECT_EQ(p.DHCPMessageType(), dmtOffer);
    }
}

// One option of each decoded kind. tshark, shown this message with text2pcap -u 68,67,
// decoded every option to the values asserted here (time offset -3600 s, keepalive
// 7200 s, node type 8, message "no free leases", client identifier type 1).
TEST(DHCPv4Parser, DecodesOptionValues) {
    // The value of option 2 is 0xFFFFF1F0, which as a signed 32-bit number is -3600; option 15's
    // value ends in a zero byte and option 56's has bytes after a zero.
    const tBytes options = Cat({
        Opt(53, {5}),
        Opt(1, Addr(255, 255, 255, 0)),
        Opt(2, BE32(0xFFFFF1F0)),
        Opt(3, Cat(Addr(192, 0, 2, 1), Addr(192, 0, 2, 2))),
        Opt(4, Addr(192, 0, 2, 3)),
        Opt(5, Addr(192, 0, 2, 4)),
        Opt(6, Cat(Addr(192, 0, 2, 53), Addr(198, 51, 100, 53))),
        Opt(12, Str("client")),
        Opt(15, Str(std::string_view("example.org\0", 12))),
        Opt(28, Addr(192, 0, 2, 255)),
        Opt(38, BE32(7200)),
        Opt(42, Cat({Addr(192, 0, 2, 123), Addr(192, 0, 2, 124), Addr(192, 0, 2, 125)})),
        Opt(44, Addr(192, 0, 2, 137)),
        Opt(46, {8}),
        Opt(50, Addr(192, 0, 2, 10)),
        Opt(54, Addr(192, 0, 2, 67)),
        Opt(55, {1, 3, 6}),
        Opt(56, Str(std::string_view("no free leases\0junk", 19))),
        Opt(57, BE16(576)),
        Opt(60, Str("vendor-x")),
        Opt(61, Hex("01 02 00 5e 00 53 99")),
        Opt(116, {1}),
        kEnd,
    });
    auto r = Parse(Msg(options));
    const tDHCPv4Parser& p = *r->parser;
    ASSERT_EQ(r->result, prSuccess);
    EXPECT_EQ(Codes(p), (std::vector<int>{53, 1, 2, 3, 4, 5, 6, 12, 15, 28, 38, 42, 44, 46, 50, 54,
                                          55, 56, 57, 60, 61, 116, 255}));
    // No padding: the end option is the last byte.
    EXPECT_EQ(p.LayerSize(), 240 + static_cast<int32_t>(options.size()));
    EXPECT_EQ(p.getDiagnosticMsgCount(), 0);

    EXPECT_EQ(p.DHCPMessageType(), dmtAcknowledge);
    EXPECT_EQ(IP(p.DHCPSubnetMask()), "255.255.255.0");
    // The time offset is kept unsigned in numberlongword; numberint stays zero, as the loop below
    // checks.
    EXPECT_EQ(Find(p, 2)->numberlongword, 0xFFFFF1F0u);
    EXPECT_EQ(Find(p, 3)->addresscount, 2);
    // Two addresses from eight bytes; the third place stays unset.
    EXPECT_EQ(Addresses(Find(p, 3)->addresslist, 3),
              (std::vector<std::string>{"192.0.2.1", "192.0.2.2", "0.0.0.0"}));
    // DHCPRouter gives the first address of option 3.
    EXPECT_EQ(IP(p.DHCPRouter()), "192.0.2.1");
    EXPECT_EQ(Addresses(Find(p, 4)->addresslist, 1), (std::vector<std::string>{"192.0.2.3"}));
    EXPECT_EQ(Addresses(Find(p, 5)->addresslist, 1), (std::vector<std::string>{"192.0.2.4"}));
    // Options 5 and 6 both fill the name servers; the later one replaces all ten places.
    EXPECT_EQ(Addresses(p.DHCPNameServers(), 3),
              (std::vector<std::string>{"192.0.2.53", "198.51.100.53", "0.0.0.0"}));
    EXPECT_EQ(p.DHCPHostName().FullFQDN, "client");
    EXPECT_EQ(Find(p, 12)->FQDNCount, 1);
    EXPECT_EQ(Find(p, 12)->FQDNList[0].FullFQDN, "client");
    // The closing zero of option 15's value is not part of the name.
    EXPECT_EQ(p.DHCPDomainName().FullFQDN, "example.org");
    // The name split at its dots.
    EXPECT_EQ(p.DHCPDomainName().Elements, (std::vector<std::string>{"example", "org"}));
    EXPECT_EQ(Addresses(Find(p, 28)->addresslist, 1), (std::vector<std::string>{"192.0.2.255"}));
    EXPECT_EQ(Find(p, 38)->numberlongword, 7200u);
    EXPECT_EQ(Find(p, 42)->addresscount, 3);
    EXPECT_EQ(Addresses(p.DHCPNTPServers(), 4),
              (std::vector<std::string>{"192.0.2.123", "192.0.2.124", "192.0.2.125", "0.0.0.0"}));
    EXPECT_EQ(Addresses(Find(p, 44)->addresslist, 1), (std::vector<std::string>{"192.0.2.137"}));
    // The node type byte is kept as sent.
    EXPECT_EQ(Find(p, 46)->numberbyte, 8);
    EXPECT_EQ(IP(p.DHCPRequestedIPAddress()), "192.0.2.10");
    EXPECT_EQ(IP(p.DHCPServerIdentifier()), "192.0.2.67");
    EXPECT_EQ(Find(p, 55)->ParamReqList, (tBytes{1, 3, 6}));
    // Text is cut at the first zero byte, so "junk" is dropped.
    EXPECT_EQ(Find(p, 56)->text, "no free leases");
    EXPECT_EQ(p.DHCPOptionalMessage(), "no free leases");
    EXPECT_EQ(Find(p, 57)->numberword, 576);
    EXPECT_EQ(p.DHCPMaxMessageSize(), 576);
    EXPECT_EQ(Find(p, 60)->text, "vendor-x");
    EXPECT_EQ(Find(p, 61)->numberbyte, 1);
    // Option 61's type byte 01 comes first, then the six bytes of the address.
    EXPECT_EQ(MAC(Find(p, 61)->MACAddress), "02:00:5e:00:53:99");
    EXPECT_EQ(MAC(p.DHCPClientIdentifier()), "02:00:5e:00:53:99");
    EXPECT_EQ(Find(p, 116)->numberbyte, 1);
    // Every entry keeps its length byte; no option fills the 64-bit and signed numbers.
    for (const auto& o : p.OptionList()) {
        EXPECT_EQ(o.number64, 0u);
        EXPECT_EQ(o.numberint, 0);
    }
    // Length keeps the length byte (12 for three addresses, 19 for the text with its zero and
    // junk).
    EXPECT_EQ(Find(p, 42)->Length, 12);
    EXPECT_EQ(Find(p, 56)->Length, 19);
}

// Options 6 and 42 each carry twelve addresses, 48 bytes; the lists keep only the first ten.
TEST(DHCPv4Parser, AddressListsKeepTenPlaces) {
    tBytes twelve;
    for (uint8_t i = 1; i <= 12; ++i) twelve = Cat(twelve, Addr(10, 0, 0, i));
    std::vector<std::string> firstTen;
    for (int i = 1; i <= 10; ++i) firstTen.push_back("10.0.0." + Dec(i));

    auto r = Parse(Msg(Cat({Opt(6, twelve), Opt(42, twelve), Opt(53, {3}), kEnd})));
    const tDHCPv4Parser& p = *r->parser;
    ASSERT_EQ(r->result, prSuccess);
    EXPECT_EQ(Codes(p), (std::vector<int>{6, 42, 53, 255}));
    EXPECT_EQ(Find(p, 6)->Length, 48);
    // The count stops at ten although the length byte says 48 bytes, twelve addresses.
    EXPECT_EQ(Find(p, 6)->addresscount, 10);
    EXPECT_EQ(Addresses(Find(p, 6)->addresslist, 10), firstTen);
    EXPECT_EQ(Addresses(p.DHCPNameServers(), 10), firstTen);
    EXPECT_EQ(Addresses(p.DHCPNTPServers(), 10), firstTen);
    // The walk goes on after the long options.
    EXPECT_EQ(p.DHCPMessageType(), dmtRequest);

    // Lengths that are not a multiple of four keep the whole addresses only.
    r = Parse(Msg(Cat({Opt(1, {}), Opt(3, Hex("c0 00 02 01 c0 00")), kEnd})));
    // A zero-length option 1 fills no address, and the subnet mask stays undefined.
    EXPECT_EQ(Find(*r->parser, 1)->addresscount, 0);
    EXPECT_TRUE(r->parser->DHCPSubnetMask().isUndefined());
    // Six value bytes hold one whole address; the last two bytes are dropped.
    EXPECT_EQ(Find(*r->parser, 3)->addresscount, 1);
    EXPECT_EQ(Addresses(Find(*r->parser, 3)->addresslist, 2),
              (std::vector<std::string>{"192.0.2.1", "0.0.0.0"}));
    EXPECT_EQ(IP(r->parser->DHCPRouter()), "192.0.2.1");
}

// Options with a fixed-size value read that size whatever their length byte says, but
// never past the message: the bytes after it (here link-layer padding that would make up
// values) stay unread and the value stays initial.
TEST(DHCPv4Parser, FixedSizeValuesStayWithinTheMessage) {
    // If the walk read past the message, these bytes would set the type to Acknowledge, the lease
    // time to 9 and a client identifier; none of that may show.
    const tBytes trailer = Hex("35 01 05 33 04 00 00 00 09 3d 07 01 02 03 04 05 06 07 00 00 00 00");
    struct tCase {
        const char* name;
        tBytes lastOption;  // the message ends with it
        std::function<void(const tDHCPv4Parser&, const tDHCPv4OptionHdr&)> check;
    } cases[] = {
        {"lease time of two bytes", Hex("33 02 00 01"),
         [](const tDHCPv4Parser& p, const tDHCPv4OptionHdr& o) {
             EXPECT_EQ(o.numberlongword, 0u);
             // The value 600 comes from the earlier option 51 sent with four bytes.
             EXPECT_EQ(p.DHCPLeaseTime(), 600u);  // from the option before
         }},
        {"rebinding time without value", Hex("3b 00"),
         [](const tDHCPv4Parser& p, const tDHCPv4OptionHdr& o) {
             EXPECT_EQ(o.numberlongword, 0u);
             EXPECT_EQ(p.DHCPLeaseTime(), 600u);
         }},
        {"time offset of three bytes", Hex("02 03 00 00 01"),
         [](const tDHCPv4Parser&, const tDHCPv4OptionHdr& o) { EXPECT_EQ(o.numberlongword, 0u); }},
        {"keepalive of one byte", Hex("26 01 07"),
         [](const tDHCPv4Parser&, const tDHCPv4OptionHdr& o) { EXPECT_EQ(o.numberlongword, 0u); }},
        {"maximum size of one byte", Hex("39 01 05"),
         [](const tDHCPv4Parser& p, const tDHCPv4OptionHdr& o) {
             EXPECT_EQ(o.numberword, 0);
             EXPECT_EQ(p.DHCPMaxMessageSize(), 0);
         }},
        {"client identifier of three bytes", Hex("3d 03 01 02 00"),
         [](const tDHCPv4Parser& p, const tDHCPv4OptionHdr& o) {
             EXPECT_EQ(o.numberbyte, 0);
             EXPECT_EQ(MAC(o.MACAddress), "00:00:00:00:00:00");
             EXPECT_EQ(MAC(p.DHCPClientIdentifier()), "00:00:00:00:00:00");
         }},
        {"message type without value", Hex("35 00"),
         [](const tDHCPv4Parser& p, const tDHCPv4OptionHdr& o) {
             EXPECT_EQ(o.numberbyte, 0);
             EXPECT_EQ(p.DHCPMessageType(), dmtNone);
         }},
        {"overload without value", Hex("34 00"),
         [](const tDHCPv4Parser& p, const tDHCPv4OptionHdr& o) {
             EXPECT_EQ(o.numberbyte, 0);
             EXPECT_EQ(p.DHCPOptionOverload(), dooNone);
         }},
        {"node type without value", Hex("2e 00"),
         [](const tDHCPv4Parser&, const tDHCPv4OptionHdr& o) { EXPECT_EQ(o.numberbyte, 0); }},
        {"auto-configuration without value", Hex("74 00"),
         [](const tDHCPv4Parser&, const tDHCPv4OptionHdr& o) { EXPECT_EQ(o.numberbyte, 0); }},
        {"client FQDN of two bytes", Hex("51 02 05 00"),
         [](const tDHCPv4Parser&, const tDHCPv4OptionHdr& o) {
             EXPECT_TRUE(o.Value.empty());
             // The FQDN place is counted though the option is too short to hold flags and a name.
             EXPECT_EQ(o.FQDNCount, 1);
             EXPECT_EQ(o.FQDNList[0].FullFQDN, "");
         }},
        {"SIP servers without value", Hex("78 00"),
         [](const tDHCPv4Parser&, const tDHCPv4OptionHdr& o) {
             EXPECT_EQ(o.addresscount, 0);
             EXPECT_EQ(o.FQDNCount, 0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The message ends with the option under test, so no end option follows it.
        const tBytes m = Msg(Cat({Opt(51, BE32(600)), c.lastOption}));
        auto r = Parse(m, trailer);
        const tDHCPv4Parser& p = *r->parser;
        ASSERT_EQ(r->result, prSuccess);
        // Only option 51 and the short option are listed; nothing from the trailer.
        ASSERT_EQ(p.OptionList().size(), 2u);
        const tDHCPv4OptionHdr& o = p.OptionList()[1];
        EXPECT_EQ(o.Code, c.lastOption[0]);
        EXPECT_EQ(o.Length, c.lastOption[1]);
        const auto end = kAt + static_cast<int32_t>(m.size());
        // The walk stops at the message end, with the last available offset one before it.
        ExpectWarnings(p, {OutOfData(end, end - 1)});
        // The trailer ends in four zero bytes, so none of it is taken as a check sequence and all
        // 22 bytes are padding.
        EXPECT_EQ(p.PaddingSize(), static_cast<int32_t>(trailer.size()));
        c.check(p, o);
    }

    // Within the message a short option's fixed-size value takes the bytes after it: here
    // the lease time reads 00 01 and the code and length of the next option.
    auto r = Parse(Msg(Cat({Hex("33 02 00 01"), Opt(53, {5}), kEnd})));
    // The four bytes read are 00 01 35 01, so 0x00013501; the walk still steps by the length byte
    // 2 and then reads option 53 properly.
    EXPECT_EQ(Find(*r->parser, 51)->numberlongword, 0x00013501u);
    EXPECT_EQ(r->parser->DHCPLeaseTime(), 0x00013501u);
    EXPECT_EQ(r->parser->DHCPMessageType(), dmtAcknowledge);
    EXPECT_EQ(Codes(*r->parser), (std::vector<int>{51, 53, 255}));
}

// Names given as text (tshark, shown the first message with text2pcap -u 68,67, read
// "host.example.com" both from the text and from the wire form with the encoding flag).
TEST(DHCPv4Parser, ClientFQDN) {
    struct tCase {
        const char* name;
        tBytes value;
        std::string fqdn;
    } cases[] = {
        {"text", Cat(Hex("01 00 00"), Str("host.example.com")), "host.example.com"},
        {"wire encoding", Cat(Hex("05 00 00"), Labels({"host", "example", "com"})), "host.example.com"},
        // A partial name lacks the closing zero length.
        {"partial name in wire encoding", Cat({Hex("04 ff ff"), Hex("04"), Str("host")}), "host"},
        {"label past the option", Cat({Hex("04 00 00"), Hex("04"), Str("ho")}), ""},
        {"flags only", Hex("01 00 00"), ""},
        {"empty text", Hex("00 00 00 00"), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Option 12 after option 81 sets the host name, which option 81's name must not replace.
        auto r = Parse(Msg(Cat({Opt(53, {3}), Opt(81, c.value), Opt(12, Str("next")), kEnd})));
        const tDHCPv4Parser& p = *r->parser;
        ASSERT_EQ(r->result, prSuccess);
        EXPECT_EQ(Codes(p), (std::vector<int>{53, 81, 12, 255}));
        const tDHCPv4OptionHdr& o = *Find(p, 81);
        // Value holds the three leading bytes only.
        EXPECT_EQ(o.Value, tBytes(c.value.begin(), c.value.begin() + 3));
        EXPECT_EQ(o.FQDNCount, 1);
        EXPECT_EQ(o.FQDNList[0].FullFQDN, c.fqdn);
        // The option's name is not the client's host name.
        EXPECT_EQ(p.DHCPHostName().FullFQDN, "next");
    }
}

// SIP servers by name or by address. tshark, shown the first name list and the first
// address list with text2pcap -u 68,67, read "sip.example.com", the root, "b.org" and
// 192.0.2.5, 192.0.2.6.
TEST(DHCPv4Parser, SIPServers) {
    // Twelve names of one letter each, 'a' to 'l', each three bytes in wire form.
    tBytes twelveNames;
    // Each name is its own wire-form run: length 1, the letter, then zero.
    for (char l = 'a'; l < 'a' + 12; ++l) twelveNames = Cat(twelveNames, Labels({std::string_view(&l, 1)}));
    tBytes twelveAddresses;
    for (uint8_t i = 1; i <= 12; ++i) twelveAddresses = Cat(twelveAddresses, Addr(10, 0, 0, i));

    struct tCase {
        const char* name;
        tBytes value;
        tDHCPOptionSIPServerEncoding encoding;
        uint8_t fqdnCount;
        std::vector<std::string> names;  // the first places of FQDNList
        uint8_t addressCount;
        std::vector<std::string> addresses;  // the first places of addresslist
    } cases[] = {
        {"names", Cat({{0}, Labels({"sip", "example", "com"}), {0}, Labels({"b", "org"})}), dssFQDNList,
         3, {"sip.example.com", "", "b.org", ""}, 0, {}},
        {"empty names only", Hex("00 00 00 00"), dssFQDNList, 0, {"", "", "", ""}, 0, {}},
        {"no names", Hex("00"), dssFQDNList, 0, {""}, 0, {}},
        {"more than ten names", Cat({{0}, twelveNames}), dssFQDNList, 10,
         {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}, 0, {}},
        // A pointer to itself is followed five times, then yields an empty name.
        {"pointer loop", Hex("00 c0 00"), dssFQDNList, 0, {"", ""}, 0, {}},
        {"addresses", Cat({{1}, Addr(192, 0, 2, 5), Addr(192, 0, 2, 6)}), dssFQDNList, 0, {}, 2,
         {"192.0.2.5", "192.0.2.6", "0.0.0.0"}},
        {"addresses and stray bytes", Cat({{1}, Addr(192, 0, 2, 5), Hex("c0 00 02")}), dssFQDNList, 0,
         {}, 1, {"192.0.2.5", "0.0.0.0"}},
        {"more than ten addresses", Cat({{1}, twelveAddresses}), dssFQDNList, 0, {}, 10,
         {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5", "10.0.0.6", "10.0.0.7",
          "10.0.0.8", "10.0.0.9", "10.0.0.10"}},
        {"unknown encoding", Cat({{2}, Addr(192, 0, 2, 5)}), dssFQDNList, 0, {""}, 0, {"0.0.0.0"}},
    };
    // The address cases carry dssIPList.
    for (auto& c : cases)
        if (c.value[0] == 1) c.encoding = dssIPList;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Option 120 comes first, so the walk must step past it to decode option 53.
        auto r = Parse(Msg(Cat({Opt(120, c.value), Opt(53, {3}), kEnd})));
        const tDHCPv4Parser& p = *r->parser;
        ASSERT_EQ(r->result, prSuccess);
        EXPECT_EQ(Codes(p), (std::vector<int>{120, 53, 255}));
        EXPECT_EQ(p.DHCPMessageType(), dmtRequest);
        const tDHCPv4OptionHdr& o = p.OptionList()[0];
        // Length keeps the full value size, the encoding byte included.
        EXPECT_EQ(o.Length, c.value.size());
        EXPECT_EQ(o.SIPSrvEncoding, c.encoding);
        EXPECT_EQ(o.FQDNCount, c.fqdnCount);
        EXPECT_EQ(Names(o, static_cast<int>(c.names.size())), c.names);
        EXPECT_EQ(o.addresscount, c.addressCount);
        EXPECT_EQ(Addresses(o.addresslist, static_cast<int>(c.addresses.size())), c.addresses);
    }
}

// A name of option 120 is read within the message: one that runs past its end is broken
// (empty), even where the frame goes on with bytes that would complete it.
TEST(DHCPv4Parser, SIPServerNamesStayWithinTheMessage) {
    // Each option's value holds the encoding byte 0 and only the first byte of a label or pointer;
    // the trailer would complete it if it were read.
    struct tCase {
        const char* name;
        tBytes lastOption;
        tBytes trailer;
    } cases[] = {
        {"label past the message", Hex("78 02 00 03"), Cat({Str("abc"), Zeros(5)})},
        {"label of 63 bytes past the message", Hex("78 02 00 3f"), Zeros(8)},
        {"pointer cut by the message", Hex("78 02 00 c0"), Hex("00 00 00 00 00")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // No end option: the message ends with option 120.
        const tBytes m = Msg(Cat({Opt(53, {3}), c.lastOption}));
        auto r = Parse(m, c.trailer);
        const tDHCPv4Parser& p = *r->parser;
        ASSERT_EQ(r->result, prSuccess);
        ASSERT_EQ(Codes(p), (std::vector<int>{53, 120}));
        const tDHCPv4OptionHdr& o = p.OptionList()[1];
        // The broken name is not counted, and its place stays empty.
        EXPECT_EQ(o.FQDNCount, 0);
        EXPECT_EQ(o.FQDNList[0].FullFQDN, "");
        const auto end = kAt + static_cast<int32_t>(m.size());
        // The only warning is the walk reaching the message end, not the name reader.
        ExpectWarnings(p, {OutOfData(end, end - 1)});
    }
}

// After the end option, the bytes up to the end of the frame are padding, except that a last four
// bytes which are not all zero are left out as a check sequence.
TEST(DHCPv4Parser, TrailingBytesAndFrameCheckSequence) {
    const tBytes options = Hex("35 01 01 ff");
    struct tCase {
        const char* name;
        tBytes afterOptions;  // within the message
        tBytes trailer;       // after the message
        int32_t padding;
    } cases[] = {
        {"last four bytes not zero", Cat({Zeros(16), Hex("12 34 56 78")}), {}, 16},
        {"all zero", Zeros(20), {}, 20},
        {"one of the last four not zero", Cat({Zeros(19), Hex("01")}), {}, 16},
        {"three bytes", Hex("aa bb cc"), {}, 3},
        {"four bytes", Hex("aa bb cc dd"), {}, 0},
        {"nothing", {}, {}, 0},
        {"link-layer padding and check sequence", {}, Cat({Zeros(10), Hex("de ad be ef")}), 10},
        {"check sequence after the message", {}, Hex("de ad be ef"), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = Parse(Msg(Cat({options, c.afterOptions})), c.trailer);
        const tDHCPv4Parser& p = *r->parser;
        ASSERT_EQ(r->result, prSuccess);
        EXPECT_EQ(p.PaddingSize(), c.padding);
        // 244 is the header plus the four option bytes 35 01 01 ff.
        EXPECT_EQ(p.LayerSize(), 244 + c.padding);
        EXPECT_EQ(p.NextAnchor(), (tProtocolAnchor{hdrNoNextHeader, kAt + 244 + c.padding}));
        EXPECT_EQ(Codes(p), (std::vector<int>{53, 255}));
        EXPECT_EQ(p.getDiagnosticMsgCount(), 0);
    }
}

// Below 240 bytes nothing is decoded; from 240 on, options are optional.
TEST(DHCPv4Parser, HeaderAloneAndUndersize) {
    // Every message cut before its 240th byte, each in a buffer of exactly its size.
    const tBytes full = Msg(Cat({Opt(53, {1}), kEnd}));
    // Each prefix is a separate exact-size message after the 42 lower bytes.
    for (int32_t cut = 0; cut < tDHCPv4Parser::kHeaderSize; ++cut) {
        SCOPED_TRACE(cut);
        const tBytes prefix(full.begin(), full.begin() + cut);
        auto r = Parse(prefix);
        EXPECT_EQ(r->result, prFailUndersize);
        EXPECT_EQ(r->parser->OSILayer(), 5);
        // On undersize the anchor and layer stay at zero and no option is listed.
        EXPECT_EQ(r->parser->NextAnchor(), (tProtocolAnchor{0, 0}));
        EXPECT_EQ(r->parser->LayerSize(), 0);
        EXPECT_TRUE(r->parser->OptionList().empty());
    }

    struct tCase {
        const char* name;
        tBytes message;
        tBytes trailer;
        int32_t sectionAdjust;
        int32_t layerSize;
        int32_t padding;
        std::vector<int> codes;
        std::vector<tWarning> warnings;
    } cases[] = {
        {"exactly the header", Header(), {}, 0, 240, 0, {}, {}},
        {"header, message claims more", Header(), {}, 60, 240, 0, {}, {}},
        // The header is read from the captured bytes even when the message is announced
        // shorter; no options are read then, what follows is padding.
        {"message announced shorter than the header", Msg(Cat({Opt(53, {1}), kEnd, Zeros(16)})),
         {}, -60, 260, 20, {}, {}},
        {"one option byte", Msg(Opt(53, {1})), {}, -2, 243, 3, {},
         {OutOfData(kOptionsAt + 1, kOptionsAt)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = Parse(c.message, c.trailer, c.sectionAdjust);
        const tDHCPv4Parser& p = *r->parser;
        ASSERT_EQ(r->result, prSuccess);
        EXPECT_EQ(p.LayerSize(), c.layerSize);
        EXPECT_EQ(p.PaddingSize(), c.padding);
        EXPECT_EQ(p.NextAnchor(), (tProtocolAnchor{hdrNoNextHeader, kAt + c.layerSize}));
        EXPECT_EQ(Codes(p), c.codes);
        // Type none in every case, since no option 53 value is read.
        EXPECT_EQ(p.DHCPMessageType(), dmtNone);
        // The header is read in every case.
        EXPECT_EQ(p.TransactionID(), 0x11223344u);
        ExpectWarnings(p, c.warnings);
    }
}

TEST(DHCPv4Parser, WarningTexts) {
    // Option 12 at offset 285 asks for 4 value bytes at 286, but the message ends at 289.
    auto r = Parse(Msg(Cat({Opt(53, {5}), Hex("0c 04 61 62 63")})));
    ASSERT_EQ(r->parser->getDiagnosticMsgCount(), 1);
    tDiagnosticMsg m = r->parser->getDiagnosticMsg(1);
    EXPECT_EQ(m.messagehandle, "MSG_PARSER_OUT_OF_DATA_FOR_LENGTH");
    // The offsets are frame offsets: 282 + 4 = 286 and 282 + 8 - 1 = 289.
    EXPECT_EQ(m.DisplayText(),
              "Parser for DHCPv4 Options had to abort parsing at offset 286 due to lack of data, "
              "trying to read 4 more bytes. Last available offset was 289");
    // Filled in by the parse master when it collects the message.
    EXPECT_EQ(m.parsertype, 0);
    EXPECT_EQ(m.frameindex, 0);

    // A message ending after option 53: the walk wants 285, and 284 is the last byte.
    r = Parse(Msg(Opt(53, {5})));
    ASSERT_EQ(r->parser->getDiagnosticMsgCount(), 1);
    m = r->parser->getDiagnosticMsg(1);
    EXPECT_EQ(m.messagehandle, "MSG_PARSER_OUT_OF_DATA");
    EXPECT_EQ(m.DisplayText(),
              "Parser for DHCPv4 Options had to abort parsing at offset 285 due to lack of data. "
              "Last available offset was 284");
}

TEST(DHCPv4Parser, HeapMemory) {
    const tBytes frame = Cat({kLower, Header()});
    // Built straight on a header-only frame with 240 announced bytes, not parsed.
    tDHCPv4Parser fresh(frame.data(), kAt, static_cast<int32_t>(frame.size()),
                        static_cast<int32_t>(frame.size()), 240, kFrameIndex);
    // Nothing is allocated before parse().
    EXPECT_FALSE(fresh.HoldsHeapMemory());
    // 240 captured bytes after the offset are enough to pass.
    EXPECT_TRUE(fresh.checkIsPlausible());

    // A header with short texts and no options takes no heap memory.
    EXPECT_FALSE(Parse(Header())->parser->HoldsHeapMemory());
    // Two option entries make the parser hold heap memory.
    EXPECT_TRUE(Parse(Msg(Cat({Opt(53, {1}), kEnd})))->parser->HoldsHeapMemory());
    tBytes m = Header();
    // A 43-character boot file name, which alone makes HoldsHeapMemory true.
    const tBytes file = Str("a/boot/file/name/longer/than/a/short/string");
    std::copy(file.begin(), file.end(), m.begin() + 108);
    EXPECT_TRUE(Parse(m)->parser->HoldsHeapMemory());
}

// Random option bytes, each frame in a buffer of exactly its size and with the message
// announced shorter or longer than captured: no read past the frame (the address
// sanitizer watches), no endless walk, and the layer stays within the frame.
TEST(DHCPv4Parser, RandomOptionsStayWithinTheFrame) {
    // Fixed seed, so every run sees the same 4000 messages.
    std::mt19937 rng(67);
    // Codes the parser decodes plus pad, overload and end, so the walk meets real options often.
    const uint8_t likely[] = {0, 1, 3, 6, 12, 15, 42, 51, 52, 53, 55, 57, 61, 81, 120, 255};
    for (int round = 0; round < 4000; ++round) {
        SCOPED_TRACE(round);
        tBytes options(rng() % 160);
        // About one byte in three is a likely code; the rest fall in 0 to 69, small enough to act
        // as plausible lengths.
        for (auto& b : options) b = static_cast<uint8_t>(rng() % 3 == 0 ? likely[rng() % 16] : rng() % 70);
        tBytes trailer(rng() % 8);
        for (auto& b : trailer) b = static_cast<uint8_t>(rng());
        const tBytes m = Msg(options);
        // Between -20 and 19 bytes added to the announced message length.
        const auto adjust = static_cast<int32_t>(rng() % 40) - 20;
        auto r = Parse(m, trailer, adjust);
        const tDHCPv4Parser& p = *r->parser;
        ASSERT_EQ(r->result, prSuccess);
        const auto frameSize = static_cast<int32_t>(r->frame.size());
        // The header alone is always in the layer, since every message here has 240 or more bytes.
        EXPECT_GE(p.LayerSize(), 240);
        EXPECT_GE(p.PaddingSize(), 0);
        EXPECT_LE(kAt + p.LayerSize(), frameSize);
        EXPECT_EQ(p.NextAnchor(), (tProtocolAnchor{hdrNoNextHeader, kAt + p.LayerSize()}));
        // The accepted options lie within the message and the captured bytes.
        const int32_t messageEnd = std::min(kAt + static_cast<int32_t>(m.size()) + adjust, frameSize);
        // Option bytes never go past that end; when the announced length ends inside the header
        // the bound is the options' start instead.
        EXPECT_LE(kAt + p.LayerSize() - p.PaddingSize(), std::max(messageEnd, kOptionsAt));
        // The walk stops at its first shortage, so it raises at most one warning.
        EXPECT_LE(p.getDiagnosticMsgCount(), 1);
        for (const auto& o : p.OptionList()) {
            // Neither list goes past its ten places, whatever the length bytes claim.
            EXPECT_LE(o.addresscount, 10);
            EXPECT_LE(o.FQDNCount, 10);
        }
    }
}

}  // namespace
}  // namespace morwick
