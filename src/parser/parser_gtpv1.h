#pragma once
// GTPv1 user-plane header parser: flags, message type, length, tunnel endpoint id and the
// optional sequence number, N-PDU number and extension header chain. The carried IPv4 or
// IPv6 packet is recognised by its version nibble.
#include <cstdint>

#include "base/codes.h"
#include "parser/frameparser.h"

namespace morwick {

enum tGTPProtocolType : uint8_t { gtpptGTP, gtpptGTP0 };

enum tGTPFlags : uint8_t { gtpReserved, gtpExtensionPresent, gtpSequencePresent, gtpNPDUPresent };
using TGTPFlagSet = tEnumSet<tGTPFlags, uint8_t>;

class tGTPv1Parser : public tFrameParser {
public:
    // Mandatory part; any flag adds the 4-byte word of sequence, N-PDU and next extension type.
    static constexpr int32_t kHeaderSize = 8;
    static constexpr int32_t kOptionalWordSize = 4;
    // Message type of a G-PDU, the only one that carries a user packet.
    static constexpr uint8_t kMessageTypeGPDU = 0xFF;

    using tFrameParser::tFrameParser;

    // 8 bytes captured and message type G-PDU.
    bool checkIsPlausible() override;
    // prFailUndersize when the mandatory part, or the optional word that a flag announces,
    // is not captured. An extension chain that cannot be followed within the captured
    // bytes, or a payload byte that is not captured, ends the walk (hdrInvalid).
    tParseResult parse() override;

    // Bits 7-5 of the first byte.
    uint8_t Version() const { return priv_Version; }
    tGTPProtocolType ProtocolType() const { return priv_ProtocolType; }
    TGTPFlagSet Flags() const { return priv_flags; }
    uint8_t MessageType() const { return priv_MessageType; }
    // Bytes after the mandatory part, as the header states it.
    uint16_t TotalLength() const { return priv_TotalLength; }
    uint32_t TEID() const { return priv_TEID; }
    // Optional fields are 0 when their flag is clear.
    uint16_t SequenceNo() const { return priv_SequenceNo; }
    uint8_t NPDUNumber() const { return priv_NPDUNumber; }
    // Type of the first extension header (0: none).
    uint8_t NextExtHdr() const { return priv_NextExtHdr; }

    // Whether destroying this parser would release heap memory.
    bool HoldsHeapMemory() const { return HoldsMessageMemory(); }

private:
    // Follows the extension headers from Pos, leaving Pos after the last one; false when
    // a header has length 0 or runs past the captured bytes (Pos then at that header).
    bool skipExtensionHeaders(int32_t& Pos);

    uint8_t priv_Version = 0;
    tGTPProtocolType priv_ProtocolType = gtpptGTP;
    TGTPFlagSet priv_flags;
    uint8_t priv_MessageType = 0;
    uint16_t priv_TotalLength = 0;
    uint32_t priv_TEID = 0;
    uint16_t priv_SequenceNo = 0;
    uint8_t priv_NPDUNumber = 0;
    uint8_t priv_NextExtHdr = 0;
};

}  // namespace morwick
