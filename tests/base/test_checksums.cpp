/*
 * Checks the checksum routines against independent byte-level references: CRC-32 against fixed
 * check values and a register carried across pieces, and the Internet one's-complement checksums
 * for IPv4 headers, TCP, UDP and ICMP over both IP versions. Helpers build each pseudo header
 * twice, as a struct for the routine and as the bytes it stands for. TCP and UDP messages are
 * built with a non-zero value already in the checksum field. ReferenceSum then verifies a result
 * by summing everything with the checksum written in. Later tests require each byte-span overload
 * to match the word-buffer overload for odd lengths, edge values and every memory alignment.
 */
#include "base/checksums.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "base/chunk.h"

using namespace morwick;

namespace {

using tBytes = std::vector<uint8_t>;

// Views the string's characters as unsigned bytes without copying, so the string must outlive the
// span; no terminating null is included.
std::span<const uint8_t> AsBytes(std::string_view s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Byte-wise one's-complement sum (RFC 1071), independent of the word routines: the
// check of a correct checksum is that the sum over everything, checksum included, is
// 0xFFFF.
uint16_t ReferenceSum(const tBytes& bytes) {
    // A 64-bit accumulator cannot overflow for any input used here, even 65535 bytes of 0xFF, so
    // carries are folded only once at the end.
    uint64_t sum = 0;
    // Bytes pair up big-endian; an odd final byte becomes the high half of a word with a zero low
    // half, so a lone 0x01 adds 0x0100.
    for (size_t i = 0; i < bytes.size(); i += 2)
        sum += static_cast<uint64_t>(bytes[i]) << 8 | (i + 1 < bytes.size() ? bytes[i + 1] : 0);
    while (sum > 0xFFFF) sum = (sum >> 16) + (sum & 0xFFFF);
    // The fold above repeats because one fold can carry again; for example 0x1FFFE becomes 0x1 +
    // 0xFFFE = 0xFFFF, and the result always fits 16 bits.
    return static_cast<uint16_t>(sum);
}

// Writes v big-endian at at and at+1; the vector must already be long enough, since operator[]
// checks no bounds.
void Put16(tBytes& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v >> 8);
    b[at + 1] = static_cast<uint8_t>(v);
}

// Takes a by value, so it can be extended and returned while the caller's vector stays unchanged.
tBytes Concat(tBytes a, const tBytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The length is the whole transport message, header included, and is truncated to 16 bits.
tIPv4PseudoHeader V4Pseudo(uint8_t protocol, size_t length) {
    tIPv4PseudoHeader p;
    p.Source = 0xC0A80001;       // 192.168.0.1
    p.Destination = 0x08080808;  // 8.8.8.8
    p.Protocol = protocol;
    p.L4Length = static_cast<uint16_t>(length);
    return p;
}

// Serializes the pseudo header in network order for ReferenceSum: source, destination, a zero
// byte, the protocol and the 16-bit length, 12 bytes in all.
tBytes V4PseudoBytes(const tIPv4PseudoHeader& p) {
    return {static_cast<uint8_t>(p.Source >> 24), static_cast<uint8_t>(p.Source >> 16),
            static_cast<uint8_t>(p.Source >> 8),  static_cast<uint8_t>(p.Source),
            static_cast<uint8_t>(p.Destination >> 24), static_cast<uint8_t>(p.Destination >> 16),
            static_cast<uint8_t>(p.Destination >> 8),  static_cast<uint8_t>(p.Destination),
            0, static_cast<uint8_t>(p.Protocol), static_cast<uint8_t>(p.L4Length >> 8), static_cast<uint8_t>(p.L4Length)};
}

// IPv6 counterpart of V4Pseudo, with each address as eight 16-bit groups and a 32-bit length.
tIPv6PseudoHeader V6Pseudo(size_t length) {
    tIPv6PseudoHeader p;
    p.Source = {0x2001, 0x0db8, 0, 0, 0, 0, 0, 0x0001};
    p.Destination = {0xfe80, 0, 0, 0, 0x0211, 0x22ff, 0xfe33, 0x4455};
    p.L4Length = static_cast<uint32_t>(length);
    p.NextHeader = 0;  // the routines supply their own next-header value
    return p;
}

// Lays out the 40-byte IPv6 pseudo header: 16 source bytes, 16 destination bytes, the 32-bit
// length, three zero bytes and nextHeader, which the caller passes because the struct leaves it 0.
tBytes V6PseudoBytes(const tIPv6PseudoHeader& p, uint8_t nextHeader) {
    tBytes b;
    for (uint16_t w : p.Source) b.insert(b.end(), {static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w)});
    for (uint16_t w : p.Destination) b.insert(b.end(), {static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w)});
    b.insert(b.end(), {static_cast<uint8_t>(p.L4Length >> 24), static_cast<uint8_t>(p.L4Length >> 16),
                       static_cast<uint8_t>(p.L4Length >> 8), static_cast<uint8_t>(p.L4Length), 0, 0, 0, nextHeader});
    return b;
}

// Returns a 20-byte TCP header followed by payloadLength generated bytes. The checksum word at
// offset 16 is non-zero, so a routine that added it would produce a wrong result. Payload values
// wrap modulo 256 on long payloads.
tBytes TCPSegment(size_t payloadLength) {
    tBytes seg = {0xC3, 0x50, 0x00, 0x50, 0x12, 0x34, 0x56, 0x78, 0x00, 0x00, 0x00, 0x00,
                  0x50, 0x18, 0xFA, 0xF0, 0xAB, 0xCD /* stale checksum */, 0x00, 0x00};
    for (size_t i = 0; i < payloadLength; ++i) seg.push_back(static_cast<uint8_t>(0x41 + i * 7));
    return seg;
}

// Returns an 8-byte UDP header plus payload. The length field at offset 4 holds the total size,
// for example 18 for 10 payload bytes. The checksum word at offset 6 is non-zero.
tBytes UDPDatagram(size_t payloadLength) {
    tBytes d = {0xD4, 0x31, 0x00, 0x35, 0x00, 0x00, 0x77, 0x77 /* stale checksum */};
    Put16(d, 4, static_cast<uint16_t>(8 + payloadLength));
    for (size_t i = 0; i < payloadLength; ++i) d.push_back(static_cast<uint8_t>(0x10 + i * 13));
    return d;
}

// Sets the last full payload word so that the folded sum over pseudo header and
// datagram, checksum field excluded, comes to exactly 0xFFFF.
void ForceFoldedSumFFFF(const tBytes& pseudo, tBytes& datagram) {
    // (size & ~1) - 2 is where the last whole 16-bit word starts: 16 for the 18-byte datagram of
    // UDPDatagram(10). For an odd size the trailing half word is left alone.
    const size_t last = (datagram.size() & ~size_t{1}) - 2;
    // The adjusted word must lie past the 8-byte header, so the length and checksum fields stay
    // untouched.
    ASSERT_GE(last, 8u);
    // Zeroing the word first makes s the sum of everything else.
    Put16(datagram, last, 0);
    tBytes noChecksum = datagram;
    // The copy has its checksum field zeroed, so s covers exactly what the routine adds.
    Put16(noChecksum, 6, 0);
    const uint16_t s = ReferenceSum(Concat(pseudo, noChecksum));
    // Adding 0xFFFF - s to s gives 0xFFFF with no carry; for example, s = 0x1234 makes the word
    // 0xEDCB.
    Put16(datagram, last, static_cast<uint16_t>(0xFFFF - s));
    Put16(noChecksum, last, static_cast<uint16_t>(0xFFFF - s));
    ASSERT_EQ(ReferenceSum(Concat(pseudo, noChecksum)), 0xFFFF);
}

}  // namespace

// Includes 0 for empty input, so the routine must not leave a non-zero start value in its result.
TEST(CRC32, KnownValues) {
    struct Case { const char* text; uint32_t crc; };
    for (const Case& c : {Case{"123456789", 0xCBF43926}, {"", 0x00000000}, {"a", 0xE8B7BE43},
                          {"The quick brown fox jumps over the lazy dog", 0x414FA339}})
        EXPECT_EQ(CalculateCRC32(AsBytes(c.text)), c.crc) << c.text;
    // The register can be carried across pieces.
    uint32_t reg = 0xFFFFFFFF;
    // The register starts at all ones and the CRC is its complement, so feeding "1234" and then
    // "56789" must equal the single-call value for "123456789".
    reg = UpdateCRC32Register(reg, AsBytes("1234"));
    reg = UpdateCRC32Register(reg, AsBytes("56789"));
    EXPECT_EQ(~reg, 0xCBF43926u);
}

// The length argument counts bytes, and the checksum field sits at offset 10.
TEST(InternetChecksum, IPv4HeaderExample) {
    tBytes header = {0x45, 0x00, 0x00, 0x1C, 0x00, 0x01, 0x00, 0x00, 0x40, 0x11,
                     0x00, 0x00, 0x0A, 0x00, 0x00, 0x01, 0x0A, 0x00, 0x00, 0x02};
    // The stored checksum field takes no part.
    for (uint16_t stored : {0x0000, 0x66CE, 0x1234}) {
        // The result must stay 0x66CE even when 0x66CE itself is stored, so the routine must skip
        // that word rather than add it.
        Put16(header, 10, stored);
        EXPECT_EQ(IPv4HeaderChecksum(BytesToBufferWords(header), 20), 0x66CE) << stored;
    }
    // Words beyond the header length are not added; a length beyond the words is cut.
    tBytes padded = Concat(header, {0xFF, 0xFF, 0xFF, 0xFF});
    // Four 0xFF bytes after byte 20 would change the sum if they were added.
    EXPECT_EQ(IPv4HeaderChecksum(BytesToBufferWords(padded), 20), 0x66CE);
    // Asking for 60 bytes of a 20-byte buffer must give the same value, so the length is limited
    // to the data present.
    EXPECT_EQ(IPv4HeaderChecksum(BytesToBufferWords(header), 60), 0x66CE);
}

// A 24-byte header, longer than the 20-byte minimum: writing the computed value at offset 10 must
// make the whole-header sum 0xFFFF.
TEST(InternetChecksum, IPv4HeaderWithOptionsVerifies) {
    tBytes header = {0x46, 0x00, 0x00, 0x20, 0xAB, 0xCD, 0x40, 0x00, 0x01, 0x02, 0x00, 0x00,
                     0xC0, 0xA8, 0x01, 0x02, 0xE0, 0x00, 0x00, 0x16, 0x94, 0x04, 0x00, 0x00};
    const uint16_t c = IPv4HeaderChecksum(BytesToBufferWords(header), 24);
    Put16(header, 10, c);
    EXPECT_EQ(ReferenceSum(header), 0xFFFF);
}

TEST(InternetChecksum, TransportChecksumsVerifyAgainstTheWholeSum) {
    // For every variant and for even and odd lengths: writing the result into the
    // checksum field makes the one's-complement sum over pseudo header and message 0xFFFF.
    for (size_t payload : {size_t{0}, size_t{1}, size_t{6}, size_t{13}, size_t{1400}, size_t{1401}}) {
        // Payloads of 0, 6 and 1400 bytes give even totals, and 1, 13 and 1401 give odd ones, for
        // both short and frame-sized messages.
        SCOPED_TRACE(testing::Message() << payload << " payload bytes");
        {
            tBytes seg = TCPSegment(payload);
            // The reference bytes must match what TCPv4Checksum adds internally: protocol 6 and
            // the whole segment length.
            const auto p = V4Pseudo(6, seg.size());
            Put16(seg, 16, TCPv4Checksum(p, BytesToBufferWords(seg)));
            EXPECT_EQ(ReferenceSum(Concat(V4PseudoBytes(p), seg)), 0xFFFF) << "TCP over IPv4";
        }
        {
            tBytes seg = TCPSegment(payload);
            const auto p = V6Pseudo(seg.size());
            // The struct carries NextHeader 0 and the reference bytes get 6, so a pass shows that
            // TCPv6Checksum supplies 6 itself.
            Put16(seg, 16, TCPv6Checksum(p, BytesToBufferWords(seg)));
            EXPECT_EQ(ReferenceSum(Concat(V6PseudoBytes(p, 6), seg)), 0xFFFF) << "TCP over IPv6";
        }
        {
            tBytes d = UDPDatagram(payload);
            const auto p = V4Pseudo(17, d.size());
            // The UDP checksum field is at offset 6; the pseudo length equals the datagram size
            // and its own length field.
            Put16(d, 6, UDPv4Checksum(p, BytesToBufferWords(d)));
            EXPECT_EQ(ReferenceSum(Concat(V4PseudoBytes(p), d)), 0xFFFF) << "UDP over IPv4";
        }
        {
            tBytes d = UDPDatagram(payload);
            const auto p = V6Pseudo(d.size());
            Put16(d, 6, UDPv6Checksum(p, BytesToBufferWords(d)));
            EXPECT_EQ(ReferenceSum(Concat(V6PseudoBytes(p, 17), d)), 0xFFFF) << "UDP over IPv6";
        }
        {
            // ICMPv4 takes no pseudo header. The 0x9999 in the checksum field at offset 2 must be
            // left out, or the value written there would not bring the sum to 0xFFFF.
            tBytes header = {0x08, 0x00, 0x99, 0x99, 0x12, 0x34, 0x00, 0x07};
            tBytes body = UDPDatagram(payload);  // any bytes will do as the echo data
            // Header and body go in as separate buffers, while the reference sums them as one
            // continuous byte run.
            Put16(header, 2, ICMPv4Checksum(BytesToBufferWords(header), BytesToBufferWords(body)));
            EXPECT_EQ(ReferenceSum(Concat(header, body)), 0xFFFF) << "ICMPv4";
        }
        {
            tBytes header = {0x80, 0x00, 0x99, 0x99, 0x12, 0x34, 0x00, 0x07};
            tBytes body = TCPSegment(payload);
            // The ICMPv6 pseudo length covers header and body together, and 58 is the next header
            // given to the reference bytes.
            const auto p = V6Pseudo(header.size() + body.size());
            Put16(header, 2, ICMPv6Checksum(p, BytesToBufferWords(header), BytesToBufferWords(body)));
            EXPECT_EQ(ReferenceSum(Concat(V6PseudoBytes(p, 58), Concat(header, body))), 0xFFFF) << "ICMPv6";
        }
    }
}

// Padding an odd segment with a zero byte must leave the checksum unchanged. Moving the byte into
// the low half of a new word must change it.
TEST(InternetChecksum, OddLengthSegmentEndsInAHighHalfWord) {
    // A 21-byte segment: the last byte 0x01 counts as 0x0100.
    tBytes seg = TCPSegment(1);
    ASSERT_EQ(seg.size(), 21u);
    seg[20] = 0x01;
    const auto p = V4Pseudo(6, seg.size());
    const uint16_t odd = TCPv4Checksum(p, BytesToBufferWords(seg));
    tBytes even = seg;
    // Appending 0x00 turns the 0x0100 half word into a full word of the same value; the pseudo
    // length stays 21.
    even.push_back(0x00);
    EXPECT_EQ(TCPv4Checksum(p, BytesToBufferWords(even)), odd);
    tBytes swapped = seg;
    swapped[20] = 0x00;
    swapped.push_back(0x01);  // 0x0001 instead of 0x0100 must change the result
    EXPECT_NE(TCPv4Checksum(p, BytesToBufferWords(swapped)), odd);
}

// The folded sum is forced to 0xFFFF, so the complement would be 0, which UDP uses to mean no
// checksum; both routines must return 0xFFFF instead.
TEST(InternetChecksum, UDPSumOfAllOnesGivesFFFFOverBothIPVersions) {
    {
        tBytes d = UDPDatagram(10);
        const auto p = V4Pseudo(17, d.size());
        ForceFoldedSumFFFF(V4PseudoBytes(p), d);
        EXPECT_EQ(UDPv4Checksum(p, BytesToBufferWords(d)), 0xFFFF);
    }
    {
        tBytes d = UDPDatagram(10);
        const auto p = V6Pseudo(d.size());
        ForceFoldedSumFFFF(V6PseudoBytes(p, 17), d);
        EXPECT_EQ(UDPv6Checksum(p, BytesToBufferWords(d)), 0xFFFF);
    }
}

// Overwriting each checksum field must leave the result unchanged, while changing another word
// must not.
TEST(InternetChecksum, ChecksumFieldOfEachHeaderIsSkipped) {
    tBytes seg = TCPSegment(5);
    const auto p4 = V4Pseudo(6, seg.size());
    const auto p6 = V6Pseudo(seg.size());
    const uint16_t tcp4 = TCPv4Checksum(p4, BytesToBufferWords(seg));
    const uint16_t tcp6 = TCPv6Checksum(p6, BytesToBufferWords(seg));
    Put16(seg, 16, 0xFFFF);
    EXPECT_EQ(TCPv4Checksum(p4, BytesToBufferWords(seg)), tcp4);
    EXPECT_EQ(TCPv6Checksum(p6, BytesToBufferWords(seg)), tcp6);
    // A change outside the checksum field changes the result.
    Put16(seg, 14, 0x0000);
    EXPECT_NE(TCPv4Checksum(p4, BytesToBufferWords(seg)), tcp4);

    tBytes d = UDPDatagram(5);
    const auto u4 = V4Pseudo(17, d.size());
    const uint16_t udp = UDPv4Checksum(u4, BytesToBufferWords(d));
    // A different value in the UDP checksum field at offset 6 must give the same result.
    Put16(d, 6, 0x0101);
    EXPECT_EQ(UDPv4Checksum(u4, BytesToBufferWords(d)), udp);
}

TEST(InternetChecksum, ByteFormsEqualWordForms) {
    // Byte patterns that probe the odd last byte, the skipped checksum word at or past the
    // end, the eight-byte steps, the difference between a sum of 0 and one of 0xFFFF, and
    // long data.
    auto filled = [](size_t n, uint8_t v) { return tBytes(n, v); };
    // Each byte gets a different value, so a swapped, dropped or repeated byte changes the sum;
    // the uint8_t cast wraps the values.
    auto counting = [](size_t n, uint8_t step) {
        tBytes b(n);
        for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(0x11 + i * step);
        return b;
    };
    // A zero buffer with one set byte isolates a single position; for example, zeroButAt(24, 17,
    // 0x01) sets only the low byte of the word at 16. A position past n leaves the buffer all
    // zero.
    auto zeroButAt = [](size_t n, size_t at, uint8_t v) {
        tBytes b(n, 0);
        if (at < n) b[at] = v;
        return b;
    };
    struct Case { const char* name; tBytes bytes; };
    const Case cases[] = {
        {"empty", {}},
        {"one byte", {0xA5}},
        {"two bytes", {0x12, 0x34}},
        {"three bytes", {0x12, 0x34, 0x56}},
        {"seven bytes", counting(7, 3)},
        {"eight bytes", counting(8, 5)},
        {"nine bytes", counting(9, 7)},
        {"fifteen bytes", counting(15, 11)},
        {"sixteen bytes", counting(16, 13)},
        {"seventeen bytes", counting(17, 17)},
        {"eighteen bytes", counting(18, 19)},
        {"nineteen bytes", counting(19, 23)},
        {"twenty bytes", counting(20, 29)},
        {"twenty-one bytes", counting(21, 31)},
        {"all zero, even", filled(40, 0x00)},
        {"all zero, odd", filled(41, 0x00)},
        {"all 0xFF, even", filled(64, 0xFF)},
        {"all 0xFF, odd", filled(63, 0xFF)},
        {"only the UDP checksum field set", zeroButAt(12, 6, 0xFF)},
        {"only the TCP checksum field set", zeroButAt(24, 17, 0x01)},
        {"only the ICMP checksum field set", zeroButAt(8, 2, 0x80)},
        {"only the IPv4 checksum field set", zeroButAt(20, 10, 0x7F)},
        {"only the last odd byte set", zeroButAt(33, 32, 0x01)},
        {"thirty-one bytes", counting(31, 43)},
        {"thirty-two bytes", counting(32, 47)},
        {"thirty-three bytes", counting(33, 53)},
        {"forty-seven bytes", counting(47, 59)},
        {"all 0xFF, a largest frame", filled(65535, 0xFF)},
        {"long, odd", counting(1501, 37)},
        {"long, even", counting(9000, 41)},
    };
    // Default-constructed pseudo headers sit beside filled ones. The 1234 length need not match
    // the data, since only the two forms are compared.
    tIPv4PseudoHeader zero4;
    tIPv6PseudoHeader zero6;
    const tIPv4PseudoHeader pseudo4[] = {zero4, V4Pseudo(6, 1234)};
    const tIPv6PseudoHeader pseudo6[] = {zero6, V6Pseudo(1234)};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const tBufferWords words = BytesToBufferWords(c.bytes);
        // The IPv4 lengths below include a negative one, odd ones, the 20-byte minimum and values
        // past the data; both forms must agree on each, whatever limiting they apply.
        const tByteSpan bytes(c.bytes);
        for (int32_t length : {-2, 0, 1, 2, 11, 12, 19, 20, 21, 24, 60, 100000})
            EXPECT_EQ(IPv4HeaderChecksum(bytes, length), IPv4HeaderChecksum(words, length)) << length;
        for (const auto& p : pseudo4) {
            EXPECT_EQ(TCPv4Checksum(p, bytes), TCPv4Checksum(p, words));
            EXPECT_EQ(UDPv4Checksum(p, bytes), UDPv4Checksum(p, words));
        }
        for (const auto& p : pseudo6) {
            EXPECT_EQ(TCPv6Checksum(p, bytes), TCPv6Checksum(p, words));
            EXPECT_EQ(UDPv6Checksum(p, bytes), UDPv6Checksum(p, words));
            EXPECT_EQ(ICMPv6Checksum(p, bytes, bytes), ICMPv6Checksum(p, words, words));
        }
        EXPECT_EQ(ICMPv4Checksum(bytes, bytes), ICMPv4Checksum(words, words));
        // An empty header or an empty body, in either position, must also give the same value in
        // both forms.
        EXPECT_EQ(ICMPv4Checksum(bytes, tByteSpan{}), ICMPv4Checksum(words, tWordSpan{}));
        EXPECT_EQ(ICMPv4Checksum(tByteSpan{}, bytes), ICMPv4Checksum(tWordSpan{}, words));
    }
}

TEST(InternetChecksum, ByteFormsAtAnyAlignment) {
    // Frame bytes start anywhere in memory: the result must not depend on where.
    tBytes storage(64 + 8);
    // The 8 spare bytes let the same 64 bytes be placed at every shift from 0 to 7 within one
    // buffer.
    for (size_t i = 0; i < storage.size(); ++i) storage[i] = static_cast<uint8_t>(0xE1 ^ (i * 29));
    const auto p = V4Pseudo(6, 64);
    // The expected value comes from the word form of the first 64 bytes.
    const uint16_t expected = TCPv4Checksum(p, BytesToBufferWords(tByteSpan(storage).subspan(0, 64)));
    for (size_t shift = 0; shift < 8; ++shift) {
        tBytes moved(storage.size(), 0);
        // The bytes land at offset shift; the zero bytes around them lie outside the subspan and
        // must not be read.
        std::copy(storage.begin(), storage.begin() + 64, moved.begin() + static_cast<std::ptrdiff_t>(shift));
        EXPECT_EQ(TCPv4Checksum(p, tByteSpan(moved).subspan(shift, 64)), expected) << shift;
    }
}
