#include "parser/parser_erspan.h"

namespace morwick {

namespace {
constexpr int32_t kVersionVLANAt = 0;
constexpr int32_t kSessionWordAt = 2;
constexpr int32_t kPortIndexAt = 4;

// The first word holds the 4-bit version above the 12-bit VLAN; version nibble 1
// (type II) spans these values.
constexpr uint16_t kTypeIIFirst = 0x1000;
constexpr uint16_t kTypeIIEnd = 0x2000;
constexpr uint16_t kVLANMask = 0x0FFF;

constexpr int kCOSShift = 13;
constexpr uint16_t kCOSMask = 0x07;
constexpr int kEncapShift = 11;
constexpr uint16_t kEncapMask = 0x03;
constexpr uint16_t kTruncatedBit = 0x0400;
constexpr uint16_t kSessionIDMask = 0x03FF;
}  // namespace

bool tERSPANParser::checkIsPlausible() {
    if (!isAvailable(priv_frameoffset, kHeaderSize)) return false;
    const uint16_t w = be16(priv_frameoffset + kVersionVLANAt);
    return w >= kTypeIIFirst && w < kTypeIIEnd;
}

tParseResult tERSPANParser::parse() {
    priv_osilayer = 2;
    prot_layersize = kHeaderSize;
    if (!isAvailable(priv_frameoffset, kHeaderSize)) return prFailUndersize;
    const int32_t at = priv_frameoffset;
    const uint8_t* h = priv_framedata + at;
    const uint16_t w = rawBE16(h + kVersionVLANAt);
    if (w < kTypeIIFirst) priv_version = 1;
    else if (w < kTypeIIEnd) priv_version = 2;
    else priv_version = 0;
    priv_VLAN = w & kVLANMask;
    const uint16_t session = rawBE16(h + kSessionWordAt);
    priv_ClassOfSvc = static_cast<uint8_t>((session >> kCOSShift) & kCOSMask);
    priv_EncType = static_cast<tTrunkEncapsulationType>((session >> kEncapShift) & kEncapMask);
    priv_truncated = (session & kTruncatedBit) != 0;
    priv_ERSPANID = static_cast<uint16_t>(session & kSessionIDMask);
    priv_portindex = rawBE32(h + kPortIndexAt);
    priv_nextAnchor = {hdrEthernet, at + kHeaderSize};
    return prSuccess;
}

}  // namespace morwick
