#pragma once
// A claim on a piece of work shared by several processes, possibly on several machines
// sharing a file system: an exclusive lock on a lock file. The lock dies with its process
// (also when the process is killed), so work claimed by a process that ended is free again.
#include <optional>
#include <string>

namespace morwick {

class tFileClaim {
public:
    // Claims LockPath (created when missing); nothing when another holder has it.
    static std::optional<tFileClaim> TryClaim(const std::string& LockPath);

    tFileClaim(tFileClaim&& o) noexcept;
    tFileClaim& operator=(tFileClaim&& o) noexcept;
    tFileClaim(const tFileClaim&) = delete;
    tFileClaim& operator=(const tFileClaim&) = delete;
    // Removes the lock file and lets go of the lock.
    ~tFileClaim();

    const std::string& Path() const { return priv_path; }

private:
    tFileClaim(std::string Path, int Descriptor) : priv_path(std::move(Path)), priv_fd(Descriptor) {}
    void Release();

    std::string priv_path;
    int priv_fd = -1;
};

// A name part that no other writer uses at the same time: host name and process id.
const std::string& WriterTag();

}  // namespace morwick
