#include "base/addresstext.h"

#include <algorithm>

#include "base/errors.h"

namespace morwick::addresstext {


bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Numbers in stored texts are read forgivingly: leading blanks and a sign are allowed,
// reading stops at the first character that does not belong to the number and keeps the
// value read so far (0 when there is none). Callers keep the low bits they need.
uint64_t LenientNumber(std::string_view s, int base) {
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    uint64_t value = 0;
    for (; i < s.size(); ++i) {
        const int d = base == 16 ? HexDigitValue(s[i]) : (IsDigit(s[i]) ? s[i] - '0' : -1);
        if (d < 0) break;
        value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);  // wraps, never traps
    }
    return negative ? 0 - value : value;
}

// Digits only (at least one), value 1 to 65535; leading zeros are allowed.
bool IsValidPortText(std::string_view s) {
    if (s.empty() || !std::all_of(s.begin(), s.end(), IsDigit)) return false;
    const size_t nz = s.find_first_not_of('0');
    if (nz == std::string_view::npos || s.size() - nz > 5) return false;
    return LenientNumber(s.substr(nz), 10) <= 65535;
}

void AppendDecimal(std::string& out, uint32_t value) {
    char buf[10];
    int n = 0;
    do {
        buf[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0) out.push_back(buf[--n]);
}

// A word without leading zeros, lower case ("0" for zero).
void AppendHexWord(std::string& out, uint16_t w) {
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
        const unsigned nibble = (w >> shift) & 0xF;
        if (nibble != 0 || started || shift == 0) {
            out.push_back(kHexLower[nibble]);
            started = true;
        }
    }
}

size_t WriteIPv4(char* out, uint32_t v) {
    char* at = out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const uint32_t byte = (v >> shift) & 0xFF;
        if (byte >= 100) *at++ = static_cast<char>('0' + byte / 100);
        if (byte >= 10) *at++ = static_cast<char>('0' + byte / 10 % 10);
        *at++ = static_cast<char>('0' + byte % 10);
        if (shift > 0) *at++ = '.';
    }
    return static_cast<size_t>(at - out);
}

void AppendIPv4(std::string& out, uint32_t v) {
    char text[MaxIPv4Text];
    out.append(text, WriteIPv4(text, v));
}

void AppendIPv6Expanded(std::string& out, const std::array<uint16_t, 8>& w) {
    for (size_t i = 0; i < 8; ++i) {
        if (i > 0) out.push_back(':');
        AppendHexWord(out, w[i]);
    }
}

void AppendIPv6Compressed(std::string& out, const std::array<uint16_t, 8>& w) {
    int bestStart = -1;
    int bestLen = 0;
    int runStart = -1;
    for (int i = 0; i < 8; ++i) {
        if (w[i] == 0) {
            if (runStart < 0) runStart = i;
            continue;
        }
        if (runStart >= 0) {
            const int len = i - runStart;
            if (len >= 2 && len > bestLen) {
                bestStart = runStart;
                bestLen = len;
            }
            runStart = -1;
        }
    }
    // A run reaching the last word only counts when no earlier run was taken.
    if (runStart >= 0 && bestLen == 0 && 8 - runStart >= 2) {
        bestStart = runStart;
        bestLen = 8 - runStart;
    }
    if (bestLen == 0) {
        AppendIPv6Expanded(out, w);
        return;
    }
    if (bestStart == 0) {
        out.push_back(':');
    } else {
        for (int i = 0; i < bestStart; ++i) {
            AppendHexWord(out, w[static_cast<size_t>(i)]);
            out.push_back(':');
        }
    }
    out.push_back(':');
    for (int i = bestStart + bestLen; i < 8; ++i) {
        if (i > bestStart + bestLen) out.push_back(':');
        AppendHexWord(out, w[static_cast<size_t>(i)]);
    }
}

void AppendSeparator(std::string& out, bool noSpaces) { out += noSpaces ? "-" : " - "; }

// Dotted IPv4 text: four non-empty "."-separated parts (empty pieces are skipped), digits
// and dots only, no leading zeros, each part 0 to 255.
bool ParseIPv4Text(std::string_view s, uint32_t& value) {
    if (s.empty()) return false;
    for (char c : s)
        if (!IsDigit(c) && c != '.') return false;
    uint32_t v = 0;
    int parts = 0;
    size_t pos = 0;
    while (pos <= s.size()) {
        size_t end = s.find('.', pos);
        if (end == std::string_view::npos) end = s.size();
        const std::string_view part = s.substr(pos, end - pos);
        pos = end + 1;
        if (part.empty()) continue;
        if (parts == 4) return false;
        if (part.size() > 1 && part[0] == '0') return false;
        if (part.size() > 3) return false;
        const uint64_t n = LenientNumber(part, 10);
        if (n > 255) return false;
        v = (v << 8) | static_cast<uint32_t>(n);
        ++parts;
    }
    if (parts != 4) return false;
    value = v;
    return true;
}

// Splits at ':' into at most `limit` fields; false when there are more.
bool SplitColonFields(std::string_view s, std::string_view* fields, size_t limit, size_t& count) {
    count = 0;
    if (s.empty()) return true;
    size_t pos = 0;
    while (true) {
        if (count == limit) return false;
        const size_t end = s.find(':', pos);
        if (end == std::string_view::npos) {
            fields[count++] = s.substr(pos);
            return true;
        }
        fields[count++] = s.substr(pos, end - pos);
        pos = end + 1;
    }
}

// IPv6 text with an optional trailing dotted IPv4 part. Validity:
//  - at least two characters from 0-9 a-f A-F : . /, not beginning or ending with ".";
//    a ":" at either end belongs to a "::"; "::" at most once; "/" only as first character;
//  - without a dot: with "::" at most seven fields (the "::" counting as one ":"),
//    without "::" exactly eight;
//  - with a dot: the text after the last ":" is a valid IPv4 text and holds every dot;
//    with "::" at most seven fields, without it six words and the IPv4 part;
//  - every hexadecimal field has at most four characters.
bool ParseIPv6Text(std::string_view s, std::array<uint16_t, 8>& words) {
    const size_t n = s.size();
    if (n < 2) return false;
    size_t colons = 0;
    for (size_t i = 0; i < n; ++i) {
        const char c = s[i];
        if (c == ':') {
            ++colons;
        } else if (c == '/') {
            if (i != 0) return false;
        } else if (c != '.' && HexDigitValue(c) < 0) {
            return false;
        }
    }
    if (s.front() == '.' || s.back() == '.') return false;
    if (s.front() == ':' && s[1] != ':') return false;
    if (s.back() == ':' && s[n - 2] != ':') return false;
    size_t doubleColons = 0;
    size_t dc = std::string_view::npos;
    for (size_t i = 0; i + 1 < n; ++i) {
        if (s[i] == ':' && s[i + 1] == ':') {
            if (dc == std::string_view::npos) dc = i;
            ++doubleColons;
        }
    }
    if (doubleColons > 1) return false;

    const size_t firstDot = s.find('.');
    const bool dotted = firstDot != std::string_view::npos;
    uint32_t v4 = 0;
    std::string_view hexText = s;
    if (dotted) {
        const size_t lastColon = s.rfind(':');
        if (lastColon == std::string_view::npos || firstDot < lastColon) return false;
        if (!ParseIPv4Text(s.substr(lastColon + 1), v4)) return false;
        // The hexadecimal part keeps its trailing ":" when it closes a "::".
        hexText = s.substr(0, (dc != std::string_view::npos && dc + 1 == lastColon) ? lastColon + 1 : lastColon);
    }
    const size_t targetWords = dotted ? 6 : 8;
    // Fields of the whole text, the IPv4 part counting as one and "::" as one ":".
    const size_t fieldCount = dc != std::string_view::npos ? colons : colons + 1;
    if (dc != std::string_view::npos) {
        if (fieldCount > 7) return false;
    } else if (fieldCount != (dotted ? 7u : 8u)) {
        return false;
    }

    std::string_view left[9];
    std::string_view right[9];
    size_t nl = 0;
    size_t nr = 0;
    if (dc != std::string_view::npos) {
        if (!SplitColonFields(hexText.substr(0, dc), left, 9, nl)) return false;
        if (!SplitColonFields(hexText.substr(std::min(dc + 2, hexText.size())), right, 9, nr)) return false;
    } else {
        if (!SplitColonFields(hexText, left, 9, nl)) return false;
    }
    if (nl + nr > targetWords) return false;
    if (dc == std::string_view::npos && nl != targetWords) return false;
    std::array<uint16_t, 8> w{};
    size_t k = 0;
    for (size_t i = 0; i < nl; ++i) {
        if (left[i].empty() || left[i].size() > 4) return false;
        w[k++] = static_cast<uint16_t>(LenientNumber(left[i], 16));
    }
    k += targetWords - nl - nr;  // the words "::" stands for
    for (size_t i = 0; i < nr; ++i) {
        if (right[i].empty() || right[i].size() > 4) return false;
        w[k++] = static_cast<uint16_t>(LenientNumber(right[i], 16));
    }
    if (dotted) {
        w[6] = static_cast<uint16_t>(v4 >> 16);
        w[7] = static_cast<uint16_t>(v4 & 0xFFFF);
    }
    words = w;
    return true;
}

[[noreturn]] void Fail(std::string message) { throw tAssertionError(std::move(message)); }

std::pair<std::string_view, std::string_view> SplitAtFirst(std::string_view s, char c) {
    const size_t p = s.find(c);
    if (p == std::string_view::npos) return {s, std::string_view{}};
    return {s.substr(0, p), s.substr(p + 1)};
}

tIPAddressKey MakeIPAddressKey(uint8_t version, const tIPv4Address& v4, const tIPv6Address& v6) {
    tIPAddressKey key;
    if (version == 6) {
        key.Words = v6.ValueAsWordStruct;
        key.Version = 6;
    } else {
        key.Words[6] = static_cast<uint16_t>(v4.ValueAsLong >> 16);
        key.Words[7] = static_cast<uint16_t>(v4.ValueAsLong & 0xFFFF);
        key.Version = 4;
    }
    return key;
}

}  // namespace morwick::addresstext
