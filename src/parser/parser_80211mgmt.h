#pragma once
// Body of IEEE 802.11 beacon frames: the fixed fields (time stamp, beacon interval,
// capabilities) and the list of tagged parameters after them. The bodies of the other
// management frames are left to the payload.
#include <cstdint>
#include <string>
#include <vector>

#include "base/codes.h"
#include "parser/dot11_types.h"
#include "parser/frameparser.h"

namespace morwick {

// Capability bits 0..8, then bits 10..15 (bit 9 is not kept).
enum t802dot11MgmtCapability : uint8_t {
    capESS, capIBSS, capCFPollable, capCFPollRequest, capPrivacy, capShortPreamble, capPBCC,
    capChannelAgility, capSpectrumManagement, capShortSlotTime, capAutoPowerSafe,
    capRadioMeasurement, capDSSSOFDM, capDelayedBlockAck, capImmediateBlockAck
};
using t802dot11MgmtCapabilitiesSet = tEnumSet<t802dot11MgmtCapability, uint16_t>;

struct t802dot11TrafficIndicationMap {
    uint8_t DTIMCount = 0;
    uint8_t DTIMPeriod = 0;
    uint8_t BitmapControl = 0;
    uint8_t PartialvBitmap = 0;  // the first byte of the partial virtual bitmap

    friend bool operator==(const t802dot11TrafficIndicationMap&,
                           const t802dot11TrafficIndicationMap&) = default;
};

struct t802dot11CountryInformation {
    uint16_t CountryCode = 0;  // the two letters, the first in the low byte
    uint8_t Environment = 0;
    uint8_t FirstChannel = 0;
    uint8_t NumberOfChannels = 0;
    int8_t MaximumPowerLevel = 0;  // dBm

    friend bool operator==(const t802dot11CountryInformation&,
                           const t802dot11CountryInformation&) = default;
};

// One tagged parameter. Only the field of its type is filled; a parameter whose value
// runs into the frame check sequence keeps just its type and length.
struct t802dot11TaggedParam {
    uint8_t ParamType = 0;
    uint8_t ParamLen = 0;
    std::string SSID;  // the bytes as they stand, up to the first zero byte
    std::vector<uint8_t> SupportedRates;
    uint8_t CurrentChannel = 0;
    t802dot11TrafficIndicationMap TrafficIndicationMap;
    t802dot11CountryInformation CountryInformation;
    uint8_t ERPInformation = 0;
    std::vector<uint8_t> ExtendedSupportedRates;
    bool isUnknown = false;
    std::vector<uint8_t> UnknownParam;

    void initialize() { *this = t802dot11TaggedParam{}; }
};
using t802dot11TaggedParamList = std::vector<t802dot11TaggedParam>;

class t802dot11ManagementParser : public tFrameParser {
public:
    // Time stamp, beacon interval and capabilities.
    static constexpr int32_t kFixedSize = 12;
    // The last captured bytes of the frame are taken as its check sequence.
    static constexpr int32_t kFCSSize = 4;

    // SubType is the subtype the 802.11 header parser found for this frame.
    t802dot11ManagementParser(t802dot11FrameSubType SubType, const uint8_t* FrameData,
                              int32_t FrameOffset, int32_t DataLength, int32_t WireLength,
                              int64_t FrameIndex)
        : tFrameParser(FrameData, FrameOffset, DataLength, WireLength, FrameIndex),
          priv_SubType(SubType) {}

    // Only beacon bodies are decoded.
    bool checkIsPlausible() override { return priv_SubType == mgmtftBeacon; }
    // Needs the 12 fixed bytes (else prFailUndersize). A beacon's tagged parameters are
    // read up to the last four captured bytes; the walk ends after them with "no next
    // header", so what is left is trailer. Any other subtype reads nothing more and has
    // LayerSize 0.
    tParseResult parse() override;

    t802dot11FrameSubType SubType() const { return priv_SubType; }
    uint64_t Timestamp() const { return priv_Timestamp; }
    // In time units of 1024 microseconds.
    uint16_t BeaconInterval() const { return priv_BeaconInterval; }
    t802dot11MgmtCapabilitiesSet Capabilities() const { return priv_Capabilities; }
    // The parameters in frame order; parameters of length 0 are not listed.
    const t802dot11TaggedParamList& TaggedParameters() const { return priv_TaggedParams; }

    // Whether destroying this parser would release heap memory.
    bool HoldsHeapMemory() const { return HoldsMessageMemory() || priv_TaggedParams.capacity() != 0; }

private:
    // Reads the parameters from the body offset Pos on; returns the offset after the last
    // one read.
    int32_t readTaggedParams(int32_t Pos);
    // Fills Param's value from the ParamLen bytes at the absolute offset At.
    void decodeValue(t802dot11TaggedParam& Param, int32_t At);

    t802dot11TaggedParamList priv_TaggedParams;
    uint64_t priv_Timestamp = 0;
    uint16_t priv_BeaconInterval = 0;
    t802dot11MgmtCapabilitiesSet priv_Capabilities;
    t802dot11FrameSubType priv_SubType;
};

}  // namespace morwick
