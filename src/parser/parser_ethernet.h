#pragma once
// Ethernet II and IEEE 802.3 header parser.
#include <cstdint>

#include "base/addresses.h"
#include "parser/frameparser.h"

namespace morwick {

enum tEtherFrameType : uint8_t { etEthernetII, et802dot3 };

class tEthernetParser : public tFrameParser {
public:
    static constexpr int32_t kHeaderSize = 14;
    // Where the fixed header's fields lie, from its start.
    static constexpr int32_t kDestinationAt = 0;
    static constexpr int32_t kSourceAt = 6;
    static constexpr int32_t kTypeLengthAt = 12;
    // Type/length values up to this one are 802.3 lengths and lead to LLC.
    static constexpr uint16_t kMaxLengthValue = 1536;

    using tFrameParser::tFrameParser;

    // The header type a type/length field names: LLC for lengths, else the EtherType. Tags
    // that carry such a field after them (E-Tag, VN-Tag) read it alike.
    static constexpr int32_t HeaderTypeOfTypeField(uint16_t Value) {
        return Value <= kMaxLengthValue ? hdrLLC : int32_t{Value};
    }

    bool checkIsPlausible() override { return true; }
    tParseResult parse() override;

    const tMACAddress& SourceAddress() const { return priv_ethsrc; }
    const tMACAddress& DestinationAddress() const { return priv_ethdst; }
    uint16_t EtherTypeLength() const { return priv_ethertypelength; }
    // et802dot3 below 1536, etEthernetII from 1536 on (1536 itself still goes to LLC).
    tEtherFrameType EtherFrameType() const {
        return priv_ethertypelength < kMaxLengthValue ? et802dot3 : etEthernetII;
    }
    tMACAddressPair EthernetAddressPair() const {
        tMACAddressPair pair;
        pair.initialize(priv_ethsrc, priv_ethdst, 0);
        return pair;
    }

    // Whether destroying this parser would release heap memory.
    bool HoldsHeapMemory() const { return HoldsMessageMemory(); }

private:
    tMACAddress priv_ethsrc;
    tMACAddress priv_ethdst;
    uint16_t priv_ethertypelength = 0;
};

}  // namespace morwick
