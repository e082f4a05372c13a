#include "parser/parser_80211mgmt.h"

#include <cstring>
#include <utility>

namespace morwick {

namespace {
constexpr int32_t kTimestampAt = 0;
constexpr int32_t kBeaconIntervalAt = 8;
constexpr int32_t kCapabilitiesAt = 10;

// Capability bits 0..8 map one to one; bits 10..15 follow them as values 9..14.
constexpr uint16_t kLowCapabilities = 0x01FF;
constexpr int kHighCapabilityShift = 10;
constexpr int kHighCapabilityFirst = capShortSlotTime;

// Tag number, length byte, value.
constexpr int32_t kParamPrefixSize = 2;

// Parameter types with a decoded value.
constexpr uint8_t kTagSSID = 0;
constexpr uint8_t kTagSupportedRates = 1;
constexpr uint8_t kTagDSParameterSet = 3;
constexpr uint8_t kTagTIM = 5;
constexpr uint8_t kTagCountry = 7;
constexpr uint8_t kTagERPInformation = 42;
constexpr uint8_t kTagExtendedRates = 50;

}  // namespace

tParseResult t802dot11ManagementParser::parse() {
    priv_osilayer = 1;
    prot_layersize = 0;
    priv_Timestamp = 0;
    priv_BeaconInterval = 0;
    priv_Capabilities.clear();
    priv_TaggedParams.clear();

    const int32_t h = priv_frameoffset;
    if (!isAvailable(h, kFixedSize)) return prFailUndersize;
    if (priv_SubType != mgmtftBeacon) {
        // Kept out of the walk by the plausibility check; nothing of the body is read.
        priv_nextAnchor = {hdrNoNextHeader, h};
        return prSuccess;
    }
    const uint8_t* p = priv_framedata + h;
    priv_Timestamp = rawLE64(p + kTimestampAt);
    priv_BeaconInterval = rawLE16(p + kBeaconIntervalAt);
    const uint16_t capabilities = rawLE16(p + kCapabilitiesAt);
    priv_Capabilities = t802dot11MgmtCapabilitiesSet::FromMask(static_cast<uint16_t>(
        (capabilities & kLowCapabilities) |
        ((capabilities >> kHighCapabilityShift) << kHighCapabilityFirst)));

    const int32_t end = readTaggedParams(kFixedSize);
    prot_layersize = end;
    priv_nextAnchor = {hdrNoNextHeader, h + end};
    return prSuccess;
}

int32_t t802dot11ManagementParser::readTaggedParams(int32_t Pos) {
    const int64_t h = priv_frameoffset;
    // The last four captured bytes are the frame check sequence and hold no parameters.
    const int64_t fcsAt = int64_t{priv_framelength} - kFCSSize;
    // A parameter header is read only when its value would start before the check
    // sequence, so both its bytes are captured. Every pass moves Pos on by at least two.
    while (h + Pos + kParamPrefixSize < fcsAt) {
        t802dot11TaggedParam param;
        param.ParamType = priv_framedata[h + Pos];
        param.ParamLen = priv_framedata[h + Pos + 1];
        const uint8_t length = param.ParamLen;
        Pos += kParamPrefixSize;
        const auto valueAt = static_cast<int32_t>(h + Pos);
        if (valueAt + length <= fcsAt) decodeValue(param, valueAt);
        // A parameter without a value (an empty SSID among them) is not listed.
        if (length != 0) priv_TaggedParams.push_back(std::move(param));
        Pos += length;
    }
    return Pos;
}

void t802dot11ManagementParser::decodeValue(t802dot11TaggedParam& Param, int32_t At) {
    const uint8_t* value = priv_framedata + At;
    const uint8_t length = Param.ParamLen;
    // The one-byte and fixed-size values are read at their full size whatever the length
    // byte says, so a short value takes bytes of what follows it; bytes past the captured
    // end read as 0.
    auto byteAt = [&](int32_t Index) -> uint8_t {
        return isAvailable(int64_t{At} + Index, 1) ? priv_framedata[At + Index] : 0;
    };
    switch (Param.ParamType) {
        case kTagSSID: {
            const void* zero = std::memchr(value, 0, length);
            const size_t n = zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - value) : length;
            Param.SSID.assign(reinterpret_cast<const char*>(value), n);
            break;
        }
        case kTagSupportedRates: Param.SupportedRates.assign(value, value + length); break;
        case kTagDSParameterSet: Param.CurrentChannel = byteAt(0); break;
        case kTagTIM:
            Param.TrafficIndicationMap = {byteAt(0), byteAt(1), byteAt(2), byteAt(3)};
            break;
        case kTagCountry:
            Param.CountryInformation = {static_cast<uint16_t>(byteAt(0) | (byteAt(1) << 8)), byteAt(2),
                                        byteAt(3), byteAt(4), static_cast<int8_t>(byteAt(5))};
            break;
        case kTagERPInformation: Param.ERPInformation = byteAt(0); break;
        case kTagExtendedRates: Param.ExtendedSupportedRates.assign(value, value + length); break;
        default:
            Param.isUnknown = true;
            Param.UnknownParam.assign(value, value + length);
            break;
    }
}

}  // namespace morwick
