/*
 * Reads pcapng captures in memory block by block. priv_ReadMasterBlocks reads the section,
 * interface and name-resolution blocks up to the first packet-related block. ReadRecord then
 * handles one block per call: in batches it reads each known block kind, and in walks for random
 * access it reads packet blocks only. Each section's byte order, skip flag and interface numbering
 * is shared state that every priv_U16/U32/U64 read and interface lookup depends on. Random-access
 * readers save that state, set the state of the section they read in, and restore it through
 * tOnExit.
 */
#include "loader/loader_pcapng.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "base/errors.h"
#include "loader/bytereader.h"
#include "loader/pcapng_layout.h"
#include "platform/debuglog.h"

namespace morwick {


using namespace pcapng;

namespace {

// Runs a function when the scope ends, however it ends.
template <class tFunction>
class tOnExit {
public:
    // The function is moved in and called once, by the destructor, also when an exception leaves
    // the scope; copying is deleted, so it cannot run twice.
    explicit tOnExit(tFunction function) : priv_function(std::move(function)) {}
    ~tOnExit() { priv_function(); }
    tOnExit(const tOnExit&) = delete;
    tOnExit& operator=(const tOnExit&) = delete;

private:
    tFunction priv_function;
};

// The finding of a block the loader passes over without reading it.
std::string PassedOverText(uint32_t type, int64_t offset) {
    // Block types that UncommonBlockName names are reported by name, all others by their type in
    // eight hex digits.
    const std::string_view uncommon = UncommonBlockName(type);
    if (!uncommon.empty()) return fmt::format("Uncommon BlockType \"{}\" found at offset {}", uncommon, offset);
    return fmt::format("Unknown BlockType ${:08X} found at offset {}", type, offset);
}

}  // namespace


tPCAPNGLoader::tPCAPNGLoader(std::string Filename, int32_t FileIndex, bool OwnsInterfacelist)
    : tTraceLoader(std::move(Filename), FileIndex, OwnsInterfacelist) {
    // Numbering starts at list index 0, and times are shifted to local time unless
    // priv_keepUTCTime is set.
    priv_interfacemodifier = 0;
    priv_keepUTCTime = false;
    prot_LinkType = 0;
}

std::unique_ptr<tTraceLoader> CreatePCAPNGLoader(const std::string& FileName, int32_t FileIndex,
                                                 bool OwnsInterfacelist) {
    return std::make_unique<tPCAPNGLoader>(FileName, FileIndex, OwnsInterfacelist);
}

// ------------------------------------------------------------------ byte access

uint16_t tPCAPNGLoader::priv_U16(int64_t offset) const {
    // These read at a raw offset into pData with no bounds check of their own. Byte order is that
    // of the current section, as set by priv_EnterSection or priv_SetSection.
    const uint8_t* p = pData + offset;
    return priv_ByteSwappedFile ? be16(p) : le16(p);
}
uint32_t tPCAPNGLoader::priv_U32(int64_t offset) const {
    const uint8_t* p = pData + offset;
    return priv_ByteSwappedFile ? be32(p) : le32(p);
}
uint64_t tPCAPNGLoader::priv_U64(int64_t offset) const {
    const uint8_t* p = pData + offset;
    return priv_ByteSwappedFile ? be64(p) : le64(p);
}

// Reads a block's type in the current byte order. For a section header with room for its magic,
// the length is read in the order that magic states, because a new section may change byte order
// while the current state still belongs to the previous one. An unknown magic or a short block
// falls back to the current order.
tPCAPNGLoader::tBlockHeader tPCAPNGLoader::priv_BlockHeaderAt(int64_t offset) {
    tBlockHeader header;
    header.Type = priv_U32(offset);
    if (header.Type == BTSectionHeader && prot_BytesLeft(offset) >= 12) {
        // The section header states its own byte order.
        const uint32_t magic = le32(pData + offset + SHBMagic);
        if (magic == MagicLittleEndian) {
            header.TotalLength = le32(pData + offset + 4);
            return header;
        }
        if (magic == MagicBigEndian) {
            header.TotalLength = be32(pData + offset + 4);
            return header;
        }
    }
    header.TotalLength = priv_U32(offset + 4);
    return header;
}

// A length below MinBlockSize cannot frame a block: the finding is critical, and the status
// becomes lsGeneralError, which stops master-block reading and batches.
bool tPCAPNGLoader::priv_CheckBlockLength(const tBlockHeader& header, int64_t offset) {
    if (header.TotalLength >= static_cast<uint64_t>(MinBlockSize)) return true;
    addLoaderMessage(msCritical,
                     fmt::format("Damaged pcapng file, invalid block length {} found at offset {}", header.TotalLength,
                                 offset),
                     MasterLocation, 0);
    LoaderStatus = lsGeneralError;
    return false;
}

// Gives the bytes that remain from offset; when the block's stated length exceeds them,
// prot_BytesLeft is asked again with that length. Fewer than 8 bytes, too few for a header, are
// returned as they are.
uint64_t tPCAPNGLoader::priv_BlockBytesLeft(int64_t offset) {
    const uint64_t left = prot_BytesLeft(offset);
    if (left < 8) return left;
    const uint64_t total = priv_BlockHeaderAt(offset).TotalLength;
    return total > left ? prot_BytesLeft(offset, total) : left;
}

bool tPCAPNGLoader::priv_PassOver(const tBlockHeader& header, int64_t& At) {
    const int64_t offset = At;
    const uint64_t left = priv_BlockBytesLeft(offset);
    // A block that runs past the end marks the file incomplete and moves At to the end of what
    // remains, so the caller cannot read beyond the data.
    if (header.TotalLength > left) {
        priv_Incomplete(fmt::format("incomplete pcapng file, block at offset {} runs past the end of the file", offset),
                        MasterLocation);
        At = offset + static_cast<int64_t>(left);
        return false;
    }
    At = offset + static_cast<int64_t>(header.TotalLength);
    return true;
}

// Steps over a block that no reader handles. It needs a full 8-byte header and a length that is a
// multiple of 4 and fits in the file; otherwise it returns false and leaves At unchanged.
bool tPCAPNGLoader::priv_PassOverUnread(int64_t& At) {
    const int64_t offset = At;
    if (prot_BytesLeft(offset) < 8) return false;
    const tBlockHeader header = priv_BlockHeaderAt(offset);
    if (header.TotalLength % 4 != 0 || header.TotalLength > priv_BlockBytesLeft(offset)) return false;
    // A file may carry such a block beside every packet: each type is named once.
    const bool named = std::find(priv_namedPassedOverTypes.begin(), priv_namedPassedOverTypes.end(),
                                 header.Type) != priv_namedPassedOverTypes.end();
    // Once MaxNamedPassedOverTypes types have been named, further new types are counted but not
    // reported.
    if (!named && priv_namedPassedOverTypes.size() < MaxNamedPassedOverTypes) {
        priv_namedPassedOverTypes.push_back(header.Type);
        addLoaderMessage(msWarning, PassedOverText(header.Type, offset), BatchLocation, 0);
    }
    ++priv_passedOverBlocks;
    At = offset + static_cast<int64_t>(header.TotalLength);
    return true;
}

// Used by walks instead of the block readers, so that they keep the section state a sequential
// reader would have. It enters a section header long enough for its fixed fields and counts the
// interface descriptions of sections that are read. Interface indexes in later packets then map to
// the same list entries.
void tPCAPNGLoader::priv_WalkOver(const tBlockHeader& header, int64_t& At) {
    if (header.Type == BTSectionHeader && prot_BytesLeft(At) >= SHBMinSize)
        priv_EnterSection(At);
    else if (!priv_skipsection && header.Type == BTInterfaceDescription)
        ++InterfaceCount;
    At += static_cast<int64_t>(header.TotalLength);
}

void tPCAPNGLoader::priv_EnterSection(int64_t offset) {
    // Interfaces of earlier sections come first in the list. InterfaceCount holds the last
    // interface index of the section being left (-1 for none). After a section with two interfaces
    // (InterfaceCount 1), the modifier grows by 2, and interface 0 of the new section maps two
    // entries further on.
    priv_interfacemodifier += InterfaceCount + 1;
    InterfaceCount = -1;
    const uint32_t magic = le32(pData + offset + SHBMagic);
    priv_ByteSwappedFile = magic == MagicBigEndian;
    // A section with an unknown magic or a version other than 1.0 is skipped: its blocks are
    // passed over until the next section header.
    priv_skipsection = (magic != MagicLittleEndian && magic != MagicBigEndian) || priv_U16(offset + SHBMajor) != 1 ||
                       priv_U16(offset + SHBMinor) != 0;
}

// Only offsets beyond the last one noted are appended, so priv_sections stays sorted, and a
// section met again by a later pass is not listed twice.
void tPCAPNGLoader::priv_NoteSection(int64_t offset) {
    if (priv_sections.empty() || offset > priv_sections.back().Offset)
        priv_sections.push_back({offset, priv_Section()});
}

tPCAPNGLoader::tSectionState tPCAPNGLoader::priv_SectionAt(int64_t offset) const {
    // upper_bound finds the first section that starts after offset, and the one before it holds
    // offset. An offset before every noted section gets the current state.
    const auto after = std::upper_bound(priv_sections.begin(), priv_sections.end(), offset,
                                        [](int64_t at, const tSectionStart& section) { return at < section.Offset; });
    return after == priv_sections.begin() ? priv_Section() : std::prev(after)->State;
}

tPCAPNGLoader::tSectionState tPCAPNGLoader::priv_Section() const {
    return {priv_ByteSwappedFile, priv_skipsection, priv_interfacemodifier, InterfaceCount};
}

void tPCAPNGLoader::priv_SetSection(const tSectionState& state) {
    priv_ByteSwappedFile = state.ByteSwapped;
    priv_skipsection = state.Skip;
    priv_interfacemodifier = state.InterfaceModifier;
    InterfaceCount = state.InterfaceCount;
}

// Marks the file incomplete and reports the text as critical.
void tPCAPNGLoader::priv_Incomplete(std::string_view text, std::string_view location, int64_t frameIndex) {
    LoaderStatus = lsIncompleteFile;
    addLoaderMessage(msCritical, std::string(text), location, frameIndex);
}


// ------------------------------------------------------------------ header


void tPCAPNGLoader::readTraceFileheader() {
    tLogMethodScope scope("tPCAPNGLoader.readTraceFileheader");
    // Reading starts over: the offset, the noted sections and the header counters are reset before
    // ReadMasterBlocks runs.
    iBatchFileOffset = 0;
    priv_sections.clear();
    priv_SecHdrCount = 0;
    priv_NRHdrCount = 0;
    ReadMasterBlocks();
    // The header counts as read only if at least one section header was read.
    boHeaderRead = priv_SecHdrCount > 0;
}

// Reads blocks from At until it meets one that belongs to the packet data, leaving At on that
// block for the batches. Blocks of a skipped section are passed over; unknown types are reported
// and passed over.
void tPCAPNGLoader::priv_ReadMasterBlocks(int64_t& At) {
    bool firstBlock = true;
    int32_t unknownInRow = 0;
    for (;;) {
        // This checks the whole file, not what follows At: a file of 23 bytes or fewer is reported
        // incomplete.
        if (prot_BytesLeft(0) <= 23) {
            priv_Incomplete(IncompleteSHBText, MasterLocation);
            return;
        }
        if (pData == nullptr || prot_BytesLeft(At) < 8) return;
        const int64_t offset = At;
        const tBlockHeader header = priv_BlockHeaderAt(offset);
        // This is only reported; reading goes on with the block.
        if (firstBlock && header.Type != BTSectionHeader)
            addLoaderMessage(msCritical, "first block is not a Section Block Header", MasterLocation, 0);
        firstBlock = false;
        if (!priv_CheckBlockLength(header, offset)) return;

        if (priv_skipsection && header.Type != BTSectionHeader) {
            if (!priv_PassOver(header, At)) return;
            continue;
        }
        switch (header.Type) {
            case BTSectionHeader:
                unknownInRow = 0;
                readSectionBlockHeader(At);
                break;
            case BTInterfaceDescription:
                unknownInRow = 0;
                readInterfaceDescriptionHeader(At);
                break;
            case BTNameResolution: {
                unknownInRow = 0;
                const tNGNRBParsedValues values = readNameResolutionBlockHeader(At);
                for (const auto& entry : values.IPv4AddressList.IPv4NameList) IPv4NameResolutionMgr.AddEntry(entry);
                for (const auto& entry : values.IPv6AddressList.IPv6NameList) IPv6NameResolutionMgr.AddEntry(entry);
                break;
            }
            case BTPacket:
            case BTSimplePacket:
            case BTInterfaceStatistics:
            case BTEnhancedPacket:
            case BTDecryptionSecrets: return;
            default: {
                addLoaderMessage(msWarning, PassedOverText(header.Type, offset), MasterLocation, 0);
                // Named uncommon blocks reset the run; more than MaxUnknownBlocksInRow unnamed
                // blocks in a row throw an assertion error.
                if (!UncommonBlockName(header.Type).empty())
                    unknownInRow = 0;
                else if (++unknownInRow > MaxUnknownBlocksInRow)
                    throw tAssertionError(AssertionFailureText);
                if (priv_PassOver(header, At)) ++priv_passedOverBlocks;
                break;
            }
        }
        // Any status ordered after lsWrongHeader stops the loop.
        if (LoaderStatus > lsWrongHeader) return;
    }
}

// ------------------------------------------------------------------ time stamps

tTimingDetails tPCAPNGLoader::getPCAPNGTiming(uint8_t Resolution, uint64_t Timestamp) {
    // Splits a time stamp, in units set by Resolution, into whole UTC seconds plus the
    // microseconds and nanoseconds below them. It then shifts the seconds to local time and
    // converts them to a date and to ticks since local midnight.
    uint64_t seconds = 0;
    int64_t micros = 0;  // below the second
    uint16_t nanos = 0;  // below the microsecond
    // With the high bit set, the low seven bits give k, for units of 2^-k seconds, and 128-bit
    // arithmetic keeps the products exact. For k 10 and 3,584 units, seconds is 3; the fraction of
    // 512 gives 500,000 microseconds and 0 nanoseconds.
    if (Resolution & 0x80) {
        // Binary fractions, computed exactly: t / 2^k seconds.
        const unsigned k = Resolution & 0x7F;
        const unsigned __int128 t = Timestamp;
        // From k 64 on, any 64-bit stamp is below one second, and shifting a 64-bit value by 64 or
        // more is undefined in C++.
        seconds = k >= 64 ? 0 : Timestamp >> k;
        const unsigned __int128 fraction = t - (static_cast<unsigned __int128>(seconds) << k);
        const unsigned __int128 fracMicros = (fraction * 1'000'000u) >> k;
        const unsigned __int128 fracNanos = (fraction * 1'000'000'000u) >> k;
        micros = static_cast<int64_t>(fracMicros);
        nanos = static_cast<uint16_t>(fracNanos - fracMicros * 1000u);
    } else {
        // The decimal resolutions 0, 3, 6 and 9 are read, and any other throws. For 9 and
        // 1,500,000,123 units the result is 1 second, 500,000 microseconds and 123 nanoseconds.
        switch (Resolution) {
            case 0: seconds = Timestamp; break;
            case 3:
                seconds = Timestamp / 1000;
                micros = static_cast<int64_t>(Timestamp % 1000) * 1000;
                break;
            case 6:
                seconds = Timestamp / 1'000'000;
                micros = static_cast<int64_t>(Timestamp % 1'000'000);
                break;
            case 9:
                seconds = Timestamp / 1'000'000'000;
                micros = static_cast<int64_t>(Timestamp % 1'000'000'000 / 1000);
                nanos = static_cast<uint16_t>(Timestamp % 1000);
                break;
            default:
                throw tInOutError("Error: Unknown timestamp resolution encountered (PCAPNGLoader.readEnhancedPacketBlock).");
        }
    }
    // Seconds beyond LastUnixSecond cannot be converted to a date, so they throw.
    if (seconds > LastUnixSecond)
        throw tInOutError(
            fmt::format("Error: cannot convert UnixToDateTime for {} units  (PCAPNGLoader.getPCAPNGTiming).", Timestamp));

    const int64_t utcSeconds = static_cast<int64_t>(seconds);
    int64_t delta = 0;
    // A nonzero iUTCDelta, in hours, takes precedence. Otherwise the time zone's bias for that
    // instant is subtracted, unless UTC time is kept.
    if (iUTCDelta != 0)
        delta = static_cast<int64_t>(iUTCDelta) * 3600;
    else if (!priv_keepUTCTime)
        delta = -static_cast<int64_t>(TimeZoneHandler.GetBiasSecondsForUnixTime(utcSeconds));
    const int64_t local = utcSeconds + delta;
    // Division truncates toward zero, so a negative local time with a remainder moves back one
    // day: -1 gives day -1 and 86,399 seconds into it.
    int64_t day = local / SecondsPerDay;
    if (local % SecondsPerDay < 0) --day;

    tTimingDetails timing;
    timing.AbsoluteTime = tDateTime::FromUnixSeconds(local);
    timing.TraceTicks = (local - day * SecondsPerDay) * MicrosPerSecond + micros;
    timing.NanoTicks = nanos;
    return timing;
}

// ------------------------------------------------------------------ packet blocks

void tPCAPNGLoader::DoSanityCheck(tWireDetails& wire, int64_t FrameIndex) {
    // A wire size below 54 bytes is only reported.
    if (wire.WireSize < 54)
        addLoaderMessage(msWarning,
                         fmt::format("Bad Wiresize of {} bytes detected for frame #{}", wire.WireSize, FrameIndex),
                         SanityLocation, FrameIndex);
    // A capture size above the wire size is lowered to it when fixing is on, and only reported
    // otherwise.
    if (wire.CaptureSize > wire.WireSize) {
        if (prot_FixLoadErrors) {
            prot_NoteCaptureFix(wire.CaptureSize, wire.WireSize, SanityLocation, FrameIndex);
            wire.CaptureSize = wire.WireSize;
        } else {
            addLoaderMessage(msCritical,
                             fmt::format("Bad Capture size of {} bytes larger than wire size ({} bytes) detected "
                                         "for frame #{}",
                                         wire.CaptureSize, wire.WireSize, FrameIndex),
                             SanityLocation, FrameIndex);
        }
    }
}

// A packet block must hold its fixed part (ShortText otherwise) and lie whole in the
// file (the same text for all three kinds otherwise); both cases end the file with a
// message and keep the frames read before. Returns the block's total length.
std::optional<uint64_t> tPCAPNGLoader::priv_WholePacketBlock(int64_t Offset, uint64_t MinSize,
                                                            std::string_view ShortText,
                                                            std::string_view Location, int64_t FrameIndex) {
    const uint64_t left = priv_BlockBytesLeft(Offset);
    if (left < MinSize) {
        priv_Incomplete(ShortText, Location, FrameIndex);
        return std::nullopt;
    }
    const uint64_t totalLength = priv_U32(Offset + 4);
    if (left < totalLength) {
        priv_Incomplete(IncompleteEPBText, Location, FrameIndex);
        return std::nullopt;
    }
    return totalLength;
}

// The packet readers' shared steps are inline: they run for every frame. Their findings
// are out of the way.
void tPCAPNGLoader::priv_NoteHeaderValues(std::string_view Location, int64_t FrameIndex) {
    addLoaderMessage(msCritical,
                     fmt::format("invalid header values found in frame #{} - total length shorter than packet length",
                                 FrameIndex),
                     Location, FrameIndex);
}

void tPCAPNGLoader::priv_NoteOversized(std::string_view Location, int64_t FrameIndex) {
    addLoaderMessage(msCritical, fmt::format("oversized frame encountered in frame #{}", FrameIndex), Location,
                     FrameIndex);
}

void tPCAPNGLoader::priv_NoteTimingFailed(int64_t FrameIndex) {
    LogDebug(fmt::format("Calculation of timings failed for frame #{}", FrameIndex));
}

inline void tPCAPNGLoader::priv_CheckPacketLength(uint64_t Original, uint64_t TotalLength, std::string_view Location,
                                                  int64_t FrameIndex) {
    // This only reports; the block is still read.
    if (Original >= TotalLength) [[unlikely]]
        priv_NoteHeaderValues(Location, FrameIndex);
}

inline tTimingDetails tPCAPNGLoader::priv_PacketTiming(uint8_t Resolution, uint64_t Timestamp, int64_t FrameIndex) {
    // A tMorwickError from the conversion is logged at debug level and leaves the frame with
    // default timings, so one bad stamp does not stop the read.
    try {
        return getPCAPNGTiming(Resolution, Timestamp);
    } catch (const tMorwickError&) {
        priv_NoteTimingFailed(FrameIndex);
        return tTimingDetails{};
    }
}

inline std::optional<std::span<const uint8_t>> tPCAPNGLoader::priv_PacketBytes(int64_t DataOffset, uint32_t Captured,
                                                                                std::string_view Location,
                                                                                int64_t FrameIndex) {
    // Frames above MaxFrameCaptureSize are reported and cut to that size. The result is nullopt
    // when the bytes do not all lie in the file; otherwise it is a span into pData.
    if (Captured > MaxFrameCaptureSize) [[unlikely]]
        priv_NoteOversized(Location, FrameIndex);
    const uint32_t copySize = std::min(Captured, MaxFrameCaptureSize);
    if (prot_BytesLeft(DataOffset) < copySize) return std::nullopt;
    return std::span<const uint8_t>(pData + DataOffset, copySize);
}

inline void tPCAPNGLoader::priv_FillRecord(tRecord& Out, const tTimingDetails& Timing, const tWireDetails& Wire,
                                           int64_t FrameIndex, int64_t Offset, std::span<const uint8_t> Bytes) const {
    Out.Timing = Timing;
    Out.Wire = Wire;
    Out.Location = tFileFrameLocation{iFileNumber, FrameIndex, Offset};
    Out.Bytes = Bytes;
}

// Reads an enhanced packet block into Out, returning false when the block is not whole or no
// interface is found. The interface gives the link type, the link ID and the time-stamp
// resolution; options give comments, flags and the drop count.
bool tPCAPNGLoader::readEnhancedPacketBlock(tRecordCursor& At, tRecord& Out) {
    const int64_t offset = At.Offset;
    const int64_t FrameIndex = At.FrameIndex;
    const std::optional<uint64_t> whole =
        priv_WholePacketBlock(offset, EPBMinSize, IncompleteEPBText, EPBLocation, FrameIndex);
    if (!whole) return false;
    const uint64_t totalLength = *whole;
    const uint32_t interfaceID = priv_U32(offset + PktInterface);
    const uint64_t timestamp = (uint64_t{priv_U32(offset + PktTimeHigh)} << 32) | priv_U32(offset + PktTimeLow);
    const uint32_t storedCaptured = priv_U32(offset + PktCaptured);
    const uint32_t original = priv_U32(offset + PktOriginal);
    // Whatever happens below, the next block follows this one.
    At.Offset = offset + static_cast<int64_t>(totalLength);
    priv_CheckPacketLength(original, totalLength, EPBLocation, FrameIndex);

    tWireDetails wire;
    wire.WireSize = original;
    wire.CaptureSize = storedCaptured;
    wire.InterfaceID = interfaceID;
    wire.FrameType = tftPCAPngEnhanced;
    // Interface IDs count within the section, and the modifier maps them into the list shared by
    // all sections. An unknown ID falls back to list entry 0 with a critical message; the block is
    // dropped only when entry 0 is missing too.
    tCaptureInterface* ci = InterfaceList.getInterfaceByIndex(int64_t{interfaceID} + priv_interfacemodifier);
    if (ci == nullptr) {
        ci = InterfaceList.getInterfaceByIndex(0);
        if (ci == nullptr) {
            addLoaderMessage(msCritical,
                             UnknownInterfaceText(interfaceID, FrameIndex, "cannot read Enhanced Packet Block"),
                             EPBLocation, FrameIndex);
            return false;
        }
        addLoaderMessage(msCritical, UnknownInterfaceText(interfaceID, FrameIndex, "using first interface instead"),
                         EPBLocation, FrameIndex);
    }
    wire.LinkID = ci->PacketLinkID();
    wire.LinkType = ci->LinkType();

    DoSanityCheck(wire, FrameIndex);
    const tTimingDetails timing = priv_PacketTiming(ci->TimeStampResolution(), timestamp, FrameIndex);
    const std::optional<std::span<const uint8_t>> bytes =
        priv_PacketBytes(offset + PktData, wire.CaptureSize, EPBLocation, FrameIndex);
    // Bytes missing after a block that lies whole in the file throw.
    if (!bytes) throw tInOutError(PacketEndText(FrameIndex));

    tFrameFlags flags;
    uint64_t dropped = 0;
    std::vector<std::string> comments;
    // storedCaptured, not the possibly lowered CaptureSize, locates the options after the padded
    // data.
    const uint64_t padded = Padded4(storedCaptured);
    // The fixed fields take 32 bytes besides the padded data: with padded 64 and totalLength 108,
    // the option area is 12 bytes. A negative area is reported, and no options are read.
    const int64_t optionArea = static_cast<int64_t>(totalLength) - static_cast<int64_t>(padded) - 32;
    if (optionArea < 0) {
        addLoaderMessage(msWarning,
                         fmt::format("invalid enhanced packet header length found in frame #{}: was {} but should be {}",
                                     FrameIndex, totalLength, padded + 32),
                         EPBLocation, FrameIndex);
    } else if (optionArea > 0) {
        const int64_t begin = offset + PktData + static_cast<int64_t>(padded);
        const int32_t damaged = ForEachOption(
            begin, begin + optionArea, [this](int64_t at) { return priv_U16(at); },
            [&](uint16_t code, int64_t value, uint16_t length) {
                switch (code) {
                    // Each comment option adds a string of its stated length. Flags need 4 bytes
                    // and the drop count 8; shorter values are ignored, and so are unknown codes.
                    case 1: comments.emplace_back(reinterpret_cast<const char*>(pData + value), length); break;
                    case 2:
                        if (length >= 4) {
                            flags.Value = priv_U32(value);
                            flags.Present = true;
                        }
                        break;
                    case 3:
                        addLoaderMessage(msWarning,
                                         fmt::format("enhanced packet hash option found in frame #{} - cannot parse "
                                                     "option",
                                                     FrameIndex),
                                         EPBLocation, FrameIndex);
                        break;
                    case 4:
                        if (length >= 8) dropped = priv_U64(value);
                        break;
                    default: break;
                }
            });
        // A non-negative result marks a damaged option, which DamagedOptionText describes.
        if (damaged >= 0)
            addLoaderMessage(msWarning,
                             fmt::format("{} for enhanced frame #{}", DamagedOptionText(damaged), FrameIndex),
                             EPBLocation, FrameIndex);
    }
    wire.FrameFlags = flags;
    wire.Dropped = dropped;

    priv_FillRecord(Out, timing, wire, FrameIndex, offset, *bytes);
    if (!comments.empty()) Out.Comments = std::move(comments);
    return true;
}

// Reads the older packet block: its interface ID and drop count are 16-bit fields, and its options
// are reported but not parsed.
bool tPCAPNGLoader::readPacketBlock(tRecordCursor& At, tRecord& Out) {
    const int64_t offset = At.Offset;
    const int64_t FrameIndex = At.FrameIndex;
    const std::optional<uint64_t> whole = priv_WholePacketBlock(
        offset, PBMinSize, "incomplete pcapng file, cannot read Packet Block", PBLocation, FrameIndex);
    if (!whole) return false;
    const uint64_t totalLength = *whole;
    const uint16_t interfaceID = priv_U16(offset + PktInterface);
    const uint16_t drops = priv_U16(offset + PBDrops);
    const uint64_t timestamp = (uint64_t{priv_U32(offset + PktTimeHigh)} << 32) | priv_U32(offset + PktTimeLow);
    const uint32_t captured = priv_U32(offset + PktCaptured);
    const uint32_t original = priv_U32(offset + PktOriginal);

    const uint64_t padded = Padded4(captured);
    uint64_t blockLength = totalLength;
    // A total length short of the padded data plus 32 bytes is reported and replaced by that sum
    // for stepping, so At still moves past the packet data. The step is capped through
    // prot_BytesLeft.
    if (totalLength > padded + 32) {
        addLoaderMessage(msWarning, fmt::format("options encountered but not parsed in frame #{}", FrameIndex),
                         PBLocation, FrameIndex);
    } else if (totalLength < padded + 32) {
        addLoaderMessage(msWarning,
                         fmt::format("invalid packet header length found in frame #{}: was {} but should be {}",
                                     FrameIndex, totalLength, padded + 32),
                         PBLocation, FrameIndex);
        blockLength = padded + 32;
    }
    At.Offset = offset + static_cast<int64_t>(std::min<uint64_t>(blockLength, prot_BytesLeft(offset, blockLength)));
    priv_CheckPacketLength(original, totalLength, PBLocation, FrameIndex);

    // Unlike the enhanced block, an unknown interface drops the frame with no fallback; At has
    // already moved past the block.
    tCaptureInterface* ci = InterfaceList.getInterfaceByIndex(int64_t{interfaceID} + priv_interfacemodifier);
    if (ci == nullptr) {
        addLoaderMessage(msCritical, UnknownInterfaceText(interfaceID, FrameIndex, "cannot read Packet Block"),
                         PBLocation, FrameIndex);
        return false;
    }

    tWireDetails wire;
    wire.WireSize = original;
    wire.CaptureSize = captured;
    wire.InterfaceID = interfaceID;
    wire.FrameType = tftPCAPngDeprecated;
    wire.LinkID = ci->PacketLinkID();
    wire.LinkType = ci->LinkType();
    // A drop count of 0xFFFF is taken as 0; any other count adds to both the batch total and the
    // file total.
    wire.Dropped = drops == 0xFFFF ? 0 : drops;
    iFramesDropped += static_cast<int32_t>(wire.Dropped);
    iTotalFramesDropped += static_cast<int32_t>(wire.Dropped);

    const tTimingDetails timing = priv_PacketTiming(ci->TimeStampResolution(), timestamp, FrameIndex);
    const std::optional<std::span<const uint8_t>> bytes =
        priv_PacketBytes(offset + PktData, captured, PBLocation, FrameIndex);
    if (!bytes) throw tInOutError(PacketEndText(FrameIndex));
    priv_FillRecord(Out, timing, wire, FrameIndex, offset, *bytes);
    return true;
}

// Reads a simple packet block, which always belongs to interface 0 of the current section and
// carries no interface ID or time stamp.
bool tPCAPNGLoader::readSimplePacketBlock(tRecordCursor& At, tRecord& Out) {
    const int64_t offset = At.Offset;
    const int64_t FrameIndex = At.FrameIndex;
    const std::optional<uint64_t> whole = priv_WholePacketBlock(
        offset, SPBMinSize, "incomplete pcapng file, cannot read Simple Packet Block", SPBLocation, FrameIndex);
    if (!whole) return false;
    const uint64_t totalLength = *whole;
    const uint32_t original = priv_U32(offset + SPBOriginal);
    At.Offset = offset + static_cast<int64_t>(totalLength);
    priv_CheckPacketLength(original, totalLength, SPBLocation, FrameIndex);

    tCaptureInterface* ci = InterfaceList.getInterfaceByIndex(priv_interfacemodifier);
    if (ci == nullptr) {
        addLoaderMessage(msCritical, UnknownInterfaceText(0, FrameIndex, "cannot read Simple Packet Block"),
                         SPBLocation, FrameIndex);
        return false;
    }
    // A simple packet block holds at most what its body has room for: the rest of a
    // longer packet was cut off by the snapshot length.
    const uint64_t room = totalLength > SPBMinSize ? totalLength - SPBMinSize : 0;
    const uint32_t captured = static_cast<uint32_t>(std::min<uint64_t>(original, room));

    tWireDetails wire;
    wire.WireSize = original;
    wire.CaptureSize = captured;
    wire.InterfaceID = 0;
    wire.FrameType = tftPCAPngSimple;
    wire.LinkID = ci->PacketLinkID();
    wire.LinkType = ci->LinkType();
    const std::optional<std::span<const uint8_t>> bytes =
        priv_PacketBytes(offset + SPBData, captured, SPBLocation, FrameIndex);
    if (!bytes)
        throw tInOutError(fmt::format("Error: unexpected end of file in frame # {}: expected {} bytes for frame "
                                      "(tPCAPNGLoader.readSimplePacketBlock).",
                                      FrameIndex, original));
    // A simple packet block states no time.
    priv_FillRecord(Out, tTimingDetails{}, wire, FrameIndex, offset, *bytes);
    return true;
}


// Any other type returns false without moving At.
bool tPCAPNGLoader::priv_ReadPacketByType(uint32_t type, tRecordCursor& At, tRecord& Out) {
    switch (type) {
        case BTEnhancedPacket: return readEnhancedPacketBlock(At, Out);
        case BTPacket: return readPacketBlock(At, Out);
        case BTSimplePacket: return readSimplePacketBlock(At, Out);
        default: return false;
    }
}

// Reads the packet block at Offset with the state of the section that holds it. The sequential
// state is saved and restored by tOnExit on every way out, throws included.
std::optional<tRawFrame> tPCAPNGLoader::priv_PacketFrame(int64_t Offset, int64_t FrameIndex) {
    const tSectionState sequential = priv_Section();
    const tOnExit restore([&] { priv_SetSection(sequential); });
    priv_SetSection(priv_SectionAt(Offset));
    if (pData == nullptr || prot_BytesLeft(Offset) < 4)
        throw tInOutError("Error: unexpected end of file (PCAPNGLoader.readSingleFrameByOffset).");
    const uint32_t type = priv_U32(Offset);
    // Only packet blocks can be read here; any other type throws.
    if (!IsPacketBlock(type))
        throw tInOutError(
            fmt::format("Warning: found unhandled blocktype {}, cannot process (PCAPNGLoader.readSingleFrameByOffset).",
                        type));
    tRecordCursor at{Offset, FrameIndex};
    tRecord record;
    if (!priv_ReadPacketByType(type, at, record)) return std::nullopt;
    return prot_MakeFrame(record);
}

// ------------------------------------------------------------------ batches

void tPCAPNGLoader::readBatchFromDisk() {
    // iFramesDropped counts per batch, while iTotalFramesDropped keeps the file's total.
    iFramesDropped = 0;
    tTraceLoader::readBatchFromDisk();
}

void tPCAPNGLoader::prot_CheckBatchStart() {
    if (iBatchFileOffset == 0)
        throw tInOutError("Error: invalid file offset - file header not read? (PCAPNGLoader.readbatchfromdisk).");
}

bool tPCAPNGLoader::prot_AtEnd(const tRecordCursor& At) {
    // In the batches, a block that made the file unreadable (a damaged length, a block cut
    // short) ends it; a walk for random access goes by the data alone.
    return (At.InBatch && LoaderStatus != lsSuccess) || prot_BytesLeft(At.Offset) == 0;
}

// Reads or steps over one block at At.Offset. Walks read packet blocks only and keep the section
// state through priv_WalkOver. Batches read every known block kind and end the file when a block
// cannot be framed.
tRecordOutcome tPCAPNGLoader::ReadRecord(tRecordCursor& At, tRecord& Out) {
    const int64_t offset = At.Offset;
    const uint64_t left = prot_BytesLeft(offset);
    if (!At.InBatch) {
        // A walk frames every block before it steps over it.
        if (left < 8 || priv_BlockHeaderAt(offset).TotalLength < static_cast<uint64_t>(MinBlockSize))
            return Out.Finding(roTruncated, std::string(WalkEndText), BatchLocation);
        const tBlockHeader header = priv_BlockHeaderAt(offset);
        if (priv_skipsection || !IsPacketBlock(header.Type)) {
            priv_WalkOver(header, At.Offset);
            return roSkipped;
        }
        if (priv_ReadPacketByType(header.Type, At, Out)) return roFrame;
        // A packet block that does not lie whole in the file ends the records.
        return At.Offset == offset ? roEndOfFile : roSkipped;
    }

    if (left < 4) {
        // A few bytes after the last block: the file ends here, the frames stay.
        addLoaderMessage(msMajor, std::string(BatchEndText), BatchLocation, 0);
        Out.Problem.clear();
        return roTruncated;
    }
    // With 4 to 7 bytes left only the type can be read; the length check needs the full 8-byte
    // header.
    const uint32_t type = left >= 8 ? priv_BlockHeaderAt(offset).Type : priv_U32(offset);
    if (left >= 8 && !priv_CheckBlockLength(priv_BlockHeaderAt(offset), offset)) return roEndOfFile;
    bool frame = false;
    switch (type) {
        case BTInterfaceDescription: readInterfaceDescriptionHeader(At.Offset); break;
        case BTPacket:
        case BTSimplePacket:
        case BTEnhancedPacket:
            // A packet read that throws a tMorwickError is logged as fatal and reported. The frame
            // is lost, and At stays where the reader left it.
            try {
                frame = priv_ReadPacketByType(type, At, Out);
            } catch (const tMorwickError&) {
                const std::string text = fmt::format("Error reading EHB from disk for frame #{}", iFramesAvailable);
                LogFatal(text);
                addLoaderMessage(msCritical, text, BatchLocation, At.FrameIndex);
            }
            break;
        case BTNameResolution: readNameResolutionBlockHeader(At.Offset); break;
        case BTInterfaceStatistics: {
            std::unique_ptr<tStatisticsRecord> record = readInterfaceStatisticsBlock(At.Offset);
            if (!record) break;
            // Statistics name the interface by its index within the section and are mapped with
            // the modifier, as packets are. An unknown index drops the block with a warning.
            const int64_t index = int64_t{record->priv_interfaceID} + priv_interfacemodifier;
            tCaptureInterface* ci = InterfaceList.getInterfaceByIndex(index);
            if (ci != nullptr) {
                ci->InterfaceStatistics().addEntry(std::move(record));
            } else {
                addLoaderMessage(msWarning,
                                 fmt::format("Index {} of interface statistics at offset {} points to unknown "
                                             "interface, block ignored",
                                             record->priv_interfaceID, offset),
                                 BatchLocation, 0);
            }
            break;
        }
        case BTDecryptionSecrets: SecretsRecords.push_back(readDecryptionSecretsBock(At.Offset)); break;
        case BTSectionHeader:
            addLoaderMessage(msWarning, fmt::format("found additional Section Block Header at offset {}", offset),
                             BatchLocation, 0);
            // A section header found among the data is read together with the master blocks after
            // it, up to the next packet-related block.
            priv_ReadMasterBlocks(At.Offset);
            break;
        default:
            // Blocks the reader does not know (custom blocks among them) are stepped over
            // by their length, as the format asks of a reader.
            if (priv_PassOverUnread(At.Offset)) break;
            // One whose length does not frame it cannot be stepped over: frames already in
            // the batch are handed out first; the next batch starts at this block and
            // reports it.
            Out.Problem = fmt::format("Warning: found unhandled blocktype {}, cannot process.", type);
            return roBadFile;
    }
    if (At.Offset == offset && LoaderStatus == lsSuccess) {
        // A block that could not even be framed (a file cut inside a block header)
        // leaves the position where it was: the file ends here, the frames stay.
        addLoaderMessage(msMajor, std::string(BatchEndText), BatchLocation, 0);
        LoaderStatus = lsIncompleteFile;
    }
    return frame ? roFrame : roSkipped;
}

// ------------------------------------------------------------------ single frames

std::optional<tRawFrame> tPCAPNGLoader::readSingleFrameFromDisk(int64_t FrameIndex) {
    // Rereads the master blocks, then walks from offset 0 as frame 1, with the section state of a
    // fresh reader. A walk that ends without the frame sets boEOF. The reader's own section state
    // is restored on return.
    if (iBatchFileOffset == 0)
        throw tInOutError("Error: invalid file offset - file header not read? (PCAPNGLoader.readSingleFrameFromDisk).");
    ReadMasterBlocks();
    // Indexes below 1 give no frame.
    if (FrameIndex < 1) return std::nullopt;

    // The walk enters each section it meets as a reader from the start of the file would;
    // sequential reading goes on in the section it stands in.
    const tSectionState sequential = priv_Section();
    const tOnExit restore([&] { priv_SetSection(sequential); });
    priv_SetSection(tSectionState{});
    std::optional<tRawFrame> frame = prot_WalkToFrame(tRecordCursor{0, 1}, FrameIndex, WalkEndText);
    if (!frame) boEOF = true;
    return frame;
}

std::optional<tRawFrame> tPCAPNGLoader::readSingleFrameByOffset(int64_t Offset, int64_t FrameIndex) {
    return priv_PacketFrame(Offset, FrameIndex);
}

// Finds the last enhanced packet block by stepping back from the end of the data through each
// block's trailing length field. Blocks of other types are stepped over. A length above 65,535,
// below MinBlockSize or reaching before the start ends the search with no frame, and so does
// reaching the start itself. The frame found is read with index 1.
std::optional<tRawFrame> tPCAPNGLoader::readLastFrameFromDisk() {
    if (pData == nullptr) return std::nullopt;
    int64_t end = prot_DataSize();
    while (end >= MinBlockSize) {
        if (!prot_Holds(end - 4, 4)) return std::nullopt;
        // This is read in the current section's byte order.
        const uint32_t length = priv_U32(end - 4);
        if (length > 65'535 || length < MinBlockSize || length > end) return std::nullopt;
        const int64_t start = end - length;
        if (!prot_Holds(start, 4)) return std::nullopt;
        if (priv_U32(start) == BTEnhancedPacket) return priv_PacketFrame(start, 1);
        end = start;
    }
    return std::nullopt;
}

}  // namespace morwick
