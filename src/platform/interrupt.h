#pragma once
// Files being written that must not outlive an interruption of the program. While a file
// is registered, SIGINT, SIGTERM and SIGHUP first remove it (and its "-journal"
// companion), together with every other file registered at that moment by any thread,
// then end the program as the signal would have. A signal the program was started to
// ignore (SIGHUP under nohup) stays ignored and removes nothing.
#include <string>
#include <vector>

namespace morwick {

// Registers Path for removal on an interrupt; the number returned unregisters it. -1 when
// the path cannot be held (too long to be written anyway, or too many files at once).
int RemoveOnInterrupt(const std::string& Path);
// Ends the registration (the file stays). -1 is ignored.
void KeepOnInterrupt(int Registration);

// A registration that lasts as long as the guard; several guards may live at once, on
// several threads.
class tRemoveOnInterrupt {
public:
    explicit tRemoveOnInterrupt(const std::string& Path);
    ~tRemoveOnInterrupt();
    // One more file to remove with the first.
    void AlsoRemove(const std::string& Path);
    tRemoveOnInterrupt(const tRemoveOnInterrupt&) = delete;
    tRemoveOnInterrupt& operator=(const tRemoveOnInterrupt&) = delete;

private:
    std::vector<int> priv_registrations;
};

}  // namespace morwick
