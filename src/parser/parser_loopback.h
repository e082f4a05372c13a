#pragma once
// BSD loopback header parser: the 4-byte address family before the packets of link types 0
// (the family in the byte order of the machine that wrote the capture) and 108 (OpenBSD's
// loop interface: the family in network byte order).
#include <cstdint>

#include "parser/frameparser.h"

namespace morwick {

enum tLoopbackFamilyOrder : uint8_t {
    lfoWritersOrder,  // either byte order: the family is a small number, its zero half tells
    lfoNetworkOrder,
};

class tLoopbackParser : public tFrameParser {
public:
    static constexpr int32_t kHeaderSize = 4;
    // Address families: IPv4 everywhere; IPv6 as NetBSD/OpenBSD, FreeBSD and Darwin number it.
    static constexpr uint32_t kFamilyIPv4 = 2;
    static constexpr uint32_t kFamilyIPv6BSD = 24;
    static constexpr uint32_t kFamilyIPv6FreeBSD = 28;
    static constexpr uint32_t kFamilyIPv6Darwin = 30;

    tLoopbackParser(tLoopbackFamilyOrder Order, const uint8_t* FrameData, int32_t FrameOffset, int32_t DataLength,
                    int32_t WireLength, int64_t FrameIndex)
        : tFrameParser(FrameData, FrameOffset, DataLength, WireLength, FrameIndex), priv_order(Order) {}

    bool checkIsPlausible() override { return true; }
    // IPv4 or IPv6 by the family; any other family ends the walk after the header.
    tParseResult parse() override;

    tLoopbackFamilyOrder FamilyOrder() const { return priv_order; }
    uint32_t Family() const { return priv_family; }
    // True when the family was written in network byte order.
    bool BigEndianFamily() const { return priv_bigendian; }

    bool HoldsHeapMemory() const { return HoldsMessageMemory(); }

private:
    tLoopbackFamilyOrder priv_order;
    uint32_t priv_family = 0;
    bool priv_bigendian = false;
};

}  // namespace morwick
