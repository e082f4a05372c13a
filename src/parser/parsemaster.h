#pragma once
// The parse master decodes one frame: starting from the frame's link type it walks the
// headers through one parser per layer, driven by the header-type ids that each parser
// names in its NextAnchor, and keeps the parse list (with tunnel marks and checksum
// results), the trailer and FCS, the bytes after the last header and all diagnostic
// messages. The parse list is what readers such as the conversation store take; the
// summary of addresses, ports, TCP numbers and layer counts is worked out from it only
// when one of its properties is asked for.
//
// One table row per header type says everything the walk asks of that type: its parser,
// layer class, protocol, tunnel mark and what the walk and the summary take from it.
//
// A parse master lives for one frame; the frame must outlive it because the parsers
// point into the frame's bytes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/addresses.h"
#include "base/chunk.h"
#include "base/codes.h"
#include "base/diagnostics.h"
#include "base/pseudoheaders.h"
#include "base/rawframe.h"
#include "parser/frameparser.h"
#include "parser/parser_tcp.h"

namespace morwick {

struct tFactWalk;  // parser/layerfacts.h

enum tParseProcessMode : uint8_t {
    ppmParseAll, ppmSanitize, ppmEdit, ppmUpToLayer2, ppmUpToLayer3, ppmUpToLayer4
};

enum tParsedProtocols : uint8_t {
    ppEthernet, ppLinuxCooked, ppVLANTag, ppARP, ppMPLS, ppIPv4, ppIPv6, ppICMPv4, ppICMPv6,
    ppGRE, ppGTPv1, ppAYIYA, ppVXLAN, ppERSPAN, ppCAPWAP, ppGeneve, ppTZSP, ppTCP, ppUDP,
    ppDNS, ppDHCPv4, ppHTTP, ppRTPS
};
using tParsedProtocolSet = tEnumSet<tParsedProtocols, uint32_t>;

struct tParseEntry {
    tProtocolAnchor Anchor;            // header type the parser was created for, start offset
    tFrameParser* Parser = nullptr;    // owned by the parse master
    bool CRCWasCorrect = false;        // only ever set for ICMPv4, IPv4, TCP, UDP and ICMPv6
    tTunnelFlagSet TunnelFlags;

    void initialize() { *this = tParseEntry{}; }
};

struct tLayerOffset {
    int32_t StartOffset = -1;
    int32_t NextLayerOffset = -1;

    void initialize() { *this = tLayerOffset{}; }
    friend constexpr bool operator==(const tLayerOffset&, const tLayerOffset&) = default;
};

// Start and next offset per layer number 2 to 7.
struct tLayerOffsetList {
    std::array<tLayerOffset, 6> Items;

    void initialize() { Items.fill(tLayerOffset{}); }
    // Layer numbers outside 2..7 give an initialized entry.
    tLayerOffset operator[](int Layer) const {
        return (Layer >= 2 && Layer <= 7) ? Items[static_cast<size_t>(Layer - 2)] : tLayerOffset{};
    }
    tLayerOffset* at(int Layer) {
        return (Layer >= 2 && Layer <= 7) ? &Items[static_cast<size_t>(Layer - 2)] : nullptr;
    }
};

struct tSocketLayerEntry {
    uint8_t IPVersion = 0;  // 0 none yet, 4 or 6
    tMACAddressPair EthernetAddrPair;
    tIPv4SocketPair IPv4SocketPair;
    tIPv6SocketPair IPv6SocketPair;
    tLayer4Protocol Layer4NextProtocol = l4Any;

    void initialize() { *this = tSocketLayerEntry{}; }
};

// A growable list that keeps its first N items inside the object, so the usual short
// lists of a frame cost no heap allocation. Contiguous: moves to the heap as a whole.
// The inline slots are left unfilled until an item is pushed, so an empty list costs
// nothing to make; items are plain records that need no destruction.
template <typename T, size_t N>
class tInlineList {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

public:
    tInlineList() = default;
    tInlineList(const tInlineList& o) { *this = o; }
    tInlineList& operator=(const tInlineList& o) {
        if (this == &o) return *this;
        clear();
        for (const T& v : o) push_back(v);
        return *this;
    }

    size_t size() const { return priv_count; }
    bool empty() const { return priv_count == 0; }
    T* data() { return priv_heap.empty() ? inlineItems() : priv_heap.data(); }
    const T* data() const { return priv_heap.empty() ? inlineItems() : priv_heap.data(); }
    T* begin() { return data(); }
    T* end() { return data() + priv_count; }
    const T* begin() const { return data(); }
    const T* end() const { return data() + priv_count; }
    T& operator[](size_t i) { return data()[i]; }
    const T& operator[](size_t i) const { return data()[i]; }
    T& back() { return data()[priv_count - 1]; }
    const T& back() const { return data()[priv_count - 1]; }

    void push_back(const T& v) {
        if (priv_count < N && priv_heap.empty()) [[likely]] {
            // Items are trivially copyable: their bytes are the item.
            std::memcpy(priv_inline + priv_count * sizeof(T), &v, sizeof(T));
            ++priv_count;
            return;
        }
        pushToHeap(v);
    }
    // Appends a value-initialized item made in place and returns it.
    T& emplace_back() {
        if (priv_count < N && priv_heap.empty()) [[likely]] {
            T* item = ::new (static_cast<void*>(priv_inline + priv_count * sizeof(T))) T{};
            ++priv_count;
            return *item;
        }
        pushToHeap(T{});
        return back();
    }
    void pop_back() {
        --priv_count;
        if (!priv_heap.empty()) priv_heap.pop_back();
    }
    void clear() {
        priv_count = 0;
        priv_heap.clear();
    }

private:
    T* inlineItems() { return std::launder(reinterpret_cast<T*>(priv_inline)); }
    const T* inlineItems() const { return std::launder(reinterpret_cast<const T*>(priv_inline)); }
    // The slow path of push_back: the list moves to (or already is on) the heap.
    [[gnu::noinline]] void pushToHeap(const T& v) {
        if (priv_heap.empty()) {
            priv_heap.reserve(N * 2);
            priv_heap.assign(inlineItems(), inlineItems() + priv_count);
        }
        priv_heap.push_back(v);
        ++priv_count;
    }

    alignas(T) std::byte priv_inline[N * sizeof(T)];
    std::vector<T> priv_heap;
    size_t priv_count = 0;
};

using tSocketLayerList = tInlineList<tSocketLayerEntry, 6>;
using tParseList = tInlineList<tParseEntry, 16>;

// Storage for the parsers of one frame. Parsers are built in place inside the parse
// master; only when a frame has unusually many layers do further parsers go to the heap.
class tParserArena {
public:
    static constexpr size_t kCapacity = 8192;

    tParserArena() = default;
    tParserArena(const tParserArena&) = delete;
    tParserArena& operator=(const tParserArena&) = delete;

    template <typename T, typename... A>
    T* make(A&&... args) {
        constexpr size_t align = alignof(std::max_align_t);
        static_assert(alignof(T) <= align);
        constexpr size_t need = (sizeof(T) + align - 1) / align * align;
        if (priv_used + need <= kCapacity) {
            T* p = ::new (static_cast<void*>(priv_buffer + priv_used)) T(std::forward<A>(args)...);
            priv_last = priv_used;
            priv_used += need;
            return p;
        }
        return new T(std::forward<A>(args)...);
    }
    // Destroys a parser made by make(); the space of the most recent one is reused.
    void destroy(tFrameParser* Parser);
    // True for a parser built inside the arena (false for one that went to the heap).
    bool owns(const void* p) const {
        auto* b = reinterpret_cast<const std::byte*>(p);
        return b >= priv_buffer && b < priv_buffer + kCapacity;
    }

private:
    alignas(std::max_align_t) std::byte priv_buffer[kCapacity];
    size_t priv_used = 0;
    size_t priv_last = SIZE_MAX;
};

// What the walk hands to the parser it creates for one layer.
struct tParserArgs {
    const uint8_t* Data = nullptr;  // the frame's captured bytes
    int32_t Offset = 0;             // where the header starts
    int32_t CapturedLength = 0;
    int32_t WireLength = 0;
    int64_t FrameIndex = 0;
    int32_t IPPayloadLength = 0;    // section length of TCP, UDP and ICMPv6
    int32_t Layer7Length = 0;       // section length of DNS, DHCPv4 and RTPS
    bool ICMPQuote = false;         // an IP header now is quoted inside an ICMP message
    uint8_t WLANSubtype = 0;        // frame subtype of the last 802.11 header
};
using tParserFactory = tFrameParser* (*)(tParserArena& Arena, const tParserArgs& Args);

// Replaces the parser the walk creates for a header type (nullptr removes the
// replacement). Meant for tests and tools; the walk consults it before its own table.
void SetParserFactoryOverride(int32_t HeaderType, tParserFactory Factory);

// True while some header type's parser is replaced (SetParserFactoryOverride).
bool ParserFactoriesReplaced();
// True when the walk builds no parser for a header type: a walk that comes to it ends there.
bool WalkEndsAtHeaderType(int32_t HeaderType);

// True when a parse depth mode ends the walk after a layer of layer Layer (HeaderTypeLayer)
// whose parser names NextType.
bool DepthLimitReached(tParseProcessMode Mode, uint8_t Layer, int32_t NextType);

// The layer of a header type: the OSI layer its parser reports (1 radio, 2 link, 3 network
// and tunnel, 4 transport, 5 and up application); ids without a parser: 7. The depth modes
// and the layer offsets go by it.
// True when the facts of a header type come from its parser (the row's htFactsFromItsParser).
bool FactsComeFromParser(int32_t HeaderType);
int32_t HeaderTypeLayer(int32_t HeaderType);
inline constexpr int32_t kFirstApplicationLayer = 5;
// An application layer: the walk meets no network or transport layer after it.
bool IsApplicationLayer(int32_t HeaderType);
// Header type of the first header of a frame, or hdrPayload when the link type has none.
int32_t StartHeaderType(uint32_t LinkType, const uint8_t* Data, int32_t CapturedLength);
// The link types the walk starts at, in ascending order; every other gives hdrPayload.
std::span<const uint32_t> StartedLinkTypes();
// The protocol (a tParsedProtocols value) whose parser a header type creates; -1 for none.
int ProtocolOfHeaderType(int32_t HeaderType);
// Application or tunnel protocol chosen by the ports of a TCP (IsUDP false) or UDP header.
int32_t HeaderTypeByPorts(bool IsUDP, uint16_t SrcPort, uint16_t DstPort);

// Whether a walk checks the checksums of IPv4 headers, TCP, UDP and ICMP (CRCWasCorrect).
// A reader that never asks for them, such as the conversation store, lets the walk skip
// the sums; they then stay false.
enum class tChecksumCheck : uint8_t { Verify, Skip };

// What a frame's layers say taken together: addresses and ports of the last layers, TCP
// numbers, counts and offsets. Worked out from the parse list on first request.
struct tParseSummary {
    tLayerOffsetList LayerOffsets;
    tSocketLayerList SocketLayers;
    size_t CurrentSocket = 0;
    tMACAddressPair EthernetPair;
    uint16_t VLANID = 0;
    uint8_t FirstIPLayerVersion = 0;
    uint8_t LastIPLayerVersion = 0;
    tIPv4SocketPair IPv4SocketPair;
    tIPv6SocketPair IPv6SocketPair;
    uint16_t IPID = 0;
    uint8_t Layer4Protocol = 0;
    tTCPFlagSet TCPFlags;
    tTCPSequence TCPSequenceNo;
    tTCPSequence TCPAcknowledgeNo;
    int32_t TCPPayloadLength = 0;
    bool IsFragment = false;
    int32_t EtherLayerCount = 0;
    int32_t VLANCount = 0;

    tSocketLayerEntry* CurrentSocketLayer() {
        return SocketLayers.empty() ? nullptr : &SocketLayers[CurrentSocket];
    }
};

class tParseMaster {
public:
    // Resets the summary and walks the frame. Everything below is valid on return.
    tParseMaster(const tRawFrame& Frame, tParseProcessMode ProcessMode,
                 tChecksumCheck Checksums = tChecksumCheck::Verify);
    ~tParseMaster();
    tParseMaster(const tParseMaster&) = delete;
    tParseMaster& operator=(const tParseMaster&) = delete;

    const tRawFrame* FrameToParse() const { return priv_frame; }

    int32_t ParserCount() const { return static_cast<int32_t>(priv_ParseList.size()); }
    int32_t ParserErrorCount() const { return priv_ParseErrorCount; }
    // Index counts from 1. Past the end: hdrInvalid, none, an initialized entry, false.
    int32_t getParserTypeByIndex(int32_t Index) const;
    tFrameParser* getParserByIndex(int32_t Index) const;
    tParseEntry getParserParseInfoByIndex(int32_t Index) const;
    bool getParserCRCOkayByIndex(int32_t Index) const;
    // The Occurrence-th parser (from 1; 0 counts as 1) of a protocol, in list order.
    tFrameParser* getParserByProtocol(tParsedProtocols Protocol, uint8_t Occurrence) const;
    const tParseList& ParseList() const { return priv_ParseList; }

    tParsedProtocolSet ParsedProtocols() const { return priv_parsedprotocolset; }
    const tLayerOffsetList& LayerOffsetList() const { return Summary().LayerOffsets; }
    // Hands every layer of the walk to its header type's facts function, front to back.
    void CollectFacts(tFactWalk& Walk) const;

    // The bytes after the last header (trailer and FCS excluded). They stay in the frame
    // and are copied only when a chunk is asked for.
    bool HasRemainingPayload() const { return priv_payloadlen > 0; }
    int32_t RemainingPayloadLen() const { return priv_payloadlen; }
    std::span<const uint8_t> RemainingPayloadBytes() const {
        return FrameBytes(priv_payloadoffset, priv_payloadlen);
    }
    tFrameChunk RemainingPayloadCopy() const { return tFrameChunk(RemainingPayloadBytes()); }
    // Made on the first call, then kept.
    const tFrameChunk& RemainingPayload() const;
    // The trailer (padding and frame check sequence) is told apart on the first call of
    // one of these, as most readers never ask (the check of the sequence reads the whole
    // frame).
    std::span<const uint8_t> PaddingBytes() const {
        Trailer();
        return FrameBytes(priv_paddingoffset, priv_paddingbytecount);
    }
    tFrameChunk PaddingByteCopy() const { return tFrameChunk(PaddingBytes()); }
    int32_t PaddingByteCount() const { return Trailer().priv_paddingbytecount; }
    bool HasEthernetFCS() const { return Trailer().priv_containsfcs; }
    uint32_t EthernetFCS() const { return Trailer().priv_ethernetfcs; }
    bool EthernetFSCCorrect() const { return Trailer().priv_fcscorrect; }

    // Counted by the walk itself: the store asks for it with every frame.
    int32_t IPLayerCount() const { return priv_IPLayerCount; }
    // Summary properties, worked out from the parse list on the first call.
    const tParseSummary& Summary() const;
    int32_t EtherLayerCount() const { return Summary().EtherLayerCount; }
    int32_t VLANCount() const { return Summary().VLANCount; }
    const tSocketLayerList& IPLayers() const { return Summary().SocketLayers; }
    tMACAddressPair MACAddressPair() const { return Summary().EthernetPair; }
    uint16_t VLANID() const { return Summary().VLANID; }
    // "" without tags, the id with one, all ids in list order joined by "-" with more.
    std::string VLANIDsAsString() const;
    tIPv4SocketPair IPv4SocketPair() const { return Summary().IPv4SocketPair; }
    tIPv6SocketPair IPv6SocketPair() const { return Summary().IPv6SocketPair; }
    uint8_t FirstIPLayerVersion() const { return Summary().FirstIPLayerVersion; }
    uint8_t LastIPLayerVersion() const { return Summary().LastIPLayerVersion; }
    uint16_t Identification() const { return Summary().IPID; }
    uint8_t Layer4Protocol() const { return Summary().Layer4Protocol; }
    tTCPSequence TCPSequenceNo() const { return Summary().TCPSequenceNo; }
    tTCPSequence TCPAcknowledgeNo() const { return Summary().TCPAcknowledgeNo; }
    int32_t TCPPayloadLength() const { return Summary().TCPPayloadLength; }
    tTCPFlagSet TCPFlags() const { return Summary().TCPFlags; }
    bool IsFragment() const { return Summary().IsFragment; }
    bool IsTruncated() const { return priv_IsTruncated; }
    int32_t TruncatedByteCount() const { return priv_truncatedby; }
    // 0 for short lists, 1 for Ethernet/IP/TCP-or-UDP, 2 with one VLAN tag, else 10.
    int32_t ComplexityRating() const;

    const tDiagnosticMsgList& DiagnosticMessages() const { return priv_diagnosticmsglist; }
    int32_t getDiagnosticMsgCount() const {
        return static_cast<int32_t>(priv_diagnosticmsglist.size());
    }
    tDiagnosticMsg getDiagnosticMsg(int32_t Index) const;
    void clearDiagnosticMsgList() { priv_diagnosticmsglist.clear(); }

    struct tWalkState;
    // Everything the walk, the summary and the facts know of one header type.
    struct tHeaderTypeInfo {
        int32_t HeaderType = 0;
        int8_t Protocol = -1;            // tParsedProtocols added to the set, or -1
        uint8_t Layer = 7;               // HeaderTypeLayer
        int8_t TunnelMark = -1;          // tTunnelFlags of a tunnel layer, or -1
        uint8_t Traits = 0;              // tHeaderTypeTrait bits
        tParserFactory Make = nullptr;   // null: the walk ends at this type
        // True when a parser of this class may be left undestroyed (it holds no heap memory).
        bool (*MayForgoDestruction)(const tFrameParser&) = nullptr;
        // What the walk takes from the parser (lengths, checksums, the next type).
        void (*Collect)(tParseEntry&, tWalkState&) = nullptr;
        // What the summary takes from it.
        void (*Summarise)(tParseSummary&, const tParseEntry&) = nullptr;
        // What the frame's facts take from it (parser/layerfacts.h).
        void (*Facts)(const tParseEntry&, tFactWalk&) = nullptr;
    };
    enum tHeaderTypeTrait : uint8_t {
        htRecordsOffsets = 1,     // its layer's start and next offset go to LayerOffsetList
        htStopsSanitize = 2,      // the sanitize mode ends the walk before it
        htFollowedAtLayer4 = 4,   // a tunnel the layer-4 mode follows past the transport
        // Its facts come from its parser, which the quick walk does not make: a frame the
        // quick walk finds going on to it takes the full walk.
        htFactsFromItsParser = 8,
    };
    // The row of a header type; ids the walk does not know share one row that ends it.
    static const tHeaderTypeInfo& HeaderTypeInfo(int32_t HeaderType);

    // The pseudo headers of the last IP layers, which the transport checksums cover.
    struct tPseudoHeaders {
        tIPv4PseudoHeader pseudo4;
        tIPv6PseudoHeader pseudo6;
    };
    struct tWalkState {
        tParserArgs Args;              // the frame's constants and the lengths of the layers so far
        // Where the pseudo headers go when CRCWasCorrect is worked out; null when the walk
        // skips the checksums (then no frame pays for clearing them).
        tPseudoHeaders* Pseudo = nullptr;
        int32_t IPLayerCount = 0;
        int64_t wire = 0;              // wire length
        tProtocolAnchor previous;
        int32_t trailerLength = 0;
        uint8_t lastIPVersion = 0;     // of the last IP layer: which pseudo header and pair apply
    };

private:
    struct tHeaderTypeTable;  // the rows, in the walk's own unit

    void CreateParseList();
    tFrameParser* CreateParser(const tHeaderTypeInfo& Info, int32_t HeaderType, const tWalkState& State);
    void MarkTunnel(tTunnelFlags Kind);
    void FinishWalk(int32_t EndType, int32_t Offset, int32_t TrailerLength);
    // The trailer's padding and frame check sequence, from the last priv_trailerbytes of
    // the frame.
    const tParseMaster& Trailer() const {
        if (priv_trailerbytes != 0) AnalyseTrailer();
        return *this;
    }
    void AnalyseTrailer() const;
    void DropLastEntry();
    // Count frame bytes from Offset; empty when there are none.
    std::span<const uint8_t> FrameBytes(int32_t Offset, int32_t Count) const {
        if (Count <= 0) return {};
        return {priv_frame->Data() + Offset, static_cast<size_t>(Count)};
    }

    const tRawFrame* priv_frame = nullptr;
    tParserArena priv_arena;
    bool priv_overrideused = false;  // a replacement factory made one of the parsers
    tParseList priv_ParseList;
    int32_t priv_ParseErrorCount = 0;
    tParseProcessMode priv_parsemode = ppmParseAll;
    bool priv_verifychecksums = true;
    tParsedProtocolSet priv_parsedprotocolset;
    int32_t priv_IPLayerCount = 0;
    int32_t priv_payloadoffset = 0;
    int32_t priv_payloadlen = 0;
    mutable tFrameChunk priv_payloadchunk;
    mutable bool priv_payloadchunkmade = false;
    mutable int32_t priv_trailerbytes = 0;  // not analysed yet
    mutable int32_t priv_paddingoffset = 0;
    mutable int32_t priv_paddingbytecount = 0;
    mutable bool priv_containsfcs = false;
    mutable uint32_t priv_ethernetfcs = 0;
    mutable bool priv_fcscorrect = true;
    bool priv_IsTruncated = false;
    int32_t priv_truncatedby = 0;
    tDiagnosticMsgList priv_diagnosticmsglist;
    mutable std::unique_ptr<tParseSummary> priv_summary;
};

}  // namespace morwick
