// The walk over a frame's headers: the parser dispatch (header type -> parser), the run of
// each parser and the collection of its results into the parse master's summary. They
// live in one unit so that the per-layer steps can be inlined into the walk.
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <vector>

#include "base/checksums.h"
#include "parser/parsemaster.h"
#include "parser/parser_8021q.h"
#include "parser/parser_arp.h"
#include "parser/parser_dns.h"
#include "parser/parser_ethernet.h"
#include "parser/parser_fabricpath.h"
#include "parser/parser_ipv4.h"
#include "parser/parser_ipv6.h"
#include "parser/parser_ipv6frag.h"
#include "parser/parser_juniper.h"
#include "parser/parser_linuxsll.h"
#include "parser/parser_llc.h"
#include "parser/parser_mpls.h"
#include "parser/parser_tcp.h"
#include "parser/parser_udp.h"

namespace morwick {

namespace {

// Header types that end the walk without a parser.
// (Ids without a parser end it as well, see CreateParser.)
bool EndsWalk(int32_t HeaderType) {
    // Only the two instruction types end the walk here; any other type without a parser ends it
    // later, when CreateParser returns null and CreateParseList finishes the walk with payload at
    // that offset.
    return HeaderType == hdrNoNextHeader || HeaderType == hdrPayload;
}

// Maps a header type to the layer class that DepthLimitOf compares against the mode's limit. The
// classes are 1 (802.11 framing), 2 (link, tags, MPLS, LLC), 3 (network and tunnel headers) and 4
// (TCP and UDP). The instruction types and every type not listed get 7. For example, hdrUDP gives
// 4 and hdrDNS falls to the default, 7.
[[gnu::always_inline]] inline int32_t LayerClassOf(int32_t HeaderType) {
    // The types that end most walks first.
    if (HeaderType == hdrPayload || HeaderType == hdrNoNextHeader) return 7;
    switch (HeaderType) {
        case hdrRadiotap:
        case hdr802dot11Header:
        case hdr802dot11Management:
            return 1;
        case hdrEthernet:
        case hdrARP:
        case hdrTransparentEthernet:
        case hdrRARP:
        case hdrVLAN:
        case hdrVLAN88A8:
        case hdrVLAN9100:
        case hdrVLAN9200:
        case hdrVLAN9300:
        case hdrMPLS:
        case hdrMPLSMulticast:
        case hdrLLC:
            return 2;
        case hdrICMP:
        case hdrIPv4inIP:
        case hdrIPv6inIP:
        case hdrIPv6Fragment:
        case hdrGRE:
        case hdrICMPv6:
        case hdrIPv4:
        case hdrIPv6:
        case hdrERSPAN:
        case hdrGTPv1:
        case hdrVXLAN:
        case hdrAYIYA:
        case hdrCAPWAP:
        case hdrGeneve:
        case hdrTZSP:
            return 3;
        case hdrTCP:
        case hdrUDP:
            return 4;
        default:
            return 7;
    }
}

// True when the walk must stop before NextType: the next header and all after it become payload.
// Sanitize mode stops before a fixed set of types whatever the current layer. The up-to-layer-N
// modes stop only when the current parser is exactly at layer N and the next class is above N. For
// example, ppmUpToLayer3 after IPv4 (layer 3) stops before hdrTCP (class 4), but goes on into
// hdrGRE (class 3).
[[gnu::always_inline]] inline bool DepthLimitOf(tParseProcessMode Mode, uint8_t Layer, int32_t NextType) {
    // The layer class of the next header is looked up only when the mode compares it.
    const auto nextClass = [NextType] { return LayerClassOf(NextType); };
    switch (Mode) {
        case ppmSanitize:
            switch (NextType) {
                case hdrJuniper: case hdrERSPAN: case hdrFabricPath: case hdrDNS: case hdrHTTP:
                case hdrCAPWAP: case hdrGeneve: case hdrTZSP:
                    return true;
                default:
                    return false;
            }
        case ppmUpToLayer2: return Layer == 2 && nextClass() > 2;
        case ppmUpToLayer3: return Layer == 3 && nextClass() > 3;
        case ppmUpToLayer4:
            // Stops only at layer 4 and only for a next class above 4. For example, UDP followed
            // by hdrDNS (class 7) stops here.
            if (Layer != 4 || nextClass() <= 4) return false;
            switch (NextType) {
                case hdrGRE: case hdrERSPAN: case hdrGTPv1: case hdrVXLAN: case hdrAYIYA:
                case hdrCAPWAP: case hdrGeneve:
                    return false;
                default:
                    return true;
            }
        case ppmParseAll:
        case ppmEdit:
        default:
            return false;
    }
}

// Layers a walk may stay at one offset before it is taken to be going round in circles.
constexpr int kMaxLayersAtOneOffset = 4;

// One replacement: the header type and the factory that builds its parser instead of the built-in
// one.
struct tFactoryOverride {
    int32_t HeaderType = 0;
    tParserFactory Factory = nullptr;
};
// Shared by every parse master in the process. SetParserFactoryOverride keeps at most one entry
// per header type, and CreateParser searches it in order.
std::vector<tFactoryOverride> gFactoryOverrides;

}  // namespace

// Public form of LayerClassOf, for code outside this unit.
int32_t HeaderTypeLayerClass(int32_t HeaderType) { return LayerClassOf(HeaderType); }

// Public form of DepthLimitOf, so callers elsewhere apply the same stopping rule as the walk.
bool DepthLimitReached(tParseProcessMode Mode, uint8_t Layer, int32_t NextType) {
    return DepthLimitOf(Mode, Layer, NextType);
}

// Any override for the type is removed first, so a second call replaces the first. A null Factory
// only removes, which brings back the built-in parser.
void SetParserFactoryOverride(int32_t HeaderType, tParserFactory Factory) {
    std::erase_if(gFactoryOverrides, [&](const tFactoryOverride& o) { return o.HeaderType == HeaderType; });
    if (Factory) gFactoryOverrides.push_back({HeaderType, Factory});
}

// Picks the built-in parser class for a header type. Several types share one class; for instance
// all five VLAN tag types give bkVLAN. bkNone means no built-in class: CreateParser then returns
// null unless an override exists, and CollectResults hands such layers to CollectOtherResults.
[[gnu::always_inline]] inline tParseMaster::tBuiltinKind tParseMaster::BuiltinKindOf(
    int32_t HeaderType) {
    // The usual layers first, before the search through all the others.
    if (HeaderType == hdrEthernet) return bkEthernet;
    if (HeaderType == hdrIPv4) return bkIPv4;
    if (HeaderType == hdrTCP) return bkTCP;
    if (HeaderType == hdrUDP) return bkUDP;
    switch (HeaderType) {
        case hdrEthernet:
        case hdrTransparentEthernet: return bkEthernet;
        case hdrLLC: return bkLLC;
        case hdrVLAN:
        case hdrVLAN88A8:
        case hdrVLAN9100:
        case hdrVLAN9200:
        case hdrVLAN9300: return bkVLAN;
        case hdrMPLS:
        case hdrMPLSMulticast: return bkMPLS;
        case hdrLinuxSLL: return bkLinuxSLL;
        case hdrJuniper: return bkJuniper;
        case hdrFabricPath: return bkFabricPath;
        case hdrARP:
        case hdrRARP: return bkARP;
        case hdrIPv4:
        case hdrIPv4inIP: return bkIPv4;
        case hdrIPv6:
        case hdrIPv6inIP: return bkIPv6;
        case hdrIPv6Fragment: return bkIPv6Fragment;
        case hdrTCP: return bkTCP;
        case hdrUDP: return bkUDP;
        case hdrDNS: return bkDNS;
        default: return bkNone;
    }
}

// What a replacement factory is given.
tParserArgs tParseMaster::ArgsOf(const tWalkState& S) {
    // Every value a built-in constructor can take is passed on, so a replacement factory sees the
    // same bytes and walk state the built-in parser would.
    tParserArgs args;
    args.Data = S.data;
    args.Offset = S.current.Offset;
    args.CapturedLength = S.captured;
    // The wire length is narrowed to the 32-bit width the parser constructors take.
    args.WireLength = static_cast<int32_t>(S.wire);
    args.FrameIndex = S.frameIndex;
    args.IPPayloadLength = S.ipPayloadLength;
    args.Layer7Length = S.layer7Length;
    args.ICMPQuote = S.icmpQuote;
    args.WLANSubtype = S.wlanSubtype;
    return args;
}

// Inlined into the walk: one call site, run for every layer of every frame.
[[gnu::always_inline]] inline tFrameParser* tParseMaster::MakeBuiltinParser(tBuiltinKind Kind,
                                                                          tParserArena& Arena,
                                                                          const tWalkState& S) {
    const uint8_t* d = S.data;
    const int32_t off = S.current.Offset, cap = S.captured;
    const auto wire = static_cast<int32_t>(S.wire);
    const int64_t index = S.frameIndex;
    auto& a = Arena;

    // One line per built-in parser class; any other header type ends the walk.
    switch (Kind) {
        case bkEthernet: return a.make<tEthernetParser>(d, off, cap, wire, index);
        case bkLLC: return a.make<tLLCParser>(d, off, cap, wire, index);
        case bkVLAN: return a.make<t802dot1qParser>(d, off, cap, wire, index);
        case bkMPLS: return a.make<tMPLSParser>(d, off, cap, wire, index);
        case bkLinuxSLL: return a.make<tLinuxSLLParser>(d, off, cap, wire, index);
        case bkJuniper: return a.make<tJuniperParser>(d, off, cap, wire, index);
        case bkFabricPath: return a.make<tFabricPathParser>(d, off, cap, wire, index);
        case bkARP: return a.make<tARPParser>(d, off, cap, wire, index);
        // Beyond the common arguments, IPv4 is told whether it sits inside an ICMP quote, TCP and
        // UDP get the last IP layer's payload length, and DNS gets the layer-7 length that
        // CollectResults worked out from the transport header before it.
        case bkIPv4: return a.make<tIPv4Parser>(d, off, cap, wire, S.icmpQuote, index);
        case bkIPv6: return a.make<tIPv6Parser>(d, off, cap, wire, index);
        case bkIPv6Fragment: return a.make<tIPv6FragmentationParser>(d, off, cap, wire, index);
        case bkTCP: return a.make<tTCPParser>(d, off, cap, wire, S.ipPayloadLength, index);
        case bkUDP: return a.make<tUDPParser>(d, off, cap, wire, S.ipPayloadLength, index);
        case bkDNS: return a.make<tDNSParser>(d, off, cap, wire, S.layer7Length, index);
        case bkNone: break;
    }
    // bkNone builds nothing; the null result ends the walk at this offset.
    return nullptr;
}

// Only these six classes may skip their destructor, and only when the parser reports that it holds
// no heap memory. Every other kind returns false and is destroyed.
[[gnu::always_inline]] inline bool tParseMaster::MayForgoDestruction(tBuiltinKind Kind,
                                                                   const tFrameParser& p) {
    switch (Kind) {
        case bkEthernet: return !static_cast<const tEthernetParser&>(p).HoldsHeapMemory();
        case bkVLAN: return !static_cast<const t802dot1qParser&>(p).HoldsHeapMemory();
        case bkIPv4: return !static_cast<const tIPv4Parser&>(p).HoldsHeapMemory();
        case bkIPv6: return !static_cast<const tIPv6Parser&>(p).HoldsHeapMemory();
        case bkTCP: return !static_cast<const tTCPParser&>(p).HoldsHeapMemory();
        case bkUDP: return !static_cast<const tUDPParser&>(p).HoldsHeapMemory();
        default: return false;
    }
}

// The shortcut is taken only when no replacement factory was used by this master and the arena
// owns the parser. A parser from a replacement factory need not be of the class BuiltinKindOf
// names for its header type, and MayForgoDestruction casts to that class.
tParseMaster::~tParseMaster() {
    // A parser of a built-in class that holds no heap memory has nothing to give back: it
    // is left as it is and its space goes with the arena. All others are destroyed.
    const size_t count = priv_ParseList.size();
    tParseEntry* entries = priv_ParseList.data();
    for (size_t i = 0; i < count; ++i) {
        tFrameParser* parser = entries[i].Parser;
        if (!priv_overrideused && priv_arena.owns(parser) &&
            MayForgoDestruction(BuiltinKindOf(entries[i].Anchor.HeaderType), *parser))
            continue;
        priv_arena.destroy(parser);
    }
    priv_ParseList.clear();
    priv_frame = nullptr;
}

// Appends an empty socket layer and makes it current. Each Ethernet or cooked header opens one.
inline void tParseMaster::OpenSocketLayer() {
    static const tSocketLayerEntry kNewLayer{};
    priv_socketlayers.push_back(kNewLayer);
    priv_currentsocket = priv_socketlayers.size() - 1;
}

// The IP layer reuses the last socket layer while that layer has no IP version yet, such as the
// one its Ethernet header opened; otherwise it opens a new one. For example, Ethernet, IPv4, IPv4
// fill layer 0 with the outer IPv4 and open layer 1 for the inner. The first version is taken
// while priv_IPLayerCount is 0, which holds because CollectResults counts the layer only after
// this call.
inline void tParseMaster::OpenIPSocketLayer(uint8_t Version) {
    if (priv_socketlayers.empty() || priv_socketlayers.back().IPVersion != 0) OpenSocketLayer();
    // Needed on the reuse path, where OpenSocketLayer did not set the current index.
    priv_currentsocket = priv_socketlayers.size() - 1;
    if (priv_IPLayerCount == 0) priv_firstIPLayerVersion = Version;
    priv_lastIPLayerVersion = Version;
}

// Stores where this layer starts and where its next header starts, in the slot for the parser's
// OSI layer. If the layer has no slot, nothing is written. A later layer with the same OSI number
// overwrites the slot, so the innermost one wins.
inline void tParseMaster::RecordOffsets(const tFrameParser& Parser, int32_t Offset) {
    if (tLayerOffset* slot = priv_LayerOffsetList.at(Parser.OSILayer()))
        *slot = tLayerOffset{Offset, Parser.NextAnchor().Offset};
}

// Precondition: the list holds the entry just added. That entry becomes the tunnel layer and the
// entry before it the carrier. Both lose any flags they had.
inline void tParseMaster::MarkTunnel(tTunnelFlags Kind) {
    const size_t n = priv_ParseList.size();
    priv_ParseList[n - 1].TunnelFlags = tTunnelFlagSet{tfTunnelLayer, Kind};
    if (n >= 2) priv_ParseList[n - 2].TunnelFlags = tTunnelFlagSet{tfTunnelCarrier, Kind};
}

// The ports go to the pair of the last IP layer's version. Any version other than 4, including 0
// when no IP layer came before, goes to the IPv6 pair. With no socket layer opened yet, only the
// master's own pair is written.
inline void tParseMaster::ApplyTransportPorts(uint16_t SrcPort, uint16_t DstPort, tLayer4Protocol Proto) {
    tSocketLayerEntry* socket =
        priv_socketlayers.empty() ? nullptr : &priv_socketlayers[priv_currentsocket];
    if (priv_lastIPLayerVersion == 4) {
        priv_IPv4SocketPair.Source.Port = SrcPort;
        priv_IPv4SocketPair.Destination.Port = DstPort;
        if (socket) {
            socket->IPv4SocketPair.Source.Port = SrcPort;
            socket->IPv4SocketPair.Destination.Port = DstPort;
        }
    } else {
        priv_IPv6SocketPair.Source.Port = SrcPort;
        priv_IPv6SocketPair.Destination.Port = DstPort;
        if (socket) {
            socket->IPv6SocketPair.Source.Port = SrcPort;
            socket->IPv6SocketPair.Destination.Port = DstPort;
        }
    }
    if (socket) socket->Layer4NextProtocol = Proto;
}

// Inlined into the walk: one call site, run for every layer of every frame.
[[gnu::always_inline]] inline void tParseMaster::CollectResults(tParseEntry& Entry, tBuiltinKind Kind, tWalkState& S) {
    tFrameParser& parser = *Entry.Parser;
    const int32_t offset = Entry.Anchor.Offset;
    const int64_t wire = S.wire;
    // Each case adds the protocol its header type stands for (ProtocolOfHeaderType).
    switch (Kind) {
        case bkEthernet: {
            priv_parsedprotocolset.add(ppEthernet);
            const auto& eth = static_cast<const tEthernetParser&>(parser);
            // The socket layer is opened before it is written to below.
            OpenSocketLayer();
            // Both pairs from the parser's fields (copying the one just written into the
            // other would wait for its six-byte stores).
            priv_EthernetPair.initialize(eth.SourceAddress(), eth.DestinationAddress());
            priv_socketlayers[priv_currentsocket].EthernetAddrPair.initialize(eth.SourceAddress(),
                                                                              eth.DestinationAddress());
            ++priv_EtherLayerCount;
            RecordOffsets(parser, offset);
            break;
        }
        case bkLinuxSLL: {
            priv_parsedprotocolset.add(ppLinuxCooked);
            const auto& sll = static_cast<const tLinuxSLLParser&>(parser);
            OpenSocketLayer();
            const tMACAddress address = sll.MACAddress();
            // With an all-zero address the Ethernet pair keeps whatever it held before. Otherwise,
            // which side gets the address follows the packet type; for example, unicast to us
            // gives a zero source and the address as destination.
            if (address != tMACAddress{}) {
                const tMACAddress zero{};
                switch (sll.PacketType()) {
                    case sptUnicastToUs: priv_EthernetPair.initialize(zero, address); break;
                    case sptSentByUs: priv_EthernetPair.initialize(address, zero); break;
                    default: priv_EthernetPair.initialize(zero, zero); break;
                }
            }
            // Copied even when the address was zero, so the socket layer takes over the pair left
            // by an earlier layer.
            priv_socketlayers[priv_currentsocket].EthernetAddrPair = priv_EthernetPair;
            RecordOffsets(parser, offset);
            break;
        }
        case bkVLAN:
            priv_parsedprotocolset.add(ppVLANTag);
            // Only the last tag's id is kept here. VLANIDsAsString walks the list when the count
            // is above one.
            priv_VLANID = static_cast<uint16_t>(static_cast<const t802dot1qParser&>(parser).VLANID());
            ++priv_VLANCount;
            break;
        case bkARP:
            priv_parsedprotocolset.add(ppARP);
            RecordOffsets(parser, offset);
            break;
        case bkMPLS:
            priv_parsedprotocolset.add(ppMPLS);
            // MPLS is marked as a tunnel layer, and the entry before it as its carrier.
            MarkTunnel(tfTunnelMPLS);
            break;
        case bkIPv4: {
            priv_parsedprotocolset.add(ppIPv4);
            const auto& ip = static_cast<const tIPv4Parser&>(parser);
            OpenIPSocketLayer(4);
            priv_IPID = ip.Identification();
            priv_IPv4SocketPair.Source.IPAddress = ip.Source();
            priv_IPv4SocketPair.Destination.IPAddress = ip.Destination();
            priv_Layer4Protocol = ip.Protocol();
            tSocketLayerEntry& socket = priv_socketlayers[priv_currentsocket];
            socket.IPVersion = 4;
            socket.IPv4SocketPair = priv_IPv4SocketPair;
            socket.IPv6SocketPair.initialize();
            // TCP and UDP constructors and the layer-7 length read this through the walk state.
            S.ipPayloadLength = ip.IPPayloadLength();
            // The trailer is what the wire holds past the end of the IP datagram, floored at 0.
            // For example, wire 80, offset 14 and total length 46 give 80 - 60 = 20. A total
            // length claiming more than the wire gives 0. Each later IP layer overwrites it, and
            // FinishWalk receives the last value.
            S.trailerLength = static_cast<int32_t>(
                std::max<int64_t>(0, wire - (int64_t{offset} + ip.TotalLength())));
            ++priv_IPLayerCount;
            // Kept for the TCP or UDP checksum of the next layers.
            S.pseudo4 = ip.PseudoHeader();
            // CRCWasCorrect is touched only when checksums are verified; otherwise it keeps its
            // default.
            if (priv_verifychecksums)
                Entry.CRCWasCorrect = ip.Checksum() == IPv4HeaderChecksum(ip.HeaderBytes(), ip.IHL());
            // Each IPv4 layer overwrites the flag. CreateParser sets it for an IPv6 fragment
            // header.
            priv_IsFragment = ip.IsFragment();
            RecordOffsets(parser, offset);
            break;
        }
        case bkIPv6: {
            priv_parsedprotocolset.add(ppIPv6);
            const auto& ip = static_cast<const tIPv6Parser&>(parser);
            OpenIPSocketLayer(6);
            priv_IPv6SocketPair.Source.IPAddress = ip.Source();
            priv_IPv6SocketPair.Destination.IPAddress = ip.Destination();
            const uint8_t next = ip.NextHeader();
            // Only three next-header values count as the layer-4 protocol. Any other, extension
            // headers included, leaves it 0.
            priv_Layer4Protocol = (next == 6 || next == 17 || next == 58) ? next : 0;
            tSocketLayerEntry& socket = priv_socketlayers[priv_currentsocket];
            socket.IPVersion = 6;
            socket.IPv6SocketPair = priv_IPv6SocketPair;
            socket.IPv4SocketPair.initialize();
            S.ipPayloadLength = ip.PayloadLength();
            ++priv_IPLayerCount;
            S.trailerLength = static_cast<int32_t>(
                std::max<int64_t>(0, wire - (int64_t{offset} + ip.PayloadLength() + 40)));
            S.pseudo6 = ip.PseudoHeader();
            RecordOffsets(parser, offset);
            break;
        }
        case bkTCP: {
            priv_parsedprotocolset.add(ppTCP);
            auto& tcp = static_cast<tTCPParser&>(parser);
            // For example, an IP payload of 60 with a 20-byte TCP header leaves 40 bytes for the
            // application parser.
            S.layer7Length = S.ipPayloadLength - tcp.LayerSize();
            ApplyTransportPorts(tcp.SourcePort(), tcp.DestinationPort(), l4TCP);
            if (priv_verifychecksums) {
                const tByteSpan bytes = tcp.TCPSectionBytes();
                // The pseudo header is picked by the last IP version seen, matching the pair that
                // ApplyTransportPorts wrote.
                Entry.CRCWasCorrect = tcp.Checksum() == (priv_lastIPLayerVersion == 4
                                                             ? TCPv4Checksum(S.pseudo4, bytes)
                                                             : TCPv6Checksum(S.pseudo6, bytes));
            }
            priv_TCPSequenceNo = tcp.SequenceNumber();
            priv_TCPAcknowledgeNo = tcp.AcknowledgeNumber();
            priv_TCPFlags = tcp.Flags();
            priv_TCPPayloadLength = tcp.PayloadLength();
            // The port-based choice is written back into the parser's next anchor at the same
            // offset. The walk reads NextAnchor after this call, so it follows the resolved type.
            // The first argument tells TCP (false) from UDP (true).
            if (tcp.NextAnchor().HeaderType == hdrDecideByPorts)
                tcp.setNextAnchor({HeaderTypeByPorts(false, tcp.SourcePort(), tcp.DestinationPort()),
                                   tcp.NextAnchor().Offset});
            RecordOffsets(parser, offset);
            break;
        }
        case bkUDP: {
            priv_parsedprotocolset.add(ppUDP);
            auto& udp = static_cast<tUDPParser&>(parser);
            S.layer7Length = S.ipPayloadLength - udp.LayerSize();
            ApplyTransportPorts(udp.SourcePort(), udp.DestinationPort(), l4UDP);
            if (priv_verifychecksums) {
                const tByteSpan bytes = udp.UDPSectionBytes();
                Entry.CRCWasCorrect = udp.Checksum() == (priv_lastIPLayerVersion == 4
                                                             ? UDPv4Checksum(S.pseudo4, bytes)
                                                             : UDPv6Checksum(S.pseudo6, bytes));
            }
            if (udp.NextAnchor().HeaderType == hdrDecideByPorts)
                udp.setNextAnchor({HeaderTypeByPorts(true, udp.SourcePort(), udp.DestinationPort()),
                                   udp.NextAnchor().Offset});
            RecordOffsets(parser, offset);
            break;
        }
        case bkDNS:
            priv_parsedprotocolset.add(ppDNS);
            RecordOffsets(parser, offset);
            break;
        case bkLLC:
        case bkJuniper:
        case bkFabricPath:
        case bkIPv6Fragment:
            // Layers that add nothing to the summary.
            break;
        case bkNone:
            // Only layers built by a replacement factory reach this case, because
            // MakeBuiltinParser returns null for bkNone.
            CollectOtherResults(Entry);
            break;
    }
}

// Header types without a built-in parser: a replacement factory made their parser.
void tParseMaster::CollectOtherResults(tParseEntry& Entry) {
    tFrameParser& parser = *Entry.Parser;
    const int32_t type = Entry.Anchor.HeaderType;
    const int32_t offset = Entry.Anchor.Offset;
    // Adds the tunnel's protocol and marks the tunnel layer and its carrier.
    const auto MarkTunnelOf = [this](tParsedProtocols Protocol, tTunnelFlags Kind) {
        priv_parsedprotocolset.add(Protocol);
        MarkTunnel(Kind);
    };
    switch (type) {
        case hdrGRE: MarkTunnelOf(ppGRE, tfTunnelGRE); break;
        case hdrGTPv1: MarkTunnelOf(ppGTPv1, tfTunnelGTPv1); break;
        case hdrAYIYA: MarkTunnelOf(ppAYIYA, tfTunnelAYIYA); break;
        case hdrVXLAN: MarkTunnelOf(ppVXLAN, tfTunnelVXLAN); break;
        case hdrERSPAN: MarkTunnelOf(ppERSPAN, tfTunnelERSPAN); break;
        case hdrCAPWAP: MarkTunnelOf(ppCAPWAP, tfTunnelCAPWAP); break;
        case hdrGeneve: MarkTunnelOf(ppGeneve, tfTunnelGeneve); break;
        case hdrTZSP: MarkTunnelOf(ppTZSP, tfTunnelTZSP); break;
        case hdrDHCPv4:
            priv_parsedprotocolset.add(ppDHCPv4);
            RecordOffsets(parser, offset);
            break;
        case hdrRTPS:
            priv_parsedprotocolset.add(ppRTPS);
            RecordOffsets(parser, offset);
            break;
        default: {
            // A negative result means the type has no protocol to add.
            const int protocol = ProtocolOfHeaderType(type);
            if (protocol >= 0) priv_parsedprotocolset.add(static_cast<tParsedProtocols>(protocol));
            break;
        }
    }
}

// Inlined into the walk: one call site, run for every layer of every frame.
[[gnu::always_inline]] inline tFrameParser* tParseMaster::CreateParser(int32_t HeaderType,
                                                                     tBuiltinKind Kind,
                                                                     const tWalkState& S) {
    // The first override for the type wins and is used even when a built-in parser exists. The
    // priv_overrideused flag then makes the destructor destroy every parser of this master.
    if (!gFactoryOverrides.empty()) [[unlikely]] {
        for (const auto& o : gFactoryOverrides) {
            if (o.HeaderType != HeaderType) continue;
            priv_overrideused = true;
            return o.Factory(priv_arena, ArgsOf(S));
        }
    }
    // Set before the parser is built, so the flag stays even if the fragment header later fails to
    // parse. An override for this type skips it.
    if (HeaderType == hdrIPv6Fragment) priv_IsFragment = true;
    return MakeBuiltinParser(Kind, priv_arena, S);
}


// Precondition: the list is not empty. The parser goes back to the arena before its entry is
// removed.
void tParseMaster::DropLastEntry() {
    priv_arena.destroy(priv_ParseList.back().Parser);
    priv_ParseList.pop_back();
}

// Walks the frame header by header from its link type. Each step builds a parser, parses, collects
// results and moves to the anchor the parser names. A failing, implausible, backward or looping
// layer turns the rest into payload. The next step then reaches EndsWalk and finishes. A frame
// without data is walked with a captured length of 0.
void tParseMaster::CreateParseList() {
    const tRawFrame& frame = *priv_frame;
    const uint8_t* data = frame.Data();
    const int32_t captured = data ? static_cast<int32_t>(frame.FrameSize()) : 0;

    tWalkState state;
    state.data = data;
    state.captured = captured;
    state.wire = frame.WireSize();
    state.frameIndex = static_cast<int64_t>(frame.FileFrameID());
    // The first header type is chosen from the link type and starts at offset 0.
    state.current = {StartHeaderType(frame.LinkType(), data, captured), 0};
    int sameOffsetRun = 0;

    for (;;) {
        const tProtocolAnchor here = state.current;
        if (EndsWalk(here.HeaderType)) {
            FinishWalk(here.HeaderType, here.Offset, state.trailerLength);
            return;
        }
        // The size before this step, so an exception can remove exactly what the step added.
        const size_t countBefore = priv_ParseList.size();
        try {
            const tBuiltinKind kind = BuiltinKindOf(here.HeaderType);
            tFrameParser* parser = CreateParser(here.HeaderType, kind, state);
            if (!parser) {
                // A header type whose parser this build does not have: the rest is payload.
                FinishWalk(hdrPayload, here.Offset, state.trailerLength);
                return;
            }
            // Made in place: an entry put together on the stack and copied whole would be
            // read back before its small stores have landed.
            tParseEntry& entry = priv_ParseList.emplace_back();
            entry.Anchor = here;
            entry.Parser = parser;
            parser->setParentAnchor(state.previous);
            state.previous = here;

            // An implausible header counts as a failed parse and is dropped below.
            tParseResult result = prFailPlausibleCheck;
            if (parser->checkIsPlausible()) {
                result = parser->parse();
                // Each message is stamped with the frame number and the header type that raised
                // it.
                for (const tDiagnosticMsg& msg : parser->DiagnosticMessages()) {
                    priv_diagnosticmsglist.push_back(msg);
                    priv_diagnosticmsglist.back().frameindex =
                        static_cast<int64_t>(frame.FileFrameID());
                    priv_diagnosticmsglist.back().parsertype = here.HeaderType;
                }
            }
            // A truncated payload still counts as success: the layer is kept and its results are
            // collected.
            if (result != prSuccess && result != prFailPayloadTruncated) {
                if (result == prFailInvalidValues)
                    spdlog::error("Invalid values while parsing frame #{} of file {}",
                                  frame.FileFrameID(), frame.TracefileID());
                DropLastEntry();
                // The failing layer's own bytes become payload, and the next step finishes the
                // walk there.
                state.current = {hdrPayload, here.Offset};
                continue;
            }

            CollectResults(priv_ParseList.back(), kind, state);

            // Everything after a tunnel layer is marked as tunnel payload, and the mark passes
            // down the rest of the list. For example, Ethernet, MPLS, IPv4, TCP: MPLS is the
            // tunnel layer, Ethernet the carrier, and IPv4 and TCP are payload. This runs after
            // CollectResults, so it adds to the flags MarkTunnel just set.
            if (priv_ParseList.size() >= 2) {
                const tTunnelFlagSet before = priv_ParseList[priv_ParseList.size() - 2].TunnelFlags;
                if (before.has(tfTunnelLayer) || before.has(tfTunnelPayload))
                    priv_ParseList.back().TunnelFlags.add(tfTunnelPayload);
            }

            const tProtocolAnchor next = parser->NextAnchor();
            // A parser that names an earlier offset, or that keeps the walk at one offset
            // layer after layer, would make the walk repeat itself: end it there.
            if (next.Offset == here.Offset) ++sameOffsetRun;
            else sameOffsetRun = 0;
            if (next.Offset < here.Offset || sameOffsetRun > kMaxLayersAtOneOffset) {
                // The payload start stays between this layer's offset and the captured length; a
                // backward offset gives this layer's offset.
                state.current = {hdrPayload, std::clamp(next.Offset, here.Offset, captured)};
                continue;
            }
            // Only layer-4 parsers can reach the limit of the layer-4 mode.
            if (priv_parsemode != ppmParseAll &&
                (priv_parsemode != ppmUpToLayer4 || parser->OSILayer() == 4) &&
                DepthLimitOf(priv_parsemode, parser->OSILayer(), next.HeaderType))
                state.current = {hdrPayload, next.Offset};
            else
                state.current = next;
        } catch (const std::exception& e) {
            spdlog::error("Exception triggered while parsing frame #{} of file {}",
                          frame.FileFrameID(), frame.TracefileID());
            ++priv_ParseErrorCount;
            // The failing layer is dropped and everything from its offset on is payload,
            // so the same parser is never created at the same offset again.
            while (priv_ParseList.size() > countBefore) DropLastEntry();
            state.current = {hdrPayload, here.Offset};
        }
    }
}


// Gives an empty string with no tag and the stored id with one. With several tags, the ids are
// joined with '-' in list order, outer tag first; for example "100-200".
std::string tParseMaster::VLANIDsAsString() const {
    if (priv_VLANCount == 0) return {};
    if (priv_VLANCount == 1) return fmt::format("{}", priv_VLANID);
    std::string out;
    for (const auto& entry : priv_ParseList) {
        if (ProtocolOfHeaderType(entry.Anchor.HeaderType) != ppVLANTag) continue;
        if (!out.empty()) out += '-';
        out += fmt::format("{}", static_cast<const t802dot1qParser&>(*entry.Parser).VLANID());
    }
    return out;
}

}  // namespace morwick
