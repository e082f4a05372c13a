#pragma once
// A mapped file read while it is cut short (truncated, a ring buffer's oldest file pruned)
// loses its pages past the new end, and a read of them raises SIGBUS; so does a page the
// disk cannot deliver. A guarded mapping survives that: the process-wide handler puts a
// page of zeros where the page was, notes the lowest offset found gone in that mapping,
// counts the cut and lets the read go on. A reader learns of cuts from the count (one
// relaxed load) and takes the noted offset, or the file's current size, as the end of its
// data, so that it reads none of the zeros as data. A SIGBUS anywhere else ends the
// program as it would have without the handler.
#include <atomic>
#include <cstdint>

namespace morwick {

class tMappingGuard {
public:
    static constexpr uint64_t NotCut = UINT64_MAX;
    // Mappings guarded at once: a few per capture file open at a time.
    static constexpr int32_t Capacity = 1024;

    tMappingGuard() = default;  // guards nothing
    // Guards the Length bytes mapped at Base (page-aligned), installing the handler on first
    // use. Guards nothing when Capacity mappings are guarded already.
    tMappingGuard(const void* Base, uint64_t Length);
    ~tMappingGuard() { Release(); }
    tMappingGuard(const tMappingGuard&) = delete;
    tMappingGuard& operator=(const tMappingGuard&) = delete;
    tMappingGuard(tMappingGuard&& Other) noexcept : priv_slot(Other.priv_slot) { Other.priv_slot = -1; }
    tMappingGuard& operator=(tMappingGuard&& Other) noexcept;

    // Ends the guard; before the mapping goes.
    void Release();
    bool Guarding() const { return priv_slot >= 0; }
    // Offset in the mapping of the first page found gone; NotCut while none was.
    uint64_t CutAt() const;

    // Pages found gone in any guarded mapping since the program started.
    static uint32_t Cuts() { return priv_cuts.load(std::memory_order_relaxed); }

private:
    friend struct tMappingFaults;  // the handler's side (mappingguard.cpp)
    static inline std::atomic<uint32_t> priv_cuts{0};
    int32_t priv_slot = -1;
};

}  // namespace morwick
