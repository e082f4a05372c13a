#include "platform/fileclaim.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <utility>

namespace morwick {

std::optional<tFileClaim> tFileClaim::TryClaim(const std::string& LockPath) {
    // The holder removes the lock file as it lets go. A lock taken on a file that was
    // removed meanwhile guards nothing: then the claim is tried again on the new file.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const int fd = ::open(LockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) return std::nullopt;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            return std::nullopt;
        }
        struct stat held {}, named {};
        if (::fstat(fd, &held) == 0 && ::stat(LockPath.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino)
            return tFileClaim(LockPath, fd);
        ::close(fd);
    }
    return std::nullopt;
}

tFileClaim::tFileClaim(tFileClaim&& o) noexcept
    : priv_path(std::move(o.priv_path)), priv_fd(std::exchange(o.priv_fd, -1)) {}

tFileClaim& tFileClaim::operator=(tFileClaim&& o) noexcept {
    if (this != &o) {
        Release();
        priv_path = std::move(o.priv_path);
        priv_fd = std::exchange(o.priv_fd, -1);
    }
    return *this;
}

tFileClaim::~tFileClaim() { Release(); }

void tFileClaim::Release() {
    if (priv_fd < 0) return;
    // Removed while still locked, so that no other process locks the old file meanwhile.
    ::unlink(priv_path.c_str());
    ::close(priv_fd);
    priv_fd = -1;
}

const std::string& WriterTag() {
    static const std::string tag = [] {
        std::array<char, 256> host{};
        if (::gethostname(host.data(), host.size() - 1) != 0) host[0] = '\0';
        std::string name(host.data());
        for (char& c : name)
            if (c == '/' || c == '\\' || c == ' ') c = '_';
        return (name.empty() ? std::string("host") : name) + "-" + std::to_string(::getpid());
    }();
    return tag;
}

}  // namespace morwick
