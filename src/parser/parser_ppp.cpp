#include "parser/parser_ppp.h"

namespace morwick {

namespace {
constexpr int32_t kAddressControlSize = 2;
}  // namespace

tParseResult tPPPParser::parse() {
    priv_osilayer = 2;
    prot_layersize = 0;
    const int32_t at = priv_frameoffset;
    int32_t field = at;
    // No protocol field starts with FF (protocol 0x00FF is reserved), so FF 03 is always
    // address and control.
    priv_addresscontrol = isAvailable(at, kAddressControlSize) && u8(at) == kAllStationsAddress &&
                          u8(at + 1) == kUnnumberedInformation;
    if (priv_addresscontrol) field += kAddressControlSize;
    if (!isAvailable(field, 1)) return prFailUndersize;
    // Protocol numbers have an even first byte and an odd last one: an odd first byte is
    // the whole (compressed) field.
    const uint8_t first = u8(field);
    priv_protocolsize = (first & 0x01) != 0 ? 1 : 2;
    if (!isAvailable(field, priv_protocolsize)) return prFailUndersize;
    priv_protocol = priv_protocolsize == 1 ? first : be16(field);
    prot_layersize = field - at + priv_protocolsize;

    int32_t next = hdrPayload;
    if (priv_protocol == kProtocolIPv4) next = hdrIPv4;
    else if (priv_protocol == kProtocolIPv6) next = hdrIPv6;
    priv_nextAnchor = {next, at + prot_layersize};
    return prSuccess;
}

}  // namespace morwick
