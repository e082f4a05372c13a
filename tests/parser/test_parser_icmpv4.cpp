/*
 * Tests the ICMPv4 parser against messages taken from captures and built by hand. The tests check
 * the decoded type, code, checksum and type-specific header word, which layer follows and at what
 * offset, the payload and word-buffer views, and the failures on short, sliced and oversized
 * frames. Each test builds a byte buffer, often behind four filler bytes, makes a parser with
 * Make, calls parse and then reads its accessors. Checksums are recomputed with ICMPv4Checksum,
 * both over the byte spans and over the word buffers, and must match what tshark reported.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/checksums.h"
#include "base/chunk.h"
#include "parser/parser_icmpv4.h"
#include "parser/parser_ipv4.h"

#include "support/bytes.h"

namespace morwick {
namespace {

using test::tBytes;

using test::Cat;
using test::Hex;

constexpr int64_t kFrameIndex = 42;
// The messages are put behind four bytes of something else, so offsets are checked.
constexpr int32_t kAt = 4;

// Puts the message at kAt = 4, so PayloadOffset and the next anchor must come out as absolute
// offsets such as kAt + 8, not offsets relative to the message.
tBytes Framed(const tBytes& message) { return Cat(Hex("ee ee ee ee"), message); }

// The captured length is the buffer size and the wire length adds extraWire, so a positive
// extraWire stands for a frame that was cut short when it was captured.
std::unique_ptr<tICMPv4Parser> Make(const tBytes& data, int32_t offset, int32_t extraWire = 0) {
    const auto n = static_cast<int32_t>(data.size());
    return std::make_unique<tICMPv4Parser>(data.data(), offset, n, n + extraWire, kFrameIndex);
}

// ---- Messages from real captures, as tshark decodes them ----

struct tFixture {
    const char* source;  // capture file and frame number the bytes come from
    const char* hex;     // the ICMP message
    uint8_t type;
    uint8_t code;
    uint16_t checksum;   // tshark: [correct]
    uint16_t identifier;
    uint16_t sequence;
    // Nonzero only for the fragmentation-needed fixture, whose header bytes 05 78 give 1400.
    uint16_t nextHopMTU;
    // Counted in bytes: the length of 7 words in the last fixture gives 7 * 4 = 28.
    uint16_t originalLength;
    const char* gateway;        // redirect gateway, "" for none
    int32_t next;               // header type that follows
    const char* quotedSource;   // of the quoted IPv4 header, "" for none
    const char* quotedDestination;
};

// Tests below pick fixtures by position: [0] is the echo request, [2] the afs port unreachable,
// [6] fragmentation needed and [7] the redirect. Reordering the array changes what those tests
// check.
const tFixture kFixtures[] = {
    {"icmp-length-zero.pcapng frame 1: echo request, 56 data bytes",
     "08 00 0e ab 32 83 00 01 c9 bc e3 68 00 00 00 00 43 d8 07 00 00 00 00 00 10 11 12 13"
     "14 15 16 17 18 19 1a 1b 1c 1d 1e 1f 20 21 22 23 24 25 26 27 28 29 2a 2b 2c 2d 2e 2f"
     "30 31 32 33 34 35 36 37",
     8, 0, 0x0eab, 12931, 1, 0, 0, "", hdrNoNextHeader, "", ""},
    {"e1000g.pcap frame 2: echo reply",
     "00 00 3a e2 1a f5 00 00 ed 76 0d 4b b9 63 0b 00 08 09 0a 0b 0c 0d 0e 0f 10 11 12 13"
     "14 15 16 17 18 19 1a 1b 1c 1d 1e 1f 20 21 22 23 24 25 26 27 28 29 2a 2b 2c 2d 2e 2f"
     "30 31 32 33 34 35 36 37",
     0, 0, 0x3ae2, 6901, 0, 0, 0, "", hdrNoNextHeader, "", ""},
    {"afs.pcap frame 571: port unreachable quoting a UDP datagram",
     "03 03 90 1f 00 00 00 00 45 00 00 ed e3 32 00 00 3f 11 6f 4e 83 97 20 15 83 97 01 3c"
     "07 07 11 5c 00 d9 4a 24 61 81 ce 30 81 cb a0 03 02 01 05 a1 09 1b 07 55 4d 52 2e 45"
     "44 55 a2 10 30 0e a0 03 02 01 00 a1 07 30 05 1b 03 61 66 73 a3 81 a6 30 81 a3 a0 03"
     "02 01 01 a2 81 9b 04 81",
     3, 3, 0x901f, 0, 0, 0, 0, "", hdrIPv4, "131.151.32.21", "131.151.1.60"},
    {"dhcp-rfc4388.pcap frame 6: host unreachable quoting an echo request",
     "03 01 fc fe 00 00 00 00 45 00 00 30 61 b4 40 00 3f 01 bf cc 0a 28 02 03 0a 1e 04 04"
     "08 00 b7 db 40 24 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
     3, 1, 0xfcfe, 0, 0, 0, 0, "", hdrIPv4, "10.40.2.3", "10.30.4.4"},
    {"mpls-traceroute.pcap frame 2: time exceeded with MPLS extension",
     "0b 00 cd 04 00 00 00 00 45 00 00 28 a5 4c 00 00 01 11 f7 6f 0c 04 04 04 0c 01 01 01"
     "a5 4b 82 9b 00 14 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
     "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
     "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
     "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 20 00 c5 5f"
     "00 08 01 01 18 96 01 01",
     11, 0, 0xcd04, 0, 0, 0, 0, "", hdrIPv4, "12.4.4.4", "12.1.1.1"},
    {"icmp-rfc8335.pcap frame 2: extended echo request (no quoted header)",
     "2a 00 0c ad f7 07 00 01 20 00 94 24 00 0a 03 01 65 6e 70 31 73 30 65 93 3a 48 00 06"
     "32 68",
     42, 0, 0x0cad, 0, 0, 0, 0, "", hdrInvalid, "", ""},
    // The next three were built for these tests with text2pcap; tshark decodes them as
    // stated and finds their checksums correct.
    {"built: fragmentation needed, tshark 'MTU of next hop: 1400'",
     "03 04 37 31 00 00 05 78 45 00 00 24 12 34 00 00 40 06 34 65 0a 00 00 01 c6 33 64 07"
     "c0 01 00 50 00 00 00 01",
     3, 4, 0x3731, 0, 0, 1400, 0, "", hdrIPv4, "10.0.0.1", "198.51.100.7"},
    {"built: redirect for host, tshark 'Gateway Address: 192.0.2.254'",
     "05 01 b7 bb c0 00 02 fe 45 00 00 1c 12 34 00 00 40 11 22 93 0a 00 00 01 cb 00 71 09"
     "d4 31 00 35 00 10 ab cd",
     5, 1, 0xb7bb, 0, 0, 0, 0, "192.0.2.254", hdrIPv4, "10.0.0.1", "203.0.113.9"},
    {"built: time exceeded with a length of 7 words, tshark 'Length: 7'",
     "0b 00 9e 21 00 07 00 00 45 00 00 20 12 34 00 00 01 11 61 8f 0a 00 00 01 cb 00 71 09"
     "d4 31 82 99 00 0c 00 00",
     11, 0, 0x9e21, 0, 0, 0, 28, "", hdrIPv4, "10.0.0.1", "203.0.113.9"},
};

TEST(ICMPv4Parser, DecodesCapturedMessages) {
    for (const tFixture& f : kFixtures) {
        SCOPED_TRACE(f.source);
        const tBytes message = Hex(f.hex);
        const tBytes frame = Framed(message);
        const auto size = static_cast<int32_t>(message.size());
        auto p = Make(frame, kAt);
        EXPECT_TRUE(p->checkIsPlausible());
        ASSERT_EQ(p->parse(), prSuccess);
        EXPECT_EQ(p->OSILayer(), 3);
        EXPECT_EQ(p->ICMPType(), f.type);
        EXPECT_EQ(p->ICMPCode(), f.code);
        EXPECT_EQ(p->Checksum(), f.checksum);
        EXPECT_EQ(p->EchoIdentifier(), f.identifier);
        EXPECT_EQ(p->EchoSequence(), f.sequence);
        EXPECT_EQ(p->NextHopMTU(), f.nextHopMTU);
        EXPECT_EQ(p->OriginalDatagramLength(), f.originalLength);
        // Only the redirect fixture has a non-empty gateway; for every other fixture the address
        // must stay undefined.
        if (*f.gateway) {
            EXPECT_EQ(p->RedirectGwy().ValueAsString(), f.gateway);
            // The gateway is a single host address, so its mask covers all 32 bits.
            EXPECT_EQ(p->RedirectGwy().MaskBitCount, 32);
        } else {
            EXPECT_TRUE(p->RedirectGwy().isUndefined());
        }

        // Everything after the 8 header bytes is payload; only echo messages keep it in
        // their layer.
        EXPECT_EQ(p->PayloadOffset(), kAt + 8);
        // For the 64-byte echo request this is 64 - 8 = 56.
        EXPECT_EQ(p->PayloadLength(), size - 8);
        ASSERT_EQ(p->Payload().size(), static_cast<size_t>(size - 8));
        EXPECT_EQ(p->Payload().data(), frame.data() + kAt + 8);
        const bool echo = f.type == 0 || f.type == 8;
        // Echo messages keep their data in the layer, giving 64 for fixture 0. Error messages end
        // at byte 8 so that the quoted IPv4 header can start the next layer.
        EXPECT_EQ(p->LayerSize(), echo ? size : 8);
        EXPECT_EQ(p->NextAnchor(), (tProtocolAnchor{f.next, kAt + (echo ? size : 8)}));
        EXPECT_EQ(p->getDiagnosticMsgCount(), 0);

        // tshark finds each checksum correct; so must the parse master over these bytes.
        EXPECT_EQ(p->HeaderBytes().data(), frame.data() + kAt);
        EXPECT_EQ(p->HeaderBytes().size(), 8u);
        // The stored checksum of each fixture is correct, so recomputing it over the header and
        // the payload must give that same value back.
        EXPECT_EQ(ICMPv4Checksum(p->HeaderBytes(), p->PayloadBytes()), f.checksum);
        // The word buffers must hold what BytesToBufferWords yields for the first 8 bytes and for
        // the rest, so the two checksum paths agree.
        EXPECT_EQ(p->HeaderAsWordBuffer(), BytesToBufferWords(std::span(message).first(8)));
        EXPECT_EQ(p->PayloadAsWordBuffer(), BytesToBufferWords(std::span(message).subspan(8)));
        EXPECT_EQ(ICMPv4Checksum(p->HeaderAsWordBuffer(), p->PayloadAsWordBuffer()), f.checksum);

        // The next anchor of an error message is the quoted IPv4 header.
        if (*f.quotedSource) {
            // Parses the quoted header where the ICMP layer's anchor points, which checks that the
            // anchor offset really lands on an IPv4 header.
            tIPv4Parser quote(frame.data(), p->NextAnchor().Offset, static_cast<int32_t>(frame.size()),
                              static_cast<int32_t>(frame.size()), true, kFrameIndex);
            ASSERT_TRUE(quote.checkIsPlausible());
            ASSERT_EQ(quote.parse(), prSuccess);
            EXPECT_EQ(quote.Source().ValueAsString(), f.quotedSource);
            EXPECT_EQ(quote.Destination().ValueAsString(), f.quotedDestination);
        }
    }
}

TEST(ICMPv4Parser, EchoRequestWith56DataBytes) {
    const tBytes frame = Framed(Hex(kFixtures[0].hex));
    auto p = Make(frame, kAt);
    ASSERT_EQ(p->parse(), prSuccess);
    EXPECT_EQ(p->LayerSize(), 64);
    EXPECT_EQ(p->NextAnchor(), (tProtocolAnchor{hdrNoNextHeader, kAt + 64}));
    // The 56 data bytes make 28 words. The first word joins bytes c9 bc, and the last word joins
    // bytes 36 37.
    ASSERT_EQ(p->PayloadAsWordBuffer().size(), 28u);
    EXPECT_EQ(p->PayloadAsWordBuffer()[0], 0xc9bc);
    EXPECT_EQ(p->PayloadAsWordBuffer()[27], 0x3637);
    const std::string text = p->PayloadAsString();
    ASSERT_EQ(text.size(), 56u);
    // The last four data bytes are 34 35 36 37.
    EXPECT_EQ(text.substr(52), "4567");
    EXPECT_EQ(static_cast<uint8_t>(text[0]), 0xc9);
    // Data byte 4 is 00. It is kept inside the string rather than ending it.
    EXPECT_EQ(text[4], '\0');  // zero bytes stay characters
}

TEST(ICMPv4Parser, CodeDecidesWhetherNextHopMTUIsRead) {
    // Fragmentation needed from above, with other codes: only code 4 carries an MTU.
    for (uint8_t code = 0; code < 16; ++code) {
        SCOPED_TRACE(code);
        // Fixture 6 is type 3 with 05 78 in bytes 6 and 7. Only the code byte changes between
        // rounds.
        tBytes message = Hex(kFixtures[6].hex);
        message[1] = code;
        auto p = Make(message, 0);
        ASSERT_EQ(p->parse(), prSuccess);
        EXPECT_EQ(p->NextHopMTU(), code == 4 ? 1400 : 0);
        // The type stays 3, so the quoted IPv4 header follows at 8 whatever the code.
        EXPECT_EQ(p->NextAnchor(), (tProtocolAnchor{hdrIPv4, 8}));
    }
}

TEST(ICMPv4Parser, TypeDecidesNextLayer) {
    // The same message (data in every header field, two payload bytes) under each type.
    const tBytes body = Hex("ff 7f aa bb 12 34 56 78 ef 01");
    struct tCase {
        uint8_t type;
        int32_t next;
        int32_t layerSize;
    } cases[] = {
        {0, hdrNoNextHeader, 10}, {8, hdrNoNextHeader, 10}, {3, hdrIPv4, 8},
        {5, hdrIPv4, 8},          {11, hdrIPv4, 8},         {4, hdrInvalid, 8},
        {12, hdrInvalid, 8},      {13, hdrInvalid, 8},      {255, hdrInvalid, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        tBytes message = body;
        message[0] = c.type;
        auto p = Make(message, 0);
        ASSERT_EQ(p->parse(), prSuccess);
        EXPECT_EQ(p->LayerSize(), c.layerSize);
        // Echo types take the whole 10-byte message into the layer. All other types end it at 8.
        EXPECT_EQ(p->NextAnchor(), (tProtocolAnchor{c.next, c.next == hdrNoNextHeader ? 10 : 8}));
        const bool echo = c.type == 0 || c.type == 8;
        EXPECT_EQ(p->EchoIdentifier(), echo ? 0x1234 : 0);
        EXPECT_EQ(p->EchoSequence(), echo ? 0x5678 : 0);
        // A redirect reads all four rest-of-header bytes as the gateway address.
        EXPECT_EQ(p->RedirectGwy().ValueAsLong, c.type == 5 ? 0x12345678u : 0u);
        // Time exceeded reads byte 5 (0x34) as a count of 32-bit words, so the length is 0x34 * 4
        // = 208 bytes.
        EXPECT_EQ(p->OriginalDatagramLength(), c.type == 11 ? 0x34 * 4 : 0);
        // Code 0x7f is not 4, so no MTU is read even when the type is 3.
        EXPECT_EQ(p->NextHopMTU(), 0);  // code 0x7f
    }
}

TEST(ICMPv4Parser, ChecksumOfDamagedMessage) {
    // icmp-cksum-oobr-4.pcapng frame 1: time exceeded whose stored checksum 0x151e is
    // wrong; tshark: "incorrect, should be 0xf51d".
    const tBytes message = Hex(
        "0b 00 15 1e 00 00 00 00 45 00 00 1c 0a 0e 00 00 01 11 8f bf 0a 00 0c 01 0a ff ff 04"
        "c0 3f 82 9b 00 08 9c fe 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
        "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
        "00 00 00 00 00 00 00 00 00 00 20 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
        "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 20 00 dd f4"
        "00 08 01 01 00 01 01 01");
    // Guards the hex text: a dropped or extra byte would change the expected checksum.
    ASSERT_EQ(message.size(), 148u);
    auto p = Make(message, 0);
    ASSERT_EQ(p->parse(), prSuccess);
    EXPECT_EQ(p->Checksum(), 0x151e);
    // The recomputed value does not depend on the wrong stored 0x151e.
    EXPECT_EQ(ICMPv4Checksum(p->HeaderBytes(), p->PayloadBytes()), 0xf51d);
    EXPECT_EQ(ICMPv4Checksum(p->HeaderAsWordBuffer(), p->PayloadAsWordBuffer()), 0xf51d);
}

// ---- Short, sliced and large frames ----

TEST(ICMPv4Parser, ShortHeaderIsUndersize) {
    // Each prefix in a buffer of exactly its size, so a read past it is caught by the
    // address sanitizer.
    const tBytes full = Hex(kFixtures[7].hex);  // redirect: reads up to byte 7
    // Cuts 0 to 7 leave fewer than the 8 header bytes.
    for (int32_t cut = 0; cut < 8; ++cut) {
        SCOPED_TRACE(cut);
        const tBytes prefix(full.begin(), full.begin() + cut);
        auto p = Make(prefix, 0);
        EXPECT_EQ(p->parse(), prFailUndersize);
        EXPECT_EQ(p->NextAnchor(), (tProtocolAnchor{0, 0}));
        EXPECT_TRUE(p->HeaderBytes().empty());
        EXPECT_TRUE(p->Payload().empty());
        // Type, code and checksum are read from the first 4 bytes on.
        EXPECT_EQ(p->ICMPType(), cut >= 4 ? 5 : 0);
        EXPECT_EQ(p->Checksum(), cut >= 4 ? 0xb7bb : 0);
        EXPECT_TRUE(p->RedirectGwy().isUndefined());
    }
    // Exactly 8 bytes are enough for a header with an empty payload.
    const tBytes header(full.begin(), full.begin() + 8);
    auto p = Make(header, 0);
    EXPECT_EQ(p->parse(), prSuccess);
    EXPECT_EQ(p->PayloadLength(), 0);
    EXPECT_EQ(p->NextAnchor(), (tProtocolAnchor{hdrIPv4, 8}));

    // A header offset at or past the end of the frame.
    EXPECT_EQ(Make(full, static_cast<int32_t>(full.size()))->parse(), prFailUndersize);
    EXPECT_EQ(Make(full, static_cast<int32_t>(full.size()) - 7)->parse(), prFailUndersize);
    EXPECT_EQ(Make(full, -1)->parse(), prFailUndersize);
}

TEST(ICMPv4Parser, SlicedFrameIsNotChecksummed) {
    const tBytes frame = Framed(Hex(kFixtures[2].hex));
    // The wire length exceeds the captured length by 390, so part of the message was never
    // captured and its checksum cannot be computed.
    auto p = Make(frame, kAt, 390);  // afs.pcap frame 571 cut short
    EXPECT_EQ(p->parse(), prFailPayloadTruncated);
    // With bytes missing, no header span or word buffer is offered, so no checksum is computed.
    EXPECT_TRUE(p->HeaderBytes().empty());
    EXPECT_TRUE(p->HeaderAsWordBuffer().empty());
    // The header is decoded all the same, and the walk goes on into the quote.
    EXPECT_EQ(p->ICMPType(), 3);
    EXPECT_EQ(p->Checksum(), 0x901f);
    // Counts only the captured bytes after the 8-byte header.
    EXPECT_EQ(p->PayloadLength(), 84);
    EXPECT_EQ(p->NextAnchor(), (tProtocolAnchor{hdrIPv4, kAt + 8}));
}

TEST(ICMPv4Parser, LargeFramesAreNotChecksummed) {
    tBytes frame = Hex("08 00 00 00 00 01 00 02");
    frame.resize(9019, 0x5a);
    auto large = Make(frame, 0);
    // At 9019 bytes the frame is too large to be checksummed, yet the layer still spans all 9019
    // bytes.
    EXPECT_EQ(large->parse(), prFailPayloadTruncated);
    EXPECT_TRUE(large->HeaderBytes().empty());
    EXPECT_EQ(large->LayerSize(), 9019);
    EXPECT_EQ(large->NextAnchor(), (tProtocolAnchor{hdrNoNextHeader, 9019}));
    frame.resize(9018);
    auto fits = Make(frame, 0);
    EXPECT_EQ(fits->parse(), prSuccess);
    EXPECT_EQ(fits->HeaderBytes().size(), 8u);
    // 9018 bytes still succeed. The 9010 payload bytes become 4505 words.
    EXPECT_EQ(fits->PayloadAsWordBuffer().size(), 4505u);

    // The payload view stops at 64 KiB; the layer still covers every captured byte.
    frame.resize(8 + 70000, 0x5a);
    auto huge = Make(frame, 0);
    EXPECT_EQ(huge->parse(), prFailPayloadTruncated);
    EXPECT_EQ(huge->PayloadLength(), 70000);
    EXPECT_EQ(huge->Payload().size(), 65536u);
    EXPECT_EQ(huge->PayloadAsString().size(), 65536u);
    EXPECT_EQ(huge->LayerSize(), 70008);
    EXPECT_EQ(huge->NextAnchor(), (tProtocolAnchor{hdrNoNextHeader, 70008}));
}

TEST(ICMPv4Parser, WordBuffersTakeHeapMemoryOnlyWhenAskedFor) {
    for (const tFixture& f : kFixtures) {
        SCOPED_TRACE(f.source);
        const tBytes message = Hex(f.hex);
        auto p = Make(message, 0);
        ASSERT_EQ(p->parse(), prSuccess);
        // Parsing alone allocates nothing; the payload word buffer is built only when first
        // requested.
        EXPECT_FALSE(p->HoldsHeapMemory());
        (void)p->PayloadAsWordBuffer();
        EXPECT_TRUE(p->HoldsHeapMemory());
    }
    const tBytes message = Hex(kFixtures[6].hex);
    auto p = Make(message, 0);
    ASSERT_EQ(p->parse(), prSuccess);
    (void)p->HeaderAsWordBuffer();
    EXPECT_TRUE(p->HoldsHeapMemory());
}

}  // namespace
}  // namespace morwick
