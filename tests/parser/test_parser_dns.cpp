/*
 * Tests for the DNS message parser. Each test wraps a hand-built message in bytes of lower layers
 * and trailing padding, then checks the parsed header fields, question and record sets, and
 * diagnostic messages. Most cases come from one table (Cases) that is read twice: once for exact
 * expected results, and once cut short and byte-damaged, where only bounds are checked. Other
 * tests cover header flag bits, the plausibility limits, wire code mappings, record state carried
 * between parser instances, creation of the parser during the walk, and sample captures.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/rawframe.h"
#include "parser/framebuilder.h"
#include "parser/parsemaster.h"
#include "parser/parser_dns.h"
#include "parser/parser_udp.h"

#include "support/bytes.h"
#include "support/captureframes.h"

namespace morwick {
namespace {

using tBytes = std::vector<uint8_t>;

// The message sits behind a few bytes of lower layers and is followed by bytes that are
// not part of it (link-layer padding), so reads past the message would be noticed.
constexpr int32_t kPrefix = 20;
// Filler for the lower-layer bytes in front of the message. A name pointer or offset that lands in
// the prefix reads these bytes rather than zeros.
constexpr uint8_t kPrefixByte = 0xEE;
// Padding placed after every message. Each byte is different, so text or addresses read past the
// message end would show up in the parsed results.
const tBytes kTrailer = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                         0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
// Frame index handed to every parser built here; no test checks it.
constexpr int64_t kFrameIndex = 77;

// Record type codes as they appear on the wire. WireMappings confirms which tDNSRecordType each
// one maps to.
constexpr uint16_t tA = 1, tNS = 2, tCNAME = 5, tSOA = 6, tPTR = 12, tMX = 15, tTXT = 16,
                   tAAAA = 28, tSRV = 33, tSIG = 24, tOPT = 41;

using test::Cat;
// Big-endian encoders: the high byte goes first, as in every DNS header and record field built
// below.
tBytes BE16(uint16_t v) { return {uint8_t(v >> 8), uint8_t(v)}; }
tBytes BE32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

// Builds the 12-byte header. ID and Flags come first, then the four 16-bit counts, which land at
// byte offsets 4, 6, 8 and 10 in the order C4, C6, C8, C10.
tBytes Header(uint16_t Flags, uint16_t C4, uint16_t C6 = 0, uint16_t C8 = 0, uint16_t C10 = 0,
              uint16_t ID = 0xBEEF) {
    // The order here fixes the offsets the name pointers rely on. Whatever follows this header
    // starts at message offset 12.
    return Cat({BE16(ID), BE16(Flags), BE16(C4), BE16(C6), BE16(C8), BE16(C10)});
}
// Labels, then a compression pointer to PointerTo (offset in the message) or the root.
tBytes Name(std::initializer_list<std::string_view> Labels, int PointerTo = -1) {
    // Each label is written as a length byte and its text. The length is cast to a byte, so a
    // label is assumed to stay far below 256 characters.
    tBytes out;
    for (std::string_view l : Labels) {
        out.push_back(static_cast<uint8_t>(l.size()));
        out.insert(out.end(), l.begin(), l.end());
    }
    // A pointer takes 2 bytes: 0xC000 ORed with the target offset. Targets must fit in 14 bits, so
    // 0x3FF0 becomes the word 0xFFF0. Without a pointer, the name ends with a single zero byte
    // (the root).
    if (PointerTo >= 0) {
        const tBytes p = BE16(static_cast<uint16_t>(0xC000 | PointerTo));
        out.insert(out.end(), p.begin(), p.end());
    } else {
        out.push_back(0);
    }
    return out;
}
// With no labels, Name emits only the 2-byte pointer. This is the usual compressed owner of a
// record.
tBytes Ptr(int To) { return Name({}, To); }
// Question entry: the owner name followed by type and class. The class defaults to 1, which the
// standard-query case checks as dnsrcInternet.
tBytes Question(const tBytes& Owner, uint16_t Type, uint16_t Class = 1) {
    return Cat({Owner, BE16(Type), BE16(Class)});
}
// A resource record; Length < 0 announces the data's own size.
tBytes RR(const tBytes& Owner, uint16_t Type, const tBytes& Data, int Length = -1,
          uint32_t TTL = 300) {
    // A non-negative Length overrides the real data size, so records can announce more or fewer
    // bytes than they carry. The cast to 16 bits keeps values up to 0xFFFF.
    const auto len = static_cast<uint16_t>(Length < 0 ? static_cast<int>(Data.size()) : Length);
    // The record class is always 1 and the TTL defaults to 300. The fixed part after the owner is
    // 10 bytes: type 2, class 2, TTL 4, length 2.
    return Cat({Owner, BE16(Type), BE16(1), BE32(TTL), BE16(len), Data});
}
tBytes V4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) { return {a, b, c, d}; }
// Sixteen address bytes whose text form the tests expect to be "2001:db8::1".
tBytes V6DocOne() { return {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01}; }

// Offsets in the common question "www.example.com": the name starts right after the header.
constexpr int kWWW = 12;
// "www" takes a length byte and 3 letters at offsets 12 to 15, so the "example" label starts at
// 16. A pointer here yields "example.com".
constexpr int kExample = 16;
// The default type is A; callers pass tTXT or tNS where the answer type matters.
tBytes WWWQuestion(uint16_t Type = tA) { return Question(Name({"www", "example", "com"}), Type); }
// 33 = 12 header bytes + 17 name bytes (3 labels of 3, 7 and 3 letters, each with its length byte,
// plus the root byte) + 4 for type and class. The first record starts here.
constexpr int kAfterWWWQuestion = 12 + 17 + 4;

// Keeps the frame and its parser together. The parser is given frame.data(), so the vector must
// outlive it and must not be resized afterwards.
struct tParsed {
    tBytes frame;
    std::unique_ptr<tDNSParser> parser;
    // Stays prNotParsed only until Parse stores the result of parse().
    tParseResult result = prNotParsed;
};

// Places Message in a frame and parses it with a section SectionAdjust bytes off its size.
std::unique_ptr<tParsed> Parse(const tBytes& Message, int SectionAdjust = 0, bool Skip = false) {
    // Held behind a unique_ptr so the tParsed, and with it the frame the parser points into, is
    // never moved or copied on return.
    auto p = std::make_unique<tParsed>();
    // Frame layout: kPrefix filler bytes, then the message, then kTrailer. The parser gets offset
    // kPrefix and captured/wire lengths that include the trailer.
    p->frame.assign(kPrefix, kPrefixByte);
    p->frame.insert(p->frame.end(), Message.begin(), Message.end());
    p->frame.insert(p->frame.end(), kTrailer.begin(), kTrailer.end());
    const auto n = static_cast<int32_t>(p->frame.size());
    // Arguments in order: data, offset, captured length, wire length, section length, frame index.
    // Only the section length sets where the message ends; SectionAdjust shifts it (-1 cuts the
    // last byte).
    p->parser = std::make_unique<tDNSParser>(p->frame.data(), kPrefix, n, n,
                                             static_cast<int32_t>(Message.size()) + SectionAdjust,
                                             kFrameIndex);
    // Claims a UDP header in the 8 bytes before the message. The Plausibility test shows a DNS
    // message after TCP is judged implausible, so the parent type matters.
    p->parser->setParentAnchor({hdrUDP, kPrefix - 8});
    // When Skip is set, skipping an unknown or historic record type raises no diagnostic message
    // (compare the two SIG cases).
    p->parser->setSkipWarningAboutUnknownRecTypes(Skip);
    p->result = p->parser->parse();
    return p;
}

// Formats frame offsets the way the diagnostic messages report them in their text parameters.
std::string Dec(int64_t v) { return std::to_string(v); }

// One table row: the message bytes, and the results Messages expects when they are parsed whole.
struct tCase {
    const char* Label;
    tBytes Message;
    tParseResult Result;
    // Full names in QueryRecordSet order. For update messages this set stays empty, because the
    // zone entry goes to ZoneRecordSet instead.
    std::vector<std::string> Questions;  // names of the parsed questions
    // An owner with an empty right-hand side means the record parsed but its Answer text is empty.
    // This happens with TXT, SRV, SIG, or data that could not be read.
    std::vector<std::string> Answers;    // "owner=answer" of the parsed answer records
    // Compared in order against DiagnosticMessages. An empty vector means the parse must raise no
    // message at all.
    std::vector<std::pair<int32_t, std::string>> Messages;  // id and first parameter
    // Extra checks run on the parsed result; null when the shared checks in Messages cover
    // everything.
    std::function<void(const tDNSParser&)> More = nullptr;
    // Added to the message size to give the section length handed to the parser. Messages also
    // shifts its expected NextAnchor offset by this amount.
    int SectionAdjust = 0;
    bool Skip = false;
};

// Builds a fresh table on each call. Messages and CutAndDamagedMessages both read it, the second
// one only for its Label and Message.
std::vector<tCase> Cases() {
    std::vector<tCase> cases;

    // One question, no records. The question's type and class must come back as the tDNSRecordType
    // and tDNSRecordClass values, not raw codes.
    cases.push_back({"standard query", Cat({Header(0x0100, 1), WWWQuestion()}), prSuccess,
                     {"www.example.com"}, {}, {}, [](const tDNSParser& d) {
                         EXPECT_FALSE(d.isResponse());
                         EXPECT_EQ(d.QueryRecordSet()[0].RecordType, dnsrtA);
                         EXPECT_EQ(d.QueryRecordSet()[0].RecordClass, dnsrcInternet);
                     }});

    {
        // www.example.com CNAME web.example.com, which has an A and an AAAA record.
        const tBytes cname = RR(Ptr(kWWW), tCNAME, Name({"web"}, kExample));
        // Where "web" starts: 33 (first record) + 2 (pointer owner) + 10 (fixed part) = 45. The A
        // and AAAA records point there, so their owner reads as "web.example.com".
        const int web = kAfterWWWQuestion + 2 + 10;
        cases.push_back({"response with CNAME chain",
                         Cat({Header(0x8180, 1, 3), WWWQuestion(), cname,
                              RR(Ptr(web), tA, V4(192, 0, 2, 1)), RR(Ptr(web), tAAAA, V6DocOne())}),
                         prSuccess,
                         {"www.example.com"},
                         {"www.example.com=web.example.com", "web.example.com=192.0.2.1",
                          "web.example.com=2001:db8::1"},
                         {},
                         [](const tDNSParser& d) {
                             const auto& a = d.AnswerRecordSet();
                             EXPECT_EQ(a[0].RecordType, dnsrtCNAME);
                             EXPECT_EQ(a[1].RecordType, dnsrtA);
                             // TTL and Length are the values RR wrote: 300 by default and 4
                             // address bytes.
                             EXPECT_EQ(a[1].TTL, 300u);
                             EXPECT_EQ(a[1].Length, 4);
                             EXPECT_EQ(a[2].RecordType, dnsrtAAAA);
                             EXPECT_EQ(a[2].Answer.AnswerType, nraIPAddress);
                         }});
    }

    // An owner name that points at itself ends with an empty name.
    cases.push_back({"self-pointer", Cat({Header(0x8180, 1, 1), WWWQuestion(),
                                          RR(Ptr(kAfterWWWQuestion), tA, V4(10, 0, 0, 1))}),
                     prSuccess, {"www.example.com"}, {"=10.0.0.1"}, {}});

    // "abc" then a pointer back to it: five nested pointers are followed.
    cases.push_back({"pointer loop", Cat({Header(0x0100, 1), Question(Name({"abc"}, 12), tA)}),
                     prSuccess, {"abc.abc.abc.abc.abc.abc."}, {}, {}});

    // The first answer occupies 33 to 48. The second starts at 49 with pointer word 0xFFF0, aimed
    // at offset 0x3FF0, far past the 65-byte message. The first answer is kept, the name read
    // reports running out of data, the answer section reports an error, and the result becomes
    // prFailUndersize.
    cases.push_back({"owner pointer beyond the message",
                     Cat({Header(0x8180, 1, 2), WWWQuestion(), RR(Ptr(kWWW), tA, V4(192, 0, 2, 1)),
                          RR(Ptr(0x3FF0), tA, V4(192, 0, 2, 2))}),
                     prFailUndersize,
                     {"www.example.com"},
                     {"www.example.com=192.0.2.1"},
                     {{MSG_PARSER_OUT_OF_DATA, "FQDN Pointers"}, {MSG_DNS_PARSE_ERROR, "Answer Records"}}});

    {
        // SOA data: two compressed names, then five 32-bit fields in the order serial, refresh,
        // retry, expire, minimum.
        const tBytes soaData = Cat({Name({"ns1"}, kExample), Name({"hostmaster"}, kExample),
                                    BE32(2024010101), BE32(7200), BE32(900), BE32(1209600), BE32(3600)});
        // Counts 1, 0, 1: one question and one authority record, so the SOA lands in NSRecordSet
        // and AnswerRecordSet stays empty.
        cases.push_back({"NXDOMAIN with SOA authority",
                         Cat({Header(0x8183, 1, 0, 1), WWWQuestion(), RR(Ptr(kExample), tSOA, soaData)}),
                         prSuccess,
                         {"www.example.com"},
                         {},
                         {},
                         [](const tDNSParser& d) {
                             EXPECT_EQ(d.ReplyCode(), dnsrcNXDomain);
                             ASSERT_EQ(d.NSRecordSet().size(), 1u);
                             const tDNSAnswerRecord& soa = d.NSRecordSet()[0];
                             EXPECT_EQ(soa.Name.FullFQDN, "example.com");
                             EXPECT_EQ(soa.NameServer.FullFQDN, "ns1.example.com");
                             // For SOA, the record's Answer text is the primary name server name,
                             // not the mailbox.
                             EXPECT_EQ(soa.Answer.asString(), "ns1.example.com");
                             EXPECT_EQ(soa.Mailbox.FullFQDN, "hostmaster.example.com");
                             EXPECT_EQ(soa.SerialNumber, 2024010101u);
                             EXPECT_EQ(soa.RefreshInterval, 7200u);
                             EXPECT_EQ(soa.RetryInterval, 900u);
                             EXPECT_EQ(soa.ExpirationLimit, 1209600u);
                             EXPECT_EQ(soa.MinimumTTL, 3600u);
                         }});
    }

    {
        // The second string claims 9 bytes where 2 are left; the record after it still
        // starts where the announced length says.
        const tBytes txt = {5, 'h', 'e', 'l', 'l', 'o', 9, 'w', 'o'};
        // The TXT data is 9 bytes. After "hello" (6 bytes), the length byte 9 has only 2 bytes
        // behind it, so "wo" is kept and one length message is raised. The A record after it still
        // parses, because its start comes from the announced data length.
        cases.push_back({"TXT with a bad string length",
                         Cat({Header(0x8180, 1, 2), WWWQuestion(tTXT), RR(Ptr(kWWW), tTXT, txt),
                              RR(Ptr(kWWW), tA, V4(192, 0, 2, 7))}),
                         prSuccess,
                         {"www.example.com"},
                         {"www.example.com=", "www.example.com=192.0.2.7"},
                         {{MSG_DNS_TXT_RECORD_LENGTH_INVALID, ""}},
                         [](const tDNSParser& d) {
                             EXPECT_EQ(d.AnswerRecordSet()[0].Txt,
                                       (std::vector<std::string>{"hello", "wo"}));
                         }});
        // A string that fills its record exactly is fine; a zero byte cuts the text.
        const tBytes good = {3, 'a', 'b', 'c', 4, 'x', 0, 'y', 'z'};
        // 9 data bytes: "abc" takes 4, then length 4 covers x, 0, y, z, reaching the record end
        // exactly with no message. The zero byte ends that string at "x".
        cases.push_back({"TXT strings", Cat({Header(0x8180, 1, 1), WWWQuestion(tTXT), RR(Ptr(kWWW), tTXT, good)}),
                         prSuccess, {"www.example.com"}, {"www.example.com="}, {},
                         [](const tDNSParser& d) {
                             EXPECT_EQ(d.AnswerRecordSet()[0].Txt,
                                       (std::vector<std::string>{"abc", "x"}));
                         }});
    }

    {
        // SIG is skipped with its (historic) name; an OPT without data raises nothing.
        const tBytes sig = Cat({Header(0x8180, 1, 1, 0, 1), WWWQuestion(), RR(Ptr(kWWW), tSIG, V4(1, 2, 3, 4)),
                                RR(Name({}), tOPT, {})});
        // The expected first parameter is the name the parser reports for type 24, "SIC", taken as
        // it stands. The SIG record still counts as one answer with empty Answer text, and the
        // empty OPT record (root owner, zero length) is the single additional record.
        cases.push_back({"SIG record skipped", sig, prSuccess, {"www.example.com"},
                         {"www.example.com="}, {{MSG_DNS_RECORD_TYPE_SKIPPED, "SIC"}},
                         [](const tDNSParser& d) {
                             ASSERT_EQ(d.AdditionalRecordSet().size(), 1u);
                             EXPECT_EQ(d.AdditionalRecordSet()[0].RecordType, dnsrtOPT);
                         }});
        // The same bytes with Skip set: the answers and result are unchanged, and the skip message
        // disappears. The trailing fields give More, SectionAdjust and Skip by position.
        cases.push_back({"SIG record skipped quietly", sig, prSuccess, {"www.example.com"},
                         {"www.example.com="}, {}, nullptr, 0, true});
    }

    // One byte short of a header, so nothing can be read.
    cases.push_back({"11 bytes", tBytes(11, 0), prFailUndersize, {}, {}, {}});
    // A complete header whose question count is 1 but with no bytes behind it.
    cases.push_back({"12 bytes announcing a question", Header(0x0100, 1), prFailUndersize, {}, {}, {}});
    // With all counts zero, 12 bytes form a whole message. This row also checks that the reply
    // code in the flags maps to dnsrcServFail.
    cases.push_back({"12 bytes announcing nothing", Header(0x8182, 0), prSuccess, {}, {}, {},
                     [](const tDNSParser& d) { EXPECT_EQ(d.ReplyCode(), dnsrcServFail); }});
    // A header and a single root byte: the question name parses but its type and class are
    // missing. Unlike the class-less case below, this gives prFailTruncated and raises no message.
    cases.push_back({"13 bytes", Cat({Header(0x0100, 1), {0}}), prFailTruncated, {}, {}, {}});
    // Name and type are present but the 2 class bytes are not. The result is prFailUndersize, with
    // a parse error whose first parameter is empty.
    cases.push_back({"question without its class",
                     Cat({Header(0x0100, 1), Name({"www", "example", "com"}), BE16(tA)}),
                     prFailUndersize, {}, {}, {{MSG_DNS_PARSE_ERROR, ""}}});

    // For an update, the four header counts are read as zone, prerequisite, update and additional
    // counts. The question-shaped entry becomes the zone, and the record pointing to offset 12
    // ("example.com") is the update "host.example.com".
    cases.push_back({"update message",
                     Cat({Header(0x2800, 1, 0, 1), Question(Name({"example", "com"}), tSOA),
                          RR(Name({"host"}, 12), tA, V4(192, 0, 2, 9))}),
                     prSuccess,
                     {},
                     {},
                     {},
                     [](const tDNSParser& d) {
                         EXPECT_EQ(d.OpCode(), dnsocUpdate);
                         // QueryCount is 0 even though the first count word is 1, because that
                         // word becomes ZoneCount for updates.
                         EXPECT_EQ(d.QueryCount(), 0);
                         EXPECT_EQ(d.ZoneCount(), 1);
                         EXPECT_EQ(d.UpdatesCount(), 1);
                         ASSERT_EQ(d.ZoneRecordSet().size(), 1u);
                         EXPECT_EQ(d.ZoneRecordSet()[0].Name.FullFQDN, "example.com");
                         EXPECT_EQ(d.ZoneRecordSet()[0].RecordType, dnsrtSOA);
                         ASSERT_EQ(d.UpdateRecordSet().size(), 1u);
                         EXPECT_EQ(d.UpdateRecordSet()[0].Name.FullFQDN, "host.example.com");
                         EXPECT_EQ(d.UpdateRecordSet()[0].Answer.asString(), "192.0.2.9");
                     }});

    {
        // 49 bytes: 12 header + 21 question + 16 for the record (2 pointer + 10 fixed + 4
        // address). The address bytes end exactly at the section end.
        const tBytes msg = Cat({Header(0x8180, 1, 1), WWWQuestion(), RR(Ptr(kWWW), tA, V4(192, 0, 2, 1))});
        cases.push_back({"A record ending at the last byte", msg, prSuccess, {"www.example.com"},
                         {"www.example.com=192.0.2.1"}, {}});
        // Size 49 gives the offsets used below: the record's announced end is 20 + 49 = 69. With
        // SectionAdjust -1, the section ends at 20 + 48 = 68, whose last byte is 67.
        const auto size = static_cast<int64_t>(msg.size());
        // The section stops one byte before the address ends, so the record is kept with empty
        // Answer text and a critical error naming both offsets. The overall result stays
        // prSuccess.
        cases.push_back({"A record one byte short", msg, prSuccess, {"www.example.com"},
                         {"www.example.com="}, {{MSG_DNS_ANSWER_PARSE_ERROR, Dec(kPrefix + size)}},
                         [size](const tDNSParser& d) {
                             // Diagnostic indices start at 1 here. param2 holds the section's last
                             // offset (67); param1 was checked by Messages as the record's
                             // announced end (69).
                             EXPECT_EQ(d.getDiagnosticMsg(1).param2, Dec(kPrefix + size - 2));
                             EXPECT_EQ(d.getDiagnosticMsg(1).severity, msCritical);
                         },
                         -1});
        // Type, class, TTL and length cut by the message end: the bytes behind the
        // message must not be taken for the rest of the record.
        const tBytes cut = Cat({Header(0x8180, 1, 1), WWWQuestion(), Ptr(kWWW), BE16(tA), BE16(1), {0}});
        // 7 bytes of the record: 2 pointer, 2 type, 2 class, and one TTL byte. The trailer follows
        // in the frame, and reading it as TTL or length would change the result. Instead the
        // answer section fails with prFailUndersize and records nothing.
        cases.push_back({"record cut in its fixed part", cut, prFailUndersize, {"www.example.com"}, {},
                         {{MSG_DNS_PARSE_ERROR, "Answer Records"}}});
    }

    // A record with 6 data bytes: four are read, the next record starts after all six.
    cases.push_back({"A record of length 6",
                     Cat({Header(0x8180, 1, 2), WWWQuestion(),
                          RR(Ptr(kWWW), tA, {192, 0, 2, 1, 0xC0, 0x0C}), RR(Ptr(kWWW), tA, V4(192, 0, 2, 2))}),
                     prSuccess,
                     {"www.example.com"},
                     {"www.example.com=192.0.2.1", "www.example.com=192.0.2.2"},
                     {{MSG_DNS_BROKEN_IPV4_RECORD, ""}}});
    // A data length of 32768 or more is far beyond any UDP message.
    cases.push_back({"huge data length",
                     Cat({Header(0x8180, 1, 1), WWWQuestion(), RR(Ptr(kWWW), tAAAA, V6DocOne(), 0xFFF0)}),
                     prSuccess,
                     {"www.example.com"},
                     {"www.example.com=2001:db8::1"},
                     {{MSG_DNS_ANSWER_PARSE_ERROR, Dec(kPrefix + kAfterWWWQuestion + 12 + 0xFFF0)},
                      {MSG_DNS_BROKEN_IPV6_RECORD, ""}}});
    // The first record announces 0x8004 = 32772 data bytes, so its end would be 20 + 33 + 12 +
    // 32772 = 32837. It keeps its 4 address bytes with a broken-IPv4 message, but the second
    // record cannot be reached, giving prFailUndersize. The single-record case before this
    // computes 65 + 0xFFF0 = 65585 the same way.
    cases.push_back({"huge data length before another record",
                     Cat({Header(0x8180, 1, 2), WWWQuestion(), RR(Ptr(kWWW), tA, V4(192, 0, 2, 1), 0x8004),
                          RR(Ptr(kWWW), tA, V4(192, 0, 2, 2))}),
                     prFailUndersize,
                     {"www.example.com"},
                     {"www.example.com=192.0.2.1"},
                     {{MSG_DNS_ANSWER_PARSE_ERROR, Dec(kPrefix + kAfterWWWQuestion + 12 + 0x8004)},
                      {MSG_DNS_BROKEN_IPV4_RECORD, ""},
                      {MSG_DNS_PARSE_ERROR, "Answer Records"}}});

    {
        // PTR, NS, MX and SRV data in one response.
        const tBytes msg = Cat({Header(0x8580, 1, 4), WWWQuestion(),
                                RR(Ptr(kWWW), tPTR, Name({"host"}, kExample)),
                                RR(Ptr(kExample), tNS, Name({"ns1"}, kExample)),
                                RR(Ptr(kExample), tMX, Cat({BE16(10), Name({"mail"}, kExample)})),
                                RR(Name({"_sip", "_udp"}, kExample), tSRV,
                                   Cat({BE16(1), BE16(2), BE16(5060), Name({"sip"}, kExample)}))});
        // Expected answers: PTR and NS give the target name as Answer text, MX gives the exchange
        // name, and SRV leaves the Answer text empty while filling the Service fields.
        cases.push_back({"PTR, NS, MX and SRV", msg, prSuccess, {"www.example.com"},
                         {"www.example.com=host.example.com", "example.com=ns1.example.com",
                          "example.com=mail.example.com", "_sip._udp.example.com="},
                         {},
                         [](const tDNSParser& d) {
                             // Authoritative comes from the header flags 0x8580; HeaderFlags
                             // covers the other flag bits.
                             EXPECT_TRUE(d.IsAuthoritative());
                             const auto& a = d.AnswerRecordSet();
                             // 10 is the 16-bit MX preference written in front of the mail host
                             // name.
                             EXPECT_EQ(a[2].Preference, 10);
                             // SRV data fields in wire order: priority 1, weight 2, port 5060,
                             // then the target name.
                             EXPECT_EQ(a[3].ServicePriority, 1);
                             EXPECT_EQ(a[3].ServiceWeight, 2);
                             EXPECT_EQ(a[3].ServicePort, 5060);
                             EXPECT_EQ(a[3].ServiceTarget.FullFQDN, "sip.example.com");
                         }});
    }

    // A CNAME whose target name starts past the message: no answer, no empty message.
    cases.push_back({"CNAME data past the message",
                     Cat({Header(0x8180, 1, 1), WWWQuestion(), RR(Ptr(kWWW), tCNAME, {}, 2)}),
                     prSuccess,
                     {"www.example.com"},
                     {"www.example.com="},
                     {{MSG_DNS_ANSWER_PARSE_ERROR, Dec(kPrefix + kAfterWWWQuestion + 12 + 2)}}});

    // Counts 1, 0, 1, 1: the NS record goes to NSRecordSet and the glue A record to
    // AdditionalRecordSet, leaving AnswerRecordSet empty.
    cases.push_back({"authority and additional sections",
                     Cat({Header(0x8180, 1, 0, 1, 1), WWWQuestion(tNS),
                          RR(Ptr(kExample), tNS, Name({"ns1"}, kExample)),
                          RR(Name({"ns1"}, kExample), tA, V4(198, 51, 100, 1))}),
                     prSuccess,
                     {"www.example.com"},
                     {},
                     {},
                     [](const tDNSParser& d) {
                         ASSERT_EQ(d.NSRecordSet().size(), 1u);
                         EXPECT_EQ(d.NSRecordSet()[0].Answer.asString(), "ns1.example.com");
                         ASSERT_EQ(d.AdditionalRecordSet().size(), 1u);
                         // The additional record's owner uses the same compressed name as the NS
                         // target, so both read "ns1.example.com".
                         EXPECT_EQ(d.AdditionalRecordSet()[0].Name.FullFQDN, "ns1.example.com");
                         EXPECT_EQ(d.AdditionalRecordSet()[0].Answer.asString(), "198.51.100.1");
                     }});
    return cases;
}

// Runs every table case and compares the common outputs. Each case must report layer 5, have no
// next header, and put its next anchor at the section end (kPrefix + message size +
// SectionAdjust), even when parsing fails.
TEST(DNSParser, Messages) {
    for (const tCase& c : Cases()) {
        // Labels every failure with the case it came from, since one test covers the whole table.
        SCOPED_TRACE(c.Label);
        const auto p = Parse(c.Message, c.SectionAdjust, c.Skip);
        const tDNSParser& d = *p->parser;
        EXPECT_EQ(p->result, c.Result);
        EXPECT_EQ(d.OSILayer(), 5);
        EXPECT_EQ(d.NextAnchor().HeaderType, hdrNoNextHeader);
        // NextAnchor follows the section length, not the captured bytes, so the trailer is never
        // handed on as a further header.
        EXPECT_EQ(d.NextAnchor().Offset, kPrefix + static_cast<int32_t>(c.Message.size()) + c.SectionAdjust);

        std::vector<std::string> questions;
        for (const auto& q : d.QueryRecordSet()) questions.push_back(q.Name.FullFQDN);
        EXPECT_EQ(questions, c.Questions);
        std::vector<std::string> answers;
        for (const auto& a : d.AnswerRecordSet())
            answers.push_back(a.Name.FullFQDN + "=" + a.Answer.asString());
        EXPECT_EQ(answers, c.Answers);
        std::vector<std::pair<int32_t, std::string>> messages;
        // Only the id and the first parameter are compared; cases that care about param2 or
        // severity check them in More.
        for (const auto& m : d.DiagnosticMessages()) messages.emplace_back(m.id, m.param1);
        EXPECT_EQ(messages, c.Messages);
        // More lambdas use ASSERT. After any fatal failure in this test, the remaining extra
        // checks are skipped, while the shared checks above still run for every case.
        if (c.More && !testing::Test::HasFatalFailure()) c.More(d);
    }
}

// Each row gives a Flags word and the value every header accessor must return for it. The three
// rows set different bits, so each flag is seen both set and clear.
TEST(DNSParser, HeaderFlags) {
    struct tRow {
        uint16_t Flags;
        bool Response;
        tDNSOpCode OpCode;
        bool AA, TC, RD, RA, Z, AD, CD;
        tDNSReturnCode Reply;
    };
    const tRow rows[] = {
        {0x9245, true, dnsocStatus, false, true, false, false, true, false, false, dnsrcRefused},
        {0x05BB, false, dnsocQuery, true, false, true, true, false, true, true, dnsrcAvailable},
        {0x200A, false, dnsocNotify, false, false, false, false, false, false, false, dnsrcNotZone},
    };
    for (const tRow& r : rows) {
        SCOPED_TRACE(r.Flags);
        // Header only, with all counts zero, so the result depends on the flags alone. The
        // transaction ID is set to 0xA1B2 to check its byte order.
        const auto p = Parse(Header(r.Flags, 0, 0, 0, 0, 0xA1B2));
        const tDNSParser& d = *p->parser;
        EXPECT_EQ(p->result, prSuccess);
        EXPECT_EQ(d.TransactionID(), 0xA1B2);
        EXPECT_EQ(d.isResponse(), r.Response);
        EXPECT_EQ(d.OpCode(), r.OpCode);
        EXPECT_EQ(d.IsAuthoritative(), r.AA);
        EXPECT_EQ(d.IsTruncated(), r.TC);
        EXPECT_EQ(d.RecursionDesired(), r.RD);
        EXPECT_EQ(d.RecursionAvailable(), r.RA);
        EXPECT_EQ(d.ZFlag(), r.Z);
        EXPECT_EQ(d.AnswerAuthenticated(), r.AD);
        EXPECT_EQ(d.AcceptNonAuthenticated(), r.CD);
        EXPECT_EQ(d.ReplyCode(), r.Reply);
    }
}

// checkIsPlausible only, without parse(). Each pair of rows brackets a limit: up to 8 questions,
// 32 answers, 16 authority and 32 additional records pass, and one more fails.
TEST(DNSParser, Plausibility) {
    struct tRow {
        const char* Label;
        tBytes Message;
        int32_t Parent;
        bool Plausible;
    };
    // The count rows are bare headers with no records behind them, so plausibility is judged from
    // header fields and the parent type, not from whether the records exist.
    const tRow rows[] = {
        {"standard query", Cat({Header(0x0100, 1), WWWQuestion()}), hdrUDP, true},
        {"after TCP", Cat({Header(0x0100, 1), WWWQuestion()}), hdrTCP, false},
        {"8 questions", Header(0x0100, 8), hdrUDP, true},
        {"9 questions", Header(0x0100, 9), hdrUDP, false},
        {"32 answers", Header(0x8180, 1, 32), hdrUDP, true},
        {"33 answers", Header(0x8180, 1, 33), hdrUDP, false},
        {"16 authority", Header(0x8180, 1, 0, 16), hdrUDP, true},
        {"17 authority", Header(0x8180, 1, 0, 17), hdrUDP, false},
        {"32 additional", Header(0x8180, 1, 0, 0, 32), hdrUDP, true},
        {"33 additional", Header(0x8180, 1, 0, 0, 33), hdrUDP, false},
        {"opcode 6", Header(0x3000, 1), hdrUDP, false},
        {"opcode 15", Header(0x7800, 1), hdrUDP, false},
        {"update", Header(0x2800, 1, 0, 1), hdrUDP, true},
        {"11 bytes", tBytes(11, 0), hdrUDP, false},
    };
    for (const tRow& r : rows) {
        SCOPED_TRACE(r.Label);
        tBytes frame(kPrefix, kPrefixByte);
        frame.insert(frame.end(), r.Message.begin(), r.Message.end());
        frame.insert(frame.end(), kTrailer.begin(), kTrailer.end());
        const auto n = static_cast<int32_t>(frame.size());
        // Built directly rather than through Parse so the parent header type can vary per row.
        tDNSParser d(frame.data(), kPrefix, n, n, static_cast<int32_t>(r.Message.size()), kFrameIndex);
        d.setParentAnchor({r.Parent, kPrefix - 8});
        EXPECT_EQ(d.checkIsPlausible(), r.Plausible);
    }
}

// Wire values the tests expect to map to the enums, including values outside the known set. Opcode
// 6, reply codes 11 and 15, classes 2 and 4, and types 0, 3 and 65535 must not map to a known
// value.
TEST(DNSParser, WireMappings) {
    EXPECT_EQ(DNSOpCodeFromWire(0), dnsocQuery);
    EXPECT_EQ(DNSOpCodeFromWire(1), dnsocInverseQuery);
    EXPECT_EQ(DNSOpCodeFromWire(3), dnsocAvailable);
    EXPECT_EQ(DNSOpCodeFromWire(5), dnsocUpdate);
    EXPECT_EQ(DNSOpCodeFromWire(6), dnsocUnknown);
    EXPECT_EQ(DNSReplyCodeFromWire(3), dnsrcNXDomain);
    EXPECT_EQ(DNSReplyCodeFromWire(10), dnsrcNotZone);
    EXPECT_EQ(DNSReplyCodeFromWire(11), dnsrcAvailable);
    EXPECT_EQ(DNSReplyCodeFromWire(15), dnsrcAvailable);
    const std::pair<uint16_t, tDNSRecordClass> classes[] = {
        {1, dnsrcInternet}, {3, dnsrcChaos}, {254, dnssrcNONE}, {255, dnssrcANY}, {2, dnsrcUnknown}, {4, dnsrcUnknown}};
    for (const auto& [wire, value] : classes) EXPECT_EQ(DNSRecordClassFromWire(wire), value) << wire;
    const std::pair<uint16_t, tDNSRecordType> types[] = {
        {1, dnsrtA},          {2, dnsrtNS},        {5, dnsrtCNAME},   {6, dnsrtSOA},     {12, dnsrtPTR},
        {15, dnsrtMX},        {16, dnsrtTXT},      {28, dnsrtAAAA},   {33, dnsrtSRV},    {251, dnsrtIXFR},
        {252, dnsrtAFXR},     {41, dnsrtOPT},      {43, dnsrtDS},     {50, dnsrtNSEC3},  {46, dnsrtRRSIG},
        {99, dnsrtSPF},       {18, dnsrtAFSDB},    {42, dnsrtAPL},    {37, dnsrtCERT},   {49, dnsrtDHCID},
        {32769, dnsrtDLV},    {39, dnsrtDNAME},    {48, dnsrtDNSKEY}, {45, dnsrtIPSECKEY}, {25, dnsrtKEY},
        {36, dnsrtKX},        {29, dnsrtLOC},      {35, dnsrtNAPTR},  {47, dnsrtNSEC},   {24, dnsrtSIG},
        {249, dnsrtTKEY},     {250, dnsrtTSIG},    {52, dnsrtTLSA},   {44, dnsrtSSHFP},  {51, dnsrtNSEC3PARAM},
        {55, dnsrtHIP},       {255, dnsrtAny},     {0, dnsrtUnknown}, {3, dnsrtUnknown}, {65535, dnsrtUnknown},
    };
    for (const auto& [wire, value] : types) EXPECT_EQ(DNSRecordTypeFromWire(wire), value) << wire;
}

// A section that claims more than was captured is cut at the captured bytes.
TEST(DNSParser, SectionLongerThanCapture) {
    // The same 49-byte message as the "last byte" case, but only 47 bytes are captured.
    const tBytes msg = Cat({Header(0x8180, 1, 1), WWWQuestion(), RR(Ptr(kWWW), tA, V4(192, 0, 2, 1))});
    const tBytes captured(msg.begin(), msg.end() - 2);
    const auto n = static_cast<int32_t>(captured.size());
    // Offset 0, captured length 47, wire length 49, and a section claiming all 49 bytes.
    tDNSParser d(captured.data(), 0, n, n + 2, static_cast<int32_t>(msg.size()), kFrameIndex);
    d.setParentAnchor({hdrUDP, 0});
    EXPECT_TRUE(d.checkIsPlausible());
    EXPECT_EQ(d.parse(), prSuccess);
    // Parsing stops at the last captured byte (46), not at the end of the claimed section.
    EXPECT_EQ(d.LastOffset(), n - 1);
    ASSERT_EQ(d.AnswerRecordSet().size(), 1u);
    // The address bytes were not captured, so the answer keeps its owner but its Answer type stays
    // nraUnknown. Exactly one answer-parse message is raised and the result is still prSuccess.
    EXPECT_EQ(d.AnswerRecordSet()[0].Answer.AnswerType, nraUnknown);
    ASSERT_EQ(d.getDiagnosticMsgCount(), 1);
    EXPECT_EQ(d.getDiagnosticMsg(1).id, MSG_DNS_ANSWER_PARSE_ERROR);
}

// Every message of the table, cut at every length and with single bytes replaced, parsed
// in a buffer that ends where the message ends: no read may leave the message, and the
// sets never hold more records than announced.
TEST(DNSParser, CutAndDamagedMessages) {
    // Byte values that often change how a byte is read: zero (root or empty), small and large
    // label lengths, and 0xC0 and 0xFF, which have the pointer bits set.
    const uint8_t replacements[] = {0x00, 0x01, 0x3F, 0x7F, 0xC0, 0xFF};
    for (const tCase& c : Cases()) {
        SCOPED_TRACE(c.Label);
        std::vector<tBytes> variants;
        // Every prefix from 0 bytes up to one byte short of the whole message.
        for (size_t len = 0; len < c.Message.size(); ++len)
            variants.emplace_back(c.Message.begin(), c.Message.begin() + static_cast<std::ptrdiff_t>(len));
        // For an N-byte message this adds 6 x N damaged copies, each with one byte replaced.
        for (size_t at = 0; at < c.Message.size(); ++at)
            for (uint8_t v : replacements) {
                tBytes damaged = c.Message;
                damaged[at] = v;
                variants.push_back(std::move(damaged));
            }
        for (const tBytes& v : variants) {
            // Zero-filled and one byte longer than the variant, with the message copied to the
            // start of the buffer.
            const auto data = std::make_unique<uint8_t[]>(v.size() + 1);
            std::copy(v.begin(), v.end(), data.get());
            const auto n = static_cast<int32_t>(v.size());
            // The section claims more than was captured, as for a sliced frame.
            tDNSParser d(data.get(), 0, n, n + 100, n + 100, kFrameIndex);
            d.setParentAnchor({hdrUDP, 0});
            (void)d.checkIsPlausible();
            const tParseResult result = d.parse();
            // The next anchor must end at the captured length n, not at the claimed n + 100.
            ASSERT_EQ(d.NextAnchor().Offset, n);
            // Questions and zone entries are checked as a sum, because the same header count fills
            // one set or the other depending on the opcode, and a damaged byte can change the
            // opcode.
            ASSERT_LE(d.QueryRecordSet().size() + d.ZoneRecordSet().size(), size_t{d.QueryCount()} + d.ZoneCount());
            ASSERT_LE(d.AnswerRecordSet().size(), d.AnswerCount());
            ASSERT_LE(d.NSRecordSet().size(), d.AuthorityCount());
            ASSERT_LE(d.AdditionalRecordSet().size(), d.AdditionalInfoCount());
            // Below the 12-byte header, parse() must fail as undersize every time, whatever the
            // bytes are.
            if (n < tDNSParser::kHeaderSize) {
                ASSERT_EQ(result, prFailUndersize);
            }
        }
    }
}

// Every field of a record, names with their reversed text and labels.
void ExpectSameName(const tFQDN& Got, const tFQDN& Want) {
    // Checks the forward and reversed text as well as the label list, so leftover labels would
    // show even when the full text matches.
    EXPECT_EQ(Got.FullFQDN, Want.FullFQDN);
    EXPECT_EQ(Got.FullFQDNBackwards, Want.FullFQDNBackwards);
    EXPECT_EQ(Got.ElementCount, Want.ElementCount);
    EXPECT_EQ(Got.Elements, Want.Elements);
}
// Compares every field a record can hold, including the SOA, SRV, MX and TXT ones, so a value left
// over from another record type fails the comparison.
void ExpectSameRecord(const tDNSAnswerRecord& Got, const tDNSAnswerRecord& Want) {
    ExpectSameName(Got.Name, Want.Name);
    EXPECT_EQ(Got.RecordType, Want.RecordType);
    EXPECT_EQ(Got.RecordClass, Want.RecordClass);
    EXPECT_EQ(Got.TTL, Want.TTL);
    EXPECT_EQ(Got.Length, Want.Length);
    EXPECT_EQ(Got.Preference, Want.Preference);
    EXPECT_EQ(Got.Answer.AnswerType, Want.Answer.AnswerType);
    EXPECT_EQ(Got.Answer.asString(), Want.Answer.asString());
    ExpectSameName(Got.Answer.FQDN, Want.Answer.FQDN);
    EXPECT_EQ(Got.Answer.TextValue, Want.Answer.TextValue);
    EXPECT_EQ(Got.Txt, Want.Txt);
    ExpectSameName(Got.NameServer, Want.NameServer);
    ExpectSameName(Got.Mailbox, Want.Mailbox);
    EXPECT_EQ(Got.SerialNumber, Want.SerialNumber);
    EXPECT_EQ(Got.RefreshInterval, Want.RefreshInterval);
    EXPECT_EQ(Got.RetryInterval, Want.RetryInterval);
    EXPECT_EQ(Got.ExpirationLimit, Want.ExpirationLimit);
    EXPECT_EQ(Got.MinimumTTL, Want.MinimumTTL);
    EXPECT_EQ(Got.ServicePriority, Want.ServicePriority);
    EXPECT_EQ(Got.ServiceWeight, Want.ServiceWeight);
    EXPECT_EQ(Got.ServicePort, Want.ServicePort);
    ExpectSameName(Got.ServiceTarget, Want.ServiceTarget);
    EXPECT_EQ(Got.ParseStatus, Want.ParseStatus);
}

// A response whose answers fill every kind of record field: SOA, TXT, SRV, MX and CNAME.
tBytes RichResponse() {
    // SOA data is identical to the NXDOMAIN case, with the names pointing at "example.com".
    const tBytes soa = Cat({Name({"ns1"}, kExample), Name({"hostmaster"}, kExample), BE32(2024010101), BE32(7200),
                            BE32(900), BE32(1209600), BE32(3600)});
    // Two strings of 5 bytes, which fill the 12 data bytes exactly.
    const tBytes txt = {5, 'h', 'e', 'l', 'l', 'o', 5, 'w', 'o', 'r', 'l', 'd'};
    const tBytes srv = Cat({BE16(10), BE16(60), BE16(5060), Name({"sip"}, kExample)});
    const tBytes mx = Cat({BE16(5), Name({"mail"}, kExample)});
    // Five answers, each filling different fields: SOA mailbox and intervals, TXT strings, SRV
    // service fields, MX preference, and CNAME target.
    return Cat({Header(0x8180, 1, 5), WWWQuestion(), RR(Ptr(kExample), tSOA, soa), RR(Ptr(kWWW), tTXT, txt),
                RR(Ptr(kWWW), tSRV, srv), RR(Ptr(kWWW), tMX, mx), RR(Ptr(kWWW), tCNAME, Name({"web"}, kExample))});
}
// Five A records for www.example.com, 192.0.2.1 to 192.0.2.5.
tBytes FiveAddresses() {
    tBytes msg = Cat({Header(0x8180, 1, 5), WWWQuestion()});
    for (uint8_t i = 1; i <= 5; ++i) msg = Cat({msg, RR(Ptr(kWWW), tA, V4(192, 0, 2, i))});
    return msg;
}
// The expected A record for 192.0.2.Last. Every field not set here keeps its default, so
// ExpectSameRecord fails on any value a parser leaves over.
tDNSAnswerRecord AddressRecord(uint8_t Last) {
    tDNSAnswerRecord want;
    want.Name.setFQDN("www.example.com");
    want.RecordType = dnsrtA;
    want.RecordClass = dnsrcInternet;
    want.TTL = 300;
    want.Length = 4;
    tIPv4Address address;
    // Host-order value (192 << 24) | (2 << 8) | Last, with 0 in the second byte; for Last = 3 this
    // is 192.0.2.3.
    address.initialize((192u << 24) | (2u << 8) | Last);
    want.Answer.initialize(address);
    want.ParseStatus = prSuccess;
    return want;
}

// Parsers hand their records on to the parsers after them: what a message parsed earlier
// held must not show through in the records of a later one.
TEST(DNSParser, RecordsOfAnEarlierMessageLeaveNothingBehind) {
    {
        // Scoped so this parser and its records are destroyed before the next message is parsed.
        const auto rich = Parse(RichResponse());
        ASSERT_EQ(rich->result, prSuccess);
        ASSERT_EQ(rich->parser->AnswerRecordSet().size(), 5u);
        EXPECT_EQ(rich->parser->AnswerRecordSet()[0].Mailbox.FullFQDN, "hostmaster.example.com");
        EXPECT_EQ(rich->parser->AnswerRecordSet()[2].ServiceTarget.FullFQDN, "sip.example.com");
    }
    const auto plain = Parse(FiveAddresses());
    ASSERT_EQ(plain->result, prSuccess);
    // Copied into a local set before comparing every field of every record against a fresh
    // expected record.
    const tDNSAnswerRecordSet answers = plain->parser->AnswerRecordSet();
    ASSERT_EQ(answers.size(), 5u);
    for (uint8_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        ExpectSameRecord(answers[i], AddressRecord(static_cast<uint8_t>(i + 1)));
    }
    ASSERT_EQ(plain->parser->QueryRecordSet().size(), 1u);
    // The question name is compared in full too, including its reversed text and labels.
    ExpectSameName(plain->parser->QueryRecordSet()[0].Name, AddressRecord(1).Name);
}

// Parsers alive at the same time each keep their own records.
TEST(DNSParser, ParsersAliveTogetherKeepTheirOwnRecords) {
    // All three stay alive until the end of the test, so records of one must not change those of
    // another.
    const auto first = Parse(FiveAddresses());
    const auto second = Parse(RichResponse());
    const auto third = Parse(Cat({Header(0x0100, 1), Question(Name({"a", "b"}), tAAAA)}));
    ASSERT_EQ(first->parser->AnswerRecordSet().size(), 5u);
    // Full comparisons for the first parser show that parsing the other two messages did not touch
    // its records.
    for (uint8_t i = 0; i < 5; ++i) ExpectSameRecord(first->parser->AnswerRecordSet()[i], AddressRecord(i + 1));
    ASSERT_EQ(second->parser->AnswerRecordSet().size(), 5u);
    EXPECT_EQ(second->parser->AnswerRecordSet()[0].NameServer.FullFQDN, "ns1.example.com");
    EXPECT_EQ(second->parser->AnswerRecordSet()[1].Txt, (std::vector<std::string>{"hello", "world"}));
    // The fifth rich answer is the CNAME, whose Answer text is its target "web.example.com".
    EXPECT_EQ(second->parser->AnswerRecordSet()[4].Answer.asString(), "web.example.com");
    ASSERT_EQ(third->parser->QueryRecordSet().size(), 1u);
    EXPECT_EQ(third->parser->QueryRecordSet()[0].Name.FullFQDN, "a.b");
    EXPECT_TRUE(third->parser->AnswerRecordSet().empty());
}

// Wraps the bytes as a captured frame whose capture size and wire size are both the byte count.
tRawFrame MakeFrame(const tBytes& Bytes) {
    tWireDetails wire;
    wire.LinkType = 1;
    wire.CaptureSize = static_cast<uint32_t>(Bytes.size());
    wire.WireSize = wire.CaptureSize;
    return tRawFrame(tTimingDetails{}, wire, tFileFrameLocation{1, 5, 0}, Bytes);
}

// The walk creates the parser for UDP port 53 with the datagram's payload as section, so
// link-layer padding behind it is not taken for part of the message.
TEST(DNSParser, CreatedByTheWalk) {
    // Removes the factory override when the test ends, including when an ASSERT leaves the test
    // early, so later tests use the normal factory.
    struct tRestore {
        ~tRestore() { SetParserFactoryOverride(hdrDNS, nullptr); }
    } restore;
    // Maps the factory arguments onto the constructor in the same order Parse uses. The section
    // length comes from A.Layer7Length.
    SetParserFactoryOverride(hdrDNS, [](tParserArena& a, const tParserArgs& A) -> tFrameParser* {
        return a.make<tDNSParser>(A.Data, A.Offset, A.CapturedLength, A.WireLength, A.Layer7Length,
                                  A.FrameIndex);
    });
    // 21 bytes: 12 header + 5 name bytes for "a.b" + 4 for type and class.
    const tBytes msg = Cat({Header(0x0100, 1), Question(Name({"a", "b"}), tAAAA)});
    test::tFrameBuilder b;
    b.ethernet(0x0800).ipv4(test::IPv4("10.0.0.1"), test::IPv4("10.0.0.2"), 17).udp(40000, 53);
    // Appends the message one byte at a time as raw payload after the UDP header on port 53.
    for (uint8_t byte : msg) b.raw({byte});
    // Padding the frame to 80 bytes leaves 17 bytes behind the 63 used (42 + 21). These must not
    // count as part of the message.
    const tRawFrame frame = MakeFrame(b.buildPadded(80));
    {
        const tParseMaster pm(frame, ppmParseAll);
        ASSERT_GE(pm.ParserCount(), 1);
        // Parser indices here run from 1 to ParserCount, so the DNS parser, created last, has
        // index ParserCount.
        const int32_t last = pm.ParserCount();
        EXPECT_EQ(pm.getParserTypeByIndex(last), hdrDNS);
        const auto* d = dynamic_cast<const tDNSParser*>(pm.getParserByIndex(last));
        ASSERT_NE(d, nullptr);
        // 42 is where the UDP payload begins after the Ethernet, IPv4 and UDP headers built above.
        EXPECT_EQ(d->FrameOffset(), 42);
        EXPECT_EQ(d->SectionLength(), static_cast<int32_t>(msg.size()));
        // The last offset is 42 + 21 - 1 = 62, the last message byte, well before the padding ends
        // at 79.
        EXPECT_EQ(d->LastOffset(), 42 + static_cast<int32_t>(msg.size()) - 1);
        ASSERT_EQ(d->QueryRecordSet().size(), 1u);
        EXPECT_EQ(d->QueryRecordSet()[0].Name.FullFQDN, "a.b");
        EXPECT_EQ(d->QueryRecordSet()[0].RecordType, dnsrtAAAA);
    }
}

// Feeds the UDP port-53 payloads of the public sample captures, many of them crafted to
// break parsers, to the parser: no crash, no read outside the message.
TEST(DNSParser, SampleCaptures) {
    namespace fs = std::filesystem;
    // Every file found under the public directory of the captures path given by MORWICK_CAPTURES.
    const std::vector<fs::path> files = test::FilesUnder(fs::path(MORWICK_CAPTURES) / "public");
    // Skipped, not failed, when no sample captures are present.
    if (files.empty()) GTEST_SKIP() << "no sample captures at " << MORWICK_CAPTURES;

    int64_t messages = 0, parsed = 0, questions = 0;
    for (const auto& file : files) {
        SCOPED_TRACE(file.string());
        test::ForEachFrame(file, [&](const tRawFrame& frame) {
            // Parsing only up to layer 4 gives the UDP entries; the DNS parser is built by hand
            // below.
            const tParseMaster pm(frame, ppmUpToLayer4);
            for (const tParseEntry& entry : pm.ParseList()) {
                if (entry.Anchor.HeaderType != hdrUDP) continue;
                const auto* udp = dynamic_cast<const tUDPParser*>(entry.Parser);
                // Either port being 53 counts, so both queries and replies are tried.
                if (!udp || (udp->SourcePort() != 53 && udp->DestinationPort() != 53)) continue;
                // The message starts right after the UDP header of this entry.
                const int32_t at = entry.Anchor.Offset + tUDPParser::kHeaderSize;
                const auto size = static_cast<int32_t>(frame.FrameSize());
                // Once as the datagram announces it, once as whatever was captured.
                for (int32_t section : {int32_t{udp->Length()} - tUDPParser::kHeaderSize, size - at}) {
                    tDNSParser d(frame.Data(), at, size, static_cast<int32_t>(frame.WireSize()), section,
                                 static_cast<int64_t>(frame.FileFrameID()));
                    d.setParentAnchor(entry.Anchor);
                    // As in the walk, only plausible messages are parsed.
                    if (!d.checkIsPlausible()) continue;
                    const tParseResult result = d.parse();
                    ++messages;
                    if (result == prSuccess) {
                        ++parsed;
                        questions += static_cast<int64_t>(d.QueryRecordSet().size());
                        // After a successful parse, the question and answer sets must hold exactly
                        // the counted records; otherwise they may only be shorter.
                        EXPECT_EQ(d.QueryRecordSet().size(), d.QueryCount());
                        EXPECT_EQ(d.AnswerRecordSet().size(), d.AnswerCount());
                    }
                    EXPECT_LE(d.QueryRecordSet().size(), d.QueryCount());
                    EXPECT_LE(d.AnswerRecordSet().size(), d.AnswerCount());
                    EXPECT_LE(d.AdditionalRecordSet().size(), d.AdditionalInfoCount());
                    // Whatever the section claims, the next anchor must not pass the frame end.
                    EXPECT_LE(d.NextAnchor().Offset, size);
                }
            }
        });
    }
    // Each counter must be non-zero, so at least one message was parsed successfully and yielded
    // at least one question.
    EXPECT_GT(messages, 0);
    EXPECT_GT(parsed, 0);
    EXPECT_GT(questions, 0);
}

}  // namespace
}  // namespace morwick
