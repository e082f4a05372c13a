#pragma once
// The frames of the sample captures, as the loaders read them, for the sweeps over them.
#include <algorithm>
#include <exception>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "loader/traceloader.h"

namespace morwick::test {

// The regular files under Dir and its sub-folders, sorted; none when Dir is not there.
inline std::vector<std::filesystem::path> FilesUnder(const std::filesystem::path& Dir) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    if (!std::filesystem::is_directory(Dir, ec)) return files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(Dir, ec))
        if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

// Calls Visit(Frame) for every frame of File that the loaders read; false when no loader
// opens the file. A batch that fails to read ends the file there.
template <typename Visit>
bool ForEachFrame(const std::filesystem::path& File, Visit&& Visitor) {
    std::unique_ptr<tTraceLoader> loader;
    try {
        loader = createTraceLoader(File.string(), 0, cfUnknown);
        if (!loader || !loader->openFile()) return false;
        loader->readTraceFileheader();
    } catch (const std::exception&) {
        return false;  // a file the loaders reject is not the sweep's business
    }
    for (;;) {
        try {
            loader->readBatchFromDisk();
        } catch (const std::exception&) {
            break;
        }
        const int32_t n = loader->FramesAvailable();
        if (n == 0) break;
        for (int32_t i = 1; i <= n; ++i) Visitor(loader->FrameAt(i));
    }
    return true;
}

}  // namespace morwick::test
