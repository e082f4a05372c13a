#pragma once
// Cisco HDLC header parser (link type 104): address byte (0x0F unicast, 0x8F broadcast),
// control byte and a protocol field that takes EtherType values.
#include <cstdint>

#include "parser/frameparser.h"

namespace morwick {

class tCiscoHDLCParser : public tFrameParser {
public:
    static constexpr int32_t kHeaderSize = 4;
    static constexpr int32_t kAddressAt = 0;
    static constexpr int32_t kControlAt = 1;
    static constexpr int32_t kProtocolAt = 2;

    using tFrameParser::tFrameParser;

    bool checkIsPlausible() override { return true; }
    // IPv4 and IPv6 name the next header; any other protocol (SLARP, CDP, OSI) ends the walk.
    tParseResult parse() override;

    uint8_t Address() const { return priv_address; }
    uint8_t Control() const { return priv_control; }
    uint16_t Protocol() const { return priv_protocol; }

    bool HoldsHeapMemory() const { return HoldsMessageMemory(); }

private:
    uint8_t priv_address = 0;
    uint8_t priv_control = 0;
    uint16_t priv_protocol = 0;
};

}  // namespace morwick
