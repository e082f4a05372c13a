/*
 * Decodes the 20-byte Linux cooked capture version 2 header, whose multi-byte fields are all
 * big-endian, and chooses the next layer from the protocol type, anchored right after the header.
 */
#include "parser/parser_linuxsll2.h"

#include <cstring>

namespace morwick {

namespace {
constexpr uint16_t kFirstEtherType = 0x0600;
constexpr uint8_t kMACAddressLength = 6;
}  // namespace

tParseResult tLinuxSLL2Parser::parse() {
    priv_osilayer = 2;
    prot_layersize = kHeaderSize;
    if (!isAvailable(priv_frameoffset, kHeaderSize)) return prFailUndersize;
    const int32_t at = priv_frameoffset;
    const uint8_t* h = priv_framedata + at;

    priv_ProtocolType = rawBE16(h + kProtocolAt);
    priv_Reserved = rawBE16(h + kReservedAt);
    priv_InterfaceIndex = rawBE32(h + kInterfaceIndexAt);
    priv_ARPHdrType = rawBE16(h + kARPHdrTypeAt);
    priv_rawpackettype = h[kPacketTypeAt];
    priv_packettype =
        priv_rawpackettype <= sptSentByUs ? static_cast<tSLLPacketType>(priv_rawpackettype) : sptUnicastToUs;
    priv_LinkLayerAddrLen = h[kAddressLengthAt];
    priv_OtherLinkLayerAddr = (uint64_t{rawBE32(h + kAddressAt)} << 32) | rawBE32(h + kAddressAt + 4);
    // Cleared first, so an address length other than 6 leaves the MAC all zero rather than holding
    // a previous frame's value.
    priv_MACAddress.initialize();
    if (priv_LinkLayerAddrLen == kMACAddressLength)
        std::memcpy(priv_MACAddress.RangeBytes.data(), h + kAddressAt, kMACAddressLength);

    int32_t next = hdrPayload;
    // Values from 0x0600 up are EtherTypes and go on as the next header number unchanged, so
    // 0x86DD is passed as 0x86DD.
    if (priv_ProtocolType >= kFirstEtherType) next = priv_ProtocolType;
    else if (priv_ProtocolType == kProtocolLLC) next = hdrLLC;
    priv_nextAnchor = {next, at + kHeaderSize};
    return prSuccess;
}

}  // namespace morwick
