#include "platform/fileclaim.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/interrupt.h"

namespace morwick {

tFileClaim::tFileClaim(std::string Path, int Descriptor, int Registration)
    : priv_path(std::move(Path)), priv_fd(Descriptor), priv_interruptRegistration(Registration) {}

std::optional<tFileClaim> tFileClaim::priv_Claim(const std::string& LockPath, bool Wait, std::string* Problem) {
    // Registered before the lock file can be made, so that an interrupt while it is being
    // claimed leaves no lock file behind; let go of again when the claim fails.
    const int registration = RemoveOnInterrupt(LockPath);
    const auto fail = [&](int Error) {
        KeepOnInterrupt(registration);
        if (Error != 0 && Problem != nullptr) *Problem = std::strerror(Error);
        return std::nullopt;
    };
    // The holder removes the lock file as it lets go. A lock taken on a file that was
    // removed meanwhile guards nothing: then the claim is tried again on the new file.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const int fd = ::open(LockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) return fail(errno);
        int locked;
        do {
            locked = ::flock(fd, Wait ? LOCK_EX : LOCK_EX | LOCK_NB);
        } while (locked != 0 && errno == EINTR);
        if (locked != 0) {
            const int error = errno;
            ::close(fd);
            return fail(error == EWOULDBLOCK ? 0 : error);
        }
        struct stat held {}, named {};
        if (::fstat(fd, &held) == 0 && ::stat(LockPath.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino)
            return tFileClaim(LockPath, fd, registration);
        ::close(fd);
    }
    return fail(0);
}

std::optional<tFileClaim> tFileClaim::TryClaim(const std::string& LockPath, std::string* Problem) {
    return priv_Claim(LockPath, false, Problem);
}

std::optional<tFileClaim> tFileClaim::Claim(const std::string& LockPath, std::string* Problem) {
    return priv_Claim(LockPath, true, Problem);
}

bool tFileClaim::IsHeld(const std::string& LockPath) {
    const int fd = ::open(LockPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // A shared lock is refused only while someone holds the exclusive one.
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

void tFileClaim::WaitUntilFree(const std::string& LockPath) {
    const int fd = ::open(LockPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    while (::flock(fd, LOCK_SH) != 0 && errno == EINTR) {
    }
    ::close(fd);
}

tFileClaim::tFileClaim(tFileClaim&& o) noexcept
    : priv_path(std::move(o.priv_path)),
      priv_fd(std::exchange(o.priv_fd, -1)),
      priv_interruptRegistration(std::exchange(o.priv_interruptRegistration, -1)) {}

tFileClaim& tFileClaim::operator=(tFileClaim&& o) noexcept {
    if (this != &o) {
        Release();
        priv_path = std::move(o.priv_path);
        priv_fd = std::exchange(o.priv_fd, -1);
        priv_interruptRegistration = std::exchange(o.priv_interruptRegistration, -1);
    }
    return *this;
}

tFileClaim::~tFileClaim() { Release(); }

void tFileClaim::Release() {
    if (priv_fd < 0) return;
    // An interrupt from here on must not remove a lock file of another holder.
    KeepOnInterrupt(std::exchange(priv_interruptRegistration, -1));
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
