#pragma once
// IEEE 802.11 MAC header: frame control, duration, the addresses, sequence control and,
// in data frames, the fourth address, QoS control and HT control; then the LLC header of
// a data frame, the body of a management frame or, when protected, an opaque payload.
#include <cstdint>

#include "base/addresses.h"
#include "base/codes.h"
#include "parser/dot11_types.h"
#include "parser/frameparser.h"

namespace morwick {

enum t802dot11FrameType : uint8_t { ft802None, ft802Management, ft802Control, ft802Data };

// Frame-control flags. The first four stand for the two DS bits, exactly one of them is
// set: neither (fcfIBSS), To DS (fcfToAP), From DS (fcfFromAP), both (fcfWDS).
enum t802dot11HeaderFCFFlag : uint8_t {
    fcfIBSS, fcfToAP, fcfFromAP, fcfWDS, fcfMoreFragments, fcfRetry, fcfPwrMgmt, fcfMoreData,
    fcfProtected, fcfOrdered
};
using t802dot11HeaderFCFFlagSet = tEnumSet<t802dot11HeaderFCFFlag, uint16_t>;

class t802dot11HeaderParser : public tFrameParser {
public:
    static constexpr int32_t kManagementHeaderSize = 24;
    static constexpr int32_t kControlHeaderSize = 10;
    static constexpr int32_t kDataHeaderSize = 24;
    static constexpr int32_t kAddress4Size = 6;
    static constexpr int32_t kQoSControlSize = 2;
    static constexpr int32_t kHTControlSize = 4;

    using tFrameParser::tFrameParser;

    bool checkIsPlausible() override { return true; }
    // Needs the whole header: 24 bytes for management frames (28 with the order bit, which
    // brings HT control), 10 for control frames, and for data frames 24 plus the fourth
    // address (both DS bits), QoS control (QoS subtypes) and HT control (QoS subtypes with
    // the order bit); else prFailUndersize. Frames of the reserved type 3 only get their
    // frame control decoded and name no next layer.
    // Below a parent anchor of type CAPWAP the two frame-control bytes are exchanged.
    tParseResult parse() override;

    bool isOverCAPWAP() const { return priv_isOverCAPWAP; }
    uint8_t Version() const { return priv_Version; }
    t802dot11FrameType FrameType() const { return priv_FrameType; }
    t802dot11FrameSubType FrameSubType() const { return priv_FrameSubType; }
    t802dot11HeaderFCFFlagSet HeaderFlags() const { return priv_HeaderFlags; }
    uint16_t Duration() const { return priv_Duration; }
    void setDuration(uint16_t Value) { priv_Duration = Value; }

    // Management frames take these by position: receiver and destination from the first
    // address, transmitter and BSS id from the second, source from the third. Data frames
    // take destination, source and BSS id by their DS bits (see parse); control frames
    // carry the receiver only.
    const tMACAddress& ReceiverAddress() const { return priv_receiveraddr; }
    const tMACAddress& DestinationAddress() const { return priv_destinationaddr; }
    const tMACAddress& TransmitterAddress() const { return priv_transmitteraddr; }
    const tMACAddress& BSSId() const { return priv_BSSId; }
    const tMACAddress& SourceAddress() const { return priv_sourceaddr; }
    // The fourth address of a data frame with both DS bits set; zero otherwise.
    const tMACAddress& Address4() const { return priv_address4; }

    uint16_t FragmentNumber() const { return priv_FragmentNumber; }
    uint16_t SequenceNumber() const { return priv_SequenceNumber; }
    // Of QoS data frames; zero otherwise.
    uint16_t QoSControl() const { return priv_QoSControl; }
    // Of management frames and QoS data frames with the order bit; zero otherwise.
    uint32_t HTControl() const { return priv_HTControl; }

    // Whether destroying this parser would release heap memory.
    bool HoldsHeapMemory() const { return HoldsMessageMemory(); }

private:
    void clearFields();
    // Duration, receiver (first address), transmitter (second address) and sequence control
    // of a 24-byte header at h.
    void readThreeAddressHeader(const uint8_t* h);
    tParseResult parseManagement(const uint8_t* h);
    tParseResult parseControl(const uint8_t* h);
    // SubType: the four subtype bits of the frame control.
    tParseResult parseData(const uint8_t* h, uint8_t SubType);

    bool priv_isOverCAPWAP = false;
    uint8_t priv_Version = 0;
    t802dot11FrameType priv_FrameType = ft802None;
    t802dot11FrameSubType priv_FrameSubType = mgmtftNone;
    t802dot11HeaderFCFFlagSet priv_HeaderFlags;
    uint16_t priv_Duration = 0;
    uint16_t priv_FragmentNumber = 0;
    uint16_t priv_SequenceNumber = 0;
    uint16_t priv_QoSControl = 0;
    uint32_t priv_HTControl = 0;
    tMACAddress priv_receiveraddr;
    tMACAddress priv_destinationaddr;
    tMACAddress priv_transmitteraddr;
    tMACAddress priv_BSSId;
    tMACAddress priv_sourceaddr;
    tMACAddress priv_address4;
};

}  // namespace morwick
