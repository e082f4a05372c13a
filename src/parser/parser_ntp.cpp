/*
 * Decodes the fixed 48-byte NTP header in place: checkIsPlausible gates on captured size and
 * version, and parse reads every field from fixed offsets after priv_frameoffset, then ends the
 * protocol walk. Both take the version from bits 5..3 of the first byte through VersionOf.
 */
#include "parser/parser_ntp.h"

#include <cmath>

namespace morwick {

namespace {
constexpr int32_t kFlagsAt = 0;
constexpr int32_t kStratumAt = 1;
constexpr int32_t kPollAt = 2;
constexpr int32_t kPrecisionAt = 3;
constexpr int32_t kRootDelayAt = 4;
constexpr int32_t kRootDispersionAt = 8;
constexpr int32_t kReferenceIDAt = 12;
constexpr int32_t kReferenceTimestampAt = 16;
constexpr int32_t kOriginTimestampAt = 24;
constexpr int32_t kReceiveTimestampAt = 32;
// Each time stamp takes 8 bytes, so the last one ends at byte 48, the header size.
constexpr int32_t kTransmitTimestampAt = 40;

// First byte: leap indicator (2 bits), version (3 bits), mode (3 bits).
constexpr int kLeapShift = 6;
constexpr int kVersionShift = 3;
constexpr uint8_t kThreeBits = 0x07;

// For flags 0x23, (0x23 >> 3) & 7 gives version 4.
uint8_t VersionOf(uint8_t Flags) { return static_cast<uint8_t>((Flags >> kVersionShift) & kThreeBits); }
}  // namespace

bool tNTPParser::checkIsPlausible() {
    return isAvailable(priv_frameoffset, kHeaderSize) &&
           VersionOf(u8(priv_frameoffset + kFlagsAt)) >= kLowestVersion;
}

tParseResult tNTPParser::parse() {
    priv_osilayer = 5;
    // Set before the size check, so an undersized capture still reports the full 48-byte header
    // size.
    prot_layersize = kHeaderSize;
    if (!isAvailable(priv_frameoffset, kHeaderSize)) return prFailUndersize;
    const int32_t at = priv_frameoffset;
    const uint8_t* h = priv_framedata + at;

    const uint8_t flags = h[kFlagsAt];
    // Shifting an 8-bit value right by 6 leaves only the two top bits, so no mask is needed; 0xE3
    // gives 3, nliUnknown.
    priv_LeapIndicator = static_cast<tNTPLeapIndicator>(flags >> kLeapShift);
    priv_VersionNumber = VersionOf(flags);
    // The low three bits, e.g. 0x23 & 7 = 3, ntmClient.
    priv_NTPMode = static_cast<tNTPMode>(flags & kThreeBits);

    priv_Stratum = h[kStratumAt];
    priv_Poll = h[kPollAt];
    // The precision byte is a signed exponent of two (e.g. -20 for about a microsecond).
    priv_Precision = std::ldexp(1.0, static_cast<int8_t>(h[kPrecisionAt]));

    priv_RootDelay = tNTPShortFormat::FromLongWord(rawBE32(h + kRootDelayAt));
    priv_RootDispersion = tNTPShortFormat::FromLongWord(rawBE32(h + kRootDispersionAt));
    priv_ReferenceID = rawBE32(h + kReferenceIDAt);

    // NTP carries its time stamps big-endian: 32 bits of seconds since 1900, then 32 bits
    // of binary fraction.
    priv_ReferenceTimestamp = NTPTimeStampToFrameTimeStamp(be64(at + kReferenceTimestampAt));
    priv_OriginTimestamp = NTPTimeStampToFrameTimeStamp(be64(at + kOriginTimestampAt));
    priv_ReceiveTimestamp = NTPTimeStampToFrameTimeStamp(be64(at + kReceiveTimestampAt));
    priv_TransmitTimestamp = NTPTimeStampToFrameTimeStamp(be64(at + kTransmitTimestampAt));

    // Bytes after the header stay undecoded; the walk stops here.
    priv_nextAnchor = {hdrNoNextHeader, at + kHeaderSize};
    return prSuccess;
}

}  // namespace morwick
