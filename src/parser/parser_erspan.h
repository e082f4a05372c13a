#pragma once
// ERSPAN type II header parser: the mirrored session's VLAN, class of service, trunk
// encapsulation, truncation mark, session id and port index. The mirrored Ethernet frame
// follows the 8-byte header.
#include <cstdint>

#include "parser/frameparser.h"

namespace morwick {

// How the mirrored frame was encapsulated on the source trunk.
enum tTrunkEncapsulationType : uint8_t {
    tetWithoutVLAN,
    tetISLEncapsulated,
    tet8021qEncapsulated,
    tetTagPreserved
};

class tERSPANParser : public tFrameParser {
public:
    static constexpr int32_t kHeaderSize = 8;

    using tFrameParser::tFrameParser;

    // 8 bytes captured and the version nibble 1 (the first word 4096..8191).
    bool checkIsPlausible() override;
    tParseResult parse() override;

    // 1 for a first word below 4096, 2 for 4096..8191, else 0.
    uint8_t Version() const { return priv_version; }
    int32_t VLAN() const { return priv_VLAN; }
    uint8_t ClassOfService() const { return priv_ClassOfSvc; }
    tTrunkEncapsulationType EncapsulationType() const { return priv_EncType; }
    bool Truncated() const { return priv_truncated; }
    uint16_t ERSPANID() const { return priv_ERSPANID; }
    uint32_t PortIndex() const { return priv_portindex; }

    // Whether destroying this parser would release heap memory.
    bool HoldsHeapMemory() const { return HoldsMessageMemory(); }

private:
    uint8_t priv_version = 0;
    int32_t priv_VLAN = 0;
    uint8_t priv_ClassOfSvc = 0;
    tTrunkEncapsulationType priv_EncType = tetWithoutVLAN;
    bool priv_truncated = false;
    uint16_t priv_ERSPANID = 0;
    uint32_t priv_portindex = 0;
};

}  // namespace morwick
