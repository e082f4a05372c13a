// The distinct count tells how many records a capture holds without holding them: it must
// be close for small and large numbers, ignore repeats, and not mind keys whose hashes
// differ in a few bits only.
#include "base/distinctcount.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "base/addresskeys.h"

namespace morwick {
namespace {

TEST(DistinctCount, CloseForFewAndManyRepeatsIgnored) {
    EXPECT_EQ(tDistinctCount().Estimate(), 0.0);
    for (const uint64_t n : {uint64_t{1}, uint64_t{10}, uint64_t{1000}, uint64_t{50'000}, uint64_t{2'000'000}}) {
        SCOPED_TRACE(n);
        tDistinctCount count;
        for (int pass = 0; pass < 3; ++pass)  // every value three times
            for (uint64_t i = 0; i < n; ++i) {
                // Keys as the store hashes them: consecutive addresses of a socket pair.
                const uint64_t key[2] = {0x0a000000 + i, 443};
                count.Add(HashKeyBytes(key, sizeof key));
            }
        const double estimate = count.Estimate();
        EXPECT_LE(std::fabs(estimate - static_cast<double>(n)), 0.05 * static_cast<double>(n) + 1) << estimate;
    }
}

TEST(DistinctCount, PlainCountersAsHashesAreMixed) {
    tDistinctCount count;
    for (uint64_t i = 0; i < 100'000; ++i) count.Add(i);
    EXPECT_NEAR(count.Estimate(), 100'000, 5'000);
}

}  // namespace
}  // namespace morwick
