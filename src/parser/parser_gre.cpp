#include "parser/parser_gre.h"

namespace morwick {

namespace {
constexpr int32_t kFlagWordAt = 0;
constexpr int32_t kProtocolTypeAt = 2;

constexpr uint16_t kChecksumBit = 0x8000;
constexpr uint16_t kRoutingBit = 0x4000;
constexpr uint16_t kKeyBit = 0x2000;
constexpr uint16_t kSequenceBit = 0x1000;
constexpr uint16_t kStrictSourceRouteBit = 0x0800;
constexpr int kRecursionShift = 8;
constexpr uint16_t kRecursionMask = 0x07;
constexpr int kFlagsShift = 3;
constexpr uint16_t kFlagsMask = 0x1F;
constexpr uint16_t kVersionMask = 0x07;
// Enhanced GRE (PPTP) is version 1; the top bit of its flags announces an acknowledgement.
constexpr uint8_t kEnhancedVersion = 1;
constexpr uint16_t kAcknowledgementBit = 0x0080;
constexpr uint16_t kFirstEtherType = 0x0600;
}  // namespace

tParseResult tGREParser::parse() {
    priv_osilayer = 3;
    prot_layersize = kHeaderSize;
    priv_checksum = 0;
    priv_key = 0;
    priv_sequence = 0;
    priv_acknowledgement = 0;
    if (!isAvailable(priv_frameoffset, kHeaderSize)) return prFailUndersize;
    const int32_t at = priv_frameoffset;
    const uint8_t* h = priv_framedata + at;
    const uint16_t w = rawBE16(h + kFlagWordAt);
    priv_ChecksumPresent = (w & kChecksumBit) != 0;
    priv_RoutingPresent = (w & kRoutingBit) != 0;
    priv_KeyPresent = (w & kKeyBit) != 0;
    priv_SequencePresent = (w & kSequenceBit) != 0;
    priv_strictSourceRoute = (w & kStrictSourceRouteBit) != 0;
    priv_recursioncontrol = static_cast<uint8_t>((w >> kRecursionShift) & kRecursionMask);
    priv_flags = static_cast<uint8_t>((w >> kFlagsShift) & kFlagsMask);
    priv_versionnumber = static_cast<uint8_t>(w & kVersionMask);
    priv_protocoltype = rawBE16(h + kProtocolTypeAt);
    // In version 0 the bit is one of the reserved flags.
    priv_AcknowledgementPresent = priv_versionnumber == kEnhancedVersion && (w & kAcknowledgementBit) != 0;

    // GRE's optional fields follow in a fixed order, four bytes each: checksum (its upper
    // half; the lower half is the offset of the routing information), key, sequence and
    // (version 1) acknowledgement.
    const int32_t fields = int32_t{priv_ChecksumPresent} + int32_t{priv_KeyPresent} +
                           int32_t{priv_SequencePresent} + int32_t{priv_AcknowledgementPresent};
    const int32_t size = kHeaderSize + fields * kOptionalFieldSize;
    if (!isAvailable(at, size)) return prFailUndersize;
    int32_t field = at + kHeaderSize;
    if (priv_ChecksumPresent) {
        priv_checksum = be16(field);
        field += kOptionalFieldSize;
    }
    if (priv_KeyPresent) {
        priv_key = be32(field);
        field += kOptionalFieldSize;
    }
    if (priv_SequencePresent) {
        priv_sequence = be32(field);
        field += kOptionalFieldSize;
    }
    if (priv_AcknowledgementPresent) priv_acknowledgement = be32(field);
    prot_layersize = size;

    // The source route entries are not decoded, so what follows them cannot be found. A
    // protocol type below the first EtherType names nothing the walk may follow (it would
    // be taken for an IP protocol number).
    const int32_t next =
        priv_RoutingPresent || priv_protocoltype < kFirstEtherType ? hdrInvalid : int32_t{priv_protocoltype};
    priv_nextAnchor = {next, at + size};
    return prSuccess;
}

}  // namespace morwick
