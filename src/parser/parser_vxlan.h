#pragma once
// VXLAN header parser: the flag byte and the 24-bit network identifier. The carried
// Ethernet frame follows the 8-byte header.
#include <cstdint>

#include "parser/frameparser.h"

namespace morwick {

class tVXLANParser : public tFrameParser {
public:
    static constexpr int32_t kHeaderSize = 8;

    using tFrameParser::tFrameParser;

    // 8 bytes captured and a flag byte with only the identifier flag (0x08) set.
    bool checkIsPlausible() override;
    tParseResult parse() override;

    bool VXLANIDPresent() const { return priv_VXLANIDPresent; }
    uint32_t NetworkIndicator() const { return priv_NetworkIndicator; }

    // Whether destroying this parser would release heap memory.
    bool HoldsHeapMemory() const { return HoldsMessageMemory(); }

private:
    bool priv_VXLANIDPresent = false;
    uint32_t priv_NetworkIndicator = 0;
};

}  // namespace morwick
