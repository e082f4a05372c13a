// Frame intake of the conversation store: AddFrame over the frames of the real captures
// (every little-endian classic pcap file of the capture folder, one after the other, so
// the store fills with many conversations), reported as frames per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "base/rawframe.h"
#include "cli/scanpipeline.h"
#include "storage/conversationstorage.h"

using namespace morwick;

namespace {

#ifndef MORWICK_BENCH_CAPTURES
// A build may define MORWICK_BENCH_CAPTURES to read another folder; the #ifndef keeps that
// definition.
#define MORWICK_BENCH_CAPTURES "/work/shared/captures"
#endif

uint32_t LE32(const std::vector<uint8_t>& d, size_t at) {
    // Assembles the bytes little-endian on any host, so D4 C3 B2 A1 gives 0xA1B2C3D4. The last
    // byte is widened before the shift by 24 so that a byte of 0x80 or more does not shift into
    // int's sign bit. The caller must keep at+3 inside d.
    return d[at] | (d[at + 1] << 8) | (d[at + 2] << 16) | (uint32_t{d[at + 3]} << 24);
}

std::vector<tRawFrame> LoadFrames() {
    namespace fs = std::filesystem;
    std::vector<tRawFrame> frames;
    const fs::path folder = MORWICK_BENCH_CAPTURES;
    // A missing folder gives no frames, which BM_AddFrame reports as an error.
    if (!fs::is_directory(folder)) return frames;
    // Counts across all files, so frame numbers start at 1 and never repeat within the set.
    int64_t number = 0;
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
        if (!item.is_regular_file()) continue;
        std::ifstream in(item.path(), std::ios::binary);
        std::vector<uint8_t> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // 24 bytes is the classic pcap global header; shorter files are skipped.
        if (d.size() < 24) continue;
        const uint32_t magic = LE32(d, 0);
        // The nanosecond-resolution magic; its sub-second field is scaled down below.
        const bool nano = magic == 0xA1B23C4Du;
        if (magic != 0xA1B2C3D4u && !nano) continue;
        // The global header's link type applies to every record of the file.
        const uint32_t link = LE32(d, 20);
        // Each record has a 16-byte header (seconds, sub-second, included length, original
        // length). The loop ends once fewer than 16 bytes remain.
        for (size_t pos = 24; pos + 16 <= d.size();) {
            const uint32_t incl = LE32(d, pos + 8);
            // A record that runs past the file, or is too large, ends this file but keeps its
            // earlier frames. With pos 24, incl 60 and a 90-byte file, 100 > 90 breaks.
            if (incl > MaxFrameCaptureSize || pos + 16 + incl > d.size()) break;
            tTimingDetails timing;
            timing.AbsoluteTime = tDateTime::FromUnixSeconds(LE32(d, pos));
            const uint32_t sub = LE32(d, pos + 4);
            // Brings nanoseconds to the scale of the other magic: 1,500,000 becomes 1500.
            timing.TraceTicks = nano ? sub / 1000 : sub;
            tWireDetails wire;
            wire.LinkType = link;
            wire.CaptureSize = incl;
            wire.WireSize = LE32(d, pos + 12);
            // The location records the running frame number and the offset of the record header,
            // not of its data.
            tFileFrameLocation where;
            where.initialize(0, ++number, static_cast<int64_t>(pos));
            frames.emplace_back(timing, wire, where, std::span<const uint8_t>(d.data() + pos + 16, incl));
            pos += 16 + incl;
        }
    }
    return frames;
}

void BM_AddFrame(benchmark::State& state) {
    // Static, so the files are read once per process, outside every timed iteration.
    static const std::vector<tRawFrame> frames = LoadFrames();
    if (frames.empty()) {
        state.SkipWithError("no classic pcap captures found");
        return;
    }
    size_t conversations = 0;
    for (auto _ : state) {
        // A fresh store each iteration: every iteration fills an empty store with all frames.
        tConversationStorage store;
        for (const tRawFrame& frame : frames) AddFrame(store, frame);
        conversations = store.MACConversations().size() + store.IPv4Conversations().size() +
                        store.IPv6Conversations().size() + store.TCPConversations().size() +
                        store.UDPConversations().size();
        // Keeps the store's work from being optimised away.
        benchmark::DoNotOptimize(conversations);
    }
    // Items are frames, so the library reports frames per second: 10 iterations over 50,000 frames
    // make 500,000 items.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * frames.size()));
    state.counters["frames"] = static_cast<double>(frames.size());
    // The total from the last iteration.
    state.counters["conversations"] = static_cast<double>(conversations);
}
BENCHMARK(BM_AddFrame)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
