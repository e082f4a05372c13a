#include "parser/parser_icmpv4.h"

namespace morwick {

namespace {
constexpr int32_t kIdentifierAt = 4;   // echo
constexpr int32_t kSequenceAt = 6;     // echo
constexpr int32_t kGatewayAt = 4;      // redirect
constexpr int32_t kLengthAt = 5;       // time exceeded: quoted datagram length in words
constexpr int32_t kNextHopMTUAt = 6;   // fragmentation needed
// Type, code and checksum: what every message has.
constexpr int32_t kMinimalSize = 4;

constexpr uint8_t kEchoReply = 0;
constexpr uint8_t kDestinationUnreachable = 3;
constexpr uint8_t kRedirect = 5;
constexpr uint8_t kEchoRequest = 8;
constexpr uint8_t kTimeExceeded = 11;
constexpr uint8_t kFragmentationNeeded = 4;
}  // namespace

tParseResult tICMPv4Parser::parse() {
    priv_osilayer = 3;
    prot_layersize = 0;
    priv_nextAnchor = {};
    resetMessage();
    priv_next_hop_mtu = 0;
    priv_OriginalDatagramLength = 0;
    priv_redirect_gwy.initialize();
    priv_checksummable = false;

    const int32_t at = priv_frameoffset;
    if (!isAvailable(at, kMinimalSize)) return prFailUndersize;
    const uint8_t* h = priv_framedata + at;
    readTypeCodeChecksum(h);
    // Every message has the 8-byte header, whatever its type uses of it.
    if (!isAvailable(at, kHeaderSize)) return prFailUndersize;

    const int32_t payloadAt = at + kHeaderSize;
    setPayload(payloadAt, priv_framelength - payloadAt);

    tProtocolAnchor next{hdrInvalid, payloadAt};
    prot_layersize = kHeaderSize;
    switch (priv_type) {
        case kEchoReply:
        case kEchoRequest:
            priv_echo_identifier = rawBE16(h + kIdentifierAt);
            priv_echo_sequence = rawBE16(h + kSequenceAt);
            // The echo data belongs to this layer; nothing follows it.
            prot_layersize = kHeaderSize + priv_payloadlength;
            next = {hdrNoNextHeader, payloadAt + priv_payloadlength};
            break;
        case kDestinationUnreachable:
            if (priv_code == kFragmentationNeeded) priv_next_hop_mtu = rawBE16(h + kNextHopMTUAt);
            next.HeaderType = hdrIPv4;
            break;
        case kRedirect:
            priv_redirect_gwy.initialize(rawBE32(h + kGatewayAt), 32);
            next.HeaderType = hdrIPv4;
            break;
        case kTimeExceeded:
            priv_OriginalDatagramLength = static_cast<uint16_t>(h[kLengthAt] * 4);
            next.HeaderType = hdrIPv4;
            break;
        default:
            break;
    }
    priv_nextAnchor = next;

    // A sliced frame cannot be verified, nor is a very large one.
    priv_checksummable = checksummable();
    return priv_checksummable ? prSuccess : prFailPayloadTruncated;
}

}  // namespace morwick
