#include "parser/parser_80211header.h"

#include <cstring>

namespace morwick {

namespace {
// Byte positions of the frame-control field; a CAPWAP access point sends the two bytes
// exchanged.
constexpr int32_t kFrameControlByte = 0;
constexpr int32_t kFlagByte = 1;

constexpr int32_t kDurationAt = 2;
constexpr int32_t kAddress1At = 4;
constexpr int32_t kAddress2At = 10;
constexpr int32_t kAddress3At = 16;
constexpr int32_t kSequenceControlAt = 22;
// The fields after the sequence control of a data frame: the fourth address, QoS control
// and HT control, each only when present, in this order.
constexpr int32_t kAfterSequenceControl = 24;

constexpr uint16_t kFragmentMask = 0x000F;
constexpr int kSequenceShift = 4;

// Frame-control byte: version in bits 1-0, type in bits 3-2, subtype in bits 7-4.
constexpr uint8_t kVersionMask = 0x03;
constexpr int kTypeShift = 2;
constexpr uint8_t kTypeMask = 0x03;
constexpr int kSubTypeShift = 4;

// Data subtypes: bit 3 marks the QoS variants, bit 2 those that carry no frame body
// (Null, CF-Ack, CF-Poll, CF-Ack+CF-Poll and their QoS forms).
constexpr uint8_t kQoSSubTypeBit = 0x08;
constexpr uint8_t kNoBodySubTypeBit = 0x04;
// QoS control: the body is an aggregate MSDU.
constexpr uint16_t kAMSDUPresentBit = 0x0080;

// Flag byte: the two DS bits (bits 1-0) select one of the first four flags, bits 2 to 7
// are More Fragments .. Order, which are the flags 4 to 9.
constexpr uint8_t kDSBitsMask = 0x03;
constexpr uint8_t kOtherFlagBits = 0xFC;
constexpr int kOtherFlagsShift = 2;

constexpr t802dot11FrameType kFrameTypes[] = {ft802Management, ft802Control, ft802Data, ft802None};

constexpr t802dot11FrameSubType kManagementSubTypes[16] = {
    mgmtftAssocReq, mgmtftAssocResp, mgmtftReassocReq, mgmtftReassocResp,
    mgmtftProbeReq, mgmtftProbeResp, mgmtftNone,       mgmtftNone,
    mgmtftBeacon,   mgmtftATIM,      mgmtftDisassoc,   mgmtftAuth,
    mgmtftDeAuth,   mgmtftAction,    mgmtftActionNoAck, mgmtftNone,
};
constexpr t802dot11FrameSubType kControlSubTypes[16] = {
    ctrlftNone,        ctrlftNone,     ctrlftNone,   ctrlftNone,
    ctrlftNone,        ctrlftNone,     ctrlftNone,   ctrlWrapper,
    ctrlftBlockAckReq, ctrlftBlockAck, ctrlftPSPoll, ctrlftRTS,
    ctrlftCTS,         ctrlftACK,      ctrlftCFend,  ctrlftCFEndAck,
};
constexpr t802dot11FrameSubType kDataSubTypes[16] = {
    dftData,     dftDataCFAck,    dftDataCFPoll,    dftDataCFAckCFPoll,
    dftNull,     dftCFAck,        dftCFPoll,        dftCFAckCFPoll,
    dftQoSData,  dftQoSDataCFAck, dftQoSDataCFPoll, dftQoSCFAckCFPoll,
    dftQoSNull,  dftNone,         dftQoSCFPollNoData, dftQoSCFAckNoData,
};

void CopyAddress(tMACAddress& Dest, const uint8_t* p) { std::memcpy(Dest.RangeBytes.data(), p, 6); }
}  // namespace

void t802dot11HeaderParser::clearFields() {
    priv_isOverCAPWAP = false;
    priv_Version = 0;
    priv_FrameType = ft802None;
    priv_FrameSubType = mgmtftNone;
    priv_HeaderFlags.clear();
    priv_Duration = 0;
    priv_FragmentNumber = priv_SequenceNumber = 0;
    priv_QoSControl = 0;
    priv_HTControl = 0;
    priv_receiveraddr.initialize();
    priv_destinationaddr.initialize();
    priv_transmitteraddr.initialize();
    priv_BSSId.initialize();
    priv_sourceaddr.initialize();
    priv_address4.initialize();
}

tParseResult t802dot11HeaderParser::parse() {
    priv_osilayer = 1;
    prot_layersize = 0;
    clearFields();
    priv_isOverCAPWAP = priv_parentAnchor.HeaderType == hdrCAPWAP;
    const int32_t at = priv_frameoffset;
    const int32_t controlByte = priv_isOverCAPWAP ? kFlagByte : kFrameControlByte;
    const int32_t flagByte = priv_isOverCAPWAP ? kFrameControlByte : kFlagByte;
    if (!isAvailable(static_cast<int64_t>(at) + controlByte, 1)) return prFailUndersize;

    const uint8_t fc = priv_framedata[at + controlByte];
    priv_Version = fc & kVersionMask;
    priv_FrameType = kFrameTypes[(fc >> kTypeShift) & kTypeMask];
    const uint8_t subType = static_cast<uint8_t>(fc >> kSubTypeShift);
    int32_t fixedSize = 0;
    switch (priv_FrameType) {
        case ft802Management:
            priv_FrameSubType = kManagementSubTypes[subType];
            fixedSize = kManagementHeaderSize;
            break;
        case ft802Control:
            priv_FrameSubType = kControlSubTypes[subType];
            fixedSize = kControlHeaderSize;
            break;
        case ft802Data:
            priv_FrameSubType = kDataSubTypes[subType];
            fixedSize = kDataHeaderSize;
            break;
        case ft802None:
            // Reserved type: nothing of it is known beyond the frame control.
            return prSuccess;
    }

    prot_layersize = fixedSize;
    if (!isAvailable(at, fixedSize)) return prFailUndersize;
    const uint8_t* h = priv_framedata + at;
    const uint8_t g = h[flagByte];
    priv_HeaderFlags = t802dot11HeaderFCFFlagSet::FromMask(static_cast<uint16_t>(
        (1u << (g & kDSBitsMask)) | (static_cast<unsigned>(g & kOtherFlagBits) << kOtherFlagsShift)));

    switch (priv_FrameType) {
        case ft802Management: return parseManagement(h);
        case ft802Control: return parseControl(h);
        default: return parseData(h, subType);
    }
}

void t802dot11HeaderParser::readThreeAddressHeader(const uint8_t* h) {
    priv_Duration = rawLE16(h + kDurationAt);
    CopyAddress(priv_receiveraddr, h + kAddress1At);
    CopyAddress(priv_transmitteraddr, h + kAddress2At);
    const uint16_t sequenceControl = rawLE16(h + kSequenceControlAt);
    priv_FragmentNumber = sequenceControl & kFragmentMask;
    priv_SequenceNumber = static_cast<uint16_t>(sequenceControl >> kSequenceShift);
}

tParseResult t802dot11HeaderParser::parseManagement(const uint8_t* h) {
    readThreeAddressHeader(h);
    // By position, whatever the DS bits say.
    priv_destinationaddr = priv_receiveraddr;
    priv_BSSId = priv_transmitteraddr;
    CopyAddress(priv_sourceaddr, h + kAddress3At);
    int32_t length = kManagementHeaderSize;
    if (priv_HeaderFlags.has(fcfOrdered)) {
        length += kHTControlSize;
        prot_layersize = length;
        if (!isAvailable(priv_frameoffset, length)) return prFailUndersize;
        priv_HTControl = rawLE32(h + kManagementHeaderSize);
    }
    const int32_t next = priv_HeaderFlags.has(fcfProtected) ? hdrPayload : hdr802dot11Management;
    priv_nextAnchor = {next, priv_frameoffset + length};
    return prSuccess;
}

tParseResult t802dot11HeaderParser::parseControl(const uint8_t* h) {
    // Only the receiver address is common to all control frames; what follows it is
    // left to the trailer.
    priv_Duration = rawLE16(h + kDurationAt);
    CopyAddress(priv_receiveraddr, h + kAddress1At);
    priv_nextAnchor = {hdrNoNextHeader, priv_frameoffset + kControlHeaderSize};
    return prSuccess;
}

tParseResult t802dot11HeaderParser::parseData(const uint8_t* h, uint8_t SubType) {
    readThreeAddressHeader(h);
    const bool wds = priv_HeaderFlags.has(fcfWDS);
    const bool qos = (SubType & kQoSSubTypeBit) != 0;
    const bool htc = qos && priv_HeaderFlags.has(fcfOrdered);
    const int32_t address4At = kAfterSequenceControl;
    const int32_t qosAt = address4At + (wds ? kAddress4Size : 0);
    const int32_t htcAt = qosAt + (qos ? kQoSControlSize : 0);
    const int32_t length = htcAt + (htc ? kHTControlSize : 0);
    prot_layersize = length;
    if (!isAvailable(priv_frameoffset, length)) return prFailUndersize;

    // Destination, source and BSS id stand where the DS bits put them: the first address
    // is always the receiver, the second the transmitter, and the station at the far end
    // of the distribution system is named by the third (and fourth) address. Between two
    // access points (both DS bits) there is no BSS, so BSSId stays zero.
    const uint8_t* a1 = h + kAddress1At;
    const uint8_t* a2 = h + kAddress2At;
    const uint8_t* a3 = h + kAddress3At;
    if (priv_HeaderFlags.has(fcfIBSS)) {
        CopyAddress(priv_destinationaddr, a1);
        CopyAddress(priv_sourceaddr, a2);
        CopyAddress(priv_BSSId, a3);
    } else if (priv_HeaderFlags.has(fcfToAP)) {
        CopyAddress(priv_BSSId, a1);
        CopyAddress(priv_sourceaddr, a2);
        CopyAddress(priv_destinationaddr, a3);
    } else if (priv_HeaderFlags.has(fcfFromAP)) {
        CopyAddress(priv_destinationaddr, a1);
        CopyAddress(priv_BSSId, a2);
        CopyAddress(priv_sourceaddr, a3);
    } else {
        CopyAddress(priv_destinationaddr, a3);
        CopyAddress(priv_address4, h + address4At);
        priv_sourceaddr = priv_address4;
    }
    if (qos) priv_QoSControl = rawLE16(h + qosAt);
    if (htc) priv_HTControl = rawLE32(h + htcAt);

    // A body that does not start with an LLC header is left as payload: encrypted, an
    // aggregate of several frames (A-MSDU), or a fragment after the first.
    int32_t next = hdrLLC;
    if (SubType & kNoBodySubTypeBit) {
        next = hdrNoNextHeader;
    } else if (priv_HeaderFlags.has(fcfProtected) || (qos && (priv_QoSControl & kAMSDUPresentBit)) ||
               priv_FragmentNumber != 0) {
        next = hdrPayload;
    }
    priv_nextAnchor = {next, priv_frameoffset + length};
    return prSuccess;
}

}  // namespace morwick
