#pragma once
// The facts of a frame: what the parse walk tells the conversation store of one frame, per
// layer that makes records (Ethernet, ARP, IPv4, IPv6, TCP, UDP) and per DNS record, as
// plain values. The walk writes them (parser/framefacts.h), the store applies them to its
// records (storage/conversationstorage.h); neither knows the other.
//
// The facts of a group of frames are kept side by side in one tFactGroup, in the order the
// layers came: the store applies them in that order, so that it ends up the same whatever
// the group size.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <vector>

#include "base/addresses.h"
#include "base/codes.h"
#include "base/conversation_types.h"
#include "base/timestamps.h"

namespace morwick {

// What all record builders of one frame share.
struct tFrameReference {
    int64_t FrameIndex = 0;  // the frame's number in its file
    uint32_t WireSize = 0;
    int64_t FileOffset = 0;
    tFrameTimeStamp Timestamp;
    tConversationAttributeSet Attributes{caSingleFrame};  // gathers the frame attributes
};

// What the layers of one frame share: the layer facts refer to it.
struct tFrameFacts {
    int64_t FrameIndex = 0;
    int64_t FileOffset = 0;
    tFrameTimeStamp Timestamp;
    uint32_t WireSize = 0;
    tAbsoluteFileInterface Interface;  // its file index: of the store when the frame came
};
// What the layer facts of a TCP segment keep of it (UDP: the ports).
struct tSegmentFacts {
    uint16_t SourcePort = 0;
    uint16_t DestinationPort = 0;
    tTCPFlagMask Flags;
    bool SYN = false;     // a SYN without ACK
    bool SYNACK = false;  // SYN and ACK
    int32_t PayloadLength = 0;
    uint32_t SequenceNumber = 0;
};

// The kinds of layer facts, each applied by its own step of the store.
enum tLayerFactKind : uint8_t { lfEthernet, lfARP, lfIPv4, lfIPv6, lfTCPSegment, lfUDPDatagram, lfCount };

// What one layer of a frame tells its records: what differs per layer here, and a
// reference to what the layers of its frame share (tFrameFacts). The kind names the step
// that applies it.
//
// Layer facts fill one cache line: the parsing thread writes them where the merge thread
// read others before, and every line it writes must first come over from there.
struct alignas(64) tLayerFacts {
    // Each member is set by its initializer, the addresses and prefixes by the kind that
    // reads them: new layer facts are not first cleared as a whole.
    tLayerFacts() {}

    // The addresses, in one place for every kind: the MAC pair (Ethernet, ARP) at 0,
    // two IPv4 addresses at 16 (IPv4, ARP sender and target, a transport over IPv4) or
    // two IPv6 addresses at 0 (IPv6, a transport over IPv6). Side 0 is the source.
    // The MAC pair is written address by address and read where it stands: a pair put
    // together in smaller pieces and then copied whole (or read back whole right after
    // its pieces were written) stalls the processor until the pieces have landed.
    void SetMACs(const tMACAddress& Source, const tMACAddress& Destination) {
        Put(offsetof(tMACAddressPair, Source), Source);
        Put(offsetof(tMACAddressPair, Destination), Destination);
        Put(offsetof(tMACAddressPair, VLANID), uint16_t{0});
    }
    const tMACAddressPair& MACs() const {
        return *std::launder(reinterpret_cast<const tMACAddressPair*>(priv_addresses));
    }
    // The same for the IPv4 addresses: value and prefix length each (not the padding).
    void SetIP(const tIPv4Address& Source, const tIPv4Address& Destination) {
        IPVersion = 4;
        PutIPv4(kIPv4At, Source);
        PutIPv4(kIPv4At + sizeof(tIPv4Address), Destination);
    }
    void SetIP(const tIPv6Address& Source, const tIPv6Address& Destination) {
        IPVersion = 6;
        Put(0, Source.ValueAsWordStruct);
        Put(kWordsSize, Destination.ValueAsWordStruct);
        priv_prefixes[0] = Source.MaskBitCount;
        priv_prefixes[1] = Destination.MaskBitCount;
    }
    tIPv4Address IPv4(int Side) const { return Get<tIPv4Address>(kIPv4At + Side * sizeof(tIPv4Address)); }
    tIPv6Address IPv6(int Side) const {
        tIPv6Address address;
        address.initialize(Get<tWords>(Side * kWordsSize), priv_prefixes[Side]);
        return address;
    }
    // The address of the version of A (tIPv4Address or tIPv6Address).
    template <typename A>
    A IPAddressAs(int Side) const {
        if constexpr (std::is_same_v<A, tIPv4Address>) return IPv4(Side);
        else return IPv6(Side);
    }
    tIPAddress IP(int Side) const {
        tIPAddress address;
        if (IPVersion == 6) address.initialize(IPv6(Side));
        else address.initialize(IPv4(Side));
        return address;
    }

    tLayerFactKind Kind = lfEthernet;
    bool Quoted = false;    // IP: the header was quoted inside an ICMP message
    uint8_t HopLimit = 0;   // TTL or hop limit
    uint8_t IPVersion = 0;  // of the IP addresses set (0: none)
    tTunnelFlagSet TunnelFlags;
    tConversationAttributeSet Attributes;  // of the frame reference when the layer came
    uint32_t Frame = 0;                    // index into the group's frame facts
    tSegmentFacts Segment;                 // TCP (UDP: the ports)

private:
    using tWords = decltype(tIPv6Address::ValueAsWordStruct);
    static constexpr size_t kWordsSize = sizeof(tWords);
    static constexpr size_t kIPv4At = 16;
    static_assert(sizeof(tMACAddressPair) <= kIPv4At && kIPv4At + 2 * sizeof(tIPv4Address) <= 32 &&
                  2 * kWordsSize <= 32);
    template <typename T>
    void Put(size_t At, const T& Value) {
        static_assert(std::is_trivially_copyable_v<T>);
        std::memcpy(priv_addresses + At, &Value, sizeof(T));
    }
    void PutIPv4(size_t At, const tIPv4Address& Address) {
        Put(At + offsetof(tIPv4Address, ValueAsLong), Address.ValueAsLong);
        Put(At + offsetof(tIPv4Address, MaskBitCount), Address.MaskBitCount);
    }
    template <typename T>
    T Get(size_t At) const {
        T value;
        std::memcpy(static_cast<void*>(&value), priv_addresses + At, sizeof(T));
        return value;
    }
    uint8_t priv_prefixes[2];               // of the IPv6 addresses
    alignas(8) uint8_t priv_addresses[32];  // no initializer: each kind sets what it reads
};
static_assert(sizeof(tLayerFacts) == 64);

// The facts of the frames of one group, in the order they came.
struct tFactGroup {
    std::vector<tNameResolutionEntry> NameResolutions;
    std::vector<tFrameFacts> Frames;
    std::vector<tLayerFacts> Layers;

    // New layer facts of a frame; the frame's part is written with its first layer
    // (FrameNoted: whether that was done). Inline: every layer of every frame makes one.
    [[gnu::always_inline]] inline tLayerFacts& NewLayer(tLayerFactKind Kind, const tFrameReference& Ref,
                                                        const tAbsoluteFileInterface& Interface,
                                                        bool& FrameNoted) {
        // The layers of one frame share its part, noted with the frame's first layer.
        if (!FrameNoted) {
            tFrameFacts& frame = Frames.emplace_back();
            frame.FrameIndex = Ref.FrameIndex;
            frame.FileOffset = Ref.FileOffset;
            frame.Timestamp = Ref.Timestamp;
            frame.WireSize = Ref.WireSize;
            // Field by field: the interface was just written so, and read back whole it
            // would stall the processor.
            frame.Interface.initialize(Interface.FileIndex, Interface.InterfaceIndex);
            FrameNoted = true;
        }
        tLayerFacts& layer = Layers.emplace_back();
        layer.Kind = Kind;
        layer.Attributes = Ref.Attributes;
        layer.Frame = static_cast<uint32_t>(Frames.size() - 1);
        return layer;
    }

    // The name resolution entry of one DNS record seen in a frame of the file FileIndex
    // (built where it waits with the group's other facts, so that the name is copied once).
    void AddNameResolution(int32_t FileIndex, const tFQDN& Name, bool IsAnswer, const tNameResolutionAnswer& Answer,
                           tMarkerSet Marker, tDNSRecordType QueryType, bool QueryOnly, tDNSReturnCode ReplyCode,
                           const tAbsoluteFileInterface& Interface, const tFrameReference& Ref);

    bool empty() const { return Layers.empty() && NameResolutions.empty(); }
    void clear() {
        NameResolutions.clear();
        Frames.clear();
        Layers.clear();
    }
};

}  // namespace morwick
