#pragma once
// The quick walk: the frames most captures are made of, read straight from their bytes
// without a parser per layer. It takes Ethernet II frames (link type 1) that carry
//   - an EtherType the walk has no parser for (LLDP, AoE and the like),
//   - an ARP message,
//   - an IPv4 header without options that is no fragment, or an IPv6 header, followed by
//     a protocol the walk has no parser for, or by TCP or UDP whose payload goes on to no
//     parser or to an application layer only (DHCP, DNS and the like; not a tunnel),
// and gives for them the values the full walk's parsers give for those layers, and the type
// of the application layer the full walk would go on to (it reads nothing of that layer).
// Every other frame it declines, and so every frame that is anything but plain: a header
// cut short, an IPv4 total length of 0, a TCP option of length 0, ports or payload that
// lead to a tunnel, a parser replaced for tests. The full walk (tParseMaster) takes those.
#include <cstdint>

#include "base/addresses.h"
#include "base/rawframe.h"
#include "parser/parsemaster.h"
#include "parser/parser_tcp.h"

namespace morwick {

// The layers of a frame the quick walk took: Ethernet, then ARP, or IP, or IP and TCP or UDP.
enum class tQuickShape : uint8_t { qsEthernet, qsARP, qsIP, qsTCP, qsUDP };

// What the quick walk read of a frame; only the fields of its shape's layers are set.
struct tQuickFrame {
    tQuickShape Shape;
    // Ethernet
    tMACAddress Source;
    tMACAddress Destination;
    // ARP
    tMACAddress SenderMAC;
    tMACAddress TargetMAC;
    tIPv4Address SenderIP;
    tIPv4Address TargetIP;
    // IP: the version, TTL or hop limit, where the header starts and the packet's length by
    // its header (IPv4 total length; IPv6 payload length and the 40 bytes of the header).
    uint8_t IPVersion;
    uint8_t HopLimit;
    int32_t IPOffset;
    int64_t PacketLength;
    tIPv4Address IPv4Source;
    tIPv4Address IPv4Destination;
    tIPv6Address IPv6Source;
    tIPv6Address IPv6Destination;
    // TCP and UDP (UDP: the ports only)
    uint16_t SourcePort;
    uint16_t DestinationPort;
    tTCPFlagSet Flags;
    uint32_t Sequence;
    int32_t PayloadLength;  // TCP payload the IP packet holds after the header; never negative
    // The application layer the full walk goes on to after TCP or UDP in this mode, by the
    // ports or the payload; hdrPayload when it goes on to none.
    int32_t Application;
};

// True when the quick walk took the frame (Out then holds it); false when the full walk
// has to. Mode: only the modes that parse the whole frame or up to layer 4 are taken.
bool QuickWalk(const tRawFrame& Frame, tParseProcessMode Mode, tQuickFrame& Out);

}  // namespace morwick
