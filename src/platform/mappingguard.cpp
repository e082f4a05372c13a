#include "platform/mappingguard.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <mutex>

namespace morwick {
namespace {

// A slot is free (0), being filled or emptied by its owner (Busy), or holds the start of a
// guarded mapping, which is never 0 nor Busy (mappings start on a page boundary).
constexpr uintptr_t Busy = 1;

struct tSlot {
    std::atomic<uintptr_t> Base{0};
    std::atomic<uint64_t> Length{0};
    std::atomic<uint64_t> CutAt{tMappingGuard::NotCut};
};

std::array<tSlot, tMappingGuard::Capacity> g_slots;
uintptr_t g_page = 4096;
struct sigaction g_previous {};
std::once_flag g_installed;

static_assert(std::atomic<uintptr_t>::is_always_lock_free && std::atomic<uint64_t>::is_always_lock_free,
              "the handler reads the slots without locks");

}  // namespace

struct tMappingFaults {
    // Runs on the thread whose read found no page. Only async-signal-safe work: atomics,
    // and the mmap system call itself (not its library wrapper, which a sanitizer may wrap).
    static void Handle(int Signal, siginfo_t* Info, void* Context) {
        const int savedErrno = errno;
        // A read that found no page (a signal sent by kill or raise has si_code <= 0; a
        // misaligned access is no lost page).
        if (Info != nullptr && Info->si_code > 0 && Info->si_code != BUS_ADRALN) {
            const uintptr_t address = reinterpret_cast<uintptr_t>(Info->si_addr);
            for (tSlot& slot : g_slots) {
                const uintptr_t base = slot.Base.load(std::memory_order_acquire);
                if (base <= Busy || address < base || address - base >= slot.Length.load(std::memory_order_relaxed))
                    continue;
                const uintptr_t page = address & ~(g_page - 1);
                const long zeros = ::syscall(SYS_mmap, page, g_page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED,
                                             -1, 0);
                if (static_cast<uintptr_t>(zeros) != page) break;  // no page put there: as if unguarded
                const uint64_t offset = page - base;
                uint64_t cut = slot.CutAt.load(std::memory_order_relaxed);
                while (offset < cut && !slot.CutAt.compare_exchange_weak(cut, offset, std::memory_order_relaxed)) {
                }
                tMappingGuard::priv_cuts.fetch_add(1, std::memory_order_release);
                errno = savedErrno;
                return;  // the read runs again and finds the zeros
            }
        }
        // Not a guarded mapping: the action before ours takes over. A fault of the processor
        // comes again as the read runs again; a sent signal is sent again.
        ::sigaction(SIGBUS, &g_previous, nullptr);
        if (Info == nullptr || Info->si_code <= 0) ::raise(Signal);
        static_cast<void>(Context);
        errno = savedErrno;
    }

    static void Install() {
        g_page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
        struct sigaction action {};
        action.sa_sigaction = &Handle;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGBUS, &action, &g_previous);
    }
};

tMappingGuard::tMappingGuard(const void* Base, uint64_t Length) {
    const uintptr_t base = reinterpret_cast<uintptr_t>(Base);
    if (base <= Busy || Length == 0) return;
    std::call_once(g_installed, &tMappingFaults::Install);
    for (size_t i = 0; i < g_slots.size(); ++i) {
        uintptr_t expected = 0;
        if (!g_slots[i].Base.compare_exchange_strong(expected, Busy, std::memory_order_acquire)) continue;
        g_slots[i].Length.store(Length, std::memory_order_relaxed);
        g_slots[i].CutAt.store(NotCut, std::memory_order_relaxed);
        g_slots[i].Base.store(base, std::memory_order_release);
        priv_slot = static_cast<int32_t>(i);
        return;
    }
}

tMappingGuard& tMappingGuard::operator=(tMappingGuard&& Other) noexcept {
    if (this != &Other) {
        Release();
        priv_slot = Other.priv_slot;
        Other.priv_slot = -1;
    }
    return *this;
}

void tMappingGuard::Release() {
    if (priv_slot < 0) return;
    g_slots[static_cast<size_t>(priv_slot)].Base.store(0, std::memory_order_release);
    priv_slot = -1;
}

uint64_t tMappingGuard::CutAt() const {
    if (priv_slot < 0) return NotCut;
    return g_slots[static_cast<size_t>(priv_slot)].CutAt.load(std::memory_order_acquire);
}

}  // namespace morwick
