#include "cli/scanpipeline.h"
#include "storage/conversationstorage.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "base/errors.h"
#include "cli/framefixtures.h"
#include "cli/storecompare.h"

using namespace morwick;
using namespace morwick::test;

namespace {

// UDPFrame with Forward set sends from kMacA to kMacB; otherwise it sends from kMacB to kMacA.
const tMAC kMacA = tFrameBuilder::kMacA;
const tMAC kMacB = tFrameBuilder::kMacB;

}  // namespace

TEST(ConversationStorage, FrameWithoutKnownLinkLayerAddsNothing) {
    tConversationStorage store;
    // The default link type is 1. Any other type is expected to leave every dictionary empty, not
    // only the Ethernet ones.
    AddFrame(store, MakeRawFrame(UDPFrame("10.0.0.1", "10.0.0.2", 1000, 2000, true), {.LinkType = 105}));
    EXPECT_TRUE(store.MACEndpoints().empty());
    EXPECT_TRUE(store.IPv4Endpoints().empty());
    EXPECT_TRUE(store.UDPConversations().empty());
}

TEST(ConversationStorage, SingleFrameBuildsEveryLayerRecord) {
    tConversationStorage store;
    const tBytes bytes = UDPFrame("10.0.0.2", "10.0.0.1", 5000, 6000, true);
    // Frame number 7 and offset 4242 pass straight into the first-index and last-offset fields.
    // The wire size stays 0, so it equals the captured size.
    AddFrame(store, MakeRawFrame(bytes, {.Number = 7, .Time = At(3, 500), .Interface = 2, .Offset = 4242}));
    const uint32_t wire = static_cast<uint32_t>(bytes.size());

    const tMACEndpoint* src = store.FindMACEndpoint(MAC(kMacA));
    ASSERT_NE(src, nullptr);
    EXPECT_EQ(src->FramesSent, 1);
    EXPECT_EQ(src->BytesSent, wire);
    EXPECT_EQ(src->FramesReceived, 0);
    EXPECT_EQ(src->Markers, tMarkerSet{mFoundByEthernet});
    EXPECT_EQ(src->FirstFrameIndex, 7);
    EXPECT_EQ(src->LastFrameOffset, 4242);
    EXPECT_EQ(src->FirstFrameTime, At(3, 500));
    EXPECT_EQ(src->OriginTimestamp, At(3, 500));
    EXPECT_EQ(InterfaceListToString(src->InterfaceList), "2");
    // UDP is one of the frames marked caNoQuickFilter, as QuickFilterMark shows.
    EXPECT_EQ(src->Attributes, (tConversationAttributeSet{caSingleFrame, caNoQuickFilter}));

    const tIPv4Endpoint* sender = store.FindIPv4Endpoint(V4("10.0.0.2"));
    const tIPv4Endpoint* receiver = store.FindIPv4Endpoint(V4("10.0.0.1"));
    ASSERT_NE(sender, nullptr);
    ASSERT_NE(receiver, nullptr);
    // Only the sender takes the header's TTL, which is 64 from the builder. The receiver stays at
    // 0.
    EXPECT_EQ(sender->TTL, 64);
    EXPECT_EQ(receiver->TTL, 0);
    EXPECT_EQ(receiver->BytesReceived, wire);
    EXPECT_EQ(sender->Markers, tMarkerSet{mFoundByIPv4});

    tIPv4AddressPair pair;
    pair.initialize(V4("10.0.0.1"), V4("10.0.0.2"));
    const tIPv4Conversation* conv = store.FindIPv4Conversation(pair);
    ASSERT_NE(conv, nullptr);
    // The frame went from the normalised Destination to the Source.
    EXPECT_EQ(conv->IPv4AddressPair.Source, V4("10.0.0.1"));
    EXPECT_EQ(conv->FramesDstToSrc, 1);
    EXPECT_EQ(conv->BytesDstToSrc, wire);
    EXPECT_EQ(conv->FramesSrcToDst, 0);
    EXPECT_EQ(conv->OriginAddressPair.Source, V4("10.0.0.2"));
    EXPECT_EQ(conv->Attributes,
              (tConversationAttributeSet{caSingleFrame, caOneSidedCommunication, caAddressPairFlipped, caNoQuickFilter}));

    const tUDPConversation* udp =
        store.FindUDPConversation(SocketPair(IP(V4("10.0.0.1")), 6000, IP(V4("10.0.0.2")), 5000));
    ASSERT_NE(udp, nullptr);
    EXPECT_EQ(udp->SocketPair.DictionaryKey(), "10.0.0.1:6000-10.0.0.2:5000");
    EXPECT_EQ(udp->FramesDstToSrc, 1);
    EXPECT_EQ(udp->Markers, tMarkerSet{mFoundByIPv4});
    EXPECT_TRUE(udp->Attributes.has(caAddressPairFlipped));
}

TEST(ConversationStorage, TwoDirectionsOfOneConversation) {
    struct Case {
        bool firstFromLower;  // the first frame goes from 10.0.0.1 (the normalised Source)
        bool flipped;
    };
    for (const Case c : {Case{true, false}, Case{false, true}}) {
        SCOPED_TRACE(c.firstFromLower);
        tConversationStorage store;
        // The payloads of 10 and 30 bytes give the two directions different sizes, so the byte
        // counters prove which way each frame was counted.
        const tBytes up = UDPFrame("10.0.0.1", "10.0.0.2", 1111, 53000, true, 10);
        const tBytes down = UDPFrame("10.0.0.2", "10.0.0.1", 53000, 1111, false, 30);
        AddFrame(store, MakeRawFrame(c.firstFromLower ? up : down, {.Number = 1, .Time = At(1)}));
        AddFrame(store, MakeRawFrame(c.firstFromLower ? down : up, {.Number = 2, .Time = At(2)}));

        tIPv4AddressPair pair;
        // The pair is given in reverse order and still finds the one record, so lookups normalise
        // as well.
        pair.initialize(V4("10.0.0.2"), V4("10.0.0.1"));
        const tIPv4Conversation* conv = store.FindIPv4Conversation(pair);
        ASSERT_NE(conv, nullptr);
        EXPECT_EQ(store.IPv4Conversations().size(), 1u);
        EXPECT_EQ(conv->FramesSrcToDst, 1);
        EXPECT_EQ(conv->FramesDstToSrc, 1);
        EXPECT_EQ(conv->BytesSrcToDst, static_cast<int64_t>(up.size()));
        EXPECT_EQ(conv->BytesDstToSrc, static_cast<int64_t>(down.size()));
        EXPECT_FALSE(conv->Attributes.has(caOneSidedCommunication));
        EXPECT_FALSE(conv->Attributes.has(caSingleFrame));
        EXPECT_EQ(conv->Attributes.has(caAddressPairFlipped), c.flipped);
        // With both directions seen, OriginTimestamp is expected empty. A one-frame record, as in
        // the single-frame test, holds its frame's time.
        EXPECT_EQ(conv->OriginTimestamp, tFrameTimeStamp{});
        EXPECT_EQ(conv->FirstFrame, 1);
        EXPECT_EQ(conv->LastFrame, 2);

        // The third value of the MAC pair is 0. Both frames, one per direction, land in this
        // single record.
        const tMACConversation* mac = store.FindMACConversation(tMACAddressPair{MAC(kMacB), MAC(kMacA), 0});
        ASSERT_NE(mac, nullptr);
        EXPECT_EQ(mac->FramesSrcToDst + mac->FramesDstToSrc, 2);
        EXPECT_FALSE(mac->Attributes.has(caOneSidedCommunication));

        const tUDPConversation* udp =
            store.FindUDPConversation(SocketPair(IP(V4("10.0.0.2")), 53000, IP(V4("10.0.0.1")), 1111));
        ASSERT_NE(udp, nullptr);
        EXPECT_EQ(udp->FramesSrcToDst, 1);
        EXPECT_EQ(udp->FramesDstToSrc, 1);
        EXPECT_EQ(udp->Attributes.has(caAddressPairFlipped), c.flipped);

        const tIPv4Endpoint* ep = store.FindIPv4Endpoint(V4("10.0.0.1"));
        ASSERT_NE(ep, nullptr);
        EXPECT_EQ(ep->FramesSent, 1);
        EXPECT_EQ(ep->FramesReceived, 1);
    }
}

TEST(ConversationStorage, SameDirectionTwiceStaysOneSided) {
    tConversationStorage store;
    const tBytes up = UDPFrame("10.0.0.1", "10.0.0.2", 1111, 2222, true);
    AddFrame(store, MakeRawFrame(up, {.Number = 1, .Time = At(1)}));
    // A second interface on the same single file sets caMultipleInterfaces but not
    // caSpansMultipleFiles. The list reads "0,3" in arrival order.
    AddFrame(store, MakeRawFrame(up, {.Number = 2, .Time = At(2), .Interface = 3}));
    tIPv4AddressPair pair;
    pair.initialize(V4("10.0.0.1"), V4("10.0.0.2"));
    const tIPv4Conversation* conv = store.FindIPv4Conversation(pair);
    ASSERT_NE(conv, nullptr);
    EXPECT_EQ(conv->FramesSrcToDst, 2);
    EXPECT_TRUE(conv->Attributes.has(caOneSidedCommunication));
    EXPECT_TRUE(conv->Attributes.has(caMultipleInterfaces));
    EXPECT_FALSE(conv->Attributes.has(caSpansMultipleFiles));
    EXPECT_EQ(InterfaceListToString(conv->InterfaceList), "0,3");
}

// Between two ports of one host the ports order the pair; the direction, told by the
// addresses alone, is source to destination either way, and only the ports show that the
// second frame came back.
TEST(ConversationStorage, TwoPortsOfOneHost) {
    tConversationStorage store;
    const tBytes first = UDPFrame("10.0.0.7", "10.0.0.7", 6000, 5000, true, 10);
    const tBytes back = UDPFrame("10.0.0.7", "10.0.0.7", 5000, 6000, true, 30);
    AddFrame(store, MakeRawFrame(first, {.Number = 1, .Time = At(1)}));
    ASSERT_EQ(store.UDPConversations().size(), 1u);
    const tUDPConversation& once = store.UDPConversations().begin()->second;
    EXPECT_EQ(once.SocketPair.DictionaryKey(), "10.0.0.7:5000-10.0.0.7:6000");
    EXPECT_EQ(once.SocketPair.Source.Port, 5000);
    EXPECT_EQ(once.OriginAddressPair.Source.Port, 6000);
    // Equal addresses count as Source to Destination, so the pair is not flipped even though the
    // ports were swapped.
    EXPECT_FALSE(once.Attributes.has(caAddressPairFlipped));
    EXPECT_TRUE(once.Attributes.has(caOneSidedCommunication));

    // Repeating the same port direction keeps the record one-sided.
    AddFrame(store, MakeRawFrame(first, {.Number = 2, .Time = At(2)}));
    EXPECT_TRUE(store.UDPConversations().begin()->second.Attributes.has(caOneSidedCommunication));
    // Only the reversed ports end the one-sided state. The frame still counts as SrcToDst, giving
    // 3 and 0.
    AddFrame(store, MakeRawFrame(back, {.Number = 3, .Time = At(3)}));
    ASSERT_EQ(store.UDPConversations().size(), 1u);
    const tUDPConversation& udp = store.UDPConversations().begin()->second;
    EXPECT_EQ(udp.FramesSrcToDst, 3);
    EXPECT_EQ(udp.FramesDstToSrc, 0);
    EXPECT_EQ(udp.BytesSrcToDst, static_cast<int64_t>(2 * first.size() + back.size()));
    EXPECT_FALSE(udp.Attributes.has(caOneSidedCommunication));
    EXPECT_FALSE(udp.Attributes.has(caAddressPairFlipped));
}

TEST(ConversationStorage, OutOfOrderTimeStamps) {
    tConversationStorage store;
    // The second frame is 1 ns earlier than the first, so time order and frame order disagree.
    AddFrame(store, MakeRawFrame(UDPFrame("10.0.0.1", "10.0.0.2", 1, 2, true), {.Number = 1, .Time = At(10, 5)}));
    AddFrame(store, MakeRawFrame(UDPFrame("10.0.0.1", "10.0.0.3", 1, 2, true), {.Number = 2, .Time = At(10, 4)}));

    // Shared by both frames: the source endpoints and the MAC records.
    for (const auto* ep : {store.FindIPv4Endpoint(V4("10.0.0.1"))}) {
        ASSERT_NE(ep, nullptr);
        EXPECT_TRUE(ep->Attributes.has(caTimeOutOfOrder));
        // The earliest time and the first frame are tracked separately: FirstFrameTime comes from
        // frame 2 while FirstFrame stays 1.
        EXPECT_EQ(ep->FirstFrameTime, At(10, 4));
        EXPECT_EQ(ep->LastFrameTime, At(10, 5));
        EXPECT_EQ(ep->FirstFrame, 1);
        EXPECT_EQ(ep->LastFrame, 2);
    }
    const tMACEndpoint* mac = store.FindMACEndpoint(MAC(kMacA));
    ASSERT_NE(mac, nullptr);
    EXPECT_TRUE(mac->Attributes.has(caTimeOutOfOrder));
    // Records of only one frame are not affected.
    const tIPv4Endpoint* other = store.FindIPv4Endpoint(V4("10.0.0.3"));
    ASSERT_NE(other, nullptr);
    EXPECT_FALSE(other->Attributes.has(caTimeOutOfOrder));
}

TEST(ConversationStorage, MultiTTLAndHopLimits) {
    tConversationStorage store;
    tBytes first = UDPFrame("10.0.0.1", "10.0.0.2", 1, 2, true);
    tBytes second = first;
    // Byte 8 of the IPv4 header, after 14 Ethernet bytes, is the TTL. Changing it only in the
    // third frame separates the two outcomes.
    second[kIPv4TTLOffset] = 128;
    tBytes same = first;
    AddFrame(store, MakeRawFrame(first, {.Number = 1, .Time = At(1)}));
    AddFrame(store, MakeRawFrame(same, {.Number = 2, .Time = At(2)}));
    const tIPv4Endpoint* sender = store.FindIPv4Endpoint(V4("10.0.0.1"));
    ASSERT_NE(sender, nullptr);
    EXPECT_FALSE(sender->Attributes.has(caMultiTTL));
    AddFrame(store, MakeRawFrame(second, {.Number = 3, .Time = At(3)}));
    // Two equal TTLs leave caMultiTTL unset, and a different third one sets it. The stored TTL
    // stays at the first value, 64.
    EXPECT_TRUE(sender->Attributes.has(caMultiTTL));
    EXPECT_EQ(sender->TTL, 64);
    const tIPv4Endpoint* receiver = store.FindIPv4Endpoint(V4("10.0.0.2"));
    ASSERT_NE(receiver, nullptr);
    EXPECT_EQ(receiver->TTL, 0);
    EXPECT_FALSE(receiver->Attributes.has(caMultiTTL));

    // IPv6 keeps the hop limit with the address the packets went to.
    tConversationStorage v6store;
    tFrameBuilder b;
    b.ethernet(0x86DD).ipv6(IPv6(0x2001, 1), IPv6(0x2001, 2), 17).udp(1000, 2000).payload(8);
    tBytes v6 = b.build();
    AddFrame(v6store, MakeRawFrame(v6, {.Number = 1}));
    // Byte 7 of the IPv6 header is the hop limit. Setting it to 255 in the second frame makes two
    // distinct values.
    v6[14 + 7] = 255;
    AddFrame(v6store, MakeRawFrame(v6, {.Number = 2, .Time = At(1)}));
    const tIPv6Endpoint* to = v6store.FindIPv6Endpoint(V6(IPv6(0x2001, 2)));
    const tIPv6Endpoint* from = v6store.FindIPv6Endpoint(V6(IPv6(0x2001, 1)));
    ASSERT_NE(to, nullptr);
    ASSERT_NE(from, nullptr);
    // Unlike IPv4 TTL, the hop limit and caMultiTTL land on the destination endpoint, and the
    // source stays at 0.
    EXPECT_EQ(to->HopLimit, 64);
    EXPECT_TRUE(to->Attributes.has(caMultiTTL));
    EXPECT_EQ(from->HopLimit, 0);
    EXPECT_EQ(from->Markers, tMarkerSet{mFoundByIPv6});
}

TEST(ConversationStorage, TrailerAndHardSliceAttributes) {
    tFrameBuilder small;
    small.ethernet(0x0800).ipv4(IPv4("10.0.0.1"), IPv4("10.0.0.2"), 6).tcp(1000, 2000, 0x10);
    // 54 bytes of headers padded to the 60-byte Ethernet minimum are not counted as a trailer.
    // Padding to 100 is counted as one.
    const tBytes padded60 = small.buildPadded(60);        // 14 + 40 + 6 padding bytes
    const tBytes padded100 = small.buildPadded(100);      // 40 + 14 + 4 < 100
    tFrameBuilder big;
    big.ethernet(0x0800).ipv4(IPv4("10.0.0.1"), IPv4("10.0.0.2"), 6).tcp(1000, 2000, 0x18).payload(400);
    tBytes sliced = big.build();
    // In the third case the wire size equals the shortened capture, so the gap to the IPv4 length
    // marks it hard-sliced. With the wire size recorded as 14 + 440 = 454, the same bytes are not
    // hard-sliced.
    sliced.resize(200);  // captured and wire size 200, the IPv4 header says 440

    struct Case {
        const char* name;
        tBytes bytes;
        uint32_t wire;
        bool trailer;
        bool hardSliced;
    };
    const Case cases[] = {
        {"padded to 60", padded60, 0, false, false},
        {"padded to 100", padded100, 0, true, false},
        {"sliced, wire = captured", sliced, 0, false, true},
        {"sliced, wire recorded", sliced, 454, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tConversationStorage store;
        AddFrame(store, MakeRawFrame(c.bytes, {.WireSize = c.wire}));
        const tIPv4Endpoint* ep = store.FindIPv4Endpoint(V4("10.0.0.1"));
        ASSERT_NE(ep, nullptr);
        EXPECT_EQ(ep->Attributes.has(caEthernetTrailerPresent), c.trailer);
        EXPECT_EQ(ep->Attributes.has(caHardSliced), c.hardSliced);
        const tTCPConversation* tcp =
            store.FindTCPConversation(SocketPair(IP(V4("10.0.0.1")), 1000, IP(V4("10.0.0.2")), 2000));
        ASSERT_NE(tcp, nullptr);
        // The TCP conversation takes the trailer finding just as the IPv4 endpoint does.
        EXPECT_EQ(tcp->Attributes.has(caEthernetTrailerPresent), c.trailer);
        // The Ethernet records come before the IP layer and never carry IP findings.
        const tMACEndpoint* mac = store.FindMACEndpoint(MAC(kMacA));
        ASSERT_NE(mac, nullptr);
        EXPECT_FALSE(mac->Attributes.has(caEthernetTrailerPresent));
        EXPECT_FALSE(mac->Attributes.has(caHardSliced));
    }
}

TEST(ConversationStorage, ARPMergesIntoEthernetRecords) {
    tConversationStorage store;
    const tMAC zero{};
    // A request: the target hardware address is still unknown (all zero).
    AddFrame(store, MakeRawFrame(ARPFrame(1, kMacA, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, kMacA, "10.0.0.1", zero,
                                         "10.0.0.2"),
                                {.Number = 1, .Time = At(1)}));
    // The reply: sender and target equal the Ethernet source and destination.
    const tBytes reply = ARPFrame(2, kMacB, kMacA, kMacB, "10.0.0.2", kMacA, "10.0.0.1");
    AddFrame(store, MakeRawFrame(reply, {.Number = 2, .Time = At(2)}));

    const tMACEndpoint* b = store.FindMACEndpoint(MAC(kMacB));
    ASSERT_NE(b, nullptr);
    // kMacB's frame counts come from the Ethernet layer, and ARP only adds its marker.
    EXPECT_EQ(b->Markers, (tMarkerSet{mFoundByEthernet, mFoundByARP}));
    EXPECT_EQ(b->FramesSent, 1);
    EXPECT_EQ(b->BytesSent, static_cast<int64_t>(reply.size()));
    EXPECT_EQ(b->FramesReceived, 0);

    // The zero MAC named only inside ARP gets a record with the ARP marker and no frames.
    const tMACEndpoint* unknown = store.FindMACEndpoint(MAC(zero));
    ASSERT_NE(unknown, nullptr);
    EXPECT_EQ(unknown->Markers, tMarkerSet{mFoundByARP});
    EXPECT_EQ(unknown->FramesReceived + unknown->FramesSent, 0);

    const tIPv4Endpoint* ip = store.FindIPv4Endpoint(V4("10.0.0.2"));
    ASSERT_NE(ip, nullptr);
    EXPECT_EQ(ip->Markers, tMarkerSet{mFoundByARP});
    EXPECT_EQ(ip->FramesReceived + ip->FramesSent, 0);
    // An address known only from ARP has no frames and no TTL.
    EXPECT_EQ(ip->TTL, 0);

    tIPv4AddressPair pair;
    pair.initialize(V4("10.0.0.1"), V4("10.0.0.2"));
    const tIPv4Conversation* conv = store.FindIPv4Conversation(pair);
    ASSERT_NE(conv, nullptr);
    // ARP creates the IPv4 conversation without counting frames in it. The request from .1 and the
    // reply from .2 still make it two-sided and not flipped.
    EXPECT_EQ(conv->FramesSrcToDst + conv->FramesDstToSrc, 0);
    // Both directions were reported, first by 10.0.0.1 (the normalised Source).
    EXPECT_FALSE(conv->Attributes.has(caOneSidedCommunication));
    EXPECT_FALSE(conv->Attributes.has(caAddressPairFlipped));
    EXPECT_FALSE(conv->Attributes.has(caNoQuickFilter));
}

namespace {

// A stand-in ICMP error header (type 3, 8 bytes) followed by the quoted IPv4 header, for
// builds whose walk does not decode ICMP itself.
class tQuotingICMPParser : public tFrameParser {
public:
    using tFrameParser::tFrameParser;
    // The parser accepts any data. It reports an 8-byte layer-3 header and anchors an IPv4 header
    // right after it, so the walk continues into the quoted header. It fails as undersize if fewer
    // than 8 bytes remain.
    bool checkIsPlausible() override { return true; }
    tParseResult parse() override {
        priv_osilayer = 3;
        prot_layersize = 8;
        priv_nextAnchor = {hdrIPv4, priv_frameoffset + 8};
        return isAvailable(priv_frameoffset, 8) ? prSuccess : prFailUndersize;
    }
};

tFrameParser* MakeQuotingICMPParser(tParserArena& Arena, const tParserArgs& A) {
    return Arena.make<tQuotingICMPParser>(A.Data, A.Offset, A.CapturedLength, A.WireLength, A.FrameIndex);
}

bool WalkHasType(const tRawFrame& Frame, int32_t Type) {
    // The whole frame is parsed. The result tells whether any anchor in the parse list has the
    // asked header type.
    const tParseMaster master(Frame, ppmParseAll);
    for (const auto& e : master.ParseList())
        if (e.Anchor.HeaderType == Type) return true;
    return false;
}

}  // namespace

TEST(ConversationStorage, ICMPQuotedHeadersGetTheirOwnMarker) {
    // Router 10.9.9.9 tells 10.0.0.1 that its packet to 10.0.0.2 could not be delivered.
    tFrameBuilder quoted;
    quoted.ipv4(IPv4("10.0.0.1"), IPv4("10.0.0.2"), 17).udp(3333, 4444).payload(400);
    tBytes inner = quoted.build();
    // 28 bytes is a 20-byte IPv4 header plus the first 8 bytes of the UDP datagram, which are its
    // header.
    inner.resize(28);  // the quote holds the IP header and 8 bytes of the datagram
    tFrameBuilder outer;
    // Protocol 1 carries the ICMP error from the router to 10.0.0.1. The raw bytes that follow are
    // an 8-byte ICMP header of type 3, code 1.
    outer.ethernet(0x0800, kMacA, kMacB).ipv4(IPv4("10.9.9.9"), IPv4("10.0.0.1"), 1);
    outer.raw({3, 1, 0, 0, 0, 0, 0, 0});
    for (uint8_t byte : inner) outer.raw({byte});
    const tBytes bytes = outer.build();
    const tRawFrame frame = MakeRawFrame(bytes, {.Number = 5});

    const bool builtin = WalkHasType(frame, hdrICMP);
    if (!builtin) SetParserFactoryOverride(hdrICMP, &MakeQuotingICMPParser);
    tConversationStorage store;
    AddFrame(store, frame);
    if (!builtin) SetParserFactoryOverride(hdrICMP, nullptr);

    const tIPv4Endpoint* router = store.FindIPv4Endpoint(V4("10.9.9.9"));
    ASSERT_NE(router, nullptr);
    EXPECT_EQ(router->Markers, tMarkerSet{mFoundByIPv4});
    const tIPv4Endpoint* target = store.FindIPv4Endpoint(V4("10.0.0.2"));
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->Markers, tMarkerSet{mFoundByICMP});
    EXPECT_EQ(target->BytesReceived, static_cast<int64_t>(bytes.size()));
    // The quoted header claims 436 bytes, more than the frame: that is no slicing.
    EXPECT_FALSE(target->Attributes.has(caHardSliced));
    const tIPv4Endpoint* host = store.FindIPv4Endpoint(V4("10.0.0.1"));
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(host->Markers, (tMarkerSet{mFoundByIPv4, mFoundByICMP}));
    EXPECT_EQ(host->FramesReceived, 1);
    EXPECT_EQ(host->FramesSent, 1);
    // TTL comes only from a packet's own header.
    EXPECT_EQ(host->TTL, 0);
    tIPv4AddressPair pair;
    pair.initialize(V4("10.0.0.1"), V4("10.0.0.2"));
    const tIPv4Conversation* conv = store.FindIPv4Conversation(pair);
    ASSERT_NE(conv, nullptr);
    // The conversation built from the quote carries only the ICMP marker and is marked
    // caNoQuickFilter.
    EXPECT_EQ(conv->Markers, tMarkerSet{mFoundByICMP});
    EXPECT_TRUE(conv->Attributes.has(caNoQuickFilter));
}

TEST(ConversationStorage, QuickFilterMark) {
    tFrameBuilder v6;
    v6.ethernet(0x86DD).ipv6(IPv6(0x2001, 1), IPv6(0x2001, 2), 6).tcp(1000, 2000);
    tFrameBuilder tunnel;
    tunnel.ethernet(0x0800).ipv4(IPv4("192.168.0.1"), IPv4("192.168.0.2"), 4);
    tunnel.ipv4(IPv4("10.0.0.1"), IPv4("10.0.0.2"), 6).tcp(1000, 2000).payload(4);
    tFrameBuilder vlan;
    vlan.ethernet(0x8100).vlan(5, 0x0800).ipv4(IPv4("10.0.0.1"), IPv4("10.0.0.2"), 6).tcp(1000, 2000);

    struct Case {
        const char* name;
        tBytes bytes;
        bool marked;
    };
    // Plain Ethernet/IPv4/TCP, Ethernet/IPv6/TCP and ARP stay unmarked. IPv4 options, UDP, IPv4 in
    // IPv4 and a VLAN tag are marked.
    const Case cases[] = {
        {"Ethernet/IPv4/TCP", TCPFrame("10.0.0.1", "10.0.0.2"), false},
        {"IPv4 options", TCPFrame("10.0.0.1", "10.0.0.2", {1, 1, 1, 0}), true},
        {"Ethernet/IPv4/UDP", UDPFrame("10.0.0.1", "10.0.0.2", 1000, 2000, true), true},
        {"Ethernet/IPv6/TCP", v6.build(), false},
        {"IPv4 in IPv4", tunnel.build(), true},
        {"VLAN tag", vlan.build(), true},
        {"Ethernet/ARP", ARPFrame(1, kMacA, kMacB, kMacA, "10.0.0.1", kMacB, "10.0.0.2"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tConversationStorage store;
        AddFrame(store, MakeRawFrame(c.bytes, {}));
        ASSERT_FALSE(store.MACEndpoints().empty());
        // The mark is expected on every MAC endpoint, IPv4 endpoint and TCP conversation of the
        // frame alike.
        for (const auto& [key, ep] : store.MACEndpoints()) EXPECT_EQ(ep.Attributes.has(caNoQuickFilter), c.marked);
        for (const auto& [key, ep] : store.IPv4Endpoints()) EXPECT_EQ(ep.Attributes.has(caNoQuickFilter), c.marked);
        for (const auto& [key, conv] : store.TCPConversations())
            EXPECT_EQ(conv.Attributes.has(caNoQuickFilter), c.marked);
    }
}

TEST(ConversationStorage, TunnelledFrameRecordsBothIPLayers) {
    tFrameBuilder b;
    // IPv4 protocol 4 nests a second IPv4 header. The outer and inner address pairs each produce
    // endpoints and a conversation, giving 4 endpoints and 2 conversations.
    b.ethernet(0x0800).ipv4(IPv4("192.168.0.1"), IPv4("192.168.0.2"), 4);
    b.ipv4(IPv4("10.0.0.1"), IPv4("10.0.0.2"), 17).udp(1000, 2000).payload(4);
    tConversationStorage store;
    AddFrame(store, MakeRawFrame(b.build(), {}));
    EXPECT_EQ(store.IPv4Endpoints().size(), 4u);
    EXPECT_EQ(store.IPv4Conversations().size(), 2u);
    // The transport belongs to the inner pair.
    ASSERT_EQ(store.UDPConversations().size(), 1u);
    EXPECT_NE(store.FindUDPConversation(SocketPair(IP(V4("10.0.0.1")), 1000, IP(V4("10.0.0.2")), 2000)), nullptr);
}

TEST(ConversationStorage, IPv6SocketPairsWithCollidingOldKeyTextsStayApart) {
    // 1:10::2 and 11::2 both read "110000002" once the colons are dropped.
    tIPv6Bytes a{}, c{}, server = IPv6(0x2001, 0x99);
    a[1] = 0x01; a[3] = 0x10; a[15] = 0x02;
    c[1] = 0x11; c[15] = 0x02;
    tIPv6SocketPair pa, pc;
    pa.initialize(tIPv6Socket{0, V6(a), 80}, tIPv6Socket{0, V6(server), 80});
    pc.initialize(tIPv6Socket{0, V6(c), 80}, tIPv6Socket{0, V6(server), 80});
    // This precondition confirms that the two socket pairs really share the compact text.
    // Otherwise the test would pass without any collision.
    ASSERT_EQ(pa.CompactKeyText(), pc.CompactKeyText());

    tConversationStorage store;
    for (const auto& src : {a, c}) {
        tFrameBuilder b;
        b.ethernet(0x86DD).ipv6(src, server, 6).tcp(80, 80, 0x10);
        AddFrame(store, MakeRawFrame(b.build(), {}));
    }
    EXPECT_EQ(store.TCPConversations().size(), 2u);
    EXPECT_EQ(store.IPv6Conversations().size(), 2u);
    const tTCPConversation* first = store.FindTCPConversation(SocketPair(IP(V6(a)), 80, IP(V6(server)), 80));
    const tTCPConversation* second = store.FindTCPConversation(SocketPair(IP(V6(c)), 80, IP(V6(server)), 80));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Two distinct records with distinct dictionary keys prove the store does not key on the
    // compact text.
    EXPECT_NE(first, second);
    EXPECT_EQ(first->FramesSrcToDst + first->FramesDstToSrc, 1);
    EXPECT_NE(first->DictionaryKey(), second->DictionaryKey());
}

TEST(ConversationStorage, RecordsFromAnotherFileSpanFiles) {
    tConversationStorage store;
    AddFrame(store, MakeRawFrame(UDPFrame("10.0.0.1", "10.0.0.2", 1, 2, true), {.Number = 1, .Time = At(5)}));
    tIPv4Endpoint loaded;
    // The loaded endpoint belongs to file 4 and stands for a record read back from another file's
    // data. The scanned frame belongs to file 0.
    loaded.initialize(4);
    loaded.IPv4Address = V4("10.0.0.1");
    loaded.FramesSent = 3;
    loaded.FirstFrame = 10;
    loaded.LastFrame = 20;
    loaded.FirstFrameTime = At(1);
    loaded.LastFrameTime = At(9);
    loaded.Markers = tMarkerSet{mFoundByIPv4};
    loaded.TTL = 0;
    loaded.InterfaceList.push_back(tInterfaceFileIDEntry{4, 1});
    // AddIPv4Endpoint merges into the existing record: frames sent sum to 1 + 3 = 4, and the
    // interface lists are joined.
    store.AddIPv4Endpoint(loaded);
    const tIPv4Endpoint* ep = store.FindIPv4Endpoint(V4("10.0.0.1"));
    ASSERT_NE(ep, nullptr);
    EXPECT_EQ(ep->FramesSent, 4);
    EXPECT_TRUE(ep->Attributes.has(caSpansMultipleFiles));
    EXPECT_EQ(InterfaceListToString(ep->InterfaceList), "0/0;4/0");
    // Later file: the last values move, the first values stay with file 0.
    EXPECT_EQ(ep->LastFileID, 4);
    EXPECT_EQ(ep->LastFrame, 20);
    EXPECT_EQ(ep->LastFrameTime, At(9));
    EXPECT_EQ(ep->FirstFileID, 0);
    EXPECT_EQ(ep->FirstFrame, 1);
    EXPECT_EQ(ep->FirstFrameTime, At(5));
    // The loaded frame times span At(1) to At(9) around the scanned At(5). They come from another
    // file, and the merge still does not flag caTimeOutOfOrder.
    EXPECT_FALSE(ep->Attributes.has(caTimeOutOfOrder));
}
