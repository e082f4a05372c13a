/*
 * Decodes the fixed 14-byte token ring header at the frame offset and strips the route indicator
 * from the source address. When that indicator is set, it also sizes the routing field that
 * follows, so the next layer starts after both.
 */
#include "parser/parser_tokenring.h"

#include <cstring>

namespace morwick {

tParseResult tTokenRingParser::parse() {
    priv_osilayer = 2;
    prot_layersize = kHeaderSize;
    if (!isAvailable(priv_frameoffset, kHeaderSize)) return prFailUndersize;
    const int32_t at = priv_frameoffset;
    const uint8_t* h = priv_framedata + at;
    priv_accesscontrol = h[kAccessControlAt];
    priv_framecontrol = h[kFrameControlAt];
    std::memcpy(priv_destination.RangeBytes.data(), h + kDestinationAt, 6);
    std::memcpy(priv_source.RangeBytes.data(), h + kSourceAt, 6);
    priv_routed = (priv_source.RangeBytes[0] & kRouteIndicator) != 0;
    // The indicator is cleared only after it is read, so SourceAddress holds the plain address and
    // the flag lives on in priv_routed alone.
    priv_source.RangeBytes[0] &= static_cast<uint8_t>(~kRouteIndicator);
    priv_routelength = 0;
    if (priv_routed) {
        if (!isAvailable(at + kRouteAt, 1)) return prFailUndersize;
        // Example: a first routing byte 0x86 gives length 6, so the layer covers 14 + 6 = 20
        // bytes.
        priv_routelength = u8(at + kRouteAt) & kRouteLengthMask;
        if (priv_routelength < kRouteControlSize) return prFailInvalidValues;
        if (!isAvailable(at + kRouteAt, priv_routelength)) return prFailUndersize;
    }
    prot_layersize = kHeaderSize + priv_routelength;
    priv_nextAnchor = {IsLLCFrame() ? hdrLLC : hdrPayload, at + prot_layersize};
    return prSuccess;
}

}  // namespace morwick
