#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "parser/parser_ayiya.h"

#include "parser/parsertesting.h"
#include "support/bytes.h"

namespace morwick {
namespace {

using test::Cat;
using test::Hex;
using test::tBytes;
using test::Make;
using test::kNoAnchor;

// Identity length code 4 (16 bytes) of type integer, signature code 5 (20 bytes) with
// SHA1, shared-secret authentication, opcode forward, next header IPv6.
const tBytes kHeader = Hex("41 52 11 29  5f 5e 10 00");
const tBytes kIdentity = Hex("20 01 0d b8 00 00 00 00 00 00 00 00 00 00 00 01");
const tBytes kSignature = Hex("01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11 12 13 14");
const tBytes kInnerIPv6 = Hex(
    "60 00 00 00 00 00 3b 40  20 01 0d b8 00 00 00 00 00 00 00 00 00 00 00 01"
    "20 01 0d b8 00 00 00 00 00 00 00 00 00 00 00 02");
const tBytes kAYIYA = Cat({kHeader, kIdentity, kSignature});
// Stands in for the UDP header, so offsets are checked as frame offsets.
const tBytes kCarrier = Hex("13 d0 13 d0 00 5c 00 00");

// tshark 4.0 (udp port 5072) decodes kAYIYA + kInnerIPv6 as: identity length 0x04, type
// Integer, signature length 0x05, hash SHA1, authentication "Hash using a Shared Secret",
// opcode Forward, next header IPv6 (0x29), epoch 2020-09-13 12:26:40 UTC (1600000000),
// identity 20010db8..01, signature 0102..14, and the IPv6 packet after 44 bytes.
TEST(AYIYAParser, DecodesHeaderAsTsharkDoes) {
    const tBytes frame = Cat({kCarrier, kAYIYA, kInnerIPv6});
    const int32_t at = static_cast<int32_t>(kCarrier.size());
    auto p = Make<tAYIYAParser>(frame, at);
    EXPECT_TRUE(p->checkIsPlausible());
    ASSERT_EQ(p->parse(), prSuccess);
    EXPECT_EQ(p->OSILayer(), 3);
    EXPECT_EQ(p->IDLength(), 16);
    EXPECT_EQ(p->IDType(), aitInteger);
    EXPECT_EQ(p->SignatureLength(), 20);
    EXPECT_EQ(p->HashMethod(), ahmSHA1);
    EXPECT_EQ(p->AuthMethod(), aamSharedSecret);
    EXPECT_EQ(p->OpCode(), aocForward);
    EXPECT_EQ(p->EpochTime(), 1600000000u);
    EXPECT_EQ(p->LayerSize(), 44);
    EXPECT_EQ(p->NextAnchor(), (tProtocolAnchor{hdrIPv6inIP, at + 44}));
    // Identity and signature are views into the frame, not copies.
    EXPECT_EQ(p->Identity().data(), frame.data() + at + 8);
    EXPECT_EQ(tBytes(p->Identity().begin(), p->Identity().end()), kIdentity);
    EXPECT_EQ(p->Signature().data(), frame.data() + at + 8 + 16);
    EXPECT_EQ(tBytes(p->Signature().begin(), p->Signature().end()), kSignature);
    EXPECT_EQ(p->getDiagnosticMsgCount(), 0);
}

TEST(AYIYAParser, HeaderVariants) {
    struct tCase {
        const char* name;
        tBytes frame;
        tParseResult result;
        uint16_t idLength;
        uint16_t sigLength;
        tAYIYAIDType idType;
        tAYIYAHashMethod hash;
        tAYIYAAuthenticationMethod auth;
        tAYIYAOperationCode op;
        int32_t layerSize;
    } cases[] = {
        {"one-byte identity, no signature", Hex("00 00 00 3b 00 00 00 00 aa"), prSuccess, 1, 0,
         aitNone, ahmNoHash, aamNoAuth, aocNOP, 9},
        {"ASCII identity, MD5, public key, query response",
         Cat(Hex("22 11 27 3b 00 00 00 00"), tBytes(4 + 4)), prSuccess, 4, 4, aitASCII, ahmMD5,
         aamPubKey, aocQueryResp, 16},
        {"unknown type, hash and authentication fall back",
         Cat(Hex("03 03 30 3b 00 00 00 00"), tBytes(1)), prSuccess, 1, 0, aitNone, ahmNoHash,
         aamNoAuth, aocNOP, 9},
        {"opcode with the reserved bit falls back", Cat(Hex("00 00 0c 3b 00 00 00 00"), tBytes(1)),
         prSuccess, 1, 0, aitNone, ahmNoHash, aamNoAuth, aocNOP, 9},
        {"echo response", Cat(Hex("00 00 04 3b 00 00 00 00"), tBytes(1)), prSuccess, 1, 0,
         aitNone, ahmNoHash, aamNoAuth, aocEchoResp, 9},
        {"identity beyond the captured data", Cat(kHeader, tBytes(15)), prFailInvalidValues, 16,
         20, aitInteger, ahmSHA1, aamSharedSecret, aocForward, 44},
        {"signature beyond the captured data", Cat({kHeader, kIdentity, tBytes(19)}),
         prFailInvalidValues, 16, 20, aitInteger, ahmSHA1, aamSharedSecret, aocForward, 44},
        // Code 15: 32768 identity bytes, far more than any frame holds.
        {"largest identity length code", Cat(Hex("f0 00 00 3b 00 00 00 00"), tBytes(300)),
         prFailInvalidValues, 32768, 0, aitNone, ahmNoHash, aamNoAuth, aocNOP, 8 + 32768},
        {"largest signature length code", Cat(Hex("00 f0 00 3b 00 00 00 00"), tBytes(1 + 60)),
         prSuccess, 1, 60, aitNone, ahmNoHash, aamNoAuth, aocNOP, 69},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = Make<tAYIYAParser>(c.frame);
        ASSERT_EQ(p->parse(), c.result);
        EXPECT_EQ(p->IDLength(), c.idLength);
        EXPECT_EQ(p->SignatureLength(), c.sigLength);
        EXPECT_EQ(p->IDType(), c.idType);
        EXPECT_EQ(p->HashMethod(), c.hash);
        EXPECT_EQ(p->AuthMethod(), c.auth);
        EXPECT_EQ(p->OpCode(), c.op);
        EXPECT_EQ(p->LayerSize(), c.layerSize);
        if (c.result == prSuccess) {
            EXPECT_EQ(p->NextAnchor(), (tProtocolAnchor{hdrNoNextHeader, c.layerSize}));
            EXPECT_EQ(p->Identity().size(), c.idLength);
            EXPECT_EQ(p->Signature().size(), c.sigLength);
        } else {
            EXPECT_EQ(p->NextAnchor(), kNoAnchor);
            EXPECT_TRUE(p->Identity().empty());
            EXPECT_TRUE(p->Signature().empty());
        }
    }
}

TEST(AYIYAParser, PlausibilityChecksTheFixedHeader) {
    struct tCase {
        const char* name;
        tBytes frame;
        bool plausible;
    } cases[] = {
        {"valid", kHeader, true},
        {"highest known values", Hex("f2 f2 27 00 00 00 00 00"), true},
        {"seven bytes", Hex("41 52 11 29 5f 5e 10"), false},
        {"identity type 3", Hex("43 52 11 29 5f 5e 10 00"), false},
        {"hash method 3", Hex("41 53 11 29 5f 5e 10 00"), false},
        {"opcode reserved bit", Hex("41 52 18 29 5f 5e 10 00"), false},
        {"authentication method 3", Hex("41 52 30 29 5f 5e 10 00"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = Make<tAYIYAParser>(c.frame);
        EXPECT_EQ(p->checkIsPlausible(), c.plausible);
        EXPECT_EQ(p->OSILayer(), 3);
    }
    // The header must lie after the given offset, not merely somewhere in the frame.
    const tBytes shifted = Cat(Hex("00"), kHeader);
    EXPECT_FALSE(Make<tAYIYAParser>(shifted, 2)->checkIsPlausible());
}

// Every prefix of a header, copied into a buffer of exactly its size so that the address
// sanitizer catches an overrun: short of the fixed part the parse is undersize, short of
// identity and signature it has invalid values.
TEST(AYIYAParser, ExactSizePrefixes) {
    for (size_t cut = 0; cut <= kAYIYA.size(); ++cut) {
        SCOPED_TRACE(cut);
        const tBytes prefix(kAYIYA.begin(), kAYIYA.begin() + static_cast<ptrdiff_t>(cut));
        auto p = Make<tAYIYAParser>(prefix);
        const tParseResult expected =
            cut < 8 ? prFailUndersize : (cut < kAYIYA.size() ? prFailInvalidValues : prSuccess);
        EXPECT_EQ(p->checkIsPlausible(), cut >= 8);
        EXPECT_EQ(p->parse(), expected);
        if (expected != prSuccess) {
            EXPECT_EQ(p->NextAnchor(), kNoAnchor);
        }
    }
}

// Random bytes in exactly-sized buffers: no overrun, and a successful parse covers its
// identity and signature within the captured bytes.
TEST(AYIYAParser, RandomFramesStayInBounds) {
    std::mt19937 rng(5072);
    for (int round = 0; round < 3000; ++round) {
        tBytes frame(rng() % 64);
        for (auto& b : frame) b = static_cast<uint8_t>(rng());
        // Small length codes most of the time, so that identity and signature fit.
        if (!frame.empty() && round % 2 == 0) frame[0] &= 0x3F;
        if (frame.size() > 1 && round % 2 == 0) frame[1] &= 0x3F;
        auto p = Make<tAYIYAParser>(frame);
        p->checkIsPlausible();
        if (p->parse() == prSuccess) {
            EXPECT_LE(p->NextAnchor().Offset, static_cast<int32_t>(frame.size()));
            EXPECT_EQ(p->Signature().data() + p->Signature().size(),
                      frame.data() + p->NextAnchor().Offset);
        }
    }
}

}  // namespace
}  // namespace morwick
