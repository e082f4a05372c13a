#include "parser/parser_fddi.h"

namespace morwick {

namespace {
// An address byte with its bits in the reverse order.
constexpr uint8_t BitReversed(uint8_t b) {
    b = static_cast<uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = static_cast<uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
    return static_cast<uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

void ReadCanonical(const uint8_t* p, tMACAddress& Address) {
    for (size_t i = 0; i < 6; ++i) Address.RangeBytes[i] = BitReversed(p[i]);
}
}  // namespace

tParseResult tFDDIParser::parse() {
    priv_osilayer = 2;
    prot_layersize = kHeaderSize;
    if (!isAvailable(priv_frameoffset, kHeaderSize)) return prFailUndersize;
    const int32_t at = priv_frameoffset;
    const uint8_t* h = priv_framedata + at;
    priv_framecontrol = h[kFrameControlAt];
    ReadCanonical(h + kDestinationAt, priv_destination);
    ReadCanonical(h + kSourceAt, priv_source);
    priv_nextAnchor = {IsLLCFrame() ? hdrLLC : hdrPayload, at + kHeaderSize};
    return prSuccess;
}

}  // namespace morwick
