#pragma once
// Cisco VN-Tag parser (EtherType 0x8926): the four tag bytes after the type and the
// EtherType of what follows.
#include <cstdint>

#include "parser/frameparser.h"

namespace morwick {

class tVNTagParser : public tFrameParser {
public:
    // Four tag bytes and the next type field.
    static constexpr int32_t kHeaderSize = 6;
    static constexpr int32_t kTagAt = 0;
    static constexpr int32_t kEtherTypeAt = 4;

    using tFrameParser::tFrameParser;

    bool checkIsPlausible() override { return true; }
    // The type field after the tag names the next header as an Ethernet type field does.
    tParseResult parse() override;

    // Direction bit: set from the interface virtualizer towards the bridge.
    bool Direction() const { return priv_direction; }
    // Pointer bit: the destination is a list of interfaces.
    bool Pointer() const { return priv_pointer; }
    uint16_t DestinationVIF() const { return priv_destinationvif; }
    bool Looped() const { return priv_looped; }
    uint8_t Version() const { return priv_version; }
    uint16_t SourceVIF() const { return priv_sourcevif; }
    uint16_t EtherType() const { return priv_ethertype; }

    bool HoldsHeapMemory() const { return HoldsMessageMemory(); }

private:
    bool priv_direction = false;
    bool priv_pointer = false;
    uint16_t priv_destinationvif = 0;
    bool priv_looped = false;
    uint8_t priv_version = 0;
    uint16_t priv_sourcevif = 0;
    uint16_t priv_ethertype = 0;
};

}  // namespace morwick
