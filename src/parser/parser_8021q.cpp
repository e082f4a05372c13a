/*
 * Decodes a four-byte VLAN tag. Priority, CFI bit and VLAN id come from the big-endian tag word,
 * and the EtherType after it becomes the next anchor's header type at the offset just past the
 * tag.
 */
#include "parser/parser_8021q.h"

namespace morwick {

namespace {
constexpr int32_t kTagAt = 0;
constexpr int32_t kEtherTypeAt = 2;
}  // namespace

tParseResult t802dot1qParser::parse() {
    priv_osilayer = 2;
    prot_layersize = kHeaderSize;
    if (!isAvailable(priv_frameoffset, kHeaderSize)) return prFailUndersize;
    const int32_t at = priv_frameoffset;
    const uint8_t* h = priv_framedata + at;
    const uint16_t tag = rawBE16(h + kTagAt);
    // Tag 0xA00A, for example, gives priority 5, CFI 0 and VLAN id 10.
    priv_priority = static_cast<uint8_t>(tag >> 13);
    priv_cfi = (tag & 0x1000) != 0;
    priv_vlanid = tag & 0x0FFF;
    priv_ethertype = rawBE16(h + kEtherTypeAt);
    priv_nextAnchor = {priv_ethertype, at + kHeaderSize};
    return prSuccess;
}

}  // namespace morwick
