// Fuzz target: a Sniffer CAP file through the Sniffer CAP loader.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "loader/loader_cap.h"
#include "loader_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    using namespace morwick;
    morwick_fuzz::RunLoader(Data, Size, cfCAP, "input.cap", [](tTraceLoader& Loader) {
        auto& loader = static_cast<tCAPLoader&>(Loader);
        // Each read may raise the loader's error for its record; the next one is tried all
        // the same.
        const auto attempt = [](auto&& read) {
            try {
                if (auto frame = read()) morwick_fuzz::TouchFrame(*frame);
            } catch (const tInOutError&) {
            }
        };
        // Record reads at offsets of the input's choosing: the first slot, the oldest
        // record of a ring buffer, inside the header and just before the file's end.
        for (int64_t offset : {tCAPLoader::FileHeaderSize, loader.FirstRecordOffset(), int64_t{0},
                               std::max<int64_t>(0, Loader.Filesize() - tCAPLoader::RecordHeaderSize)})
            attempt([&] { return Loader.readSingleFrameByOffset(offset, 1); });
        // The last stated frame, reached by walking across a ring buffer's wrap.
        const int64_t last = loader.TotalFramesInFile();
        if (last > 0 && last < 100'000) attempt([&] { return Loader.readSingleFrameFromDisk(last); });
    });
    return 0;
}
