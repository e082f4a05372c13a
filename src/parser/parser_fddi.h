#pragma once
// FDDI header parser (link type 10): frame control, destination and source address. LLC
// frames go on to the LLC header. The addresses stand in the header most significant bit
// first; they are read into the canonical (Ethernet) bit order, as tcpdump and tshark show
// them.
#include <cstdint>

#include "base/addresses.h"
#include "parser/frameparser.h"

namespace morwick {

class tFDDIParser : public tFrameParser {
public:
    static constexpr int32_t kHeaderSize = 13;
    static constexpr int32_t kFrameControlAt = 0;
    static constexpr int32_t kDestinationAt = 1;
    static constexpr int32_t kSourceAt = 7;
    // Frame control CLFF ZZZZ: LLC frames with 48-bit addresses have L = 1 and FF = 01,
    // whichever their class C and priority Z.
    static constexpr uint8_t kLLCFrameMask = 0x70;
    static constexpr uint8_t kLLCFrame = 0x50;

    using tFrameParser::tFrameParser;

    bool checkIsPlausible() override { return true; }
    // SMT, MAC and other frames end the walk after the header.
    tParseResult parse() override;

    uint8_t FrameControl() const { return priv_framecontrol; }
    bool IsLLCFrame() const { return (priv_framecontrol & kLLCFrameMask) == kLLCFrame; }
    // In canonical bit order.
    const tMACAddress& DestinationAddress() const { return priv_destination; }
    const tMACAddress& SourceAddress() const { return priv_source; }

    bool HoldsHeapMemory() const { return HoldsMessageMemory(); }

private:
    uint8_t priv_framecontrol = 0;
    tMACAddress priv_destination;
    tMACAddress priv_source;
};

}  // namespace morwick
