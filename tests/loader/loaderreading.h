#pragma once
// Reading whole captures through a loader, and the views of frames and messages that the
// loader tests compare.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/datetime.h"
#include "base/errors.h"
#include "base/rawframe.h"
#include "loader/traceloader.h"

namespace morwick::testing {

template <class tLoader>
struct tLoadedFile {
    std::unique_ptr<tLoader> Loader;
    std::vector<tRawFrame> Frames;
    std::vector<int32_t> BatchSizes;  // frames of every non-empty batch
};

// The loader opened, its header read.
template <class tLoader>
std::unique_ptr<tLoader> OpenLoader(const std::string& path, int32_t fileIndex = 0) {
    auto loader = std::make_unique<tLoader>(path, fileIndex, true);
    loader->openFile();
    loader->readTraceFileheader();
    return loader;
}

// Opens the file, reads its header and every batch until one comes back empty (a
// loader that never stops is cut off after 100,000 batches).
template <class tLoader>
tLoadedFile<tLoader> ReadWholeFile(std::unique_ptr<tLoader> loader, int32_t batchLimit = 65'536) {
    tLoadedFile<tLoader> result;
    result.Loader = std::move(loader);
    result.Loader->SetMaxFramesInMem(batchLimit);
    result.Loader->openFile();
    result.Loader->readTraceFileheader();
    for (int32_t guard = 0; guard < 100'000; ++guard) {
        result.Loader->readBatchFromDisk();
        const int32_t n = result.Loader->FramesAvailable();
        if (n == 0) break;
        result.BatchSizes.push_back(n);
        for (int32_t i = 1; i <= n; ++i) result.Frames.push_back(result.Loader->getRawFrame(i));
    }
    return result;
}

// "2020-02-15 01:02:03.000+123456789": the frame's date-time text and its nanoseconds.
inline std::string TimeText(const tRawFrame& frame) {
    return DateTimeToDBText(frame.Timestamp().datetime) + "+" + std::to_string(frame.Timestamp().nanoseconds);
}

inline std::vector<uint8_t> FrameBytes(const tRawFrame& frame) {
    return std::vector<uint8_t>(frame.Bytes().begin(), frame.Bytes().end());
}

inline std::string LastMessage(const tTraceLoader& loader) {
    return loader.MessageCount() == 0 ? std::string() : loader.MessageList()[loader.MessageCount() - 1].MessageText;
}

inline std::vector<std::string> MessageTexts(const tTraceLoader& loader) {
    std::vector<std::string> out;
    for (int32_t i = 0; i < loader.MessageCount(); ++i) out.push_back(loader.MessageList()[i].MessageText);
    return out;
}

// The text of the tInOutError a call raises, or "no error".
inline std::string ErrorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const tInOutError& e) {
        return e.what();
    }
    return "no error";
}

}  // namespace morwick::testing
