#include "parser/parser_hsrp.h"

#include <cstring>

namespace morwick {

namespace {
constexpr int32_t kVersionAt = 0;
constexpr int32_t kOpCodeAt = 1;

// Hello, coup and resign.
constexpr int32_t kStateAt = 2;
constexpr int32_t kHelloTimeAt = 3;
constexpr int32_t kHoldTimeAt = 4;
constexpr int32_t kPriorityAt = 5;
constexpr int32_t kGroupAt = 6;
constexpr int32_t kAuthDataAt = 8;
constexpr int32_t kVirtualIPAt = 16;

// Advertisement: one interface state TLV.
constexpr int32_t kAdvTLVTypeAt = 2;
constexpr int32_t kAdvTLVLengthAt = 4;
constexpr int32_t kAdvStateAt = 6;
constexpr int32_t kAdvActiveGroupsAt = 8;
constexpr int32_t kAdvPassiveGroupsAt = 10;

constexpr uint8_t kOpCodeResign = 2;
}  // namespace

tHSRPState HSRPStateFromWire(uint8_t Value) {
    switch (Value) {
        case 0: return hsInitial;
        case 1: return hsLearn;
        case 2: return hsListen;
        case 4: return hsSpeak;
        case 8: return hsStandby;
        case 16: return hsActive;
        default: return hsUnknown;
    }
}

bool tHSRPParser::checkIsPlausible() {
    return isAvailable(priv_frameoffset, kPrefixSize) &&
           u8(priv_frameoffset + kVersionAt) == kVersion0 &&
           u8(priv_frameoffset + kOpCodeAt) <= kOpCodeAdvertise;
}

tParseResult tHSRPParser::parse() {
    priv_osilayer = 5;
    const int32_t at = priv_frameoffset;
    if (!isAvailable(at, kPrefixSize)) return prFailUndersize;
    const uint8_t opcode = u8(at + kOpCodeAt);
    if (opcode <= kOpCodeResign) {
        if (!isAvailable(at, kMessageSize)) return prFailUndersize;
        const uint8_t* h = priv_framedata + at;
        prot_layersize = kMessageSize;
        priv_version = h[kVersionAt];
        priv_opcode = static_cast<tHSRPOpCode>(opcode);  // hello, coup, resign in wire order
        priv_state = HSRPStateFromWire(h[kStateAt]);
        priv_hellotime = h[kHelloTimeAt];
        priv_holdtime = h[kHoldTimeAt];
        priv_priority = h[kPriorityAt];
        priv_group = h[kGroupAt];
        std::memcpy(priv_authdata.data(), h + kAuthDataAt, priv_authdata.size());
        priv_virtualip.initialize(rawBE32(h + kVirtualIPAt));
    } else if (opcode == kOpCodeAdvertise) {
        if (!isAvailable(at, kAdvertisementSize)) return prFailUndersize;
        const uint8_t* h = priv_framedata + at;
        prot_layersize = kAdvertisementSize;
        priv_opcode = hoAdvertise;
        priv_state = HSRPStateFromWire(h[kAdvStateAt]);
        priv_AdvTLVType = rawBE16(h + kAdvTLVTypeAt);
        priv_AdvTLVLength = rawBE16(h + kAdvTLVLengthAt);
        priv_AdvActiveGroupCount = rawBE16(h + kAdvActiveGroupsAt);
        priv_AdvPassiveGroupCount = rawBE16(h + kAdvPassiveGroupsAt);
    } else {
        // Not HSRP version 0 as known; the plausibility check keeps such messages away.
        prot_layersize = 0;
        priv_opcode = hoUnknown;
    }
    priv_nextAnchor = {hdrNoNextHeader, at + prot_layersize};
    return prSuccess;
}

}  // namespace morwick
