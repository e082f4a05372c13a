#pragma once
// A read-only memory-mapped view of a whole file. Capture files are read in place from
// the view; offsets and sizes are 64-bit so files of any size are covered. The view is
// guarded (tMappingGuard): when the file is cut short while it is mapped, a read of a page
// it lost finds zeros instead of ending the program, and CutAt says where that happened.
#include <cstdint>
#include <span>
#include <string>

#include "platform/mappingguard.h"

namespace morwick {

enum class tMapResult : uint8_t {
    mrOK,          // mapped (an empty file gives an empty view)
    mrNotFound,    // no such file
    mrOpenFailed,  // exists but cannot be opened for reading
    mrMapFailed,   // opened, but the view could not be created (a directory, a device, ...)
};

class tMappedFile {
public:
    tMappedFile() = default;
    ~tMappedFile();
    tMappedFile(const tMappedFile&) = delete;
    tMappedFile& operator=(const tMappedFile&) = delete;
    tMappedFile(tMappedFile&& other) noexcept;
    tMappedFile& operator=(tMappedFile&& other) noexcept;

    // Maps the whole file read-only with a sequential-access hint. A view already open is
    // closed first.
    tMapResult Open(const std::string& path);
    void Close();

    bool IsOpen() const { return priv_open; }
    // The file's size when it was mapped: the view's size.
    uint64_t Size() const { return priv_size; }
    // The file's size now (it may have been cut short, or have grown, since it was mapped);
    // Size() when it cannot be told. A system call: asked now and then, not per record.
    uint64_t CurrentSize() const;
    // Offset of the first page of the view that a read found gone (the file was cut short
    // before it, or the disk could not deliver it); tMappingGuard::NotCut while none was.
    uint64_t CutAt() const { return priv_guard.CutAt(); }
    // How far the view can be read now: its size, lowered to the file's current size and to
    // the first page found gone. A system call, like CurrentSize.
    uint64_t ReadableSize() const;
    // Start of the view; null when nothing is mapped (also for an empty file).
    const uint8_t* Data() const { return priv_data; }
    std::span<const uint8_t> View() const { return {priv_data, static_cast<size_t>(priv_size)}; }
    // The bytes before Offset are done with: their pages leave the process's resident set,
    // so a front-to-back reader holds only what it still reads. The view stays valid: a
    // page touched again is read back from the file. Pages go in whole ReleaseAlignment
    // blocks once at least Step bytes are pending (or at the end of the file): by default
    // ReleaseStep, so that the kernel works in few large steps; a caller that must not be
    // kept long asks for smaller ones.
    void ReleaseBefore(uint64_t Offset, uint64_t Step = ReleaseStep);
    static constexpr uint64_t ReleaseStep = uint64_t{16} << 20;
    static constexpr uint64_t ReleaseAlignment = uint64_t{2} << 20;
    // Maps the view's pages of Length bytes from Offset into the process now, as reading
    // them would (the page cache reads in what it does not hold yet), so that a reader
    // finds them mapped. Meant for another thread than the reader's, beside it.
    void MapAhead(uint64_t Offset, uint64_t Length) const;
    // Bytes at the start of the view released so far.
    uint64_t Released() const { return priv_released; }
    // The system's page size: the unit in which a view is mapped, released or cut.
    static uint64_t PageSize();
    // Last-write time of the file as UTC milliseconds since 1970-01-01.
    int64_t ModifiedUnixMs() const { return priv_mtimeMs; }

private:
    const uint8_t* priv_data = nullptr;
    uint64_t priv_size = 0;
    int64_t priv_mtimeMs = 0;
    uint64_t priv_released = 0;  // bytes at the start of the view already released
    bool priv_open = false;
    // Kept open for CurrentSize (the view itself needs no descriptor).
    int priv_fd = -1;
    tMappingGuard priv_guard;
};

}  // namespace morwick
