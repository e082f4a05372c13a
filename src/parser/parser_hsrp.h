#pragma once
// HSRP version 0 (Cisco Hot Standby Router Protocol, RFC 2281) parser: the 20-byte
// hello, coup and resign messages and the 16-byte interface state advertisement.
// HSRP version 2 messages, which are TLV-structured, are not decoded.
#include <array>
#include <cstdint>

#include "base/addresses.h"
#include "parser/frameparser.h"

namespace morwick {

enum tHSRPOpCode : uint8_t { hoHello, hoCoup, hoResign, hoAdvertise, hoUnknown };

// The state byte holds one bit per state: 0 initial, 1 learn, 2 listen, 4 speak,
// 8 standby, 16 active; any other value is hsUnknown.
enum tHSRPState : uint8_t { hsInitial, hsLearn, hsListen, hsSpeak, hsStandby, hsActive, hsUnknown };

// The clear-text password, zero padded ("cisco" by default).
using tHSRPAuthData = std::array<uint8_t, 8>;

tHSRPState HSRPStateFromWire(uint8_t Value);

class tHSRPParser : public tFrameParser {
public:
    static constexpr int32_t kPrefixSize = 2;  // version and op code
    static constexpr int32_t kMessageSize = 20;
    static constexpr int32_t kAdvertisementSize = 16;
    static constexpr uint8_t kVersion0 = 0;
    static constexpr uint8_t kOpCodeAdvertise = 3;

    using tFrameParser::tFrameParser;

    // Version and op code captured, version 0 and an op code of at most 3.
    bool checkIsPlausible() override;
    // prFailUndersize when the message of its op code (20 bytes for hello, coup and
    // resign, 16 for an advertisement) is not captured. An op code above 3 decodes
    // nothing: OpCode hoUnknown, LayerSize 0. The walk ends after the message
    // (hdrNoNextHeader).
    tParseResult parse() override;

    // Set from hello, coup and resign messages; an advertisement leaves it at 0.
    uint8_t Version() const { return priv_version; }
    tHSRPOpCode OpCode() const { return priv_opcode; }
    tHSRPState State() const { return priv_state; }
    // Hello and hold times in seconds.
    uint8_t HelloTime() const { return priv_hellotime; }
    uint8_t HoldTime() const { return priv_holdtime; }
    uint8_t Priority() const { return priv_priority; }
    uint8_t Group() const { return priv_group; }
    const tHSRPAuthData& AuthData() const { return priv_authdata; }
    tIPv4Address VirtualIP() const { return priv_virtualip; }
    // Advertisement fields.
    uint16_t AdvTLVType() const { return priv_AdvTLVType; }
    uint16_t AdvTLVLength() const { return priv_AdvTLVLength; }
    uint16_t AdvActiveGroupCount() const { return priv_AdvActiveGroupCount; }
    uint16_t AdvPassiveGroupCount() const { return priv_AdvPassiveGroupCount; }

    // Whether destroying this parser would release heap memory.
    bool HoldsHeapMemory() const { return HoldsMessageMemory(); }

private:
    uint8_t priv_version = 0;
    tHSRPOpCode priv_opcode = hoHello;
    tHSRPState priv_state = hsInitial;
    uint8_t priv_hellotime = 0;
    uint8_t priv_holdtime = 0;
    uint8_t priv_priority = 0;
    uint8_t priv_group = 0;
    tHSRPAuthData priv_authdata{};
    tIPv4Address priv_virtualip;
    uint16_t priv_AdvTLVType = 0;
    uint16_t priv_AdvTLVLength = 0;
    uint16_t priv_AdvActiveGroupCount = 0;
    uint16_t priv_AdvPassiveGroupCount = 0;
};

}  // namespace morwick
