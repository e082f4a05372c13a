#include "parser/parser_capwap.h"

namespace morwick {

namespace {
constexpr int32_t kPreambleByte = 0;
constexpr int32_t kFragmentIDAt = 4;
constexpr int32_t kFragmentOffsetAt = 6;
constexpr int32_t kFragmentOffsetShift = 3;  // the low 3 bits are reserved

// Fields of the first header word.
constexpr int kHeaderLengthShift = 19;
constexpr int kRadioIDShift = 14;
constexpr int kBindingIDShift = 9;
constexpr uint32_t kFiveBits = 0x1F;

struct tFlagBit {
    uint32_t Bit;
    tCAPWAPHdrFlags Flag;
};
constexpr tFlagBit kFlagBits[] = {
    {1u << 8, cwhfPayloadTypeNative}, {1u << 7, cwhfFragment},
    {1u << 6, cwhfLastFragment},      {1u << 5, cwhfWirelessHeader},
    {1u << 4, cwhfRadioMACHeader},    {1u << 3, cwhfKeepAlive},
};

// The optional fields follow the fixed header, the radio MAC address first, then the
// wireless specific information: each a length byte N, then N bytes, padded to a
// multiple of 4.
// Wireless specific information of this length carries RSSI, SNR and data rate in the
// three bytes after the length byte.
constexpr uint8_t kRadioInfoLength = 4;
constexpr int32_t kRSSIAt = 1;
constexpr int32_t kSNRAt = 2;
constexpr int32_t kDataRateAt = 3;

constexpr int32_t PaddedFieldSize(uint8_t Length) { return (1 + Length + 3) / 4 * 4; }
}  // namespace

bool tCAPWAPParser::checkIsPlausible() {
    return isAvailable(priv_frameoffset, kHeaderSize) &&
           priv_framedata[priv_frameoffset + kPreambleByte] == 0;
}

tParseResult tCAPWAPParser::parse() {
    priv_osilayer = 3;
    prot_layersize = kHeaderSize;
    priv_Version = priv_Type = priv_Headerlength = priv_RadioID = priv_WirelessBindingID = 0;
    priv_HeaderFlags.clear();
    priv_FragmentID = priv_FragmentOffset = 0;
    priv_OptWirelessData = {};
    if (!isAvailable(priv_frameoffset, kHeaderSize)) return prFailUndersize;
    const int32_t at = priv_frameoffset;
    const uint8_t* h = priv_framedata + at;

    priv_Version = static_cast<uint8_t>(h[kPreambleByte] >> 4);
    priv_Type = static_cast<uint8_t>(h[kPreambleByte] & 0x0F);
    const uint32_t word = rawBE32(h);
    priv_Headerlength = static_cast<uint8_t>((word >> kHeaderLengthShift) & kFiveBits);
    priv_RadioID = static_cast<uint8_t>((word >> kRadioIDShift) & kFiveBits);
    priv_WirelessBindingID = static_cast<uint8_t>((word >> kBindingIDShift) & kFiveBits);
    for (const tFlagBit& f : kFlagBits) {
        if (word & f.Bit) priv_HeaderFlags.add(f.Flag);
    }
    priv_FragmentID = rawBE16(h + kFragmentIDAt);
    priv_FragmentOffset = static_cast<uint16_t>(rawBE16(h + kFragmentOffsetAt) >> kFragmentOffsetShift);

    // Each optional field starts where the one before it ends.
    if (priv_HeaderFlags.has(cwhfRadioMACHeader)) {
        if (!isAvailable(at + prot_layersize, 1)) return prFailInvalidValues;
        prot_layersize += PaddedFieldSize(priv_framedata[at + prot_layersize]);
    }
    if (priv_HeaderFlags.has(cwhfWirelessHeader)) {
        const int32_t field = at + prot_layersize;
        if (!isAvailable(field, 1)) return prFailInvalidValues;
        const uint8_t length = priv_framedata[field];
        if (length == kRadioInfoLength) {
            if (!isAvailable(field + kDataRateAt, 1)) return prFailInvalidValues;
            priv_OptWirelessData.WirelessRSSI = static_cast<int8_t>(priv_framedata[field + kRSSIAt]);
            priv_OptWirelessData.WirelessSNR = priv_framedata[field + kSNRAt];
            priv_OptWirelessData.WirelessDataRateMbps = priv_framedata[field + kDataRateAt];
        }
        prot_layersize += PaddedFieldSize(length);
    }

    const int32_t next = priv_HeaderFlags.has(cwhfPayloadTypeNative) ? hdr802dot11Header : hdrEthernet;
    priv_nextAnchor = {next, at + prot_layersize};
    return prSuccess;
}

}  // namespace morwick
