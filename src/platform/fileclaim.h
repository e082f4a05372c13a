#pragma once
// A claim on a piece of work shared by several processes, possibly on several machines
// sharing a file system: an exclusive lock on a lock file. The lock dies with its process
// (also when the process is killed), so work claimed by a process that ended is free again.
// An interrupt of the program (Ctrl+C, SIGTERM) removes the lock files it holds.
#include <optional>
#include <string>

namespace morwick {

class tFileClaim {
public:
    // Claims LockPath (created when missing); nothing when another holder has it. When the
    // lock file cannot be made or locked at all (a folder without write access), Problem
    // gets the system's reason and nothing is claimed either.
    static std::optional<tFileClaim> TryClaim(const std::string& LockPath, std::string* Problem = nullptr);
    // Claims LockPath, waiting as long as another holder has it; nothing (with the
    // system's reason in Problem) when the lock file cannot be made or locked.
    static std::optional<tFileClaim> Claim(const std::string& LockPath, std::string* Problem = nullptr);
    // True when a holder has LockPath now (another process, or another claim of this one).
    static bool IsHeld(const std::string& LockPath);
    // Waits until no holder has LockPath (at once when there is no such file).
    static void WaitUntilFree(const std::string& LockPath);

    tFileClaim(tFileClaim&& o) noexcept;
    tFileClaim& operator=(tFileClaim&& o) noexcept;
    tFileClaim(const tFileClaim&) = delete;
    tFileClaim& operator=(const tFileClaim&) = delete;
    // Removes the lock file and lets go of the lock.
    ~tFileClaim();

    const std::string& Path() const { return priv_path; }

private:
    tFileClaim(std::string Path, int Descriptor, int Registration);
    static std::optional<tFileClaim> priv_Claim(const std::string& LockPath, bool Wait, std::string* Problem);
    void Release();

    std::string priv_path;
    int priv_fd = -1;
    int priv_interruptRegistration = -1;
};

// A name part that no other writer uses at the same time: host name and process id.
const std::string& WriterTag();

}  // namespace morwick
