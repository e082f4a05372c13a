/*
 * Reads the 4-byte TZSP header, then walks its tag list one tag at a time until the end tag,
 * decoding known tags into fields and recording each seen tag in a set. parse fills the fixed
 * fields and calls parseTaggedFields, which resets every decoded value and hands each
 * length-prefixed tag to decodeTag. The next layer's offset is the header plus the bytes actually
 * walked, while the reported layer size stays at 8.
 */
#include "parser/parser_tzsp.h"

#include <algorithm>

namespace morwick {

namespace {
constexpr int32_t kVersionByte = 0;
constexpr int32_t kTypeByte = 1;
constexpr int32_t kEncapsulationAt = 2;

constexpr uint8_t kSupportedVersion = 1;
constexpr uint16_t kEncapEthernet = 1;
constexpr uint16_t kEncap80211 = 18;

// LayerSize reported for every TZSP header, whatever its tag list takes; the next layer
// is placed through NextAnchor.
constexpr int32_t kReportedLayerSize = 8;

// Tag numbers.
constexpr uint8_t kTagPadding = 0;
constexpr uint8_t kTagEnd = 1;
constexpr uint8_t kTagRawRSSI = 10;
constexpr uint8_t kTagSNR = 11;
constexpr uint8_t kTagDataRate = 12;
constexpr uint8_t kTagTimestamp = 13;
constexpr uint8_t kTagContentionFree = 15;
constexpr uint8_t kTagDecrypted = 16;
constexpr uint8_t kTagFCSError = 17;
constexpr uint8_t kTagRXChannel = 18;
constexpr uint8_t kTagPacketCount = 40;
constexpr uint8_t kTagRXFrameLength = 41;
constexpr uint8_t kTagWLANRadioHdrSerial = 60;

// Tags other than padding and end: tag byte, length byte, value.
constexpr int32_t kTagPrefixSize = 2;

struct tRateCode {
    uint8_t Code;
    double Mbps;
};
// Searched linearly by TZSPRateCodeToMbps; a code not listed here gives 0.0.
constexpr tRateCode kRateCodes[] = {
    {2, 1.0},    {4, 2.0},    {10, 1.0},   {11, 5.5},   {12, 6.0},   {18, 9.0},
    {20, 2.0},   {22, 11.0},  {24, 12.0},  {36, 18.0},  {44, 22.0},  {48, 24.0},
    {55, 5.5},   {66, 33.0},  {72, 36.0},  {96, 48.0},  {108, 54.0}, {110, 11.0},
};

int16_t SignedBE16(const uint8_t* p) {
    // Two big-endian bytes read as two's complement, so bytes FF FE give -2.
    return static_cast<int16_t>(static_cast<uint16_t>((p[0] << 8) | p[1]));
}
// A one- or two-byte signed value (RSSI, SNR); false for any other length.
bool ReadSignedLevel(const uint8_t* Value, uint8_t Length, int16_t& Out) {
    if (Length == 1) {
        // A single byte is sign-extended, so 0xF6 gives -10.
        Out = static_cast<int8_t>(Value[0]);
        return true;
    }
    if (Length == 2) {
        Out = SignedBE16(Value);
        return true;
    }
    return false;
}
}  // namespace

double TZSPRateCodeToMbps(uint8_t Code) {
    for (const tRateCode& r : kRateCodes) {
        if (r.Code == Code) return r.Mbps;
    }
    return 0.0;
}

// Stricter than parse, which folds an out-of-range type into tzspReceivedTagList and maps an
// unknown encapsulation to 0; this check rejects both.
bool tTZSPParser::checkIsPlausible() {
    if (!isAvailable(priv_frameoffset, kHeaderSize)) return false;
    const uint8_t* h = priv_framedata + priv_frameoffset;
    const uint16_t encap = rawBE16(h + kEncapsulationAt);
    return h[kVersionByte] == kSupportedVersion && h[kTypeByte] <= tzspPortOpener &&
           (encap == kEncapEthernet || encap == kEncap80211);
}

tParseResult tTZSPParser::parse() {
    priv_osilayer = 3;
    // Set before any check, so even a failed parse reports 8 as its layer size.
    prot_layersize = kReportedLayerSize;
    if (!isAvailable(priv_frameoffset, kHeaderSize)) return prFailUndersize;
    const uint8_t* h = priv_framedata + priv_frameoffset;
    priv_Version = h[kVersionByte];
    const uint8_t type = h[kTypeByte];
    priv_TZSPType = type <= tzspPortOpener ? static_cast<tTZSPType>(type) : tzspReceivedTagList;
    switch (rawBE16(h + kEncapsulationAt)) {
        case kEncapEthernet: priv_EncapsulatedProtocol = hdrEthernet; break;
        case kEncap80211: priv_EncapsulatedProtocol = hdr802dot11Header; break;
        // With encapsulation 0 the next anchor names header type 0.
        default: priv_EncapsulatedProtocol = 0; break;
    }
    // On failure parse returns before setting the next anchor.
    const tParseResult result = parseTaggedFields();
    if (result != prSuccess) return result;
    // Example: header at offset 20, then padding (1 byte), an RSSI tag of length 1 (3 bytes) and
    // the end tag (1 byte); the total is 5, so the carried frame starts at 20 + 4 + 5 = 29.
    priv_nextAnchor = {priv_EncapsulatedProtocol,
                       priv_frameoffset + kHeaderSize + priv_TaggedFieldTotalLength};
    return prSuccess;
}

tParseResult tTZSPParser::parseTaggedFields() {
    // Every decoded value is reset first, so a tag absent from this list reads as zero, false or
    // empty.
    priv_TaggedFields.clear();
    priv_TaggedFieldTotalLength = 0;
    priv_RawRSSI = priv_SNR = 0;
    priv_DataRate = 0;
    priv_Timestamp = 0;
    priv_ContentionFree = priv_Decrypted = priv_FCSError = false;
    priv_RXChannel = 0;
    priv_PacketCount = 0;
    priv_RXFrameLength = 0;
    priv_WLANRadioHDRSerial = {};

    const int32_t start = priv_frameoffset + kHeaderSize;
    int32_t pos = start;
    // Every pass consumes at least one captured byte, so the walk ends at the latest at
    // the end of the captured bytes.
    for (;;) {
        // Running out of captured bytes before an end tag fails the whole header as undersize.
        if (!isAvailable(pos, 1)) return prFailUndersize;
        const uint8_t tag = priv_framedata[pos];
        if (tag == kTagPadding || tag == kTagEnd) {
            priv_TaggedFields.add(tag == kTagPadding ? tzfPadding : tzfEnd);
            ++pos;
            // The total is kept current after each tag, so it counts the bytes walked even when a
            // later tag fails.
            priv_TaggedFieldTotalLength = pos - start;
            if (tag == kTagEnd) return prSuccess;
            continue;
        }
        if (!isAvailable(pos, kTagPrefixSize)) return prFailUndersize;
        const uint8_t length = priv_framedata[pos + 1];
        // The length byte allows up to 255 value bytes, so up to 257 bytes must be captured from
        // pos.
        if (!isAvailable(pos, kTagPrefixSize + length)) return prFailUndersize;
        const bool valid = decodeTag(tag, priv_framedata + pos + kTagPrefixSize, length);
        // The position and total advance before the validity check, so a malformed tag's bytes are
        // still counted in TaggedFieldTotalLength.
        pos += kTagPrefixSize + length;
        priv_TaggedFieldTotalLength = pos - start;
        if (!valid) return prFailInvalidValues;
    }
}

// Each known tag is added to the set before its length is checked, so a malformed tag still shows
// in TaggedFields; unknown tags are never recorded.
bool tTZSPParser::decodeTag(uint8_t Tag, const uint8_t* Value, uint8_t Length) {
    switch (Tag) {
        case kTagRawRSSI:
            priv_TaggedFields.add(tzfRawRSSI);
            return ReadSignedLevel(Value, Length, priv_RawRSSI);
        case kTagSNR:
            priv_TaggedFields.add(tzfSNR);
            return ReadSignedLevel(Value, Length, priv_SNR);
        case kTagDataRate:
            priv_TaggedFields.add(tzfDataRate);
            if (Length != 1) return false;
            priv_DataRate = TZSPRateCodeToMbps(Value[0]);
            return true;
        case kTagTimestamp:
            priv_TaggedFields.add(tzfTimestamp);
            if (Length != 4) return false;
            priv_Timestamp = rawBE32(Value);
            return true;
        case kTagContentionFree:
            priv_TaggedFields.add(tzfContentionFree);
            if (Length != 1) return false;
            priv_ContentionFree = Value[0] == 0;
            return true;
        case kTagDecrypted:
            priv_TaggedFields.add(tzfDecrypted);
            if (Length != 1) return false;
            priv_Decrypted = Value[0] == 0;
            return true;
        case kTagFCSError:
            priv_TaggedFields.add(tzfFCSError);
            if (Length != 1) return false;
            priv_FCSError = Value[0] != 0;
            return true;
        case kTagRXChannel:
            priv_TaggedFields.add(tzfRXChannel);
            if (Length != 1) return false;
            // The channel byte is read as signed.
            priv_RXChannel = static_cast<int8_t>(Value[0]);
            return true;
        case kTagPacketCount:
            priv_TaggedFields.add(tzfPacketCount);
            if (Length != 4) return false;
            priv_PacketCount = rawBE32(Value);
            return true;
        case kTagRXFrameLength:
            priv_TaggedFields.add(tzfRXFrameLength);
            if (Length != 2) return false;
            priv_RXFrameLength = rawBE16(Value);
            return true;
        case kTagWLANRadioHdrSerial:
            priv_TaggedFields.add(tzfWLANRadioHDRSerial);
            // The span points into the frame bytes rather than holding a copy.
            priv_WLANRadioHDRSerial = {Value, static_cast<size_t>(std::min<int32_t>(Length, kMaxSerialLength))};
            return true;
        default:
            // Unknown tags are skipped by their length.
            return true;
    }
}

}  // namespace morwick
