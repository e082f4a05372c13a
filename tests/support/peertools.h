#pragma once
// Wireshark's command-line tools, where installed, for the tests that hold our reading of a
// capture to theirs.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "support/codectools.h"

namespace morwick::test {

inline bool CapinfosThere() { return std::system("capinfos -v >/dev/null 2>&1") == 0; }

// Whole frames capinfos reads from a capture (it also reads gzip and zstd files); none
// when capinfos is not there.
inline std::optional<int64_t> CapinfosFrames(const std::string& Path) {
    FILE* pipe = ::popen(("capinfos -c -M " + QuotedPath(Path) + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return std::nullopt;
    std::string text;
    char buffer[512];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    ::pclose(pipe);
    const std::string label = "Number of packets:";
    const size_t at = text.find(label);
    if (at == std::string::npos) return std::nullopt;
    return std::stoll(text.substr(at + label.size()));
}

}  // namespace morwick::test
