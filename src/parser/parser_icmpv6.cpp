/*
 * Decodes one ICMPv6 message from its section of the frame. parse resets every field, checks that
 * the section holds the fixed fields of the message's type, reads those fields by type, and sets
 * the next anchor to one of three places: the quoted packet, the end of the message, or the end of
 * the options. Neighbour-discovery types pass their option area to parseOptions. It records each
 * option in message order, copies link-layer and MTU values into the parser's own fields, and
 * returns a tOptionWalk that says where the walk stopped and where a redirected header's packet
 * starts. Search-list names go through parseDNSSearchList. SectionBytes is filled only after a
 * full parse of an unsliced frame.
 */
#include "parser/parser_icmpv6.h"

#include <exception>
#include <string>
#include <utility>

namespace morwick {

namespace {
// Type, code and checksum: what every message has.
constexpr int32_t kMinimalSize = 4;

// Message types.
constexpr uint8_t kDestinationUnreachable = 1;
constexpr uint8_t kPacketTooBig = 2;
constexpr uint8_t kTimeExceeded = 3;
constexpr uint8_t kParameterProblem = 4;
constexpr uint8_t kEchoRequest = 128;
constexpr uint8_t kEchoReply = 129;
constexpr uint8_t kRouterSolicitation = 133;
constexpr uint8_t kRouterAdvertisement = 134;
constexpr uint8_t kNeighborSolicitation = 135;
constexpr uint8_t kNeighborAdvertisement = 136;
constexpr uint8_t kRedirect = 137;

// Field offsets from the start of the message.
constexpr int32_t kWord1At = 4;  // MTU, pointer, echo identifier, RA hop limit, NA flags
constexpr int32_t kEchoSequenceAt = 6;
constexpr int32_t kRAFlagsAt = 5;
constexpr int32_t kRALifetimeAt = 6;
constexpr int32_t kRAReachableAt = 8;
constexpr int32_t kRARetransAt = 12;
constexpr int32_t kNDTargetAt = 8;
constexpr int32_t kRedirectDestinationAt = 24;
// Where the options of each neighbour-discovery message start.
constexpr int32_t kRSOptionsAt = 8;
constexpr int32_t kRAOptionsAt = 16;
constexpr int32_t kNSNAOptionsAt = 24;
constexpr int32_t kRedirectOptionsAt = 40;

// Option types.
constexpr uint8_t kOptSourceLinkLayer = 1;
constexpr uint8_t kOptTargetLinkLayer = 2;
constexpr uint8_t kOptPrefixInformation = 3;
constexpr uint8_t kOptRedirectedHeader = 4;
constexpr uint8_t kOptMTU = 5;
constexpr uint8_t kOptRDNSS = 25;
constexpr uint8_t kOptDNSSL = 31;
// Offsets inside an option.
constexpr int32_t kOptLinkLayerAt = 2;
constexpr int32_t kOptPrefixLengthAt = 2;
constexpr int32_t kOptPrefixFlagsAt = 3;
constexpr int32_t kOptValidLifetimeAt = 4;
constexpr int32_t kOptPrefLifetimeAt = 8;
constexpr int32_t kOptPrefixAt = 16;
constexpr int32_t kOptPrefixSize = 32;
constexpr int32_t kOptLifetimeAt = 4;  // MTU, DNS lifetimes
constexpr int32_t kOptDNSDataAt = 8;   // first server address / first search domain
constexpr int32_t kOptRedirectedDataAt = 8;
constexpr int32_t kIPv6AddressSize = 16;

// Bytes of the message its type's fixed fields need.
int32_t FixedFieldsSize(uint8_t Type) {
    // Unlisted types need only the 4 common bytes, router solicitation among them, whose options
    // parseOptions bounds instead. For example, a neighbour advertisement needs 24 bytes, so one
    // with 20 bytes in the section fails as undersize.
    switch (Type) {
        case kPacketTooBig:
        case kParameterProblem:
        case kEchoRequest:
        case kEchoReply: return 8;
        case kRouterAdvertisement: return kRAOptionsAt;
        case kNeighborSolicitation:
        case kNeighborAdvertisement: return kNSNAOptionsAt;
        case kRedirect: return kRedirectOptionsAt;
        default: return kMinimalSize;
    }
}

// Copies the 16 address bytes at p and gives the result Prefix as its mask bit count. The caller
// must already know that all 16 bytes lie in the section.
tIPv6Address AddressAt(const uint8_t* p, uint8_t Prefix) {
    tIPv6Address a;
    a.SetValueFromByteStruct(std::span<const uint8_t, 16>(p, 16));
    a.MaskBitCount = Prefix;
    return a;
}

// Copies the 6 bytes at p. Option lengths are nonzero multiples of 8, so offsets 2 to 7 of any
// option that passed the walk's checks lie inside it.
tMACAddress MACAt(const uint8_t* p) {
    tMACAddress m;
    m.SetFromBytes(std::span<const uint8_t, 6>(p, 6));
    return m;
}
}  // namespace

// Resets every message field, so a field that a message type does not set reads as empty instead
// of keeping a value from an earlier parse. clear keeps the option list's capacity, which
// HoldsHeapMemory counts.
void tICMPv6Parser::clearMessageFields() {
    resetMessage();
    priv_next_hop_mtu = 0;
    priv_problem_offset = 0;
    priv_source_linklayer_addr.initialize();
    priv_target_linklayer_addr.initialize();
    priv_nd_target_address.initialize();
    priv_redirect_target_address.initialize();
    priv_redirect_dest_address.initialize();
    priv_router_hoplimit = 0;
    priv_routeradv_flags.clear();
    priv_router_preference = rpNone;
    priv_router_lifetime = 0;
    priv_router_reachtime = 0;
    priv_router_retranstime = 0;
    priv_router_mtu = 0;
    priv_neighboradv_flags.clear();
    priv_optionlist.clear();
}

tParseResult tICMPv6Parser::parse() {
    priv_osilayer = 4;
    prot_layersize = 0;
    priv_nextAnchor = {};
    priv_checksumlen = 0;
    clearMessageFields();

    const int32_t at = priv_frameoffset;
    // A negative offset, or fewer than 4 section bytes, fails before anything is read. Type, code
    // and checksum therefore come only from bytes that exist.
    if (at < 0 || !isInSection(at, kMinimalSize)) return prFailUndersize;
    const uint8_t* h = priv_framedata + at;
    readTypeCodeChecksum(h);
    // This second check needs the type. For example, a redirect needs 40 bytes because it reads
    // two addresses, at offsets 8 and 24.
    if (!isInSection(at, FixedFieldsSize(priv_type))) return prFailUndersize;

    // Any std::exception thrown while decoding, such as a failed allocation for the option list or
    // a name, becomes prFailInvalidValues. The next anchor then stays empty, since it is assigned
    // only after the switch.
    try {
        // Types 133, 134 and 136 end the walk after their options unless one of them
        // quotes a packet.
        const auto endOfOptions = [](const tOptionWalk& Walk) {
            // A walk without a redirected-header option leaves NextType at hdrInvalid. Turning it
            // into hdrNoNextHeader ends the chain at the offset where the options stopped.
            const int32_t type = Walk.NextType == hdrInvalid ? hdrNoNextHeader : Walk.NextType;
            return tProtocolAnchor{type, Walk.End};
        };
        // Error messages quote the offending packet right after the 8-byte header, so this default
        // offset serves every case below that changes only the type.
        tProtocolAnchor next{hdrInvalid, at + kHeaderSize};
        switch (priv_type) {
            case kDestinationUnreachable:
            case kTimeExceeded:
                next.HeaderType = hdrIPv6inIP;
                break;
            case kPacketTooBig:
                // The 32-bit MTU fills bytes 4 to 7, which FixedFieldsSize already required for
                // this type.
                priv_next_hop_mtu = rawBE32(h + kWord1At);
                next.HeaderType = hdrIPv6inIP;
                break;
            case kParameterProblem:
                priv_problem_offset = rawBE32(h + kWord1At);
                next.HeaderType = hdrIPv6inIP;
                break;
            case kEchoRequest:
            case kEchoReply:
                priv_echo_identifier = rawBE16(h + kWord1At);
                priv_echo_sequence = rawBE16(h + kEchoSequenceAt);
                // Echo data is everything captured after the header. Placing the next anchor at
                // the frame end means no layer follows.
                setPayload(at + kHeaderSize, priv_framelength - (at + kHeaderSize));
                next = {hdrNoNextHeader, priv_framelength};
                break;
            case kRouterSolicitation:
                next = endOfOptions(parseOptions(at + kRSOptionsAt));
                break;
            case kRouterAdvertisement: {
                priv_router_hoplimit = h[kWord1At];
                const uint8_t flags = h[kRAFlagsAt];
                // Byte 5 from the top bit down holds: managed, other, home agent, the two
                // preference bits (0x18), proxy, and one reserved bit.
                if (flags & 0x80) priv_routeradv_flags.add(rfManaged);
                if (flags & 0x40) priv_routeradv_flags.add(rfOther);
                if (flags & 0x20) priv_routeradv_flags.add(rfHomeAgent);
                if (flags & 0x04) priv_routeradv_flags.add(rfProxy);
                if (flags & 0x02) priv_routeradv_flags.add(rfReserved);
                constexpr tICMPv6RtrPreference kPreference[4] = {rpMedium, rpHigh, rpReserved, rpLow};
                // The preference bits index the table: 00 is medium, 01 high, 10 reserved and 11
                // low. For example, flags 0x18 give index 3, which is rpLow.
                priv_router_preference = kPreference[(flags >> 3) & 0x03];
                priv_router_lifetime = rawBE16(h + kRALifetimeAt);
                priv_router_reachtime = rawBE32(h + kRAReachableAt);
                priv_router_retranstime = rawBE32(h + kRARetransAt);
                next = endOfOptions(parseOptions(at + kRAOptionsAt));
                break;
            }
            case kNeighborSolicitation:
                priv_nd_target_address = AddressAt(h + kNDTargetAt, 64);
                // Options are walked only when at least two bytes follow the 24 fixed bytes. A
                // section of exactly 24 bytes has its last offset at at + 23, so that message ends
                // at the options offset with no next header.
                if (int64_t{at} + kNSNAOptionsAt < priv_lastoffset) {
                    const tOptionWalk walk = parseOptions(at + kNSNAOptionsAt);
                    next = {walk.NextType, walk.End};
                } else {
                    next = {hdrNoNextHeader, at + kNSNAOptionsAt};
                }
                break;
            case kNeighborAdvertisement: {
                // The top three bits of bytes 4 to 7 are the router, solicited and override flags.
                const uint32_t flags = rawBE32(h + kWord1At);
                if (flags & 0x80000000u) priv_neighboradv_flags.add(afRouter);
                if (flags & 0x40000000u) priv_neighboradv_flags.add(afSolicited);
                if (flags & 0x20000000u) priv_neighboradv_flags.add(afOverride);
                priv_nd_target_address = AddressAt(h + kNDTargetAt, 64);
                next = endOfOptions(parseOptions(at + kNSNAOptionsAt));
                break;
            }
            case kRedirect: {
                priv_redirect_target_address = AddressAt(h + kNDTargetAt, 64);
                priv_redirect_dest_address = AddressAt(h + kRedirectDestinationAt, 64);
                // Options start after the target and destination addresses, 40 bytes into the
                // message.
                const tOptionWalk walk = parseOptions(at + kRedirectOptionsAt);
                // The quoted packet follows the redirected-header option, which need not
                // be the first option (a target link-layer address often precedes it).
                // Without that option nothing is quoted.
                next = walk.QuotedAt >= 0 ? tProtocolAnchor{hdrIPv6inIP, walk.QuotedAt}
                                          : tProtocolAnchor{hdrNoNextHeader, walk.End};
                break;
            }
            default:
                break;
        }
        priv_nextAnchor = next;
    } catch (const std::exception&) {
        return prFailInvalidValues;
    }
    // The layer spans the whole section, including options and echo data, not just the 8-byte
    // header.
    prot_layersize = priv_sectionlen;

    // A sliced frame cannot be verified, nor is a very large one.
    if (!checksummable()) return prFailPayloadTruncated;
    // The last offset is inclusive. For example, with the message at 54 and the last offset at 85,
    // the checksum covers 85 - 54 + 1 = 32 bytes.
    priv_checksumlen = priv_lastoffset - at + 1;
    return prSuccess;
}

// Walks options from Start up to the section's last offset. Each option that passes the checks is
// appended to the option list, and its value is copied into the matching parser field, so a later
// link-layer or MTU option overwrites an earlier one's field. A zero length ends the walk quietly;
// a length byte or option body past the section ends it with a warning.
tICMPv6Parser::tOptionWalk tICMPv6Parser::parseOptions(int32_t Start) {
    tOptionWalk walk;
    int64_t pos = Start;
    // Every option is at least 8 bytes long, so the walk ends after at most one step per
    // 8 bytes of the section.
    while (pos <= priv_lastoffset) {
        // A lone byte at the last offset can hold the type but not the length. For example, with
        // the last offset at 100, pos 100 gives 101 > 100.
        if (pos + 1 > priv_lastoffset) {
            addDiagnosticMsg(msWarning, MSG_PARSER_OUT_OF_DATA, "ICMPv6", std::to_string(pos),
                             std::to_string(priv_lastoffset));
            break;
        }
        const uint8_t* p = priv_framedata + pos;
        const int32_t len = p[1] * 8;
        if (len == 0) break;  // invalid; stepping by it would never end
        // For example, at pos 92 a length byte of 2 means 16 bytes, ending at 107, past a last
        // offset of 100. That option is dropped with a warning.
        if (pos + len - 1 > priv_lastoffset) {
            addDiagnosticMsg(msWarning, MSG_PARSER_OUT_OF_DATA_FOR_LENGTH, "ICMPv6",
                             std::to_string(pos), std::to_string(len),
                             std::to_string(priv_lastoffset));
            break;
        }

        // From here on all len bytes of the option lie within the section.
        tICMPv6NDOption option;
        option.option_type = p[0];
        // len can reach 255 * 8 = 2040, so only its low 8 bits fit here. pos still advances by the
        // full len.
        option.option_len = static_cast<uint8_t>(len);
        switch (option.option_type) {
            case kOptSourceLinkLayer:
                option.MACAddress = MACAt(p + kOptLinkLayerAt);
                priv_source_linklayer_addr = option.MACAddress;
                break;
            case kOptTargetLinkLayer:
                option.MACAddress = MACAt(p + kOptLinkLayerAt);
                priv_target_linklayer_addr = option.MACAddress;
                break;
            case kOptPrefixInformation:
                // A shorter prefix option is still listed, with its prefix fields left at zero.
                if (len >= kOptPrefixSize) {
                    option.PrefixLength = p[kOptPrefixLengthAt];
                    const uint8_t flags = p[kOptPrefixFlagsAt];
                    if (flags & 0x80) option.PrefixFlags.add(poOnLink);
                    if (flags & 0x40) option.PrefixFlags.add(poAutonomous);
                    if (flags & 0x20) option.PrefixFlags.add(poRouterAddress);
                    option.PrefixReserved = flags & 0x1F;
                    option.PrefixValidLifetime = rawBE32(p + kOptValidLifetimeAt);
                    option.PrefixPrefLifetime = rawBE32(p + kOptPrefLifetimeAt);
                    option.PrefixAddress = AddressAt(p + kOptPrefixAt, option.PrefixLength);
                }
                break;
            case kOptRedirectedHeader:
                walk.NextType = hdrIPv6inIP;
                // Only the first redirected-header option sets QuotedAt. The quoted packet starts
                // after that option's first 8 bytes.
                if (walk.QuotedAt < 0) walk.QuotedAt = static_cast<int32_t>(pos + kOptRedirectedDataAt);
                break;
            case kOptMTU:
                option.MTU = rawBE32(p + kOptLifetimeAt);
                priv_router_mtu = option.MTU;
                break;
            case kOptRDNSS: {
                option.DNSLifeTime = rawBE32(p + kOptLifetimeAt);
                // Counts whole 16-byte addresses after the 8-byte option head. For example, len 40
                // gives (40 - 8) / 16 = 2 servers; trailing bytes too few for an address are
                // ignored.
                const int32_t count = (len - kOptDNSDataAt) / kIPv6AddressSize;
                option.DNSServerList.reserve(static_cast<size_t>(count));
                for (int32_t i = 0; i < count; ++i)
                    option.DNSServerList.push_back(
                        AddressAt(p + kOptDNSDataAt + i * kIPv6AddressSize, 64));
                break;
            }
            case kOptDNSSL:
                option.DNSLifeTime = rawBE32(p + kOptLifetimeAt);
                parseDNSSearchList(static_cast<int32_t>(pos), len, option);
                break;
            default:
                break;
        }
        // Every option that fits in the section is listed, whether or not its type is known.
        priv_optionlist.push_back(std::move(option));
        pos += len;
    }
    // End is either just past the last option read or at the option that failed a check. parse
    // uses it as the next anchor's offset.
    walk.End = static_cast<int32_t>(pos);
    return walk;
}

// Reads consecutive domain names into Option's name list, starting 8 bytes into the search-list
// option at Pos. Any diagnostic that readFQDN reports is passed on.
void tICMPv6Parser::parseDNSSearchList(int32_t Pos, int32_t Len, tICMPv6NDOption& Option) {
    // Names never reach past the section, whatever their labels claim.
    const std::span<const uint8_t> data(priv_framedata, static_cast<size_t>(priv_lastoffset) + 1);
    int32_t offset = kOptDNSDataAt;
    // Zero bytes after the last name pad the option.
    while (offset < Len && priv_framedata[Pos + offset] != 0) {
        tFQDNResult name = readFQDN(data, priv_sectionlen, Pos, Pos + offset);
        if (name.Msg.id != 0) addDiagnosticMsg(name.Msg);
        // A broken name, or one that takes no byte, ends the list.
        if (name.ParseResult != prSuccess || name.OffsetIncrement <= 0) break;
        Option.DNSDomainNameList.push_back(std::move(name.Name));
        // OffsetIncrement is the number of bytes the name took, so the next name starts right
        // after it.
        offset += name.OffsetIncrement;
    }
}

}  // namespace morwick
