/*
 * Decodes the 40-byte IPv6 fixed header into the parser's fields and points the walk at the next
 * header number, anchored right behind the fixed header. PseudoHeader then builds the layer-4
 * checksum pseudo-header from the stored addresses, payload length and next header, so it is only
 * meaningful after parse has succeeded.
 */
#include "parser/parser_ipv6.h"

namespace morwick {

namespace {
constexpr uint8_t kPrefixLength = 64;

void ReadAddress(const uint8_t* p, tIPv6Address& address) {
    address.SetValueFromByteStruct(std::span<const uint8_t, 16>(p, 16));
    // Every address read here gets a mask bit count of 64, whatever the packet holds.
    address.MaskBitCount = kPrefixLength;
}
}  // namespace

tParseResult tIPv6Parser::parse() {
    priv_osilayer = 3;
    prot_layersize = kHeaderSize;
    if (!isAvailable(priv_frameoffset, kHeaderSize)) return prFailUndersize;
    const int32_t at = priv_frameoffset;
    const uint8_t* h = priv_framedata + at;
    // The first word packs the version in the top 4 bits, the traffic class in the next 8 and the
    // flow label in the low 20; for example, 0x60000001 gives version 6, class 0 and flow 1.
    const uint32_t v = rawBE32(h + kVersionClassFlowAt);
    priv_version = static_cast<uint8_t>(v >> 28);
    priv_trafficclass = static_cast<uint8_t>((v >> 20) & 0xFF);
    priv_flowlabel = v & 0xFFFFF;
    priv_payloadlength = rawBE16(h + kPayloadLengthAt);
    priv_nextheader = h[kNextHeaderAt];
    priv_hoplimit = h[kHopLimitAt];
    ReadAddress(priv_framedata + at + kSourceAt, priv_source);
    ReadAddress(priv_framedata + at + kDestinationAt, priv_destination);
    // Extension headers are not skipped: the anchor is byte 40 from the header's start.
    priv_nextAnchor = {priv_nextheader, at + kHeaderSize};
    return prSuccess;
}

tIPv6PseudoHeader tIPv6Parser::PseudoHeader() const {
    tIPv6PseudoHeader h;
    h.Source = priv_source.ValueAsWordStruct;
    h.Destination = priv_destination.ValueAsWordStruct;
    h.L4Length = priv_payloadlength;
    switch (priv_nextheader) {
        case hdrTCP:
        case hdrUDP:
        case hdrIPv6Fragment:
        case hdrICMPv6: h.NextHeader = priv_nextheader; break;
        default: h.NextHeader = 0; break;
    }
    return h;
}

}  // namespace morwick
