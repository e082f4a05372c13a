#pragma once
// Geneve header parser: version, option length, protocol type of the carried data and
// the 24-bit virtual network identifier. Options are skipped, not decoded.
#include <cstdint>

#include "base/codes.h"
#include "parser/frameparser.h"

namespace morwick {

enum tGenevaFlags : uint8_t { gfOAMFrame, gfCriticalOptions };
using tGenevaFlagSet = tEnumSet<tGenevaFlags, uint8_t>;

class tGeneveParser : public tFrameParser {
public:
    static constexpr int32_t kHeaderSize = 8;

    using tFrameParser::tFrameParser;

    // 8 bytes captured and version 0 (first byte below 64).
    bool checkIsPlausible() override;
    // Needs the fixed 8 bytes; options are only skipped, so they need not be captured.
    tParseResult parse() override;

    uint8_t Version() const { return priv_Version; }
    // Length of the options in bytes.
    uint16_t OptionLength() const { return priv_OptionLength; }
    // The flag byte is not decoded: always empty.
    tGenevaFlagSet Flags() const { return priv_Flags; }
    uint16_t ProtocolType() const { return priv_ProtocolType; }
    uint32_t VirtualNetworkIndicator() const { return priv_VNI; }

    // Whether destroying this parser would release heap memory.
    bool HoldsHeapMemory() const { return HoldsMessageMemory(); }

private:
    uint8_t priv_Version = 0;
    uint16_t priv_OptionLength = 0;
    tGenevaFlagSet priv_Flags;
    uint16_t priv_ProtocolType = 0;
    uint32_t priv_VNI = 0;
};

}  // namespace morwick
