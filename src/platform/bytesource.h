#pragma once
// The bytes of a capture file as one read-only range from offset 0, whichever way the file
// holds them: a plain file is mapped (tMappedFile); a compressed one (gzip, zstd, lz4
// frames, xz or bzip2, told by its first bytes) is decompressed by a thread of its own
// into a large reserved address range, front to back and a bounded distance ahead of the
// reader, so that the reader finds the decompressed bytes at Data() + offset as in a
// mapped file. Pages behind the reader are let go, so the resident memory stays bounded
// whatever the stream's size.
//
// Reading a stream: Reach(Offset, Wanted) waits until the bytes up to Offset + Wanted are
// decompressed (or the stream ended before) and says how far the data reaches; a reader
// reads no byte beyond that. Bytes before Released() are gone for a stream: a reader that
// needs them again opens the file anew.
//
// A file cut short while it is read ends like a file cut short before: a plain file's
// Reach says how far it can be read now, and a stream's decompression reads no further
// than the file's current size, so that the codec finds the stream cut short.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/mappedfile.h"
#include "platform/streamcodecs.h"

namespace morwick {

class tByteSource {
public:
    // How far a stream's decompression may run ahead of what the reader asked for; what it
    // decompresses in one go; the longest stretch one Reach may ask for past its offset.
    static constexpr uint64_t StreamAhead = uint64_t{8} << 20;
    static constexpr uint64_t StreamChunk = uint64_t{1} << 20;
    static constexpr uint64_t MaxReach = uint64_t{256} << 20;

    struct tReach {
        uint64_t End = 0;       // the data's bytes from 0 that are there
        bool Complete = true;   // End is the data's size: nothing follows
    };

    tByteSource();
    ~tByteSource();
    tByteSource(const tByteSource&) = delete;
    tByteSource& operator=(const tByteSource&) = delete;
    tByteSource(tByteSource&& other) noexcept;
    tByteSource& operator=(tByteSource&& other) noexcept;

    // Maps the file, and for a compressed one starts its decompression. A source already
    // open is closed first. mrMapFailed also when no address range can be reserved.
    tMapResult Open(const std::string& Path);
    void Close();

    bool IsOpen() const { return priv_open; }
    tStreamCodec Codec() const { return priv_codec; }
    bool Compressed() const { return priv_codec != tStreamCodec::scNone; }
    // Start of the data; null when nothing is open (and for an empty plain file).
    const uint8_t* Data() const;
    // Size and last-write time (UTC milliseconds since 1970) of the file on disk, when it
    // was opened.
    uint64_t FileSize() const { return priv_fileSize; }
    // The file's size on disk now (see tMappedFile::CurrentSize).
    uint64_t CurrentFileSize() const;
    // Of a plain file: where a read first found a page gone (tMappedFile::CutAt);
    // tMappingGuard::NotCut for a compressed one, whose decoding thread looks after that.
    uint64_t CutAt() const { return priv_stream ? tMappingGuard::NotCut : priv_map.CutAt(); }
    int64_t ModifiedUnixMs() const { return priv_mtimeMs; }

    // How far the data reaches, once it reaches Offset + Wanted (Wanted at most MaxReach)
    // or is complete. Immediate for a plain file: as far as it can be read now
    // (tMappedFile::ReadableSize, a system call).
    tReach Reach(uint64_t Offset, uint64_t Wanted);
    // The whole data's size: a stream is decompressed to its end, keeping only its last
    // KeepTail bytes (the bytes before are released).
    tReach ReachEnd(uint64_t KeepTail);
    // False when the bytes at Offset are gone for good: a stream released them, or the
    // reader said it is done with them (ReleaseBefore).
    bool Holds(uint64_t Offset) const;
    // The reader is done with the bytes before Offset; see tMappedFile::ReleaseBefore (a
    // stream lets them go as it decodes, whatever Step says).
    void ReleaseBefore(uint64_t Offset, uint64_t Step = tMappedFile::ReleaseStep);
    // Of a plain file: maps the pages of Length bytes from Offset now (see
    // tMappedFile::MapAhead). Nothing for a compressed one, whose pages its thread writes.
    void MapAhead(uint64_t Offset, uint64_t Length) const {
        if (!priv_stream) priv_map.MapAhead(Offset, Length);
    }
    // Bytes of the file on disk read so far: for a plain file the whole file (it is all
    // there), for a compressed one the compressed bytes decompressed.
    uint64_t FileBytesRead() const;
    // Once a stream is complete: what ended it early ("... cut short ...", "... damaged
    // ..."); empty when it ended well, and for a plain file.
    std::string Problem() const;

private:
    class tStream;
    tMappedFile priv_map;                  // a plain file
    std::unique_ptr<tStream> priv_stream;  // a compressed one, with the file as its input
    tStreamCodec priv_codec = tStreamCodec::scNone;
    uint64_t priv_fileSize = 0;
    int64_t priv_mtimeMs = 0;
    bool priv_open = false;
};

}  // namespace morwick
