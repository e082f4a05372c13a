#include "parser/parsemaster.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <span>

#include "base/checksums.h"

namespace morwick {

void tParserArena::destroy(tFrameParser* Parser) {
    if (!Parser) return;
    if (!owns(Parser)) {
        delete Parser;
        return;
    }
    const size_t at = static_cast<size_t>(reinterpret_cast<std::byte*>(Parser) - priv_buffer);
    Parser->~tFrameParser();
    if (at == priv_last) {
        priv_used = priv_last;
        priv_last = SIZE_MAX;
    }
}

namespace {

// Where the walk starts, by link type. Look, where a link type carries more than one kind of
// first header, picks it by the first bytes (it is given at least one).
struct tLinkTypeStart {
    uint32_t LinkType;
    int32_t HeaderType;
    int32_t (*Look)(const uint8_t* Data, int32_t CapturedLength) = nullptr;
};

// FabricPath frames carry their EtherType where Ethernet has it.
int32_t EthernetOrFabricPath(const uint8_t* Data, int32_t CapturedLength) {
    if (CapturedLength >= 14 && ((Data[12] << 8) | Data[13]) == hdrFabricPath) return hdrFabricPath;
    return hdrEthernet;
}

// Raw IP of either version: the version nibble tells IPv6; anything else is tried as IPv4.
int32_t IPByVersion(const uint8_t* Data, int32_t) { return (Data[0] >> 4) == 6 ? hdrIPv6 : hdrIPv4; }

// Raw IPv6 only: the IPv6 header takes any bytes, so a packet of another version is
// payload (an IPv4 header rejects other versions itself).
int32_t IPv6Only(const uint8_t* Data, int32_t) { return (Data[0] >> 4) == 6 ? hdrIPv6 : hdrPayload; }

// In ascending order of link type.
constexpr tLinkTypeStart LinkTypeStarts[] = {
    {0, hdrNullLoopback},
    {1, hdrEthernet, &EthernetOrFabricPath},
    {6, hdrTokenRing},
    {9, hdrPPP},
    {10, hdrFDDI},
    // Raw IP: 12 and 14 are the numbers some platforms wrote for it before 101.
    {12, hdrIPv4, &IPByVersion},
    {14, hdrIPv4, &IPByVersion},
    {50, hdrPPP},  // PPP in HDLC-like framing
    {101, hdrIPv4, &IPByVersion},
    {104, hdrCiscoHDLC},
    {105, hdr802dot11Header},
    {108, hdrOpenBSDLoop},
    {113, hdrLinuxSLL},
    {127, hdrRadiotap},
    {178, hdrJuniper},
    {228, hdrIPv4},
    {229, hdrIPv6, &IPv6Only},
    {276, hdrLinuxSLL2},
};

constexpr auto StartedLinkTypeList = [] {
    std::array<uint32_t, std::size(LinkTypeStarts)> types{};
    for (size_t i = 0; i < types.size(); ++i) types[i] = LinkTypeStarts[i].LinkType;
    return types;
}();

}  // namespace

int32_t StartHeaderType(uint32_t LinkType, const uint8_t* Data, int32_t CapturedLength) {
    for (const tLinkTypeStart& start : LinkTypeStarts) {
        if (start.LinkType != LinkType) continue;
        if (start.Look && Data && CapturedLength > 0) return start.Look(Data, CapturedLength);
        return start.HeaderType;
    }
    return hdrPayload;
}

std::span<const uint32_t> StartedLinkTypes() { return StartedLinkTypeList; }

namespace {

// Which ports of a TCP or UDP header a port rule looks at.
enum class tPortMatch : uint8_t { pmEither, pmBoth, pmDestination };

struct tPortRule {
    uint16_t Port;
    tPortMatch Match;
    bool UDPOnly;
    int32_t HeaderType;
};

// The ports rule: the first row that matches names the header type after TCP or UDP;
// no match leaves the rest as payload. The order is the precedence where two rows
// match: the UDP tunnels and services stand above the rules for both transports, and
// DNS stands last (a frame from port 67 to port 53 is DHCP, one from 53 to 4789 over
// UDP is VXLAN).
constexpr tPortRule PortRules[] = {
    {37008, tPortMatch::pmEither, true, hdrTZSP},
    {123, tPortMatch::pmBoth, true, hdrNTP},
    {5247, tPortMatch::pmEither, true, hdrCAPWAP},
    {2055, tPortMatch::pmDestination, true, hdrNetFlow},
    {9996, tPortMatch::pmDestination, true, hdrNetFlow},
    {6081, tPortMatch::pmEither, true, hdrGeneve},
    {4789, tPortMatch::pmEither, true, hdrVXLAN},
    {5072, tPortMatch::pmEither, false, hdrAYIYA},
    {2152, tPortMatch::pmEither, false, hdrGTPv1},
    {1985, tPortMatch::pmBoth, false, hdrHSRP},
    {67, tPortMatch::pmEither, false, hdrDHCPv4},
    {53, tPortMatch::pmEither, false, hdrDNS},
};

// One bit per port number that some rule names: most frames carry neither port and need
// no look at the rules.
constexpr std::array<uint64_t, 1024> RulePorts = [] {
    std::array<uint64_t, 1024> bits{};
    for (const tPortRule& rule : PortRules) bits[rule.Port >> 6] |= uint64_t{1} << (rule.Port & 63);
    return bits;
}();

bool NamedByARule(uint16_t Port) { return (RulePorts[Port >> 6] >> (Port & 63)) & 1; }

}  // namespace

int32_t HeaderTypeByPorts(bool IsUDP, uint16_t Src, uint16_t Dst) {
    if (!NamedByARule(Src) && !NamedByARule(Dst)) return hdrPayload;
    for (const tPortRule& rule : PortRules) {
        if (rule.UDPOnly && !IsUDP) continue;
        bool match = false;
        switch (rule.Match) {
            case tPortMatch::pmEither: match = Src == rule.Port || Dst == rule.Port; break;
            case tPortMatch::pmBoth: match = Src == rule.Port && Dst == rule.Port; break;
            case tPortMatch::pmDestination: match = Dst == rule.Port; break;
        }
        if (match) return rule.HeaderType;
    }
    return hdrPayload;
}

tParseMaster::tParseMaster(const tRawFrame& Frame, tParseProcessMode ProcessMode, tChecksumCheck Checksums)
    : priv_frame(&Frame), priv_parsemode(ProcessMode), priv_verifychecksums(Checksums == tChecksumCheck::Verify) {
    const int64_t captured = Frame.FrameSize();
    const int64_t wire = Frame.WireSize();
    priv_IsTruncated = captured < wire;
    priv_truncatedby = priv_IsTruncated ? static_cast<int32_t>(wire - captured) : 0;
    CreateParseList();
}


void tParseMaster::FinishWalk(int32_t EndType, int32_t Offset, int32_t TrailerLength) {
    const tRawFrame& frame = *priv_frame;
    const int32_t captured = frame.Data() ? static_cast<int32_t>(frame.FrameSize()) : 0;
    const int32_t offset = std::clamp(Offset, 0, captured);
    const int32_t available = captured - offset;
    if (EndType == hdrNoNextHeader) {
        if (available > 0) priv_trailerbytes = available;
        return;
    }
    const int32_t trailer = std::clamp(TrailerLength, 0, available);
    priv_trailerbytes = trailer;
    const int32_t payload = available - trailer;
    if (payload > 0) {
        priv_payloadoffset = offset;
        priv_payloadlen = payload;
    }
}

const tFrameChunk& tParseMaster::RemainingPayload() const {
    if (!priv_payloadchunkmade) {
        const std::span<const uint8_t> bytes = RemainingPayloadBytes();
        priv_payloadchunk.copyFrom(bytes.data(), static_cast<int32_t>(bytes.size()));
        priv_payloadchunkmade = true;
    }
    return priv_payloadchunk;
}

void tParseMaster::AnalyseTrailer() const {
    const int32_t N = std::exchange(priv_trailerbytes, 0);
    const tRawFrame& frame = *priv_frame;
    const uint8_t* data = frame.Data();
    const int32_t captured = data ? static_cast<int32_t>(frame.FrameSize()) : 0;
    if (N <= 0 || N > captured) return;
    const uint8_t* trailer = data + (captured - N);
    const uint8_t* last4 = data + (captured - 4);
    auto be32 = [](const uint8_t* p) {
        return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
    };

    int32_t padding = 0;
    if (N <= 3) {
        padding = N;
    } else if (N == 4) {
        priv_containsfcs = true;
    } else {
        const bool zeroPadding = std::all_of(trailer, trailer + (N - 4), [](uint8_t b) { return b == 0; });
        const bool fcsNonZero = be32(last4) != 0;
        if (zeroPadding && fcsNonZero) {
            priv_containsfcs = true;
            padding = N - 4;
        } else {
            padding = N;
        }
    }

    if (priv_containsfcs) {
        priv_ethernetfcs = be32(last4);
        if (frame.LinkType() == 1) {
            priv_fcscorrect = frame.CRC32() == priv_ethernetfcs;
        } else if (frame.LinkType() == 127 || frame.LinkType() == 105) {
            // The FCS of an 802.11 frame covers the 802.11 part: after the radiotap header,
            // or the whole frame when there is none.
            int32_t from = 0;
            if (frame.LinkType() == 127) {
                from = -1;
                for (const auto& entry : priv_ParseList) {
                    if (entry.Anchor.HeaderType != hdrRadiotap) continue;
                    from = entry.Parser->NextAnchor().Offset;
                    break;
                }
            }
            if (from >= 0 && from <= captured - 4) {
                const uint32_t crc = CalculateCRC32(
                    std::span<const uint8_t>(data + from, static_cast<size_t>(captured - 4 - from)));
                priv_fcscorrect = __builtin_bswap32(crc) == priv_ethernetfcs;
            }
        }
        // Other link types give no way to check the sequence; it is taken as correct.
    }

    priv_paddingbytecount = padding;
    priv_paddingoffset = captured - N;
}

int32_t tParseMaster::getParserTypeByIndex(int32_t Index) const {
    if (Index < 1 || Index > ParserCount()) return hdrInvalid;
    return priv_ParseList[static_cast<size_t>(Index - 1)].Anchor.HeaderType;
}

tFrameParser* tParseMaster::getParserByIndex(int32_t Index) const {
    if (Index < 1 || Index > ParserCount()) return nullptr;
    return priv_ParseList[static_cast<size_t>(Index - 1)].Parser;
}

tParseEntry tParseMaster::getParserParseInfoByIndex(int32_t Index) const {
    if (Index < 1 || Index > ParserCount()) return tParseEntry{};
    return priv_ParseList[static_cast<size_t>(Index - 1)];
}

bool tParseMaster::getParserCRCOkayByIndex(int32_t Index) const {
    if (Index < 1 || Index > ParserCount()) return false;
    return priv_ParseList[static_cast<size_t>(Index - 1)].CRCWasCorrect;
}

tFrameParser* tParseMaster::getParserByProtocol(tParsedProtocols Protocol, uint8_t Occurrence) const {
    if (priv_ParseList.empty() || !priv_parsedprotocolset.has(Protocol)) return nullptr;
    const int wanted = Occurrence == 0 ? 1 : Occurrence;
    int seen = 0;
    for (const auto& entry : priv_ParseList) {
        if (ProtocolOfHeaderType(entry.Anchor.HeaderType) == static_cast<int>(Protocol) &&
            ++seen == wanted)
            return entry.Parser;
    }
    return nullptr;
}

tDiagnosticMsg tParseMaster::getDiagnosticMsg(int32_t Index) const {
    if (Index < 1 || Index > getDiagnosticMsgCount()) return tDiagnosticMsg{};
    return priv_diagnosticmsglist[static_cast<size_t>(Index - 1)];
}

int32_t tParseMaster::ComplexityRating() const {
    const size_t n = priv_ParseList.size();
    if (n < 3) return 0;
    auto type = [&](size_t i) { return priv_ParseList[i].Anchor.HeaderType; };
    auto isIP = [](int32_t t) { return t == hdrIPv4 || t == hdrIPv6 || t == hdrIPv6inIP; };
    auto isL4 = [](int32_t t) { return t == hdrTCP || t == hdrUDP; };
    if (type(0) == hdrEthernet && isIP(type(1)) && isL4(type(2))) return 1;
    if (n < 4) return 0;
    if (type(0) == hdrEthernet && type(1) == hdrVLAN && isIP(type(2)) && isL4(type(3))) return 2;
    return 10;
}

}  // namespace morwick
