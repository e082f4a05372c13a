#pragma once
// PPPoE session header parser (EtherType 0x8864): version and type, code, session id and
// payload length; a session's data frames carry a PPP frame after it.
#include <cstdint>

#include "parser/frameparser.h"

namespace morwick {

class tPPPoEParser : public tFrameParser {
public:
    static constexpr int32_t kHeaderSize = 6;
    static constexpr int32_t kVersionTypeAt = 0;
    static constexpr int32_t kCodeAt = 1;
    static constexpr int32_t kSessionIDAt = 2;
    static constexpr int32_t kPayloadLengthAt = 4;
    using tFrameParser::tFrameParser;

    bool checkIsPlausible() override { return true; }
    // A PPP frame follows (its protocol field, without address and control), whatever the
    // code says: the session EtherType carries session data only.
    tParseResult parse() override;

    uint8_t Version() const { return priv_versiontype >> 4; }
    uint8_t Type() const { return priv_versiontype & 0x0F; }
    uint8_t Code() const { return priv_code; }
    uint16_t SessionID() const { return priv_sessionid; }
    uint16_t PayloadLength() const { return priv_payloadlength; }

    bool HoldsHeapMemory() const { return HoldsMessageMemory(); }

private:
    uint8_t priv_versiontype = 0;
    uint8_t priv_code = 0;
    uint16_t priv_sessionid = 0;
    uint16_t priv_payloadlength = 0;
};

}  // namespace morwick
