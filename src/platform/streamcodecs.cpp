/*
 * Decodes gzip, zstd, lz4-frame, xz and bzip2 streams, each through its own library's streaming
 * state. Each decoder's Step points its library at the caller's spans, makes one call, and trims
 * both spans by what was read and written. Setup failures in a constructor are reported by the
 * first Step. A table of codec rows links each codec to its name, leading bytes and factory, and
 * detection, naming and construction all search it. Fill repeats Step until Out is full or the
 * stream ends, fails or stalls, and DecodeHead uses a fresh decoder to preview the start of a
 * stream.
 */
#include "platform/streamcodecs.h"

#include <bzlib.h>
#include <lz4frame.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <climits>

namespace morwick {
namespace {

// The zlib and bzip2 interfaces count in 32-bit units.
constexpr size_t StepLimit = UINT_MAX;

// Takes what a library used off the front of the caller's spans.
void Advance(std::span<const uint8_t>& In, size_t Used, std::span<uint8_t>& Out, size_t Written) {
    // Used and Written come from the counts each library reports against the sizes it was given,
    // so both subspans stay in bounds.
    In = In.subspan(Used);
    Out = Out.subspan(Written);
}

class tGzipDecoder final : public tStreamDecoder {
public:
    // 16 + the largest window: gzip members only, with their header and CRC checked.
    tGzipDecoder() { priv_ready = inflateInit2(&priv_z, 16 + MAX_WBITS) == Z_OK; }
    ~tGzipDecoder() override {
        if (priv_ready) inflateEnd(&priv_z);
    }
    tDecodeStatus Step(std::span<const uint8_t>& In, std::span<uint8_t>& Out) override {
        if (!priv_ready) return prot_Fail("cannot set up the decoder");
        // Longer spans go over in pieces. With 5 GiB of input, UINT_MAX bytes are offered now, and
        // the rest stays in In for a later call because Advance removes only what was used.
        const size_t inSize = std::min(In.size(), StepLimit);
        const size_t outSize = std::min(Out.size(), StepLimit);
        priv_z.next_in = const_cast<Bytef*>(In.data());
        priv_z.avail_in = static_cast<uInt>(inSize);
        priv_z.next_out = Out.data();
        priv_z.avail_out = static_cast<uInt>(outSize);
        const int rc = inflate(&priv_z, Z_NO_FLUSH);
        // What was read is the offered size minus zlib's remainder, not In.size(), so any bytes
        // cut off by the limit are kept.
        Advance(In, inSize - priv_z.avail_in, Out, outSize - priv_z.avail_out);
        switch (rc) {
            case Z_OK:
            // Step does not judge a stall: Fill tells a cut-short stream from a stuck one by the
            // unchanged spans.
            case Z_BUF_ERROR: return tDecodeStatus::dsMore;  // no progress possible now
            case Z_STREAM_END:
                // The end counts only when a member ends exactly with the input, and any bytes
                // after it are decoded as the start of another member.
                if (In.empty()) return tDecodeStatus::dsEnd;
                // Another member follows (files joined with cat, pigz's blocks).
                inflateReset(&priv_z);
                return tDecodeStatus::dsMore;
            default: return prot_Fail(priv_z.msg != nullptr ? priv_z.msg : zError(rc));
        }
    }

private:
    z_stream priv_z{};
    bool priv_ready = false;
};

class tZstdDecoder final : public tStreamDecoder {
public:
    tZstdDecoder() : priv_d(ZSTD_createDStream()) {}
    ~tZstdDecoder() override { ZSTD_freeDStream(priv_d); }
    tDecodeStatus Step(std::span<const uint8_t>& In, std::span<uint8_t>& Out) override {
        if (priv_d == nullptr) return prot_Fail("cannot set up the decoder");
        // zstd counts in size_t, so no piecewise limit is needed, and pos reports what was used.
        ZSTD_inBuffer in{In.data(), In.size(), 0};
        ZSTD_outBuffer out{Out.data(), Out.size(), 0};
        const size_t hint = ZSTD_decompressStream(priv_d, &out, &in);
        if (ZSTD_isError(hint)) return prot_Fail(ZSTD_getErrorName(hint));
        Advance(In, in.pos, Out, out.pos);
        // 0: a frame is complete and flushed; a following frame starts on the next call.
        return hint == 0 && In.empty() ? tDecodeStatus::dsEnd : tDecodeStatus::dsMore;
    }

private:
    ZSTD_DStream* priv_d;
};

class tLz4Decoder final : public tStreamDecoder {
public:
    tLz4Decoder() {
        // The context is left null so that Step reports the setup failure.
        if (LZ4F_isError(LZ4F_createDecompressionContext(&priv_d, LZ4F_VERSION))) priv_d = nullptr;
    }
    ~tLz4Decoder() override { LZ4F_freeDecompressionContext(priv_d); }
    tDecodeStatus Step(std::span<const uint8_t>& In, std::span<uint8_t>& Out) override {
        if (priv_d == nullptr) return prot_Fail("cannot set up the decoder");
        // Both sizes go in as capacities and come back as the bytes read and written.
        size_t inSize = In.size();
        size_t outSize = Out.size();
        const size_t hint = LZ4F_decompress(priv_d, Out.data(), &outSize, In.data(), &inSize, nullptr);
        if (LZ4F_isError(hint)) return prot_Fail(LZ4F_getErrorName(hint));
        Advance(In, inSize, Out, outSize);
        // 0: a frame is complete; the context then reads the next frame's header.
        return hint == 0 && In.empty() ? tDecodeStatus::dsEnd : tDecodeStatus::dsMore;
    }

private:
    LZ4F_dctx* priv_d = nullptr;
};

// The dictionaries xz files need stay far below this (xz -9 uses 64 MiB); a stream that
// asks for more is refused rather than let take the memory.
constexpr uint64_t XzMemoryLimit = uint64_t{512} << 20;

// Turns the codes the xz decoder can return into fixed texts, and any other code gets a general
// one.
std::string_view LzmaText(lzma_ret rc) {
    switch (rc) {
        case LZMA_MEM_ERROR: return "out of memory";
        case LZMA_MEMLIMIT_ERROR: return "the stream needs more memory than allowed";
        case LZMA_FORMAT_ERROR: return "not an xz stream";
        case LZMA_OPTIONS_ERROR: return "unsupported options";
        case LZMA_DATA_ERROR: return "compressed data is corrupt";
        case LZMA_UNSUPPORTED_CHECK: return "unsupported integrity check";
        default: return "decoder error";
    }
}

class tXzDecoder final : public tStreamDecoder {
public:
    // Concatenated: several streams one after the other (and padding between them) read as one.
    tXzDecoder() { priv_ready = lzma_stream_decoder(&priv_s, XzMemoryLimit, LZMA_CONCATENATED) == LZMA_OK; }
    ~tXzDecoder() override { lzma_end(&priv_s); }
    tDecodeStatus Step(std::span<const uint8_t>& In, std::span<uint8_t>& Out) override {
        if (!priv_ready) return prot_Fail("cannot set up the decoder");
        priv_s.next_in = In.data();
        // liblzma counts in size_t, so the spans are offered whole.
        priv_s.avail_in = In.size();
        priv_s.next_out = Out.data();
        priv_s.avail_out = Out.size();
        // All of the input is there, so every step may finish the stream.
        const lzma_ret rc = lzma_code(&priv_s, LZMA_FINISH);
        Advance(In, In.size() - priv_s.avail_in, Out, Out.size() - priv_s.avail_out);
        switch (rc) {
            case LZMA_OK:
            // Both mean the call went on or could not progress, and Fill sorts out a stall.
            case LZMA_BUF_ERROR: return tDecodeStatus::dsMore;
            // In.empty() is not checked because, with LZMA_CONCATENATED and LZMA_FINISH, the
            // decoder reports the end only after the input it was handed is used up.
            case LZMA_STREAM_END: return tDecodeStatus::dsEnd;
            default: return prot_Fail(std::string(LzmaText(rc)));
        }
    }

private:
    lzma_stream priv_s = LZMA_STREAM_INIT;
    bool priv_ready = false;
};

class tBzip2Decoder final : public tStreamDecoder {
public:
    // Verbosity 0 and small 0, which selects the faster mode that uses more memory.
    tBzip2Decoder() { priv_ready = BZ2_bzDecompressInit(&priv_s, 0, 0) == BZ_OK; }
    ~tBzip2Decoder() override {
        if (priv_ready) BZ2_bzDecompressEnd(&priv_s);
    }
    tDecodeStatus Step(std::span<const uint8_t>& In, std::span<uint8_t>& Out) override {
        if (!priv_ready) return prot_Fail("cannot set up the decoder");
        const size_t inSize = std::min(In.size(), StepLimit);
        const size_t outSize = std::min(Out.size(), StepLimit);
        priv_s.next_in = const_cast<char*>(reinterpret_cast<const char*>(In.data()));
        priv_s.avail_in = static_cast<unsigned>(inSize);
        priv_s.next_out = reinterpret_cast<char*>(Out.data());
        priv_s.avail_out = static_cast<unsigned>(outSize);
        const int rc = BZ2_bzDecompress(&priv_s);
        Advance(In, inSize - priv_s.avail_in, Out, outSize - priv_s.avail_out);
        switch (rc) {
            case BZ_OK: return tDecodeStatus::dsMore;
            case BZ_STREAM_END:
                if (In.empty()) return tDecodeStatus::dsEnd;
                // Another stream follows (files joined with cat, pbzip2's output).
                BZ2_bzDecompressEnd(&priv_s);
                priv_s = bz_stream{};
                priv_ready = BZ2_bzDecompressInit(&priv_s, 0, 0) == BZ_OK;
                return tDecodeStatus::dsMore;
            // Also reached when bytes after a finished stream do not start another bzip2 stream.
            case BZ_DATA_ERROR_MAGIC: return prot_Fail("not a bzip2 stream");
            case BZ_MEM_ERROR: return prot_Fail("out of memory");
            default: return prot_Fail("compressed data is corrupt");
        }
    }

private:
    bz_stream priv_s{};
    bool priv_ready = false;
};

// One row per codec, and a stream matches when its first bytes equal Magic.
struct tCodecRow {
    tStreamCodec Codec;
    std::string_view Name;
    std::string_view Magic;  // the bytes a stream starts with
    // A plain function pointer, so that the table can be constexpr.
    std::unique_ptr<tStreamDecoder> (*Make)();
};

template <class tDecoder>
std::unique_ptr<tStreamDecoder> Make() {
    return std::make_unique<tDecoder>();
}

using namespace std::string_view_literals;
// gzip: the magic and the deflate method; lz4: the frame format's magic (the legacy
// format is not read); bzip2: "BZh" and the block size digit follows.
constexpr std::array<tCodecRow, 5> CodecTable{{
    {tStreamCodec::scGzip, "gzip", "\x1F\x8B\x08"sv, &Make<tGzipDecoder>},
    {tStreamCodec::scZstd, "zstd", "\x28\xB5\x2F\xFD"sv, &Make<tZstdDecoder>},
    {tStreamCodec::scLz4, "lz4", "\x04\x22\x4D\x18"sv, &Make<tLz4Decoder>},
    {tStreamCodec::scXz, "xz", "\xFD" "7zXZ\x00"sv, &Make<tXzDecoder>},
    {tStreamCodec::scBzip2, "bzip2", "BZh"sv, &Make<tBzip2Decoder>},
}};

// Searches the table in order. scNone has no row, so the result is null.
const tCodecRow* RowOf(tStreamCodec Codec) {
    for (const tCodecRow& row : CodecTable)
        if (row.Codec == Codec) return &row;
    return nullptr;
}

}  // namespace

tDecodeStatus tStreamDecoder::Fill(std::span<const uint8_t>& In, std::span<uint8_t>& Out) {
    while (!Out.empty()) {
        const size_t inBefore = In.size();
        const size_t outBefore = Out.size();
        const tDecodeStatus status = Step(In, Out);
        if (status != tDecodeStatus::dsMore) return status;
        // Progress is judged by both spans: a step that only read input, such as a header, or only
        // wrote output still counts as progress.
        if (In.size() == inBefore && Out.size() == outBefore) {
            // Nothing moved although there is room: the input ended inside the stream.
            if (In.empty()) return tDecodeStatus::dsCutShort;
            return prot_Fail("the decoder makes no progress");
        }
    }
    // Out is full. A stream that ended in the same step has already returned dsEnd above.
    return tDecodeStatus::dsMore;
}

// The first row whose whole magic matches wins. With too few bytes, for example "BZ" alone, every
// row is skipped and the result is scNone.
tStreamCodec StreamCodecOfBytes(std::span<const uint8_t> FirstBytes) {
    for (const tCodecRow& row : CodecTable) {
        if (FirstBytes.size() < row.Magic.size()) continue;
        // The magic is held as char, which may be signed, so each byte is compared as an unsigned
        // value ("\x8B" against 0x8B).
        if (std::equal(row.Magic.begin(), row.Magic.end(), FirstBytes.begin(),
                       [](char m, uint8_t b) { return static_cast<uint8_t>(m) == b; }))
            return row.Codec;
    }
    return tStreamCodec::scNone;
}

std::string_view StreamCodecName(tStreamCodec Codec) {
    const tCodecRow* row = RowOf(Codec);
    return row != nullptr ? row->Name : std::string_view{};
}

// A decoder whose library setup failed is still returned, and its failure shows on the first Step.
std::unique_ptr<tStreamDecoder> MakeStreamDecoder(tStreamCodec Codec) {
    const tCodecRow* row = RowOf(Codec);
    return row != nullptr ? row->Make() : nullptr;
}

size_t DecodeHead(tStreamCodec Codec, std::span<const uint8_t> Compressed, std::span<uint8_t> Out,
                  std::string* Problem) {
    std::unique_ptr<tStreamDecoder> decoder = MakeStreamDecoder(Codec);
    // An unknown codec writes nothing and leaves Problem untouched.
    if (!decoder) return 0;
    std::span<uint8_t> room = Out;
    // Problem is set only when decoding failed with room left. With Out of 64 bytes and corruption
    // after 10, the result is 10 and Problem holds the library's text. A cut-short stream sets no
    // Problem.
    if (decoder->Fill(Compressed, room) == tDecodeStatus::dsError && !room.empty() && Problem != nullptr)
        *Problem = decoder->ErrorText();
    // The bytes written are the original room less what is left.
    return Out.size() - room.size();
}

}  // namespace morwick
