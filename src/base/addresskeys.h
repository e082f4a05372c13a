#pragma once
// The binary dictionary keys of addresses, sockets and their pairs (see base/addresses.h):
// small, trivially copyable, without padding, hashed by their bytes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <type_traits>

namespace morwick {

// ---------------------------------------------------------------------------------------
// Binary keys
// ---------------------------------------------------------------------------------------

// Every bit of the result depends on every bit of H (splitmix64's finaliser).
[[gnu::always_inline]] inline uint64_t MixHashBits(uint64_t h) noexcept {
    h ^= h >> 30;
    h *= 0xbf58476d1ce4e5b9ULL;
    h ^= h >> 27;
    h *= 0x94d049bb133111ebULL;
    h ^= h >> 31;
    return h;
}

// 64-bit hash of the raw bytes of a key. Keys have no padding (checked below), so equal
// keys hash equally. One multiply per eight bytes, then a full mix so that the low bits
// used by hash tables depend on every byte.
[[gnu::always_inline]] inline uint64_t HashKeyBytes(const void* data, size_t size) noexcept {
    constexpr uint64_t kMul = 0x9e3779b97f4a7c15ULL;
    const auto* p = static_cast<const unsigned char*>(data);
    uint64_t h = kMul ^ (uint64_t{size} << 56);
    while (size >= 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        h = (h ^ w) * kMul;
        h ^= h >> 32;
        p += 8;
        size -= 8;
    }
    if (size > 0) {
        // The last bytes as a zero-filled little-endian word, put together in registers: a
        // word built in memory by smaller stores and read back whole stalls the processor.
        uint64_t w = 0;
        unsigned shift = 0;
        if (size >= 4) {
            uint32_t x;
            std::memcpy(&x, p, 4);
            w = x;
            p += 4;
            size -= 4;
            shift = 32;
        }
        if (size >= 2) {
            uint16_t x;
            std::memcpy(&x, p, 2);
            w |= uint64_t{x} << shift;
            p += 2;
            size -= 2;
            shift += 16;
        }
        if (size >= 1) w |= uint64_t{*p} << shift;
        h = (h ^ w) * kMul;
        h ^= h >> 32;
    }
    return MixHashBits(h);
}

// Endpoint keys.
struct tMACAddressKey {
    std::array<uint8_t, 6> Bytes{};
    bool operator==(const tMACAddressKey&) const = default;
};
struct tIPv4AddressKey {
    uint32_t Value = 0;
    bool operator==(const tIPv4AddressKey&) const = default;
};
struct tIPv6AddressKey {
    std::array<uint16_t, 8> Words{};
    bool operator==(const tIPv6AddressKey&) const = default;
};
// Version 6: the eight words; version 4 (and 0, which keys like IPv4): words 6 and 7 hold
// the IPv4 value, high half first.
struct tIPAddressKey {
    std::array<uint16_t, 8> Words{};
    uint16_t Version = 0;
    bool operator==(const tIPAddressKey&) const = default;
};

// Pair keys: source then destination of the normalised pair.
struct tMACAddressPairKey {
    std::array<uint8_t, 12> Bytes{};
    bool operator==(const tMACAddressPairKey&) const = default;
};
struct tIPv4AddressPairKey {
    uint32_t Source = 0;
    uint32_t Destination = 0;
    bool operator==(const tIPv4AddressPairKey&) const = default;
};
struct tIPv6AddressPairKey {
    std::array<uint16_t, 16> Words{};  // source words 0-7, destination words 8-15
    bool operator==(const tIPv6AddressPairKey&) const = default;
};
struct tIPAddressPairKey {
    tIPAddressKey Source;
    tIPAddressKey Destination;
    bool operator==(const tIPAddressPairKey&) const = default;
};
struct tIPv4SocketPairKey {
    uint32_t SourceIP = 0;
    uint32_t DestinationIP = 0;
    uint16_t SourcePort = 0;
    uint16_t DestinationPort = 0;
    bool operator==(const tIPv4SocketPairKey&) const = default;
};
struct tIPv6SocketPairKey {
    std::array<uint16_t, 16> Words{};  // source words 0-7, destination words 8-15
    uint16_t SourcePort = 0;
    uint16_t DestinationPort = 0;
    bool operator==(const tIPv6SocketPairKey&) const = default;
};
// The key of the TCP and UDP conversation dictionaries. Version 4 keeps the IPv4 values
// in words 6-7 and 14-15, the rest zero.
struct tIPSocketPairKey {
    std::array<uint16_t, 16> Words{};
    uint16_t SourcePort = 0;
    uint16_t DestinationPort = 0;
    uint16_t Version = 0;
    bool operator==(const tIPSocketPairKey&) const = default;
};
// The key of an IPv4 socket pair already normalised, as tIPSocketPair::BinaryKey gives it.
tIPSocketPairKey IPv4SocketPairKey(uint32_t SourceIP, uint16_t SourcePort, uint32_t DestinationIP,
                                   uint16_t DestinationPort);
// Version 0 (the "undefined" key) is all zero.
struct t5TupleKey {
    tIPSocketPairKey Pair;
    uint16_t Layer4Protocol = 0;
    bool operator==(const t5TupleKey&) const = default;
};

// std::hash of every key type, so they key std::unordered_map directly:
//   std::unordered_map<tIPSocketPairKey, tTCPConversation> byPair;
//   byPair[conversation.SocketPair.BinaryKey()]
template <typename K>
struct tAddressKeyHash {
    static_assert(std::has_unique_object_representations_v<K>, "keys must have no padding");
    size_t operator()(const K& key) const noexcept { return static_cast<size_t>(HashKeyBytes(&key, sizeof(K))); }
};


static_assert(std::has_unique_object_representations_v<tMACAddressKey> &&
              std::has_unique_object_representations_v<tIPv4AddressKey> &&
              std::has_unique_object_representations_v<tIPv6AddressKey> &&
              std::has_unique_object_representations_v<tIPAddressKey> &&
              std::has_unique_object_representations_v<tMACAddressPairKey> &&
              std::has_unique_object_representations_v<tIPv4AddressPairKey> &&
              std::has_unique_object_representations_v<tIPv6AddressPairKey> &&
              std::has_unique_object_representations_v<tIPAddressPairKey> &&
              std::has_unique_object_representations_v<tIPv4SocketPairKey> &&
              std::has_unique_object_representations_v<tIPv6SocketPairKey> &&
              std::has_unique_object_representations_v<tIPSocketPairKey> &&
              std::has_unique_object_representations_v<t5TupleKey>);
}  // namespace morwick

template <> struct std::hash<morwick::tMACAddressKey> : morwick::tAddressKeyHash<morwick::tMACAddressKey> {};
template <> struct std::hash<morwick::tIPv4AddressKey> : morwick::tAddressKeyHash<morwick::tIPv4AddressKey> {};
template <> struct std::hash<morwick::tIPv6AddressKey> : morwick::tAddressKeyHash<morwick::tIPv6AddressKey> {};
template <> struct std::hash<morwick::tIPAddressKey> : morwick::tAddressKeyHash<morwick::tIPAddressKey> {};
template <> struct std::hash<morwick::tMACAddressPairKey> : morwick::tAddressKeyHash<morwick::tMACAddressPairKey> {};
template <> struct std::hash<morwick::tIPv4AddressPairKey> : morwick::tAddressKeyHash<morwick::tIPv4AddressPairKey> {};
template <> struct std::hash<morwick::tIPv6AddressPairKey> : morwick::tAddressKeyHash<morwick::tIPv6AddressPairKey> {};
template <> struct std::hash<morwick::tIPAddressPairKey> : morwick::tAddressKeyHash<morwick::tIPAddressPairKey> {};
template <> struct std::hash<morwick::tIPv4SocketPairKey> : morwick::tAddressKeyHash<morwick::tIPv4SocketPairKey> {};
template <> struct std::hash<morwick::tIPv6SocketPairKey> : morwick::tAddressKeyHash<morwick::tIPv6SocketPairKey> {};
template <> struct std::hash<morwick::tIPSocketPairKey> : morwick::tAddressKeyHash<morwick::tIPSocketPairKey> {};
template <> struct std::hash<morwick::t5TupleKey> : morwick::tAddressKeyHash<morwick::t5TupleKey> {};

