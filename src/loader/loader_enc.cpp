#include "loader/loader_enc.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "base/errors.h"
#include "loader/bytereader.h"

namespace morwick {

namespace {

constexpr std::string_view FrameLocation = "tENCLoader.ParseFrameFromOffset";
constexpr std::string_view BatchLocation = "tENCLoader.readBatchFromDisk";

constexpr const char* TooShortText = "Error: ENC file too short (traceloader).";
constexpr const char* FrameEndText = "Error: unexpected end of file (ENCLoader.parseframefromoffset).";
constexpr const char* BatchEndText = "Error: unexpected end of file (ENCLoader.readbatchfromdisk).";
constexpr const char* SingleEndText = "Error: unexpected end of file (ENCLoader.readSingleFrame).";
constexpr const char* ByOffsetEndText = "Error: unexpected end of file (ENCLoader.readSingleFrameByOffset).";

constexpr uint8_t Signature[tENCLoader::SignatureSize] = {'T', 'R', 'S', 'N', 'I', 'F', 'F', ' ', 'd',
                                                          'a', 't', 'a', ' ', ' ', ' ', ' ', 0x1A};

// Offsets in a record header.
constexpr size_t RHType = 0;
constexpr size_t RHLength = 2;
// Offsets in a version record's data.
constexpr size_t VRMajor = 0;
constexpr size_t VRMinor = 2;
constexpr size_t VRTime = 4;
constexpr size_t VRDate = 6;
constexpr size_t VRNetwork = 9;
constexpr size_t VRTimeUnit = 11;
constexpr size_t VRCompressionVersion = 12;
constexpr size_t VRCompressionLevel = 13;
// Offsets in a frame record's data.
constexpr size_t FRTimeLow = 0;
constexpr size_t FRTimeMiddle = 2;
constexpr size_t FRTimeHigh = 4;
constexpr size_t FRDay = 5;
constexpr size_t FRCapturedSize = 6;
constexpr size_t FRTrueSize = 10;

constexpr int64_t MicrosecondsPerDay = 86'400'000'000;
constexpr uint64_t PicosecondsPerMicrosecond = 1'000'000;

// The network byte of the version record: the link type it stands for and whether the
// loader reads such files (Ethernet and Token Ring only).
struct tNetworkEntry {
    uint8_t Network;
    uint32_t LinkType;
    bool Supported;
};
constexpr tNetworkEntry NetworkTable[] = {
    {0, 6, true},     // Token Ring
    {1, 1, true},     // Ethernet
    {2, 7, false},    // ARCnet
    {9, 10, false},   // FDDI
    {10, 100, false}, // ATM
};

// Tick length by time-unit code (the index), in picoseconds so that tick counts turn
// into microseconds with integer arithmetic: 15 µs, 0.838096 µs (the PC timer), 15 µs,
// 0.5 µs, 2 µs, 1 µs and 0.1 µs.
constexpr uint32_t TickPicosecondsTable[] = {15'000'000, 838'096, 15'000'000, 500'000, 2'000'000, 1'000'000, 100'000};

// A tick count has 40 bits: times the longest tick it must stay inside 64 bits, and the
// microseconds with the day counter inside int64_t.
constexpr uint64_t MaxTicks = (uint64_t{1} << 40) - 1;
constexpr uint32_t LongestTick = *std::max_element(std::begin(TickPicosecondsTable), std::end(TickPicosecondsTable));
static_assert(MaxTicks <= (std::numeric_limits<uint64_t>::max() - PicosecondsPerMicrosecond) / LongestTick);
static_assert(MaxTicks * LongestTick / PicosecondsPerMicrosecond + 255 * uint64_t{MicrosecondsPerDay} <
              uint64_t{std::numeric_limits<int64_t>::max()});

const tNetworkEntry* NetworkEntry(uint8_t Network) {
    for (const tNetworkEntry& entry : NetworkTable)
        if (entry.Network == Network) return &entry;
    return nullptr;
}

}  // namespace

tENCLoader::tENCLoader(std::string Filename, int32_t FileIndex, bool OwnsInterfacelist)
    : tTraceLoader(std::move(Filename), FileIndex, OwnsInterfacelist) {}

uint32_t tENCLoader::LinkTypeOfNetwork(uint8_t Network) {
    const tNetworkEntry* entry = NetworkEntry(Network);
    return entry != nullptr ? entry->LinkType : 0;
}

double tENCLoader::TickLength() const {
    return static_cast<double>(priv_TickPicoseconds) / static_cast<double>(PicosecondsPerMicrosecond);
}

std::optional<uint32_t> tENCLoader::TickPicoseconds(uint8_t TimeUnit) {
    if (TimeUnit >= std::size(TickPicosecondsTable)) return std::nullopt;
    return TickPicosecondsTable[TimeUnit];
}

int64_t tENCLoader::TicksToMicroseconds(uint64_t Ticks, uint8_t Day, uint32_t TickPicoseconds) {
    // round(ticks × tick length) plus whole days: the days are whole microseconds, so
    // rounding the ticks alone rounds the sum, and with the tick length in picoseconds the
    // rounding is exact. Callers pass 40-bit counts and tick lengths of the table; anything
    // larger is cut to them so that the products stay inside their types.
    Ticks = std::min(Ticks, MaxTicks);
    TickPicoseconds = std::min(TickPicoseconds, LongestTick);
    const uint64_t microseconds = (Ticks * TickPicoseconds + PicosecondsPerMicrosecond / 2) / PicosecondsPerMicrosecond;
    return static_cast<int64_t>(microseconds) + int64_t{Day} * MicrosecondsPerDay;
}

tDateTime tENCLoader::DOSDateTime(uint16_t Date, uint16_t Time) {
    const int year = Date / 512 + 1980;
    const int month = (Date / 32) % 16;  // 0 to 15; 1 to 12 in a valid date
    const int day = Date % 32;           // 0 to 31
    const int hour = (Time / 2048) % 32;
    const int minute = (Time / 32) % 64;
    const int second = (Time % 32) * 2;
    // Month 0 is December of the year before, 13 to 15 are January to March of the next.
    const int monthIndex = month - 1;
    const int yearShift = monthIndex < 0 ? -1 : monthIndex / 12;
    const int monthOfYear = monthIndex - yearShift * 12 + 1;
    return tDateTime::Encode(year + yearShift, monthOfYear, 1)
        .AddDays(day - 1)
        .AddSeconds((int64_t{hour} * 60 + minute) * 60 + second);
}

void tENCLoader::readTraceFileheader() {
    iBatchFileOffset = 0;
    if (pData == nullptr || prot_BytesLeft(0) < SignatureSize) throw tInOutError(TooShortText);
    if (!std::equal(std::begin(Signature), std::end(Signature), pData))
        throw tInOutError("Error: Not an ENC file (ENCLoader.readTraceFileheader).");
    if (prot_BytesLeft(FirstRecordOffset) < static_cast<uint64_t>(RecordHeaderSize)) throw tInOutError(TooShortText);

    const uint8_t* header = pData + FirstRecordOffset;
    if (le16(header + RHType) != rtVersion)
        throw tInOutError("Error: first record is not a version record (ENCLoader.readTraceFileheader).");
    const uint16_t length = le16(header + RHLength);
    const int64_t dataOffset = FirstRecordOffset + RecordHeaderSize;
    // The version record must hold the fields read from it and end inside the file.
    if (length < VersionDataSize)
        throw tInOutError("Error: version record too short (ENCLoader.readTraceFileheader).");
    if (prot_BytesLeft(dataOffset) < length) throw tInOutError(TooShortText);

    const uint8_t* data = pData + dataOffset;
    wMajorVersion = le16(data + VRMajor);
    wMinorVersion = le16(data + VRMinor);
    bNetwork = data[VRNetwork];
    bTimeUnit = data[VRTimeUnit];

    const tNetworkEntry* network = NetworkEntry(bNetwork);
    if (network == nullptr || !network->Supported)
        throw tInOutError("Error: capture file link type not supported (ENCLoader.readTraceFileheader).");
    if (data[VRCompressionVersion] != 0 || data[VRCompressionLevel] != 0)
        throw tInOutError("Error: cannot read ENC file containing compressed data (ENCLoader.readTraceFileheader).");
    const std::optional<uint32_t> tick = TickPicoseconds(bTimeUnit);
    if (!tick) throw tInOutError("Error: Unknown timeunit encountered (ENCLoader.readTraceFileheader).");
    priv_TickPicoseconds = *tick;
    prot_LinkType = network->LinkType;

    TraceDateTime = DOSDateTime(le16(data + VRDate), le16(data + VRTime));

    const tCaptureInterface& captureInterface =
        prot_AddGenericInterface(0, "Generic Interface from ENC File", GenericInterfaceSpeed, prot_LinkType);
    priv_PacketLinkID = captureInterface.PacketLinkID();

    iBatchFileOffset = dataOffset + length;
    boHeaderRead = true;
}

void tENCLoader::prot_CheckBatchStart() {
    if (!boHeaderRead || iBatchFileOffset == 0)
        throw tInOutError("Error: invalid file offset - file header not read? (ENCLoader.readbatchfromdisk).");
}

tRecordOutcome tENCLoader::ReadRecord(tRecordCursor& At, tRecord& Out) {
    // A file that stops without an end-of-file record ends here: the frames before stand.
    if (pData == nullptr || prot_BytesLeft(At.Offset) < static_cast<uint64_t>(RecordHeaderSize))
        return Out.Finding(roTruncated, BatchEndText, BatchLocation);
    const uint8_t* header = pData + At.Offset;
    const uint16_t type = le16(header + RHType);
    const uint16_t length = le16(header + RHLength);
    const int64_t dataOffset = At.Offset + RecordHeaderSize;

    if (type == rtEndOfFile) return roEndOfFile;
    if (type == rtFrame) return priv_ReadFrame(At, dataOffset, length, Out);
    if (prot_BytesLeft(dataOffset) < length) return Out.Finding(roTruncated, BatchEndText, BatchLocation);
    At.Offset = dataOffset + length;
    if (At.InBatch) {
        if (type == rtSkipped)
            ++iFramesSkipped;
        else
            ++iFramesUnknown;
    }
    return roSkipped;
}

// Editcap and the Sniffer write a frame record's data length as the 14-byte frame header
// plus the captured bytes. The data length is what steps to the next record (so padding
// behind the captured bytes is passed over); a length that cannot hold the captured
// bytes makes the record inconsistent: with FixLoadErrors the frame keeps the bytes its
// record holds (and a message tells), otherwise reading stops there.
tRecordOutcome tENCLoader::priv_ReadFrame(tRecordCursor& At, int64_t DataOffset, uint16_t DataLength, tRecord& Out) {
    const uint64_t left = prot_BytesLeft(DataOffset);
    if (left < static_cast<uint64_t>(FrameHeaderSize)) return Out.Finding(roTruncated, FrameEndText, FrameLocation);
    const uint8_t* data = pData + DataOffset;
    const uint16_t captured = le16(data + FRCapturedSize);
    const uint16_t trueSize = le16(data + FRTrueSize);
    // A captured size is 16 bits wide and so never above the 65,535 bytes a frame holds.
    if (left - FrameHeaderSize < captured || left < DataLength)
        return Out.Finding(roTruncated, FrameEndText, FrameLocation);
    if (DataLength < FrameHeaderSize)
        return Out.Finding(roReadFailed,
                       fmt::format("Error: frame record of {} bytes cannot hold its frame header "
                                   "(ENCLoader.parseframefromoffset).",
                                   DataLength),
                       FrameLocation);
    uint32_t kept = captured;
    if (DataLength < FrameHeaderSize + captured) {
        const uint32_t held = static_cast<uint32_t>(DataLength - FrameHeaderSize);
        if (!prot_FixLoadErrors)
            return Out.Finding(roReadFailed,
                           fmt::format("Error: frame record of {} bytes too short for {} captured bytes "
                                       "(ENCLoader.parseframefromoffset).",
                                       DataLength, captured),
                           FrameLocation);
        if (At.InBatch)
            addLoaderMessage(msMajor,
                             fmt::format("Fixing bad Capture size of {} bytes larger than its record ({} bytes) "
                                         "detected for frame #{}",
                                         captured, held, At.FrameIndex),
                             FrameLocation, At.FrameIndex);
        kept = held;
    }

    const uint64_t ticks = (uint64_t{data[FRTimeHigh]} << 32) | (uint64_t{le16(data + FRTimeMiddle)} << 16) |
                           le16(data + FRTimeLow);
    tTimingDetails& timing = Out.Timing;
    timing.AbsoluteTime = TraceDateTime;
    timing.TraceTicks = TicksToMicroseconds(ticks, data[FRDay], priv_TickPicoseconds);
    timing.NanoTicks = 0;

    if (trueSize != 0) boFrameSlicing = true;
    tWireDetails& wire = Out.Wire;
    wire.LinkType = prot_LinkType;
    wire.WireSize = trueSize != 0 ? trueSize : captured;
    wire.CaptureSize = kept;
    wire.InterfaceID = 0;
    wire.LinkID = priv_PacketLinkID;
    wire.Dropped = 0;
    wire.FrameFlags = tFrameFlags{0, true};
    wire.FrameType = tftENC;

    Out.Location = tFileFrameLocation{iFileNumber, At.FrameIndex, DataOffset};
    Out.Bytes = std::span<const uint8_t>(data + FrameHeaderSize, kept);
    At.Offset = DataOffset + DataLength;
    return roFrame;
}

std::optional<tRawFrame> tENCLoader::readSingleFrameFromDisk(int64_t FrameIndex) {
    if (FrameIndex < 1)
        throw tInOutError(fmt::format("Error: invalid frame index of {} (ENCLoader.readSingleFrame).", FrameIndex));
    if (!boHeaderRead || pData == nullptr)
        throw tInOutError("Error: ENC file header not read before load! (ENCLoader.readSingleFrame).");
    return prot_WalkToFrame(tRecordCursor{FirstRecordOffset, 1, 0}, FrameIndex, SingleEndText);
}

std::optional<tRawFrame> tENCLoader::readSingleFrameByOffset(int64_t Offset, int64_t FrameIndex) {
    if (!boHeaderRead || pData == nullptr)
        throw tInOutError("Error: ENC file header not read before load! (ENCLoader.readSingleFrameByOffset).");
    // The record header lies just before the frame's data, behind the signature.
    if (Offset < FirstRecordOffset + RecordHeaderSize) throw tInOutError(ByOffsetEndText);
    const int64_t recordOffset = Offset - RecordHeaderSize;
    if (prot_BytesLeft(recordOffset) < static_cast<uint64_t>(RecordHeaderSize)) throw tInOutError(ByOffsetEndText);
    if (le16(pData + recordOffset + RHType) != rtFrame)
        throw tInOutError(
            fmt::format("Error: no frame record at offset {} (ENCLoader.readSingleFrameByOffset).", Offset));
    return prot_FrameAt(tRecordCursor{recordOffset, FrameIndex, 0}, ByOffsetEndText);
}

}  // namespace morwick
