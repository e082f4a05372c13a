#include "platform/mappedfile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>

namespace morwick {

tMappedFile::~tMappedFile() { Close(); }

tMappedFile::tMappedFile(tMappedFile&& other) noexcept
    : priv_data(std::exchange(other.priv_data, nullptr)),
      priv_size(std::exchange(other.priv_size, 0)),
      priv_mtimeMs(std::exchange(other.priv_mtimeMs, 0)),
      priv_released(std::exchange(other.priv_released, 0)),
      priv_open(std::exchange(other.priv_open, false)),
      priv_fd(std::exchange(other.priv_fd, -1)),
      priv_guard(std::move(other.priv_guard)) {}

tMappedFile& tMappedFile::operator=(tMappedFile&& other) noexcept {
    if (this != &other) {
        Close();
        priv_data = std::exchange(other.priv_data, nullptr);
        priv_size = std::exchange(other.priv_size, 0);
        priv_mtimeMs = std::exchange(other.priv_mtimeMs, 0);
        priv_released = std::exchange(other.priv_released, 0);
        priv_open = std::exchange(other.priv_open, false);
        priv_fd = std::exchange(other.priv_fd, -1);
        priv_guard = std::move(other.priv_guard);
    }
    return *this;
}

tMapResult tMappedFile::Open(const std::string& path) {
    Close();
    // Non-blocking, so that a named pipe is turned down below instead of waiting for a writer.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? tMapResult::mrNotFound : tMapResult::mrOpenFailed;

    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return tMapResult::mrMapFailed;
    }
    priv_size = static_cast<uint64_t>(st.st_size);
    priv_mtimeMs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;

    if (priv_size > 0) {
        void* p = ::mmap(nullptr, static_cast<size_t>(priv_size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (p == MAP_FAILED) {
            ::close(fd);
            priv_size = 0;
            priv_mtimeMs = 0;
            return tMapResult::mrMapFailed;
        }
        // Frames are read front to back once; let the kernel read ahead generously.
        ::madvise(p, static_cast<size_t>(priv_size), MADV_SEQUENTIAL);
        priv_data = static_cast<const uint8_t*>(p);
        priv_guard = tMappingGuard(p, priv_size);
    }
    priv_fd = fd;
    priv_open = true;
    return tMapResult::mrOK;
}

uint64_t tMappedFile::PageSize() {
    static const uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
    return page;
}

uint64_t tMappedFile::CurrentSize() const {
    struct stat st {};
    if (priv_fd < 0 || ::fstat(priv_fd, &st) != 0 || st.st_size < 0) return priv_size;
    return static_cast<uint64_t>(st.st_size);
}

uint64_t tMappedFile::ReadableSize() const {
    return std::min({priv_size, CurrentSize(), priv_guard.CutAt()});
}

void tMappedFile::ReleaseBefore(uint64_t Offset, uint64_t Step) {
    if (priv_data == nullptr) return;
    const uint64_t page = PageSize();
    uint64_t end;
    if (Offset >= priv_size) {
        end = (priv_size + page - 1) / page * page;  // the whole view
    } else {
        // Block boundaries in memory, where the kernel's large pages begin.
        const uint64_t start = reinterpret_cast<uintptr_t>(priv_data);
        const uint64_t boundary = (start + Offset) / ReleaseAlignment * ReleaseAlignment;
        if (boundary <= start) return;
        end = boundary - start;
        if (end < priv_released + Step) return;
    }
    if (end <= priv_released) return;
    ::madvise(const_cast<uint8_t*>(priv_data) + priv_released, static_cast<size_t>(end - priv_released),
              MADV_DONTNEED);
    priv_released = end;
}

void tMappedFile::MapAhead(uint64_t Offset, uint64_t Length) const {
    if (priv_data == nullptr || Offset >= priv_size) return;
    const uint64_t page = PageSize();
    const uint64_t from = Offset / page * page;
    const uint64_t to = Offset + std::min(Length, priv_size - Offset);
#ifdef MADV_POPULATE_READ
    // Fails on pages the file no longer has (it was cut short meanwhile): those are left
    // to the reader's own checks. Only a kernel without it (before 5.14) says EINVAL.
    if (::madvise(const_cast<uint8_t*>(priv_data) + from, static_cast<size_t>(to - from), MADV_POPULATE_READ) == 0 ||
        errno != EINVAL)
        return;
#endif
    // A read of a byte per page maps it.
    const volatile uint8_t* bytes = priv_data;
    for (uint64_t at = from; at < to; at += page) static_cast<void>(bytes[at]);
}

void tMappedFile::Close() {
    // The guard goes before the view: its range may be mapped anew by anyone afterwards.
    priv_guard.Release();
    if (priv_data != nullptr) ::munmap(const_cast<uint8_t*>(priv_data), static_cast<size_t>(priv_size));
    if (priv_fd >= 0) ::close(priv_fd);
    priv_fd = -1;
    priv_data = nullptr;
    priv_size = 0;
    priv_mtimeMs = 0;
    priv_released = 0;
    priv_open = false;
}

}  // namespace morwick
