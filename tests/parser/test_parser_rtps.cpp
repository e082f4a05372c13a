#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "parser/parser_rtps.h"

#include "parser/parsertesting.h"
#include "support/bytes.h"

namespace morwick {
namespace {

using test::Cat;
using test::Hex;
using test::kNoAnchor;
using test::tBytes;

// The public captures hold no RTPS, so the messages here are crafted. Those marked
// "tshark" were wrapped with text2pcap -u 7400,7400 and tshark decoded them as RTPS with
// the values named in their comments.

// Where the UDP header would be; the message starts after it, so offsets are absolute.
const tBytes kLead = Hex("1c e8 1c e8 00 00 00 00");
constexpr int32_t kAt = 8;
// Bytes after the message that belong to no section (link-layer padding).
const tBytes kTrailer = Hex("ff ee dd cc bb aa 99 88 77 66 55 44 33 22 11 00");

constexpr auto E = rtpsfEndianess;
constexpr auto Q = rtpsfTimestamp;

// tshark: version 2.3, vendor 0x010f, hostId 0xc0a80102, appId 0x00001a2b, instanceId 1.
const tBytes kHeader = Hex("52 54 50 53 02 03 01 0f  c0 a8 01 02 00 00 1a 2b 00 00 00 01");

// tshark: INFO_TS (0x09), little-endian, octetsToNextHeader 8.
const tBytes kInfoTS = Hex("09 01 08 00  5f 5e 10 65 00 00 00 80");

// tshark: DATA (0x15), flags 0x05 (data present, little-endian), octetsToNextHeader 56,
// reader 0x000100c7, writer 0x000100c2 (the participant writer), writerSeqNumber 1,
// encapsulation PL_CDR_LE (3), parameters 0x0015 (4 bytes), 0x0016 (4), 0x0002 (8) and
// the sentinel 0x0001 ending on the last byte of the message.
const tBytes kSPDPData = Hex(
    "15 05 38 00  00 00 10 00  00 01 00 c7  00 01 00 c2  00 00 00 00  01 00 00 00"
    "00 03 00 00"
    "15 00 04 00  02 03 00 00"
    "16 00 04 00  01 0f 00 00"
    "02 00 08 00  64 00 00 00 00 00 00 00"
    "01 00 00 00");

// tshark: DATA, flags 0x07 (inline QoS, data present, little-endian), octetsToNextHeader
// 64, reader 0, writer 0x00000102, writerSeqNumber 5, inline QoS 0x0070 (16 bytes),
// 0x0071 (4), sentinel; encapsulation CDR_LE (1), serialized data 2a00000068690000.
const tBytes kUserData = Hex(
    "15 07 40 00  00 00 10 00  00 00 00 00  00 00 01 02  00 00 00 00  05 00 00 00"
    "70 00 10 00  c0 a8 01 02 00 00 1a 2b 00 00 00 01 00 00 01 02"
    "71 00 04 00  00 00 00 00"
    "01 00 00 00"
    "00 01 00 00"
    "2a 00 00 00 68 69 00 00");
const tBytes kUserPayload = Hex("2a 00 00 00 68 69 00 00");

// tshark: DATA, flags 0x04 (big-endian), octetsToNextHeader 28, reader 0, writer
// 0x00000103, writerSeqNumber 7, octets to inline QoS 16, CDR_BE, data deadbeef.
const tBytes kBigEndianData = Hex(
    "15 04 00 1c  00 00 00 10  00 00 00 00  00 00 01 03  00 00 00 00  00 00 00 07"
    "00 00 00 00  de ad be ef");

// tshark: "PING", version 1.0, vendor 0x0101.
const tBytes kPing = Hex("52 54 50 53 01 00 01 01  4e 44 44 53 50 49 4e 47");

struct tParsed {
    tBytes frame;
    std::unique_ptr<tRTPSParser> parser;
    tParseResult result = prNotParsed;
};

// Places Message after kLead and before Trailer, and parses it with a section
// SectionAdjust bytes off its size.
std::unique_ptr<tParsed> Parse(const tBytes& Message, int SectionAdjust = 0,
                               const tBytes& Trailer = kTrailer) {
    auto p = std::make_unique<tParsed>();
    // Copied into a buffer of exactly the frame's size, so a read past it is caught by the
    // address sanitizer.
    const tBytes all = Cat({kLead, Message, Trailer});
    p->frame = tBytes(all.begin(), all.end());
    const auto n = static_cast<int32_t>(p->frame.size());
    p->parser = std::make_unique<tRTPSParser>(
        p->frame.data(), kAt, n, n, static_cast<int32_t>(Message.size()) + SectionAdjust, 42);
    p->result = p->parser->parse();
    return p;
}

// A submessage whose length field announces Body's size (or Len when given), in the byte
// order its flags name.
tBytes Sub(uint8_t ID, uint8_t Flags, const tBytes& Body, int Len = -1) {
    const auto len = static_cast<uint16_t>(Len < 0 ? static_cast<int>(Body.size()) : Len);
    const tBytes length = (Flags & 1) ? tBytes{uint8_t(len), uint8_t(len >> 8)}
                                      : tBytes{uint8_t(len >> 8), uint8_t(len)};
    return Cat({tBytes{ID, Flags}, length, Body});
}

// The fixed fields of a DATA body (little-endian, as read): no extra flags, 16 octets to
// inline QoS, reader 0, Writer, sequence number 0:9.
tBytes DataFixed(uint32_t Writer) {
    return Cat({Hex("00 00 10 00  00 00 00 00"),
                tBytes{uint8_t(Writer >> 24), uint8_t(Writer >> 16), uint8_t(Writer >> 8),
                       uint8_t(Writer)},
                Hex("00 00 00 00  09 00 00 00")});
}

std::string Bytes(const std::vector<uint8_t>& v) {
    std::ostringstream out;
    for (uint8_t b : v) out << ' ' << int{b};
    return out.str();
}

// Everything the parser exposes, as text, to compare two parses.
std::string Describe(const tParsed& p) {
    const tRTPSParser& r = *p.parser;
    std::ostringstream out;
    out << int{p.result} << ' ' << r.LayerSize() << ' ' << r.NextAnchor().HeaderType << ':'
        << r.NextAnchor().Offset << ' ' << int{r.MajorVersion()} << '.' << int{r.MinorVersion()}
        << ' ' << r.VendorID() << ' ' << r.GUIDHostID() << ' ' << r.GUIDAppID() << ' '
        << r.GUIDCounter() << ' ' << r.IsPing() << '\n';
    auto params = [&out](const char* name, const tRTPSSerializedDataList& list) {
        for (const auto& e : list)
            out << "  " << name << ' ' << e.DataType << ' ' << e.DataLength << ' ' << e.Available
                << Bytes(e.Data) << '\n';
    };
    for (const tRTPSSubMessage& s : r.SubMessages()) {
        const tRTPSDataMessage& d = s.DataMessage;
        out << int{s.MessageID} << ' ' << int{s.Flags.mask()} << ' ' << s.Len << ' ' << s.Available
            << Bytes(s.data) << " | " << d.ExtraFlags << ' ' << d.LenQoS << ' ' << d.ReaderEntity
            << ' ' << d.WriterEntity << ' ' << d.WriterSeq << ' ' << d.EncapsulationKind << ' '
            << d.EncapsulationOpts << Bytes(d.Data) << '\n';
        params("qos", d.InlineQoSList);
        params("param", d.DataList);
    }
    return out.str();
}

void ExpectParameter(const tRTPSSerializedDataEntry& e, uint16_t Type, uint16_t Length,
                     const tBytes& Data) {
    EXPECT_EQ(e.DataType, Type);
    EXPECT_EQ(e.DataLength, Length);
    EXPECT_EQ(e.Available, Data.size());
    EXPECT_EQ(e.Data, Data);
}

TEST(RTPSParser, DiscoveryDataYieldsParameterList) {
    const tBytes message = Cat({kHeader, kInfoTS, kSPDPData});
    auto p = Parse(message);
    const tRTPSParser& r = *p->parser;
    ASSERT_EQ(p->result, prSuccess);
    EXPECT_TRUE(p->parser->checkIsPlausible());
    EXPECT_EQ(r.OSILayer(), 7);
    EXPECT_EQ(r.LayerSize(), 92);
    EXPECT_EQ(r.NextAnchor(), (tProtocolAnchor{hdrNoNextHeader, kAt + 92}));
    EXPECT_EQ(r.MajorVersion(), 2);
    EXPECT_EQ(r.MinorVersion(), 3);
    EXPECT_EQ(r.VendorID(), 0x010F);
    EXPECT_EQ(r.GUIDHostID(), 0xC0A80102u);
    EXPECT_EQ(r.GUIDAppID(), 0x00001A2Bu);
    EXPECT_EQ(r.GUIDCounter(), 1u);
    EXPECT_FALSE(r.IsPing());
    EXPECT_TRUE(r.HoldsHeapMemory());

    ASSERT_EQ(r.SubMessages().size(), 2u);
    const tRTPSSubMessage& ts = r.SubMessages()[0];
    EXPECT_EQ(ts.MessageID, 0x09);
    EXPECT_EQ(ts.Flags, (tRTPSSubMessageFlagSet{E}));
    EXPECT_EQ(ts.Len, 8);
    EXPECT_EQ(ts.Available, 8);
    EXPECT_EQ(ts.data, Hex("5f 5e 10 65 00 00 00 80"));
    // Only DATA is decoded.
    EXPECT_EQ(ts.DataMessage.WriterEntity, 0u);
    EXPECT_TRUE(ts.DataMessage.DataList.empty());

    const tRTPSSubMessage& data = r.SubMessages()[1];
    EXPECT_EQ(data.MessageID, tRTPSParser::kSubMessageDATA);
    EXPECT_EQ(data.Flags, (tRTPSSubMessageFlagSet{E}));  // the data-present bit is dropped
    EXPECT_EQ(data.Len, 56);
    EXPECT_EQ(data.Available, 56);
    EXPECT_EQ(data.data, tBytes(kSPDPData.begin() + 4, kSPDPData.end()));
    const tRTPSDataMessage& d = data.DataMessage;
    EXPECT_EQ(d.ExtraFlags, 0);
    EXPECT_EQ(d.LenQoS, 16);
    EXPECT_EQ(d.ReaderEntity, 0x000100C7u);
    EXPECT_EQ(d.WriterEntity, tRTPSParser::kSPDPParticipantWriter);
    EXPECT_EQ(d.WriterSeq, 1u);
    EXPECT_EQ(d.EncapsulationKind, 3);
    EXPECT_EQ(d.EncapsulationOpts, 0);
    EXPECT_TRUE(d.InlineQoSList.empty());
    EXPECT_TRUE(d.Data.empty());
    ASSERT_EQ(d.DataList.size(), 4u);
    ExpectParameter(d.DataList[0], 0x0015, 4, Hex("02 03 00 00"));
    ExpectParameter(d.DataList[1], 0x0016, 4, Hex("01 0f 00 00"));
    ExpectParameter(d.DataList[2], 0x0002, 8, Hex("64 00 00 00 00 00 00 00"));
    // The sentinel's 4 bytes end on the section's last byte and are read all the same.
    ExpectParameter(d.DataList[3], tRTPSParser::kPIDSentinel, 0, {});

    // DATA_FRAG and DATA_BATCH parts are never filled.
    EXPECT_EQ(data.DataFragMessage.WriterEntity, 0u);
    EXPECT_TRUE(data.DataFragMessage.InlineQoSList.empty());
    EXPECT_EQ(data.DataBatchMessage.BatchSeq, 0u);
}

TEST(RTPSParser, UserDataWithInlineQoS) {
    const tBytes message = Cat({kHeader, kUserData});
    auto p = Parse(message);
    const tRTPSParser& r = *p->parser;
    ASSERT_EQ(p->result, prSuccess);
    EXPECT_EQ(r.LayerSize(), 88);
    ASSERT_EQ(r.SubMessages().size(), 1u);
    const tRTPSSubMessage& s = r.SubMessages()[0];
    EXPECT_EQ(s.Flags, (tRTPSSubMessageFlagSet{E, Q}));
    EXPECT_EQ(s.Len, 64);
    const tRTPSDataMessage& d = s.DataMessage;
    EXPECT_EQ(d.ReaderEntity, 0u);
    EXPECT_EQ(d.WriterEntity, 0x102u);
    EXPECT_EQ(d.WriterSeq, 5u);
    ASSERT_EQ(d.InlineQoSList.size(), 3u);
    ExpectParameter(d.InlineQoSList[0], 0x0070, 16,
                    Hex("c0 a8 01 02 00 00 1a 2b 00 00 00 01 00 00 01 02"));
    ExpectParameter(d.InlineQoSList[1], 0x0071, 4, Hex("00 00 00 00"));
    ExpectParameter(d.InlineQoSList[2], tRTPSParser::kPIDSentinel, 0, {});
    EXPECT_EQ(d.EncapsulationKind, 1);
    EXPECT_EQ(d.Data, kUserPayload);
    EXPECT_TRUE(d.DataList.empty());
}

// The same DATA body gives a parameter list from the three discovery writers and plain
// payload bytes from any other writer.
TEST(RTPSParser, WriterDecidesBetweenParameterListAndPayload) {
    const tBytes params = Hex("15 00 04 00 02 03 00 00  01 00 00 00");
    struct tCase {
        uint32_t writer;
        bool discovery;
    } cases[] = {
        {0x000003C2, true}, {0x000004C2, true}, {0x000100C2, true},
        {0x00000102, false}, {0x000100C7, false}, {0x000003C7, false}, {0x000200C2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.writer);
        const tBytes body = Cat({DataFixed(c.writer), Hex("00 03 00 00"), params});
        auto p = Parse(Cat({kHeader, Sub(0x15, 0x05, body)}));
        ASSERT_EQ(p->result, prSuccess);
        ASSERT_EQ(p->parser->SubMessages().size(), 1u);
        const tRTPSDataMessage& d = p->parser->SubMessages()[0].DataMessage;
        EXPECT_EQ(d.WriterEntity, c.writer);
        EXPECT_EQ(d.WriterSeq, 9u);
        EXPECT_EQ(d.EncapsulationKind, 3);
        if (c.discovery) {
            EXPECT_TRUE(d.Data.empty());
            ASSERT_EQ(d.DataList.size(), 2u);
            ExpectParameter(d.DataList[0], 0x0015, 4, Hex("02 03 00 00"));
            ExpectParameter(d.DataList[1], 1, 0, {});
        } else {
            EXPECT_TRUE(d.DataList.empty());
            EXPECT_EQ(d.Data, params);
        }
    }
}

// A discovery parameter list runs to the submessage's declared end (padding after the
// sentinel included), and stops at the section's end even when the length says more.
TEST(RTPSParser, DiscoveryParameterListBounds) {
    {
        const tBytes body = Cat({DataFixed(0x100C2), Hex("00 03 00 00"),
                                 Hex("01 00 00 00  00 00 00 00")});
        const tBytes infoTS = Sub(0x09, 0x01, Hex("01 02 03 04 05 06 07 08"));
        auto p = Parse(Cat({kHeader, Sub(0x15, 0x05, body), infoTS}));
        ASSERT_EQ(p->parser->SubMessages().size(), 2u);
        const auto& list = p->parser->SubMessages()[0].DataMessage.DataList;
        ASSERT_EQ(list.size(), 2u);
        ExpectParameter(list[0], 1, 0, {});
        ExpectParameter(list[1], 0, 0, {});
        EXPECT_EQ(p->parser->SubMessages()[1].MessageID, 0x09);
    }
    {
        // A parameter claims 32 bytes where 6 are left.
        const tBytes body = Cat({DataFixed(0x3C2), Hex("00 03 00 00"),
                                 Hex("05 00 20 00  61 62 63 00 00 00")});
        auto whole = Parse(Cat({kHeader, Sub(0x15, 0x05, body)}));
        ASSERT_EQ(whole->parser->SubMessages().size(), 1u);
        const auto& list = whole->parser->SubMessages()[0].DataMessage.DataList;
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].DataType, 5);
        EXPECT_EQ(list[0].DataLength, 32);
        EXPECT_EQ(list[0].Available, 6);
        EXPECT_EQ(list[0].Data, Hex("61 62 63 00 00 00"));

        // After a whole parameter, two bytes of a parameter header end the section: they
        // give an empty parameter.
        const tBytes twoMore = Cat({DataFixed(0x3C2), Hex("00 03 00 00"),
                                    Hex("05 00 02 00  61 62  07 00")});
        auto cut = Parse(Cat({kHeader, Sub(0x15, 0x05, twoMore)}));
        ASSERT_EQ(cut->parser->SubMessages().size(), 1u);
        const auto& params = cut->parser->SubMessages()[0].DataMessage.DataList;
        ASSERT_EQ(params.size(), 2u);
        ExpectParameter(params[0], 5, 2, Hex("61 62"));
        ExpectParameter(params[1], 0, 0, {});
    }
}

// Bit 0 of the flags chooses the byte order of the submessage length; flags other than
// the two low bits are dropped.
TEST(RTPSParser, SubMessageLengthByteOrder) {
    struct tCase {
        const char* name;
        tBytes sub;
        tRTPSSubMessageFlagSet flags;
        uint16_t len;
        uint16_t available;
        bool listed;
    } cases[] = {
        {"little-endian", Hex("07 01 08 00  01 02 03 04 05 06 07 08"), {E}, 8, 8, true},
        {"big-endian", Hex("07 00 00 08  01 02 03 04 05 06 07 08"), {}, 8, 8, true},
        {"little-endian read as big-endian", Hex("07 00 08 00  01 02 03 04 05 06 07 08"), {},
         0x0800, 8, false},
        {"big-endian read as little-endian", Hex("07 01 00 08  01 02 03 04 05 06 07 08"), {E},
         0x0800, 8, false},
        {"all flag bits", Hex("07 ff 08 00  01 02 03 04 05 06 07 08"), {E, Q}, 8, 8, true},
        {"only the timestamp bit", Hex("07 fe 00 08  01 02 03 04 05 06 07 08"), {Q}, 8, 8, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The last submessage is followed by nothing; a listed one is whole.
        auto p = Parse(Cat({kHeader, c.sub}));
        ASSERT_EQ(p->result, prSuccess);
        const auto& subs = p->parser->SubMessages();
        ASSERT_EQ(subs.size(), c.listed ? 1u : 0u);
        if (!c.listed) continue;
        EXPECT_EQ(subs[0].MessageID, 0x07);
        EXPECT_EQ(subs[0].Flags, c.flags);
        EXPECT_EQ(subs[0].Len, c.len);
        EXPECT_EQ(subs[0].Available, c.available);
        EXPECT_EQ(subs[0].data, Hex("01 02 03 04 05 06 07 08"));
    }
}

// A big-endian DATA: tshark and this parser agree on the length, entities, encapsulation
// and payload. The extra flags, octets to inline QoS, sequence number and parameters are
// read little-endian whatever the submessage's byte order (tshark shows 16 and 7 for this
// message), and the encapsulation kind little-endian when the submessage is big-endian
// (tshark reads it big-endian always).
TEST(RTPSParser, BigEndianDataReadsFixedFieldsLittleEndian) {
    auto p = Parse(Cat({kHeader, kBigEndianData}));
    ASSERT_EQ(p->result, prSuccess);
    ASSERT_EQ(p->parser->SubMessages().size(), 1u);
    const tRTPSSubMessage& s = p->parser->SubMessages()[0];
    EXPECT_TRUE(s.Flags.empty());
    EXPECT_EQ(s.Len, 28);
    const tRTPSDataMessage& d = s.DataMessage;
    EXPECT_EQ(d.ReaderEntity, 0u);
    EXPECT_EQ(d.WriterEntity, 0x103u);
    EXPECT_EQ(d.LenQoS, 0x1000);
    EXPECT_EQ(d.WriterSeq, 0x07000000u);
    EXPECT_EQ(d.EncapsulationKind, 0);
    EXPECT_EQ(d.Data, Hex("de ad be ef"));

    struct tCase {
        uint8_t flags;
        const char* encapsulation;
        uint16_t kind;
        uint16_t options;
    } cases[] = {
        {0x05, "00 03 00 00", 0x0003, 0},  // PL_CDR_LE as tshark reads it
        {0x05, "00 01 00 04", 0x0001, 0x0400},
        {0x04, "00 02 00 00", 0x0200, 0},  // tshark: PL_CDR_BE (2)
        {0x04, "00 00 04 00", 0x0000, 0x0004},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encapsulation);
        const tBytes body = Cat({DataFixed(0x102), Hex(c.encapsulation)});
        auto q = Parse(Cat({kHeader, Sub(0x15, c.flags, body)}));
        ASSERT_EQ(q->parser->SubMessages().size(), 1u);
        const tRTPSDataMessage& m = q->parser->SubMessages()[0].DataMessage;
        EXPECT_EQ(m.EncapsulationKind, c.kind);
        EXPECT_EQ(m.EncapsulationOpts, c.options);
        EXPECT_TRUE(m.Data.empty());
    }
}

TEST(RTPSParser, Ping) {
    struct tCase {
        const char* name;
        tBytes message;
        int sectionAdjust;
        bool ping;
    } cases[] = {
        {"ping", kPing, 0, true},
        {"other text", Hex("52 54 50 53 01 00 01 01  4e 44 44 53 50 4f 4e 47"), 0, false},
        {"text cut by a zero byte", Hex("52 54 50 53 01 00 01 01  4e 44 44 53 50 49 00 00"), 0,
         false},
        {"section of 17 bytes", Cat(kPing, Hex("00")), 0, false},
        {"section of 15 bytes", kPing, -1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = Parse(c.message, c.sectionAdjust);
        const tRTPSParser& r = *p->parser;
        const int32_t size = static_cast<int32_t>(c.message.size()) + c.sectionAdjust;
        ASSERT_EQ(p->result, prSuccess);
        EXPECT_EQ(r.IsPing(), c.ping);
        EXPECT_EQ(r.MajorVersion(), 1);
        EXPECT_EQ(r.MinorVersion(), 0);
        EXPECT_EQ(r.VendorID(), 0x0101);
        // Fewer than 20 bytes: no GUID prefix, no submessages.
        EXPECT_EQ(r.GUIDHostID(), 0u);
        EXPECT_EQ(r.GUIDAppID(), 0u);
        EXPECT_EQ(r.GUIDCounter(), 0u);
        EXPECT_TRUE(r.SubMessages().empty());
        EXPECT_FALSE(r.HoldsHeapMemory());
        EXPECT_EQ(r.LayerSize(), size);
        EXPECT_EQ(r.NextAnchor(), (tProtocolAnchor{hdrNoNextHeader, kAt + size}));
    }
}

// tshark: an unknown submessage (0x7e, 4 bytes), a HEARTBEAT (0x07, 28 bytes, writer
// 0x00000102, first 1, last 5) and an ACKNACK (0x06, 24 bytes declared) that the end of the
// message cuts after 10 bytes (tshark: malformed). The cut one is not listed.
TEST(RTPSParser, UnknownAndCutSubMessages) {
    const tBytes message = Cat({kHeader,
                                Hex("7e 01 04 00  aa bb cc dd"),
                                Hex("07 01 1c 00  00 00 00 00  00 00 01 02  00 00 00 00 01 00 00 00"
                                    "00 00 00 00 05 00 00 00  01 00 00 00"),
                                Hex("06 03 18 00  00 00 01 04  00 00 01 03  00 00")});
    auto p = Parse(message);
    ASSERT_EQ(p->result, prSuccess);
    const auto& subs = p->parser->SubMessages();
    ASSERT_EQ(subs.size(), 2u);
    EXPECT_EQ(subs[0].MessageID, 0x7E);
    EXPECT_EQ(subs[0].Len, 4);
    EXPECT_EQ(subs[0].data, Hex("aa bb cc dd"));
    EXPECT_EQ(subs[1].MessageID, 0x07);
    EXPECT_EQ(subs[1].Len, 28);
    EXPECT_EQ(subs[1].Available, 28);
    EXPECT_EQ(subs[1].DataMessage.WriterEntity, 0u);  // not decoded
    EXPECT_EQ(p->parser->LayerSize(), static_cast<int32_t>(message.size()));
}

// The walk ends at the end of the section: a submessage header with fewer than its 4 bytes
// is not read, and submessages of length 0 still move the walk on.
TEST(RTPSParser, WalkEndsAtSectionEnd) {
    const tBytes pad = Hex("01 01 00 00");
    const tBytes hb = Sub(0x07, 0x01, Hex("11 22 33 44"));
    struct tCase {
        const char* name;
        tBytes subs;
        std::vector<uint8_t> ids;
    } cases[] = {
        {"header only", {}, {}},
        {"one byte", Hex("07"), {}},
        {"two bytes", Hex("07 01"), {}},
        {"three bytes", Hex("07 01 00"), {}},
        {"empty submessage", pad, {0x01}},
        {"then two bytes", Cat({hb, Hex("07 01")}), {0x07}},
        {"then three bytes", Cat({hb, Hex("07 01 04")}), {0x07}},
        {"run of empty submessages", Cat({pad, pad, pad, hb, pad}), {0x01, 0x01, 0x01, 0x07, 0x01}},
        {"big-endian empty", Hex("01 00 00 00  01 00 00 00"), {0x01, 0x01}},
        {"all zero", tBytes(40, 0), std::vector<uint8_t>(10, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = Parse(Cat({kHeader, c.subs}));
        ASSERT_EQ(p->result, prSuccess);
        // The GUID prefix is there even without submessages.
        EXPECT_EQ(p->parser->GUIDHostID(), 0xC0A80102u);
        EXPECT_EQ(p->parser->GUIDCounter(), 1u);
        std::vector<uint8_t> ids;
        for (const auto& s : p->parser->SubMessages()) {
            ids.push_back(s.MessageID);
            EXPECT_EQ(s.Available, s.Len);
        }
        EXPECT_EQ(ids, c.ids);
        EXPECT_EQ(p->parser->HoldsHeapMemory(), !c.ids.empty());
    }
}

// An inline QoS list ends at its sentinel, or at the end of the section when none comes.
TEST(RTPSParser, InlineQoSListEnds) {
    struct tCase {
        const char* name;
        tBytes qos;
        std::vector<uint16_t> types;
        std::vector<uint16_t> available;
        uint16_t encapsulation;
    } cases[] = {
        {"sentinel", Hex("71 00 04 00 01 00 00 00  01 00 00 00  00 01 00 00"), {0x71, 1}, {4, 0},
         1},
        // The sentinel takes 4 bytes whatever its length says; the encapsulation follows.
        {"sentinel with a length", Hex("01 00 04 00  00 01 00 00"), {1}, {4}, 1},
        {"no sentinel", Hex("71 00 04 00 01 00 00 00"), {0x71}, {4}, 0},
        {"last parameter cut", Hex("70 00 10 00 c0 a8 01 02"), {0x70}, {4}, 0},
        {"padding to the end", tBytes(12, 0), {0, 0, 0}, {0, 0, 0}, 0},
        // The list ends; the two bytes left are read as the encapsulation kind.
        {"header of a parameter cut", Hex("71 00 00 00  02 00"), {0x71}, {0}, 0x0200},
        {"nothing after the fixed fields", {}, {}, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Flags: inline QoS and little-endian; the submessage is whole.
        auto p = Parse(Cat({kHeader, Sub(0x15, 0x03, Cat({DataFixed(0x102), c.qos}))}));
        ASSERT_EQ(p->result, prSuccess);
        ASSERT_EQ(p->parser->SubMessages().size(), 1u);
        const tRTPSDataMessage& d = p->parser->SubMessages()[0].DataMessage;
        std::vector<uint16_t> types, available;
        for (const auto& e : d.InlineQoSList) {
            types.push_back(e.DataType);
            available.push_back(e.Available);
        }
        EXPECT_EQ(types, c.types);
        EXPECT_EQ(available, c.available);
        EXPECT_EQ(d.EncapsulationKind, c.encapsulation);
        EXPECT_TRUE(d.Data.empty());
    }
}

// Payload bytes are taken by the declared length, within the submessage.
TEST(RTPSParser, PayloadTakenByDeclaredLength) {
    // The submessage is 4 bytes shorter than its body: the last 4 bytes are a second one.
    const tBytes body = Cat({DataFixed(0x102), Hex("00 01 00 00  aa bb cc dd")});
    auto p = Parse(Cat({kHeader, Sub(0x15, 0x05, body, 24), Hex("a1 b2 c3 d4")}));
    // The next header is read from "aa bb cc dd" and announces more than there is.
    ASSERT_EQ(p->parser->SubMessages().size(), 1u);
    EXPECT_TRUE(p->parser->SubMessages()[0].DataMessage.Data.empty());

    auto q = Parse(Cat({kHeader, Sub(0x15, 0x05, body, 30)}), 0, {});
    EXPECT_TRUE(q->parser->SubMessages().empty());  // 30 declared, 28 there

    // Inline QoS that reaches past the declared length leaves no payload.
    const tBytes longQoS = Cat({DataFixed(0x102), Hex("70 00 08 00 01 02 03 04 05 06 07 08"),
                                Hex("01 00 00 00 00 01 00 00 ee ee")});
    auto r = Parse(Cat({kHeader, Sub(0x15, 0x07, longQoS, 28), tBytes(14, 0xEE)}));
    ASSERT_FALSE(r->parser->SubMessages().empty());
    const tRTPSDataMessage& d = r->parser->SubMessages()[0].DataMessage;
    EXPECT_EQ(d.InlineQoSList.size(), 2u);
    EXPECT_TRUE(d.Data.empty());
}

TEST(RTPSParser, TooShort) {
    for (int size = 0; size < tRTPSParser::kMinimumSize; ++size) {
        SCOPED_TRACE(size);
        auto p = Parse(tBytes(kHeader.begin(), kHeader.begin() + size));
        EXPECT_EQ(p->result, prFailUndersize);
        EXPECT_EQ(p->parser->OSILayer(), 7);
        EXPECT_EQ(p->parser->LayerSize(), size);
        EXPECT_EQ(p->parser->NextAnchor(), kNoAnchor);
        EXPECT_EQ(p->parser->VendorID(), 0);
    }
    // A section of 8 bytes of which 7 are captured.
    const tBytes seven(kHeader.begin(), kHeader.begin() + 7);
    auto p = Parse(seven, 1, {});
    EXPECT_EQ(p->result, prFailUndersize);
    EXPECT_EQ(p->parser->LayerSize(), 8);

    auto eight = Parse(tBytes(kHeader.begin(), kHeader.begin() + 8));
    EXPECT_EQ(eight->result, prSuccess);
    EXPECT_EQ(eight->parser->VendorID(), 0x010F);
    EXPECT_EQ(eight->parser->GUIDHostID(), 0u);
    EXPECT_EQ(eight->parser->NextAnchor(), (tProtocolAnchor{hdrNoNextHeader, kAt + 8}));
}

// A section that reaches past the captured bytes: the layer keeps the section length and
// the walk goes on after the last captured byte.
TEST(RTPSParser, SectionLongerThanCapture) {
    const tBytes message = Cat({kHeader, kInfoTS, kSPDPData});
    auto p = Parse(message, 100, {});
    ASSERT_EQ(p->result, prSuccess);
    EXPECT_EQ(p->parser->LayerSize(), 192);
    EXPECT_EQ(p->parser->NextAnchor(), (tProtocolAnchor{hdrNoNextHeader, kAt + 92}));
    EXPECT_EQ(p->parser->SubMessages().size(), 2u);
}

// Whatever the cut, nothing beyond the section is read: parsing a message cut by the
// section (bytes after it captured) gives the same as parsing it cut by the capture (in a
// buffer of exactly its size, so a read past it is caught by the address sanitizer).
TEST(RTPSParser, ReadsNothingPastTheSection) {
    const tBytes messages[] = {
        Cat({kHeader, kInfoTS, kSPDPData}),
        Cat({kHeader, kUserData, kBigEndianData}),
        // Inline QoS and a discovery parameter list.
        Cat({kHeader, Sub(0x15, 0x07, Cat({DataFixed(0x3C2),
                                           Hex("70 00 08 00 01 02 03 04 05 06 07 08"
                                               "01 00 00 00  00 03 00 00  05 00 04 00 aa bb cc dd"
                                               "01 00 00 00")}))}),
        kPing,
    };
    // After the section: the rest of the message, other bytes, or zero bytes (which would
    // make a cut submessage header look like a whole empty submessage).
    const tBytes zeros(16, 0);
    for (const tBytes& m : messages) {
        const int size = static_cast<int>(m.size());
        for (int cut = 0; cut <= size; ++cut) {
            SCOPED_TRACE(cut);
            const tBytes prefix(m.begin(), m.begin() + cut);
            auto byCapture = Parse(prefix, 0, {});
            EXPECT_EQ(byCapture->result, cut < 8 ? prFailUndersize : prSuccess);
            for (const auto& s : byCapture->parser->SubMessages()) EXPECT_EQ(s.Available, s.Len);
            const std::string expected = Describe(*byCapture);
            EXPECT_EQ(Describe(*Parse(m, cut - size)), expected);
            EXPECT_EQ(Describe(*Parse(prefix, 0, kTrailer)), expected);
            EXPECT_EQ(Describe(*Parse(prefix, 0, zeros)), expected);
        }
    }
}

}  // namespace
}  // namespace morwick
