#pragma once
// NTP message parser: the 48-byte header of an NTP packet (leap indicator, version, mode,
// stratum, poll, precision, root delay and dispersion, reference id and the four time
// stamps). Extension fields and the key id / message digest that may follow are not
// decoded; the walk ends after the header and they count as trailer.
#include <cstdint>

#include "base/timestamps.h"
#include "parser/frameparser.h"

namespace morwick {

// Bits 7-6 of the first byte, in wire order.
enum tNTPLeapIndicator : uint8_t { nliNoWarning, nli61Seconds, nli59Seconds, nliUnknown };

// Bits 2-0 of the first byte, in wire order.
enum tNTPMode : uint8_t {
    ntmReserved, ntmSymActive, ntSymPassive, ntmClient, ntmServer, ntmBroadcast,
    ntmNTPControlMsg, ntmReservedPrivate
};

class tNTPParser : public tFrameParser {
public:
    static constexpr int32_t kHeaderSize = 48;
    // Versions 1 and 2 (and the control and private messages that ntpd still sends with
    // version 2) are not decoded.
    static constexpr uint8_t kLowestVersion = 3;

    using tFrameParser::tFrameParser;

    // 48 bytes captured and a version number of at least 3.
    bool checkIsPlausible() override;
    // prFailUndersize when the 48 header bytes are not captured. The walk ends after
    // them (hdrNoNextHeader).
    tParseResult parse() override;

    tNTPLeapIndicator LeapIndicator() const { return priv_LeapIndicator; }
    uint8_t VersionNumber() const { return priv_VersionNumber; }
    tNTPMode NTPMode() const { return priv_NTPMode; }
    uint8_t Stratum() const { return priv_Stratum; }
    // Log2 of the poll interval in seconds, as sent.
    uint8_t Poll() const { return priv_Poll; }
    // Clock precision in seconds (2 to the power of the signed byte sent).
    double Precision() const { return priv_Precision; }
    tNTPShortFormat RootDelay() const { return priv_RootDelay; }
    tNTPShortFormat RootDispersion() const { return priv_RootDispersion; }
    uint32_t ReferenceID() const { return priv_ReferenceID; }
    // The time stamps as date-times; a time stamp of 0 (not set) is 1900-01-01 00:00:00.
    tFrameTimeStamp ReferenceTimestamp() const { return priv_ReferenceTimestamp; }
    tFrameTimeStamp OriginTimestamp() const { return priv_OriginTimestamp; }
    tFrameTimeStamp ReceiveTimestamp() const { return priv_ReceiveTimestamp; }
    tFrameTimeStamp TransmitTimestamp() const { return priv_TransmitTimestamp; }

    // Whether destroying this parser would release heap memory.
    bool HoldsHeapMemory() const { return HoldsMessageMemory(); }

private:
    tNTPLeapIndicator priv_LeapIndicator = nliNoWarning;
    uint8_t priv_VersionNumber = 0;
    tNTPMode priv_NTPMode = ntmReserved;
    uint8_t priv_Stratum = 0;
    uint8_t priv_Poll = 0;
    double priv_Precision = 0.0;
    tNTPShortFormat priv_RootDelay;
    tNTPShortFormat priv_RootDispersion;
    uint32_t priv_ReferenceID = 0;
    tFrameTimeStamp priv_ReferenceTimestamp;
    tFrameTimeStamp priv_OriginTimestamp;
    tFrameTimeStamp priv_ReceiveTimestamp;
    tFrameTimeStamp priv_TransmitTimestamp;
};

}  // namespace morwick
