#pragma once
// Point-to-Point Protocol header parser: the address and control bytes FF 03 of HDLC-like
// framing when they are there, then the protocol field of one byte (compressed) or two.
// It reads the PPP frames of link types 9 and 50, those inside PPPoE sessions and those
// that GRE carries (PPTP).
#include <cstdint>

#include "parser/frameparser.h"

namespace morwick {

class tPPPParser : public tFrameParser {
public:
    static constexpr uint8_t kAllStationsAddress = 0xFF;
    static constexpr uint8_t kUnnumberedInformation = 0x03;
    static constexpr uint16_t kProtocolIPv4 = 0x0021;
    static constexpr uint16_t kProtocolIPv6 = 0x0057;

    using tFrameParser::tFrameParser;

    bool checkIsPlausible() override { return true; }
    // prFailUndersize when the protocol field is not captured whole. IPv4 and IPv6 name the
    // next header; any other protocol ends the walk after the protocol field.
    tParseResult parse() override;

    // True when the frame starts with the address and control bytes FF 03.
    bool HasAddressAndControl() const { return priv_addresscontrol; }
    uint16_t Protocol() const { return priv_protocol; }
    // 1 for a compressed protocol field, else 2.
    uint8_t ProtocolFieldSize() const { return priv_protocolsize; }

    bool HoldsHeapMemory() const { return HoldsMessageMemory(); }

private:
    bool priv_addresscontrol = false;
    uint16_t priv_protocol = 0;
    uint8_t priv_protocolsize = 0;
};

}  // namespace morwick
