#pragma once
// IEEE 802.1BR E-Tag parser (EtherType 0x893F): the six tag bytes after the type and the
// EtherType of what follows.
#include <cstdint>

#include "parser/frameparser.h"

namespace morwick {

class tETagParser : public tFrameParser {
public:
    // Six tag bytes and the next type field.
    static constexpr int32_t kHeaderSize = 8;
    static constexpr int32_t kFirstWordAt = 0;   // E-PCP, E-DEI, ingress E-CID base
    static constexpr int32_t kSecondWordAt = 2;  // reserved, GRP, E-CID base
    static constexpr int32_t kIngressECIDExtAt = 4;
    static constexpr int32_t kECIDExtAt = 5;
    static constexpr int32_t kEtherTypeAt = 6;

    using tFrameParser::tFrameParser;

    bool checkIsPlausible() override { return true; }
    // The type field after the tag names the next header as an Ethernet type field does.
    tParseResult parse() override;

    uint8_t Priority() const { return priv_priority; }
    bool DropEligible() const { return priv_dei; }
    uint16_t IngressECIDBase() const { return priv_ingressbase; }
    uint8_t Group() const { return priv_group; }
    uint16_t ECIDBase() const { return priv_base; }
    uint8_t IngressECIDExt() const { return priv_ingressext; }
    uint8_t ECIDExt() const { return priv_ext; }
    uint16_t EtherType() const { return priv_ethertype; }

    bool HoldsHeapMemory() const { return HoldsMessageMemory(); }

private:
    uint8_t priv_priority = 0;
    bool priv_dei = false;
    uint16_t priv_ingressbase = 0;
    uint8_t priv_group = 0;
    uint16_t priv_base = 0;
    uint8_t priv_ingressext = 0;
    uint8_t priv_ext = 0;
    uint16_t priv_ethertype = 0;
};

}  // namespace morwick
