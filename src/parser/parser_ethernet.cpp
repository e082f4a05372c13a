#include "parser/parser_ethernet.h"

#include <cstring>

namespace morwick {

tParseResult tEthernetParser::parse() {
    priv_osilayer = 2;
    prot_layersize = kHeaderSize;
    if (!isAvailable(priv_frameoffset, kHeaderSize)) return prFailUndersize;
    const int32_t at = priv_frameoffset;
    const uint8_t* h = priv_framedata + at;
    std::memcpy(priv_ethdst.RangeBytes.data(), h + kDestinationAt, 6);
    std::memcpy(priv_ethsrc.RangeBytes.data(), h + kSourceAt, 6);
    priv_ethertypelength = rawBE16(h + kTypeLengthAt);
    priv_nextAnchor = {HeaderTypeOfTypeField(priv_ethertypelength), at + kHeaderSize};
    return prSuccess;
}

}  // namespace morwick
