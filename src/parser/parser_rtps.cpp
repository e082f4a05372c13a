#include "parser/parser_rtps.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <string_view>
#include <utility>

namespace morwick {

namespace {
// Message header offsets from the first byte ("RTPS" at 0).
constexpr int32_t kMajorVersionAt = 4;
constexpr int32_t kMinorVersionAt = 5;
constexpr int32_t kVendorIDAt = 6;
constexpr int32_t kPingTextAt = 8;
constexpr int32_t kGUIDHostIDAt = 8;
constexpr int32_t kGUIDAppIDAt = 12;
constexpr int32_t kGUIDCounterAt = 16;
constexpr std::string_view kPingText = "NDDSPING";

// Submessage header offsets from its first byte.
constexpr int32_t kSubMessageIDAt = 0;
constexpr int32_t kSubMessageFlagsAt = 1;
constexpr int32_t kSubMessageLengthAt = 2;
// The two flags kept; the others are specific to each submessage kind.
constexpr uint8_t kKeptFlags = 0x03;

// DATA body offsets from the byte after the submessage header.
constexpr int32_t kExtraFlagsAt = 0;
constexpr int32_t kOctetsToInlineQoSAt = 2;
constexpr int32_t kReaderEntityAt = 4;
constexpr int32_t kWriterEntityAt = 8;
constexpr int32_t kWriterSeqHighAt = 12;
constexpr int32_t kWriterSeqLowAt = 16;
constexpr int32_t kDataFixedSize = 20;
// Encapsulation kind and options in front of the serialized data.
constexpr int32_t kEncapsulationSize = 4;
// Parameter id and length in front of each parameter's value.
constexpr int32_t kParameterHeaderSize = 4;

constexpr uint8_t kRTPSOSILayer = 7;

bool IsDiscoveryWriter(uint32_t Writer) {
    return Writer == tRTPSParser::kSEDPPublicationsWriter ||
           Writer == tRTPSParser::kSEDPSubscriptionsWriter ||
           Writer == tRTPSParser::kSPDPParticipantWriter;
}
}  // namespace

int64_t tRTPSParser::bytesLeft(int64_t At) const {
    return std::max<int64_t>(0, int64_t{priv_lastoffset} - At + 1);
}

std::vector<uint8_t> tRTPSParser::sectionBytes(int64_t At, int64_t Count) const {
    const int64_t n = std::min(Count, bytesLeft(At));
    if (n <= 0 || !isInSection(At, n)) return {};
    const uint8_t* p = priv_framedata + At;
    return std::vector<uint8_t>(p, p + n);
}

uint16_t tRTPSParser::sectionLE16(int64_t At) const {
    return isInSection(At, 2) ? rawLE16(priv_framedata + At) : 0;
}

uint16_t tRTPSParser::sectionBE16(int64_t At) const {
    return isInSection(At, 2) ? rawBE16(priv_framedata + At) : 0;
}

uint32_t tRTPSParser::sectionLE32(int64_t At) const {
    return isInSection(At, 4) ? rawLE32(priv_framedata + At) : 0;
}

uint32_t tRTPSParser::sectionBE32(int64_t At) const {
    return isInSection(At, 4) ? rawBE32(priv_framedata + At) : 0;
}

tParseResult tRTPSParser::parse() {
    priv_osilayer = kRTPSOSILayer;
    prot_layersize = priv_sectionlen;
    priv_isPing = false;
    priv_submessages.clear();
    const int32_t at = priv_frameoffset;
    if (!isInSection(at, kMinimumSize)) return prFailUndersize;
    try {
        const uint8_t* h = priv_framedata + at;
        priv_MajorVersion = h[kMajorVersionAt];
        priv_MinorVersion = h[kMinorVersionAt];
        priv_VendorID = rawBE16(h + kVendorIDAt);

        // A ping is exactly 16 bytes long; its text is compared up to the first zero byte.
        if (int64_t{priv_lastoffset} == int64_t{at} + kPingSize - 1) {
            const auto* text = reinterpret_cast<const char*>(h + kPingTextAt);
            const size_t room = kPingSize - kPingTextAt;
            priv_isPing = std::string_view(text, strnlen(text, room)) == kPingText;
        }

        // The GUID prefix is read whenever the 20-byte header is whole, also in a message
        // without submessages.
        if (!priv_isPing && isInSection(at, kHeaderSize)) {
            priv_GUIDHostID = rawBE32(h + kGUIDHostIDAt);
            priv_GUIDAppID = rawBE32(h + kGUIDAppIDAt);
            priv_GUIDCounter = rawBE32(h + kGUIDCounterAt);
            readSubMessages(int64_t{at} + kHeaderSize);
        }
        priv_nextAnchor = {hdrNoNextHeader, priv_lastoffset + 1};
        return prSuccess;
    } catch (const std::exception&) {
        return prFailInvalidValues;
    }
}

void tRTPSParser::readSubMessages(int64_t Pos) {
    while (Pos < priv_lastoffset) {
        // A submessage header cut by the end of the section has no length to go by.
        if (!isInSection(Pos, kSubMessageHeaderSize)) break;
        tRTPSSubMessage sub;
        const uint8_t* s = priv_framedata + Pos;
        sub.MessageID = s[kSubMessageIDAt];
        sub.Flags = tRTPSSubMessageFlagSet::FromMask(s[kSubMessageFlagsAt] & kKeptFlags);
        sub.Len = sub.Flags.has(rtpsfEndianess) ? rawLE16(s + kSubMessageLengthAt)
                                                : rawBE16(s + kSubMessageLengthAt);
        Pos += kSubMessageHeaderSize;

        sub.Available = static_cast<uint16_t>(std::min<int64_t>(sub.Len, bytesLeft(Pos)));
        sub.data = sectionBytes(Pos, sub.Available);
        const uint16_t len = sub.Len;
        if (sub.MessageID == kSubMessageDATA) readDataMessage(Pos, len, sub.Flags, sub.DataMessage);
        // Only whole submessages are listed.
        if (sub.Available == len) priv_submessages.push_back(std::move(sub));

        // A length of 0 is taken as an empty submessage (the DDSI-RTPS rules, and tshark,
        // read it as "up to the end of the message" for most kinds); the 4 header bytes
        // alone still move the walk on.
        Pos += len;
    }
}

// The DATA body's fixed fields and its parameters are read little-endian, and the
// encapsulation kind big-endian when the submessage is little-endian and little-endian
// otherwise. tshark reads the fixed fields and parameters in the submessage's own byte
// order and the encapsulation kind always big-endian; the two agree for little-endian
// submessages, the common case.
void tRTPSParser::readDataMessage(int64_t P, uint16_t Len, tRTPSSubMessageFlagSet Flags,
                                  tRTPSDataMessage& Message) {
    Message.ExtraFlags = sectionLE16(P + kExtraFlagsAt);
    Message.LenQoS = sectionLE16(P + kOctetsToInlineQoSAt);
    Message.ReaderEntity = sectionBE32(P + kReaderEntityAt);
    Message.WriterEntity = sectionBE32(P + kWriterEntityAt);
    Message.WriterSeq = (uint64_t{sectionLE32(P + kWriterSeqHighAt)} << 32) |
                        sectionLE32(P + kWriterSeqLowAt);
    // The inline QoS list is taken to follow the fixed fields directly, whatever the
    // octets-to-inline-QoS field says.
    P += kDataFixedSize;
    int64_t used = kDataFixedSize;

    if (Flags.has(rtpsfTimestamp)) {
        // The list ends with its sentinel, or at the end of the section when that comes
        // first.
        while (isInSection(P, kParameterHeaderSize)) {
            tRTPSSerializedDataEntry param = readParameter(P);
            const bool sentinel = param.DataType == kPIDSentinel;
            const int64_t step = sentinel ? kParameterHeaderSize
                                          : int64_t{param.DataLength} + kParameterHeaderSize;
            Message.InlineQoSList.push_back(std::move(param));
            P += step;
            used += step;
            if (sentinel) break;
        }
    }

    Message.EncapsulationKind = Flags.has(rtpsfEndianess) ? sectionBE16(P) : sectionLE16(P);
    Message.EncapsulationOpts = sectionLE16(P + 2);
    P += kEncapsulationSize;
    used += kEncapsulationSize;

    if (IsDiscoveryWriter(Message.WriterEntity)) {
        while (used < Len && P < priv_lastoffset) {
            tRTPSSerializedDataEntry param = readParameter(P);
            const int64_t step = int64_t{param.DataLength} + kParameterHeaderSize;
            Message.DataList.push_back(std::move(param));
            P += step;
            used += step;
        }
    } else if (Len > used) {
        // The declared length may reach past the section: only the bytes within it.
        Message.Data = sectionBytes(P, Len - used);
    }
}

tRTPSSerializedDataEntry tRTPSParser::readParameter(int64_t P) const {
    tRTPSSerializedDataEntry param;
    // A parameter header that ends on the section's last byte is still whole.
    if (!isInSection(P, kParameterHeaderSize)) return param;
    param.DataType = rawLE16(priv_framedata + P);
    param.DataLength = rawLE16(priv_framedata + P + 2);
    const int64_t valueAt = P + kParameterHeaderSize;
    param.Available =
        static_cast<uint16_t>(std::min<int64_t>(param.DataLength, bytesLeft(valueAt)));
    param.Data = sectionBytes(valueAt, param.Available);
    return param;
}

}  // namespace morwick
