/*
 * Reads the 28-byte ARP message with big-endian field reads, copies both six-byte hardware
 * addresses and turns both four-byte protocol addresses into IPv4 addresses. The next anchor names
 * no next header.
 */
#include "parser/parser_arp.h"

namespace morwick {

tParseResult tARPParser::parse() {
    priv_osilayer = 3;
    // Set before the size check, so an undersized frame still reports the 28 bytes it needs.
    prot_layersize = kHeaderSize;
    if (!isAvailable(priv_frameoffset, kHeaderSize)) return prFailUndersize;
    const int32_t at = priv_frameoffset;
    priv_HardwareType = be16(at + kHardwareTypeAt);
    priv_ProtocolType = be16(at + kProtocolTypeAt);
    priv_HardwareSize = u8(at + kHardwareSizeAt);
    priv_ProtocolSize = u8(at + kProtocolSizeAt);
    priv_OpCode = be16(at + kOpCodeAt);
    copyBytes(at + kSenderMACAt, priv_SenderMAC.RangeBytes.data(), 6);
    priv_SenderIP.initialize(be32(at + kSenderIPAt), 32);
    copyBytes(at + kTargetMACAt, priv_TargetMAC.RangeBytes.data(), 6);
    priv_TargetIP.initialize(be32(at + kTargetIPAt), 32);
    priv_nextAnchor = {hdrNoNextHeader, at + kHeaderSize};
    return prSuccess;
}

}  // namespace morwick
