#pragma once
// Linux cooked capture header, version 2 (link type 276): protocol type first, then the
// interface index, the ARPHRD type, the packet type and the link-layer address.
#include <cstdint>

#include "base/addresses.h"
#include "parser/frameparser.h"
#include "parser/parser_linuxsll.h"

namespace morwick {

class tLinuxSLL2Parser : public tFrameParser {
public:
    static constexpr int32_t kHeaderSize = 20;
    static constexpr int32_t kProtocolAt = 0;
    static constexpr int32_t kReservedAt = 2;
    static constexpr int32_t kInterfaceIndexAt = 4;
    static constexpr int32_t kARPHdrTypeAt = 8;
    static constexpr int32_t kPacketTypeAt = 10;
    static constexpr int32_t kAddressLengthAt = 11;
    static constexpr int32_t kAddressAt = 12;
    // Protocol type of frames that carry their own 802.2 LLC header (ETH_P_802_2).
    static constexpr uint16_t kProtocolLLC = 0x0004;

    using tFrameParser::tFrameParser;

    bool checkIsPlausible() override { return true; }
    // An EtherType names the next header; 802.2 frames go on to LLC; any other protocol
    // value below the EtherTypes (netlink families, CAN and the like) ends the walk.
    tParseResult parse() override;

    uint16_t ProtocolType() const { return priv_ProtocolType; }
    uint16_t Reserved() const { return priv_Reserved; }
    uint32_t InterfaceIndex() const { return priv_InterfaceIndex; }
    uint16_t ARPHeaderType() const { return priv_ARPHdrType; }
    // Packet types 0 to 4 as in version 1; any other reads as unicast to us.
    tSLLPacketType PacketType() const { return priv_packettype; }
    uint8_t RawPacketType() const { return priv_rawpackettype; }
    uint8_t LinkLayerAddressLength() const { return priv_LinkLayerAddrLen; }
    // The eight address bytes as a big-endian number.
    uint64_t LinkLayerAddress() const { return priv_OtherLinkLayerAddr; }
    // The first six address bytes when the address length is 6, else all zero.
    const tMACAddress& MACAddress() const { return priv_MACAddress; }

    bool HoldsHeapMemory() const { return HoldsMessageMemory(); }

private:
    uint16_t priv_ProtocolType = 0;
    uint16_t priv_Reserved = 0;
    uint32_t priv_InterfaceIndex = 0;
    uint16_t priv_ARPHdrType = 0;
    tSLLPacketType priv_packettype = sptUnicastToUs;
    uint8_t priv_rawpackettype = 0;
    uint8_t priv_LinkLayerAddrLen = 0;
    uint64_t priv_OtherLinkLayerAddr = 0;
    tMACAddress priv_MACAddress;
};

}  // namespace morwick
