/*
 * Reads classic pcap captures held in memory at pData. readTraceFileheader works out the byte
 * order, the record-header layout and the time precision from the magic number. It then reads the
 * version, snapshot length and link type, and registers a single generic interface. ReadRecord
 * turns the record at a cursor into a tRecord, converting its UTC time stamp to local ticks,
 * clamping its sizes and moving the cursor past the stored bytes. The batch and single-frame
 * readers require readTraceFileheader to have run first, because the byte order, header size and
 * precision it sets govern every later read.
 */
#include "loader/loader_pcap.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "base/errors.h"
#include "loader/bytereader.h"

namespace morwick {

namespace {

// Locations passed with loader messages; each names the method the message is attributed to.
constexpr std::string_view HeaderLocation = "tPCAPLoader.readTraceFileheader";
constexpr std::string_view FrameLocation = "tPCAPLoader.ParseFrameFromOffset";
constexpr std::string_view BatchLocation = "tPCAPLoader.readBatchFromDisk";

// TooShortText is shared by both length checks of the header; UnexpectedEndText is shared by
// record reads and the single-frame walks.
constexpr const char* TooShortText = "Error: PCAP file too short (PCAPLoader.readTraceFileheader).";
constexpr const char* UnexpectedEndText = "Error: unexpected end of PCAP file (PCAPLoader.readBatchFromDisk).";
// Both single-frame readers say so.
constexpr const char* NotReadText =
    "Error: PCAP file header not read before load! (PCAPLoader.readSingleFrameByOffset).";

// Offsets in the global header.
constexpr size_t GHMajorVersion = 4;
constexpr size_t GHMinorVersion = 6;
constexpr size_t GHSnapLength = 16;
constexpr size_t GHNetworkType = 20;
// Offsets in the record header.
constexpr size_t RHSeconds = 0;
constexpr size_t RHSubSeconds = 4;
constexpr size_t RHCapturedLength = 8;
constexpr size_t RHOriginalLength = 12;

constexpr int64_t SecondsPerDay = 86'400;
constexpr uint32_t LinkTypeMask = 0x03FF'FFFF;
constexpr int64_t MicrosecondsPerSecond = 1'000'000;

struct tMagicEntry {
    uint32_t Magic;  // the first four bytes read little-endian
    bool ByteSwapped;
    bool Modified;
    uint8_t Precision;  // 2 microseconds, 3 nanoseconds
    const char* Message;
};

// readTraceFileheader reads the first four file bytes little-endian and compares them with each
// Magic, so a byte-swapped file matches its own entry. The matching entry then sets the byte
// order, whether records have the longer modified header, and the precision.
constexpr tMagicEntry MagicTable[] = {
    {0xA1B2C3D4, false, false, 2, "PCAP Format found: Standard"},
    {0xD4C3B2A1, true, false, 2, "PCAP Format found: Standard Byte Swapped"},
    {0xA1B2CD34, false, true, 2, "PCAP Format found: Modified Standard"},
    {0x34CDB2A1, true, true, 2, "PCAP Format found: Modified Byte Swapped"},
    {0xA1B23C4D, false, false, 3, "PCAP Format found: NanoSecond Standard"},
    {0x4D3CB2A1, true, false, 3, "PCAP Format found: NanoSecond Byte Swapped"},
};

// Decimal digits grouped by three with commas ("1,234,567").
std::string GroupedNumber(int64_t value) {
    // These are the digits of the magnitude; the sign is put back in front of them before any
    // comma.
    std::string digits = fmt::format("{}", value < 0 ? -value : value);
    std::string out;
    out.reserve(digits.size() + digits.size() / 3 + 1);
    if (value < 0) out.push_back('-');
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before each digit that starts a group of three counted from the right: the
        // seven digits of 1234567 get commas before indexes 1 and 4, giving "1,234,567".
        if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
        out.push_back(digits[i]);
    }
    return out;
}

}  // namespace

tPCAPLoader::tPCAPLoader(std::string Filename, int32_t FileIndex, bool OwnsInterfacelist)
    : tTraceLoader(std::move(Filename), FileIndex, OwnsInterfacelist) {}

// Until readTraceFileheader sets boByteSwappedFile, these read little-endian.
inline uint32_t tPCAPLoader::priv_Read32(const uint8_t* p) const { return boByteSwappedFile ? be32(p) : le32(p); }
inline uint16_t tPCAPLoader::priv_Read16(const uint8_t* p) const { return boByteSwappedFile ? be16(p) : le16(p); }

uint32_t tPCAPLoader::LinkTypeOfNetworkType(uint32_t NetworkType, bool AIXFile) {
    if (!AIXFile) return NetworkType;
    switch (NetworkType) {
        case 6: return 1;
        case 7: return 101;
        case 9: return 6;
        case 15: return 10;
        default: return kUnknownLinkType;
    }
}

void tPCAPLoader::readTraceFileheader() {
    // iBatchFileOffset follows the parse: 0, then 4 after the magic, then GlobalHeaderSize. A
    // failure leaves it where reading stopped, and prot_CheckBatchStart rejects 0.
    iBatchFileOffset = 0;
    if (pData == nullptr || prot_BytesLeft(0) < 4) throw tInOutError(TooShortText);

    const uint32_t magic = le32(pData);
    const tMagicEntry* entry = nullptr;
    for (const tMagicEntry& candidate : MagicTable)
        if (candidate.Magic == magic) entry = &candidate;
    // No two entries share a Magic, so the loop's last match is its only one.
    if (entry == nullptr) throw tInOutError("Error: PCAP file format unknown (PCAPLoader.readTraceFileheader).");
    boByteSwappedFile = entry->ByteSwapped;
    boModifiedFileFormat = entry->Modified;
    bPrecision = entry->Precision;
    addLoaderMessage(msInfo, entry->Message, HeaderLocation, 0);
    iBatchFileOffset = 4;

    // The version and type fields lie past the magic and need the whole global header; they are
    // read in the file's own byte order.
    if (prot_BytesLeft(0) < GlobalHeaderSize) throw tInOutError(TooShortText);
    wMajorVersion = priv_Read16(pData + GHMajorVersion);
    wMinorVersion = priv_Read16(pData + GHMinorVersion);
    lSnapLength = priv_Read32(pData + GHSnapLength);
    lNetworkType = priv_Read32(pData + GHNetworkType);
    iBatchFileOffset = GlobalHeaderSize;

    // Major versions 0 and 1 are rejected; every version from 2 up is accepted.
    if (wMajorVersion < 2) throw tInOutError("Error: Unsupported PCAP version (PCAPLoader.readTraceFileheader).");
    // Version 2.2 files (AIX) carry nanosecond time stamps and number link types their
    // own way.
    boAIXFile = wMajorVersion == 2 && wMinorVersion == 2;
    if (boAIXFile) bPrecision = 3;
    // The field's upper bits may carry the FCS length of the frames: the link type is
    // its low 26 bits.
    prot_LinkType = LinkTypeOfNetworkType(lNetworkType & LinkTypeMask, boAIXFile);

    // A file that holds only its global header has no records, so EOF is set at once.
    if (prot_BytesLeft(iBatchFileOffset) == 0) boEOF = true;

    // This is the only interface of a pcap file, index 0: every record is tied to it through
    // InterfaceID 0 and its PacketLinkID.
    const tCaptureInterface& captureInterface =
        prot_AddGenericInterface(0, "Generic Interface from PCAP File", GenericInterfaceSpeed, prot_LinkType);
    priv_PacketLinkID = captureInterface.PacketLinkID();
    boHeaderRead = true;
}

// Batches need both the header flag and a nonzero start offset; the offset becomes nonzero only
// once the magic has been read.
void tPCAPLoader::prot_CheckBatchStart() {
    if (!boHeaderRead)
        throw tInOutError("Error: PCAP file header not read before batch load! (PCAPLoader.readBatchFromDisk).");
    if (iBatchFileOffset == 0)
        throw tInOutError("Error: invalid file offset - PCAP file header not read? (PCAPLoader.readBatchFromDisk).");
}

// Caches the conversion of one UTC second. localSeconds comes from prot_LocalSeconds, the local
// day from floor division (so times before the epoch fall on the earlier day), and Ticks is the
// microseconds from that day's midnight. For localSeconds 90,000, day is 1 and Ticks is 3,600 ×
// 1,000,000.
void tPCAPLoader::priv_ConvertSecond(uint32_t Seconds) {
    const int64_t localSeconds = prot_LocalSeconds(Seconds);
    const int64_t day = FloorDiv(localSeconds, SecondsPerDay);
    priv_second.Seconds = Seconds;
    priv_second.UTCDelta = iUTCDelta;
    priv_second.AbsoluteTime = tDateTime::FromUnixSeconds(localSeconds);
    priv_second.Ticks = (localSeconds - day * SecondsPerDay) * MicrosecondsPerSecond;
}

// Reads the record at At.Offset into Out. Header fields are read in the file's byte order, and the
// time is the cached second plus the sub-second field. Sizes are then checked in a fixed order:
// the fix, the record limit, the file end and the frame limit. Only a frame advances At.
tRecordOutcome tPCAPLoader::ReadRecord(tRecordCursor& At, tRecord& Out) {
    const int64_t FrameIndex = At.FrameIndex;
    const int64_t recordOffset = At.Offset;
    const int64_t headerSize = priv_RecordHeaderSize();
    // Findings returned here and below leave At where it was.
    if (pData == nullptr || prot_BytesLeft(recordOffset) < static_cast<uint64_t>(headerSize)) [[unlikely]] {
        // The capture ended in the middle of a record header: what came before stands.
        return Out.Finding(roTruncated, UnexpectedEndText, BatchLocation);
    }

    Out.Location = tFileFrameLocation{iFileNumber, FrameIndex, recordOffset};
    const uint8_t* header = pData + recordOffset;
    const uint32_t seconds = priv_Read32(header + RHSeconds);
    const uint32_t subSeconds = priv_Read32(header + RHSubSeconds);
    // What the record stores after its header, also when its frame is given fewer bytes.
    const uint32_t stored = priv_Read32(header + RHCapturedLength);
    uint32_t captured = stored;
    const uint32_t wire = priv_Read32(header + RHOriginalLength);
    const int64_t dataOffset = recordOffset + headerSize;

    // Record times are UTC; frames carry the local wall-clock time of the instant.
    // Records come many to a second: the second's conversion is kept for the next.
    if (seconds != priv_second.Seconds || iUTCDelta != priv_second.UTCDelta) priv_ConvertSecond(seconds);
    tTimingDetails& timing = Out.Timing;
    timing.AbsoluteTime = priv_second.AbsoluteTime;
    // With nanosecond precision the sub-second field splits into microseconds and the remaining
    // nanoseconds: 123,456,789 adds 123,456 to TraceTicks and gives NanoTicks 789.
    if (bPrecision == 3) {
        timing.TraceTicks = priv_second.Ticks + subSeconds / 1000;
        timing.NanoTicks = static_cast<uint16_t>(subSeconds % 1000);
    } else {
        timing.TraceTicks = priv_second.Ticks + subSeconds;
        timing.NanoTicks = 0;
    }

    // With fixing on, a captured length above the wire length is lowered to it. stored keeps the
    // original value, so the step over the record stays right.
    if (prot_FixLoadErrors && captured > wire) [[unlikely]] {
        prot_NoteCaptureFix(captured, wire, FrameLocation, FrameIndex);
        captured = wire;
    }

    tWireDetails& wireDetails = Out.Wire;
    wireDetails.LinkType = prot_LinkType;
    wireDetails.FrameType = tftPCAP;
    wireDetails.InterfaceID = 0;
    wireDetails.Dropped = 0;
    wireDetails.FrameFlags = tFrameFlags{};
    wireDetails.LinkID = priv_PacketLinkID;
    wireDetails.WireSize = wire;
    wireDetails.CaptureSize = captured;

    // A record larger than any pcap record makes the read fail as critical, and At does not move.
    if (captured > MaxRecordCaptureSize) [[unlikely]]
        return priv_RecordTooLarge(Out, FrameIndex);
    // The record's bytes as stored must lie inside the file.
    if (prot_BytesLeft(dataOffset) < stored) [[unlikely]]
        return priv_RecordCut(Out, FrameIndex, recordOffset);
    if (captured > MaxFrameCaptureSize) [[unlikely]] {
        // A frame holds at most 65,535 bytes: the rest of a larger record is left out,
        // its wire size stays.
        priv_NoteFrameCut(FrameIndex);
        captured = MaxFrameCaptureSize;
        wireDetails.CaptureSize = captured;
    }
    // Out.Bytes is a view into pData, not a copy.
    Out.Bytes = std::span<const uint8_t>(pData + dataOffset, captured);
    // Step over the bytes the record stores, also when its frame holds fewer.
    At.Offset = dataOffset + stored;
    return roFrame;
}

// The findings of a record, out of the way of the records that have none.
tRecordOutcome tPCAPLoader::priv_RecordTooLarge(tRecord& Out, int64_t FrameIndex) {
    // Reported as roReadFailed at msCritical.
    return Out.Finding(roReadFailed, fmt::format("capture size exceeds maximum in frame #{}, aborting", FrameIndex),
                       FrameLocation, msCritical);
}

tRecordOutcome tPCAPLoader::priv_RecordCut(tRecord& Out, int64_t FrameIndex, int64_t RecordOffset) {
    // Records the truncation in Out with the offset in comma-grouped digits, then logs the same
    // problem text.
    Out.Finding(roTruncated,
                fmt::format("Error while reading frame #{} from PCAP at offset {}", FrameIndex,
                            GroupedNumber(RecordOffset)),
                BatchLocation);
    spdlog::error(Out.Problem);
    return roTruncated;
}

void tPCAPLoader::priv_NoteFrameCut(int64_t FrameIndex) {
    addLoaderMessage(msMajor,
                     fmt::format("capture size exceeds maximum in frame #{}, frame cut to {} bytes", FrameIndex,
                                 MaxFrameCaptureSize),
                     FrameLocation, FrameIndex);
}

// Frame indexes start at 1, and a file with nothing after the global header gives no frame. The
// walk starts at the first record as frame 1 and steps record by record to FrameIndex.
std::optional<tRawFrame> tPCAPLoader::readSingleFrameFromDisk(int64_t FrameIndex) {
    if (!boHeaderRead)
        throw tInOutError(NotReadText);
    if (FrameIndex < 1)
        throw tInOutError(fmt::format("Error: invalid frame index of {} (PCAPLoader.readSingleFrameFromDisk).",
                                      FrameIndex));
    if (prot_BytesLeft(GlobalHeaderSize) == 0) return std::nullopt;
    return prot_WalkToFrame(tRecordCursor{GlobalHeaderSize, 1, 0}, FrameIndex, UnexpectedEndText);
}

// Offset and FrameIndex are taken as given: the record at Offset is read as that frame.
std::optional<tRawFrame> tPCAPLoader::readSingleFrameByOffset(int64_t Offset, int64_t FrameIndex) {
    if (!boHeaderRead)
        throw tInOutError(NotReadText);
    return prot_FrameAt(tRecordCursor{Offset, FrameIndex, 0}, UnexpectedEndText);
}

}  // namespace morwick
