#pragma once
// Compressing test files with the codecs' own command-line tools (gzip, zstd, lz4, xz,
// bzip2), so that the streams the tests read are those the tools write.
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "platform/streamcodecs.h"

namespace morwick::test {

struct tCodecTool {
    tStreamCodec Codec;
    std::string_view Extension;  // ".gz"
    std::string_view Command;    // compresses standard input to standard output
    std::string_view InPlace;    // replaces each file named after it by name + Extension
};

inline constexpr tCodecTool CodecTools[] = {
    {tStreamCodec::scGzip, ".gz", "gzip -c", "gzip -q -f"},
    {tStreamCodec::scZstd, ".zst", "zstd -q -c", "zstd -q -f --rm"},
    {tStreamCodec::scLz4, ".lz4", "lz4 -q -c", "lz4 -q -f -m --rm"},
    {tStreamCodec::scXz, ".xz", "xz -c", "xz -q -f"},
    {tStreamCodec::scBzip2, ".bz2", "bzip2 -c", "bzip2 -q -f"},
};

inline std::string QuotedPath(const std::string& path) {
    std::string q = "'";
    for (char c : path) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Writes Path + the tool's extension (or Target) compressed by the tool; the name written,
// empty when the tool failed.
inline std::string Compress(const tCodecTool& Tool, const std::string& Path, std::string Target = "") {
    if (Target.empty()) Target = Path + std::string(Tool.Extension);
    const std::string command = std::string(Tool.Command) + " < " + QuotedPath(Path) + " > " + QuotedPath(Target);
    const int status = std::system(command.c_str());
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? Target : std::string();
}

// Compresses every file of Folder and its sub-folders in place, a few tool runs for all.
inline bool CompressFolder(const tCodecTool& Tool, const std::string& Folder) {
    const std::string command =
        "find " + QuotedPath(Folder) + " -type f -exec " + std::string(Tool.InPlace) + " {} +";
    const int status = std::system(command.c_str());
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline std::vector<uint8_t> ReadBytes(const std::string& Path) {
    std::ifstream in(Path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& Path, const std::vector<uint8_t>& Bytes) {
    std::ofstream out(Path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
}

// The ways a compressed file is damaged in the tests: cut at half its size, or a run of
// bytes in its middle overwritten.
inline std::vector<uint8_t> CutAtHalf(std::vector<uint8_t> Bytes) {
    Bytes.resize(Bytes.size() / 2);
    return Bytes;
}
inline std::vector<uint8_t> Garbled(std::vector<uint8_t> Bytes) {
    const size_t from = Bytes.size() / 2;
    for (size_t i = from; i < Bytes.size() && i < from + 16; ++i) Bytes[i] = static_cast<uint8_t>(Bytes[i] ^ 0x5A);
    return Bytes;
}

}  // namespace morwick::test
