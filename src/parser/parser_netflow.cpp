/*
 * Decodes NetFlow export packets. parse reads the version word; for version 5 it decodes the
 * 24-byte header with decodeV5Header and then each 48-byte record with decodeV5Record into the
 * record vector, which is cleared at the start of every parse. The header's record count is
 * checked against the captured bytes before any record is reserved or read, so both decoders only
 * see captured bytes. The anonymous-namespace constants give field offsets inside the header and
 * inside one record, and all multi-byte fields are read big-endian.
 */
#include "parser/parser_netflow.h"

namespace morwick {

namespace {
// Version 5 header.
constexpr int32_t kVersionAt = 0;
constexpr int32_t kCountAt = 2;
constexpr int32_t kSysUptimeAt = 4;
constexpr int32_t kUnixSecondsAt = 8;
constexpr int32_t kUnixNanoSecondsAt = 12;
constexpr int32_t kFlowSequenceAt = 16;
constexpr int32_t kEngineTypeAt = 20;
constexpr int32_t kEngineIDAt = 21;
constexpr int32_t kSamplingAt = 22;

// Sampling word: mode in the top two bits, interval in the low 14.
constexpr int kSamplingModeShift = 14;
// For example, sampling word 0x4064 has top bits 01, giving packet-interval mode, and low 14 bits
// 0x0064, giving an interval of 100.
constexpr uint16_t kSamplingIntervalMask = 0x3FFF;
constexpr uint16_t kModePacketInterval = 1;
constexpr uint16_t kModeRandom = 2;

// Version 5 flow record; byte 36 and bytes 46-47 are padding.
constexpr int32_t kSourceAddressAt = 0;
constexpr int32_t kDestinationAddressAt = 4;
constexpr int32_t kNextHopAt = 8;
constexpr int32_t kInputInterfaceAt = 12;
constexpr int32_t kOutputInterfaceAt = 14;
constexpr int32_t kPacketCountAt = 16;
constexpr int32_t kOctetCountAt = 20;
constexpr int32_t kFirstUptimeAt = 24;
constexpr int32_t kLastUptimeAt = 28;
constexpr int32_t kSourcePortAt = 32;
constexpr int32_t kDestinationPortAt = 34;
constexpr int32_t kTCPFlagsAt = 37;
constexpr int32_t kProtocolAt = 38;
constexpr int32_t kToSAt = 39;
constexpr int32_t kSourceASAt = 40;
constexpr int32_t kDestinationASAt = 42;
constexpr int32_t kSourceMaskAt = 44;
constexpr int32_t kDestinationMaskAt = 45;

// Only the top two bits are examined; the value 3, like 0, reads as no sampling.
tNetFlowSamplingMode SamplingModeOf(uint16_t Word) {
    switch (Word >> kSamplingModeShift) {
        case kModePacketInterval: return nfsmPacketInterval;
        case kModeRandom: return nfsmRandom;
        default: return nfsmNone;
    }
}

tIPv4Address AddressAt(const uint8_t* p) {
    tIPv4Address a;
    // Builds the address as a big-endian 32-bit value, so bytes 10, 0, 0, 1 give 0x0A000001.
    a.initialize((uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]);
    return a;
}
}  // namespace

bool tNetFlowParser::checkIsPlausible() {
    // Only version 5 counts as plausible, although parse itself accepts other versions and simply
    // ends the walk.
    return isAvailable(priv_frameoffset, kVersionSize) &&
           be16(priv_frameoffset + kVersionAt) == kVersion5;
}

void tNetFlowParser::decodeV5Header(const uint8_t* h) {
    tNetFlowV5Header& v5 = priv_NetFlowV5Header;
    v5.Version = rawBE16(h + kVersionAt);
    v5.RecordCount = rawBE16(h + kCountAt);
    v5.SystemUptime = rawBE32(h + kSysUptimeAt);
    v5.UnixSeconds = rawBE32(h + kUnixSecondsAt);
    v5.UnixNanoSeconds = rawBE32(h + kUnixNanoSecondsAt);
    v5.FlowSequence = rawBE32(h + kFlowSequenceAt);
    v5.EngineType = h[kEngineTypeAt];
    v5.EngineID = h[kEngineIDAt];
    const uint16_t sampling = rawBE16(h + kSamplingAt);
    v5.SamplingMode = SamplingModeOf(sampling);
    v5.SamplingInterval = sampling & kSamplingIntervalMask;
}

tNetFlowV5Record tNetFlowParser::decodeV5Record(const uint8_t* r) {
    tNetFlowV5Record rec;
    rec.SourceAddress = AddressAt(r + kSourceAddressAt);
    rec.DestinationAddress = AddressAt(r + kDestinationAddressAt);
    rec.NextHop = AddressAt(r + kNextHopAt);
    rec.SNMPInputInterfaceId = rawBE16(r + kInputInterfaceAt);
    rec.SNMPOutputInterfaceId = rawBE16(r + kOutputInterfaceAt);
    rec.FlowPacketCount = rawBE32(r + kPacketCountAt);
    rec.FlowPacketOctets = rawBE32(r + kOctetCountAt);
    rec.FlowFirstSysUptime = rawBE32(r + kFirstUptimeAt);
    rec.FlowLastSysUptime = rawBE32(r + kLastUptimeAt);
    rec.SourcePort = rawBE16(r + kSourcePortAt);
    rec.DestinationPort = rawBE16(r + kDestinationPortAt);
    // The low byte of the TCP flag word (FIN to CWR).
    rec.TCPFlags = WordToTCPFlags(r[kTCPFlagsAt]);
    rec.IPProtocolType = r[kProtocolAt];
    rec.IPToS = r[kToSAt];
    rec.SourceAS = rawBE16(r + kSourceASAt);
    rec.DestinationAS = rawBE16(r + kDestinationASAt);
    rec.SourceMask = r[kSourceMaskAt];
    rec.DestinationMask = r[kDestinationMaskAt];
    return rec;
}

tParseResult tNetFlowParser::parse() {
    priv_osilayer = 5;
    prot_layersize = 0;
    // Cleared first, so records from an earlier frame never survive a parse that fails or stops
    // early.
    priv_NetFlowV5Records.clear();
    const int32_t at = priv_frameoffset;
    if (!isAvailable(at, kVersionSize)) return prFailUndersize;

    priv_NetFlowVersion = be16(at + kVersionAt);
    // Other versions are not decoded: LayerSize stays 0 and the walk ends at the version word
    // itself.
    if (priv_NetFlowVersion != kVersion5) {
        priv_nextAnchor = {hdrNoNextHeader, at};
        return prSuccess;
    }
    if (!isAvailable(at, kV5HeaderSize)) return prFailUndersize;
    decodeV5Header(priv_framedata + at);

    // The count comes from the wire: nothing is reserved for the records until the bytes
    // they need are known to be captured.
    const int32_t count = priv_NetFlowV5Header.RecordCount;
    // RecordCount is at most 65535, so the product is at most 3,145,680 and fits in int32_t; for
    // example, 30 records need 1440 bytes after the header.
    const int32_t recordBytes = count * kV5RecordSize;
    if (!isAvailable(at + kV5HeaderSize, recordBytes)) {
        // A cut export packet: the header stands on its own, the partial records become
        // trailer.
        prot_layersize = kV5HeaderSize;
        priv_nextAnchor = {hdrNoNextHeader, at + prot_layersize};
        return prFailPayloadTruncated;
    }
    // Reserved exactly once, since the count is known and its bytes are already confirmed to be
    // captured.
    priv_NetFlowV5Records.reserve(static_cast<size_t>(count));
    const uint8_t* r = priv_framedata + at + kV5HeaderSize;
    // Record i lies at header start + 24 + 48 * i.
    for (int32_t i = 0; i < count; ++i, r += kV5RecordSize)
        priv_NetFlowV5Records.push_back(decodeV5Record(r));
    // For example, 2 records give a LayerSize of 24 + 96 = 120, and the end anchor sits at byte
    // 120 from the header's start.
    prot_layersize = kV5HeaderSize + recordBytes;
    priv_nextAnchor = {hdrNoNextHeader, at + prot_layersize};
    return prSuccess;
}

}  // namespace morwick
