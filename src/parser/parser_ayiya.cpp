#include "parser/parser_ayiya.h"

namespace morwick {

namespace {
// Byte positions within the fixed header.
constexpr int32_t kIdentityByte = 0;   // identity length code (high nibble), type (low)
constexpr int32_t kSignatureByte = 1;  // signature length code (high nibble), hash (low)
constexpr int32_t kOperationByte = 2;  // authentication method (high nibble), opcode (low)
constexpr int32_t kNextHeaderByte = 3;
constexpr int32_t kEpochTimeAt = 4;

constexpr uint8_t kHighestKnownType = 2;   // identity type and hash method
constexpr uint8_t kOpCodeReservedBit = 0x08;
constexpr uint8_t kFirstUnknownAuth = 0x30;  // authentication method 3 in the high nibble
constexpr uint8_t kHighestOpCode = aocQueryResp;
constexpr uint16_t kSignatureUnit = 4;     // the signature length counts 4-byte words

constexpr uint8_t HighNibble(uint8_t b) { return static_cast<uint8_t>(b >> 4); }
constexpr uint8_t LowNibble(uint8_t b) { return static_cast<uint8_t>(b & 0x0F); }
}  // namespace

bool tAYIYAParser::checkIsPlausible() {
    priv_osilayer = 3;
    if (!isAvailable(priv_frameoffset, kHeaderSize)) return false;
    const uint8_t* h = priv_framedata + priv_frameoffset;
    const uint8_t op = h[kOperationByte];
    return (op & kOpCodeReservedBit) == 0 && LowNibble(h[kIdentityByte]) <= kHighestKnownType &&
           LowNibble(h[kSignatureByte]) <= kHighestKnownType && op < kFirstUnknownAuth;
}

tParseResult tAYIYAParser::parse() {
    priv_osilayer = 3;
    priv_Identity = {};
    priv_signature = {};
    if (!isAvailable(priv_frameoffset, kHeaderSize)) return prFailUndersize;
    const int32_t at = priv_frameoffset;
    const uint8_t* h = priv_framedata + at;

    priv_IDLen = static_cast<uint16_t>(1u << HighNibble(h[kIdentityByte]));
    const uint8_t idType = LowNibble(h[kIdentityByte]);
    priv_IDType = idType <= aitASCII ? static_cast<tAYIYAIDType>(idType) : aitNone;
    priv_SigLen = static_cast<uint16_t>(HighNibble(h[kSignatureByte]) * kSignatureUnit);
    const uint8_t hash = LowNibble(h[kSignatureByte]);
    priv_HshMeth = hash <= ahmSHA1 ? static_cast<tAYIYAHashMethod>(hash) : ahmNoHash;
    const uint8_t auth = HighNibble(h[kOperationByte]);
    priv_AuthMeth = auth <= aamPubKey ? static_cast<tAYIYAAuthenticationMethod>(auth) : aamNoAuth;
    // Codes above the last known one (the reserved bit set) leave the no-operation code.
    const uint8_t op = LowNibble(h[kOperationByte]);
    priv_OpCode = op <= kHighestOpCode ? static_cast<tAYIYAOperationCode>(op) : aocNOP;
    priv_EpochTime = rawBE32(h + kEpochTimeAt);
    prot_layersize = kHeaderSize + priv_IDLen + priv_SigLen;

    const int32_t identityAt = at + kHeaderSize;
    const int32_t signatureAt = identityAt + priv_IDLen;
    if (!isAvailable(identityAt, priv_IDLen) || !isAvailable(signatureAt, priv_SigLen)) {
        return prFailInvalidValues;
    }
    priv_Identity = {priv_framedata + identityAt, priv_IDLen};
    priv_signature = {priv_framedata + signatureAt, priv_SigLen};
    priv_nextAnchor = {h[kNextHeaderByte], at + prot_layersize};
    return prSuccess;
}

}  // namespace morwick
