#pragma once
// Radiotap capture header (link type 127): version, header length and the present words,
// then the radio values of the captured IEEE 802.11 frame, which follows the header.
// The values from the time stamp up to the dB antenna noise are decoded; the fields
// after them are only counted in the header length.
#include <cstdint>

#include "base/codes.h"
#include "parser/frameparser.h"

namespace morwick {

// Bits of the present word: bit n is value n up to rtRXflags, then bits 18 to 21 and 29
// to 31.
enum t802dot11HeaderFlag : uint8_t {
    rtTSFT, rtFlags, rtRate, rtChannel, rtFHSS, rtdBmAntennaSignal, rtdBmAntennaNoise,
    rtLockQuality, rtTXAttenuation, rtdbTXAttenuation, rtdBmTXPower, rtAntenna,
    rtdbAntennaSignal, rtdbAntennaNoise, rtRXflags, rtChannelPlus, rtHTinformation,
    rtAMPDUStatus, rtVHTinformation, rtRadioNSTapNext, rtVendorNSNext, rtExt
};
using t802dot11HeaderFlagSet = tEnumSet<t802dot11HeaderFlag, uint32_t>;

// Bits of the flags field.
enum t802dot11OptionalFlag : uint8_t {
    rtofCFP, rtofPreamble, rtofWEP, rtofFragmentation, rtofFCSAtEnd, rtofDataPad, rtofBadFCS,
    rtofShortGI
};
using t802dot11OptionalFlagSet = tEnumSet<t802dot11OptionalFlag, uint8_t>;

// Bits 4 to 15 of the channel flags (the low four bits are not kept).
enum t802dot11OptionalChannelTypeFlag : uint8_t {
    rtcfTurbo, rtcfCCK, rtcfOFDM, rtcf2GHZ, rtcf5GHz, rtcfPassive, rtcfDynCCKOFDM, rtcfGFSK,
    rtcfGSM, rtcfStaticTurbo, rtcfHalfRate, rtcfQuarterRate
};
using t802dot11OptionalChannelTypeFlagSet = tEnumSet<t802dot11OptionalChannelTypeFlag, uint16_t>;

class t802dot11RadioTapParser : public tFrameParser {
public:
    // Version, pad, length and the first present word.
    static constexpr int32_t kFixedSize = 8;

    using tFrameParser::tFrameParser;

    // Any bytes can start a radiotap header; a bad length is found by parse.
    bool checkIsPlausible() override { return true; }
    // Needs the fixed 8 bytes (else prFailUndersize); a header length below 8 gives
    // prFailInvalidValues. A field that does not fit in the captured header ends the
    // field walk without failing the parse. The 802.11 header follows at HeaderLength,
    // also when that lies past the captured bytes.
    tParseResult parse() override;

    uint8_t Version() const { return priv_Version; }
    // Length of the whole radiotap header, fields included.
    uint16_t HeaderLength() const { return priv_HeaderLen; }
    // The fields present, from the first present word.
    t802dot11HeaderFlagSet HeaderFlags() const { return priv_HeaderFlags; }
    uint64_t TSFT() const { return priv_optTSFT; }
    t802dot11OptionalFlagSet OptionalFlags() const { return priv_optFlags; }
    double DataRateMBps() const { return priv_optDataRateMbps; }
    uint16_t ChannelFrequency() const { return priv_optChannelFrequency; }
    t802dot11OptionalChannelTypeFlagSet ChannelFlags() const { return priv_optChannelFlags; }
    // The hop set, the first byte of the hopping field.
    uint8_t FHSS() const { return priv_FHSS; }
    int8_t dbmAntennaSignal() const { return priv_optdbmAntennaSignal; }
    int8_t dbmAntennaNoise() const { return priv_optdbmAntennaNoise; }
    uint16_t SignalQuality() const { return priv_optSignalQuality; }
    uint8_t Antenna() const { return priv_optAntennaIndex; }
    int8_t dbAntennaSignal() const { return priv_optdbAntennaSignal; }
    int8_t dbAntennaNoise() const { return priv_optdbAntennaNoise; }

    // Whether destroying this parser would release heap memory.
    bool HoldsHeapMemory() const { return HoldsMessageMemory(); }

private:
    // Decodes the fields of the first present word that lie before Limit (an absolute
    // offset), starting at the absolute offset Pos.
    void readFields(int32_t Pos, int32_t Limit);

    uint64_t priv_optTSFT = 0;
    double priv_optDataRateMbps = 0;
    t802dot11HeaderFlagSet priv_HeaderFlags;
    uint16_t priv_HeaderLen = 0;
    uint16_t priv_optChannelFrequency = 0;
    t802dot11OptionalChannelTypeFlagSet priv_optChannelFlags;
    uint16_t priv_optSignalQuality = 0;
    uint8_t priv_Version = 0;
    t802dot11OptionalFlagSet priv_optFlags;
    uint8_t priv_FHSS = 0;
    int8_t priv_optdbmAntennaSignal = 0;
    int8_t priv_optdbmAntennaNoise = 0;
    uint8_t priv_optAntennaIndex = 0;
    int8_t priv_optdbAntennaSignal = 0;
    int8_t priv_optdbAntennaNoise = 0;
};

}  // namespace morwick
