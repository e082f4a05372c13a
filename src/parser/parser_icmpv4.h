#pragma once
// ICMP (over IPv4) message parser. Error messages (destination unreachable, redirect,
// time exceeded) quote the IP header of the offending datagram, which becomes the next
// layer; echo messages end the walk after their payload.
//
// The parser is built per frame inside the parse master's arena: it keeps views into
// the frame bytes and builds the checksum word buffers only when they are asked for.
#include <cstdint>
#include <span>
#include <string>

#include "base/addresses.h"
#include "base/chunk.h"
#include "parser/frameparser.h"
#include "parser/icmp_message.h"

namespace morwick {

class tICMPv4Parser : public tICMPMessageParser<tFrameParser> {
public:
    using tICMPMessageParser::tICMPMessageParser;

    // prFailUndersize when the 8 header bytes are not all captured (type, code and
    // checksum are still read from 4 bytes on); prFailPayloadTruncated (counts as
    // success) when the frame was sliced or is too large for the checksum, in which case
    // HeaderBytes is empty. The payload is everything captured after the 8 header bytes:
    // the echo data, or the quoted datagram of an error message.
    tParseResult parse() override;

    // Destination unreachable, code 4 (fragmentation needed).
    uint16_t NextHopMTU() const { return priv_next_hop_mtu; }
    const tIPv4Address& RedirectGwy() const { return priv_redirect_gwy; }
    // Time exceeded: the length of the quoted datagram in bytes (the word count in the
    // header's byte 5, times 4).
    uint16_t OriginalDatagramLength() const { return priv_OriginalDatagramLength; }

    // The bytes the checksum covers, as the parse master verifies them:
    // ICMPv4Checksum(HeaderBytes(), PayloadBytes()).
    // The 8 header bytes; empty for a sliced or too large frame.
    std::span<const uint8_t> HeaderBytes() const {
        if (!priv_checksummable) return {};
        return {priv_framedata + priv_frameoffset, static_cast<size_t>(kHeaderSize)};
    }
    // The same bytes as network-order words; built on the first call.
    const tBufferWords& HeaderAsWordBuffer() const { return checksummedWords(HeaderBytes()); }

    // Whether destroying this parser would release heap memory.
    bool HoldsHeapMemory() const { return HoldsMessageMemory() || holdsWordMemory(); }

private:
    uint16_t priv_next_hop_mtu = 0;
    uint16_t priv_OriginalDatagramLength = 0;
    tIPv4Address priv_redirect_gwy;
    bool priv_checksummable = false;  // HeaderBytes holds the header
};

}  // namespace morwick
