#include "parser/parser_etag.h"

#include "parser/parser_ethernet.h"

namespace morwick {

tParseResult tETagParser::parse() {
    priv_osilayer = 2;
    prot_layersize = kHeaderSize;
    if (!isAvailable(priv_frameoffset, kHeaderSize)) return prFailUndersize;
    const int32_t at = priv_frameoffset;
    const uint8_t* h = priv_framedata + at;
    const uint16_t first = rawBE16(h + kFirstWordAt);
    priv_priority = static_cast<uint8_t>(first >> 13);
    priv_dei = (first & 0x1000) != 0;
    priv_ingressbase = first & 0x0FFF;
    const uint16_t second = rawBE16(h + kSecondWordAt);
    priv_group = static_cast<uint8_t>((second >> 12) & 0x03);
    priv_base = second & 0x0FFF;
    priv_ingressext = h[kIngressECIDExtAt];
    priv_ext = h[kECIDExtAt];
    priv_ethertype = rawBE16(h + kEtherTypeAt);
    priv_nextAnchor = {tEthernetParser::HeaderTypeOfTypeField(priv_ethertype), at + kHeaderSize};
    return prSuccess;
}

}  // namespace morwick
