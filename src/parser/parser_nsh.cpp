/*
 * Decodes a network service header. checkIsPlausible looks only at the version bits of the first
 * byte. parse reads the base word and the service path word, converts the length field to bytes,
 * and hands the walk to the protocol the next-protocol byte names, anchored after the whole header
 * including its context headers.
 */
#include "parser/parser_nsh.h"

namespace morwick {

namespace {
// Base word: version (2 bits), O, U, TTL (6 bits), length (6 bits).
constexpr int kVersionShift = 14;
constexpr uint16_t kOAMBit = 0x2000;
constexpr int kTTLShift = 6;
constexpr uint16_t kTTLMask = 0x3F;
constexpr uint16_t kLengthMask = 0x3F;
constexpr uint8_t kMDTypeMask = 0x0F;
}  // namespace

bool tNSHParser::checkIsPlausible() {
    // A frame with no byte at the offset passes, so that parse can report it as undersize.
    return !isAvailable(priv_frameoffset, 1) || (u8(priv_frameoffset) >> 6) == 0;
}

tParseResult tNSHParser::parse() {
    priv_osilayer = 3;
    prot_layersize = kFixedSize;
    if (!isAvailable(priv_frameoffset, kFixedSize)) return prFailUndersize;
    const int32_t at = priv_frameoffset;
    const uint8_t* h = priv_framedata + at;
    const uint16_t base = rawBE16(h + kBaseWordAt);
    priv_version = static_cast<uint8_t>(base >> kVersionShift);
    priv_oam = (base & kOAMBit) != 0;
    priv_ttl = static_cast<uint8_t>((base >> kTTLShift) & kTTLMask);
    // The 6-bit field counts 4-byte words; for example, 6 gives 24 bytes: the 8 fixed bytes plus
    // 16 bytes of context headers.
    priv_length = (base & kLengthMask) * kWordSize;
    priv_mdtype = h[kMDTypeAt] & kMDTypeMask;
    priv_nextprotocol = h[kNextProtocolAt];
    const uint32_t path = rawBE32(h + kServicePathAt);
    // The path word holds a 24-bit path ID above an 8-bit index; for example, 0x00000AFF gives ID
    // 10 and index 255.
    priv_spi = path >> 8;
    priv_si = static_cast<uint8_t>(path & 0xFF);
    // A length field of 0 or 1 gives 0 or 4 bytes, which is below the fixed part; the fields are
    // already stored, so they stay readable after this failure.
    if (priv_length < kFixedSize) return prFailInvalidValues;
    // Set before the capture check, so an undersize result still reports the full size the header
    // claims.
    prot_layersize = priv_length;
    if (!isAvailable(at, priv_length)) return prFailUndersize;

    int32_t next = hdrPayload;
    switch (priv_nextprotocol) {
        case kNextIPv4: next = hdrIPv4; break;
        case kNextIPv6: next = hdrIPv6; break;
        case kNextEthernet: next = hdrEthernet; break;
        default: break;
    }
    priv_nextAnchor = {next, at + priv_length};
    return prSuccess;
}

}  // namespace morwick
