#include "parser/parser_gtpv1.h"

namespace morwick {

namespace {
constexpr int32_t kFlagsAt = 0;
constexpr int32_t kMessageTypeAt = 1;
constexpr int32_t kLengthAt = 2;
constexpr int32_t kTEIDAt = 4;
constexpr int32_t kSequenceAt = 8;
constexpr int32_t kNPDUAt = 10;
constexpr int32_t kNextExtensionTypeAt = 11;

constexpr int kVersionShift = 5;
constexpr uint8_t kProtocolTypeBit = 0x10;
constexpr uint8_t kReservedBit = 0x08;
constexpr uint8_t kExtensionBit = 0x04;
constexpr uint8_t kSequenceBit = 0x02;
constexpr uint8_t kNPDUBit = 0x01;

// An extension header starts with its length in 4-byte units, counting the whole header,
// and ends with the type of the next one; type 0 ends the chain.
constexpr int32_t kExtensionLengthUnit = 4;
constexpr uint8_t kNoMoreExtensions = 0;

constexpr int kIPVersionShift = 4;
constexpr uint8_t kIPv4Version = 4;
constexpr uint8_t kIPv6Version = 6;
}  // namespace

bool tGTPv1Parser::checkIsPlausible() {
    return isAvailable(priv_frameoffset, kHeaderSize) &&
           u8(priv_frameoffset + kMessageTypeAt) == kMessageTypeGPDU;
}

bool tGTPv1Parser::skipExtensionHeaders(int32_t& Pos) {
    uint8_t type = priv_NextExtHdr;
    // Every step moves Pos forward by at least one unit within the captured bytes, so the
    // chain ends.
    while (type != kNoMoreExtensions) {
        if (!isAvailable(Pos, 1)) return false;
        const int32_t length = u8(Pos) * kExtensionLengthUnit;
        if (length == 0 || !isAvailable(Pos, length)) return false;
        type = u8(Pos + length - 1);
        Pos += length;
    }
    return true;
}

tParseResult tGTPv1Parser::parse() {
    priv_osilayer = 2;
    prot_layersize = kHeaderSize;
    priv_flags.clear();
    priv_SequenceNo = 0;
    priv_NPDUNumber = 0;
    priv_NextExtHdr = 0;
    if (!isAvailable(priv_frameoffset, kHeaderSize)) return prFailUndersize;
    const int32_t at = priv_frameoffset;
    const uint8_t* h = priv_framedata + at;
    const uint8_t f = h[kFlagsAt];
    priv_Version = static_cast<uint8_t>(f >> kVersionShift);
    priv_ProtocolType = (f & kProtocolTypeBit) ? gtpptGTP : gtpptGTP0;
    if (f & kReservedBit) priv_flags.add(gtpReserved);
    if (f & kExtensionBit) priv_flags.add(gtpExtensionPresent);
    if (f & kSequenceBit) priv_flags.add(gtpSequencePresent);
    if (f & kNPDUBit) priv_flags.add(gtpNPDUPresent);
    priv_MessageType = h[kMessageTypeAt];
    priv_TotalLength = rawBE16(h + kLengthAt);
    priv_TEID = rawBE32(h + kTEIDAt);

    // The optional word (sequence number, N-PDU number, next extension type, each at its
    // fixed place) is there when any of the three flags is set; the reserved bit adds none.
    int32_t payload = at + kHeaderSize;
    if (f & (kExtensionBit | kSequenceBit | kNPDUBit)) {
        if (!isAvailable(at, kHeaderSize + kOptionalWordSize)) return prFailUndersize;
        if (priv_flags.has(gtpSequencePresent)) priv_SequenceNo = be16(at + kSequenceAt);
        if (priv_flags.has(gtpNPDUPresent)) priv_NPDUNumber = u8(at + kNPDUAt);
        if (priv_flags.has(gtpExtensionPresent)) priv_NextExtHdr = u8(at + kNextExtensionTypeAt);
        payload += kOptionalWordSize;
    }

    const bool chainFollowed = skipExtensionHeaders(payload);
    prot_layersize = payload - at;
    if (!chainFollowed || !isAvailable(payload, 1)) {
        priv_nextAnchor = {hdrInvalid, payload};
        return prSuccess;
    }
    switch (u8(payload) >> kIPVersionShift) {
        case kIPv4Version: priv_nextAnchor = {hdrIPv4, payload}; break;
        case kIPv6Version: priv_nextAnchor = {hdrIPv6inIP, payload}; break;
        default: priv_nextAnchor = {hdrInvalid, payload}; break;
    }
    return prSuccess;
}

}  // namespace morwick
