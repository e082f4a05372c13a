#pragma once
// Counting distinct values by their 64-bit hashes in fixed memory (HyperLogLog with 4,096
// registers of one byte: the count is off by about 1.6 % on average, at most a few percent).
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "base/addresskeys.h"

namespace morwick {

class tDistinctCount {
public:
    void Add(uint64_t Hash) {
        // A hash may leave bits unmixed (a string's, a counter's).
        const uint64_t h = MixHashBits(Hash);
        const size_t index = static_cast<size_t>(h >> (64 - kIndexBits));
        // The rank of the first set bit among the rest; a sentinel bit bounds it.
        const uint64_t rest = (h << kIndexBits) | (uint64_t{1} << (kIndexBits - 1));
        const uint8_t rank = static_cast<uint8_t>(std::countl_zero(rest) + 1);
        priv_registers[index] = std::max(priv_registers[index], rank);
    }

    double Estimate() const {
        constexpr double m = kRegisters;
        double sum = 0;
        size_t zeros = 0;
        for (uint8_t r : priv_registers) {
            sum += std::ldexp(1.0, -static_cast<int>(r));
            if (r == 0) ++zeros;
        }
        const double raw = 0.7213 / (1 + 1.079 / m) * m * m / sum;
        // Few values: counting the empty registers is closer.
        if (raw <= 2.5 * m && zeros > 0) return m * std::log(m / static_cast<double>(zeros));
        return raw;
    }

private:
    static constexpr int kIndexBits = 12;
    static constexpr size_t kRegisters = size_t{1} << kIndexBits;
    std::array<uint8_t, kRegisters> priv_registers{};
};

}  // namespace morwick
