/*
 * Text forms, text parsing and mask arithmetic for MAC, IPv4, IPv6 and version-neutral IP
 * addresses and their source/destination pairs, plus the keys the pairs are filed under. Output is
 * built with the addresstext helpers, and input is read with ParseIPv4Text, ParseIPv6Text and
 * LenientNumber, with bad text reported through Fail. Pair keys are built from a normalised copy,
 * so both directions of a conversation give one key while the pair itself stays as it was. Three
 * local templates share the "/n" handling and the "source=destination" split between the IPv4 and
 * IPv6 types.
 */
#include "base/ipaddresses.h"

#include <algorithm>
#include <cstring>

#include "base/addresstext.h"
#include "base/errors.h"

namespace morwick {

using namespace addresstext;

namespace {

// The address text, "/", the mask count (IPv4) or prefix length (IPv6).
template <typename Address>
std::string SlashedText(const Address& address) {
    std::string out = address.ValueAsString();
    out.push_back('/');
    AppendDecimal(out, address.MaskBitCount);
    return out;
}

// "address/n": the address with n as its mask count or prefix length; without "/" raises
// NoSlash.
template <typename Address>
void ReadSlashedText(Address& address, std::string_view Text, const char* NoSlash) {
    // The split is at the first '/'; the count is read as decimal and the cast keeps only its low
    // 8 bits.
    const size_t slash = Text.find('/');
    if (slash == std::string_view::npos) Fail(NoSlash);
    // The address part goes through the type's own setValueFromString, so bad address text fails
    // there.
    address.setValueFromString(Text.substr(0, slash), static_cast<uint8_t>(LenientNumber(Text.substr(slash + 1), 10)));
}

// The two sides of "source=destination", source first: each with the mask written after
// it when SetCIDR (read by ReadMasked), else with Mask.
template <typename Pair, typename Address>
void ReadPairText(Pair& pair, std::string_view value, bool SetCIDR, void (Address::*ReadMasked)(std::string_view),
                  uint8_t Mask) {
    const auto [src, dst] = SplitAtFirst(value, '=');
    auto read = [&](Address& side, std::string_view text) {
        // The pointer to member picks the reader of "address/n" text, so each side may carry its
        // own mask.
        if (SetCIDR) (side.*ReadMasked)(text);
        else side.setValueFromString(text, Mask);
    };
    read(pair.Source, src);
    read(pair.Destination, dst);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// tMACAddress, tMACAddressPair

std::string tMACAddress::asString(std::string_view Separator, bool ForceLowercase) const {
    const char* digits = ForceLowercase ? kHexLower : kHexUpper;
    std::string out;
    // 12 hex digits plus the 5 separators between the 6 bytes.
    out.reserve(12 + 5 * Separator.size());
    for (size_t i = 0; i < 6; ++i) {
        if (i > 0) out += Separator;
        out.push_back(digits[RangeBytes[i] >> 4]);
        out.push_back(digits[RangeBytes[i] & 0xF]);
    }
    return out;
}

void tMACAddress::setfromString(std::string_view Address, std::string_view separator) {
    // An empty separator, or one that does not occur in the text, falls back to the packed form of
    // two hex digits per byte.
    if (separator.empty() || Address.find(separator) == std::string_view::npos) {
        setfromString(Address);
        return;
    }
    // Cleared first, so bytes with no group in the text stay zero: "aa:bb:cc" fills the first
    // three and leaves three zeros.
    RangeBytes = {};
    size_t pos = 0;
    // Extra groups past the sixth are ignored; after the last group pos passes the text's end,
    // which ends the loop.
    for (size_t i = 0; i < 6 && pos <= Address.size(); ++i) {
        size_t end = Address.find(separator, pos);
        if (end == std::string_view::npos) end = Address.size();
        RangeBytes[i] = static_cast<uint8_t>(LenientNumber(Address.substr(pos, end - pos), 16));
        pos = end + separator.size();
    }
}

void tMACAddress::setfromString(std::string_view Address) {
    RangeBytes = {};
    // Reads two characters per byte; "0011223344" fills five bytes and the sixth stays zero.
    for (size_t i = 0; i < 6 && 2 * i < Address.size(); ++i)
        RangeBytes[i] = static_cast<uint8_t>(LenientNumber(Address.substr(2 * i, 2), 16));
}

void tMACAddressPair::initialize(std::string_view value) {
    auto [src, dst] = SplitAtFirst(value, '=');
    auto read = [](std::string_view text, tMACAddress& mac) {
        std::string t(text);
        // '-' becomes ':', so both separators are accepted on each side.
        std::replace(t.begin(), t.end(), '-', ':');
        mac.setfromString(t, ":");
    };
    read(src, Source);
    read(dst, Destination);
    // The text carries no VLAN id, so it is reset to 0.
    VLANID = 0;
}

std::string tMACAddressPair::asString(std::string_view Separator, bool /*ForceLowercase*/) const {
    // ForceLowercase is not used: both sides are always lowercase, joined by '-'.
    return Source.asString(Separator, true) + "-" + Destination.asString(Separator, true);
}

std::string tMACAddressPair::DictionaryKey() const {
    tMACAddressPair n = *this;
    // Works on a normalised copy; asString holds no VLAN id, so neither does the key.
    n.normalize();
    return n.asString(":", true);
}

bool tMACAddressPair::operator==(const tMACAddressPair& o) const {
    if (VLANID != o.VLANID) return false;
    // Direction does not matter: A to B equals B to A on the same VLAN.
    return (Source == o.Source && Destination == o.Destination) || (Source == o.Destination && Destination == o.Source);
}

bool tMACAddressPair::operator<(const tMACAddressPair& o) const {
    if (VLANID != o.VLANID) return VLANID < o.VLANID;
    // Unlike ==, the order depends on direction: VLAN first, then Source, then Destination.
    return Source == o.Source ? Destination < o.Destination : Source < o.Source;
}

// ---------------------------------------------------------------------------------------
// tIPv4Address, tIPv4AddressPair

std::string tIPv4Address::ValueAsString() const {
    std::string out;
    out.reserve(15);
    AppendIPv4(out, ValueAsLong);
    return out;
}

std::string tIPv4Address::ValueAsCIDRString() const { return SlashedText(*this); }

bool tIPv4Address::IsValidText(std::string_view text) {
    uint32_t v;
    return ParseIPv4Text(text, v);
}

void tIPv4Address::setValueFromString(std::string_view IPAddress, uint8_t MaskBits) {
    uint32_t v;
    if (!ParseIPv4Text(IPAddress, v))
        Fail("Invalid IPv4 string: \"" + std::string(IPAddress) + "\" (tIPv4Address.setValueFromString)");
    // Assigned only after the text has parsed.
    ValueAsLong = v;
    MaskBitCount = MaskBits;
}

void tIPv4Address::setValueFromCIDRString(std::string_view IPAddress) {
    ReadSlashedText(*this, IPAddress, "Error: Invalid IPv4 address CIDR format detected.");
}

uint32_t tIPv4Address::MaskAsLong() const {
    // Zero is handled apart because shifting a 32-bit value by 32 is undefined in C++; a count of
    // 24 gives 0xFFFFFF00.
    if (MaskBitCount == 0) return 0;
    if (MaskBitCount >= 32) return 0xFFFFFFFFu;
    return ~uint32_t{0} << (32 - MaskBitCount);
}

// Counts the set bits, so 0xFFFFFF00 gives 24; the bits need not be contiguous.
void tIPv4Address::setMaskFromLong(uint32_t Value) { MaskBitCount = static_cast<uint8_t>(__builtin_popcount(Value)); }

tIPv4Address tIPv4Address::LowestNetIP() const {
    tIPv4Address r;
    r.initialize(ValueAsLong & MaskAsLong(), kHostMaskBits);
    return r;
}

bool tIPv4Address::IsBroadcast() const {
    if (MaskBitCount == 32) return ValueAsLong == 0xFFFFFFFFu;
    return (ValueAsLong | MaskAsLong()) == 0xFFFFFFFFu;
}

void tIPv4AddressPair::initialize(std::string_view value, bool SetCIDR) {
    // Without SetCIDR, both sides get the host mask.
    ReadPairText(*this, value, SetCIDR, &tIPv4Address::setValueFromCIDRString, tIPv4Address::kHostMaskBits);
}

std::string tIPv4AddressPair::ValueAsString(bool NoSpaces) const {
    return PairText(*this, NoSpaces, 33, [](std::string& out, const tIPv4Address& a) { AppendIPv4(out, a.ValueAsLong); });
}

std::string tIPv4AddressPair::DictionaryKey() const { return Normalised(*this).ValueAsString(true); }

// ---------------------------------------------------------------------------------------
// tIPv6Address, tIPv6AddressPair

std::array<uint8_t, 16> tIPv6Address::ValueAsByteStruct() const {
    // Network byte order, high byte of each word first: the word 0x2001 gives 0x20, 0x01.
    std::array<uint8_t, 16> b{};
    for (size_t i = 0; i < 8; ++i) {
        b[2 * i] = static_cast<uint8_t>(ValueAsWordStruct[i] >> 8);
        b[2 * i + 1] = static_cast<uint8_t>(ValueAsWordStruct[i] & 0xFF);
    }
    return b;
}

std::string tIPv6Address::ValueAsString() const {
    std::string out;
    // 39 is eight groups of four hex digits plus seven colons.
    out.reserve(39);
    AppendIPv6Compressed(out, ValueAsWordStruct);
    return out;
}

std::string tIPv6Address::ValueAsSlashedNotationString() const { return SlashedText(*this); }

std::string tIPv6Address::getExpandedValue() const {
    std::string out;
    out.reserve(39);
    AppendIPv6Expanded(out, ValueAsWordStruct);
    return out;
}

bool tIPv6Address::IsValidText(std::string_view text) {
    std::array<uint16_t, 8> w;
    return ParseIPv6Text(text, w);
}

void tIPv6Address::setValueFromString(std::string_view IPAddress, uint8_t PrefixLength) {
    std::array<uint16_t, 8> w;
    if (!ParseIPv6Text(IPAddress, w)) Fail("Error: Invalid IPv6 address format detected: " + std::string(IPAddress));
    ValueAsWordStruct = w;
    MaskBitCount = PrefixLength;
}

void tIPv6Address::setValueFromStringWithMask(std::string_view IPAddress) {
    ReadSlashedText(*this, IPAddress, "Error: Invalid IPv6 address slashed notation format detected.");
}

int tIPv6Address::getEmptyHostBitCount() const {
    int count = 0;
    // Counts zero bits from the last word backwards. A word that is all zeros adds 16. The first
    // word that is not zero adds its trailing zeros only when it is ones followed by zeros; in any
    // case it ends the count. An all-zero address gives 128.
    for (int i = 7; i >= 0; --i) {
        const uint16_t w = ValueAsWordStruct[static_cast<size_t>(i)];
        if (w == 0) {
            count += 16;
            continue;
        }
        // Ones followed by zeros: the inverted word plus one is a power of two.
        const uint16_t inverted = static_cast<uint16_t>(~w);
        const uint32_t next = uint32_t{inverted} + 1;
        // For 0xFF00, the inverted value 0x00FF plus one is 0x0100, a power of two, and the top
        // bit is set, so 8 is added.
        if ((next & (next - 1)) == 0 && (w & 0x8000) != 0) count += __builtin_ctz(w);
        break;
    }
    return count;
}

// ffff:ffff:ffff:ffff::/64 counts 64 empty bits and so qualifies.
bool tIPv6Address::IsPrefixInformation() const { return MaskBitCount <= 64 && MaskBitCount == getEmptyHostBitCount(); }

void tIPv6AddressPair::initialize(std::string_view value, bool SetCIDR) {
    ReadPairText(*this, value, SetCIDR, &tIPv6Address::setValueFromStringWithMask, tIPv6Address::kDefaultPrefixLength);
}

std::string tIPv6AddressPair::ValueAsString(bool NoSpaces) const {
    return PairText(*this, NoSpaces, 81,
                    [](std::string& out, const tIPv6Address& a) { AppendIPv6Compressed(out, a.ValueAsWordStruct); });
}

std::string tIPv6AddressPair::getExpandedValue(bool NoSpaces) const {
    return PairText(*this, NoSpaces, 81,
                    [](std::string& out, const tIPv6Address& a) { AppendIPv6Expanded(out, a.ValueAsWordStruct); });
}

std::string tIPv6AddressPair::DictionaryKey() const { return Normalised(*this).getExpandedValue(true); }

tIPv6AddressPairKey tIPv6AddressPair::BinaryKey() const {
    const tIPv6AddressPair n = Normalised(*this);
    tIPv6AddressPairKey key;
    // The key holds the source's eight words and then the destination's eight, from the normalised
    // pair; prefix lengths are left out.
    std::copy(n.Source.ValueAsWordStruct.begin(), n.Source.ValueAsWordStruct.end(), key.Words.begin());
    std::copy(n.Destination.ValueAsWordStruct.begin(), n.Destination.ValueAsWordStruct.end(), key.Words.begin() + 8);
    return key;
}

// ---------------------------------------------------------------------------------------
// tIPAddress, tIPAddressPair, tIPSocket, tIPSocketPair

std::string tIPAddress::ValueAsString() const {
    // Any IPVersion other than 6 gives the IPv4 text.
    return IPVersion == 6 ? IPv6Address.ValueAsString() : IPv4Address.ValueAsString();
}

std::string tIPAddress::DictionaryKey() const {
    return IPVersion == 6 ? IPv6Address.getExpandedValue() : IPv4Address.ValueAsString();
}

tIPAddressKey tIPAddress::BinaryKey() const { return MakeIPAddressKey(IPVersion, IPv4Address, IPv6Address); }

void tIPAddress::setValueFromString(std::string_view IPAddress, uint8_t MaskBits) {
    *this = tIPAddress{};
    uint32_t v4;
    std::array<uint16_t, 8> v6;
    if (ParseIPv4Text(IPAddress, v4)) {
        IPVersion = 4;
        // A MaskBits of 0 picks the family's default, so /0 cannot be set here.
        IPv4Address.initialize(v4, MaskBits == 0 ? tIPv4Address::kHostMaskBits : MaskBits);
    } else if (ParseIPv6Text(IPAddress, v6)) {
        IPVersion = 6;
        IPv6Address.initialize(v6, MaskBits == 0 ? tIPv6Address::kDefaultPrefixLength : MaskBits);
    }
}

std::string tIPAddressPair::ValueAsString(bool NoSpaces) const {
    // Each side is written in its own family's compressed text.
    return PairText(*this, NoSpaces, 81, [](std::string& out, const tIPAddress& a) { out += a.ValueAsString(); });
}

tIPAddressPairKey tIPAddressPair::BinaryKey() const {
    const tIPAddressPair n = Normalised(*this);
    // The per-side keys come from the normalised copy, so both directions give equal keys.
    return tIPAddressPairKey{n.Source.BinaryKey(), n.Destination.BinaryKey()};
}


}  // namespace morwick
