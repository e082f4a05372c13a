/*
 * Splits the four VN-Tag bytes into their bit fields and passes the following type field to the
 * Ethernet type mapping to pick the next header.
 */
#include "parser/parser_vntag.h"

#include "parser/parser_ethernet.h"

namespace morwick {

tParseResult tVNTagParser::parse() {
    priv_osilayer = 2;
    prot_layersize = kHeaderSize;
    if (!isAvailable(priv_frameoffset, kHeaderSize)) return prFailUndersize;
    const int32_t at = priv_frameoffset;
    const uint8_t* h = priv_framedata + at;
    // d p dvif_id(14) | l r ver(2) svif_id(12)
    const uint32_t tag = rawBE32(h + kTagAt);
    priv_direction = (tag >> 31) != 0;
    priv_pointer = ((tag >> 30) & 1) != 0;
    // Example: tag 0x80050000 gives the direction bit set and destination VIF 5.
    priv_destinationvif = static_cast<uint16_t>((tag >> 16) & 0x3FFF);
    priv_looped = ((tag >> 15) & 1) != 0;
    priv_version = static_cast<uint8_t>((tag >> 12) & 0x03);
    priv_sourcevif = static_cast<uint16_t>(tag & 0x0FFF);
    priv_ethertype = rawBE16(h + kEtherTypeAt);
    priv_nextAnchor = {tEthernetParser::HeaderTypeOfTypeField(priv_ethertype), at + kHeaderSize};
    return prSuccess;
}

}  // namespace morwick
