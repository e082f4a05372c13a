// Fuzz target: a Sniffer ENC file through the ENC loader.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "loader/loader_enc.h"
#include "loader_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    using namespace morwick;
    morwick_fuzz::RunLoader(Data, Size, cfENC, "input.enc", [](tTraceLoader& Loader) {
        // Frame reads at offsets of the input's choosing: the first frame record behind a
        // version record of editcap's size, the smallest offset that can hold one, the
        // file's start and its last bytes.
        const int64_t firstFrameData = tENCLoader::FirstRecordOffset + 2 * tENCLoader::RecordHeaderSize + 18;
        for (int64_t offset : {firstFrameData, tENCLoader::FirstRecordOffset + tENCLoader::RecordHeaderSize,
                               int64_t{0}, std::max<int64_t>(0, Loader.Filesize() - 14)}) {
            if (auto frame = Loader.readSingleFrameByOffset(offset, 1)) morwick_fuzz::TouchFrame(*frame);
        }
    });
    return 0;
}
