/*
 * Reads the 8-byte VXLAN header, taking the flag byte and the 24-bit identifier from the upper
 * bits of the second word; the carried Ethernet frame starts right after it.
 */
#include "parser/parser_vxlan.h"

namespace morwick {

namespace {
constexpr int32_t kFlagsAt = 0;
constexpr int32_t kIdentifierWordAt = 4;
constexpr uint8_t kIdentifierValidFlags = 0x08;
// The identifier fills the upper 24 bits of its word, a reserved byte the rest.
constexpr int kIdentifierShift = 8;
}  // namespace

bool tVXLANParser::checkIsPlausible() {
    return isAvailable(priv_frameoffset, kHeaderSize) &&
           u8(priv_frameoffset + kFlagsAt) == kIdentifierValidFlags;
}

tParseResult tVXLANParser::parse() {
    priv_osilayer = 2;
    prot_layersize = kHeaderSize;
    if (!isAvailable(priv_frameoffset, kHeaderSize)) return prFailUndersize;
    const int32_t at = priv_frameoffset;
    const uint8_t* h = priv_framedata + at;
    // Only a flag byte of exactly 0x08 counts; any other bit set gives false.
    priv_VXLANIDPresent = h[kFlagsAt] == kIdentifierValidFlags;
    // A word 0x00123400 shifts to identifier 0x1234, dropping the reserved low byte.
    priv_NetworkIndicator = rawBE32(h + kIdentifierWordAt) >> kIdentifierShift;
    priv_nextAnchor = {hdrEthernet, at + kHeaderSize};
    return prSuccess;
}

}  // namespace morwick
