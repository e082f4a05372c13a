#pragma once
// What the facts of a frame take from each of its layers: one function per header type,
// named by the type's row of the walk's table (tHeaderTypeInfo::Facts). The full walk's
// facts are these functions called in the order of the layers.
#include <cstdint>

#include "base/framefacts.h"
#include "parser/parsemaster.h"

namespace morwick {

// The facts of one frame as its layers are read, front to back.
struct tFactWalk {
    tFactGroup& Out;
    tFrameReference Ref;
    tAbsoluteFileInterface Interface;
    uint32_t Wire = 0;
    uint32_t Captured = 0;
    bool FrameNoted = false;     // the frame's part is in the group (with its first layer)
    bool ICMPQuote = false;      // the next IP header is quoted inside an ICMP message
    uint8_t LastIPVersion = 0;   // of the last IP header met
    // The last IP header met: a transport layer takes its addresses from it directly (a
    // copy kept here would be read back right after its small writes, which stalls).
    const tFrameParser* LastIP = nullptr;

    tLayerFacts& NewLayer(tLayerFactKind Kind) { return Out.NewLayer(Kind, Ref, Interface, FrameNoted); }
    // The addresses of the last IP header met.
    void TakeLastAddresses(tLayerFacts& Layer) const;
};

void EthernetFacts(const tParseEntry& Entry, tFactWalk& Walk);
void ARPFacts(const tParseEntry& Entry, tFactWalk& Walk);
void IPv4Facts(const tParseEntry& Entry, tFactWalk& Walk);
void IPv6Facts(const tParseEntry& Entry, tFactWalk& Walk);
void IPv6FragmentFacts(const tParseEntry& Entry, tFactWalk& Walk);
void ICMPFacts(const tParseEntry& Entry, tFactWalk& Walk);
void TCPFacts(const tParseEntry& Entry, tFactWalk& Walk);
void UDPFacts(const tParseEntry& Entry, tFactWalk& Walk);
void DNSFacts(const tParseEntry& Entry, tFactWalk& Walk);

}  // namespace morwick
