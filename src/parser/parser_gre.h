#pragma once
// Generic Routing Encapsulation header parser: flag word, protocol type and the optional
// checksum, key and sequence fields, and the acknowledgement number of the enhanced GRE
// of PPTP (version 1), whose key holds the payload length and the call id. Source routing
// is not decoded; it ends the walk.
#include <cstdint>

#include "parser/frameparser.h"

namespace morwick {

class tGREParser : public tFrameParser {
public:
    // Flag word and protocol type; each optional field adds four bytes.
    static constexpr int32_t kHeaderSize = 4;
    static constexpr int32_t kOptionalFieldSize = 4;

    using tFrameParser::tFrameParser;

    bool checkIsPlausible() override { return true; }
    // prFailUndersize when the fixed part or an announced optional field is not captured.
    tParseResult parse() override;

    bool CheckSumPresent() const { return priv_ChecksumPresent; }
    bool RoutingPresent() const { return priv_RoutingPresent; }
    bool KeyPresent() const { return priv_KeyPresent; }
    bool SequencePresent() const { return priv_SequencePresent; }
    // Version 1 only: the flag that announces the acknowledgement number.
    bool AcknowledgementPresent() const { return priv_AcknowledgementPresent; }
    bool StrictSourceRoute() const { return priv_strictSourceRoute; }
    uint8_t RecursionControl() const { return priv_recursioncontrol; }
    uint8_t Flags() const { return priv_flags; }
    uint8_t VersionNumber() const { return priv_versionnumber; }
    // Checksum, key and sequence are 0 when their flag is clear.
    uint16_t Checksum() const { return priv_checksum; }
    uint32_t Key() const { return priv_key; }
    uint32_t Sequence() const { return priv_sequence; }
    uint32_t Acknowledgement() const { return priv_acknowledgement; }
    // The two halves of a version 1 key.
    uint16_t PayloadLength() const { return static_cast<uint16_t>(priv_key >> 16); }
    uint16_t CallID() const { return static_cast<uint16_t>(priv_key & 0xFFFF); }
    uint16_t ProtocolType() const { return priv_protocoltype; }

    // Whether destroying this parser would release heap memory.
    bool HoldsHeapMemory() const { return HoldsMessageMemory(); }

private:
    bool priv_ChecksumPresent = false;
    bool priv_RoutingPresent = false;
    bool priv_KeyPresent = false;
    bool priv_SequencePresent = false;
    bool priv_AcknowledgementPresent = false;
    bool priv_strictSourceRoute = false;
    uint8_t priv_recursioncontrol = 0;
    uint8_t priv_flags = 0;
    uint8_t priv_versionnumber = 0;
    uint16_t priv_checksum = 0;
    uint32_t priv_key = 0;
    uint32_t priv_sequence = 0;
    uint32_t priv_acknowledgement = 0;
    uint16_t priv_protocoltype = 0;
};

}  // namespace morwick
