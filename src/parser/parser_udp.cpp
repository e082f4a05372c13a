/*
 * Reads the 8-byte UDP header, sets how many datagram bytes the checksum view covers, and picks
 * the next header. That header is none, RTPS by its magic, or a type that defers to the ports.
 */
#include "parser/parser_udp.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <span>

namespace morwick {

tParseResult tUDPParser::parse() {
    priv_osilayer = 4;
    prot_layersize = kHeaderSize;
    if (!isAvailable(priv_frameoffset, kHeaderSize)) return prFailUndersize;
    try {
        const int32_t at = priv_frameoffset;
        const uint8_t* h = priv_framedata + at;
        priv_sourceport = rawBE16(h + kSourcePortAt);
        priv_destinationport = rawBE16(h + kDestinationPortAt);
        priv_length = rawBE16(h + kLengthAt);
        priv_crc = rawBE16(h + kChecksumAt);

        tParseResult result = prSuccess;
        // Only an unsliced frame gets a checksum length; a sliced one reports
        // prFailPayloadTruncated but still sets the next anchor below.
        if (priv_framelength == priv_wirelength) {
            // The checksum covers Length bytes; only the captured ones are taken.
            priv_checksumlen = std::min<int32_t>(priv_length, priv_framelength - at);
        } else {
            priv_checksumlen = 0;
            result = prFailPayloadTruncated;
        }
        // Dropping the cached words makes UDPSectionAsWordBuffer rebuild them for this datagram.
        priv_udpsectionwords.clear();
        priv_wordsbuilt = false;

        const int32_t payloadAt = at + kHeaderSize;
        int32_t nextType = hdrDecideByPorts;
        // A Length of 8 or less, or no captured byte after the header, ends the walk here.
        if (priv_length <= kHeaderSize || payloadAt >= priv_framelength) {
            nextType = hdrNoNextHeader;
        } else if (at + kRTPSMinReach < priv_lastoffset &&
                   std::memcmp(priv_framedata + payloadAt, kRTPSMagic, sizeof kRTPSMagic) == 0) {
            nextType = hdrRTPS;
        }
        priv_nextAnchor = {nextType, payloadAt};
        return result;
    } catch (const std::exception&) {
        return prFailInvalidValues;
    }
}

const tBufferWords& tUDPParser::UDPSectionAsWordBuffer() const {
    // Built lazily on the first call; the mutable members let a const accessor fill the cache.
    if (!priv_wordsbuilt) {
        BytesToBufferWords(UDPSectionBytes(), priv_udpsectionwords);
        priv_wordsbuilt = true;
    }
    return priv_udpsectionwords;
}

}  // namespace morwick
