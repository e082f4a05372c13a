/*
 * Reads the 6-byte PPPoE session header in place and always hands the following bytes to the PPP
 * parser.
 */
#include "parser/parser_pppoe.h"

namespace morwick {

tParseResult tPPPoEParser::parse() {
    priv_osilayer = 2;
    // Set before the size check, so undersized captures still report 6 bytes.
    prot_layersize = kHeaderSize;
    if (!isAvailable(priv_frameoffset, kHeaderSize)) return prFailUndersize;
    const int32_t at = priv_frameoffset;
    const uint8_t* h = priv_framedata + at;
    priv_versiontype = h[kVersionTypeAt];
    priv_code = h[kCodeAt];
    priv_sessionid = rawBE16(h + kSessionIDAt);
    priv_payloadlength = rawBE16(h + kPayloadLengthAt);
    priv_nextAnchor = {hdrPPP, at + kHeaderSize};
    return prSuccess;
}

}  // namespace morwick
