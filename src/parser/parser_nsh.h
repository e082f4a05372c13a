#pragma once
// Network service header parser (EtherType 0x894F, RFC 8300): the base header with the
// header length and the next protocol, the service path header, and the context headers
// the length takes in.
#include <cstdint>

#include "parser/frameparser.h"

namespace morwick {

class tNSHParser : public tFrameParser {
public:
    // Base header and service path header: the least an NSH can be.
    static constexpr int32_t kFixedSize = 8;
    static constexpr int32_t kBaseWordAt = 0;
    static constexpr int32_t kMDTypeAt = 2;
    static constexpr int32_t kNextProtocolAt = 3;
    static constexpr int32_t kServicePathAt = 4;
    static constexpr int32_t kWordSize = 4;
    static constexpr uint8_t kNextIPv4 = 1;
    static constexpr uint8_t kNextIPv6 = 2;
    static constexpr uint8_t kNextEthernet = 3;

    using tFrameParser::tFrameParser;

    // Version 0, the only one defined (a frame too short to tell is left to parse).
    bool checkIsPlausible() override;
    // prFailUndersize when the fixed part or the length the header states is not captured;
    // prFailInvalidValues for a length below the fixed part. IPv4, IPv6 and Ethernet follow;
    // any other next protocol ends the walk after the header.
    tParseResult parse() override;

    uint8_t Version() const { return priv_version; }
    bool OAM() const { return priv_oam; }
    uint8_t TTL() const { return priv_ttl; }
    // The header's length in bytes (the field counts 4-byte words).
    int32_t HeaderLength() const { return priv_length; }
    uint8_t MDType() const { return priv_mdtype; }
    uint8_t NextProtocol() const { return priv_nextprotocol; }
    uint32_t ServicePathID() const { return priv_spi; }
    uint8_t ServiceIndex() const { return priv_si; }

    bool HoldsHeapMemory() const { return HoldsMessageMemory(); }

private:
    uint8_t priv_version = 0;
    bool priv_oam = false;
    uint8_t priv_ttl = 0;
    int32_t priv_length = 0;
    uint8_t priv_mdtype = 0;
    uint8_t priv_nextprotocol = 0;
    uint32_t priv_spi = 0;
    uint8_t priv_si = 0;
};

}  // namespace morwick
