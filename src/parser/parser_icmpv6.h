#pragma once
// ICMPv6 message parser, with the options of neighbour discovery (router solicitation
// and advertisement, neighbour solicitation and advertisement, redirect). A section
// parser: the parse master passes the IP payload length as section length.
//
// Error messages (destination unreachable, packet too big, time exceeded, parameter
// problem) quote the offending IPv6 packet, which becomes the next layer, as does the
// packet a redirect carries in its redirected-header option.
//
// The parser is built per frame inside the parse master's arena: it keeps views into
// the frame bytes, builds the checksum word buffers only when they are asked for, and
// its option list takes heap memory only when the message has options.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/addresses.h"
#include "base/chunk.h"
#include "base/codes.h"
#include "parser/frameparser.h"
#include "parser/icmp_message.h"

namespace morwick {

enum tIPv6PrefixOptionFlags : uint8_t { poOnLink, poAutonomous, poRouterAddress };
using tIPv6PrefixOptionFlagSet = tEnumSet<tIPv6PrefixOptionFlags, uint8_t>;

enum tICMPv6RtrAdvtFlags : uint8_t { rfManaged, rfOther, rfHomeAgent, rfProxy, rfReserved };
using tICMPv6RtrAdvtFlagSet = tEnumSet<tICMPv6RtrAdvtFlags, uint8_t>;

// Default router preference of a router advertisement; rpNone for other messages.
enum tICMPv6RtrPreference : uint8_t { rpNone, rpLow, rpMedium, rpHigh, rpReserved };

enum tICMPv6NDAdvFlags : uint8_t { afRouter, afSolicited, afOverride };
using tICMPv6NDAdvFlagSet = tEnumSet<tICMPv6NDAdvFlags, uint8_t>;

// One neighbour-discovery option. Only the fields of its type are filled.
struct tICMPv6NDOption {
    uint8_t option_type = 0;
    uint8_t option_len = 0;  // low 8 bits of the option length in bytes
    tMACAddress MACAddress;  // source / target link-layer address (types 1, 2)
    // Prefix information (type 3).
    uint8_t PrefixLength = 0;
    tIPv6PrefixOptionFlagSet PrefixFlags;
    uint8_t PrefixReserved = 0;  // low 5 bits of the flags byte
    uint32_t PrefixValidLifetime = 0;
    uint32_t PrefixPrefLifetime = 0;
    tIPv6Address PrefixAddress;  // with PrefixLength as prefix length
    // Recursive DNS servers (type 25) and DNS search list (type 31).
    uint32_t DNSLifeTime = 0;
    std::vector<tIPv6Address> DNSServerList;
    std::vector<tFQDN> DNSDomainNameList;
    uint32_t MTU = 0;  // type 5

    void initialize() { *this = tICMPv6NDOption{}; }
};
using tICMPv6NDOptionList = std::vector<tICMPv6NDOption>;

class tICMPv6Parser : public tICMPMessageParser<tSectionParser> {
public:
    tICMPv6Parser(const uint8_t* FrameData, int32_t FrameOffset, int32_t DataLength,
                  int32_t WireLength, int32_t ICMPSectionLength, int64_t FrameIndex)
        : tICMPMessageParser(FrameData, FrameOffset, DataLength, WireLength, ICMPSectionLength, FrameIndex) {}

    // prFailUndersize when fewer than 4 bytes, or fewer than the fixed fields of the
    // message type, lie within the section and the captured bytes; prFailPayloadTruncated
    // (counts as success) when the frame was sliced or is too large for the checksum, in
    // which case SectionBytes is empty. Options that run past the section raise warning
    // 201 or 202 and end the option list without failing the parse. The payload is that
    // of echo messages: everything captured after the 8 header bytes.
    tParseResult parse() override;

    // Packet too big.
    uint32_t NextHopMTU() const { return priv_next_hop_mtu; }
    uint32_t ParameterProblemOffset() const { return priv_problem_offset; }
    // From the source / target link-layer address options.
    const tMACAddress& SourceLinkLayerAddress() const { return priv_source_linklayer_addr; }
    const tMACAddress& TargetLinkLayerAddress() const { return priv_target_linklayer_addr; }
    // Neighbour solicitation and advertisement.
    const tIPv6Address& NDTargetAddress() const { return priv_nd_target_address; }
    // Redirect: the better first hop, and the destination it is better for.
    const tIPv6Address& RedirectTargetAddress() const { return priv_redirect_target_address; }
    const tIPv6Address& RedirectDestinationAddress() const { return priv_redirect_dest_address; }
    // Router advertisement.
    uint8_t RAHopLimit() const { return priv_router_hoplimit; }
    tICMPv6RtrAdvtFlagSet RAFlags() const { return priv_routeradv_flags; }
    tICMPv6RtrPreference RAPreference() const { return priv_router_preference; }
    uint16_t RALifeTime() const { return priv_router_lifetime; }
    uint32_t RAReachableTime() const { return priv_router_reachtime; }
    uint32_t RARetransTimer() const { return priv_router_retranstime; }
    // From the MTU option.
    uint32_t RAMTU() const { return priv_router_mtu; }
    tICMPv6NDAdvFlagSet NeighborAdvertisementFlags() const { return priv_neighboradv_flags; }
    // Every option read, in message order.
    const tICMPv6NDOptionList& OptionList() const { return priv_optionlist; }

    // The whole message (the section as far as captured), the bytes the checksum covers
    // after the IPv6 pseudo header; empty for a sliced or too large frame. Points into
    // the frame. The section already holds an echo message's payload, so the checksum is
    // ICMPv6Checksum(Pseudo, SectionBytes(), {}); adding PayloadBytes would count the
    // echo data twice.
    std::span<const uint8_t> SectionBytes() const {
        if (priv_checksumlen <= 0) return {};
        return {priv_framedata + priv_frameoffset, static_cast<size_t>(priv_checksumlen)};
    }
    // SectionBytes as network-order words; built on the first call.
    const tBufferWords& HeaderAsWordBuffer() const { return checksummedWords(SectionBytes()); }

    // Whether destroying this parser would release heap memory.
    bool HoldsHeapMemory() const {
        return HoldsMessageMemory() || holdsWordMemory() || priv_optionlist.capacity() != 0;
    }

private:
    // Where an option walk ended and what follows the message according to it.
    struct tOptionWalk {
        int32_t NextType = hdrInvalid;  // hdrIPv6inIP when a redirected header occurred
        int32_t End = 0;                // offset where the walk stopped
        int32_t QuotedAt = -1;          // the packet inside the redirected header, or -1
    };
    tOptionWalk parseOptions(int32_t Start);
    void parseDNSSearchList(int32_t Pos, int32_t Len, tICMPv6NDOption& Option);
    void clearMessageFields();

    uint32_t priv_next_hop_mtu = 0;
    uint32_t priv_problem_offset = 0;
    tMACAddress priv_source_linklayer_addr;
    tMACAddress priv_target_linklayer_addr;
    tIPv6Address priv_nd_target_address;
    tIPv6Address priv_redirect_target_address;
    tIPv6Address priv_redirect_dest_address;
    uint8_t priv_router_hoplimit = 0;
    tICMPv6RtrAdvtFlagSet priv_routeradv_flags;
    tICMPv6RtrPreference priv_router_preference = rpNone;
    uint16_t priv_router_lifetime = 0;
    uint32_t priv_router_reachtime = 0;
    uint32_t priv_router_retranstime = 0;
    uint32_t priv_router_mtu = 0;
    tICMPv6NDAdvFlagSet priv_neighboradv_flags;
    int32_t priv_checksumlen = 0;  // length of SectionBytes
    tICMPv6NDOptionList priv_optionlist;
};

}  // namespace morwick
