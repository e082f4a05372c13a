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

namespace morwick {

class tICMPv4Parser : public tFrameParser {
public:
    static constexpr int32_t kHeaderSize = 8;
    // Most payload bytes kept (a frame never carries more).
    static constexpr int32_t kMaxPayloadSize = 65536;
    // Largest frame whose checksum is verified.
    static constexpr int32_t kMaxChecksummedFrame = 9018;

    using tFrameParser::tFrameParser;

    bool checkIsPlausible() override { return true; }
    // prFailUndersize when the 8 header bytes are not all captured (type, code and
    // checksum are still read from 4 bytes on); prFailPayloadTruncated (counts as
    // success) when the frame was sliced or is too large for the checksum, in which case
    // HeaderBytes is empty.
    tParseResult parse() override;

    uint8_t ICMPType() const { return priv_type; }
    uint8_t ICMPCode() const { return priv_code; }
    uint16_t Checksum() const { return priv_checksum; }
    // Everything captured after the 8 header bytes (at most kMaxPayloadSize bytes):
    // the echo data, or the quoted datagram of an error message. Points into the frame.
    std::span<const uint8_t> Payload() const {
        if (priv_payloadlength <= 0) return {};
        const int32_t n = priv_payloadlength < kMaxPayloadSize ? priv_payloadlength : kMaxPayloadSize;
        return {priv_framedata + priv_payloadoffset, static_cast<size_t>(n)};
    }
    // Captured bytes after the header (not limited to kMaxPayloadSize).
    int32_t PayloadLength() const { return priv_payloadlength; }
    int32_t PayloadOffset() const { return priv_payloadoffset; }
    uint16_t EchoIdentifier() const { return priv_echo_identifier; }
    uint16_t EchoSequence() const { return priv_echo_sequence; }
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
    std::span<const uint8_t> PayloadBytes() const { return Payload(); }
    // The same bytes as network-order words; built on the first call.
    const tBufferWords& HeaderAsWordBuffer() const;
    const tBufferWords& PayloadAsWordBuffer() const;
    // Each payload byte as one character.
    std::string PayloadAsString() const;

    // Whether destroying this parser would release heap memory.
    bool HoldsHeapMemory() const {
        return HoldsMessageMemory() || priv_icmpsectionwords.capacity() != 0 ||
               priv_payloadwords.capacity() != 0;
    }

private:
    uint8_t priv_type = 0;
    uint8_t priv_code = 0;
    uint16_t priv_checksum = 0;
    int32_t priv_payloadlength = 0;
    int32_t priv_payloadoffset = 0;
    uint16_t priv_echo_identifier = 0;
    uint16_t priv_echo_sequence = 0;
    uint16_t priv_next_hop_mtu = 0;
    uint16_t priv_OriginalDatagramLength = 0;
    tIPv4Address priv_redirect_gwy;
    bool priv_checksummable = false;  // HeaderBytes holds the header
    mutable bool priv_headerwordsbuilt = false;
    mutable bool priv_payloadwordsbuilt = false;
    mutable tBufferWords priv_icmpsectionwords;
    mutable tBufferWords priv_payloadwords;
};

}  // namespace morwick
