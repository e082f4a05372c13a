#pragma once
// RTPS (the DDS publish-subscribe wire protocol) message parser: the message header with
// version, vendor and GUID prefix, the list of submessages, and of DATA submessages the
// writer, sequence number, inline QoS parameters and either the discovery parameter list
// or the payload bytes. The RTI "NDDSPING" keep-alive message is recognised.
//
// A section parser: the parse master passes the UDP payload length as section length.
// Every read is checked against the section (cut at the captured bytes); lengths from
// the message are not trusted. Submessages and parameters that run past the end of the
// section keep the bytes there are, with Available smaller than their declared length.
#include <cstdint>
#include <vector>

#include "base/codes.h"
#include "parser/frameparser.h"

namespace morwick {

// One parameter of a parameter list (inline QoS, discovery data).
struct tRTPSSerializedDataEntry {
    uint16_t DataType = 0;    // parameter id
    uint16_t DataLength = 0;  // as declared
    uint16_t Available = 0;   // bytes of it within the section
    std::vector<uint8_t> Data;

    void initialize() { *this = tRTPSSerializedDataEntry{}; }
};
using tRTPSSerializedDataList = std::vector<tRTPSSerializedDataEntry>;

struct tRTPSDataMessage {
    uint16_t ExtraFlags = 0;
    uint16_t LenQoS = 0;  // octets to the inline QoS, as declared
    uint32_t ReaderEntity = 0;
    uint32_t WriterEntity = 0;
    uint64_t WriterSeq = 0;
    uint16_t EncapsulationKind = 0;
    uint16_t EncapsulationOpts = 0;
    tRTPSSerializedDataList InlineQoSList;
    std::vector<uint8_t> Data;         // payload of a writer other than the discovery ones
    tRTPSSerializedDataList DataList;  // parameters of a discovery writer

    void initialize() { *this = tRTPSDataMessage{}; }
};

// DATA_FRAG and DATA_BATCH submessages are listed but not decoded: these stay zero.
struct tRTPSDataFragMessage {
    uint16_t ExtraFlags = 0;
    uint16_t LenQoS = 0;
    uint32_t ReaderEntity = 0;
    uint32_t WriterEntity = 0;
    uint64_t WriterSeq = 0;
    uint32_t FragmentStartNum = 0;
    uint16_t FragmentInSubMsg = 0;
    uint16_t FragmentSize = 0;
    uint32_t SampleSize = 0;
    tRTPSSerializedDataList InlineQoSList;
    std::vector<uint8_t> Data;

    void initialize() { *this = tRTPSDataFragMessage{}; }
};

struct tRTPSDataBatchMessage {
    uint16_t ExtraFlags = 0;
    uint16_t LenQoS = 0;
    uint32_t ReaderEntity = 0;
    uint32_t WriterEntity = 0;
    uint64_t BatchSeq = 0;
    uint64_t FirstSample = 0;
    uint32_t OffsetLastSample = 0;
    uint32_t BatchSampleCount = 0;
    uint32_t OctetsToEncapID = 0;

    void initialize() { *this = tRTPSDataBatchMessage{}; }
};

// Flag bit 0 is the submessage's byte order (set: little-endian). Bit 1 is kept as
// rtpsfTimestamp and, in DATA submessages, announces an inline QoS list (the "Q" flag of
// DATA; for INFO_TS the same bit is the "invalidate" flag). Higher bits are dropped.
enum tRTPSSubMessageFlag : uint8_t { rtpsfEndianess, rtpsfTimestamp };
using tRTPSSubMessageFlagSet = tEnumSet<tRTPSSubMessageFlag, uint8_t>;

struct tRTPSSubMessage {
    uint8_t MessageID = 0;
    tRTPSSubMessageFlagSet Flags;
    uint16_t Len = 0;        // octets to the next header, as declared
    uint16_t Available = 0;  // bytes of it within the section
    std::vector<uint8_t> data;
    tRTPSDataMessage DataMessage;  // decoded for DATA submessages only
    tRTPSDataFragMessage DataFragMessage;
    tRTPSDataBatchMessage DataBatchMessage;

    void initialize() { *this = tRTPSSubMessage{}; }
};
using tRTPSSubMessageList = std::vector<tRTPSSubMessage>;

class tRTPSParser : public tSectionParser {
public:
    // "RTPS", version, vendor id: what every message has.
    static constexpr int32_t kMinimumSize = 8;
    // A ping message is this long: the fixed part, then "NDDSPING".
    static constexpr int32_t kPingSize = 16;
    // The fixed part and the 12-byte GUID prefix; submessages follow.
    static constexpr int32_t kHeaderSize = 20;
    static constexpr int32_t kSubMessageHeaderSize = 4;
    static constexpr uint8_t kSubMessageDATA = 0x15;
    static constexpr uint16_t kPIDSentinel = 1;
    // Built-in writers whose DATA carries a parameter list: the SEDP publications and
    // subscriptions writers and the SPDP participant writer.
    static constexpr uint32_t kSEDPPublicationsWriter = 0x3C2;
    static constexpr uint32_t kSEDPSubscriptionsWriter = 0x4C2;
    static constexpr uint32_t kSPDPParticipantWriter = 0x100C2;

    // SectionLength: the UDP payload length.
    tRTPSParser(const uint8_t* FrameData, int32_t FrameOffset, int32_t DataLength,
                int32_t WireLength, int32_t SectionLength, int64_t FrameIndex)
        : tSectionParser(FrameData, FrameOffset, DataLength, WireLength, SectionLength,
                         FrameIndex) {}

    // The UDP parser has already matched "RTPS".
    bool checkIsPlausible() override { return true; }
    // prFailUndersize for fewer than 8 bytes in the section; otherwise prSuccess, the
    // layer taking the whole section and the walk ending after it. LayerSize is the
    // section length either way.
    tParseResult parse() override;

    uint8_t MajorVersion() const { return priv_MajorVersion; }
    uint8_t MinorVersion() const { return priv_MinorVersion; }
    uint16_t VendorID() const { return priv_VendorID; }
    // The GUID prefix as three 32-bit words; zero unless the 20-byte header is there.
    uint32_t GUIDHostID() const { return priv_GUIDHostID; }
    uint32_t GUIDAppID() const { return priv_GUIDAppID; }
    uint32_t GUIDCounter() const { return priv_GUIDCounter; }
    // The submessages that lie wholly within the section, in message order.
    const tRTPSSubMessageList& SubMessages() const { return priv_submessages; }
    bool IsPing() const { return priv_isPing; }

    // Whether destroying this parser would release heap memory.
    bool HoldsHeapMemory() const {
        return HoldsMessageMemory() || priv_submessages.capacity() != 0;
    }

private:
    // Reads submessages from the absolute offset Pos to the end of the section.
    void readSubMessages(int64_t Pos);
    // Decodes the DATA submessage body at P, Len bytes long as declared.
    void readDataMessage(int64_t P, uint16_t Len, tRTPSSubMessageFlagSet Flags,
                         tRTPSDataMessage& Message);
    // The parameter at P; all zero when its 4-byte header is not within the section.
    tRTPSSerializedDataEntry readParameter(int64_t P) const;
    // Up to Count bytes from At, cut at the end of the section (none when At lies past it).
    std::vector<uint8_t> sectionBytes(int64_t At, int64_t Count) const;
    // Bytes within the section from At on (0 when At lies past it).
    int64_t bytesLeft(int64_t At) const;
    // Values within the section; 0 when they are not all there.
    uint16_t sectionLE16(int64_t At) const;
    uint16_t sectionBE16(int64_t At) const;
    uint32_t sectionLE32(int64_t At) const;
    uint32_t sectionBE32(int64_t At) const;

    uint8_t priv_MajorVersion = 0;
    uint8_t priv_MinorVersion = 0;
    uint16_t priv_VendorID = 0;
    uint32_t priv_GUIDHostID = 0;
    uint32_t priv_GUIDAppID = 0;
    uint32_t priv_GUIDCounter = 0;
    tRTPSSubMessageList priv_submessages;
    bool priv_isPing = false;
};

}  // namespace morwick
