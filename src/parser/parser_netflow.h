#pragma once
// NetFlow export parser: the version word of every export packet, and for version 5 the
// 24-byte header and its fixed-size flow records. Other versions (9, IPFIX) are not
// decoded.
#include <cstdint>
#include <vector>

#include "base/addresses.h"
#include "parser/frameparser.h"
#include "parser/parser_tcp.h"

namespace morwick {

// The top two bits of the sampling word.
enum tNetFlowSamplingMode : uint8_t { nfsmNone, nfsmPacketInterval, nfsmRandom };

struct tNetFlowV5Header {
    uint16_t Version = 0;
    uint16_t RecordCount = 0;
    uint32_t SystemUptime = 0;     // milliseconds since the exporter booted
    uint32_t UnixSeconds = 0;
    uint32_t UnixNanoSeconds = 0;  // residual nanoseconds
    uint32_t FlowSequence = 0;
    uint8_t EngineType = 0;
    uint8_t EngineID = 0;
    tNetFlowSamplingMode SamplingMode = nfsmNone;
    uint16_t SamplingInterval = 0;  // the low 14 bits of the sampling word

    void initialize() { *this = tNetFlowV5Header{}; }
    friend bool operator==(const tNetFlowV5Header&, const tNetFlowV5Header&) = default;
};

struct tNetFlowV5Record {
    tIPv4Address SourceAddress;
    tIPv4Address DestinationAddress;
    tIPv4Address NextHop;
    uint16_t SNMPInputInterfaceId = 0;
    uint16_t SNMPOutputInterfaceId = 0;
    uint32_t FlowPacketCount = 0;
    uint32_t FlowPacketOctets = 0;
    uint32_t FlowFirstSysUptime = 0;
    uint32_t FlowLastSysUptime = 0;
    uint16_t SourcePort = 0;
    uint16_t DestinationPort = 0;
    tTCPFlagSet TCPFlags;  // the cumulative OR of the flow's TCP flags
    uint8_t IPProtocolType = 0;
    uint8_t IPToS = 0;
    uint16_t SourceAS = 0;
    uint16_t DestinationAS = 0;
    uint8_t SourceMask = 0;
    uint8_t DestinationMask = 0;

    void initialize() { *this = tNetFlowV5Record{}; }
};
using tNetFlowV5Array = std::vector<tNetFlowV5Record>;

class tNetFlowParser : public tFrameParser {
public:
    static constexpr int32_t kVersionSize = 2;
    static constexpr uint16_t kVersion5 = 5;
    static constexpr int32_t kV5HeaderSize = 24;
    static constexpr int32_t kV5RecordSize = 48;

    using tFrameParser::tFrameParser;

    // The version word captured and equal to 5.
    bool checkIsPlausible() override;
    // prFailUndersize when the version word, or for version 5 the 24-byte header, is not
    // captured. Any other version reads nothing more (prSuccess, LayerSize 0). A version 5
    // message decodes its header and, when all announced records are captured, the
    // records: LayerSize 24 + 48 per record. When fewer bytes are captured than the
    // records need (a cut export packet), no record is decoded, the layer is the header
    // alone (LayerSize 24) and the result is prFailPayloadTruncated, which the walk takes
    // as success. The walk ends after the layer (hdrNoNextHeader).
    tParseResult parse() override;

    uint16_t NetFlowVersion() const { return priv_NetFlowVersion; }
    const tNetFlowV5Header& NetFlowV5Header() const { return priv_NetFlowV5Header; }
    const tNetFlowV5Array& NetFlowV5Records() const { return priv_NetFlowV5Records; }

    // Whether destroying this parser would release heap memory.
    bool HoldsHeapMemory() const { return HoldsMessageMemory() || priv_NetFlowV5Records.capacity() != 0; }

private:
    // Both read from bytes known to be captured.
    void decodeV5Header(const uint8_t* h);
    static tNetFlowV5Record decodeV5Record(const uint8_t* r);

    uint16_t priv_NetFlowVersion = 0;
    tNetFlowV5Header priv_NetFlowV5Header;
    tNetFlowV5Array priv_NetFlowV5Records;
};

}  // namespace morwick
