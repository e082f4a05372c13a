#pragma once
// CAPWAP data channel header: an 8-byte fixed part, optionally followed by the radio MAC
// address field and the wireless specific information, then the carried frame, which
// is an IEEE 802.11 frame in native format or an Ethernet frame otherwise.
#include <cstdint>

#include "base/codes.h"
#include "parser/frameparser.h"

namespace morwick {

// Per-packet radio values of the IEEE 802.11 wireless specific information.
struct tCAPWAPWirelessData {
    int8_t WirelessRSSI = 0;
    uint8_t WirelessSNR = 0;
    uint8_t WirelessDataRateMbps = 0;

    friend constexpr bool operator==(const tCAPWAPWirelessData&, const tCAPWAPWirelessData&) = default;
};

enum tCAPWAPHdrFlags : uint8_t {
    cwhfPayloadTypeNative,  // T
    cwhfFragment,           // F
    cwhfLastFragment,       // L
    cwhfWirelessHeader,     // W
    cwhfRadioMACHeader,     // M
    cwhfKeepAlive,          // K
};
using tCAPWAPHdrFlagSet = tEnumSet<tCAPWAPHdrFlags, uint8_t>;

class tCAPWAPParser : public tFrameParser {
public:
    static constexpr int32_t kHeaderSize = 8;

    using tFrameParser::tFrameParser;

    // Eight bytes captured and the preamble byte zero (version 0, type 0).
    bool checkIsPlausible() override;
    // Needs the fixed header (else prFailUndersize). A flagged optional field whose
    // length byte, or whose radio values, are not captured gives prFailInvalidValues.
    // LayerSize counts the optional fields by their length bytes, also beyond the
    // captured bytes.
    tParseResult parse() override;

    uint8_t Version() const { return priv_Version; }
    uint8_t CAPWAPType() const { return priv_Type; }
    // In 4-byte words, as it stands in the header; LayerSize does not rely on it.
    uint8_t HeaderLength() const { return priv_Headerlength; }
    uint8_t RadioID() const { return priv_RadioID; }
    uint8_t WirelessBindingID() const { return priv_WirelessBindingID; }
    tCAPWAPHdrFlagSet HeaderFlags() const { return priv_HeaderFlags; }
    uint16_t FragmentID() const { return priv_FragmentID; }
    uint16_t FragmentOffset() const { return priv_FragmentOffset; }
    tCAPWAPWirelessData OptionalWirelessData() const { return priv_OptWirelessData; }

private:
    uint8_t priv_Version = 0;
    uint8_t priv_Type = 0;
    uint8_t priv_Headerlength = 0;
    uint8_t priv_RadioID = 0;
    uint8_t priv_WirelessBindingID = 0;
    tCAPWAPHdrFlagSet priv_HeaderFlags;
    uint16_t priv_FragmentID = 0;
    uint16_t priv_FragmentOffset = 0;
    tCAPWAPWirelessData priv_OptWirelessData;
};

}  // namespace morwick
