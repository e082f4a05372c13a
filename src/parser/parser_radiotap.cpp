#include "parser/parser_radiotap.h"

#include <algorithm>
#include <iterator>

namespace morwick {

namespace {
constexpr int32_t kVersionByte = 0;
constexpr int32_t kLengthAt = 2;
constexpr int32_t kPresentAt = 4;
constexpr int32_t kPresentWordSize = 4;

// Present word bits that are not numbered like their flag: 18..21 give rtChannelPlus ..
// rtVHTinformation, 29..31 give rtRadioNSTapNext .. rtExt; 15..17 and 22..28 are dropped.
constexpr uint32_t kLowBitsMask = 0x7FFF;  // bits 0..14 map one to one
constexpr int kHTBlockShift = 18;
constexpr uint32_t kHTBlockMask = 0xF;
constexpr int kNamespaceShift = 29;
constexpr uint32_t kNamespaceMask = 0x7;
constexpr uint32_t kExtBit = 1u << 31;

// Channel flags: bits 4..15 are kept as the set's values 0..11.
constexpr int kChannelFlagShift = 4;

// The field layout follows radiotap's own rules rather than packing the decoded fields
// back to back: every field starts at a multiple of its alignment, counted from the
// start of the radiotap header; the hopping field takes two bytes (hop set, hop
// pattern; FHSS keeps the hop set); the present fields that are not decoded but come
// before a decoded one (the TX attenuations and the TX power) are stepped over with
// their size and alignment; and every extension present word is passed over while bit
// 31 is set. So the decoded values are the ones other radiotap readers show for the
// same bytes. Only the fields of the first present word are decoded; the next layer
// starts at HeaderLength whatever the fields hold.
struct tFieldLayout {
    uint8_t Size;
    uint8_t Align;
};
constexpr tFieldLayout kFieldLayouts[] = {
    {8, 8},  // rtTSFT
    {1, 1},  // rtFlags
    {1, 1},  // rtRate
    {4, 2},  // rtChannel: frequency, flags
    {2, 2},  // rtFHSS: hop set, hop pattern
    {1, 1},  // rtdBmAntennaSignal
    {1, 1},  // rtdBmAntennaNoise
    {2, 2},  // rtLockQuality
    {2, 2},  // rtTXAttenuation (stepped over)
    {2, 2},  // rtdbTXAttenuation (stepped over)
    {1, 1},  // rtdBmTXPower (stepped over)
    {1, 1},  // rtAntenna
    {1, 1},  // rtdbAntennaSignal
    {1, 1},  // rtdbAntennaNoise: the last decoded field
};
static_assert(std::size(kFieldLayouts) == rtdbAntennaNoise + 1);

}  // namespace

tParseResult t802dot11RadioTapParser::parse() {
    priv_osilayer = 1;
    prot_layersize = kFixedSize;
    priv_Version = 0;
    priv_HeaderLen = 0;
    priv_HeaderFlags.clear();
    priv_optTSFT = 0;
    priv_optFlags.clear();
    priv_optDataRateMbps = 0;
    priv_optChannelFrequency = 0;
    priv_optChannelFlags.clear();
    priv_FHSS = 0;
    priv_optdbmAntennaSignal = priv_optdbmAntennaNoise = 0;
    priv_optSignalQuality = 0;
    priv_optAntennaIndex = 0;
    priv_optdbAntennaSignal = priv_optdbAntennaNoise = 0;

    const int32_t h = priv_frameoffset;
    if (!isAvailable(h, kFixedSize)) return prFailUndersize;
    const uint8_t* p = priv_framedata + h;
    priv_Version = p[kVersionByte];
    priv_HeaderLen = rawLE16(p + kLengthAt);
    const uint32_t present = rawLE32(p + kPresentAt);
    priv_HeaderFlags = t802dot11HeaderFlagSet::FromMask(
        (present & kLowBitsMask) | (((present >> kHTBlockShift) & kHTBlockMask) << rtChannelPlus) |
        (((present >> kNamespaceShift) & kNamespaceMask) << rtRadioNSTapNext));
    // The header length counts the fixed part: a smaller one is impossible and would put
    // the 802.11 header inside this one, so the header is taken as implausible.
    if (priv_HeaderLen < kFixedSize) return prFailInvalidValues;

    // Present words and fields are read only within the header and the captured bytes.
    const int32_t limit =
        static_cast<int32_t>(std::min<int64_t>(int64_t{h} + priv_HeaderLen, priv_framelength));
    int32_t pos = h + kPresentAt;
    bool fieldsReachable = true;
    for (uint32_t word = present; word & kExtBit;) {
        pos += kPresentWordSize;
        if (pos + kPresentWordSize > limit) {
            fieldsReachable = false;
            break;
        }
        word = rawLE32(priv_framedata + pos);
    }
    if (fieldsReachable) readFields(pos + kPresentWordSize, limit);

    prot_layersize = priv_HeaderLen;
    priv_nextAnchor = {hdr802dot11Header, h + priv_HeaderLen};
    return prSuccess;
}

void t802dot11RadioTapParser::readFields(int32_t Pos, int32_t Limit) {
    const int32_t h = priv_frameoffset;
    for (uint8_t bit = rtTSFT; bit <= rtdbAntennaNoise; ++bit) {
        const auto flag = static_cast<t802dot11HeaderFlag>(bit);
        if (!priv_HeaderFlags.has(flag)) continue;
        const tFieldLayout field = kFieldLayouts[bit];
        const int32_t relative = Pos - h;
        Pos = h + (relative + field.Align - 1) / field.Align * field.Align;
        // A field cut off by the header length or the capture ends the walk; the values
        // read before it stay.
        if (Pos + field.Size > Limit) return;
        int32_t at = Pos;
        switch (flag) {
            case rtTSFT: priv_optTSFT = readInt64(at, false, true); break;
            case rtFlags: priv_optFlags = t802dot11OptionalFlagSet::FromMask(readByte(at)); break;
            case rtRate: priv_optDataRateMbps = readByte(at) * 500 / 1000.0; break;
            case rtChannel:
                priv_optChannelFrequency = readWord(at, false, true);
                priv_optChannelFlags = t802dot11OptionalChannelTypeFlagSet::FromMask(
                    static_cast<uint16_t>(readWord(at, false, true) >> kChannelFlagShift));
                break;
            case rtFHSS: priv_FHSS = readByte(at); break;
            case rtdBmAntennaSignal: priv_optdbmAntennaSignal = static_cast<int8_t>(readByte(at)); break;
            case rtdBmAntennaNoise: priv_optdbmAntennaNoise = static_cast<int8_t>(readByte(at)); break;
            case rtLockQuality: priv_optSignalQuality = readWord(at, false, true); break;
            case rtAntenna: priv_optAntennaIndex = readByte(at); break;
            case rtdbAntennaSignal: priv_optdbAntennaSignal = static_cast<int8_t>(readByte(at)); break;
            case rtdbAntennaNoise: priv_optdbAntennaNoise = static_cast<int8_t>(readByte(at)); break;
            default: break;  // present but not decoded: only stepped over
        }
        Pos += field.Size;
    }
}

}  // namespace morwick
