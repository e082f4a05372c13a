#pragma once
// IEEE 802.5 token ring header parser (link type 6): access and frame control, destination
// and source address, and the routing information field that follows when the source
// address carries the route indicator. LLC frames go on to the LLC header.
#include <cstdint>

#include "base/addresses.h"
#include "parser/frameparser.h"

namespace morwick {

class tTokenRingParser : public tFrameParser {
public:
    static constexpr int32_t kHeaderSize = 14;
    static constexpr int32_t kAccessControlAt = 0;
    static constexpr int32_t kFrameControlAt = 1;
    static constexpr int32_t kDestinationAt = 2;
    static constexpr int32_t kSourceAt = 8;
    static constexpr int32_t kRouteAt = 14;
    // The route indicator: the individual/group bit of the source address.
    static constexpr uint8_t kRouteIndicator = 0x80;
    // Low five bits of the first routing byte: the field's length, its own two control
    // bytes included.
    static constexpr uint8_t kRouteLengthMask = 0x1F;
    static constexpr int32_t kRouteControlSize = 2;
    // Frame type (upper two bits of the frame control): 01 LLC frame, 00 MAC frame.
    static constexpr uint8_t kFrameTypeMask = 0xC0;
    static constexpr uint8_t kFrameTypeLLC = 0x40;

    using tFrameParser::tFrameParser;

    bool checkIsPlausible() override { return true; }
    // prFailUndersize when the addresses or an announced routing field are not captured;
    // prFailInvalidValues for a routing field shorter than its control bytes. MAC frames
    // end the walk after the header.
    tParseResult parse() override;

    uint8_t AccessControl() const { return priv_accesscontrol; }
    uint8_t FrameControl() const { return priv_framecontrol; }
    bool IsLLCFrame() const { return (priv_framecontrol & kFrameTypeMask) == kFrameTypeLLC; }
    const tMACAddress& DestinationAddress() const { return priv_destination; }
    // The source address without the route indicator.
    const tMACAddress& SourceAddress() const { return priv_source; }
    bool SourceRouted() const { return priv_routed; }
    // Length of the routing information field, 0 without one.
    uint8_t RouteLength() const { return priv_routelength; }

    bool HoldsHeapMemory() const { return HoldsMessageMemory(); }

private:
    uint8_t priv_accesscontrol = 0;
    uint8_t priv_framecontrol = 0;
    tMACAddress priv_destination;
    tMACAddress priv_source;
    bool priv_routed = false;
    uint8_t priv_routelength = 0;
};

}  // namespace morwick
