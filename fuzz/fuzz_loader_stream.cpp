// Fuzz target: compressed capture files through the decompressing byte source and the
// loader of the format their decompressed bytes start with. The first byte of the input
// says what the rest is:
//   below 0x80   a compressed file as it stands (the seeds: each codec's stream of a small
//                capture), read like any capture file;
//   0x80 and up  a capture, compressed here with codec (byte % 5) and read both ways: the
//                frames, findings and errors from the compressed file must be those from
//                the plain one.
#include <bzlib.h>
#include <lz4frame.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "loader/traceloader.h"
#include "loader_driver.h"

namespace {

using namespace morwick;
using tBytes = std::vector<uint8_t>;

tBytes Gzip(const uint8_t* Data, size_t Size) {
    z_stream z{};
    if (deflateInit2(&z, 1, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
    tBytes out(deflateBound(&z, Size) + 32);
    z.next_in = const_cast<Bytef*>(Data);
    z.avail_in = static_cast<uInt>(Size);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

tBytes Zstd(const uint8_t* Data, size_t Size) {
    tBytes out(ZSTD_compressBound(Size));
    const size_t n = ZSTD_compress(out.data(), out.size(), Data, Size, 1);
    if (ZSTD_isError(n)) std::abort();
    out.resize(n);
    return out;
}

tBytes Lz4(const uint8_t* Data, size_t Size) {
    LZ4F_preferences_t preferences{};
    preferences.frameInfo.contentChecksumFlag = LZ4F_contentChecksumEnabled;
    tBytes out(LZ4F_compressFrameBound(Size, &preferences));
    const size_t n = LZ4F_compressFrame(out.data(), out.size(), Data, Size, &preferences);
    if (LZ4F_isError(n)) std::abort();
    out.resize(n);
    return out;
}

tBytes Xz(const uint8_t* Data, size_t Size) {
    tBytes out(lzma_stream_buffer_bound(Size));
    size_t n = 0;
    if (lzma_easy_buffer_encode(0, LZMA_CHECK_CRC32, nullptr, Data, Size, out.data(), &n, out.size()) != LZMA_OK)
        std::abort();
    out.resize(n);
    return out;
}

tBytes Bzip2(const uint8_t* Data, size_t Size) {
    unsigned int n = static_cast<unsigned int>(Size + Size / 100 + 600);
    tBytes out(n);
    if (BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &n,
                                 const_cast<char*>(reinterpret_cast<const char*>(Data)),
                                 static_cast<unsigned int>(Size), 1, 0, 0) != BZ_OK)
        std::abort();
    out.resize(n);
    return out;
}

constexpr std::array<tBytes (*)(const uint8_t*, size_t), 5> Compressors{&Gzip, &Zstd, &Lz4, &Xz, &Bzip2};

// Everything a loader reads from a file, as text: the frames of every batch, the single
// frames, the messages and the error that ended reading.
std::string Reading(const std::string& Name, tCaptureFileType Type) {
    std::string seen;
    auto loader = createTraceLoader(Name, 0, Type);
    if (!loader) std::abort();
    loader->SetMaxFramesInMem(7);
    loader->SetFramesReadInPlace(true);
    auto note = [&](const tRawFrame& Frame) {
        seen += std::to_string(Frame.FileOffset()) + "/" + std::to_string(Frame.Ticks()) + "/" +
                std::to_string(Frame.WireSize()) + "/" + std::to_string(Frame.CRC32()) + ";";
    };
    try {
        if (!loader->openFile()) return "not opened";
        loader->readTraceFileheader();
        for (;;) {
            loader->readBatchFromDisk();
            const int32_t n = loader->FramesAvailable();
            if (n == 0) break;
            for (int32_t i = 1; i <= n; ++i) note(loader->FrameAt(i));
            seen += "|" + std::to_string(loader->Position());
        }
        for (int64_t index : {int64_t{1}, int64_t{3}}) {
            if (auto frame = loader->readSingleFrameFromDisk(index)) note(*frame);
        }
    } catch (const tMorwickError& error) {
        seen += std::string("error: ") + error.what();
    }
    for (int32_t i = 0; i < loader->MessageCount(); ++i) seen += "\n" + loader->MessageList()[i].MessageText;
    return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size < 1) return 0;
    const uint8_t mode = Data[0];
    ++Data;
    --Size;
    if (mode < 0x80) {
        const std::string name = morwick_fuzz::WriteInputFile(Data, Size, "input.stream");
        const tCaptureFileType type = getCaptureFileType(name);
        if (type == cfUnknown) return 0;
        morwick_fuzz::RunLoader(Data, Size, type, "input.stream", [](tTraceLoader&) {});
        return 0;
    }
    // An empty file is not opened at all, its compressed stream is: nothing to compare. A
    // compressed file compressed again is not read through twice.
    if (Size == 0 || StreamCodecOfBytes(std::span<const uint8_t>(Data, Size)) != tStreamCodec::scNone) return 0;
    const std::string plain = morwick_fuzz::WriteInputFile(Data, Size, "input.plain");
    const tCaptureFileType type = getCaptureFileType(plain);
    const tBytes packed = Compressors[mode % Compressors.size()](Data, Size);
    const std::string compressed = morwick_fuzz::WriteInputFile(packed.data(), packed.size(), "input.packed");
    if (getCaptureFileType(compressed) != type) std::abort();
    if (type == cfUnknown) return 0;
    const std::string fromPlain = Reading(plain, type);
    const std::string fromCompressed = Reading(compressed, type);
    if (fromPlain != fromCompressed) {
        std::fprintf(stderr, "plain:\n%s\ncompressed:\n%s\n", fromPlain.c_str(), fromCompressed.c_str());
        std::abort();
    }
    return 0;
}
