/*
 * Manages the storage of captured frame bytes and the frame operations over it. A block is a
 * reference-counted header with its bytes right after it; the arena carves frames from 512 KiB
 * blocks and reuses a retired block once only the arena still holds it. Each frame keeps a
 * tFrameBytesRef, so its bytes outlive the arena. The tRawFrame constructors place bytes in an
 * arena block or in a block of their own, or lend them in place; the byte accessors are
 * bounds-checked, and rarely used data is created lazily.
 */
#include "base/rawframe.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstring>

#include <fmt/format.h>
#include <sanitizer/asan_interface.h>

#include "base/checksums.h"
#include "base/errors.h"
#include "platform/md5.h"

namespace morwick {

namespace {

constexpr int64_t MicrosecondsPerSecond = 1'000'000;
constexpr int64_t MicrosecondsPerMinute = 60 * MicrosecondsPerSecond;
constexpr int64_t MicrosecondsPerHour = 60 * MicrosecondsPerMinute;
constexpr int64_t MicrosecondsPerDay = 24 * MicrosecondsPerHour;

// Size bytes at Target holding the first bytes of Source; what Source lacks is zero.
void FillBytes(uint8_t* Target, std::span<const uint8_t> Source, uint32_t Size) {
    // Source of 10 bytes and Size 16: 10 are copied and 6 zeroed.
    const size_t available = std::min<size_t>(Source.size(), Size);
    if (available > 0) std::memcpy(Target, Source.data(), available);
    if (available < Size) std::memset(Target + available, 0, Size - available);
}

// Room for Size bytes: in an arena block when there is an arena, else in a block of the
// frame's own. Null (and no block) for an empty frame.
uint8_t* PlaceBytes(uint32_t Size, tFrameByteArena* Arena, tFrameBytesRef& Holder) {
    // Holder is left as it was for an empty frame.
    if (Size == 0) return nullptr;
    if (Arena != nullptr) return Arena->Allocate(Size, Holder);
    Holder = tFrameBytesRef(tFrameBytesBlock::Create(Size));
    return Holder.get()->Bytes();
}

// Marked cold and not inlined, so the in-place constructor's check stays short.
[[noreturn, gnu::cold, gnu::noinline]] void RaiseShortInPlaceBuffer(size_t BufferSize, uint32_t CaptureSize) {
    throw tAssertionError(fmt::format("Frame buffer of {} bytes for {} captured bytes (tRawFrame.InPlace)", BufferSize,
                                      CaptureSize));
}

}  // namespace

// One allocation holds the header and then Capacity bytes, which Bytes() reaches as this + 1; the
// count starts at 1 for the caller.
tFrameBytesBlock* tFrameBytesBlock::Create(uint32_t Capacity) {
    void* memory = ::operator new(sizeof(tFrameBytesBlock) + Capacity);
    return new (memory) tFrameBytesBlock(Capacity);
}

void tFrameBytesBlock::Destroy(tFrameBytesBlock* Block) {
    // The arena poisons room it has not handed out, so the whole region is unpoisoned before the
    // memory goes back.
    ASAN_UNPOISON_MEMORY_REGION(Block->Bytes(), Block->priv_capacity);
    Block->~tFrameBytesBlock();
    ::operator delete(static_cast<void*>(Block));
}

tFrameByteArena::~tFrameByteArena() {
    // Only the arena's own references are dropped; blocks frames still hold are freed when their
    // last frame lets go.
    if (priv_current != nullptr) priv_current->Release();
    for (tFrameBytesBlock* block : priv_retired) block->Release();
}

uint8_t* tFrameByteArena::Allocate(uint32_t Size, tFrameBytesRef& Holder) {
    // Zero is refused, and so is anything above BlockSize, since no block could hold it.
    if (Size == 0 || Size > BlockSize) throw tAssertionError(fmt::format("Invalid size {} (tFrameByteArena.Allocate)", Size));
    if (priv_current == nullptr || priv_current->priv_capacity - priv_current->priv_used < Size) NextBlock();
    uint8_t* p = priv_current->Bytes() + priv_current->priv_used;
    // Each frame starts on an 8-byte boundary.
    priv_current->priv_used = std::min(priv_current->priv_capacity, (priv_current->priv_used + Size + 7) & ~uint32_t{7});
    // Only the Size bytes become addressable; the padding up to the boundary stays poisoned.
    ASAN_UNPOISON_MEMORY_REGION(p, Size);
    // One reference for the frame, on top of the one the arena keeps.
    priv_current->AddRef();
    // The move assignment releases whatever block Holder referred to before.
    Holder = tFrameBytesRef(priv_current);
    return p;
}

void tFrameByteArena::NextBlock() {
    // The block being filled joins the retired ones, so it can be chosen again if its frames are
    // gone.
    if (priv_current != nullptr) priv_retired.push_back(priv_current);
    priv_current = nullptr;
    // A full block no frame uses any more is filled again from the start.
    for (size_t i = 0; i < priv_retired.size(); ++i) {
        if (priv_retired[i]->SoleHolder()) {
            priv_current = priv_retired[i];
            // The last entry fills the gap, so the retired order is not kept.
            priv_retired[i] = priv_retired.back();
            priv_retired.pop_back();
            priv_current->priv_used = 0;
            ASAN_POISON_MEMORY_REGION(priv_current->Bytes(), priv_current->priv_capacity);
            return;
        }
    }
    // Every block is in use: the frames keep theirs; the arena lets go once it holds
    // many, so that frames kept long do not make it grow without bound.
    if (priv_retired.size() >= MaxRetiredBlocks) {
        // Releasing frees blocks no frame holds at once; the others go with their last frame.
        for (tFrameBytesBlock* block : priv_retired) block->Release();
        priv_retired.clear();
    }
    priv_current = tFrameBytesBlock::Create(BlockSize);
    // Under AddressSanitizer, room not handed out counts as outside every frame.
    ASAN_POISON_MEMORY_REGION(priv_current->Bytes(), BlockSize);
}

// 90,061,000,001 ticks give 1 day, 1 hour, 1 minute, 1 second and 1 microsecond.
tDeltaTickTime SplitTicks(int64_t Ticks, bool LogNegative) {
    tDeltaTickTime t;
    if (Ticks < 0) {
        if (LogNegative) spdlog::debug("Encountered negative i64Ticks value: {}", Ticks);
        return t;
    }
    t.iMicSec = Ticks % MicrosecondsPerSecond;
    t.iSec = (Ticks / MicrosecondsPerSecond) % 60;
    t.iMin = (Ticks / MicrosecondsPerMinute) % 60;
    t.iHour = (Ticks / MicrosecondsPerHour) % 24;
    t.deltaDay = Ticks / MicrosecondsPerDay;
    return t;
}

tRawFrame::tRawFrame(const tTimingDetails& TimeDetails, const tWireDetails& WireDetails,
                     const tFileFrameLocation& FilePosition, std::span<const uint8_t> FrameBuffer,
                     bool DoNotInitRawBuffer, tFrameByteArena* Arena)
    : tRawFrame(TimeDetails, WireDetails, FilePosition, DoNotInitRawBuffer) {
    // wCaptureSize is already cut to 65535 by the delegated constructor; a shorter FrameBuffer
    // leaves the rest zero.
    uint8_t* target = PlaceBytes(wCaptureSize, Arena, priv_bytes);
    if (target != nullptr) FillBytes(target, FrameBuffer, wCaptureSize);
    pFrameData = target;
}

tRawFrame::tRawFrame(tInPlace, const tTimingDetails& TimeDetails, const tWireDetails& WireDetails,
                     const tFileFrameLocation& FilePosition, std::span<const uint8_t> FrameBuffer)
    : tRawFrame(TimeDetails, WireDetails, FilePosition, true) {
    if (FrameBuffer.size() < wCaptureSize) [[unlikely]] RaiseShortInPlaceBuffer(FrameBuffer.size(), wCaptureSize);
    // No block is taken, so priv_bytes stays empty and ReadsInPlace reports true.
    pFrameData = wCaptureSize == 0 ? nullptr : FrameBuffer.data();
}

// The forced capture size can only shrink: from 100 bytes, 60 gives 60 and 200 keeps 100. The
// bytes always get a block of their own, even when the source's lie in an arena or are lent.
tRawFrame::tRawFrame(const tRawFrame& Source, uint32_t ForceWireSize, uint32_t ForceCaptureSize)
    : iFileFrameIndex(Source.iFileFrameIndex),
      iFileOffset(Source.iFileOffset),
      i64Ticks(Source.i64Ticks),
      iDropped(Source.iDropped),
      FrameTimestamp(Source.FrameTimestamp),
      priv_InterfaceLinkID(Source.priv_InterfaceLinkID),
      iOriginalTracefileIndex(Source.iOriginalTracefileIndex),
      iTracefileIndex(Source.iTracefileIndex),
      lwLinkType(Source.lwLinkType),
      wCaptureSize(ForceCaptureSize != 0 ? std::min(Source.wCaptureSize, ForceCaptureSize) : Source.wCaptureSize),
      wWireSize(ForceWireSize != 0 ? ForceWireSize : Source.wWireSize),
      InterfaceIndex(Source.InterfaceIndex),
      priv_FrameFlags(Source.priv_FrameFlags),
      bBufferFlags(Source.bBufferFlags),
      FrameType(Source.FrameType) {
    // Extras are created only when there are comments to carry.
    if (Source.priv_extras && !Source.priv_extras->Comments.empty()) priv_Extras().Comments = Source.priv_extras->Comments;
    uint8_t* target = PlaceBytes(wCaptureSize, nullptr, priv_bytes);
    if (target != nullptr) FillBytes(target, Source.Bytes(), wCaptureSize);
    pFrameData = target;
}

// Called only for its log line; the split result is dropped.
void tRawFrame::NoteNegativeTicks(int64_t Ticks) { SplitTicks(Ticks, true); }

tRawFrame::tExtras& tRawFrame::priv_Extras() const {
    // Allocates on first use even from const members, which the mutable pointer allows.
    if (!priv_extras) priv_extras = std::make_unique<tExtras>();
    return *priv_extras;
}

const std::vector<std::string>& tRawFrame::Commentlist() const {
    static const std::vector<std::string> none;
    // A shared empty list answers reads without creating extras.
    return priv_extras ? priv_extras->Comments : none;
}

void tRawFrame::SetCommentlist(std::vector<std::string> value) {
    // An empty value creates no extras, but does clear existing comments.
    if (value.empty() && !priv_extras) return;
    priv_Extras().Comments = std::move(value);
}

const std::string& tRawFrame::FilterLabel() const {
    static const std::string none;
    return priv_extras ? priv_extras->FilterLabel : none;
}

void tRawFrame::SetFilterLabel(std::string value) {
    if (value.empty() && !priv_extras) return;
    priv_Extras().FilterLabel = std::move(value);
}

void tRawFrame::RaiseInvalidOffset(int32_t Offset, const char* Routine) const {
    throw tAssertionError(
        fmt::format("Invalid offset {}, frame only has {} captured bytes (tRawFrame.{})", Offset, wCaptureSize, Routine));
}

uint8_t tRawFrame::getByte(int32_t Offset) const {
    // InRange adds in 64 bits, so a large offset cannot wrap, and a null data pointer always
    // fails.
    if (!InRange(Offset, 1)) RaiseInvalidOffset(Offset, "getByte");
    return pFrameData[Offset];
}

uint16_t tRawFrame::getWord(int32_t Offset) const {
    if (!InRange(Offset, 2)) RaiseInvalidOffset(Offset, "getWord");
    const uint8_t* p = pFrameData + Offset;
    // Bytes 0x34 0x12 read as 0x1234.
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

uint32_t tRawFrame::getLongWord(int32_t Offset) const {
    if (!InRange(Offset, 4)) RaiseInvalidOffset(Offset, "getLongWord");
    const uint8_t* p = pFrameData + Offset;
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

tFrameChunk tRawFrame::FrameDataAsChunk(int32_t FromOffset, int32_t Length) const {
    tFrameChunk chunk;
    const std::span<const uint8_t> bytes = Bytes();
    if (FromOffset < 0 || static_cast<uint64_t>(FromOffset) >= bytes.size()) return chunk;
    const int64_t left = static_cast<int64_t>(bytes.size()) - FromOffset;
    // With 100 bytes, FromOffset 90 and Length 20 or 0 both give 10 bytes.
    const int64_t n = Length != 0 ? std::min<int64_t>(Length, left) : left;
    if (n > 0) chunk.copyFrom(bytes.data() + FromOffset, static_cast<int32_t>(n));
    return chunk;
}

bool tRawFrame::FrameDataIsEqualTo(const tRawFrame& o) const {
    if (wCaptureSize != o.wCaptureSize) return false;
    const auto a = Bytes(), b = o.Bytes();
    // Two frames with discarded data and equal sizes compare equal; one discarded and one not do
    // not.
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

bool tRawFrame::isEqualTo(const tRawFrame& o) const {
    // Link type, original tracefile index, comments, filter label and stored CRC are not part of
    // the comparison.
    return priv_InterfaceLinkID == o.priv_InterfaceLinkID && iTracefileIndex == o.iTracefileIndex &&
           iFileFrameIndex == o.iFileFrameIndex && iFileOffset == o.iFileOffset && wCaptureSize == o.wCaptureSize &&
           wWireSize == o.wWireSize && i64Ticks == o.i64Ticks && priv_FrameFlags == o.priv_FrameFlags &&
           bBufferFlags == o.bBufferFlags && FrameTimestamp == o.FrameTimestamp &&
           InterfaceIndex == o.InterfaceIndex && iDropped == o.iDropped && FrameType == o.FrameType &&
           FrameDataIsEqualTo(o);
}

void tRawFrame::UpdateTimestamp(const tFrameTimeStamp& NewTimestamp) {
    spdlog::debug("Updating Frametime");
    FrameTimestamp = NewTimestamp;
}

void tRawFrame::DiscardFrameData() {
    pFrameData = nullptr;
    // Drops the frame's reference; an arena block may then be reused, and later reads throw.
    priv_bytes.reset();
}

uint32_t tRawFrame::CRC32() const {
    // A stored value of 0 counts as none, and the computed value is not cached.
    if (lwCRC32 != 0) return lwCRC32;
    const auto bytes = Bytes();
    // Fewer than four bytes give the CRC of nothing.
    const size_t covered = bytes.size() >= 4 ? bytes.size() - 4 : 0;
    const uint32_t crc = CalculateCRC32(bytes.first(covered));
    // Reversed so that it equals a frame check sequence read big-endian from the frame.
    return (crc >> 24) | ((crc >> 8) & 0x0000FF00) | ((crc << 8) & 0x00FF0000) | (crc << 24);
}

std::string_view tRawFrame::MD5Hash() const {
    tExtras& extras = priv_Extras();
    if (!extras.MD5Cached) {
        // The 32 hex digits go into the fixed array with no terminator; the returned view points
        // into the frame's extras.
        MD5DigestToHex(MD5Digest(Bytes()), std::span<char, 32>(extras.MD5Hash));
        extras.MD5Cached = true;
    }
    return std::string_view(extras.MD5Hash.data(), extras.MD5Hash.size());
}

void tRawFrame::Buffer(tRawBuffer& out) const {
    // With the flag set, bytes beyond the captured size keep what out held before.
    if (!priv_donotinitrawbuffer) out.fill(0);
    const auto bytes = Bytes();
    // At most 65535 bytes, so the copy always fits the 65536-byte buffer.
    std::copy(bytes.begin(), bytes.end(), out.begin());
}

}  // namespace morwick
