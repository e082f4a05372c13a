#pragma once
// MAC, IPv4 and IPv6 addresses, the version-neutral IP address, and their source and
// destination pairs (see base/addresses.h for what their keys and texts promise).
#include <array>
#include <bit>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/addresskeys.h"
#include "base/codes.h"

namespace morwick {

// ---------------------------------------------------------------------------------------
// Link-layer addresses
// ---------------------------------------------------------------------------------------

struct tMACAddress {
    std::array<uint8_t, 6> RangeBytes{};  // in transmission order

    void initialize() { RangeBytes = {}; }
    void SetFromBytes(std::span<const uint8_t, 6> bytes) { std::memcpy(RangeBytes.data(), bytes.data(), 6); }

    // Two hex digits per byte with Separator between them; upper case unless ForceLowercase.
    std::string asString(std::string_view Separator = ":", bool ForceLowercase = false) const;
    // 00:1A:2B:3C:4D:5E
    std::string DictionaryKey() const { return asString(":", false); }
    tMACAddressKey BinaryKey() const { return tMACAddressKey{RangeBytes}; }

    // Splits at separator (when it is not empty and occurs) and reads fields 1 to 6 as hex
    // numbers, one byte each (missing fields give 0); otherwise the one-argument form.
    void setfromString(std::string_view Address, std::string_view separator);
    // Twelve hex digits, two per byte (missing digits give 0).
    void setfromString(std::string_view Address);

    // The six bytes as one big-endian number.
    uint64_t Value48() const {
        uint32_t high;
        uint16_t low;
        std::memcpy(&high, RangeBytes.data(), 4);
        std::memcpy(&low, RangeBytes.data() + 4, 2);
        if constexpr (std::endian::native == std::endian::little) {
            high = __builtin_bswap32(high);
            low = __builtin_bswap16(low);
        }
        return (uint64_t{high} << 16) | low;
    }
    // Bytes from the first, unsigned (compared as numbers: the pairs of every Ethernet frame
    // are normalised by this order).
    std::strong_ordering operator<=>(const tMACAddress& o) const { return Value48() <=> o.Value48(); }
    bool operator==(const tMACAddress& o) const { return Value48() == o.Value48(); }
};

struct tMACAddressPair {
    tMACAddress Source;
    tMACAddress Destination;
    uint16_t VLANID = 0;

    void initialize() { *this = tMACAddressPair{}; }
    void initialize(const tMACAddress& src, const tMACAddress& dst, uint16_t vlan = 0) {
        Source = src;
        Destination = dst;
        VLANID = vlan;
    }
    // "source=destination"; "-" in either part is read as ":". VLANID becomes 0.
    void initialize(std::string_view value);

    // Source text, "-", destination text; always lower case, whatever ForceLowercase says.
    std::string asString(std::string_view Separator = ":", bool ForceLowercase = false) const;
    // Of a normalised copy: aa:bb:cc:dd:ee:ff-11:22:33:44:55:66 (no VLAN id).
    std::string DictionaryKey() const;
    // Put together in registers and written as one eight-byte and one four-byte word, the
    // pieces the look-up reads it in (a key written in smaller pieces and read back whole
    // stalls the processor).
    tMACAddressPairKey BinaryKey() const {
        uint64_t low = Source.Value48(), high = Destination.Value48();
        if (low > high) std::swap(low, high);
        // The bytes in transmission order, as little-endian words.
        const uint64_t first = __builtin_bswap64(low << 16), second = __builtin_bswap64(high << 16);
        static_assert(std::endian::native == std::endian::little);
        const uint64_t word = first | (second << 48);
        const uint32_t tail = static_cast<uint32_t>(second >> 16);
        tMACAddressPairKey key;
        std::memcpy(key.Bytes.data(), &word, 8);
        std::memcpy(key.Bytes.data() + 8, &tail, 4);
        return key;
    }

    void swap() { std::swap(Source, Destination); }
    // Swaps when the source is greater than the destination; VLANID stays.
    void normalize() {
        if (Source > Destination) swap();
    }

    // Undirected: VLANID equal and the two sides equal in either direction.
    bool operator==(const tMACAddressPair& o) const;
    // VLANID, then sources, then destinations.
    bool operator<(const tMACAddressPair& o) const;
    bool operator>(const tMACAddressPair& o) const { return o < *this; }
    bool operator<=(const tMACAddressPair& o) const { return !(o < *this); }
    bool operator>=(const tMACAddressPair& o) const { return !(*this < o); }
};

// ---------------------------------------------------------------------------------------
// Pairs
// ---------------------------------------------------------------------------------------

// What comes first when pairs are ordered and normalised: address pairs order by their
// sources and swap when the source is greater than the destination, socket pairs order by
// their destinations and swap when the destination is less than the source. (The two
// tests differ where a side's > is not the other's < turned round: IPv6 addresses of equal
// words and different prefix lengths.)
enum class tPairOrder : uint8_t { SourceFirst, DestinationFirst };

// A source and a destination of one kind: addresses or sockets of one IP version or of
// either. Equality does not look at the direction.
template <typename Part, tPairOrder Order>
struct tPairOf {
    Part Source;
    Part Destination;

    void initialize() { *this = tPairOf{}; }
    void initialize(const Part& src, const Part& dst) {
        Source = src;
        Destination = dst;
    }

    void swap() { std::swap(Source, Destination); }
    void normalize() {
        if constexpr (Order == tPairOrder::SourceFirst) {
            if (Source > Destination) swap();
        } else {
            if (Destination < Source) swap();
        }
    }
    bool isUndefined() const { return Source.isUndefined() && Destination.isUndefined(); }

    bool operator==(const tPairOf& o) const {
        return (Source == o.Source && Destination == o.Destination) || (Source == o.Destination && Destination == o.Source);
    }
    bool operator<(const tPairOf& o) const {
        if constexpr (Order == tPairOrder::SourceFirst)
            return Source == o.Source ? Destination < o.Destination : Source < o.Source;
        else
            return Destination == o.Destination ? Source < o.Source : Destination < o.Destination;
    }
    bool operator>(const tPairOf& o) const {
        if constexpr (Order == tPairOrder::SourceFirst)
            return Source == o.Source ? Destination > o.Destination : Source > o.Source;
        else
            return Destination == o.Destination ? Source > o.Source : Destination > o.Destination;
    }
    bool operator<=(const tPairOf& o) const { return !(*this > o); }
    bool operator>=(const tPairOf& o) const { return !(*this < o); }
};

// ---------------------------------------------------------------------------------------
// IPv4
// ---------------------------------------------------------------------------------------

struct tIPv4Address {
    // The mask count an address has where none is given: a single host.
    static constexpr uint8_t kHostMaskBits = 32;

    uint32_t ValueAsLong = 0;  // first octet in the most significant byte
    uint8_t MaskBitCount = kHostMaskBits;

    void initialize() { *this = tIPv4Address{}; }
    void initialize(uint32_t value, uint8_t maskBits = kHostMaskBits) {
        ValueAsLong = value;
        MaskBitCount = maskBits;
    }
    // From four bytes in network order.
    void SetFromBytes(std::span<const uint8_t, 4> bytes, uint8_t maskBits = kHostMaskBits) {
        ValueAsLong = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
        MaskBitCount = maskBits;
    }

    // Dotted decimal without leading zeros.
    std::string ValueAsString() const;
    // Dotted form, "/", mask count.
    std::string ValueAsCIDRString() const;
    std::string DictionaryKey() const { return ValueAsString(); }
    tIPv4AddressKey BinaryKey() const { return tIPv4AddressKey{ValueAsLong}; }

    // Error on an invalid text: Invalid IPv4 string: "<text>" (tIPv4Address.setValueFromString)
    void setValueFromString(std::string_view IPAddress, uint8_t MaskBits = kHostMaskBits);
    // "a.b.c.d/n"; without "/": "Error: Invalid IPv4 address CIDR format detected."
    void setValueFromCIDRString(std::string_view IPAddress);
    // Four non-empty "."-separated parts (empty pieces are skipped), digits only, no
    // leading zeros, each 0 to 255.
    static bool IsValidText(std::string_view text);

    bool isUndefined() const { return ValueAsLong == 0 && MaskBitCount == kHostMaskBits; }
    bool isZeroAddress() const { return ValueAsLong == 0; }
    // MaskBitCount leading one bits (counts above 32 act as 32).
    uint32_t MaskAsLong() const;
    // MaskBitCount := number of one bits of Value.
    void setMaskFromLong(uint32_t Value);
    // Value AND mask, mask 32.
    tIPv4Address LowestNetIP() const;
    bool IsMulticast() const { return ValueAsLong >= 0xE0000000u && ValueAsLong <= 0xEFFFFFFFu; }
    // Mask 32: 255.255.255.255; otherwise all host bits one.
    bool IsBroadcast() const;

    // Equality: value and mask. > and <: value, then mask. >= and <=: value only, so an
    // address with mask 24 is both less than and greater-or-equal to the same value with
    // mask 32.
    bool operator==(const tIPv4Address& o) const { return ValueAsLong == o.ValueAsLong && MaskBitCount == o.MaskBitCount; }
    bool operator<(const tIPv4Address& o) const {
        return ValueAsLong < o.ValueAsLong || (ValueAsLong == o.ValueAsLong && MaskBitCount < o.MaskBitCount);
    }
    bool operator>(const tIPv4Address& o) const {
        return ValueAsLong > o.ValueAsLong || (ValueAsLong == o.ValueAsLong && MaskBitCount > o.MaskBitCount);
    }
    bool operator>=(const tIPv4Address& o) const { return ValueAsLong >= o.ValueAsLong; }
    bool operator<=(const tIPv4Address& o) const { return ValueAsLong <= o.ValueAsLong; }
};

struct tIPv4AddressPair : tPairOf<tIPv4Address, tPairOrder::SourceFirst> {
    using tPairOf::initialize;
    // "source=destination", with setValueFromCIDRString when SetCIDR, else mask 32.
    void initialize(std::string_view value, bool SetCIDR);

    // source "-" destination, or source " - " destination.
    std::string ValueAsString(bool NoSpaces = true) const;
    // Of a normalised copy, with "-".
    std::string DictionaryKey() const;
    // The smaller address first (as normalize() orders them), written as one eight-byte
    // word: the piece the look-up reads it in.
    tIPv4AddressPairKey BinaryKey() const {
        uint32_t low = Source.ValueAsLong, high = Destination.ValueAsLong;
        if (low > high) std::swap(low, high);
        static_assert(std::endian::native == std::endian::little && sizeof(tIPv4AddressPairKey) == 8 &&
                      std::is_trivially_copyable_v<tIPv4AddressPairKey>);
        const uint64_t word = low | (uint64_t{high} << 32);
        tIPv4AddressPairKey key;
        std::memcpy(static_cast<void*>(&key), &word, 8);
        return key;
    }
};

// ---------------------------------------------------------------------------------------
// IPv6
// ---------------------------------------------------------------------------------------

struct tIPv6Address {
    // The prefix length an address has where none is given.
    static constexpr uint8_t kDefaultPrefixLength = 64;

    std::array<uint16_t, 8> ValueAsWordStruct{};  // word 0 first, first address byte high
    uint8_t MaskBitCount = kDefaultPrefixLength;   // prefix length

    void initialize() { *this = tIPv6Address{}; }
    void initialize(const std::array<uint16_t, 8>& words, uint8_t prefix = kDefaultPrefixLength) {
        ValueAsWordStruct = words;
        MaskBitCount = prefix;
    }
    // Words from / to 16 bytes in network order.
    void SetValueFromByteStruct(std::span<const uint8_t, 16> bytes) {
        for (size_t i = 0; i < 8; ++i)
            ValueAsWordStruct[i] = static_cast<uint16_t>((bytes[2 * i] << 8) | bytes[2 * i + 1]);
    }
    std::array<uint8_t, 16> ValueAsByteStruct() const;

    // Compressed form: 2001:db8::1. The longest run of two or more zero words becomes "::"
    // (the first of equal runs); a run that reaches the last word is only taken when no
    // earlier run was, so 1:0:0:1:0:0:0:0 is written 1::1:0:0:0:0.
    std::string ValueAsString() const;
    // Compressed form, "/", prefix length.
    std::string ValueAsSlashedNotationString() const;
    // Eight words without leading zeros joined by ":": 2001:db8:0:0:0:0:0:1.
    std::string getExpandedValue() const;
    std::string DictionaryKey() const { return getExpandedValue(); }
    tIPv6AddressKey BinaryKey() const { return tIPv6AddressKey{ValueAsWordStruct}; }

    // Error on an invalid text: "Error: Invalid IPv6 address format detected: <text>".
    // Accepts a trailing dotted IPv4 part (::ffff:1.2.3.4).
    void setValueFromString(std::string_view IPAddress, uint8_t PrefixLength = kDefaultPrefixLength);
    // "addr/n"; without "/": "Error: Invalid IPv6 address slashed notation format detected."
    void setValueFromStringWithMask(std::string_view IPAddress);
    static bool IsValidText(std::string_view text);

    bool isUndefined() const { return ValueAsWordStruct == std::array<uint16_t, 8>{}; }
    // Host bits counted from word 7: zero words add 16 and go on; a word of ones followed
    // by zeros adds its trailing zero bits and stops; any other word stops.
    int getEmptyHostBitCount() const;
    // Prefix length at most 64 and equal to getEmptyHostBitCount.
    bool IsPrefixInformation() const;

    // Equality: words and prefix length. < is decided by the first differing word only;
    // > is "neither equal nor less", so equal words with different prefix lengths are each
    // greater than the other.
    bool operator==(const tIPv6Address& o) const {
        return ValueAsWordStruct == o.ValueAsWordStruct && MaskBitCount == o.MaskBitCount;
    }
    bool operator<(const tIPv6Address& o) const {
        for (size_t i = 0; i < 8; ++i)
            if (ValueAsWordStruct[i] != o.ValueAsWordStruct[i]) return ValueAsWordStruct[i] < o.ValueAsWordStruct[i];
        return false;
    }
    bool operator>(const tIPv6Address& o) const { return !(*this == o) && !(*this < o); }
    bool operator>=(const tIPv6Address& o) const { return *this == o || *this > o; }
    bool operator<=(const tIPv6Address& o) const { return !(*this > o); }
};

struct tIPv6AddressPair : tPairOf<tIPv6Address, tPairOrder::SourceFirst> {
    using tPairOf::initialize;
    // "source=destination", with setValueFromStringWithMask when SetCIDR, else prefix 64.
    void initialize(std::string_view value, bool SetCIDR);

    // Compressed addresses joined by "-" or " - ".
    std::string ValueAsString(bool NoSpaces = true) const;
    // Expanded addresses joined by "-" or " - ".
    std::string getExpandedValue(bool NoSpaces = true) const;
    // Of a normalised copy: expanded addresses joined by "-".
    std::string DictionaryKey() const;
    tIPv6AddressPairKey BinaryKey() const;
};


// ---------------------------------------------------------------------------------------
// Version-neutral addresses and sockets
// ---------------------------------------------------------------------------------------

struct tIPAddress {
    uint8_t IPVersion = 0;  // 0 none, 4 or 6
    tIPv4Address IPv4Address;
    tIPv6Address IPv6Address;

    void initialize() { *this = tIPAddress{}; }
    void initialize(const tIPv4Address& address) {
        *this = tIPAddress{};
        IPVersion = 4;
        IPv4Address = address;
    }
    void initialize(const tIPv6Address& address) {
        *this = tIPAddress{};
        IPVersion = 6;
        IPv6Address = address;
    }
    void initialize(uint32_t value) {
        *this = tIPAddress{};
        IPVersion = 4;
        IPv4Address.ValueAsLong = value;
    }
    // 16 bytes in network order: version 6.
    void initialize(std::span<const uint8_t, 16> bytes) {
        *this = tIPAddress{};
        IPVersion = 6;
        IPv6Address.SetValueFromByteStruct(bytes);
    }

    // Version 6: compressed IPv6; otherwise dotted IPv4 (version 0 gives 0.0.0.0).
    std::string ValueAsString() const;
    // Version 6: expanded IPv6; otherwise dotted IPv4.
    std::string DictionaryKey() const;
    tIPAddressKey BinaryKey() const;

    // A valid IPv4 text gives version 4 (mask MaskBits, 32 when 0), else a valid IPv6 text
    // version 6 (prefix MaskBits, 64 when 0), else the initial value. Never raises.
    void setValueFromString(std::string_view IPAddress, uint8_t MaskBits = 0);

    // The zero address of its version (version 0 counts as IPv4: value 0, mask 32).
    bool isUndefined() const {
        return IPVersion == 6 ? IPv6Address.isUndefined() : IPv4Address.isUndefined();
    }
    bool isZeroAddress() const {
        return IPVersion == 6 ? IPv6Address.isUndefined() : IPv4Address.isZeroAddress();
    }

    // Same version, then the address of that version (the IPv6 part for version 0).
    bool operator==(const tIPAddress& o) const {
        if (IPVersion != o.IPVersion) return false;
        return IPVersion == 4 ? IPv4Address == o.IPv4Address : IPv6Address == o.IPv6Address;
    }
    // Version first (0 < 4 < 6), then the address of that version; < is not >=.
    bool operator>=(const tIPAddress& o) const {
        if (IPVersion != o.IPVersion) return IPVersion > o.IPVersion;
        return IPVersion == 4 ? IPv4Address >= o.IPv4Address : IPv6Address >= o.IPv6Address;
    }
    bool operator<(const tIPAddress& o) const { return !(*this >= o); }
    bool operator>(const tIPAddress& o) const {
        if (IPVersion != o.IPVersion) return IPVersion > o.IPVersion;
        return IPVersion == 4 ? IPv4Address > o.IPv4Address : IPv6Address > o.IPv6Address;
    }
    bool operator<=(const tIPAddress& o) const {
        if (IPVersion != o.IPVersion) return IPVersion < o.IPVersion;
        return IPVersion == 4 ? IPv4Address <= o.IPv4Address : IPv6Address <= o.IPv6Address;
    }
};

struct tIPAddressPair : tPairOf<tIPAddress, tPairOrder::SourceFirst> {
    // The two address texts joined by "-" or " - ".
    std::string ValueAsString(bool NoSpaces = true) const;
    // Of the normalised pair, each address keyed as by tIPAddress::BinaryKey.
    tIPAddressPairKey BinaryKey() const;
};


}  // namespace morwick
