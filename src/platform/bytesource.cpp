#include "platform/bytesource.h"

#include <fmt/format.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <span>
#include <thread>
#include <utility>

namespace morwick {

namespace {

// The address range a stream is decompressed into: as large as the system grants, from
// 1 TiB down to 1 GiB. Only the pages between the reader and the decompression are ever
// backed by memory; a stream longer than the range ends where the range does.
constexpr uint64_t LargestReservation = uint64_t{1} << 40;
constexpr uint64_t SmallestReservation = uint64_t{1} << 30;
// Released pages go in whole blocks of the kernel's large pages, once this much is pending.
constexpr uint64_t StreamReleaseAlignment = uint64_t{2} << 20;
constexpr uint64_t StreamReleaseStep = uint64_t{2} << 20;

uint64_t SaturatingAdd(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

}  // namespace

// One compressed file being decompressed: the reserved range, the decoding thread and
// what the reader and the thread tell each other.
class tByteSource::tStream {
public:
    tStream(tMappedFile&& Input, tStreamCodec Codec, uint8_t* Base, uint64_t Reserved)
        : priv_input(std::move(Input)),
          priv_codec(Codec),
          priv_decoder(MakeStreamDecoder(Codec)),
          priv_base(Base),
          priv_reserved(Reserved) {
        priv_thread = std::thread([this] { priv_Run(); });
    }
    ~tStream() {
        {
            std::lock_guard lock(priv_mutex);
            priv_stop = true;
        }
        priv_producerWake.notify_all();
        priv_thread.join();
        ::munmap(priv_base, static_cast<size_t>(priv_reserved));
    }
    tStream(const tStream&) = delete;
    tStream& operator=(const tStream&) = delete;

    const uint8_t* Data() const { return priv_base; }

    tReach Reach(uint64_t Offset, uint64_t Wanted) {
        const uint64_t want = SaturatingAdd(Offset, std::min(Wanted, MaxReach));
        std::unique_lock lock(priv_mutex);
        if (want > priv_need) {
            priv_need = want;
            priv_producerWake.notify_one();
        }
        priv_readerWake.wait(lock, [&] { return priv_done.load() || priv_produced.load() >= want; });
        return {priv_produced.load(), priv_done.load()};
    }

    tReach ReachEnd(uint64_t KeepTail) {
        std::unique_lock lock(priv_mutex);
        priv_keepTail = KeepTail;
        priv_toEnd = true;
        priv_producerWake.notify_one();
        priv_readerWake.wait(lock, [&] { return priv_done.load(); });
        return {priv_produced.load(), true};
    }

    // Bytes below the floor may go at any moment (the decoding thread lets them go as it
    // passes), so they count as gone already.
    bool Holds(uint64_t Offset) const {
        return Offset >= std::max(priv_released.load(std::memory_order_relaxed),
                                  priv_floor.load(std::memory_order_relaxed));
    }

    // The reader is done with the bytes before Offset. An offset beyond what is
    // decompressed (a reader that opened the stream anew to read far into it) is a floor:
    // the decoding thread lets the bytes below it go as it writes them.
    void ReleaseBefore(uint64_t Offset) {
        uint64_t floor = priv_floor.load(std::memory_order_relaxed);
        while (Offset > floor && !priv_floor.compare_exchange_weak(floor, Offset)) {
        }
        priv_ReleaseUpTo(Offset);
    }

    uint64_t InputRead() const { return priv_inputRead.load(std::memory_order_relaxed); }
    uint64_t InputSizeNow() const { return priv_input.CurrentSize(); }

    std::string Problem() {
        std::lock_guard lock(priv_mutex);
        return priv_problem;
    }

private:
    // Releases the pages before Offset that are decompressed, in whole blocks. Called by
    // both threads.
    void priv_ReleaseUpTo(uint64_t Offset) {
        std::lock_guard lock(priv_releaseMutex);
        const uint64_t produced = priv_produced.load(std::memory_order_acquire);
        const uint64_t released = priv_released.load(std::memory_order_relaxed);
        uint64_t end;
        if (priv_done.load(std::memory_order_acquire) && Offset >= produced) {
            end = (produced + priv_page - 1) / priv_page * priv_page;  // all that was written
        } else {
            // Never the block the decoder may still be writing.
            const uint64_t start = reinterpret_cast<uintptr_t>(priv_base);
            const uint64_t boundary =
                (start + std::min(Offset, produced)) / StreamReleaseAlignment * StreamReleaseAlignment;
            if (boundary <= start) return;
            end = boundary - start;
            if (end < released + StreamReleaseStep) return;
        }
        if (end <= released) return;
        ::madvise(priv_base + released, static_cast<size_t>(end - released), MADV_DONTNEED);
        priv_released.store(end, std::memory_order_relaxed);
    }

    void priv_Run() {
        std::span<const uint8_t> in = priv_input.View();
        const uint8_t* inputStart = in.data();
        uint64_t produced = 0;
        std::string problem;
        for (;;) {
            uint64_t limit = 0;
            bool toEnd = false;
            uint64_t keepTail = 0;
            {
                std::unique_lock lock(priv_mutex);
                priv_producerWake.wait(lock, [&] {
                    return priv_stop || priv_toEnd || produced < SaturatingAdd(priv_need, StreamAhead);
                });
                if (priv_stop) return;
                toEnd = priv_toEnd;
                keepTail = priv_keepTail;
                limit = toEnd ? priv_reserved : std::min(SaturatingAdd(priv_need, StreamAhead), priv_reserved);
            }
            // The codec reads no input the file has lost since it was opened: it finds the
            // stream cut short there.
            const uint64_t consumed = static_cast<uint64_t>(in.data() - inputStart);
            const uint64_t readable = priv_input.ReadableSize();
            if (readable < consumed + in.size())
                in = in.first(static_cast<size_t>(readable - std::min(readable, consumed)));
            tDecodeStatus status = tDecodeStatus::dsMore;
            if (produced >= priv_reserved) {
                problem = fmt::format("{} stream longer than the {} GiB read from it: the rest is not read",
                                      StreamCodecName(priv_codec), priv_reserved >> 30);
                status = tDecodeStatus::dsError;
            } else {
                std::span<uint8_t> out(priv_base + produced,
                                       static_cast<size_t>(std::min(StreamChunk, limit - produced)));
                const size_t room = out.size();
                std::string reason = "cannot set up the decoder";
                try {
                    if (priv_decoder) {
                        status = priv_decoder->Fill(in, out);
                        reason = priv_decoder->ErrorText();
                    } else {
                        status = tDecodeStatus::dsError;
                    }
                } catch (const std::exception& error) {
                    status = tDecodeStatus::dsError;
                    reason = error.what();
                }
                // A read of input the file lost meanwhile found zeros (tMappingGuard): what
                // the step decoded from them does not count, and the stream ends before it.
                const uint64_t cutAt = priv_input.CutAt();
                if (cutAt == tMappingGuard::NotCut) produced += room - out.size();
                const uint64_t inputRead = static_cast<uint64_t>(in.data() - inputStart);
                priv_inputRead.store(inputRead, std::memory_order_relaxed);
                priv_input.ReleaseBefore(inputRead);
                if (cutAt != tMappingGuard::NotCut) {
                    problem = fmt::format("{} stream cut short: the file lost its bytes from offset {} on while "
                                          "they were read, after {} decompressed bytes",
                                          StreamCodecName(priv_codec), cutAt, produced);
                    status = tDecodeStatus::dsCutShort;
                } else if (status == tDecodeStatus::dsCutShort) {
                    problem = fmt::format("{} stream cut short: the file ends inside it, after {} decompressed bytes",
                                          StreamCodecName(priv_codec), produced);
                } else if (status == tDecodeStatus::dsError) {
                    problem = fmt::format("{} stream damaged after {} decompressed bytes ({})",
                                          StreamCodecName(priv_codec), produced, reason);
                }
            }
            const bool done = status != tDecodeStatus::dsMore;
            priv_produced.store(produced, std::memory_order_release);
            const uint64_t floor = toEnd && produced > keepTail ? produced - keepTail
                                                                : priv_floor.load(std::memory_order_relaxed);
            if (floor > priv_released.load(std::memory_order_relaxed)) priv_ReleaseUpTo(floor);
            {
                std::lock_guard lock(priv_mutex);
                if (done) {
                    priv_problem = std::move(problem);
                    priv_done.store(true, std::memory_order_release);
                }
            }
            priv_readerWake.notify_all();
            if (done) return;
        }
    }

    tMappedFile priv_input;
    tStreamCodec priv_codec;
    std::unique_ptr<tStreamDecoder> priv_decoder;
    uint8_t* priv_base;
    uint64_t priv_reserved;
    const uint64_t priv_page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));

    std::mutex priv_mutex;
    std::condition_variable priv_readerWake;    // more is decompressed, or the stream ended
    std::condition_variable priv_producerWake;  // the reader needs more, or stop
    std::atomic<uint64_t> priv_produced{0};     // bytes decompressed (written by the thread)
    std::atomic<uint64_t> priv_released{0};     // bytes at the start let go
    std::atomic<uint64_t> priv_floor{0};        // the bytes below are not wanted
    std::mutex priv_releaseMutex;
    std::atomic<uint64_t> priv_inputRead{0};    // compressed bytes decoded
    // Under the mutex:
    uint64_t priv_need = 0;  // the end of what the reader asked for
    bool priv_toEnd = false;
    uint64_t priv_keepTail = 0;
    bool priv_stop = false;
    std::string priv_problem;
    std::atomic<bool> priv_done{false};  // set under the mutex

    std::thread priv_thread;  // last: it starts once everything above is set up
};

tByteSource::tByteSource() = default;
tByteSource::~tByteSource() { Close(); }

tByteSource::tByteSource(tByteSource&& other) noexcept { *this = std::move(other); }

tByteSource& tByteSource::operator=(tByteSource&& other) noexcept {
    if (this != &other) {
        Close();
        priv_map = std::move(other.priv_map);
        priv_stream = std::move(other.priv_stream);
        priv_codec = std::exchange(other.priv_codec, tStreamCodec::scNone);
        priv_fileSize = std::exchange(other.priv_fileSize, 0);
        priv_mtimeMs = std::exchange(other.priv_mtimeMs, 0);
        priv_open = std::exchange(other.priv_open, false);
    }
    return *this;
}

tMapResult tByteSource::Open(const std::string& Path) {
    Close();
    const tMapResult result = priv_map.Open(Path);
    if (result != tMapResult::mrOK) return result;
    priv_fileSize = priv_map.Size();
    priv_mtimeMs = priv_map.ModifiedUnixMs();
    priv_codec = StreamCodecOfBytes(priv_map.View());
    if (priv_codec != tStreamCodec::scNone) {
        void* base = MAP_FAILED;
        uint64_t reserved = LargestReservation;
        for (; reserved >= SmallestReservation; reserved /= 4) {
            base = ::mmap(nullptr, static_cast<size_t>(reserved), PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
            if (base != MAP_FAILED) break;
        }
        if (base == MAP_FAILED) {
            Close();
            return tMapResult::mrMapFailed;
        }
        // Large pages: a fault per 2 MiB the decoder writes instead of one per 4 KiB.
        ::madvise(base, static_cast<size_t>(reserved), MADV_HUGEPAGE);
        priv_stream = std::make_unique<tStream>(std::move(priv_map), priv_codec, static_cast<uint8_t*>(base), reserved);
    }
    priv_open = true;
    return tMapResult::mrOK;
}

void tByteSource::Close() {
    priv_stream.reset();
    priv_map.Close();
    priv_codec = tStreamCodec::scNone;
    priv_fileSize = 0;
    priv_mtimeMs = 0;
    priv_open = false;
}

const uint8_t* tByteSource::Data() const { return priv_stream ? priv_stream->Data() : priv_map.Data(); }

tByteSource::tReach tByteSource::Reach(uint64_t Offset, uint64_t Wanted) {
    if (priv_stream) return priv_stream->Reach(Offset, Wanted);
    return {priv_map.ReadableSize(), true};
}

tByteSource::tReach tByteSource::ReachEnd(uint64_t KeepTail) {
    if (priv_stream) return priv_stream->ReachEnd(KeepTail);
    return {priv_map.ReadableSize(), true};
}

uint64_t tByteSource::CurrentFileSize() const {
    return priv_stream ? priv_stream->InputSizeNow() : priv_open ? priv_map.CurrentSize() : 0;
}

bool tByteSource::Holds(uint64_t Offset) const { return !priv_stream || priv_stream->Holds(Offset); }

void tByteSource::ReleaseBefore(uint64_t Offset, uint64_t Step) {
    if (priv_stream)
        priv_stream->ReleaseBefore(Offset);
    else
        priv_map.ReleaseBefore(Offset, Step);
}

uint64_t tByteSource::FileBytesRead() const { return priv_stream ? priv_stream->InputRead() : priv_fileSize; }

std::string tByteSource::Problem() const { return priv_stream ? priv_stream->Problem() : std::string(); }

}  // namespace morwick
