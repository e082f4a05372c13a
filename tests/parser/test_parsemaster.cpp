/*
 * Drives tParseMaster, which walks a captured frame header by header from a start type chosen by
 * link type. The cases check its parser list, leftover payload, padding, FCS, checksums, summaries
 * and diagnostic messages. MakeFrame wraps builder or hex bytes with fixed file and frame numbers
 * that reappear in log lines and messages. The ParseMasterRules cases check the walk's rule
 * functions alone. tOverride swaps a test parser in for one header type, exposing exception
 * handling, stuck walks and parser destruction, while tLogCapture records what the walk logs.
 */
#include "parser/parsemaster.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "parser/framebuilder.h"
#include "support/bytes.h"
#include "parser/parser_8021q.h"
#include "parser/parser_ipv4.h"
#include "parser/parser_tcp.h"
#include "parser/parser_udp.h"

namespace morwick {
namespace {

using test::IPv4;
using test::IPv6;
using test::tBytes;
using test::tIPv6Bytes;
using test::tFrameBuilder;

// Every frame carries these numbers; the log lines and collected messages repeat them.
constexpr int32_t kFrameNo = 42;
constexpr int32_t kFileNo = 3;

// A WireSize of 0 means the wire held exactly the captured bytes. A larger value marks the frame
// as truncated by the difference, as the summary and undersize cases check.
tRawFrame MakeFrame(const tBytes& bytes, uint32_t LinkType = 1, uint32_t WireSize = 0) {
    tWireDetails wire;
    wire.LinkType = LinkType;
    wire.CaptureSize = static_cast<uint32_t>(bytes.size());
    wire.WireSize = WireSize ? WireSize : static_cast<uint32_t>(bytes.size());
    return tRawFrame(tTimingDetails{}, wire, tFileFrameLocation{kFileNo, kFrameNo, 0}, bytes);
}

// Parser indices run from 1 to ParserCount, so the vector lists the header types in walk order.
std::vector<int32_t> Types(const tParseMaster& pm) {
    std::vector<int32_t> types;
    for (int32_t i = 1; i <= pm.ParserCount(); ++i) types.push_back(pm.getParserTypeByIndex(i));
    return types;
}

// Captures what the walk writes to the debug log.
class tLogCapture {
public:
    // Replaces the default logger with one that writes to priv_out at trace level, so every level
    // is kept; the pattern %l|%v gives lines such as error|text. The previous logger is saved and
    // restored on destruction, so the capture lasts exactly for the object's scope.
    tLogCapture() : priv_previous(spdlog::default_logger()) {
        auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(priv_out);
        sink->set_pattern("%l|%v");
        auto logger = std::make_shared<spdlog::logger>("capture", sink);
        logger->set_level(spdlog::level::trace);
        spdlog::set_default_logger(logger);
    }
    ~tLogCapture() { spdlog::set_default_logger(priv_previous); }
    std::string text() const { return priv_out.str(); }

private:
    // The sink writes into this stream, so the capture must not be used after the object is gone.
    std::ostringstream priv_out;
    std::shared_ptr<spdlog::logger> priv_previous;
};

const uint32_t kA = IPv4("10.0.0.1");
const uint32_t kB = IPv4("10.0.0.2");

// Ethernet, a 20-byte IPv4 header and a 20-byte TCP header make 54 bytes before the payload. The
// link type 192 case reports all 54 as payload.
tBytes EthIPv4TCP(size_t Payload, uint16_t Src = 49152, uint16_t Dst = 80) {
    return tFrameBuilder().ethernet(0x0800).ipv4(kA, kB, 6).tcp(Src, Dst).payload(Payload).build();
}

// types is the expected walk, payloadLength the bytes left after the last header, paddingCount and
// hasFCS the trailer, and mode the depth limit of the walk.
struct tWalkCase {
    const char* what;
    tBytes bytes;
    uint32_t linkType;
    std::vector<int32_t> types;
    int32_t payloadLength;
    int32_t paddingCount;
    bool hasFCS;
    tParseProcessMode mode = ppmParseAll;
};

TEST(ParseMaster, WalksTheHeadersOfCommonFrames) {
    const tBytes ethTcp = EthIPv4TCP(0);
    // buildPadded fills the 54-byte frame up to 60 bytes, which produces the 6 padding bytes;
    // withFCS then appends 4 more.
    const tBytes padded = tFrameBuilder().ethernet(0x0800).ipv4(kA, kB, 6).tcp(1234, 80).buildPadded();
    const tBytes withFCS = tFrameBuilder::withFCS(padded);
    // The walk ends at LLC without SNAP, so its 35 bytes stay as payload.
    tBytes llcPlain = tFrameBuilder().ethernet(0x0026).llc(0x42, 0x42).payload(35).build();
    const tWalkCase cases[] = {
        {"TCP without payload", ethTcp, 1, {hdrEthernet, hdrIPv4, hdrTCP}, 0, 0, false},
        {"TCP with payload", EthIPv4TCP(10), 1, {hdrEthernet, hdrIPv4, hdrTCP}, 10, 0, false},
        {"60-byte frame with padding", padded, 1, {hdrEthernet, hdrIPv4, hdrTCP}, 0, 6, false},
        {"64-byte frame with FCS", withFCS, 1, {hdrEthernet, hdrIPv4, hdrTCP}, 0, 6, true},
        {"two VLAN tags",
         tFrameBuilder().ethernet(0x8100).vlan(100, 0x8100).vlan(200, 0x0800).ipv4(kA, kB, 17)
             .udp(1000, 2000).payload(4).build(),
         1, {hdrEthernet, hdrVLAN, hdrVLAN, hdrIPv4, hdrUDP}, 4, 0, false},
        {"LLC without SNAP", llcPlain, 1, {hdrEthernet, hdrLLC}, 35, 0, false},
        {"LLC with SNAP",
         tFrameBuilder().ethernet(0x0030).snap(0x0800).ipv4(kA, kB, 17).udp(1000, 2000)
             .payload(12).build(),
         1, {hdrEthernet, hdrLLC, hdrIPv4, hdrUDP}, 12, 0, false},
        {"MPLS stack",
         tFrameBuilder().ethernet(0x8847).mpls(16, false).mpls(17, true).ipv4(kA, kB, 6)
             .tcp(1234, 80).payload(3).build(),
         1, {hdrEthernet, hdrMPLS, hdrMPLS, hdrIPv4, hdrTCP}, 3, 0, false},
        {"Linux cooked with VLAN tag",
         tFrameBuilder().linuxSLL(4, 0x0800, tFrameBuilder::kMacA, 7).ipv4(kA, kB, 17)
             .udp(1000, 2000).payload(5).build(),
         113, {hdrLinuxSLL, hdrIPv4, hdrUDP}, 5, 0, false},
        {"Juniper with stripped link header",
         tFrameBuilder().juniper(0x03).ipv4(kA, kB, 17).udp(1000, 2000).payload(5).build(), 178,
         {hdrJuniper, hdrIPv4, hdrUDP}, 5, 0, false},
        {"Juniper with Ethernet",
         tFrameBuilder().juniper(0x01).ethernet(0x0800).ipv4(kA, kB, 17).udp(1000, 2000)
             .payload(5).build(),
         178, {hdrJuniper, hdrEthernet, hdrIPv4, hdrUDP}, 5, 0, false},
        {"FabricPath",
         tFrameBuilder().fabricPath().ethernet(0x0800).ipv4(kA, kB, 17).udp(1000, 2000)
             .payload(5).build(),
         1, {hdrFabricPath, hdrEthernet, hdrIPv4, hdrUDP}, 5, 0, false},
        {"IPv4 with options",
         tFrameBuilder().ethernet(0x0800).ipv4(kA, kB, 6, {0x01, 0x01, 0x01, 0x00}).tcp(1234, 80)
             .payload(2).build(),
         1, {hdrEthernet, hdrIPv4, hdrTCP}, 2, 0, false},
        {"raw IPv4 (101)", tFrameBuilder().ipv4(kA, kB, 17).udp(1000, 2000).payload(5).build(),
         101, {hdrIPv4, hdrUDP}, 5, 0, false},
        {"raw IPv4 (228)", tFrameBuilder().ipv4(kA, kB, 17).udp(1000, 2000).payload(5).build(),
         228, {hdrIPv4, hdrUDP}, 5, 0, false},
        {"link type without a first header (192)", EthIPv4TCP(0), 192, {}, 54, 0, false},
        {"layer-2 mode stops before IP",
         tFrameBuilder().ethernet(0x8100).vlan(5, 0x0800).ipv4(kA, kB, 6).tcp(1, 2).build(), 1,
         {hdrEthernet, hdrVLAN}, 40, 0, false, ppmUpToLayer2},
        {"layer-3 mode stops before TCP", EthIPv4TCP(6), 1, {hdrEthernet, hdrIPv4}, 26, 0, false,
         ppmUpToLayer3},
        {"layer-4 mode keeps the DNS message as payload",
         tFrameBuilder().ethernet(0x0800).ipv4(kA, kB, 17).udp(53, 5353).payload(20).build(), 1,
         {hdrEthernet, hdrIPv4, hdrUDP}, 20, 0, false, ppmUpToLayer4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const tRawFrame frame = MakeFrame(c.bytes, c.linkType);
        // In the layer-limited modes the unparsed headers stay as payload. Under a VLAN tag that
        // is the 40 bytes of IPv4 and TCP; in layer-3 mode it is the 20 bytes of TCP plus 6 of
        // data.
        const tParseMaster pm(frame, c.mode);
        EXPECT_EQ(Types(pm), c.types);
        EXPECT_EQ(pm.RemainingPayloadLen(), c.payloadLength);
        EXPECT_EQ(pm.HasRemainingPayload(), c.payloadLength > 0);
        EXPECT_EQ(pm.PaddingByteCount(), c.paddingCount);
        EXPECT_EQ(pm.HasEthernetFCS(), c.hasFCS);
        EXPECT_EQ(pm.ParserErrorCount(), 0);
        if (c.payloadLength > 0) {
            // The payload is the tail of the frame before the trailer.
            const tFrameChunk payload = pm.RemainingPayloadCopy();
            // For example, TCP with 10 payload bytes in a 64-byte frame gives start = 64 - 0 - 0 -
            // 10 = 54, right after the TCP header.
            const size_t start = c.bytes.size() - static_cast<size_t>(c.paddingCount) -
                                 (c.hasFCS ? 4 : 0) - static_cast<size_t>(c.payloadLength);
            EXPECT_TRUE(std::equal(payload.Bytes().begin(), payload.Bytes().end(),
                                   c.bytes.begin() + static_cast<std::ptrdiff_t>(start)));
            // The view, the kept chunk and the copy hold the same bytes, and the view
            // lies in the frame itself.
            EXPECT_EQ(pm.RemainingPayloadBytes().data(), frame.Data() + start);
            EXPECT_TRUE(std::ranges::equal(pm.RemainingPayloadBytes(), payload.Bytes()));
            EXPECT_EQ(pm.RemainingPayload(), payload);
            // RemainingPayload returns a reference to a single chunk, so two calls give the same
            // address.
            EXPECT_EQ(&pm.RemainingPayload(), &pm.RemainingPayload());
        } else {
            EXPECT_TRUE(pm.RemainingPayloadBytes().empty());
            EXPECT_EQ(pm.RemainingPayload().Len(), 0);
            // With no payload, the copy's Data is null rather than pointing at an empty buffer.
            EXPECT_EQ(pm.RemainingPayloadCopy().Data(), nullptr);
        }
    }
}

TEST(ParseMaster, TrailerPaddingAndFrameCheckSequence) {
    // The 54-byte TCP frame padded to 60 bytes.
    const tBytes padded = tFrameBuilder().ethernet(0x0800).ipv4(kA, kB, 6).tcp(1234, 80).buildPadded();
    struct tCase {
        const char* what;
        tBytes bytes;
        bool fcs, fcsCorrect;
        int32_t padding;
        uint32_t wire;
    } cases[] = {
        {"padding only", padded, false, true, 6, 0},
        {"padding and a correct FCS", tFrameBuilder::withFCS(padded, true), true, true, 6, 0},
        {"padding and a wrong FCS", tFrameBuilder::withFCS(padded, false), true, false, 6, 0},
        // A trailer that is not zeros followed by a sequence is all padding.
        {"non-zero trailer", [&] { tBytes b = padded; b[55] = 0x33; b.resize(64, 0x11); return b; }(),
         false, true, 10, 0},
        {"FCS alone", tFrameBuilder::withFCS(EthIPv4TCP(0)), true, true, 0, 0},
        {"three trailing bytes", [] { tBytes b = EthIPv4TCP(0); b.resize(57, 0); return b; }(),
         false, true, 3, 0},
        // Captured without the four bytes the wire had: the trailer is what was captured.
        {"sliced FCS", padded, false, true, 6, 64},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const tRawFrame frame = MakeFrame(c.bytes, 1, c.wire);
        const tParseMaster pm(frame, ppmParseAll);
        EXPECT_EQ(pm.HasEthernetFCS(), c.fcs);
        // EthernetFSCCorrect is true in every case without an FCS, so it reports false only when a
        // sequence is present and wrong.
        EXPECT_EQ(pm.EthernetFSCCorrect(), c.fcsCorrect);
        // In the non-zero case, byte 55 breaks the run of zeros and the resize adds four bytes of
        // 0x11. The trailer from 54 to 63 is therefore 10 bytes, all of them padding.
        EXPECT_EQ(pm.PaddingByteCount(), c.padding);
        EXPECT_EQ(pm.PaddingByteCopy().Len(), c.padding);
        // Padding starts right after the IPv4 packet (54 bytes) in every case.
        const auto start = c.bytes.begin() + 54;
        EXPECT_TRUE(std::ranges::equal(pm.PaddingBytes(), std::span(start, start + c.padding)));
        EXPECT_TRUE(std::ranges::equal(pm.PaddingByteCopy().Bytes(), pm.PaddingBytes()));
        EXPECT_EQ(pm.RemainingPayloadLen(), 0);
        if (c.fcs) {
            // The FCS is compared with the last four bytes read big-endian.
            const size_t n = c.bytes.size();
            const uint32_t last = (uint32_t{c.bytes[n - 4]} << 24) | (uint32_t{c.bytes[n - 3]} << 16) |
                                  (uint32_t{c.bytes[n - 2]} << 8) | c.bytes[n - 1];
            EXPECT_EQ(pm.EthernetFCS(), last);
        }
    }
}

TEST(ParseMaster, SummaryOfAnEthernetIPv4TCPFrame) {
    // IPv4 flags 0x4000 and identification 0x0BCD; TCP flags 0x12 with sequence 777 and
    // acknowledgement 888; 9 payload bytes. The wire size of 1500 marks the 63 captured bytes as
    // truncated.
    const tBytes bytes = tFrameBuilder().ethernet(0x0800).ipv4(kA, kB, 6, {}, 0x4000, 0x0BCD)
                             .tcp(40000, 443, 0x12, 777, 888).payload(9).build();
    const tRawFrame frame = MakeFrame(bytes, 1, 1500);
    const tParseMaster pm(frame, ppmParseAll);
    ASSERT_EQ(pm.ParserCount(), 3);
    EXPECT_EQ(pm.EtherLayerCount(), 1);
    EXPECT_EQ(pm.IPLayerCount(), 1);
    EXPECT_EQ(pm.VLANCount(), 0);
    EXPECT_EQ(pm.VLANIDsAsString(), "");
    EXPECT_EQ(pm.FirstIPLayerVersion(), 4);
    EXPECT_EQ(pm.LastIPLayerVersion(), 4);
    EXPECT_EQ(pm.Identification(), 0x0BCD);
    EXPECT_EQ(pm.Layer4Protocol(), 6);
    EXPECT_EQ(pm.IPv4SocketPair().Source.IPAddress.ValueAsLong, kA);
    EXPECT_EQ(pm.IPv4SocketPair().Destination.IPAddress.ValueAsLong, kB);
    EXPECT_EQ(pm.IPv4SocketPair().Source.Port, 40000);
    EXPECT_EQ(pm.IPv4SocketPair().Destination.Port, 443);
    EXPECT_EQ(pm.MACAddressPair().Source.RangeBytes, tFrameBuilder::kMacA);
    EXPECT_EQ(pm.MACAddressPair().Destination.RangeBytes, tFrameBuilder::kMacB);
    EXPECT_EQ(pm.TCPSequenceNo().Value, 777u);
    EXPECT_EQ(pm.TCPAcknowledgeNo().Value, 888u);
    EXPECT_TRUE(pm.TCPFlags().has(tcpSYN));
    EXPECT_TRUE(pm.TCPFlags().has(tcpACK));
    EXPECT_EQ(pm.TCPPayloadLength(), 9);
    EXPECT_FALSE(pm.IsFragment());
    // TruncatedByteCount is the wire size minus the captured size: 1500 - 63 = 1437.
    EXPECT_TRUE(pm.IsTruncated());
    EXPECT_EQ(pm.TruncatedByteCount(), 1500 - static_cast<int32_t>(bytes.size()));
    EXPECT_EQ(pm.ComplexityRating(), 1);
    EXPECT_EQ(pm.ParsedProtocols(), (tParsedProtocolSet{ppEthernet, ppIPv4, ppTCP}));

    ASSERT_EQ(pm.IPLayers().size(), 1u);
    // One entry per IP layer, holding its socket pair and the Ethernet addresses beneath it.
    const tSocketLayerEntry& socket = pm.IPLayers()[0];
    EXPECT_EQ(socket.IPVersion, 4);
    EXPECT_EQ(socket.Layer4NextProtocol, l4TCP);
    EXPECT_EQ(socket.IPv4SocketPair.Destination.Port, 443);
    EXPECT_EQ(socket.EthernetAddrPair.Source.RangeBytes, tFrameBuilder::kMacA);

    // LayerOffsetList is indexed by OSI layer, the layers HeaderTypeTable lists. Ethernet at layer
    // 2 spans 0 to 14, IPv4 at layer 3 spans 14 to 34, and TCP at layer 4 spans 34 to 54. Layer 7
    // has no parser here and gives -1, -1.
    EXPECT_EQ(pm.LayerOffsetList()[2], (tLayerOffset{0, 14}));
    EXPECT_EQ(pm.LayerOffsetList()[3], (tLayerOffset{14, 34}));
    EXPECT_EQ(pm.LayerOffsetList()[4], (tLayerOffset{34, 54}));
    EXPECT_EQ(pm.LayerOffsetList()[7], (tLayerOffset{-1, -1}));

    // Index 4 is past the three parsers, so the lookups give hdrInvalid, null and false instead of
    // failing.
    EXPECT_EQ(pm.getParserTypeByIndex(4), hdrInvalid);
    EXPECT_EQ(pm.getParserByIndex(4), nullptr);
    EXPECT_EQ(pm.getParserParseInfoByIndex(4).Parser, nullptr);
    EXPECT_FALSE(pm.getParserCRCOkayByIndex(4));
    EXPECT_EQ(pm.getParserByIndex(2), pm.getParserByProtocol(ppIPv4, 1));
    // Occurrence 0 is treated as the first occurrence. A second IPv4 does not exist and UDP was
    // never parsed, so both lookups give null.
    EXPECT_EQ(pm.getParserByProtocol(ppIPv4, 0), pm.getParserByProtocol(ppIPv4, 1));
    EXPECT_EQ(pm.getParserByProtocol(ppIPv4, 2), nullptr);
    EXPECT_EQ(pm.getParserByProtocol(ppUDP, 1), nullptr);
    // The anchor holds the header type and frame offset the parser was created for; the parent
    // anchor names the header that led to it.
    EXPECT_EQ(pm.getParserParseInfoByIndex(3).Anchor, (tProtocolAnchor{hdrTCP, 34}));
    EXPECT_EQ(pm.getParserByIndex(3)->ParentAnchor(), (tProtocolAnchor{hdrIPv4, 14}));
}

TEST(ParseMaster, ChecksumsOfEachLayer) {
    const tIPv6Bytes src = IPv6(0x2001, 1), dst = IPv6(0x2001, 2);
    struct tCase {
        const char* what;
        tBytes bytes;
        std::vector<bool> crc;  // per entry
    } cases[] = {
        {"TCP right", EthIPv4TCP(7), {false, true, true}},
        {"TCP wrong",
         tFrameBuilder().ethernet(0x0800).ipv4(kA, kB, 6).tcp(1, 2).corruptChecksum().payload(7).build(),
         {false, true, false}},
        {"IPv4 header wrong",
         tFrameBuilder().ethernet(0x0800).ipv4(kA, kB, 17).corruptChecksum().udp(1, 2).payload(7).build(),
         {false, false, true}},
        {"UDP right",
         tFrameBuilder().ethernet(0x0800).ipv4(kA, kB, 17).udp(1000, 2000).payload(7).build(),
         {false, true, true}},
        {"UDP wrong",
         tFrameBuilder().ethernet(0x0800).ipv4(kA, kB, 17).udp(1000, 2000).corruptChecksum().payload(7).build(),
         {false, true, false}},
        {"TCP over IPv6 right",
         tFrameBuilder().ethernet(0x86DD).ipv6(src, dst, 6).tcp(1000, 80).payload(5).build(),
         {false, false, true}},
        {"UDP over IPv6 wrong",
         tFrameBuilder().ethernet(0x86DD).ipv6(src, dst, 17).udp(1000, 2000).corruptChecksum().payload(5).build(),
         {false, false, false}},
        {"UDP over IPv6 right, odd length",
         tFrameBuilder().ethernet(0x86DD).ipv6(src, dst, 17).udp(1000, 2000).payload(13).build(),
         {false, false, true}},
        {"TCP over IPv6 wrong",
         tFrameBuilder().ethernet(0x86DD).ipv6(src, dst, 6).tcp(1000, 80).corruptChecksum().payload(6).build(),
         {false, false, false}},
        {"TCP right, odd length", EthIPv4TCP(1), {false, true, true}},
        {"TCP right, long payload", EthIPv4TCP(1401), {false, true, true}},
        // The Ethernet padding after the IP packet takes no part in the checksums.
        {"TCP right, trailer after the packet",
         [] { tBytes b = EthIPv4TCP(3); b.resize(b.size() + 9, 0x5A); return b; }(),
         {false, true, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const tRawFrame frame = MakeFrame(c.bytes);
        const tParseMaster pm(frame, ppmParseAll);
        // One expected flag per parser, in walk order. Ethernet and IPv6 carry no header checksum
        // of their own, so their flags stay false even when every sum is right.
        ASSERT_EQ(pm.ParserCount(), static_cast<int32_t>(c.crc.size()));
        for (int32_t i = 1; i <= pm.ParserCount(); ++i)
            EXPECT_EQ(pm.getParserCRCOkayByIndex(i), c.crc[static_cast<size_t>(i - 1)]) << i;
        // A walk told to skip the sums parses the same layers and reports no sum as right.
        const tParseMaster skipped(frame, ppmParseAll, tChecksumCheck::Skip);
        ASSERT_EQ(skipped.ParserCount(), pm.ParserCount());
        for (int32_t i = 1; i <= skipped.ParserCount(); ++i) {
            EXPECT_EQ(skipped.getParserTypeByIndex(i), pm.getParserTypeByIndex(i)) << i;
            EXPECT_FALSE(skipped.getParserCRCOkayByIndex(i)) << i;
        }
    }
}

TEST(ParseMaster, VLANTagsAndComplexity) {
    // One 0x8100 tag with ID 300, and a 0x88A8 tag with ID 100 wrapping a 0x8100 tag with ID 200.
    const tBytes one = tFrameBuilder().ethernet(0x8100).vlan(300, 0x0800).ipv4(kA, kB, 17)
                           .udp(1, 2).build();
    const tBytes two = tFrameBuilder().ethernet(0x88A8).vlan(100, 0x8100).vlan(200, 0x0800)
                           .ipv4(kA, kB, 17).udp(1, 2).build();
    const tRawFrame f1 = MakeFrame(one), f2 = MakeFrame(two);
    const tParseMaster p1(f1, ppmParseAll), p2(f2, ppmParseAll);
    EXPECT_EQ(p1.VLANCount(), 1);
    EXPECT_EQ(p1.VLANID(), 300);
    EXPECT_EQ(p1.VLANIDsAsString(), "300");
    EXPECT_EQ(p1.ComplexityRating(), 2);
    EXPECT_EQ(p2.VLANCount(), 2);
    // VLANID reports the last tag walked, 200, while VLANIDsAsString joins every ID in walk order
    // with dashes.
    EXPECT_EQ(p2.VLANID(), 200);
    EXPECT_EQ(p2.VLANIDsAsString(), "100-200");
    EXPECT_EQ(p2.ComplexityRating(), 10);
    // The occurrence counts from 1, so 2 selects the inner tag.
    EXPECT_EQ(static_cast<t802dot1qParser*>(p2.getParserByProtocol(ppVLANTag, 2))->VLANID(), 200);

    const tRawFrame arp = MakeFrame(tFrameBuilder().ethernet(0x0806).arp(1, kA, kB).buildPadded());
    // The ARP frame rates 0, against 1 for the plain TCP frame of the summary case.
    EXPECT_EQ(tParseMaster(arp, ppmParseAll).ComplexityRating(), 0);
}

TEST(ParseMaster, ARPWithTrailer) {
    // ARP starts at 14 and takes 28 bytes, up to 42; buildPadded brings the frame to 60.
    const tBytes bytes = tFrameBuilder().ethernet(0x0806).arp(2, kA, kB).buildPadded();
    const tRawFrame frame = MakeFrame(bytes);
    const tParseMaster pm(frame, ppmParseAll);
    EXPECT_EQ(Types(pm), (std::vector<int32_t>{hdrEthernet, hdrARP}));
    EXPECT_TRUE(pm.ParsedProtocols().has(ppARP));
    EXPECT_EQ(pm.LayerOffsetList()[3], (tLayerOffset{14, 42}));
    // ARP has no next header: the 18 zero bytes after it are padding.
    EXPECT_EQ(pm.RemainingPayloadLen(), 0);
    EXPECT_EQ(pm.PaddingByteCount(), 18);
    EXPECT_FALSE(pm.HasEthernetFCS());
}

TEST(ParseMaster, FragmentsAreFlagged) {
    const tIPv6Bytes src = IPv6(0xFE80, 1), dst = IPv6(0xFE80, 2);
    // Flags and offset values 0x2000 and 0x0004 give a first fragment and a later one, the later
    // one without a UDP header. The IPv6 frame carries a fragment header before UDP.
    const tBytes v4first = tFrameBuilder().ethernet(0x0800).ipv4(kA, kB, 17, {}, 0x2000)
                               .udp(1, 2).payload(30).build();
    const tBytes v4later = tFrameBuilder().ethernet(0x0800).ipv4(kA, kB, 17, {}, 0x0004)
                               .payload(30).build();
    const tBytes v6 = tFrameBuilder().ethernet(0x86DD).ipv6(src, dst, 44).ipv6Fragment(17, 0, true)
                          .udp(1, 2).payload(30).build();
    // All three frames must be flagged as fragments; only the first two parsers are common to all
    // of them.
    for (const tBytes* bytes : {&v4first, &v4later, &v6}) {
        const tRawFrame frame = MakeFrame(*bytes);
        const tParseMaster pm(frame, ppmParseAll);
        EXPECT_TRUE(pm.IsFragment());
        ASSERT_GE(pm.ParserCount(), 2);
        EXPECT_EQ(pm.getParserTypeByIndex(1), hdrEthernet);
    }
    const tRawFrame frame = MakeFrame(v6);
    const tParseMaster pm(frame, ppmParseAll);
    ASSERT_GE(pm.ParserCount(), 3);
    // The fragment header gets its own parser, placed right after IPv6.
    EXPECT_EQ(pm.getParserTypeByIndex(3), hdrIPv6Fragment);
    EXPECT_EQ(pm.LastIPLayerVersion(), 6);
    EXPECT_EQ(pm.Layer4Protocol(), 0);  // next header 44 is not a transport
}

TEST(ParseMaster, MPLSLabelsMarkTunnels) {
    const tBytes bytes = tFrameBuilder().ethernet(0x8847).mpls(16, false).mpls(17, true)
                             .ipv4(kA, kB, 6).tcp(1234, 80).build();
    const tRawFrame frame = MakeFrame(bytes);
    const tParseMaster pm(frame, ppmParseAll);
    ASSERT_EQ(pm.ParserCount(), 5);
    // The Ethernet header and the first label carry the tunnel, and the second label, which ends
    // the stack, is the tunnel layer itself. IPv4 and TCP inside it are tunnel payload.
    const tTunnelFlagSet expected[] = {
        {tfTunnelCarrier, tfTunnelMPLS}, {tfTunnelCarrier, tfTunnelMPLS},
        {tfTunnelLayer, tfTunnelMPLS}, {tfTunnelPayload}, {tfTunnelPayload}};
    for (int32_t i = 1; i <= 5; ++i)
        EXPECT_EQ(pm.getParserParseInfoByIndex(i).TunnelFlags, expected[i - 1]) << i;
    EXPECT_TRUE(pm.ParsedProtocols().has(ppMPLS));
}

// ICMP errors are followed into the headers they quote; the IP header after an ICMP
// header is told that it is a quote. Frames of tests/data/tunnels.pcap, whose ICMP
// checksums tshark reports as good.
struct tICMPCase {
    const char* What;
    tBytes Bytes;
    std::vector<int32_t> Types;
};

// For each frame the helper checks the walk types, a good ICMP sum at parser 3, and two IP layers
// with ICMP as the outer layer's next protocol. For an IPv4 quote it also checks that the inner
// IPv4 parser is marked as a quote.
void ExpectICMPWalks(const std::vector<tICMPCase>& Cases) {
    for (const tICMPCase& c : Cases) {
        SCOPED_TRACE(c.What);
        const tRawFrame frame = MakeFrame(c.Bytes);
        const tParseMaster pm(frame, ppmParseAll);
        ASSERT_EQ(Types(pm), c.Types);
        EXPECT_TRUE(pm.getParserCRCOkayByIndex(3));
        EXPECT_EQ(pm.IPLayerCount(), 2);
        EXPECT_EQ(pm.IPLayers()[0].Layer4NextProtocol, l4ICMP);
        // Types is indexed from 0 and getParserByIndex from 1, so both name the fourth parser.
        if (c.Types[3] == hdrIPv4) {
            EXPECT_TRUE(static_cast<const tIPv4Parser*>(pm.getParserByIndex(4))->isICMPQuote());
        }
        // The same frame with one quoted byte changed fails the sum.
        tBytes damaged = c.Bytes;
        // The last byte lies in the quoted headers, so flipping its low bit must break the ICMP
        // sum; this shows the sum covers the quote.
        damaged.back() ^= 0x01;
        const tRawFrame other = MakeFrame(damaged);
        EXPECT_FALSE(tParseMaster(other, ppmParseAll).getParserCRCOkayByIndex(3));
        // Skipped sums stay false.
        EXPECT_FALSE(tParseMaster(frame, ppmParseAll, tChecksumCheck::Skip).getParserCRCOkayByIndex(3));
    }
}

TEST(ParseMaster, ICMPv4ErrorsAreFollowedIntoTheQuotedHeaders) {
    ExpectICMPWalks({
        {"port unreachable",
         test::Hex("02 00 00 00 00 02 02 00 00 00 00 01 08 00 45 00 00 38 00 07 00 00 40 01 66 88 0a 00 00 1c"
                   "0a 00 00 1b 03 03 02 6e 00 00 00 00 45 00 00 3c 00 07 00 00 40 11 66 74 0a 00 00 1b"
                   "0a 00 00 1c 0b b8 0f a0 00 28 df 0e"),
         {hdrEthernet, hdrIPv4, hdrICMP, hdrIPv4, hdrUDP}},
    });
}

TEST(ParseMaster, ICMPv6ErrorsAreFollowedIntoTheQuotedHeaders) {
    ExpectICMPWalks({
        {"port unreachable",
         test::Hex("02 00 00 00 00 02 02 00 00 00 00 01 86 dd 60 00 00 00 00 38 3a 40 20 01 0d b8 00 00"
                   "00 00 00 00 00 00 00 00 00 04 20 01 0d b8 00 00 00 00 00 00 00 00 00 00 00 03 01 04"
                   "31 e1 00 00 00 00 60 00 00 00 00 30 11 40 20 01 0d b8 00 00 00 00 00 00 00 00 00 00"
                   "00 03 20 01 0d b8 00 00 00 00 00 00 00 00 00 00 00 04 0b b9 0f a1 00 30 88 bb"),
         {hdrEthernet, hdrIPv6, hdrICMPv6, hdrIPv6inIP, hdrUDP}},
    });
}

// The ICMPv6 sum covers the pseudo header and the message once: the echo data, which the
// message holds, is not added a second time. tshark reports this echo request's checksum
// (0xd9c2) as good.
TEST(ParseMaster, ICMPv6EchoChecksum) {
    const tBytes bytes = test::Hex(
        "02 00 00 00 00 02 02 00 00 00 00 01 86 dd 60 00 00 00 00 18 3a 40 20 01 0d b8 00 00 00 00"
        "00 00 00 00 00 00 00 01 20 01 0d b8 00 00 00 00 00 00 00 00 00 00 00 02 80 00 d9 c2 12 34"
        "00 01 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f");
    const tRawFrame frame = MakeFrame(bytes);
    const tParseMaster pm(frame, ppmParseAll);
    ASSERT_EQ(Types(pm), (std::vector<int32_t>{hdrEthernet, hdrIPv6, hdrICMPv6}));
    EXPECT_TRUE(pm.getParserCRCOkayByIndex(3));
    // The echo data belongs to the ICMPv6 layer, so nothing is left over as payload.
    EXPECT_EQ(pm.RemainingPayloadLen(), 0);
}

TEST(ParseMaster, InvalidValuesDropTheLayerAndAreLogged) {
    // A record route option of 11 bytes in an IPv4 header of 24 that ends the frame cannot
    // be read.
    const tBytes bytes = tFrameBuilder().ethernet(0x0800).ipv4(kA, kB, 6, {0x07, 0x0B, 0x04, 0x00}).build();
    // 14 Ethernet bytes plus a 24-byte IPv4 header, with nothing after it.
    ASSERT_EQ(bytes.size(), 14u + 24u);
    tLogCapture log;
    const tRawFrame frame = MakeFrame(bytes);
    const tParseMaster pm(frame, ppmParseAll);
    // The IPv4 parser is dropped, and its 24 bytes, starting at frame offset 14, become the
    // payload after Ethernet.
    EXPECT_EQ(Types(pm), (std::vector<int32_t>{hdrEthernet}));
    EXPECT_EQ(pm.RemainingPayloadLen(), 24);
    EXPECT_EQ(pm.RemainingPayloadCopy().getByte(0), bytes[14]);
    EXPECT_FALSE(pm.ParsedProtocols().has(ppIPv4));
    // A single error line, numbered with MakeFrame's file 3 and frame 42.
    EXPECT_EQ(log.text(), "error|Invalid values while parsing frame #42 of file 3\n");
}

// IPv4 options end at an end-of-list option: padding after it that would read as an option
// running past the header no longer loses the IPv4 layer and the transport layer after it.
// The frames were built with text2pcap; tshark 4.0 reads the first as 10.0.0.1 -> 10.0.0.2,
// header length 32 (record route, end of list), TCP 40000 -> 80 with 4 bytes of payload,
// the second as 10.0.0.2 -> 10.0.0.1, header length 24 (end of list), UDP 5000 -> 6000.
TEST(ParseMaster, IPv4OptionsEndAtTheEndOfListAndTheTransportLayerFollows) {
    const tBytes tcp = test::Hex(
        "66 55 44 33 22 11 00 11 22 33 44 55 08 00 48 00 00 38 12 34 40 00 40 06 a5 42 0a 00 00 01 0a 00 00 02"
        "07 07 04 0a 00 00 09 00 44 ff 13 37 9c 40 00 50 00 00 03 e8 00 00 07 d0 50 18 ff ff 2e b7 00 00"
        "61 62 63 64");
    const tBytes udp = test::Hex(
        "66 55 44 33 22 11 00 11 22 33 44 55 08 00 46 00 00 28 12 34 40 00 40 11 13 4b 0a 00 00 02 0a 00 00 01"
        "00 44 ff ff 13 88 17 70 00 10 ef fe 31 32 33 34 35 36 37 38");
    const tRawFrame tcpFrame = MakeFrame(tcp);
    // Checksums are verified explicitly here, and both the IPv4 and the TCP sums are expected to
    // hold.
    const tParseMaster pmTCP(tcpFrame, ppmParseAll, tChecksumCheck::Verify);
    ASSERT_EQ(Types(pmTCP), (std::vector<int32_t>{hdrEthernet, hdrIPv4, hdrTCP}));
    // IHL() is given in bytes here: 32 and 24.
    EXPECT_EQ(static_cast<const tIPv4Parser*>(pmTCP.getParserByIndex(2))->IHL(), 32);
    EXPECT_EQ(pmTCP.IPv4SocketPair().Source.IPAddress.ValueAsLong, kA);
    EXPECT_EQ(pmTCP.IPv4SocketPair().Destination.IPAddress.ValueAsLong, kB);
    EXPECT_EQ(pmTCP.IPv4SocketPair().Source.Port, 40000);
    EXPECT_EQ(pmTCP.IPv4SocketPair().Destination.Port, 80);
    EXPECT_EQ(pmTCP.TCPPayloadLength(), 4);
    EXPECT_TRUE(pmTCP.getParserCRCOkayByIndex(2));
    EXPECT_TRUE(pmTCP.getParserCRCOkayByIndex(3));

    const tRawFrame udpFrame = MakeFrame(udp);
    const tParseMaster pmUDP(udpFrame, ppmParseAll, tChecksumCheck::Verify);
    ASSERT_EQ(Types(pmUDP), (std::vector<int32_t>{hdrEthernet, hdrIPv4, hdrUDP}));
    EXPECT_EQ(static_cast<const tIPv4Parser*>(pmUDP.getParserByIndex(2))->IHL(), 24);
    EXPECT_EQ(pmUDP.IPv4SocketPair().Source.Port, 5000);
    EXPECT_EQ(pmUDP.IPv4SocketPair().Destination.Port, 6000);
    EXPECT_TRUE(pmUDP.getParserCRCOkayByIndex(2));
    EXPECT_TRUE(pmUDP.getParserCRCOkayByIndex(3));
    // Only the UDP data remains as payload after the headers.
    EXPECT_EQ(pmUDP.RemainingPayloadLen(), 8);
}

// A TCP data offset below five keeps the TCP layer: the header is as long as it says, and
// the walk goes on from there by the ports (to HTTP, which ends it, or to DNS, which here
// starts where the TCP header does) without going round in circles.
TEST(ParseMaster, TCPDataOffsetBelowFiveKeepsTheTCPLayer) {
    for (const uint16_t port : {uint16_t{80}, uint16_t{53}}) {
        for (int dataOffset = 0; dataOffset < 5; ++dataOffset) {
            for (const size_t payload : {size_t{0}, size_t{8}}) {
                SCOPED_TRACE(::testing::Message() << "port " << port << ", data offset " << dataOffset << ", payload "
                                                  << payload);
                tBytes bytes = EthIPv4TCP(payload, 40000, port);
                // Offset 12 of the TCP header, after 14 Ethernet bytes and 20 IPv4 bytes, holds
                // the data offset in its upper four bits. Values 0 to 4 give header lengths of 0
                // to 16 bytes.
                bytes[14 + 20 + 12] = static_cast<uint8_t>(dataOffset << 4);
                const tRawFrame frame = MakeFrame(bytes);
                const tParseMaster pm(frame, ppmParseAll);
                // For example, data offset 2 with 8 payload bytes gives an 8-byte header in a
                // 28-byte section, so 20 bytes count as TCP payload.
                const int32_t headerLength = 4 * dataOffset;
                const int32_t section = 20 + static_cast<int32_t>(payload);
                ASSERT_GE(pm.ParserCount(), 3);
                ASSERT_EQ(pm.getParserTypeByIndex(3), hdrTCP);
                EXPECT_EQ(pm.getParserParseInfoByIndex(3).Anchor, (tProtocolAnchor{hdrTCP, 34}));
                EXPECT_EQ(pm.getParserByIndex(3)->LayerSize(), headerLength);
                EXPECT_EQ(pm.IPv4SocketPair().Source.Port, 40000);
                EXPECT_EQ(pm.IPv4SocketPair().Destination.Port, port);
                EXPECT_EQ(pm.TCPPayloadLength(), section - headerLength);
                EXPECT_EQ(pm.LayerOffsetList()[4], (tLayerOffset{34, 34 + headerLength}));
                EXPECT_TRUE(pm.ParsedProtocols().has(ppTCP));
                if (port == 80) {
                    EXPECT_EQ(pm.ParserCount(), 3);
                    EXPECT_EQ(pm.RemainingPayloadLen(), section - headerLength);
                }
                // For port 53 a DNS parser may follow, so only the upper bound of four parsers is
                // checked.
                EXPECT_LE(pm.ParserCount(), 4);
            }
        }
    }
}

TEST(ParseMaster, UndersizeDropsTheLayerWithoutLogging) {
    tLogCapture log;
    const tBytes full = EthIPv4TCP(0);
    // Only 20 bytes: 14 of Ethernet and 6 of IPv4.
    const tBytes cut(full.begin(), full.begin() + 20);  // IPv4 header cut short
    const tRawFrame frame = MakeFrame(cut, 1, 60);
    const tParseMaster pm(frame, ppmParseAll);
    EXPECT_EQ(Types(pm), (std::vector<int32_t>{hdrEthernet}));
    // The 6 IPv4 bytes stay as payload after Ethernet, and the wire size of 60 makes 40 bytes
    // truncated.
    EXPECT_EQ(pm.RemainingPayloadLen(), 6);
    EXPECT_TRUE(pm.IsTruncated());
    EXPECT_EQ(pm.TruncatedByteCount(), 40);
    // Dropping an undersized layer writes nothing to the log, unlike the invalid-values case.
    EXPECT_EQ(log.text(), "");
}

TEST(ParseMaster, EmptyFrame) {
    // With no bytes, no header is parsed and nothing is left as payload or padding.
    const tRawFrame frame = MakeFrame({});
    const tParseMaster pm(frame, ppmParseAll);
    EXPECT_EQ(pm.ParserCount(), 0);
    EXPECT_EQ(pm.RemainingPayloadLen(), 0);
    EXPECT_EQ(pm.PaddingByteCount(), 0);
}

// A parser that throws while parsing, and one that names its own offset again and again.
class tThrowingParser : public tFrameParser {
public:
    using tFrameParser::tFrameParser;
    bool checkIsPlausible() override { return true; }
    // Throws from parse, so the walk's handling of exceptions becomes visible.
    tParseResult parse() override { throw std::runtime_error("broken parser"); }
};
class tStuckParser : public tFrameParser {
public:
    using tFrameParser::tFrameParser;
    bool checkIsPlausible() override { return true; }
    // Claims layer 7 and names hdrNTP at its own frame offset as the next header, so each parser
    // asks for another one at the same place.
    tParseResult parse() override {
        priv_osilayer = 7;
        priv_nextAnchor = {hdrNTP, priv_frameoffset};
        return prSuccess;
    }
};

class tOverride {
public:
    // Installs Factory for Type while the object lives and sets nullptr for that type when it is
    // destroyed. Each case declares it before the parse master, so the override is in place during
    // the walk.
    tOverride(int32_t Type, tParserFactory Factory) : priv_type(Type) {
        SetParserFactoryOverride(Type, Factory);
    }
    ~tOverride() { SetParserFactoryOverride(priv_type, nullptr); }

private:
    int32_t priv_type;
};

TEST(ParseMaster, AnExceptionInOneLayerIsContained) {
    // UDP from 123 to 123 leads to hdrNTP, as PortsRule checks, so the throwing parser is built
    // for that layer.
    tOverride o(hdrNTP, [](tParserArena& a, const tParserArgs& x) -> tFrameParser* {
        return a.make<tThrowingParser>(x.Data, x.Offset, x.CapturedLength, x.WireLength, x.FrameIndex);
    });
    tLogCapture log;
    const tBytes bytes = tFrameBuilder().ethernet(0x0800).ipv4(kA, kB, 17).udp(123, 123).payload(48).build();
    const tRawFrame frame = MakeFrame(bytes);
    const tParseMaster pm(frame, ppmParseAll);
    // The exception is counted and the NTP layer is left out. Its 48 bytes stay as payload, and
    // one error line names the frame.
    EXPECT_EQ(pm.ParserErrorCount(), 1);
    EXPECT_EQ(Types(pm), (std::vector<int32_t>{hdrEthernet, hdrIPv4, hdrUDP}));
    EXPECT_EQ(pm.RemainingPayloadLen(), 48);
    EXPECT_EQ(log.text(), "error|Exception triggered while parsing frame #42 of file 3\n");
}

TEST(ParseMaster, AWalkThatStopsMovingEnds) {
    tOverride o(hdrNTP, [](tParserArena& a, const tParserArgs& x) -> tFrameParser* {
        return a.make<tStuckParser>(x.Data, x.Offset, x.CapturedLength, x.WireLength, x.FrameIndex);
    });
    const tBytes bytes = tFrameBuilder().ethernet(0x0800).ipv4(kA, kB, 17).udp(123, 123).payload(48).build();
    const tRawFrame frame = MakeFrame(bytes);
    const tParseMaster pm(frame, ppmParseAll);
    // The walk must stop after a few repeats: more parsers than the three real layers but fewer
    // than twelve. The NTP bytes are still left as payload.
    EXPECT_GT(pm.ParserCount(), 3);
    EXPECT_LT(pm.ParserCount(), 12);
    EXPECT_EQ(pm.RemainingPayloadLen(), 48);
}

TEST(ParseMaster, DiagnosticMessagesAreCollectedWithFrameAndParser) {
    // Two MSS options make the TCP parser warn.
    const tBytes bytes = tFrameBuilder().ethernet(0x0800).ipv4(kA, kB, 6)
                             .tcp(1, 2, 0x02, 1, 0, {2, 4, 5, 0xB4, 2, 4, 5, 0xB4}).build();
    const tRawFrame frame = MakeFrame(bytes);
    tParseMaster pm(frame, ppmParseAll);
    ASSERT_GE(pm.getDiagnosticMsgCount(), 1);
    const tDiagnosticMsg msg = pm.getDiagnosticMsg(1);
    EXPECT_EQ(msg.id, MSG_TCP_MULTIPLE_MSS_OPTIONS_SPECIFIED);
    // Messages collected by the parse master carry the raw frame's index, 42, and the type of the
    // parser that raised them.
    EXPECT_EQ(msg.frameindex, kFrameNo);
    EXPECT_EQ(msg.parsertype, hdrTCP);
    EXPECT_EQ(pm.getDiagnosticMsg(0).id, 0);
    pm.clearDiagnosticMsgList();
    EXPECT_EQ(pm.getDiagnosticMsgCount(), 0);
}

TEST(ParseMasterRules, PortsRule) {
    struct tCase {
        bool udp;
        uint16_t src, dst;
        int32_t type;
    } cases[] = {
        {true, 53, 4789, hdrVXLAN},   {true, 37008, 53, hdrTZSP},  {false, 53, 4789, hdrDNS},
        {false, 80, 4789, hdrPayload}, {true, 1985, 1985, hdrHSRP}, {true, 1985, 80, hdrPayload},
        {true, 67, 68, hdrDHCPv4},    {true, 5000, 2055, hdrNetFlow}, {true, 2055, 5000, hdrPayload},
        {true, 123, 123, hdrNTP},     {true, 123, 5000, hdrPayload}, {false, 2152, 1, hdrGTPv1},
        {true, 1, 5072, hdrAYIYA},    {true, 6081, 1, hdrGeneve},  {true, 1, 5247, hdrCAPWAP},
        {false, 6081, 1, hdrPayload}, {true, 53, 53, hdrDNS},      {true, 0, 9996, hdrNetFlow},
        // Where two rules match, the one the precedence puts first.
        {true, 67, 53, hdrDHCPv4},    {true, 53, 67, hdrDHCPv4},    {false, 1985, 1985, hdrHSRP},
        {true, 53, 2055, hdrNetFlow}, {true, 2152, 4789, hdrVXLAN}, {false, 2152, 4789, hdrGTPv1},
        {true, 123, 123, hdrNTP},     {true, 37008, 6081, hdrTZSP}, {false, 37008, 53, hdrDNS},
        {false, 80, 443, hdrPayload}, {true, 4789, 5072, hdrVXLAN}, {false, 0, 2055, hdrPayload},
    };
    // The first argument selects UDP, followed by the source and destination ports. Some rules are
    // UDP-only: 53 to 4789 over TCP gives DNS, not VXLAN. Some depend on direction: 2055 counts
    // only as a destination, and 123 counts only when both ports are 123.
    for (const auto& c : cases)
        EXPECT_EQ(HeaderTypeByPorts(c.udp, c.src, c.dst), c.type)
            << (c.udp ? "UDP " : "TCP ") << c.src << "->" << c.dst;
}

TEST(ParseMasterRules, DepthModes) {
    struct tCase {
        tParseProcessMode mode;
        uint8_t layer;
        int32_t next;
        bool stop;
    } cases[] = {
        {ppmParseAll, 4, hdrDNS, false},      {ppmEdit, 2, hdrIPv4, false},
        {ppmUpToLayer4, 4, hdrDNS, true},     {ppmUpToLayer4, 4, hdrVXLAN, false},
        {ppmUpToLayer4, 4, hdrGTPv1, false},  {ppmUpToLayer4, 4, hdrTZSP, false}, {ppmUpToLayer4, 4, hdrNTP, true},
        {ppmUpToLayer4, 4, hdrNoNextHeader, true}, {ppmUpToLayer4, 3, hdrDNS, false},
        {ppmUpToLayer3, 3, hdrTCP, true},     {ppmUpToLayer3, 3, hdrIPv6, false},
        {ppmUpToLayer2, 2, hdrIPv4, true},    {ppmUpToLayer2, 2, hdrVLAN, false},
        {ppmUpToLayer2, 7, hdrIPv4, false},   {ppmSanitize, 2, hdrFabricPath, true},
        {ppmSanitize, 4, hdrDNS, true},       {ppmSanitize, 4, hdrVXLAN, false},
    };
    // DepthLimitReached takes the mode, the layer of the parser just finished and the next header
    // type, and says whether the walk stops. Layer-4 mode stops at DNS or NTP but enters VXLAN,
    // GTPv1 and TZSP. A limit applies only at its own layer, so layer 3 in layer-4 mode and layer
    // 7 in layer-2 mode do not stop.
    for (const auto& c : cases)
        EXPECT_EQ(DepthLimitReached(c.mode, c.layer, c.next), c.stop)
            << int(c.mode) << "/" << int(c.layer) << "/" << c.next;
}

TEST(ParseMasterRules, StartTypes) {
    const uint8_t fabric[14] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x89, 0x03};
    // Link type 1 starts with FabricPath when 14 bytes are captured and bytes 12 and 13 are 0x89
    // 0x03. With only 13 bytes captured, Ethernet is chosen.
    EXPECT_EQ(StartHeaderType(1, fabric, 14), hdrFabricPath);
    EXPECT_EQ(StartHeaderType(1, fabric, 13), hdrEthernet);
    EXPECT_EQ(StartHeaderType(113, nullptr, 0), hdrLinuxSLL);
    EXPECT_EQ(StartHeaderType(127, nullptr, 0), hdrRadiotap);
    EXPECT_EQ(StartHeaderType(178, nullptr, 0), hdrJuniper);
    EXPECT_EQ(StartHeaderType(105, fabric, 14), hdr802dot11Header);
    // A link type without a start header gives hdrPayload, leaving the whole frame as payload.
    EXPECT_EQ(StartHeaderType(192, fabric, 14), hdrPayload);

    // The link types beside these, raw IP of either version told by the version nibble.
    const uint8_t v4[1] = {0x45};
    const uint8_t v6[1] = {0x60};
    const uint8_t v5[1] = {0x50};
    struct tCase {
        uint32_t linkType;
        const uint8_t* data;
        int32_t captured;
        int32_t start;
    } cases[] = {
        {0, v4, 1, hdrNullLoopback},  {108, v4, 1, hdrOpenBSDLoop}, {276, v4, 1, hdrLinuxSLL2},
        {9, v4, 1, hdrPPP},           {50, v4, 1, hdrPPP},          {104, v4, 1, hdrCiscoHDLC},
        {6, v4, 1, hdrTokenRing},     {10, v4, 1, hdrFDDI},         {228, v6, 1, hdrIPv4},
        {229, v6, 1, hdrIPv6},        {229, v4, 1, hdrPayload},     {229, nullptr, 0, hdrIPv6},
        {101, v4, 1, hdrIPv4},        {101, v6, 1, hdrIPv6},
        {101, v5, 1, hdrIPv4},        {101, nullptr, 0, hdrIPv4},   {12, v6, 1, hdrIPv6},
        {12, v4, 1, hdrIPv4},         {14, v6, 1, hdrIPv6},         {14, v4, 1, hdrIPv4},
        {kUnknownLinkType, v4, 1, hdrPayload},
    };
    // 101, 12 and 14 follow the version nibble and fall back to IPv4 for version 5 or no data. 228
    // starts IPv4 even for a version-6 nibble, and 229 starts IPv6 unless the nibble says 4, in
    // which case it gives hdrPayload.
    for (const auto& c : cases)
        EXPECT_EQ(StartHeaderType(c.linkType, c.data, c.captured), c.start) << c.linkType << " " << c.captured;

    // The list of link types with a start holds exactly those, in ascending order.
    const std::vector<uint32_t> started(StartedLinkTypes().begin(), StartedLinkTypes().end());
    EXPECT_EQ(started, (std::vector<uint32_t>{0, 1, 6, 9, 10, 12, 14, 50, 101, 104, 105, 108, 113, 127, 178, 228,
                                              229, 276}));
    // Every link type below 300 is probed with version-6 data, and a type must have a start
    // exactly when it is listed. Version 6 is used because 229 turns version-4 data away.
    for (uint32_t linkType = 0; linkType < 300; ++linkType)
        EXPECT_EQ(StartHeaderType(linkType, v6, 1) != hdrPayload,
                  std::find(started.begin(), started.end(), linkType) != started.end())
            << linkType;
}

// Every id the walk knows, with its layer (the OSI layer its parser reports; the depth modes
// compare it) and the protocol its parser adds to the set (-1: none).
TEST(ParseMasterRules, HeaderTypeTable) {
    struct tCase {
        int32_t type;
        int32_t layer;
        int protocol;
    } cases[] = {
        {hdrICMP, 3, ppICMPv4},          {hdrIPv4inIP, 3, ppIPv4},        {hdrTCP, 4, ppTCP},
        {hdrUDP, 4, ppUDP},              {hdrIPv6inIP, 3, ppIPv6},        {hdrIPv6Fragment, 3, -1},
        {hdrGRE, 3, ppGRE},              {hdrICMPv6, 4, ppICMPv6},        {hdrNoNextHeader, 7, -1},
        {hdrEthernet, 2, ppEthernet},    {hdrLinuxSLL, 2, ppLinuxCooked}, {hdrJuniper, 1, -1},
        {hdrIPv4, 3, ppIPv4},            {hdrARP, 3, ppARP},              {hdrTransparentEthernet, 2, ppEthernet},
        {hdrRARP, 3, ppARP},             {hdrVLAN, 2, ppVLANTag},         {hdrVLAN88A8, 2, ppVLANTag},
        {hdrVLAN9100, 2, ppVLANTag},     {hdrVLAN9200, 2, ppVLANTag},     {hdrVLAN9300, 2, ppVLANTag},
        {hdrIPv6, 3, ppIPv6},            {hdrMPLS, 3, ppMPLS},            {hdrMPLSMulticast, 3, ppMPLS},
        {hdrERSPAN, 2, ppERSPAN},        {hdrFabricPath, 2, -1},          {hdrDNS, 5, ppDNS},
        {hdrDHCPv4, 5, ppDHCPv4},        {hdrRadiotap, 1, -1},            {hdrHSRP, 5, -1},
        {hdrGTPv1, 2, ppGTPv1},          {hdrVXLAN, 2, ppVXLAN},          {hdrAYIYA, 3, ppAYIYA},
        {hdrCAPWAP, 3, ppCAPWAP},        {hdrGeneve, 3, ppGeneve},        {hdrNetFlow, 5, -1},
        {hdrTZSP, 3, ppTZSP},            {hdrRTPS, 7, ppRTPS},            {hdrNTP, 5, -1},
        {hdrLLC, 2, -1},                 {hdr802dot11Header, 1, -1},      {hdr802dot11Management, 1, -1},
        {hdrDecideByPorts, 7, -1},       {hdrPayload, 7, -1},             {hdrHTTP, 7, ppHTTP},
        {hdrNullLoopback, 2, -1},        {hdrOpenBSDLoop, 2, -1},         {hdrLinuxSLL2, 2, ppLinuxCooked},
        {hdrPPP, 2, -1},                 {hdrPPPInGRE, 2, -1},            {hdrCiscoHDLC, 2, -1},
        {hdrTokenRing, 2, -1},           {hdrFDDI, 2, -1},                {hdrPPPoESession, 2, -1},
        {hdrETag, 2, -1},                {hdrVNTag, 2, -1},               {hdrNSH, 3, -1},
        {0, 7, -1},                      {12345, 7, -1},                  {hdrInvalid, 7, -1},
    };
    // Ids outside the walk's set (0, 12345 and hdrInvalid) fall back to layer 7 and no protocol.
    for (const auto& c : cases) {
        EXPECT_EQ(HeaderTypeLayer(c.type), c.layer) << std::hex << c.type;
        EXPECT_EQ(ProtocolOfHeaderType(c.type), c.protocol) << std::hex << c.type;
    }
}

// Parsers that took heap memory during the walk or afterwards must be destroyed with the
// parse master; the others may simply be left in its storage. The sanitizer build reports
// any memory that is not given back.
TEST(ParseMasterLifetime, ParsersHoldingHeapMemoryAreReleased) {
    // Bytes 16 and 17 hold the IPv4 total length, two bytes into the header at offset 14. A zero
    // there is a case the message table has its own message for.
    tBytes lengthZero = tFrameBuilder().ethernet(0x0800).ipv4(kA, kB, 17).udp(1, 2).payload(8).build();
    lengthZero[16] = 0;
    lengthZero[17] = 0;
    struct tCase {
        const char* what;
        tBytes bytes;
        int32_t index;  // the parser that holds memory
        // Asks for the word buffer before checking, since that request itself takes memory after
        // the walk.
        bool askForWords;
    };
    const std::vector<tCase> cases = {
        {"IPv4 options", tFrameBuilder().ethernet(0x0800).ipv4(kA, kB, 6, {7, 7, 4, 0, 0, 0, 0})
                             .tcp(1, 2).build(), 2, false},
        {"IPv4 total length 0", lengthZero, 2, false},
        {"TCP message", tFrameBuilder().ethernet(0x0800).ipv4(kA, kB, 6)
                            .tcp(1, 2, 0x02, 1, 0, {2, 4, 5, 0xB4, 2, 4, 5, 0xB4}).build(), 3, false},
        {"TCP SACK", tFrameBuilder().ethernet(0x0800).ipv4(kA, kB, 6)
                         .tcp(1, 2, 0x10, 1, 0, {1, 1, 5, 10, 0, 0, 0, 1, 0, 0, 0, 9}).build(), 3, false},
        {"TCP words", EthIPv4TCP(9), 3, true},
        {"UDP words", tFrameBuilder().ethernet(0x0800).ipv4(kA, kB, 17).udp(1, 2).payload(9).build(), 3, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const tRawFrame frame = MakeFrame(c.bytes);
        const tParseMaster pm(frame, ppmParseAll);
        ASSERT_GE(pm.ParserCount(), c.index);
        tFrameParser* parser = pm.getParserByIndex(c.index);
        const int32_t type = pm.getParserTypeByIndex(c.index);
        bool holds = false;
        if (type == hdrIPv4) {
            holds = static_cast<tIPv4Parser*>(parser)->HoldsHeapMemory();
        } else if (type == hdrTCP) {
            auto* tcp = static_cast<tTCPParser*>(parser);
            if (c.askForWords) {
                // 20 header bytes plus 9 of payload make 29 bytes, which round up to 15 words.
                EXPECT_EQ(tcp->TCPSectionAsWordBuffer().size(), 15u);
            }
            holds = tcp->HoldsHeapMemory();
        } else if (type == hdrUDP) {
            auto* udp = static_cast<tUDPParser*>(parser);
            if (c.askForWords) {
                // 8 header bytes plus 9 of payload make 17 bytes, which round up to 9 words.
                EXPECT_EQ(udp->UDPSectionAsWordBuffer().size(), 9u);
            }
            holds = udp->HoldsHeapMemory();
        } else {
            FAIL() << "unexpected parser type " << type;
        }
        // Each case reaches a parser that reports holding heap memory, so destroying the parse
        // master has to release it.
        EXPECT_TRUE(holds);
    }
}

// A parser of a replacement factory is always destroyed.
class tCountedParser : public tFrameParser {
public:
    // Counts live instances; being inline static, it needs no separate definition.
    static inline int Alive = 0;
    tCountedParser(const uint8_t* Data, int32_t Offset, int32_t Captured, int32_t Wire, int64_t Index)
        : tFrameParser(Data, Offset, Captured, Wire, Index) {
        ++Alive;
    }
    ~tCountedParser() override { --Alive; }
    bool checkIsPlausible() override { return true; }
    // Ends the walk by naming hdrPayload at the frame length, so exactly one counted parser is
    // made.
    tParseResult parse() override {
        priv_osilayer = 7;
        priv_nextAnchor = {hdrPayload, priv_framelength};
        return prSuccess;
    }
};

TEST(ParseMasterLifetime, ParsersOfAReplacementFactoryAreDestroyed) {
    tOverride o(hdrNTP, [](tParserArena& a, const tParserArgs& x) -> tFrameParser* {
        return a.make<tCountedParser>(x.Data, x.Offset, x.CapturedLength, x.WireLength, x.FrameIndex);
    });
    const tBytes bytes = tFrameBuilder().ethernet(0x0800).ipv4(kA, kB, 17).udp(123, 123).payload(48).build();
    const tRawFrame frame = MakeFrame(bytes);
    {
        // The inner scope destroys the parse master before the count is read again.
        const tParseMaster pm(frame, ppmParseAll);
        EXPECT_EQ(Types(pm), (std::vector<int32_t>{hdrEthernet, hdrIPv4, hdrUDP, hdrNTP}));
        EXPECT_EQ(tCountedParser::Alive, 1);
    }
    EXPECT_EQ(tCountedParser::Alive, 0);
}

// More layers than the parse list keeps inline, and more parsers than fit the parse
// master's own storage.
TEST(ParseMasterLifetime, FramesWithManyLayers) {
    // Tag counts of 15, 16, 17 and 120. Each frame holds Ethernet, the tags, IPv4 and UDP, so it
    // yields tags + 3 parsers.
    for (const int tags : {15, 16, 17, 120}) {
        SCOPED_TRACE(tags);
        tFrameBuilder builder;
        builder.ethernet(0x8100);
        std::string ids;
        for (int i = 1; i <= tags; ++i) {
            // Each tag's ID is its position. Every tag but the last names another tag as next; the
            // last names IPv4.
            builder.vlan(static_cast<uint16_t>(i), i < tags ? 0x8100 : 0x0800);
            ids += (i > 1 ? "-" : "") + std::to_string(i);
        }
        const tBytes bytes = builder.ipv4(kA, kB, 17).udp(1, 2).payload(4).build();
        const tRawFrame frame = MakeFrame(bytes);
        const tParseMaster pm(frame, ppmParseAll);
        ASSERT_EQ(pm.ParserCount(), tags + 3);
        EXPECT_EQ(pm.VLANCount(), tags);
        EXPECT_EQ(pm.VLANID(), tags);
        EXPECT_EQ(pm.VLANIDsAsString(), ids);
        EXPECT_EQ(pm.getParserTypeByIndex(tags + 2), hdrIPv4);
        EXPECT_EQ(pm.getParserTypeByIndex(tags + 3), hdrUDP);
        EXPECT_TRUE(pm.getParserCRCOkayByIndex(tags + 3));
        EXPECT_EQ(pm.RemainingPayloadLen(), 4);
        // The copy's last entry is the same parser as index tags + 3.
        const tParseList copy = pm.ParseList();
        ASSERT_EQ(copy.size(), static_cast<size_t>(tags + 3));
        EXPECT_EQ(copy.back().Parser, pm.getParserByIndex(tags + 3));
        // With 15 tags there is no sixteenth, so the first tag, ID 1, is asked for instead;
        // otherwise the sixteenth tag reports ID 16.
        EXPECT_EQ(static_cast<t802dot1qParser*>(pm.getParserByProtocol(ppVLANTag, 16 > tags ? 1 : 16))
                      ->VLANID(), 16 > tags ? 1 : 16);
    }
}

}  // namespace
}  // namespace morwick
