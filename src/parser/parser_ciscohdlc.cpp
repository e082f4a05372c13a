#include "parser/parser_ciscohdlc.h"

namespace morwick {

tParseResult tCiscoHDLCParser::parse() {
    priv_osilayer = 2;
    prot_layersize = kHeaderSize;
    if (!isAvailable(priv_frameoffset, kHeaderSize)) return prFailUndersize;
    const int32_t at = priv_frameoffset;
    const uint8_t* h = priv_framedata + at;
    priv_address = h[kAddressAt];
    priv_control = h[kControlAt];
    priv_protocol = rawBE16(h + kProtocolAt);
    // Only the IP versions are followed: Cisco's SLARP shares its number with RARP.
    const int32_t next = priv_protocol == hdrIPv4 || priv_protocol == hdrIPv6 ? int32_t{priv_protocol} : hdrPayload;
    priv_nextAnchor = {next, at + kHeaderSize};
    return prSuccess;
}

}  // namespace morwick
