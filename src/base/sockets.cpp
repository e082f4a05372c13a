/*
 * Parses and formats socket texts of IPv4, IPv6 and either version, builds the text and binary
 * keys of socket pairs and 5-tuples, and picks a pair's client side by its ports. Either-version
 * objects never parse or key themselves: they check which version a text or address is, then hand
 * off to the typed socket or pair. Every pair key is taken from a normalised copy, so the two
 * directions of one conversation share one key. The either-version binary key has one 38-byte
 * layout, and IPv4 pairs are packed into it by IPv4SocketPairKey.
 */
#include "base/sockets.h"

#include <algorithm>
#include <cstring>

#include "base/addresstext.h"
#include "base/errors.h"

namespace morwick {

using namespace addresstext;

namespace {

// Socket texts: a.b.c.d:port, and [address]:port with the address compressed or expanded.
void AppendIPv4Socket(std::string& out, const tIPv4Socket& s) {
    AppendIPv4(out, s.IPAddress.ValueAsLong);
    out.push_back(':');
    AppendDecimal(out, s.Port);
}

void AppendIPv6Socket(std::string& out, const tIPv6Socket& s, bool Expanded) {
    out.push_back('[');
    if (Expanded) AppendIPv6Expanded(out, s.IPAddress.ValueAsWordStruct);
    else AppendIPv6Compressed(out, s.IPAddress.ValueAsWordStruct);
    out += "]:";
    AppendDecimal(out, s.Port);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Typed sockets and their pairs

void tIPv4Socket::initialize(std::string_view Value) {
    // VLANID is reset even though no text form carries one.
    VLANID = 0;
    const size_t colon = Value.find(':');
    if (colon == std::string_view::npos) {
        // Without a colon the whole text is the address and the port is 0, a form that IsValidText
        // below rejects.
        IPAddress.setValueFromString(Value, tIPv4Address::kHostMaskBits);
        Port = 0;
        return;
    }
    IPAddress.setValueFromString(Value.substr(0, colon), tIPv4Address::kHostMaskBits);
    Port = static_cast<uint16_t>(LenientNumber(Value.substr(colon + 1), 10));
}

std::string tIPv4Socket::ValueAsString() const {
    std::string out;
    out.reserve(21);
    AppendIPv4Socket(out, *this);
    return out;
}

bool tIPv4Socket::IsValidText(std::string_view text) {
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos) return false;
    return tIPv4Address::IsValidText(text.substr(0, colon)) && IsValidPortText(text.substr(colon + 1));
}

std::string tIPv4SocketPair::ValueAsString(bool NoSpaces) const {
    // 45 is two 21-character socket texts with the three-character " - " between them.
    return PairText(*this, NoSpaces, 45, AppendIPv4Socket);
}

std::string tIPv4SocketPair::DictionaryKey() const { return Normalised(*this).ValueAsString(true); }

tIPv4SocketPairKey tIPv4SocketPair::BinaryKey() const {
    const tIPv4SocketPair n = Normalised(*this);
    return tIPv4SocketPairKey{n.Source.IPAddress.ValueAsLong, n.Destination.IPAddress.ValueAsLong, n.Source.Port,
                              n.Destination.Port};
}

void tIPv6Socket::initialize(std::string_view Value) {
    VLANID = 0;
    // The bracketed form is tried first. For "[::1]:80", close is 4 and start is 1, so the address
    // is "::1" and the port text is "80".
    const size_t close = Value.find("]:");
    if (close != std::string_view::npos) {
        const size_t start = (!Value.empty() && Value[0] == '[') ? 1 : 0;
        IPAddress.setValueFromString(Value.substr(start, close >= start ? close - start : 0),
                                     tIPv6Address::kDefaultPrefixLength);
        Port = static_cast<uint16_t>(LenientNumber(Value.substr(close + 2), 10));
        return;
    }
    // Exactly eight colons means eight uncompressed groups plus the port, as in
    // "1:2:3:4:5:6:7:8:80". The last colon splits off "80". A compressed address with an
    // unbracketed port never gets here.
    if (std::count(Value.begin(), Value.end(), ':') == 8) {
        const size_t last = Value.rfind(':');
        IPAddress.setValueFromString(Value.substr(0, last), tIPv6Address::kDefaultPrefixLength);
        Port = static_cast<uint16_t>(LenientNumber(Value.substr(last + 1), 10));
        return;
    }
    // A bare address leaves Port as it was; only VLANID has been reset.
    if (tIPv6Address::IsValidText(Value)) {
        IPAddress.setValueFromString(Value, tIPv6Address::kDefaultPrefixLength);
        return;
    }
    Fail("Cannot initialize IPv6 Socket (tIPv6Socket.initialize)");
}

std::string tIPv6Socket::ValueAsString() const {
    std::string out;
    // 47 is "[", a 39-character expanded address, "]:" and five port digits.
    out.reserve(47);
    AppendIPv6Socket(out, *this, false);
    return out;
}

std::string tIPv6Socket::getExpandedValue() const {
    std::string out;
    out.reserve(47);
    AppendIPv6Socket(out, *this, true);
    return out;
}

bool tIPv6Socket::IsValidBracketedText(std::string_view text) {
    if (text.empty() || text[0] != '[') return false;
    const size_t close = text.find("]:");
    if (close == std::string_view::npos) return false;
    // The address is the text between "[" and "]:", so its length is close - 1.
    return tIPv6Address::IsValidText(text.substr(1, close - 1)) && IsValidPortText(text.substr(close + 2));
}

std::string tIPv6SocketPair::ValueAsString(bool NoSpaces) const {
    // 97 is two 47-character socket texts with " - " between them.
    return PairText(*this, NoSpaces, 97, [](std::string& out, const tIPv6Socket& s) { AppendIPv6Socket(out, s, false); });
}

std::string tIPv6SocketPair::getExpandedValue(bool NoSpaces) const {
    return PairText(*this, NoSpaces, 97, [](std::string& out, const tIPv6Socket& s) { AppendIPv6Socket(out, s, true); });
}

std::string tIPv6SocketPair::DictionaryKey() const { return Normalised(*this).getExpandedValue(true); }

std::string tIPv6SocketPair::CompactKeyText() const {
    std::string key = DictionaryKey();
    // Removing the colons joins neighbouring groups, so different address pairs can give the same
    // text.
    key.erase(std::remove(key.begin(), key.end(), ':'), key.end());
    return key;
}

tIPv6SocketPairKey tIPv6SocketPair::BinaryKey() const {
    const tIPv6SocketPair n = Normalised(*this);
    tIPv6SocketPairKey key;
    std::copy(n.Source.IPAddress.ValueAsWordStruct.begin(), n.Source.IPAddress.ValueAsWordStruct.end(), key.Words.begin());
    std::copy(n.Destination.IPAddress.ValueAsWordStruct.begin(), n.Destination.IPAddress.ValueAsWordStruct.end(),
              key.Words.begin() + 8);
    key.SourcePort = n.Source.Port;
    key.DestinationPort = n.Destination.Port;
    return key;
}

void tIPSocket::initialize(std::string_view Value) {
    *this = tIPSocket{};
    // IPv4 is tried first. A bracketed text fails that test, because the part before its first
    // colon is not an IPv4 address. Text valid as neither leaves the reset value.
    if (tIPv4Socket::IsValidText(Value)) {
        tIPv4Socket s;
        s.initialize(Value);
        initialize(s);
    } else if (tIPv6Socket::IsValidBracketedText(Value)) {
        tIPv6Socket s;
        s.initialize(Value);
        initialize(s);
    }
}

std::string tIPSocket::ValueAsString() const {
    std::string out = IPAddress.ValueAsString();
    out.push_back(':');
    AppendDecimal(out, Port);
    return out;
}

bool tIPSocketPair::IsValidText(std::string_view text) {
    const size_t eq = text.find('=');
    // Exactly one "=" is allowed; a second one anywhere rejects the text.
    if (eq == std::string_view::npos || text.find('=', eq + 1) != std::string_view::npos) return false;
    const std::string_view a = text.substr(0, eq);
    const std::string_view b = text.substr(eq + 1);
    const bool a4 = tIPv4Socket::IsValidText(a);
    const bool b4 = tIPv4Socket::IsValidText(b);
    // If either side reads as IPv4, both must, so a pair never mixes versions.
    if (a4 || b4) return a4 && b4;
    return tIPv6Socket::IsValidBracketedText(a) && tIPv6Socket::IsValidBracketedText(b);
}

void tIPSocketPair::initialize(std::string_view value) {
    // Validation comes first, which guarantees that eq below is found and that both halves parse.
    if (!IsValidText(value))
        Fail("Not a valid socket pair: \"" + std::string(value) + "\" (tIPSocketPair.initialize)");
    const size_t eq = value.find('=');
    Source.initialize(value.substr(0, eq));
    Destination.initialize(value.substr(eq + 1));
}

std::string tIPSocketPair::ValueAsString(bool /*NoSpaces*/) const {
    // Only the source's version is checked; pairs built by initialize from text have both sides of
    // one version.
    switch (Source.IPAddress.IPVersion) {
        case 4: return getIPv4SocketPair().DictionaryKey();
        case 6: return getIPv6SocketPair().CompactKeyText();
        default: Fail("Invalid socket IP version 0 (tIPSocketPair.ValueAsString)");
    }
}

std::string tIPSocketPair::DictionaryKey() const {
    // The either-version pair is normalised before dispatching; the typed DictionaryKey then works
    // on a normalised copy again.
    const tIPSocketPair n = Normalised(*this);
    switch (n.Source.IPAddress.IPVersion) {
        case 4: return n.getIPv4SocketPair().DictionaryKey();
        case 6: return n.getIPv6SocketPair().DictionaryKey();
        default: Fail("Invalid socket IP version 0 (tIPSocketPair.ValueAsString)");
    }
}

tIPSocketPairKey IPv4SocketPairKey(uint32_t SourceIP, uint16_t SourcePort, uint32_t DestinationIP,
                                   uint16_t DestinationPort) {
    // Words 6-7 and 14-15 hold the addresses (high half first), the rest of the address
    // words is zero. Written as eight-, four- and two-byte words, the pieces the look-up
    // reads it in: a key written in smaller pieces and read back whole stalls the processor.
    static_assert(std::endian::native == std::endian::little && sizeof(tIPSocketPairKey) == 38);
    // Each address fills one 64-bit word with its high half first. For 0xC0A80001, 0xC0A8 goes to
    // bits 32-47 and 0x0001 to bits 48-63. Stored little-endian, that puts 0xC0A8 in bytes 12-13
    // and 0x0001 in bytes 14-15.
    auto addressWord = [](uint32_t ip) { return (uint64_t{ip >> 16} << 32) | (uint64_t{ip & 0xFFFF} << 48); };
    const uint64_t zero = 0, source = addressWord(SourceIP), destination = addressWord(DestinationIP);
    // The source port sits in the low half, so it lands in bytes 32-33 and the destination port in
    // bytes 34-35.
    const uint32_t ports = SourcePort | (uint32_t{DestinationPort} << 16);
    const uint16_t version = 4;
    tIPSocketPairKey key;
    auto* bytes = reinterpret_cast<unsigned char*>(&key);
    // Bytes 0-7 and 16-23 are the zero address words of each side. Every byte of the key is
    // written, so no uninitialised padding can make equal pairs compare unequal.
    std::memcpy(bytes, &zero, 8);
    std::memcpy(bytes + 8, &source, 8);
    std::memcpy(bytes + 16, &zero, 8);
    std::memcpy(bytes + 24, &destination, 8);
    std::memcpy(bytes + 32, &ports, 4);
    std::memcpy(bytes + 36, &version, 2);
    return key;
}

tIPSocketPairKey tIPSocketPair::BinaryKey() const {
    const tIPSocketPair n = Normalised(*this);
    // The key is only filled field by field on the IPv6 path; the IPv4 path returns the packed
    // form.
    tIPSocketPairKey key;
    switch (n.Source.IPAddress.IPVersion) {
        case 4: {
            const tIPv4SocketPairKey k = n.getIPv4SocketPair().BinaryKey();
            // The typed IPv4 key is unpacked and repacked so both versions share the
            // either-version layout.
            return IPv4SocketPairKey(k.SourceIP, k.SourcePort, k.DestinationIP, k.DestinationPort);
        }
        case 6: {
            const tIPv6SocketPairKey k = n.getIPv6SocketPair().BinaryKey();
            // Words 0-7 are the source address and words 8-15 the destination, as the IPv6
            // BinaryKey copies them.
            key.Words = k.Words;
            key.SourcePort = k.SourcePort;
            key.DestinationPort = k.DestinationPort;
            key.Version = 6;
            return key;
        }
        default: Fail("Invalid socket IP version 0 (tIPSocketPair.ValueAsString)");
    }
}

// ---------------------------------------------------------------------------------------
// Client side by ports

bool IsListedServerPort(uint16_t port) {
    switch (port) {
        case 1025: case 1080: case 1194: case 1433: case 1434: case 1494: case 1701: case 1723:
        case 1812: case 1813: case 1900: case 2598: case 3128: case 3306: case 3389: case 5432:
        case 5480: case 5800: case 5900: case 6000: case 6001: case 8080: case 9443:
            return true;
        default:
            return false;
    }
}

tIPAddress ClientAddressByPorts(const tIPSocketPair& pair) {
    const uint16_t src = pair.Source.Port;
    const uint16_t dst = pair.Destination.Port;
    // A well-known port against an ephemeral one decides directly. For source 443 and destination
    // 50000, the destination is the client. Port 1025 is in neither range.
    if (src <= 1024 && dst >= 1026) return pair.Destination.IPAddress;
    if (src >= 1026 && dst <= 1024) return pair.Source.IPAddress;
    tIPAddress client;
    // When both ports are listed, the destination check runs last and wins. For 3306 against 8080,
    // the source becomes the client.
    if (IsListedServerPort(src)) client = pair.Destination.IPAddress;
    if (IsListedServerPort(dst)) client = pair.Source.IPAddress;
    return client;
}

// ---------------------------------------------------------------------------------------
// t5Tuple

void t5Tuple::initialize(const tIPSocketPair& pair, tLayer4Protocol protocol) {
    *this = t5Tuple{};
    // The protocol is kept even for version 0, although both socket pairs stay initial.
    Layer4Protocol = protocol;
    switch (pair.Source.IPAddress.IPVersion) {
        case 4:
            IPVersion = 4;
            IPv4SocketPair = pair.getIPv4SocketPair();
            break;
        case 6:
            IPVersion = 6;
            IPv6SocketPair = pair.getIPv6SocketPair();
            break;
        default:
            break;
    }
}

std::string t5Tuple::DictionaryKey() const {
    switch (IPVersion) {
        // The protocol name is prefixed directly, with no separator, to the pair's normalised key.
        case 4: return std::string(Layer4ProtocolToString(Layer4Protocol)) + IPv4SocketPair.DictionaryKey();
        case 6: return std::string(Layer4ProtocolToString(Layer4Protocol)) + IPv6SocketPair.DictionaryKey();
        default: return "undefined";
    }
}

t5TupleKey t5Tuple::BinaryKey() const {
    t5TupleKey key;
    // An undefined tuple returns the key as default-constructed, with neither Pair nor protocol
    // assigned.
    if (IPVersion != 4 && IPVersion != 6) return key;
    tIPSocketPair p;
    // The typed pair is widened to the either-version pair so IPv4 and IPv6 tuples share one
    // 38-byte pair key.
    if (IPVersion == 4)
        p.initialize(IPv4SocketPair);
    else
        p.initialize(IPv6SocketPair);
    key.Pair = p.BinaryKey();
    key.Layer4Protocol = Layer4Protocol;
    return key;
}


}  // namespace morwick
