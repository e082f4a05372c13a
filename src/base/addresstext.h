#pragma once
// The text helpers of the address, socket and name values (base/addresses.h): reading
// numbers and addresses from stored texts and writing their text forms. For their own
// sources only.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/addresses.h"

namespace morwick::addresstext {

inline constexpr char kHexUpper[] = "0123456789ABCDEF";
inline constexpr char kHexLower[] = "0123456789abcdef";


bool IsDigit(char c);
int HexDigitValue(char c);
uint64_t LenientNumber(std::string_view s, int base);
bool IsValidPortText(std::string_view s);
void AppendDecimal(std::string& out, uint32_t value);
void AppendHexWord(std::string& out, uint16_t w);
void AppendIPv4(std::string& out, uint32_t v);
// The same written at out (room for MaxIPv4Text bytes); returns its length.
inline constexpr size_t MaxIPv4Text = 15;
size_t WriteIPv4(char* out, uint32_t v);
void AppendIPv6Expanded(std::string& out, const std::array<uint16_t, 8>& w);
void AppendIPv6Compressed(std::string& out, const std::array<uint16_t, 8>& w);
void AppendSeparator(std::string& out, bool noSpaces);
// The text of a pair: its source's text, "-" or " - ", its destination's text, each side
// written by AppendSide(out, side); Reserve is the longest text it can be.
template <typename Pair, typename Append>
std::string PairText(const Pair& pair, bool noSpaces, size_t Reserve, Append AppendSide) {
    std::string out;
    out.reserve(Reserve);
    AppendSide(out, pair.Source);
    AppendSeparator(out, noSpaces);
    AppendSide(out, pair.Destination);
    return out;
}
// A normalised copy: keys are built from one.
template <typename Pair>
Pair Normalised(const Pair& pair) {
    Pair n = pair;
    n.normalize();
    return n;
}
bool ParseIPv4Text(std::string_view s, uint32_t& value);
bool SplitColonFields(std::string_view s, std::string_view* fields, size_t limit, size_t& count);
bool ParseIPv6Text(std::string_view s, std::array<uint16_t, 8>& words);
[[noreturn]] void Fail(std::string message);
std::pair<std::string_view, std::string_view> SplitAtFirst(std::string_view s, char c);
tIPAddressKey MakeIPAddressKey(uint8_t version, const tIPv4Address& v4, const tIPv6Address& v6);

}  // namespace morwick::addresstext
