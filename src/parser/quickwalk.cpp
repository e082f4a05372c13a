#include "parser/quickwalk.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "parser/parser_arp.h"
#include "parser/parser_ethernet.h"
#include "parser/parser_ipv4.h"
#include "parser/parser_ipv6.h"
#include "parser/parser_tcp.h"
#include "parser/parser_udp.h"

namespace morwick {

namespace {

constexpr int32_t kEthernetSize = tEthernetParser::kHeaderSize;
constexpr int32_t kARPSize = tARPParser::kHeaderSize;
constexpr int32_t kIPv4Size = tIPv4Parser::kHeaderSize;
constexpr int32_t kIPv6Size = tIPv6Parser::kHeaderSize;
constexpr int32_t kTCPSize = tTCPParser::kHeaderSize;
constexpr int32_t kUDPSize = tUDPParser::kHeaderSize;
// The first byte of an IPv4 header without options: version 4, five words.
constexpr uint8_t kPlainIPv4 = 0x45;
// Flag "more fragments" and the fragment offset.
constexpr uint16_t kFragmentBits = 0x3FFF;

// The parsers' readers: the quick walk reads a header only once its fixed part is known to
// be captured, as they do.
constexpr auto BE16 = &tFrameParser::rawBE16;
constexpr auto BE32 = &tFrameParser::rawBE32;

using tEth = tEthernetParser;
using tARP = tARPParser;
using tIP4 = tIPv4Parser;
using tIP6 = tIPv6Parser;
using tTCP = tTCPParser;
using tUDP = tUDPParser;

void ReadMAC(const uint8_t* p, tMACAddress& Address) { std::memcpy(Address.RangeBytes.data(), p, 6); }

void ReadIPv6(const uint8_t* p, tIPv6Address& Address) {
    Address.SetValueFromByteStruct(std::span<const uint8_t, 16>(p, 16));
    Address.MaskBitCount = 64;
}

// The option area of a TCP header of HeaderLength bytes at At, as far as the section
// (its last readable byte at Last) holds it: false when an option gives length 0, on which
// the TCP parser fails. Options cut short by the section still leave a valid header.
bool TCPOptionsReadable(const uint8_t* Data, int64_t At, int32_t HeaderLength, int64_t Last) {
    const int64_t end = At + HeaderLength;
    int64_t pos = At + kTCPSize;
    for (;;) {
        if (pos > Last) return true;
        const uint8_t kind = Data[pos];
        if (kind == 0) return true;  // end of the list: the rest is padding
        int64_t used = 1;            // no-operation
        if (kind > 1) {
            if (pos + 1 > Last) return true;
            used = Data[pos + 1];
            if (pos + used - 1 > Last) return true;
            if (used == 0) return false;
        }
        pos += used;
        if (pos >= end || pos > Last) return true;
    }
}

// Whether the quick walk takes a frame whose transport payload goes on to Type (by the ports
// or the payload) in Mode: when the walk goes on to nothing, stops before Type in this mode,
// or goes on to an application layer, whose type Out then keeps; not when it goes on to a
// tunnel, whose layers the quick walk does not read.
bool TakesPayloadType(tParseProcessMode Mode, int32_t Type, tQuickFrame& Out) {
    Out.Application = hdrPayload;
    if (Type == hdrPayload || DepthLimitReached(Mode, 4, Type)) return true;
    if (!IsApplicationLayer(Type)) return false;
    Out.Application = Type;
    return true;
}

}  // namespace

bool QuickWalk(const tRawFrame& Frame, tParseProcessMode Mode, tQuickFrame& Out) {
    if (Mode != ppmParseAll && Mode != ppmUpToLayer4) return false;
    Out.Application = hdrPayload;
    const uint8_t* data = Frame.Data();
    if (Frame.LinkType() != 1 || data == nullptr || ParserFactoriesReplaced()) return false;
    const int64_t captured = Frame.FrameSize();
    if (captured < kEthernetSize) return false;

    ReadMAC(data + tEth::kDestinationAt, Out.Destination);
    ReadMAC(data + tEth::kSourceAt, Out.Source);
    const uint16_t etherType = BE16(data + tEth::kTypeLengthAt);
    constexpr int32_t at = kEthernetSize;
    uint8_t protocol = 0;
    int32_t ipPayloadLength = 0;  // the section of the transport layer, by the IP header
    int32_t transportAt = 0;
    switch (etherType) {
        case hdrARP: {
            if (captured < at + kARPSize) return false;
            const uint8_t* a = data + at;
            ReadMAC(a + tARP::kSenderMACAt, Out.SenderMAC);
            Out.SenderIP.initialize(BE32(a + tARP::kSenderIPAt), 32);
            ReadMAC(a + tARP::kTargetMACAt, Out.TargetMAC);
            Out.TargetIP.initialize(BE32(a + tARP::kTargetIPAt), 32);
            Out.Shape = tQuickShape::qsARP;
            return true;
        }
        case hdrIPv4: {
            if (captured < at + kIPv4Size) return false;
            const uint8_t* h = data + at;
            const uint16_t totalLength = BE16(h + tIP4::kTotalLengthAt);
            // A total length of 0 (left so by segment offloading) is not taken, nor options
            // or fragments.
            if (h[tIP4::kVersionIHLAt] != kPlainIPv4 || totalLength < kIPv4Size ||
                (BE16(h + tIP4::kFlagsOffsetAt) & kFragmentBits) != 0)
                return false;
            Out.IPVersion = 4;
            Out.HopLimit = h[tIP4::kTTLAt];
            protocol = h[tIP4::kProtocolAt];
            Out.IPv4Source.initialize(BE32(h + tIP4::kSourceAt), 32);
            Out.IPv4Destination.initialize(BE32(h + tIP4::kDestinationAt), 32);
            Out.PacketLength = totalLength;
            ipPayloadLength = totalLength - kIPv4Size;
            transportAt = at + kIPv4Size;
            break;
        }
        case hdrIPv6: {
            if (captured < at + kIPv6Size) return false;
            const uint8_t* h = data + at;
            const uint16_t payloadLength = BE16(h + tIP6::kPayloadLengthAt);
            Out.IPVersion = 6;
            protocol = h[tIP6::kNextHeaderAt];
            Out.HopLimit = h[tIP6::kHopLimitAt];
            ReadIPv6(h + tIP6::kSourceAt, Out.IPv6Source);
            ReadIPv6(h + tIP6::kDestinationAt, Out.IPv6Destination);
            Out.PacketLength = int64_t{payloadLength} + kIPv6Size;
            ipPayloadLength = payloadLength;
            transportAt = at + kIPv6Size;
            break;
        }
        default:
            // Type/length values up to 1536 lead to LLC.
            if (etherType <= tEthernetParser::kMaxLengthValue || !WalkEndsAtHeaderType(etherType)) return false;
            Out.Shape = tQuickShape::qsEthernet;
            return true;
    }
    Out.IPOffset = at;

    if (protocol != hdrTCP && protocol != hdrUDP) {
        if (!WalkEndsAtHeaderType(protocol)) return false;
        Out.Shape = tQuickShape::qsIP;
        return true;
    }
    // The transport layer's section: the IP payload, as far as it was captured.
    const int64_t last = std::min<int64_t>(int64_t{transportAt} + ipPayloadLength, captured) - 1;
    const uint8_t* t = data + transportAt;
    if (protocol == hdrTCP) {
        if (last - transportAt + 1 < kTCPSize) return false;  // the header cut short
        const uint16_t offsetAndFlags = BE16(t + tTCP::kOffsetAndFlagsAt);
        const int32_t headerLength = (offsetAndFlags >> 12) * 4;
        // A data offset below five names a header shorter than its fixed part: the full
        // walk reads it as it stands.
        if (headerLength < kTCPSize) return false;
        if (headerLength > kTCPSize && !TCPOptionsReadable(data, transportAt, headerLength, last)) return false;
        Out.SourcePort = BE16(t + tTCP::kSourcePortAt);
        Out.DestinationPort = BE16(t + tTCP::kDestinationPortAt);
        Out.PayloadLength = std::max(ipPayloadLength - headerLength, 0);
        // A payload goes on to the protocol its ports name, unless the frame is too large
        // for the walk to look at it.
        const bool looked = Out.PayloadLength > 0 && captured <= tTCPParser::kMaxWordFrameLength;
        if (!TakesPayloadType(Mode, looked ? HeaderTypeByPorts(false, Out.SourcePort, Out.DestinationPort) : hdrPayload,
                              Out))
            return false;
        Out.Flags = WordToTCPFlags(offsetAndFlags);
        Out.Sequence = BE32(t + tTCP::kSequenceAt);
        Out.Shape = tQuickShape::qsTCP;
        return true;
    }
    if (captured < int64_t{transportAt} + kUDPSize) return false;
    Out.SourcePort = BE16(t + tUDP::kSourcePortAt);
    Out.DestinationPort = BE16(t + tUDP::kDestinationPortAt);
    const uint16_t length = BE16(t + tUDP::kLengthAt);
    const int64_t payloadAt = int64_t{transportAt} + kUDPSize;
    int32_t next = hdrPayload;
    if (length > kUDPSize && payloadAt < captured) {
        // A payload goes on to RTPS by its magic, or to the protocol its ports name.
        if (int64_t{transportAt} + tUDPParser::kRTPSMinReach < last &&
            std::memcmp(data + payloadAt, tUDPParser::kRTPSMagic, sizeof tUDPParser::kRTPSMagic) == 0)
            next = hdrRTPS;
        else
            next = HeaderTypeByPorts(true, Out.SourcePort, Out.DestinationPort);
    }
    if (!TakesPayloadType(Mode, next, Out)) return false;
    Out.Shape = tQuickShape::qsUDP;
    return true;
}

}  // namespace morwick
