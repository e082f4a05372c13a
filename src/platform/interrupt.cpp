#include "platform/interrupt.h"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace morwick {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr size_t kMaxPath = PATH_MAX + 16;

// Read by the handler: plain buffers, filled before the handler is armed.
char g_path[kMaxPath];
char g_journal[kMaxPath];
char g_second[kMaxPath];
char g_secondJournal[kMaxPath];
volatile sig_atomic_t g_armed = 0;
struct sigaction g_previous[3];

extern "C" void RemoveAndReraise(int Signal) {
    if (g_armed) {
        ::unlink(g_path);
        ::unlink(g_journal);
        if (g_second[0] != 0) {
            ::unlink(g_second);
            ::unlink(g_secondJournal);
        }
    }
    ::signal(Signal, SIG_DFL);
    ::raise(Signal);
}

}  // namespace

namespace {

// The path and its "-journal" companion into the handler's buffers; false when too long.
bool SetPaths(const std::string& Path, char* Target, char* Journal) {
    if (Path.size() + sizeof("-journal") > kMaxPath) return false;
    std::memcpy(Target, Path.c_str(), Path.size() + 1);
    std::memcpy(Journal, Path.c_str(), Path.size());
    std::memcpy(Journal + Path.size(), "-journal", sizeof("-journal"));
    return true;
}

}  // namespace

tRemoveOnInterrupt::tRemoveOnInterrupt(const std::string& Path) {
    g_armed = 0;
    g_second[0] = 0;
    if (!SetPaths(Path, g_path, g_journal)) return;  // no such path can be written anyway
    struct sigaction action {};
    action.sa_handler = RemoveAndReraise;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < 3; ++i) ::sigaction(kSignals[i], &action, &g_previous[i]);
    g_armed = 1;
}

void tRemoveOnInterrupt::AlsoRemove(const std::string& Path) {
    if (!g_armed) return;
    // The handler must not see a half-written path.
    g_armed = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (!SetPaths(Path, g_second, g_secondJournal)) g_second[0] = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    g_armed = 1;
}

tRemoveOnInterrupt::~tRemoveOnInterrupt() {
    if (!g_armed) return;
    g_armed = 0;
    for (size_t i = 0; i < 3; ++i) ::sigaction(kSignals[i], &g_previous[i], nullptr);
}

}  // namespace morwick
