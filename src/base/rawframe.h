#pragma once
// One captured frame as a loader hands it out: origin in the file, sizes, link type,
// interface, time stamp and the frame's own copy of its captured bytes.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/chunk.h"
#include "base/codes.h"
#include "base/datetime.h"
#include "base/timestamps.h"
#include "platform/guid.h"

namespace morwick {

// The link type of frames whose file names their link layer in a numbering of its own that
// has no LINKTYPE number for it. No format writes it: pcapng's field has 16 bits, pcap's
// link type 26.
inline constexpr uint32_t kUnknownLinkType = 0xFFFF'FFFF;

// Largest number of captured bytes a frame holds.
inline constexpr uint32_t MaxFrameCaptureSize = 65535;
// A full-size frame buffer (for callers that want the Buffer copy).
using tRawBuffer = std::array<uint8_t, 65536>;

enum tTracefileFrameType : uint8_t {
    tftNone, tftUnknown, tftENC, tftCAP, tftPCAP, tftPCAPngSimple, tftPCAPngDeprecated, tftPCAPngEnhanced
};

// The time of a frame as the loaders compute it: AbsoluteTime gives the date, TraceTicks
// (microseconds since midnight of that date, whole days included) the time of day and
// the sub-second part, NanoTicks the nanoseconds below the microsecond.
struct tTimingDetails {
    tDateTime AbsoluteTime;
    int64_t TraceTicks = 0;
    uint16_t NanoTicks = 0;
};

struct tWireDetails {
    uint32_t LinkType = 0;
    uint32_t WireSize = 0;
    uint32_t CaptureSize = 0;
    uint32_t InterfaceID = 0;
    tGUID LinkID;
    uint64_t Dropped = 0;
    tFrameFlags FrameFlags;
    tTracefileFrameType FrameType = tftUnknown;
};

// A tick count split into whole days and the time of day.
struct tDeltaTickTime {
    int64_t deltaDay = 0;
    int64_t iHour = 0;
    int64_t iMin = 0;
    int64_t iSec = 0;
    int64_t iMicSec = 0;
    bool operator==(const tDeltaTickTime&) const = default;
};

// Splits microsecond ticks; negative ticks give all parts 0 (and a debug-log line when
// LogNegative is set).
tDeltaTickTime SplitTicks(int64_t Ticks, bool LogNegative = false);

// A reference-counted block of frame bytes. A frame refers to the block its bytes lie in;
// the block is freed when its last holder lets go, so a frame stays valid however long
// its owner keeps it, whoever made it.
class alignas(16) tFrameBytesBlock {
public:
    // A block with room for Capacity bytes, held once (by the caller).
    static tFrameBytesBlock* Create(uint32_t Capacity);
    void AddRef() { priv_refs.fetch_add(1, std::memory_order_relaxed); }
    void Release() {
        if (priv_refs.fetch_sub(1, std::memory_order_acq_rel) == 1) Destroy(this);
    }
    // True when the caller holds the only reference (no frame uses the block).
    bool SoleHolder() const { return priv_refs.load(std::memory_order_acquire) == 1; }
    uint8_t* Bytes() { return reinterpret_cast<uint8_t*>(this + 1); }
    uint32_t Capacity() const { return priv_capacity; }

private:
    friend class tFrameByteArena;
    explicit tFrameBytesBlock(uint32_t Capacity) : priv_capacity(Capacity) {}
    static void Destroy(tFrameBytesBlock* Block);

    std::atomic<uint32_t> priv_refs{1};
    uint32_t priv_capacity;
    uint32_t priv_used = 0;  // bytes handed out, when the block belongs to an arena
};

// One reference to a block: moves hand it over, destruction releases it.
class tFrameBytesRef {
public:
    tFrameBytesRef() = default;
    explicit tFrameBytesRef(tFrameBytesBlock* Block) : priv_block(Block) {}
    tFrameBytesRef(tFrameBytesRef&& o) noexcept : priv_block(o.priv_block) { o.priv_block = nullptr; }
    tFrameBytesRef& operator=(tFrameBytesRef&& o) noexcept {
        if (this != &o) {
            reset();
            priv_block = o.priv_block;
            o.priv_block = nullptr;
        }
        return *this;
    }
    tFrameBytesRef(const tFrameBytesRef&) = delete;
    tFrameBytesRef& operator=(const tFrameBytesRef&) = delete;
    ~tFrameBytesRef() { reset(); }
    void reset() {
        if (priv_block != nullptr) priv_block->Release();
        priv_block = nullptr;
    }
    tFrameBytesBlock* get() const { return priv_block; }

private:
    tFrameBytesBlock* priv_block = nullptr;
};

// Hands out room for frame bytes from large shared blocks, so that a loader does not
// allocate once per frame. A block whose frames are all gone is used again; blocks still
// used by frames stay alive through their frames, also after the arena is gone.
class tFrameByteArena {
public:
    static constexpr uint32_t BlockSize = uint32_t{512} << 10;
    // Full blocks the arena keeps for reuse at most; beyond that it lets go of them (the
    // ones frames still use live on with their frames).
    static constexpr size_t MaxRetiredBlocks = 64;

    tFrameByteArena() = default;
    tFrameByteArena(const tFrameByteArena&) = delete;
    tFrameByteArena& operator=(const tFrameByteArena&) = delete;
    ~tFrameByteArena();

    // Room for Size (1 to BlockSize) bytes; Holder receives a reference to their block.
    uint8_t* Allocate(uint32_t Size, tFrameBytesRef& Holder);
    // Blocks the arena holds (the one being filled included).
    size_t BlocksHeld() const { return priv_retired.size() + (priv_current != nullptr ? 1 : 0); }

private:
    void NextBlock();

    tFrameBytesBlock* priv_current = nullptr;
    std::vector<tFrameBytesBlock*> priv_retired;
};

class tRawFrame {
public:
    // Copies min(CaptureSize, 65535) bytes from FrameBuffer; bytes the buffer does not
    // hold are zero. Loaders pass the bytes straight from the mapped file and their arena
    // (the copy goes into a shared block); without an arena the frame gets a block of
    // its own.
    tRawFrame(const tTimingDetails& TimeDetails, const tWireDetails& WireDetails,
              const tFileFrameLocation& FilePosition, std::span<const uint8_t> FrameBuffer,
              bool DoNotInitRawBuffer = true, tFrameByteArena* Arena = nullptr);
    // Reads the captured bytes in place: FrameBuffer holds all of them (min(CaptureSize,
    // 65535); tAssertionError otherwise) and stays valid as long as the frame is used, which
    // the caller sees to (a loader reading in place lends its mapped view). A copy of the
    // frame has bytes of its own.
    struct tInPlace {};
    tRawFrame(tInPlace, const tTimingDetails& TimeDetails, const tWireDetails& WireDetails,
              const tFileFrameLocation& FilePosition, std::span<const uint8_t> FrameBuffer);
    // A copy with optionally a forced wire size and a smaller captured size (0 = keep).
    // The filter label, the stored CRC, the cached MD5 hash and the buffer-init flag are
    // not copied.
    // The copy's bytes are its own (never in an arena block).
    tRawFrame(const tRawFrame& CopyFromFrame, uint32_t ForceWireSize = 0, uint32_t ForceCaptureSize = 0);
    tRawFrame(tRawFrame&&) noexcept = default;
    tRawFrame& operator=(const tRawFrame&) = delete;
    tRawFrame& operator=(tRawFrame&&) noexcept = default;
    ~tRawFrame() = default;

    // Bounded little-endian reads of the captured bytes. Out of range (or after
    // DiscardFrameData): tAssertionError "Invalid offset <Offset>, frame only has
    // <wCaptureSize> captured bytes (tRawFrame.getByte)" (.getWord, .getLongWord).
    uint8_t getByte(int32_t Offset) const;
    uint16_t getWord(int32_t Offset) const;
    uint32_t getLongWord(int32_t Offset) const;

    // A copy of Length bytes from FromOffset (0 = up to the end), cut at the captured
    // size; empty when nothing is left or FromOffset lies outside the bytes.
    tFrameChunk FrameDataAsChunk(int32_t FromOffset, int32_t Length) const;

    bool FrameDataIsEqualTo(const tRawFrame& CompareFrame) const;
    bool isEqualTo(const tRawFrame& CompareFrame) const;
    bool operator==(const tRawFrame& o) const { return isEqualTo(o); }

    void UpdateTimestamp(const tFrameTimeStamp& NewTimestamp);
    void DiscardFrameData();

    // The stored frame check sequence, or the CRC-32 of all captured bytes but the last
    // four with its bytes reversed (comparable with an FCS read big-endian).
    uint32_t CRC32() const;
    void SetCRC32(uint32_t value) { lwCRC32 = value; }
    // MD5 of the captured bytes, 32 upper-case hex digits, computed once.
    std::string_view MD5Hash() const;

    // Fills Buffer: zeroed unless the frame was created with DoNotInitRawBuffer, then
    // the captured bytes from offset 0.
    void Buffer(tRawBuffer& out) const;

    int64_t Ticks() const { return i64Ticks; }
    int32_t TracefileID() const { return iTracefileIndex; }
    int32_t OriginalTracefileID() const { return iOriginalTracefileIndex; }
    uint64_t FileFrameID() const { return iFileFrameIndex; }
    tFileFrameLocation FilePosition() const {
        return tFileFrameLocation{iTracefileIndex, static_cast<int64_t>(iFileFrameIndex), iFileOffset};
    }
    uint32_t FrameSize() const { return wCaptureSize; }
    uint32_t WireSize() const { return wWireSize; }
    void SetWireSize(uint32_t value) { wWireSize = value; }
    int64_t FileOffset() const { return iFileOffset; }
    tDeltaTickTime TickTime() const { return SplitTicks(i64Ticks); }
    const tFrameTimeStamp& Timestamp() const { return FrameTimestamp; }
    uint32_t LinkType() const { return lwLinkType; }
    uint32_t InterfaceID() const { return InterfaceIndex; }
    void SetInterfaceID(uint32_t value) { InterfaceIndex = value; }
    const tFrameFlags& FrameFlags() const { return priv_FrameFlags; }
    tTracefileFrameType FrameFileType() const { return FrameType; }
    void SetFrameFileType(tTracefileFrameType value) { FrameType = value; }
    uint64_t DropCount() const { return iDropped; }
    uint8_t BufferFlags() const { return bBufferFlags; }
    // Whether the bytes are read in place from a buffer the frame does not hold.
    bool ReadsInPlace() const { return pFrameData != nullptr && priv_bytes.get() == nullptr; }
    // The captured bytes; null after DiscardFrameData or for an empty frame.
    const uint8_t* Data() const { return pFrameData; }
    std::span<const uint8_t> Bytes() const {
        return pFrameData ? std::span<const uint8_t>(pFrameData, wCaptureSize) : std::span<const uint8_t>();
    }
    std::vector<std::string>& Commentlist() { return priv_Extras().Comments; }
    const std::vector<std::string>& Commentlist() const;
    void SetCommentlist(std::vector<std::string> value);
    const tGUID& InterfaceLinkID() const { return priv_InterfaceLinkID; }
    void SetInterfaceLinkID(const tGUID& value) { priv_InterfaceLinkID = value; }
    const std::string& FilterLabel() const;
    void SetFilterLabel(std::string value);

private:
    // Everything but the bytes.
    tRawFrame(const tTimingDetails& TimeDetails, const tWireDetails& WireDetails,
              const tFileFrameLocation& FilePosition, bool DoNotInitRawBuffer);
    // A frame time before its date's midnight: logged, and taken as the midnight.
    [[gnu::cold, gnu::noinline]] static void NoteNegativeTicks(int64_t Ticks);
    static constexpr int64_t MicrosecondsPerSecond = 1'000'000;
    static constexpr int64_t MicrosecondsPerDay = 86'400 * MicrosecondsPerSecond;
    [[noreturn]] void RaiseInvalidOffset(int32_t Offset, const char* Routine) const;
    bool InRange(int32_t Offset, uint32_t Size) const {
        return pFrameData && Offset >= 0 && static_cast<uint64_t>(Offset) + Size <= wCaptureSize;
    }

    // What few frames carry lives out of line, so that a frame is cheap to make and move.
    struct tExtras {
        std::string FilterLabel;
        std::vector<std::string> Comments;
        std::array<char, 32> MD5Hash{};
        bool MD5Cached = false;
    };
    tExtras& priv_Extras() const;

    uint64_t iFileFrameIndex = 0;
    int64_t iFileOffset = 0;
    int64_t i64Ticks = 0;
    uint64_t iDropped = 0;
    tFrameTimeStamp FrameTimestamp;
    const uint8_t* pFrameData = nullptr;  // inside priv_bytes' block, or lent (no block)
    tFrameBytesRef priv_bytes;
    mutable std::unique_ptr<tExtras> priv_extras;
    tGUID priv_InterfaceLinkID;
    int32_t iOriginalTracefileIndex = 0;
    int32_t iTracefileIndex = 0;
    uint32_t lwLinkType = 0;
    uint32_t wCaptureSize = 0;
    uint32_t wWireSize = 0;
    uint32_t InterfaceIndex = 0;
    uint32_t lwCRC32 = 0;
    tFrameFlags priv_FrameFlags;
    uint8_t bBufferFlags = 0;
    tTracefileFrameType FrameType = tftUnknown;
    bool priv_donotinitrawbuffer = false;
};

// Here rather than with the other constructors, so that a loader building a frame per
// record has it inline.
inline tRawFrame::tRawFrame(const tTimingDetails& TimeDetails, const tWireDetails& WireDetails,
                            const tFileFrameLocation& FilePosition, bool DoNotInitRawBuffer)
    : iFileFrameIndex(static_cast<uint64_t>(FilePosition.FileFrameIndex)),
      iFileOffset(FilePosition.FileOffset),
      i64Ticks(TimeDetails.TraceTicks),
      iDropped(WireDetails.Dropped),
      priv_InterfaceLinkID(WireDetails.LinkID),
      iOriginalTracefileIndex(FilePosition.FileIndex),
      iTracefileIndex(FilePosition.FileIndex),
      lwLinkType(WireDetails.LinkType),
      wCaptureSize(std::min(WireDetails.CaptureSize, MaxFrameCaptureSize)),
      wWireSize(WireDetails.WireSize),
      InterfaceIndex(WireDetails.InterfaceID),
      priv_FrameFlags(WireDetails.FrameFlags),
      FrameType(WireDetails.FrameType),
      priv_donotinitrawbuffer(DoNotInitRawBuffer) {
    // The date comes from AbsoluteTime (plus the whole days in the ticks), the time of
    // day and the sub-second part from the ticks.
    int64_t days = 0, secondOfDay = 0, microseconds = 0;
    if (i64Ticks >= 0) [[likely]] {
        int64_t ofDay = i64Ticks;
        if (ofDay >= MicrosecondsPerDay) [[unlikely]] {  // loaders give a time of day: whole days are rare
            days = ofDay / MicrosecondsPerDay;
            ofDay -= days * MicrosecondsPerDay;
        }
        secondOfDay = ofDay / MicrosecondsPerSecond;
        microseconds = ofDay - secondOfDay * MicrosecondsPerSecond;
    } else {
        NoteNegativeTicks(i64Ticks);  // all parts count as 0
    }
    const tDateTime day = TimeDetails.AbsoluteTime.AddDays(days).DateOnly();
    FrameTimestamp.datetime = day.AddSeconds(secondOfDay);
    FrameTimestamp.nanoseconds = static_cast<int32_t>(microseconds * 1000 + TimeDetails.NanoTicks);
}

}  // namespace morwick
