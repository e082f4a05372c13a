#include "parser/parser_loopback.h"

namespace morwick {

tParseResult tLoopbackParser::parse() {
    priv_osilayer = 2;
    prot_layersize = kHeaderSize;
    if (!isAvailable(priv_frameoffset, kHeaderSize)) return prFailUndersize;
    const int32_t at = priv_frameoffset;
    const uint8_t* h = priv_framedata + at;
    // Families are far below 2^16: written little-endian, the first two bytes are not both
    // zero; written big-endian, they are.
    priv_bigendian = priv_order == lfoNetworkOrder || rawBE16(h) == 0;
    priv_family = priv_bigendian ? rawBE32(h) : rawLE32(h);
    int32_t next = hdrPayload;
    switch (priv_family) {
        case kFamilyIPv4: next = hdrIPv4; break;
        case kFamilyIPv6BSD:
        case kFamilyIPv6FreeBSD:
        case kFamilyIPv6Darwin: next = hdrIPv6; break;
        default: break;
    }
    priv_nextAnchor = {next, at + kHeaderSize};
    return prSuccess;
}

}  // namespace morwick
