#pragma once
// TZSP (TaZmen Sniffer Protocol) header: version, type and encapsulation in 4 bytes, then
// a list of tagged fields with the radio values of the carried frame, ended by the end
// tag; the carried Ethernet or IEEE 802.11 frame follows.
#include <cstdint>
#include <span>

#include "base/codes.h"
#include "parser/frameparser.h"

namespace morwick {

enum tTZSPType : uint8_t {
    tzspReceivedTagList, tzspPacketForTransmit, tzspReserved, tzspConfiguration, tzspKeepalive,
    tzspPortOpener
};

enum tTZSPTaggedField : uint8_t {
    tzfPadding, tzfEnd, tzfRawRSSI, tzfSNR, tzfDataRate, tzfTimestamp, tzfContentionFree,
    tzfDecrypted, tzfFCSError, tzfRXChannel, tzfPacketCount, tzfRXFrameLength,
    tzfWLANRadioHDRSerial
};
using tTZSPTaggedFieldSet = tEnumSet<tTZSPTaggedField, uint16_t>;

// Rate code of the data rate tag in megabits per second; 0 for an unknown code.
double TZSPRateCodeToMbps(uint8_t Code);

class tTZSPParser : public tFrameParser {
public:
    static constexpr int32_t kHeaderSize = 4;
    // The radio header serial keeps at most this many bytes.
    static constexpr int32_t kMaxSerialLength = 256;

    using tFrameParser::tFrameParser;

    // Four bytes captured, version 1, a known type, Ethernet or IEEE 802.11 carried.
    bool checkIsPlausible() override;
    // Needs the fixed header (else prFailUndersize). A tag list that runs past the
    // captured bytes gives prFailUndersize, a tag whose length breaks its rule
    // prFailInvalidValues.
    tParseResult parse() override;

    uint8_t Version() const { return priv_Version; }
    tTZSPType TZSPType() const { return priv_TZSPType; }
    // 97 (Ethernet), 0xFFFF9 (IEEE 802.11) or 0 for any other encapsulation.
    int32_t EncapsulatedProtocol() const { return priv_EncapsulatedProtocol; }
    // Bytes the tag list occupies, its end tag included.
    int32_t TaggedFieldTotalLength() const { return priv_TaggedFieldTotalLength; }
    tTZSPTaggedFieldSet TaggedFields() const { return priv_TaggedFields; }
    int16_t RawRSSI() const { return priv_RawRSSI; }
    int16_t SNR() const { return priv_SNR; }
    double DataRateMBps() const { return priv_DataRate; }
    uint32_t Timestamp() const { return priv_Timestamp; }
    bool ContentionFree() const { return priv_ContentionFree; }
    bool Decrypted() const { return priv_Decrypted; }
    bool FCSError() const { return priv_FCSError; }
    int8_t RXChannel() const { return priv_RXChannel; }
    uint32_t PacketCount() const { return priv_PacketCount; }
    uint16_t RXFrameLength() const { return priv_RXFrameLength; }
    // A view into the frame bytes; valid as long as those bytes are.
    std::span<const uint8_t> WLANRadioHdrSerial() const { return priv_WLANRadioHDRSerial; }

private:
    // Walks the tags from the first byte after the fixed header.
    tParseResult parseTaggedFields();
    // Decodes one tag of Length value bytes at Value; false when the length breaks the
    // tag's rule.
    bool decodeTag(uint8_t Tag, const uint8_t* Value, uint8_t Length);

    uint8_t priv_Version = 0;
    tTZSPType priv_TZSPType = tzspReceivedTagList;
    int32_t priv_EncapsulatedProtocol = 0;
    int32_t priv_TaggedFieldTotalLength = 0;
    tTZSPTaggedFieldSet priv_TaggedFields;
    int16_t priv_RawRSSI = 0;
    int16_t priv_SNR = 0;
    double priv_DataRate = 0;
    uint32_t priv_Timestamp = 0;
    bool priv_ContentionFree = false;
    bool priv_Decrypted = false;
    bool priv_FCSError = false;
    int8_t priv_RXChannel = 0;
    uint32_t priv_PacketCount = 0;
    uint16_t priv_RXFrameLength = 0;
    std::span<const uint8_t> priv_WLANRadioHDRSerial;
};

}  // namespace morwick
