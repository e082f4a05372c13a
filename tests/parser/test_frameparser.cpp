/*
 * Exercises the frame parser base: diagnostic messages built from a table of ids, the starting
 * state of a section parser, its bounds-checked big- and little-endian readers, and readFQDN,
 * which decodes a label-and-pointer name inside a message. tProbeParser makes the abstract
 * tSectionParser concrete and lifts its protected readers to public so the cases can call them
 * directly. A failed read leaves prFailUndersize in LastErrorStatus, so the reader cases build a
 * fresh parser for each check. The readFQDN cases build their bytes with Message, which puts the
 * message start at offset 12; pointer values count from that offset.
 */
#include "parser/frameparser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morwick {
namespace {

// Exposes the protected readers of the base class.
class tProbeParser : public tSectionParser {
public:
    // Passes the vector size as both the captured and the wire length, and 7 as the frame index,
    // which CreateStateAndMessageList reads back through FrameIndex. The section length defaults
    // to 0.
    tProbeParser(const std::vector<uint8_t>& Data, int32_t Offset, int32_t SectionLength = 0)
        : tSectionParser(Data.data(), Offset, static_cast<int32_t>(Data.size()),
                         static_cast<int32_t>(Data.size()), SectionLength, 7) {}
    // Minimal overrides that let the abstract base be instantiated; no parse ever runs on a probe.
    bool checkIsPlausible() override { return true; }
    tParseResult parse() override { return prSuccess; }

    using tFrameParser::be16;
    using tFrameParser::be32;
    using tFrameParser::be64;
    using tFrameParser::copyBytes;
    using tFrameParser::le16;
    using tFrameParser::le32;
    using tFrameParser::le64;
    using tFrameParser::readByte;
    using tFrameParser::readInt64;
    using tFrameParser::readWord;
    using tFrameParser::u8;
    using tSectionParser::isInSection;
};

TEST(DiagnosticMsg, TableLookupsAndDisplayText) {
    // Each case lists up to four parameters. The loop pads the missing ones with empty strings, so
    // placeholders with no value show as nothing, as the doubled blanks in the MSS case show.
    struct tCase {
        int32_t id;
        std::vector<std::string> params;
        std::string_view handle;
        std::string display;
    } cases[] = {
        {MSG_TCP_OPTION_SIZE_EXCEEDS_HEADER_LENGTH, {"48", "40"},
         "MSG_TCP_OPTION_SIZE_EXCEEDS_HEADER_LENGTH",
         "TCP option size of 48 exceeds header length 40"},
        {MSG_TCP_BAD_MSS_OPTION_LEN, {}, "MSG_TCP_BAD_MSS_OPTION_LEN",
         "Bad length for \"TCP MSS\" option encountered. Should be  bytes but was  instead"},
        {MSG_PARSER_OUT_OF_DATA_FOR_LENGTH, {"FQDN Elements", "12", "9", "20"},
         "MSG_PARSER_OUT_OF_DATA_FOR_LENGTH",
         "Parser for FQDN Elements had to abort parsing at offset 12 due to lack of data, trying "
         "to read 9 more bytes. Last available offset was 20"},
        {MSG_DNS_BROKEN_IPV4_RECORD, {"x"}, "MSG_DNS_BROKEN_IPV4_RECORD",
         "MSG_DNS_BROKEN_IPV4_RECORD"},
        {MSG_IP_TOTAL_LENGTH_ZERO, {}, "MSG_IP_TOTAL_LENGTH_ZERO",
         "IP total length is zero, which was probably caused by segment offloading"},
        // The fast-open length message has no table entry: no identifier, no text.
        {MSG_TCP_BAD_FASTOPEN_OPTION_LEN, {"2-18", "20"}, "", ""},
        {0, {}, "", ""},
    };
    // For MSG_DNS_BROKEN_IPV4_RECORD the expected display text is the handle itself, even with a
    // parameter given. The last two cases, an id without a table entry and id 0, expect an empty
    // handle and an empty text, both from the message and from getMsgHandleName.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        tDiagnosticMsg msg;
        std::string p[4];
        // p has four slots because initialize takes exactly four parameters; slots beyond the
        // case's list stay empty.
        for (size_t i = 0; i < c.params.size(); ++i) p[i] = c.params[i];
        msg.initialize(msWarning, c.id, p[0], p[1], p[2], p[3]);
        EXPECT_EQ(msg.messagehandle, c.handle);
        EXPECT_EQ(getMsgHandleName(c.id), c.handle);
        EXPECT_EQ(msg.DisplayText(), c.display);
        EXPECT_EQ(msg.severity, msWarning);
        // A message built alone carries neither a frame nor a parser. The parse master test
        // expects both to be filled in when messages are collected during a walk.
        EXPECT_EQ(msg.frameindex, 0);
        EXPECT_EQ(msg.parsertype, 0);
        EXPECT_EQ(msg.param1, p[0]);
        EXPECT_EQ(msg.param4, p[3]);
    }
    EXPECT_EQ(getMsgText(MSG_DNS_POINTER_LOOP_EXCEEDED),
              "Error parsing FQDN - following too many pointers");
    // An id outside the table yields an empty text instead of failing.
    EXPECT_EQ(getMsgText(999), "");
}

TEST(DiagnosticMsg, TimestampIsCurrentLocalTime) {
    tDiagnosticMsg msg;
    // The timestamp is taken inside initialize, so it has to fall between two LocalNow readings
    // taken around the call.
    const tDateTime before = LocalNow();
    msg.initialize(msInfo, MSG_DNS_PARSE_ERROR, "answer");
    const tDateTime after = LocalNow();
    EXPECT_LE(before, msg.timestamp);
    EXPECT_LE(msg.timestamp, after);
    EXPECT_GT(msg.timestamp.Decode().Year, 2000);
    // Called without arguments, initialize resets the message: id 0, a default timestamp and an
    // empty handle.
    msg.initialize();
    EXPECT_EQ(msg.id, 0);
    EXPECT_EQ(msg.timestamp, tDateTime{});
    EXPECT_EQ(msg.messagehandle, "");
}

TEST(FrameParser, CreateStateAndMessageList) {
    const std::vector<uint8_t> data(30, 0);
    // Frame offset 4 and section length 10 on 30 zero bytes. Since no parse has run, the layer,
    // the layer size and both anchors are still zero, and the status is success.
    tProbeParser p(data, 4, 10);
    EXPECT_EQ(p.OSILayer(), 0);
    EXPECT_EQ(p.FrameOffset(), 4);
    EXPECT_EQ(p.FrameIndex(), 7);
    EXPECT_EQ(p.LayerSize(), 0);
    EXPECT_EQ(p.LastErrorStatus(), prSuccess);
    EXPECT_EQ(p.NextAnchor(), (tProtocolAnchor{0, 0}));
    EXPECT_EQ(p.ParentAnchor(), (tProtocolAnchor{0, 0}));
    // setParentAnchor stores the anchor as given; the parse master summary case reads it back for
    // TCP under IPv4.
    p.setParentAnchor({hdrEthernet, 0});
    EXPECT_EQ(p.ParentAnchor(), (tProtocolAnchor{hdrEthernet, 0}));

    EXPECT_EQ(p.getDiagnosticMsgCount(), 0);
    // Messages can be added by id with up to four parameters, or as a ready-made message. The list
    // keeps them in the order they were added.
    p.addDiagnosticMsg(msWarning, MSG_TCP_MULTIPLE_MSS_OPTIONS_SPECIFIED);
    p.addDiagnosticMsg(msMajor, MSG_TCP_OPTION_SIZE_EXCEEDS_HEADER_LENGTH, "64", "60");
    tDiagnosticMsg ready;
    ready.initialize(msInfo, MSG_DNS_RECORD_TYPE_SKIPPED, "99");
    p.addDiagnosticMsg(ready);
    ASSERT_EQ(p.getDiagnosticMsgCount(), 3);
    // The list is 1-based: index 1 is the first message added. Indices 0 and 4 fall outside it and
    // give a default message whose id is 0.
    EXPECT_EQ(p.getDiagnosticMsg(1).id, MSG_TCP_MULTIPLE_MSS_OPTIONS_SPECIFIED);
    EXPECT_EQ(p.getDiagnosticMsg(2).DisplayText(),
              "TCP option size of 64 exceeds header length 60");
    EXPECT_EQ(p.getDiagnosticMsg(3).DisplayText(), "Skipping DNS record type 99");
    EXPECT_EQ(p.getDiagnosticMsg(0).id, 0);
    EXPECT_EQ(p.getDiagnosticMsg(4).id, 0);
    p.clearDiagnosticMsgList();
    EXPECT_EQ(p.getDiagnosticMsgCount(), 0);
}

TEST(FrameParser, SequentialReadersCheckBoundsAndByteOrder) {
    // Nine bytes, so the last readable offset is 8.
    const std::vector<uint8_t> data{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};
    tProbeParser p(data, 0);
    int32_t off = 0;
    // The second argument asks for a peek: the byte is returned but off stays where it was.
    EXPECT_EQ(p.readByte(off, true), 0x01);
    EXPECT_EQ(off, 0);
    EXPECT_EQ(p.readByte(off), 0x01);
    EXPECT_EQ(off, 1);
    // The arguments after off are peek and little-endian. This call reads 02 03 big-endian and
    // moves off to 3. The next call peeks at 04 05 little-endian, giving 0x0504 with off
    // unchanged.
    EXPECT_EQ(p.readWord(off, false, false), 0x0203);
    EXPECT_EQ(p.readWord(off, true, true), 0x0504);
    EXPECT_EQ(off, 3);
    EXPECT_EQ(p.LastErrorStatus(), prSuccess);
    off = 1;
    // From offset 1 the eight bytes 02 through 09 fill the 64-bit value exactly, and off ends at
    // 9.
    EXPECT_EQ(p.readInt64(off, false, false), 0x0203040506070809ull);
    EXPECT_EQ(off, 9);
    off = 1;
    EXPECT_EQ(p.readInt64(off, false, true), 0x0908070605040302ull);
    EXPECT_EQ(p.LastErrorStatus(), prSuccess);

    // One byte short: zero, undersize, and the offset still advances.
    off = 2;
    // Bytes 2 through 9 are needed, but 8 is the last. Off still moves by eight to 10, so a caller
    // that reads on must check LastErrorStatus rather than the offset.
    EXPECT_EQ(p.readInt64(off), 0u);
    EXPECT_EQ(off, 10);
    EXPECT_EQ(p.LastErrorStatus(), prFailUndersize);

    // A fresh parser, so the undersize status below comes from this peek and not from p's earlier
    // failure.
    tProbeParser q(data, 0);
    off = 8;
    // A word at offset 8 needs byte 9. Because this is a peek, the failed read leaves off at 8.
    EXPECT_EQ(q.readWord(off, true), 0);
    EXPECT_EQ(off, 8);
    EXPECT_EQ(q.LastErrorStatus(), prFailUndersize);
}

TEST(FrameParser, RandomAccessReadersRejectEveryOutOfRangeRead) {
    // Eight bytes: the cases expect a read of width w at offset o to succeed when o is not
    // negative and o + w is at most 8, and to fail otherwise.
    const std::vector<uint8_t> data{0xDE, 0xAD, 0xBE, 0xEF, 0x10, 0x20, 0x30, 0x40};
    struct tCase {
        int32_t offset;
        int width;
        bool ok;
    } cases[] = {{0, 8, true}, {1, 8, false}, {4, 4, true}, {5, 4, false}, {6, 2, true},
                 {7, 2, false}, {7, 1, true}, {8, 1, false}, {-1, 1, false},
                 {INT32_MAX, 4, false}, {INT32_MIN, 2, false}};
    // INT32_MAX with width 4 and INT32_MIN with width 2 must fail, even though o + w would
    // overflow a 32-bit int.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << "/" << c.width);
        // A fresh parser per case, since one failure would leave the status set for every later
        // read.
        tProbeParser p(data, 0);
        uint64_t be = 0, le = 0;
        switch (c.width) {
            // Width 1 has no byte order, so both results take the single byte.
            case 1: be = le = p.u8(c.offset); break;
            case 2: be = p.be16(c.offset); le = p.le16(c.offset); break;
            case 4: be = p.be32(c.offset); le = p.le32(c.offset); break;
            case 8: be = p.be64(c.offset); le = p.le64(c.offset); break;
        }
        EXPECT_EQ(p.LastErrorStatus(), c.ok ? prSuccess : prFailUndersize);
        // A rejected read returns 0 in both byte orders.
        if (!c.ok) {
            EXPECT_EQ(be, 0u);
            EXPECT_EQ(le, 0u);
        }
    }
    tProbeParser p(data, 0);
    // The same four bytes read big-endian and little-endian give mirrored values.
    EXPECT_EQ(p.be32(0), 0xDEADBEEFu);
    EXPECT_EQ(p.le32(0), 0xEFBEADDEu);
    EXPECT_EQ(p.be16(4), 0x1020);
    uint8_t out[4] = {};
    // copyBytes copies bytes 4 to 7 into out and reports success. From offset 5 it would need byte
    // 8, so it fails and sets the same undersize status as the readers.
    EXPECT_TRUE(p.copyBytes(4, out, 4));
    EXPECT_EQ(out[3], 0x40);
    EXPECT_FALSE(p.copyBytes(5, out, 4));
    EXPECT_EQ(p.LastErrorStatus(), prFailUndersize);
}

TEST(FrameParser, SectionLastOffsetIsBoundedBySectionAndCapture) {
    // 100 captured bytes, so no offset past 99 is readable.
    const std::vector<uint8_t> data(100, 0);
    struct tCase {
        int32_t offset, section, last;
    } cases[] = {{20, 30, 49}, {20, 200, 99}, {20, 0, 19}, {20, -5, 14}, {90, 10, 99}};
    // LastOffset is offset + section - 1, capped at the last captured byte, 99. For example, 20 +
    // 30 - 1 = 49, while 20 + 200 - 1 = 219 is capped to 99, and 90 + 10 - 1 = 99. A section of 0
    // gives 19 and one of -5 gives 14, so the length is used as given even when it is not
    // positive.
    for (const auto& c : cases) {
        tProbeParser p(data, c.offset, c.section);
        // SectionLength reports the value passed in, not the capped one.
        EXPECT_EQ(p.SectionLength(), c.section);
        EXPECT_EQ(p.LastOffset(), c.last) << c.offset << "+" << c.section;
    }
    tProbeParser p(data, 20, 30);
    // isInSection takes an offset and a length. Offsets 20 to 49 lie in the section; one more byte
    // would reach 50, and offset 19 starts before it.
    EXPECT_TRUE(p.isInSection(20, 30));
    EXPECT_FALSE(p.isInSection(20, 31));
    EXPECT_FALSE(p.isInSection(19, 1));
}

// A DNS-like message: 12 header bytes, then the bytes of the case.
std::vector<uint8_t> Message(std::initializer_list<uint8_t> body, size_t prefix = 12) {
    // The header bytes are filled with 0xEE. Every case reads its name at offset 12 or later, and
    // a pointer value of 0 lands on the first body byte.
    std::vector<uint8_t> m(prefix, 0xEE);
    for (uint8_t b : body) m.push_back(b);
    return m;
}

TEST(ReadFQDN, LabelsPointersAndLimits) {
    // increment is the number of bytes the name occupies where it is read, not counting what
    // pointers lead to. For two labels it is 1 + 5 + 1 + 4 + 1 = 12; for www followed by a pointer
    // it is 4 + 2 = 6.
    struct tCase {
        const char* what;
        std::vector<uint8_t> data;
        int32_t nameOffset;
        std::string name;
        int32_t increment;
        tParseResult result;
        int32_t msgId;
    } cases[] = {
        {"root", Message({0}), 12, "", 1, prSuccess, 0},
        {"two labels", Message({5, 'a', 'l', 'p', 'h', 'a', 4, 'b', 'e', 't', 'a', 0}), 12,
         "alpha.beta", 12, prSuccess, 0},
        {"label cut at a zero byte", Message({3, 'a', 0, 'c', 2, 'd', 'e', 0}), 12, "a.de", 8,
         prSuccess, 0},
        // "www" then a pointer to "example" at the start of the message (pointer value 0)
        {"label then pointer",
         Message({7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 0, 3, 'w', 'w', 'w', 0xC0, 0, 0xFF}), 21,
         "www.example", 6, prSuccess, 0},
        {"self pointer", Message({0xC0, 0, 0xFF}), 12, "", 2, prSuccess, 0},
        {"pointer loop through a label", Message({3, 'a', 'b', 'c', 0xC0, 0, 0xFF}), 12,
         "abc.abc.abc.abc.abc.abc.", 6, prSuccess, 0},
        {"pointer to the last byte", Message({0xC0, 2, 0xFF}), 12, "", 0, prFailOutOfBounds,
         MSG_PARSER_OUT_OF_DATA},
        {"pointer beyond the message", Message({2, 'h', 'i', 0xC1, 0x00, 0}), 12, "hi", 3,
         prFailOutOfBounds, MSG_PARSER_OUT_OF_DATA},
        {"label longer than the message", Message({9, 'a', 'b'}), 12, "", 0, prFailOutOfBounds,
         MSG_PARSER_OUT_OF_DATA_FOR_LENGTH},
        {"pointer cut in half", Message({2, 'h', 'i', 0xC0}), 12, "", 3, prFailOutOfBounds,
         MSG_PARSER_OUT_OF_DATA_FOR_LENGTH},
        {"no closing zero", Message({2, 'h', 'i'}), 12, "", 3, prFailOutOfBounds,
         MSG_PARSER_OUT_OF_DATA_FOR_LENGTH},
        {"name offset before the message", Message({0}), 11, "", 0, prFailOutOfBounds, 0},
        {"name offset after the message", Message({0}), 13, "", 0, prFailOutOfBounds, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The section covers everything after the 12-byte header. The 12 passed next is the
        // message start, from which pointer values count.
        const int32_t sectionLength = static_cast<int32_t>(c.data.size()) - 12;
        const tFQDNResult r = readFQDN(c.data, sectionLength, 12, c.nameOffset);
        // A label's text ends at its first zero byte, so the label 3 a 0 c contributes only a. The
        // increment of 8 still counts all three bytes of that label.
        EXPECT_EQ(r.Name.FullFQDN, c.name);
        // OffsetIncrement is compared only on success. On failure the cases list a value, but it
        // is not checked.
        if (r.ParseResult == prSuccess) {
            EXPECT_EQ(r.OffsetIncrement, c.increment);
        }
        // Pointers that come back to where they started end without an error. A pointer to itself
        // gives an empty name, and a pointer back to abc yields six copies of the label with a
        // trailing dot before the walk stops.
        EXPECT_EQ(r.ParseResult, c.result);
        // Names that start outside the message fail without a message, leaving Msg.id at 0: offset
        // 11 lies before the start, and 13 lies after the single byte at 12.
        EXPECT_EQ(r.Msg.id, c.msgId);
    }
}

TEST(ReadFQDN, MessageParametersAndDepthLimit) {
    // A 3-byte section from offset 12 makes 14 the last offset. The pointer leads to offset 14,
    // where the byte 0xFF needs a second pointer byte at 15.
    const auto data = Message({0xC0, 2, 0xFF});
    const tFQDNResult out = readFQDN(data, 3, 12, 12);
    EXPECT_EQ(out.Msg.severity, msWarning);
    EXPECT_EQ(out.Msg.DisplayText(),
              "Parser for FQDN Pointers had to abort parsing at offset 14 due to lack of data. "
              "Last available offset was 14");

    const auto label = Message({9, 'a', 'b'});
    // The label length 9 at offset 12 needs bytes up to 21, but 14 is the last. The parameters are
    // the offset of the length byte, the length, and the last available offset.
    const tFQDNResult cut = readFQDN(label, 3, 12, 12);
    EXPECT_EQ(cut.Msg.param2, "12");
    EXPECT_EQ(cut.Msg.param3, "9");
    EXPECT_EQ(cut.Msg.param4, "14");

    const auto root = Message({0});
    // The fifth argument is a pointer depth. A depth of 6 is refused with parameters 6 and 5 and
    // major severity, while 5 still parses the root name.
    const tFQDNResult deep = readFQDN(root, 1, 12, 12, 6);
    EXPECT_EQ(deep.ParseResult, prFailParsingLoop);
    EXPECT_EQ(deep.Msg.id, MSG_DNS_POINTER_LOOP_EXCEEDED);
    EXPECT_EQ(deep.Msg.severity, msMajor);
    EXPECT_EQ(deep.Msg.param1, "FQDNs");
    EXPECT_EQ(deep.Msg.param2, "6");
    EXPECT_EQ(deep.Msg.param3, "5");
    EXPECT_EQ(readFQDN(root, 1, 12, 12, 5).ParseResult, prSuccess);
}

// The name read is split into its labels as tFQDN::setFQDN splits a text: at every dot,
// also one that came inside a label, with labels of more than 63 bytes cut in the label
// list only.
TEST(ReadFQDN, NameSplitAsSetFQDNSplitsIt) {
    // The labels are a.b with a dot inside it, two blanks, a zero byte followed by x, then c, and
    // a 70-byte label. The length byte 70 is read as a plain label even though it exceeds 63.
    std::vector<uint8_t> body = {3, 'a', '.', 'b', 2, ' ', ' ', 2, 0, 'x', 1, 'c', 70};
    // The long label cycles through k, l and m.
    for (int i = 0; i < 70; ++i) body.push_back(static_cast<uint8_t>('k' + i % 3));
    body.push_back(0);
    std::vector<uint8_t> data(12, 0xEE);
    data.insert(data.end(), body.begin(), body.end());
    const tFQDNResult r = readFQDN(data, static_cast<int32_t>(body.size()), 12, 12);
    ASSERT_EQ(r.ParseResult, prSuccess);
    // The long label starts at body index 13: 4 bytes for a.b, 3 for the blanks, 3 for the cut
    // label, 2 for c and 1 for its own length byte.
    const std::string longLabel(reinterpret_cast<const char*>(body.data()) + 13, 70);
    // The label cut to nothing by its zero byte still takes its place between two dots.
    EXPECT_EQ(r.Name.FullFQDN, "a.b.  ..c." + longLabel);
    tFQDN want;
    want.setFQDN(r.Name.FullFQDN);
    EXPECT_EQ(r.Name.FullFQDNBackwards, want.FullFQDNBackwards);
    EXPECT_EQ(r.Name.FullFQDNBackwards, longLabel + ".c..  .b.a");
    // Six elements: a, b, the two blanks, the empty cut label, c, and the long label. The last
    // element is cut to 63 bytes, while FullFQDN keeps all 70.
    EXPECT_EQ(r.Name.ElementCount, 6);
    EXPECT_EQ(r.Name.Elements, want.Elements);
    EXPECT_EQ(r.Name.Elements.back(), longLabel.substr(0, 63));

    // Blanks alone make no labels.
    const auto blank = Message({2, ' ', '\t', 0});
    // A name of only blank characters keeps them in FullFQDN, but its element list and its
    // reversed name stay empty.
    const tFQDNResult b = readFQDN(blank, 4, 12, 12);
    EXPECT_EQ(b.Name.FullFQDN, " \t");
    EXPECT_EQ(b.Name.ElementCount, 0);
    EXPECT_TRUE(b.Name.Elements.empty());
    EXPECT_EQ(b.Name.FullFQDNBackwards, "");
}

// A name read into a tFQDN that held another name is the name readFQDN gives.
TEST(ReadFQDN, NameReadIntoAnEarlierName) {
    const auto longer = Message({5, 'a', 'l', 'p', 'h', 'a', 4, 'b', 'e', 't', 'a', 5, 'g', 'a', 'm', 'm', 'a', 0});
    const auto shorter = Message({1, 'x', 0});
    const auto broken = Message({9, 'a', 'b'});
    // One tFQDN is reused for all four reads. Reading the shorter name after the longer one checks
    // that no elements or text remain from the earlier read.
    tFQDN name;
    for (const auto* data : {&longer, &shorter, &longer, &broken}) {
        const auto length = static_cast<int32_t>(data->size()) - 12;
        const tFQDNResult fresh = readFQDN(*data, length, 12, 12);
        const tFQDNReadResult into = readFQDNInto(*data, length, 12, 12, name);
        EXPECT_EQ(name.FullFQDN, fresh.Name.FullFQDN);
        EXPECT_EQ(name.FullFQDNBackwards, fresh.Name.FullFQDNBackwards);
        EXPECT_EQ(name.ElementCount, fresh.Name.ElementCount);
        EXPECT_EQ(name.Elements, fresh.Name.Elements);
        EXPECT_EQ(into.ParseResult, fresh.ParseResult);
        EXPECT_EQ(into.OffsetIncrement, fresh.OffsetIncrement);
        EXPECT_EQ(into.Msg.id, fresh.Msg.id);
    }
    // The last read failed and left the reused name empty, just as readFQDN leaves a fresh one.
    EXPECT_EQ(name.FullFQDN, "");
}

// A name may be 255 bytes long; one byte more breaks it, also when the pointer of another
// name adds the byte, and the label that overflowed is reported where it lies.
TEST(ReadFQDN, NamesOver255BytesAreBroken) {
    // Four labels of 63 bytes, each with its length byte, take 4 * 64 = 256 bytes, so fullEnd is
    // 256.
    std::vector<uint8_t> body;
    for (int l = 0; l < 4; ++l) {
        body.push_back(63);
        for (int i = 0; i < 63; ++i) body.push_back(static_cast<uint8_t>('a' + l));
    }
    const size_t fullEnd = body.size();  // 4 labels of 63 and 3 dots: 255 bytes
    body.push_back(0);
    // z is 257, the body offset of the z label. Body offsets equal message offsets, so a pointer
    // value of 257 lands on that label.
    const size_t z = body.size();
    body.insert(body.end(), {1, 'z', 0});
    const size_t viaPointer = body.size();  // the 4 labels again, then a pointer to "z"
    const std::vector<uint8_t> labels(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(fullEnd));
    body.insert(body.end(), labels.begin(), labels.end());
    // The pointer to z: 0xC0 ORed with the high byte of 257, which is 1, gives 0xC1, followed by
    // the low byte 1.
    body.insert(body.end(), {static_cast<uint8_t>(0xC0 | (z >> 8)), static_cast<uint8_t>(z & 0xFF)});
    std::vector<uint8_t> data(12, 0xEE);
    data.insert(data.end(), body.begin(), body.end());
    const auto length = static_cast<int32_t>(body.size());

    const tFQDNResult full = readFQDN(data, length, 12, 12);
    ASSERT_EQ(full.ParseResult, prSuccess);
    EXPECT_EQ(full.Name.FullFQDN.size(), 255u);
    // The increment is the 256 label bytes plus the closing zero: 257.
    EXPECT_EQ(full.OffsetIncrement, static_cast<int32_t>(fullEnd) + 1);

    // "z" then a pointer to the 4 labels: the fourth label no longer fits.
    std::vector<uint8_t> lead = {1, 'z', 0xC0, 0x00};
    std::vector<uint8_t> leadData(12, 0xEE);
    // leadData holds the header, the four labels and their zero byte, 269 bytes in all. The name
    // starting at 269 reads z, then follows pointer 0 to the labels.
    leadData.insert(leadData.end(), body.begin(), body.begin() + static_cast<std::ptrdiff_t>(fullEnd + 1));
    const auto leadAt = static_cast<int32_t>(leadData.size());
    leadData.insert(leadData.end(), lead.begin(), lead.end());
    const tFQDNResult overflow = readFQDN(leadData, static_cast<int32_t>(leadData.size()) - 12, 12, leadAt);
    // z plus three labels make 1 + 3 * 64 = 193 bytes of text, and the fourth label would bring it
    // to 257. The read fails there, and param2 is that label's length byte at 12 + 192 = 204.
    EXPECT_EQ(overflow.ParseResult, prFailOutOfBounds);
    EXPECT_EQ(overflow.Name.FullFQDN, "");
    EXPECT_EQ(overflow.Msg.id, MSG_PARSER_OUT_OF_DATA_FOR_LENGTH);
    EXPECT_EQ(overflow.Msg.param2, std::to_string(12 + 3 * 64));  // the fourth label
    EXPECT_EQ(overflow.Msg.param3, "63");

    // The 4 labels then a pointer to "z": the dot and "z" make 257 bytes.
    const tFQDNResult pointed = readFQDN(data, length, 12, 12 + static_cast<int32_t>(viaPointer));
    EXPECT_EQ(pointed.ParseResult, prFailOutOfBounds);
    EXPECT_EQ(pointed.Name.FullFQDN, "");
    EXPECT_EQ(pointed.Msg.param2, std::to_string(12 + z));
}

TEST(ReadFQDN, SectionLongerThanCapturedBytesIsCut) {
    // The message claims 200 bytes but only 4 were captured: the label must not be read
    // past the captured end.
    const auto data = Message({5, 'a', 'b', 'c'});
    // data holds only 16 bytes, so the last offset reported is 15, not 12 + 200 - 1. The 5-byte
    // label would need bytes up to 17.
    const tFQDNResult r = readFQDN(data, 200, 12, 12);
    EXPECT_EQ(r.ParseResult, prFailOutOfBounds);
    EXPECT_EQ(r.Name.FullFQDN, "");
    EXPECT_EQ(r.Msg.param4, "15");
}

}  // namespace
}  // namespace morwick
