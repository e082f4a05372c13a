#pragma once
// Sockets (address, port, VLAN id) of IPv4, IPv6 and either version, their source and
// destination pairs, and the 5-tuple (see base/addresses.h).
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/ipaddresses.h"

namespace morwick {

// ---------------------------------------------------------------------------------------
// Typed sockets
// ---------------------------------------------------------------------------------------

// An address with a port and a VLAN id; the socket types below add their text forms.
template <typename Address>
struct tSocketOf {
    uint16_t VLANID = 0;
    Address IPAddress;
    uint16_t Port = 0;

    void initialize() { *this = tSocketOf{}; }
    void initialize(const Address& address, uint16_t port, uint16_t vlan = 0) {
        VLANID = vlan;
        IPAddress = address;
        Port = port;
    }

    bool isUndefined() const { return IPAddress.isUndefined() && Port == 0; }

    // VLANID, then address, then (for equal addresses) port.
    bool operator==(const tSocketOf& o) const { return VLANID == o.VLANID && IPAddress == o.IPAddress && Port == o.Port; }
    bool operator<(const tSocketOf& o) const {
        if (VLANID != o.VLANID) return VLANID < o.VLANID;
        return IPAddress == o.IPAddress ? Port < o.Port : IPAddress < o.IPAddress;
    }
    bool operator>(const tSocketOf& o) const {
        if (VLANID != o.VLANID) return VLANID > o.VLANID;
        return IPAddress == o.IPAddress ? Port > o.Port : IPAddress > o.IPAddress;
    }
    bool operator<=(const tSocketOf& o) const { return !(*this > o); }
    bool operator>=(const tSocketOf& o) const { return !(*this < o); }
};

// The pairs of two sockets, and their address pairs.
template <typename Socket, typename AddressPair>
struct tSocketPairOf : tPairOf<Socket, tPairOrder::DestinationFirst> {
    AddressPair IPAddressPair() const {
        AddressPair r;
        r.initialize(this->Source.IPAddress, this->Destination.IPAddress);
        return r;
    }
};

struct tIPv4Socket : tSocketOf<tIPv4Address> {
    using tSocketOf::initialize;
    // "a.b.c.d:port" or "a.b.c.d" (port 0); mask 32, VLANID 0.
    void initialize(std::string_view Value);

    // 1.2.3.4:80
    std::string ValueAsString() const;
    // A ":" with a valid IPv4 text before it and only digits after it giving 1 to 65535.
    static bool IsValidText(std::string_view text);
};

struct tIPv4SocketPair : tSocketPairOf<tIPv4Socket, tIPv4AddressPair> {
    // The two socket texts joined by "-" or " - ".
    std::string ValueAsString(bool NoSpaces = true) const;
    // Of a normalised copy, joined by "-": 1.2.3.4:80-5.6.7.8:1234.
    std::string DictionaryKey() const;
    tIPv4SocketPairKey BinaryKey() const;
};

struct tIPv6Socket : tSocketOf<tIPv6Address> {
    using tSocketOf::initialize;
    // "[addr]:port"; or nine ":"-separated fields, the last the port; or a bare address
    // (port left unchanged). Prefix 64, VLANID 0. Anything else raises
    // "Cannot initialize IPv6 Socket (tIPv6Socket.initialize)".
    void initialize(std::string_view Value);

    // [2001:db8::1]:80
    std::string ValueAsString() const;
    // [2001:db8:0:0:0:0:0:1]:80
    std::string getExpandedValue() const;
    // "[" valid IPv6 text "]:" digits giving 1 to 65535.
    static bool IsValidBracketedText(std::string_view text);
};

struct tIPv6SocketPair : tSocketPairOf<tIPv6Socket, tIPv6AddressPair> {
    // Compressed socket texts joined by "-" or " - ".
    std::string ValueAsString(bool NoSpaces = true) const;
    // Expanded socket texts joined by "-" or " - ".
    std::string getExpandedValue(bool NoSpaces = true) const;
    // Of a normalised copy: the expanded socket texts joined by "-", colons kept:
    // [1:0:0:0:0:0:0:2]:80-[10:0:0:0:0:0:0:2]:80. Unique per conversation.
    std::string DictionaryKey() const;
    // The older display text: DictionaryKey with every ":" removed ([1000000002]80-...).
    // Different conversations can share it, so it must never key a dictionary.
    std::string CompactKeyText() const;
    tIPv6SocketPairKey BinaryKey() const;
};

struct tIPSocket : tSocketOf<tIPAddress> {
    using tSocketOf::initialize;
    void initialize(const tIPv4Address& address, uint16_t port, uint16_t vlan = 0) {
        VLANID = vlan;
        IPAddress.initialize(address);
        Port = port;
    }
    void initialize(const tIPv6Address& address, uint16_t port, uint16_t vlan = 0) {
        VLANID = vlan;
        IPAddress.initialize(address);
        Port = port;
    }
    void initialize(const tIPv4Socket& s) { initialize(s.IPAddress, s.Port, s.VLANID); }
    void initialize(const tIPv6Socket& s) { initialize(s.IPAddress, s.Port, s.VLANID); }
    // A valid IPv4 socket text or bracketed IPv6 socket text; anything else (including
    // port 0) gives the initial value.
    void initialize(std::string_view Value);

    // Address text (IPv6 compressed, no brackets), ":", port.
    std::string ValueAsString() const;
    std::string DictionaryKey() const { return ValueAsString(); }

    // The typed socket with the same VLAN id, address part and port.
    tIPv4Socket getIPv4Socket() const {
        tIPv4Socket s;
        s.initialize(IPAddress.IPv4Address, Port, VLANID);
        return s;
    }
    tIPv6Socket getIPv6Socket() const {
        tIPv6Socket s;
        s.initialize(IPAddress.IPv6Address, Port, VLANID);
        return s;
    }
};

struct tIPSocketPair : tSocketPairOf<tIPSocket, tIPAddressPair> {
    using tPairOf::initialize;
    void initialize(const tIPv4SocketPair& pair) {
        Source.initialize(pair.Source);
        Destination.initialize(pair.Destination);
    }
    void initialize(const tIPv6SocketPair& pair) {
        Source.initialize(pair.Source);
        Destination.initialize(pair.Destination);
    }
    // "socket=socket", both IPv4 or both bracketed IPv6; otherwise
    // Not a valid socket pair: "<text>" (tIPSocketPair.initialize)
    void initialize(std::string_view value);
    static bool IsValidText(std::string_view text);

    // The typed pairs built from the parts of one version.
    tIPv4SocketPair getIPv4SocketPair() const {
        tIPv4SocketPair p;
        p.initialize(Source.getIPv4Socket(), Destination.getIPv4Socket());
        return p;
    }
    tIPv6SocketPair getIPv6SocketPair() const {
        tIPv6SocketPair p;
        p.initialize(Source.getIPv6Socket(), Destination.getIPv6Socket());
        return p;
    }

    // By the source's version: version 4 the DictionaryKey of the IPv4 socket pair,
    // version 6 the CompactKeyText of the IPv6 socket pair (NoSpaces has no effect).
    // Version 0: "Invalid socket IP version 0 (tIPSocketPair.ValueAsString)".
    std::string ValueAsString(bool NoSpaces = true) const;
    // Of a normalised copy: version 4 as ValueAsString, version 6 the DictionaryKey of the
    // IPv6 socket pair (colons kept). Version 0 raises as ValueAsString.
    std::string DictionaryKey() const;
    // Raises like DictionaryKey for version 0.
    tIPSocketPairKey BinaryKey() const;
};

// The client address of a socket pair by its ports: a well-known port (at most 1024)
// against a port of 1026 or more decides; otherwise a listed server port on the
// destination makes the source the client, else one on the source makes the destination
// the client; else the result is the initial (version 0) address.
tIPAddress ClientAddressByPorts(const tIPSocketPair& pair);
// The ports the rule above treats as server ports when both are above 1024.
bool IsListedServerPort(uint16_t port);


// ---------------------------------------------------------------------------------------
// 5-tuple
// ---------------------------------------------------------------------------------------

struct t5Tuple {
    uint8_t IPVersion = 0;
    tLayer4Protocol Layer4Protocol = l4Any;
    tIPv4SocketPair IPv4SocketPair;
    tIPv6SocketPair IPv6SocketPair;

    void initialize() { *this = t5Tuple{}; }
    void initialize(const tIPv4SocketPair& pair, tLayer4Protocol protocol) {
        *this = t5Tuple{};
        IPVersion = 4;
        Layer4Protocol = protocol;
        IPv4SocketPair = pair;
    }
    void initialize(const tIPv6SocketPair& pair, tLayer4Protocol protocol) {
        *this = t5Tuple{};
        IPVersion = 6;
        Layer4Protocol = protocol;
        IPv6SocketPair = pair;
    }
    // IP protocol number (1 and 58 ICMP, 6 TCP, 17 UDP, others Any).
    void initialize(const tIPv4SocketPair& pair, uint8_t ipProtocol) { initialize(pair, IPProtocolToLayer4Protocol(ipProtocol)); }
    void initialize(const tIPv6SocketPair& pair, uint8_t ipProtocol) { initialize(pair, IPProtocolToLayer4Protocol(ipProtocol)); }
    // Version from the pair's source; version 0 leaves both pairs initial.
    void initialize(const tIPSocketPair& pair, tLayer4Protocol protocol);

    // "undefined" for version 0; else the protocol name followed by the socket pair's key:
    // TCP1.2.3.4:80-5.6.7.8:1234.
    std::string DictionaryKey() const;
    t5TupleKey BinaryKey() const;

    bool isUndefined() const { return IPVersion == 0; }

    // Version, protocol and both socket pairs (undirected).
    bool operator==(const t5Tuple& o) const {
        return IPVersion == o.IPVersion && Layer4Protocol == o.Layer4Protocol && IPv4SocketPair == o.IPv4SocketPair &&
               IPv6SocketPair == o.IPv6SocketPair;
    }
    // Version, then protocol, then the socket pair of that version.
    bool operator<(const t5Tuple& o) const {
        if (IPVersion != o.IPVersion) return IPVersion < o.IPVersion;
        if (Layer4Protocol != o.Layer4Protocol) return Layer4Protocol < o.Layer4Protocol;
        return IPVersion == 6 ? IPv6SocketPair < o.IPv6SocketPair : IPv4SocketPair < o.IPv4SocketPair;
    }
    bool operator>(const t5Tuple& o) const {
        if (IPVersion != o.IPVersion) return IPVersion > o.IPVersion;
        if (Layer4Protocol != o.Layer4Protocol) return Layer4Protocol > o.Layer4Protocol;
        return IPVersion == 6 ? IPv6SocketPair > o.IPv6SocketPair : IPv4SocketPair > o.IPv4SocketPair;
    }
    bool operator<=(const t5Tuple& o) const { return !(*this > o); }
    bool operator>=(const t5Tuple& o) const { return !(*this < o); }
};


static_assert(std::is_trivially_copyable_v<tMACAddressPair> && std::is_trivially_copyable_v<tIPv4SocketPair> &&
              std::is_trivially_copyable_v<tIPv6SocketPair> && std::is_trivially_copyable_v<tIPSocketPair> &&
              std::is_trivially_copyable_v<t5Tuple>);

}  // namespace morwick
