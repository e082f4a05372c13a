#include "parser/parser_geneve.h"

namespace morwick {

namespace {
constexpr int32_t kVersionLengthAt = 0;
constexpr int32_t kProtocolTypeAt = 2;
constexpr uint16_t kFirstEtherType = 0x0600;
constexpr int32_t kVNIWordAt = 4;

// The first byte holds the 2-bit version above the option length in 4-byte words.
constexpr int kVersionShift = 6;
constexpr uint8_t kOptionWordsMask = 0x3F;
constexpr int32_t kOptionWordSize = 4;
// Version 0 is the only one defined.
constexpr uint8_t kFirstByteOfLaterVersions = 0x40;
// The identifier fills the upper 24 bits of its word, a reserved byte the rest.
constexpr int kVNIShift = 8;
}  // namespace

bool tGeneveParser::checkIsPlausible() {
    return isAvailable(priv_frameoffset, kHeaderSize) &&
           u8(priv_frameoffset + kVersionLengthAt) < kFirstByteOfLaterVersions;
}

tParseResult tGeneveParser::parse() {
    priv_osilayer = 3;
    prot_layersize = kHeaderSize;
    if (!isAvailable(priv_frameoffset, kHeaderSize)) return prFailUndersize;
    const int32_t at = priv_frameoffset;
    const uint8_t* h = priv_framedata + at;
    const uint8_t first = h[kVersionLengthAt];
    priv_Version = static_cast<uint8_t>(first >> kVersionShift);
    priv_OptionLength = static_cast<uint16_t>((first & kOptionWordsMask) * kOptionWordSize);
    priv_Flags.clear();
    priv_ProtocolType = rawBE16(h + kProtocolTypeAt);
    priv_VNI = rawBE32(h + kVNIWordAt) >> kVNIShift;
    prot_layersize = kHeaderSize + priv_OptionLength;
    // A protocol type below the first EtherType names nothing the walk may follow (it
    // would be taken for an IP protocol number).
    priv_nextAnchor = {priv_ProtocolType < kFirstEtherType ? hdrInvalid : int32_t{priv_ProtocolType},
                       at + prot_layersize};
    return prSuccess;
}

}  // namespace morwick
