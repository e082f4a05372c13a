#pragma once
// What the tests of single parsers share: a parser made over a byte fixture, and the check
// that every too-short prefix of a header fails without reading past its end.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "parser/frameparser.h"
#include "support/bytes.h"

namespace morwick::test {

// A parser of the common constructor over all of Data, its header at Offset (frame 42).
template <typename P>
std::unique_ptr<P> Make(const tBytes& Data, int32_t Offset = 0) {
    const auto n = static_cast<int32_t>(Data.size());
    return std::make_unique<P>(Data.data(), Offset, n, n, 42);
}

// The anchor of a parser that named no next layer.
inline const tProtocolAnchor kNoAnchor{0, 0};

// Each prefix shorter than Needed fails with Expected and no next layer; it is copied into a
// buffer of exactly its size, so an overrun is caught by the address sanitizer. The prefix
// of exactly Needed bytes parses.
template <typename P>
void ExpectPrefixesFail(const tBytes& Full, int32_t Needed, tParseResult Expected) {
    for (int32_t cut = 0; cut < Needed; ++cut) {
        SCOPED_TRACE(cut);
        const tBytes prefix(Full.begin(), Full.begin() + cut);
        auto p = Make<P>(prefix);
        EXPECT_EQ(p->parse(), Expected);
        EXPECT_EQ(p->NextAnchor(), kNoAnchor);
    }
    const tBytes exact(Full.begin(), Full.begin() + Needed);
    EXPECT_EQ(Make<P>(exact)->parse(), prSuccess);
}

}  // namespace morwick::test
