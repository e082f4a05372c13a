#include "parser/framefacts.h"

#include <algorithm>
#include <cstddef>

#include "parser/frameparser.h"
#include "parser/layerfacts.h"
#include "parser/parsemaster.h"
#include "parser/parser_arp.h"
#include "parser/parser_dns.h"
#include "parser/parser_ethernet.h"
#include "parser/parser_ipv4.h"
#include "parser/parser_ipv6.h"
#include "parser/parser_tcp.h"
#include "parser/parser_udp.h"
#include "parser/quickwalk.h"

namespace morwick {

namespace {

bool IsIPv4Type(int32_t t) { return t == hdrIPv4 || t == hdrIPv4inIP; }
bool IsIPv6Type(int32_t t) { return t == hdrIPv6 || t == hdrIPv6inIP; }
bool IsEthernetType(int32_t t) { return t == hdrEthernet || t == hdrTransparentEthernet; }

// Plain Ethernet / one IPv4 header without options or IPv6 / TCP frames pass the quick
// filter of the analysis program; everything else is marked.
// The frame's layers as the quick filter looks at them: their count, the first three
// header types (hdrInvalid where there are fewer) and the IPv4 header length (IHL bytes)
// when the second is IPv4. Only frames of Ethernet, then IPv4 without options or IPv6, then
// TCP, and frames of up to two layers stay with the quick filter.
struct tQuickFilterView {
    int32_t IPLayers = 0;
    size_t Layers = 0;
    int32_t First = hdrInvalid;
    int32_t Second = hdrInvalid;
    int32_t Third = hdrInvalid;
    int32_t SecondIHL = 0;
};

bool NeedsNoQuickFilterMark(const tQuickFilterView& V) {
    if (V.IPLayers > 1) return true;
    if (V.Layers <= 2) return false;
    if (!IsEthernetType(V.First)) return true;
    if (IsIPv4Type(V.Second)) {
        if (V.SecondIHL != 20) return true;
    } else if (!IsIPv6Type(V.Second)) {
        return true;
    }
    return V.Third != hdrTCP;
}

bool NeedsNoQuickFilterMark(const tParseMaster& Master) {
    tQuickFilterView view;
    view.IPLayers = Master.IPLayerCount();
    view.Layers = static_cast<size_t>(Master.ParserCount());
    if (view.Layers > 2) {
        const tParseList& list = Master.ParseList();
        view.First = list[0].Anchor.HeaderType;
        view.Second = list[1].Anchor.HeaderType;
        view.Third = list[2].Anchor.HeaderType;
        if (IsIPv4Type(view.Second)) view.SecondIHL = static_cast<const tIPv4Parser*>(list[1].Parser)->IHL();
    }
    return NeedsNoQuickFilterMark(view);
}

// What an IP header's length tells of its frame: a trailer after the packet on an Ethernet
// link, or a frame cut shorter than the packet where capture and wire agree (not for a
// header quoted inside an ICMP message). Packet: the packet's length by the header; At:
// where the header starts.
void NoteIPLengths(tConversationAttributeSet& Attributes, bool AfterEthernet, uint32_t Wire, uint32_t Captured,
                   int64_t Packet, int64_t At, bool Quoted) {
    if (AfterEthernet && Wire > 64 && Packet + At + 4 < int64_t{Wire}) Attributes.add(caEthernetTrailerPresent);
    if (Wire == Captured && int64_t{Wire} < Packet && !Quoted) Attributes.add(caHardSliced);
}

// The facts of a TCP segment as its layer facts carry them.
tSegmentFacts TCPSegmentFacts(uint16_t SourcePort, uint16_t DestinationPort, tTCPFlagSet Flags,
                              int32_t PayloadLength, uint32_t Sequence) {
    tSegmentFacts facts;
    facts.SourcePort = SourcePort;
    facts.DestinationPort = DestinationPort;
    facts.Flags = Flags;
    facts.PayloadLength = PayloadLength;
    facts.SequenceNumber = Sequence;
    facts.SYN = isSYNPacket(Flags);
    facts.SYNACK = isSYNACKPacket(Flags);
    return facts;
}

tFrameReference FrameReferenceOf(const tRawFrame& Frame) {
    tFrameReference ref;
    ref.FrameIndex = static_cast<int64_t>(Frame.FileFrameID());
    ref.WireSize = Frame.WireSize();
    ref.FileOffset = Frame.FileOffset();
    ref.Timestamp = Frame.Timestamp();
    return ref;
}

// The name resolutions of a DNS layer: its questions and its answer records (the
// authority and additional sections are not recorded).
void NameResolutionsOfFrame(const tFrameParser& DNSParser, const tFrameReference& Ref,
                            const tAbsoluteFileInterface& Interface, tFactGroup& Out) {
    const auto* dns = dynamic_cast<const tDNSParser*>(&DNSParser);
    if (!dns) return;
    const tMarkerSet markers{mFoundByDNS};
    const tNameResolutionAnswer noAnswer;

    // The sets hold only the records that were parsed, which can be fewer than announced.
    const tDNSQueryRecordSet questions = dns->QueryRecordSet();
    const size_t questionCount = std::min<size_t>(dns->QueryCount(), questions.size());
    for (size_t i = 0; i < questionCount; ++i) {
        const tDNSQueryRecord& q = questions[i];
        if (q.Name.FullFQDN.empty()) continue;
        Out.AddNameResolution(Interface.FileIndex, q.Name, dns->isResponse(), noAnswer, markers, q.RecordType, true,
                              dns->ReplyCode(), Interface, Ref);
    }

    const tDNSAnswerRecordSet answers = dns->AnswerRecordSet();
    const size_t answerCount = std::min<size_t>(dns->AnswerCount(), answers.size());
    for (size_t i = 0; i < answerCount; ++i) {
        const tDNSAnswerRecord& a = answers[i];
        if (a.Name.FullFQDN.empty()) continue;
        Out.AddNameResolution(Interface.FileIndex, a.Name, dns->isResponse(), a.Answer, markers, a.RecordType, false,
                              dns->ReplyCode(), Interface, Ref);
    }
}

// The facts of a frame the quick walk took.
void QuickFrameFacts(const tRawFrame& Frame, const tQuickFrame& Quick, int32_t FileIndex, tFactGroup& Out) {
    tFrameReference ref = FrameReferenceOf(Frame);
    tAbsoluteFileInterface iface;
    iface.initialize(FileIndex, Frame.InterfaceID());

    // The quick walk's layers: Ethernet, then ARP, or IP and perhaps TCP or UDP.
    const tQuickShape shape = Quick.Shape;
    const bool transport = shape == tQuickShape::qsTCP || shape == tQuickShape::qsUDP;
    const bool hasIP = transport || shape == tQuickShape::qsIP;
    tQuickFilterView view;
    view.IPLayers = hasIP ? 1 : 0;
    view.Layers = transport ? 3 : shape == tQuickShape::qsEthernet ? 1 : 2;
    if (transport) {
        view.First = hdrEthernet;
        view.Second = Quick.IPVersion == 4 ? hdrIPv4 : hdrIPv6;
        view.SecondIHL = tIPv4Parser::kHeaderSize;  // the quick walk takes no IPv4 options
        view.Third = shape == tQuickShape::qsTCP ? hdrTCP : hdrUDP;
    }
    if (NeedsNoQuickFilterMark(view)) ref.Attributes.add(caNoQuickFilter);

    bool frameNoted = false;
    Out.NewLayer(lfEthernet, ref, iface, frameNoted).SetMACs(Quick.Source, Quick.Destination);
    if (shape == tQuickShape::qsARP) {
        tLayerFacts& order = Out.NewLayer(lfARP, ref, iface, frameNoted);
        order.SetMACs(Quick.SenderMAC, Quick.TargetMAC);
        order.SetIP(Quick.SenderIP, Quick.TargetIP);
        return;
    }
    if (!hasIP) return;

    NoteIPLengths(ref.Attributes, true, Frame.WireSize(), Frame.FrameSize(), Quick.PacketLength, Quick.IPOffset,
                  false);
    auto setAddresses = [&](tLayerFacts& Order) {
        if (Quick.IPVersion == 4) Order.SetIP(Quick.IPv4Source, Quick.IPv4Destination);
        else Order.SetIP(Quick.IPv6Source, Quick.IPv6Destination);
    };
    tLayerFacts& ip = Out.NewLayer(Quick.IPVersion == 4 ? lfIPv4 : lfIPv6, ref, iface, frameNoted);
    setAddresses(ip);
    ip.HopLimit = Quick.HopLimit;
    if (shape == tQuickShape::qsTCP) {
        tLayerFacts& order = Out.NewLayer(lfTCPSegment, ref, iface, frameNoted);
        setAddresses(order);
        order.Segment = TCPSegmentFacts(Quick.SourcePort, Quick.DestinationPort, Quick.Flags, Quick.PayloadLength,
                                        Quick.Sequence);
    } else if (shape == tQuickShape::qsUDP) {
        tLayerFacts& order = Out.NewLayer(lfUDPDatagram, ref, iface, frameNoted);
        setAddresses(order);
        order.Segment.SourcePort = Quick.SourcePort;
        order.Segment.DestinationPort = Quick.DestinationPort;
    }
}

}  // namespace

void tFactWalk::TakeLastAddresses(tLayerFacts& Layer) const {
    auto take = [&](const auto* IP) { Layer.SetIP(IP->Source(), IP->Destination()); };
    if (LastIPVersion == 4) take(static_cast<const tIPv4Parser*>(LastIP));
    else take(static_cast<const tIPv6Parser*>(LastIP));
}

// ---- What the facts take from each layer ----

void EthernetFacts(const tParseEntry& Entry, tFactWalk& Walk) {
    const auto& eth = *static_cast<const tEthernetParser*>(Entry.Parser);
    Walk.NewLayer(lfEthernet).SetMACs(eth.SourceAddress(), eth.DestinationAddress());
}

void ARPFacts(const tParseEntry& Entry, tFactWalk& Walk) {
    const auto& arp = *static_cast<const tARPParser*>(Entry.Parser);
    tLayerFacts& layer = Walk.NewLayer(lfARP);
    layer.SetMACs(arp.SenderMAC(), arp.TargetMAC());
    layer.SetIP(arp.SenderIP(), arp.TargetIP());
}

// The facts of an IP header of either version: Kind and Version its layer's, Packet the
// packet's length by the header, HopLimit its TTL or hop limit.
template <typename Parser>
void IPHeaderFacts(const Parser& IP, tFactWalk& Walk, tLayerFactKind Kind, uint8_t Version, int64_t Packet,
                   uint8_t HopLimit) {
    NoteIPLengths(Walk.Ref.Attributes, IP.ParentAnchor().HeaderType == hdrEthernet, Walk.Wire, Walk.Captured, Packet,
                  IP.FrameOffset(), Walk.ICMPQuote);
    tLayerFacts& layer = Walk.NewLayer(Kind);
    layer.SetIP(IP.Source(), IP.Destination());
    layer.HopLimit = HopLimit;
    layer.Quoted = Walk.ICMPQuote;
    Walk.ICMPQuote = false;
    Walk.LastIPVersion = Version;
    Walk.LastIP = &IP;
}

void IPv4Facts(const tParseEntry& Entry, tFactWalk& Walk) {
    const auto& ip = *static_cast<const tIPv4Parser*>(Entry.Parser);
    if (ip.IsFragment()) Walk.Ref.Attributes.add(caIPFragmented);
    IPHeaderFacts(ip, Walk, lfIPv4, 4, ip.TotalLength(), ip.TTL());
}

// The fragment header of IPv6 is a layer of its own (below).
void IPv6Facts(const tParseEntry& Entry, tFactWalk& Walk) {
    const auto& ip = *static_cast<const tIPv6Parser*>(Entry.Parser);
    IPHeaderFacts(ip, Walk, lfIPv6, 6, int64_t{ip.PayloadLength()} + tIPv6Parser::kHeaderSize, ip.HopLimit());
}

void IPv6FragmentFacts(const tParseEntry&, tFactWalk& Walk) { Walk.Ref.Attributes.add(caIPFragmented); }

// An ICMP message quotes the IP header after it.
void ICMPFacts(const tParseEntry&, tFactWalk& Walk) { Walk.ICMPQuote = true; }

void TCPFacts(const tParseEntry& Entry, tFactWalk& Walk) {
    if (Walk.LastIPVersion == 0) return;
    const auto& tcp = *static_cast<const tTCPParser*>(Entry.Parser);
    tLayerFacts& layer = Walk.NewLayer(lfTCPSegment);
    Walk.TakeLastAddresses(layer);
    layer.TunnelFlags = Entry.TunnelFlags;
    layer.Segment = TCPSegmentFacts(tcp.SourcePort(), tcp.DestinationPort(), tcp.Flags(), tcp.PayloadLength(),
                                    tcp.SequenceNumber().Value);
}

void UDPFacts(const tParseEntry& Entry, tFactWalk& Walk) {
    if (Walk.LastIPVersion == 0) return;
    const auto& udp = *static_cast<const tUDPParser*>(Entry.Parser);
    tLayerFacts& layer = Walk.NewLayer(lfUDPDatagram);
    Walk.TakeLastAddresses(layer);
    layer.TunnelFlags = Entry.TunnelFlags;
    layer.Segment.SourcePort = udp.SourcePort();
    layer.Segment.DestinationPort = udp.DestinationPort();
}

void DNSFacts(const tParseEntry& Entry, tFactWalk& Walk) {
    NameResolutionsOfFrame(*Entry.Parser, Walk.Ref, Walk.Interface, Walk.Out);
}

// ---- The walk ----

void WalkFrameFacts(const tRawFrame& Frame, const tWalkSettings& Settings, int32_t FileIndex, tFactGroup& Out) {
    tQuickFrame quick;
    // The quick walk reads no application layer; one whose facts come from its parser (DNS)
    // takes the full walk.
    if (Settings.QuickWalk && QuickWalk(Frame, Settings.Mode, quick) &&
        (quick.Application == hdrPayload || !FactsComeFromParser(quick.Application))) {
        QuickFrameFacts(Frame, quick, FileIndex, Out);
        return;
    }
    // The records take nothing from the checksums, so the walk does not work them out.
    const tParseMaster master(Frame, Settings.Mode, tChecksumCheck::Skip);
    const tParseList& list = master.ParseList();
    if (list.empty()) return;

    tFactWalk walk{Out};
    walk.Ref = FrameReferenceOf(Frame);
    walk.Interface.initialize(FileIndex, Frame.InterfaceID());
    if (NeedsNoQuickFilterMark(master)) walk.Ref.Attributes.add(caNoQuickFilter);
    walk.Wire = Frame.WireSize();
    walk.Captured = Frame.FrameSize();
    master.CollectFacts(walk);
}

}  // namespace morwick
