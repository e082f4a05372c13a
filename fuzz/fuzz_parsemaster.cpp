// Fuzz target: one frame through the conversation store's frame intake (full parse), through
// the quick walk (held to the full walk's reading), through a parse master that stops after
// layer 4 and through one that checks every sum and works out the summary.
// Input: a 4-byte little-endian link type, then the captured bytes. A link type the
// parse master does not start from is mapped onto one it does (or onto one that leaves the
// frame as payload), so nearly every input reaches a parser.
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/errors.h"
#include "base/rawframe.h"
#include "fuzz_common.h"
#include "parser/parsemaster.h"
#include "parser/quickwalk.h"
#include "cli/scanpipeline.h"
#include "storage/conversationstorage.h"

#include <spdlog/spdlog.h>

namespace {

// A link type the walk does not start at: its frames are payload only.
constexpr uint32_t kUnstartedLinkType = 147;

// The link types the walk starts at, and one it does not: a link type of the input that
// is among them is taken as it is, any other picks one of them.
uint32_t ChooseLinkType(uint32_t Raw) {
    const std::span<const uint32_t> started = morwick::StartedLinkTypes();
    for (uint32_t t : started)
        if (t == Raw) return t;
    const uint32_t pick = Raw % static_cast<uint32_t>(started.size() + 1);
    return pick < started.size() ? started[pick] : kUnstartedLinkType;
}

}  // namespace

// The walk logs invalid values of many inputs; writing them would only slow the search.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    spdlog::set_level(spdlog::level::off);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    using namespace morwick;
    if (Size < 4) return 0;
    const uint32_t raw = static_cast<uint32_t>(Data[0]) | static_cast<uint32_t>(Data[1]) << 8 |
                         static_cast<uint32_t>(Data[2]) << 16 | static_cast<uint32_t>(Data[3]) << 24;
    const std::span<const uint8_t> bytes(Data + 4, Size - 4);
    if (bytes.size() > MaxFrameCaptureSize) return 0;

    tTimingDetails timing;
    timing.AbsoluteTime = tDateTime::FromUnixSeconds(1'600'000'000);
    timing.TraceTicks = 12'345'678;
    tWireDetails wire;
    wire.LinkType = ChooseLinkType(raw);
    wire.CaptureSize = static_cast<uint32_t>(bytes.size());
    // Let the high bits of the link-type word also decide whether the frame was cut.
    wire.WireSize = wire.CaptureSize + ((raw >> 24) & 0x80 ? (raw >> 8) & 0xFFFF : 0);
    wire.FrameType = tftPCAP;
    tFileFrameLocation where;
    where.initialize(1, 1, 24);
    const tRawFrame frame(timing, wire, where, bytes);

    volatile uint64_t sink = 0;
    try {
        tConversationStorage store;
        AddFrame(store, frame);
        // The same frame again: merging into existing records takes other paths.
        AddFrame(store, frame);
        sink = sink + store.TCPConversations().size() + store.UDPConversations().size() +
               store.NameResolutions().size() + store.MACConversations().size();
    } catch (const tMorwickError&) {
        // The store may refuse a frame; the parse master itself must contain its errors.
    }

    // A frame the quick walk takes must have the layers the full walk finds, and the same
    // transport values.
    tQuickFrame quick;
    if (QuickWalk(frame, ppmParseAll, quick)) {
        const tParseMaster full(frame, ppmParseAll, tChecksumCheck::Skip);
        const bool transport = quick.Shape == tQuickShape::qsTCP || quick.Shape == tQuickShape::qsUDP;
        const int32_t layers = quick.Shape == tQuickShape::qsEthernet ? 1 : transport ? 3 : 2;
        // After the quick walk's layers the full walk may find the application layer it
        // named, and only application layers from there.
        if (full.ParserCount() < layers || full.getParserTypeByIndex(1) != hdrEthernet) __builtin_trap();
        if (full.ParserCount() > layers) {
            if (!transport || full.getParserTypeByIndex(layers + 1) != quick.Application) __builtin_trap();
            for (int32_t i = layers + 1; i <= full.ParserCount(); ++i)
                if (!IsApplicationLayer(full.getParserTypeByIndex(i))) __builtin_trap();
        }
        if (layers > 1 && quick.Shape != tQuickShape::qsARP && full.IPLayerCount() != 1) __builtin_trap();
        if (quick.Shape == tQuickShape::qsARP && full.getParserTypeByIndex(2) != hdrARP) __builtin_trap();
        if (layers > 1 && quick.Shape != tQuickShape::qsARP &&
            full.getParserTypeByIndex(2) != (quick.IPVersion == 4 ? hdrIPv4 : hdrIPv6))
            __builtin_trap();
        if (transport) {
            const int32_t type = full.getParserTypeByIndex(3);
            if (type != (quick.Shape == tQuickShape::qsTCP ? hdrTCP : hdrUDP)) __builtin_trap();
            if (full.IPv4SocketPair().Source.Port + full.IPv6SocketPair().Source.Port != quick.SourcePort ||
                full.IPv4SocketPair().Destination.Port + full.IPv6SocketPair().Destination.Port !=
                    quick.DestinationPort)
                __builtin_trap();
            if (quick.Shape == tQuickShape::qsTCP && full.TCPPayloadLength() != quick.PayloadLength) __builtin_trap();
        }
    }

    tParseMaster master(frame, ppmUpToLayer4);
    for (int32_t i = 1; i <= master.ParserCount() + 1; ++i) {
        sink = sink + static_cast<uint64_t>(master.getParserTypeByIndex(i));
        sink = sink + static_cast<uint64_t>(master.getParserCRCOkayByIndex(i));
    }
    sink = sink + static_cast<uint64_t>(master.RemainingPayloadLen() + master.PaddingByteCount() +
                                        master.getDiagnosticMsgCount() + master.ComplexityRating());
    sink = sink + master.VLANIDsAsString().size();

    const tParseMaster all(frame, ppmParseAll, tChecksumCheck::Verify);
    for (int32_t i = 1; i <= all.ParserCount(); ++i)
        sink = sink + static_cast<uint64_t>(all.getParserCRCOkayByIndex(i));
    for (const tSocketLayerEntry& socket : all.IPLayers())
        sink = sink + socket.IPVersion + static_cast<uint64_t>(socket.Layer4NextProtocol);
    sink = sink + all.IPv4SocketPair().Source.Port + all.IPv6SocketPair().Destination.Port +
           static_cast<uint64_t>(all.LayerOffsetList()[4].NextLayerOffset) + all.TCPPayloadLength() +
           all.EtherLayerCount() + all.MACAddressPair().Source.RangeBytes[0];
    return 0;
}
