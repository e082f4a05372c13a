#include "platform/interrupt.h"

#include <limits.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>

namespace morwick {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr size_t kSignalCount = std::size(kSignals);
constexpr size_t kMaxPath = PATH_MAX + 16;
constexpr char kJournal[] = "-journal";
// Files registered at once: a few per file being scanned (the partial database, its side
// database and the claim), for as many files as are scanned at once.
constexpr size_t kSlots = 256;

// A slot is free, being filled by its owner, or armed (read by the handler).
enum : int { slotFree = 0, slotFilling = 1, slotArmed = 2 };

struct tSlot {
    std::atomic<int> State{slotFree};
    char Path[kMaxPath];
};

std::array<tSlot, kSlots> g_slots;

// The handlers are in place while at least one file is registered.
std::mutex g_installMutex;
int g_registered = 0;
struct sigaction g_previous[kSignalCount];
bool g_installed[kSignalCount] = {};

// Removes every armed file and its journal; true when any was armed.
bool RemoveArmed() {
    char journal[kMaxPath + sizeof kJournal];
    bool any = false;
    for (tSlot& slot : g_slots) {
        if (slot.State.load(std::memory_order_acquire) != slotArmed) continue;
        any = true;
        ::unlink(slot.Path);
        const size_t length = ::strlen(slot.Path);
        std::memcpy(journal, slot.Path, length);
        std::memcpy(journal + length, kJournal, sizeof kJournal);
        ::unlink(journal);
    }
    return any;
}

extern "C" void RemoveAndReraise(int Signal) {
    // Other threads go on until the program ends and may create a registered file just
    // after it was removed (a side database being opened): a second pass a moment later
    // takes those too.
    if (RemoveArmed()) {
        const struct timespec moment {0, 20'000'000};
        ::nanosleep(&moment, nullptr);
        RemoveArmed();
    }
    for (size_t i = 0; i < kSignalCount; ++i)
        if (kSignals[i] == Signal && g_installed[i]) ::sigaction(Signal, &g_previous[i], nullptr);
    ::raise(Signal);
}

void Install() {
    struct sigaction action {};
    action.sa_handler = RemoveAndReraise;
    sigemptyset(&action.sa_mask);
    // While the files go, a second signal waits.
    for (const int signal : kSignals) sigaddset(&action.sa_mask, signal);
    for (size_t i = 0; i < kSignalCount; ++i) {
        struct sigaction previous {};
        if (::sigaction(kSignals[i], nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) continue;
        g_previous[i] = previous;
        g_installed[i] = ::sigaction(kSignals[i], &action, nullptr) == 0;
    }
}

void Uninstall() {
    for (size_t i = 0; i < kSignalCount; ++i) {
        if (g_installed[i]) ::sigaction(kSignals[i], &g_previous[i], nullptr);
        g_installed[i] = false;
    }
}

}  // namespace

int RemoveOnInterrupt(const std::string& Path) {
    if (Path.empty() || Path.size() + 1 > kMaxPath) return -1;
    for (size_t i = 0; i < kSlots; ++i) {
        int expected = slotFree;
        if (!g_slots[i].State.compare_exchange_strong(expected, slotFilling)) continue;
        std::memcpy(g_slots[i].Path, Path.c_str(), Path.size() + 1);
        {
            const std::lock_guard lock(g_installMutex);
            if (g_registered++ == 0) Install();
        }
        g_slots[i].State.store(slotArmed, std::memory_order_release);
        return static_cast<int>(i);
    }
    return -1;
}

void KeepOnInterrupt(int Registration) {
    if (Registration < 0 || static_cast<size_t>(Registration) >= kSlots) return;
    tSlot& slot = g_slots[static_cast<size_t>(Registration)];
    if (slot.State.load() != slotArmed) return;
    // Out of the handler's sight before the slot can be filled anew.
    slot.State.store(slotFilling, std::memory_order_release);
    {
        const std::lock_guard lock(g_installMutex);
        if (--g_registered == 0) Uninstall();
    }
    slot.State.store(slotFree, std::memory_order_release);
}

tRemoveOnInterrupt::tRemoveOnInterrupt(const std::string& Path) { AlsoRemove(Path); }

void tRemoveOnInterrupt::AlsoRemove(const std::string& Path) {
    const int registration = RemoveOnInterrupt(Path);
    if (registration >= 0) priv_registrations.push_back(registration);
}

tRemoveOnInterrupt::~tRemoveOnInterrupt() {
    for (const int registration : priv_registrations) KeepOnInterrupt(registration);
}

}  // namespace morwick
