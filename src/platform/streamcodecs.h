#pragma once
// The compressed stream formats a capture file may come in (gzip, zstd, lz4 frames, xz,
// bzip2), told by their first bytes, and a decoder per format over the codec's own
// library. A decoder turns compressed bytes into plain ones step by step, so that a caller
// can decompress into memory of its own as far as it likes.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace morwick {

enum class tStreamCodec : uint8_t { scNone, scGzip, scZstd, scLz4, scXz, scBzip2 };

// What one decoding step gave.
enum class tDecodeStatus : uint8_t {
    dsMore,      // went on (or is waiting for more room or input)
    dsEnd,       // the stream is complete: its last member ended with the input
    dsError,     // the stream is damaged; the decoder's text says how
    dsCutShort,  // the input ended inside the stream (Fill only)
};

class tStreamDecoder {
public:
    virtual ~tStreamDecoder() = default;
    // Decodes from the front of In into the front of Out and takes what it used off both.
    // In holds all the input there is (the whole compressed file). A stream of several
    // members (concatenated gzip or bzip2 files, zstd, lz4 and xz frames) is read as one.
    virtual tDecodeStatus Step(std::span<const uint8_t>& In, std::span<uint8_t>& Out) = 0;
    // Steps until Out is full (dsMore), the stream is complete, damaged or cut short.
    tDecodeStatus Fill(std::span<const uint8_t>& In, std::span<uint8_t>& Out);
    // The library's words for the damage after dsError.
    const std::string& ErrorText() const { return prot_error; }

protected:
    tDecodeStatus prot_Fail(std::string Text) {
        prot_error = std::move(Text);
        return tDecodeStatus::dsError;
    }
    std::string prot_error;
};

// The codec whose magic the bytes start with; scNone for anything else (a capture, or too
// few bytes to tell).
tStreamCodec StreamCodecOfBytes(std::span<const uint8_t> FirstBytes);
// "gzip", "zstd", "lz4", "xz", "bzip2"; empty for scNone.
std::string_view StreamCodecName(tStreamCodec Codec);
// A decoder at the start of a stream of the codec; null for scNone.
std::unique_ptr<tStreamDecoder> MakeStreamDecoder(tStreamCodec Codec);

// The plain bytes a compressed stream starts with, as many as fit Out (fewer when the
// stream is shorter or damaged before): the number written. When the codec refuses the
// stream before Out is full, Problem (if given) gets its reason.
size_t DecodeHead(tStreamCodec Codec, std::span<const uint8_t> Compressed, std::span<uint8_t> Out,
                  std::string* Problem = nullptr);

}  // namespace morwick
