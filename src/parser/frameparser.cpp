#include "parser/frameparser.h"

#include <algorithm>
#include <cstring>
#include <string>

#include <fmt/format.h>

namespace morwick {

void tFrameParser::addDiagnosticMsg(tMsgSeverity Severity, int32_t MsgHandle,
                                    std::string_view Param1, std::string_view Param2,
                                    std::string_view Param3, std::string_view Param4) {
    tDiagnosticMsg msg;
    msg.initialize(Severity, MsgHandle, Param1, Param2, Param3, Param4);
    priv_diagnosticmsglist.push_back(std::move(msg));
}

tDiagnosticMsg tFrameParser::getDiagnosticMsg(int32_t Index) const {
    if (Index < 1 || Index > getDiagnosticMsgCount()) return tDiagnosticMsg{};
    return priv_diagnosticmsglist[static_cast<size_t>(Index - 1)];
}

namespace {
inline uint64_t ReadBE(const uint8_t* p, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}
// Moves a reader offset on without overflowing it.
inline void Advance(int32_t& Offset, int32_t Size) {
    Offset = static_cast<int32_t>(std::min<int64_t>(int64_t{Offset} + Size, INT32_MAX));
}
inline uint64_t ReadLE(const uint8_t* p, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}
}  // namespace

uint64_t tFrameParser::be64(int32_t Offset) {
    const uint8_t* p = at(Offset, 8);
    return p ? ReadBE(p, 8) : 0;
}
uint16_t tFrameParser::le16(int32_t Offset) {
    const uint8_t* p = at(Offset, 2);
    return p ? static_cast<uint16_t>(ReadLE(p, 2)) : 0;
}
uint32_t tFrameParser::le32(int32_t Offset) {
    const uint8_t* p = at(Offset, 4);
    return p ? static_cast<uint32_t>(ReadLE(p, 4)) : 0;
}
uint64_t tFrameParser::le64(int32_t Offset) {
    const uint8_t* p = at(Offset, 8);
    return p ? ReadLE(p, 8) : 0;
}

uint8_t tFrameParser::readByte(int32_t& Offset, bool Peek) {
    const uint8_t v = u8(Offset);
    if (!Peek) Advance(Offset, 1);
    return v;
}

uint16_t tFrameParser::readWord(int32_t& Offset, bool Peek, bool LittleEndian) {
    const uint16_t v = LittleEndian ? le16(Offset) : be16(Offset);
    if (!Peek) Advance(Offset, 2);
    return v;
}

uint32_t tFrameParser::readLongWord(int32_t& Offset, bool Peek, bool LittleEndian) {
    const uint32_t v = LittleEndian ? le32(Offset) : be32(Offset);
    if (!Peek) Advance(Offset, 4);
    return v;
}

uint64_t tFrameParser::readInt64(int32_t& Offset, bool Peek, bool LittleEndian) {
    const uint64_t v = LittleEndian ? le64(Offset) : be64(Offset);
    if (!Peek) Advance(Offset, 8);
    return v;
}

namespace {
std::string Dec(int64_t v) { return fmt::format("{}", v); }

// A domain name is at most 255 bytes long. Chained pointers could otherwise assemble a
// name several times the size of its message.
constexpr size_t kMaxFQDNLength = 255;
// The text never outgrows the limit by more than the dot that joins a pointer's name.
constexpr size_t kFQDNTextCapacity = kMaxFQDNLength + 1;

// The name's text as the walk assembles it: a fixed buffer, so reading a name costs no
// heap memory until its result is kept.
struct tFQDNText {
    char Bytes[kFQDNTextCapacity];
    size_t Size = 0;

    void append(const char* Text, size_t Length) {
        std::memcpy(Bytes + Size, Text, Length);
        Size += Length;
    }
    void push(char c) { Bytes[Size++] = c; }
    std::string_view view() const { return {Bytes, Size}; }
};

// Splits Text at "." into Name as tFQDN::setFQDN does, assigning into the texts and the
// label list already there so that a name that is reused keeps their buffers.
void AssignFQDN(tFQDN& Name, std::string_view Text) {
    Name.FullFQDN.assign(Text);
    Name.ElementCount = 0;
    if (Text.find_first_not_of(" \t\r\n") == std::string_view::npos) {
        Name.FullFQDNBackwards.clear();
        Name.Elements.clear();
        return;
    }
    // Where each label ends (at its dot or the end of the text). The text is at most
    // kFQDNTextCapacity bytes, so it has at most one label more than that.
    uint16_t ends[kFQDNTextCapacity + 1];
    size_t labels = 0;
    for (size_t i = 0; i < Text.size(); ++i)
        if (Text[i] == '.') ends[labels++] = static_cast<uint16_t>(i);
    ends[labels++] = static_cast<uint16_t>(Text.size());
    Name.ElementCount = static_cast<uint16_t>(labels);
    Name.Elements.resize(labels);
    // The reversed name uses the labels in full, so distinct long names stay distinct; it
    // is as long as the name.
    Name.FullFQDNBackwards.resize(Text.size());
    char* backwards = Name.FullFQDNBackwards.data();
    size_t begin = 0;
    size_t to = Text.size();
    for (size_t i = 0; i < labels; ++i) {
        const size_t len = ends[i] - begin;
        Name.Elements[i].assign(Text.data() + begin, std::min<size_t>(len, 63));
        to -= len;
        if (len > 0) std::memcpy(backwards + to, Text.data() + begin, len);
        if (i + 1 < labels) backwards[--to] = '.';
        begin = ends[i] + 1;
    }
}

}  // namespace

tFQDNReadResult readFQDNInto(std::span<const uint8_t> Data, int32_t SectionLength, int32_t SectionStart,
                             int32_t NameOffset, tFQDN& Name, int32_t Depth) {
    // A name is its labels up to a zero byte or a compression pointer; a pointer continues
    // the name at its target, one level deeper. Every level ends with its pointer, so the
    // levels are read one after the other into one text. What the reader reports (bytes
    // taken, result, message) is that of the first level, except for a name grown too
    // long, which breaks every level. A level that breaks otherwise adds no text, and a
    // deeper level's failure leaves the name read so far (with the dot joining it) and is
    // not reported.
    tFQDNReadResult r;
    tFQDNText text;
    // The section may claim more bytes than were captured; never read past either.
    const int64_t last = std::min<int64_t>(int64_t{SectionStart} + SectionLength,
                                           static_cast<int64_t>(Data.size())) - 1;
    int64_t pos = NameOffset;
    if (pos < SectionStart || pos > last || SectionStart < 0) {
        r.ParseResult = prFailOutOfBounds;
        Name.initialize();
        return r;
    }
    if (Depth > 5) {
        r.ParseResult = prFailParsingLoop;
        r.Msg.initialize(msMajor, MSG_DNS_POINTER_LOOP_EXCEEDED, "FQDNs", Dec(Depth), "5");
        Name.initialize();
        return r;
    }

    bool first = true;          // reading the first level
    size_t levelStart = 0;      // where the current level's text starts
    bool levelText = false;     // the current level has text of its own
    bool broken = false;
    bool tooLong = false;
    tDiagnosticMsg& msg = r.Msg;
    for (;;) {
        if (pos > last) {
            // The name runs to the end of the section without its closing zero byte.
            if (first)
                msg.initialize(msWarning, MSG_PARSER_OUT_OF_DATA_FOR_LENGTH, "FQDN Elements", Dec(pos), "1",
                               Dec(last));
            broken = true;
            break;
        }
        const uint8_t b = Data[static_cast<size_t>(pos)];
        if (b == 0) {
            if (first) r.OffsetIncrement += 1;
            break;
        }
        if (b <= 191) {
            if (pos + b > last) {
                if (first)
                    msg.initialize(msWarning, MSG_PARSER_OUT_OF_DATA_FOR_LENGTH, "FQDN Elements", Dec(pos),
                                   Dec(b), Dec(last));
                broken = true;
                break;
            }
            const char* label = reinterpret_cast<const char*>(Data.data() + pos + 1);
            size_t len = 0;
            while (len < b && label[len] != 0) ++len;
            if (text.Size + (levelText ? 1 : 0) + len > kMaxFQDNLength) {
                // Reported by the first level whichever level found it.
                msg.initialize(msWarning, MSG_PARSER_OUT_OF_DATA_FOR_LENGTH, "FQDN Elements", Dec(pos),
                               Dec(b), Dec(last));
                tooLong = true;
                break;
            }
            if (levelText) text.push('.');
            text.append(label, len);
            levelText = levelText || len > 0;
            if (first) r.OffsetIncrement += 1 + b;
            pos += 1 + b;
            continue;
        }
        // A compression pointer: 14 bits of offset from the start of the message.
        if (pos + 1 > last) {
            if (first)
                msg.initialize(msWarning, MSG_PARSER_OUT_OF_DATA_FOR_LENGTH, "FQDN Pointers", Dec(pos), "2",
                               Dec(last));
            broken = true;
            break;
        }
        const int64_t target = int64_t{SectionStart} +
                               (((Data[static_cast<size_t>(pos)] << 8) | Data[static_cast<size_t>(pos + 1)]) & 0x3FFF);
        if (target < SectionStart || target >= last) {
            // The level keeps its text; only the first level reports the failure.
            if (first) {
                r.ParseResult = prFailOutOfBounds;
                msg.initialize(msWarning, MSG_PARSER_OUT_OF_DATA, "FQDN Pointers", Dec(target), Dec(last));
            }
            break;
        }
        if (levelText) text.push('.');
        if (first) r.OffsetIncrement += 2;
        first = false;
        levelStart = text.Size;
        levelText = false;
        pos = target;
        if (++Depth > 5) break;  // the loop guard: the deeper level adds nothing
    }

    if (tooLong) {
        // Every level breaks; the first has not taken its pointer's bytes.
        r.ParseResult = prFailOutOfBounds;
        if (!first) r.OffsetIncrement -= 2;
        Name.initialize();
        return r;
    }
    if (broken) {
        if (first) {
            r.ParseResult = prFailOutOfBounds;
            Name.initialize();
            return r;
        }
        text.Size = levelStart;
    }
    AssignFQDN(Name, text.view());
    return r;
}

tFQDNResult readFQDN(std::span<const uint8_t> Data, int32_t SectionLength, int32_t SectionStart,
                     int32_t NameOffset, int32_t Depth) {
    tFQDNResult r;
    tFQDNReadResult read = readFQDNInto(Data, SectionLength, SectionStart, NameOffset, r.Name, Depth);
    r.OffsetIncrement = read.OffsetIncrement;
    r.ParseResult = read.ParseResult;
    r.Msg = std::move(read.Msg);
    return r;
}

}  // namespace morwick
