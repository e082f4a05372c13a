#include "loader/loader_cap.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <string_view>

#include "base/errors.h"
#include "loader/bytereader.h"

namespace morwick {

namespace {

constexpr std::string_view HeaderLocation = "tCAPLoader.readTraceFileheader";
constexpr std::string_view BatchLocation = "tCAPLoader.readBatchFromDisk";

constexpr const char* TooShortText = "Error: Sniffer CAP file too short (tCAPLoader.readTraceFileheader).";
constexpr const char* NotCAPText = "Error: Not a Sniffer CAP file (tCAPLoader.readTraceFileheader).";
constexpr const char* RecordEndText =
    "Error: unexpected end of Sniffer CAP file when trying to read after frame #{} (CAPLoader.parseframefromoffset).";
constexpr const char* FrameEndText = "Error: unexpected end of file (CAPLoader.parseframefromoffset).";
constexpr const char* WrapText = "End of File reached, wrapping to read remaining frames.";
constexpr const char* ShiftedText = "shifted CAP File start offset detected ({}). Probably a ring buffer trace.";

constexpr uint8_t Signature[] = {'X', 'C', 'P', 0x00};

// Offsets in the file header.
constexpr size_t FHVersion = 4;  // 8 characters, "002.001"
constexpr size_t FHVersionSize = 8;
constexpr size_t FHMajorDigit = 6;
constexpr size_t FHMinorDigit = 10;
constexpr size_t FHStartTime = 12;
constexpr size_t FHFrameCount = 16;
constexpr size_t FHFirstRecord = 24;
constexpr size_t FHNetwork = 44;
constexpr size_t FHEnhancement = 45;
constexpr size_t FHTimeUnit = 48;
constexpr size_t FHStartTick = 52;
constexpr size_t FHLineSpeed = 60;
constexpr size_t FHCaptureModule = 84;
constexpr size_t FHChannels = 86;  // blades for a GE10/GE20 module
constexpr size_t FHBladeInUse = 88;
// Offsets in the record header.
constexpr size_t RHTicks = 0;
constexpr size_t RHOriginalLength = 8;
constexpr size_t RHCapturedLength = 10;
constexpr size_t RHLocal = 23;
constexpr size_t RHChannel = 24;
constexpr size_t RHBlade = 25;
constexpr size_t RHTrueLength = 28;

constexpr int8_t ModuleGigPod = 2;
constexpr int8_t ModuleGE10GE20 = 6;
constexpr uint32_t LinkEthernet = 1;
constexpr uint32_t LinkTokenRing = 6;
constexpr uint64_t InterfaceSpeed = 1'000'000'000;
// Rates from this one on count as nanosecond clocks (precision 3).
constexpr uint32_t NanosecondClockRate = 10'000'000;

constexpr int64_t SecondsPerDay = 86'400;
constexpr uint64_t MicrosecondsPerSecond = 1'000'000;
// 9999-12-31 23:59:59: the last second a date-time holds.
constexpr int64_t LastUnixSecond = 253'402'300'799;

// The clocks of the capture modules: one row per module, one cell per time-unit code.
// A cell with rate 0 is a combination the hardware does not write.
struct tTickRateRow {
    int8_t Module;
    tCAPLoader::tTickRate Rates[3];
};
constexpr tTickRateRow TickRateTable[] = {
    {0, {{1'000'000, false}, {1'193'000, false}, {1'193'182, false}}},  // NDIS
    {2, {{1'000'000'000, true}, {0, false}, {31'250'000, false}}},      // GigPod
    {6, {{1'000'000'000, true}, {0, false}, {20'000'000, true}}},       // GE10/GE20
    {3, {{1'000'000, false}, {0, false}, {1'250'000, false}}},          // OtherPod
    {5, {{1'000'000, false}, {0, false}, {0, false}}},                  // OtherPod2
};

struct tNetworkRow {
    uint8_t Enhancement;
    uint8_t Network;
    uint32_t LinkType;
};
constexpr tNetworkRow NetworkTable[] = {
    {0, 0, 1}, {0, 1, 6}, {0, 5, 51}, {0, 11, 105},
    {2, 0, 0}, {2, 1, 1}, {2, 2, 6}, {2, 4, 51}, {2, 10, 105},
};

// The row of a network type and enhancement; null for a pair the table does not list.
const tNetworkRow* NetworkRowOf(uint8_t Network, uint8_t Enhancement) {
    for (const tNetworkRow& row : NetworkTable)
        if (row.Enhancement == Enhancement && row.Network == Network) return &row;
    return nullptr;
}

}  // namespace

tCAPLoader::tTickRate tCAPLoader::EthernetTickRate(int32_t Module, uint32_t TimeUnit) {
    if (TimeUnit > 2) return {};
    for (const tTickRateRow& row : TickRateTable)
        if (row.Module == Module) return row.Rates[TimeUnit];
    return {};
}

tCAPLoader::tTickRate tCAPLoader::TokenRingTickRate(uint32_t TimeUnit) {
    const tTickRate rate = EthernetTickRate(0, TimeUnit);
    if (rate.TicksPerSecond != 0) return rate;
    return {1'000'000, false};
}

uint32_t tCAPLoader::LinkTypeOfNetwork(uint8_t Network, uint8_t Enhancement) {
    const tNetworkRow* row = NetworkRowOf(Network, Enhancement);
    return row != nullptr ? row->LinkType : 0;
}

tCAPLoader::tCAPLoader(std::string Filename, int32_t FileIndex, bool OwnsInterfacelist)
    : tTraceLoader(std::move(Filename), FileIndex, OwnsInterfacelist) {}

void tCAPLoader::readTraceFileheader() {
    boHeaderRead = false;
    iBatchFileOffset = 0;
    if (pData == nullptr)
        throw tInOutError("Error: memory file mapping failed with pData=NIL (tCAPLoader.readTraceFileheader)");
    if (prot_BytesLeft(0) < 4) throw tInOutError(TooShortText);
    if (!std::equal(std::begin(Signature), std::end(Signature), pData)) throw tInOutError(NotCAPText);
    if (prot_BytesLeft(0) < FileHeaderSize) throw tInOutError(TooShortText);

    lwStartTime = le32(pData + FHStartTime);
    // One offset in whole hours for every frame of the file: the zone's bias at the start.
    if (iUTCDelta == 0) iUTCDelta = -(TimeZoneHandler.GetBiasSecondsForUnixTime(lwStartTime) / 60 / 60);

    const uint8_t major = pData[FHMajorDigit];
    const uint8_t minor = pData[FHMinorDigit];
    const auto isDigit = [](uint8_t c) { return c >= '0' && c <= '9'; };
    iFileFormat = 0;
    if (isDigit(major) && isDigit(minor)) {
        iMajorVersion = static_cast<uint8_t>(major - '0');
        iMinorVersion = static_cast<uint8_t>(minor - '0');
        if (iMajorVersion == 2) iFileFormat = 3;
    }
    if (iFileFormat != 3)
        throw tInOutError("Error: Sniffer CAP file version not supported (tCAPLoader.readTraceFileheader).");

    const uint8_t network = pData[FHNetwork];
    const uint8_t enhancement = pData[FHEnhancement];
    if (enhancement != 0 && enhancement != 2)
        throw tInOutError(
            "Error: Unknown network enhancement type in Sniffer CAP file (tCAPLoader.readTraceFileHeader).");
    const tNetworkRow* networkRow = NetworkRowOf(network, enhancement);
    if (networkRow == nullptr)
        throw tInOutError("Error: Unknown network type in Sniffer CAP file (tCAPLoader.readTraceFileHeader).");
    prot_LinkType = networkRow->LinkType;

    iCaptureModule = static_cast<int8_t>(pData[FHCaptureModule]);
    priv_CreateInterfaces(pData[FHChannels], pData[FHBladeInUse]);

    if (prot_LinkType != LinkEthernet && prot_LinkType != LinkTokenRing)
        throw tInOutError(
            "Error: Unsupported network topology in Sniffer CAP file (tCAPLoader.readTraceFileHeader).");

    StartTimeStamp = le64(pData + FHStartTick);
    const uint8_t timeUnit = pData[FHTimeUnit];
    if (prot_LinkType == LinkEthernet) {
        priv_rate = EthernetTickRate(iCaptureModule, timeUnit);
        if (priv_rate.TicksPerSecond == 0) {
            const char* version = reinterpret_cast<const char*>(pData + FHVersion);
            const std::string_view versionText(version, std::find(version, version + FHVersionSize, '\0') - version);
            throw tInOutError(fmt::format(
                "Error: Unknown timeunit {} for Ethernet/CAPTYPE_NDIS version {} Sniffer CAP file "
                "(CAPLoader.readTraceFileHeader).",
                timeUnit, versionText));
        }
    } else {
        priv_rate = TokenRingTickRate(timeUnit);
    }
    bPrecision = priv_rate.TicksPerSecond >= NanosecondClockRate ? 3 : 2;

    const int64_t localStart = static_cast<int64_t>(lwStartTime) + static_cast<int64_t>(iUTCDelta) * 3600;
    TraceDateTime = tDateTime::FromUnixSeconds(localStart);
    const int64_t startDay = FloorDiv(localStart, SecondsPerDay);
    i64StartTick = (localStart - startDay * SecondsPerDay) * static_cast<int64_t>(MicrosecondsPerSecond);
    // Ticks that would take a frame past the last date-time stop there, so that a
    // corrupt tick count can neither overflow nor put a later tick before an earlier one.
    const int64_t lastTick =
        (LastUnixSecond + 1 - startDay * SecondsPerDay) * static_cast<int64_t>(MicrosecondsPerSecond) - 1;
    priv_maxElapsed = lastTick > i64StartTick ? static_cast<uint64_t>(lastTick - i64StartTick) : 0;

    lwLineSpeed = le32(pData + FHLineSpeed);
    if (lwLineSpeed > 4'000'000'000u)
        addLoaderMessage(msWarning, fmt::format("trace file has a suspicious linespeed value: {}", lwLineSpeed),
                         HeaderLocation, 0);

    iTotalFramesInFile = le32(pData + FHFrameCount);
    const int64_t firstRecord = le32(pData + FHFirstRecord);
    priv_firstRecord = FileHeaderSize;
    if (firstRecord != FileHeaderSize) {
        // The records before the oldest one are read after the wrap, from a stream
        // decompressed anew: a compressed file keeps none of them until then.
        if (firstRecord > FileHeaderSize) prot_DoneBefore(firstRecord);
        if (firstRecord < FileHeaderSize || prot_BytesLeft(firstRecord) == 0) {
            // An offset inside the header or past the file's end cannot be the oldest
            // record of a ring buffer: the records are read from the first slot instead.
            addLoaderMessage(msWarning,
                             fmt::format("invalid CAP File start offset ({}) ignored, reading from offset {}.",
                                         firstRecord, FileHeaderSize),
                             HeaderLocation, 0);
        } else {
            addLoaderMessage(msWarning, fmt::format(ShiftedText, firstRecord), HeaderLocation, 0);
            priv_firstRecord = firstRecord;
        }
    }
    iBatchFileOffset = priv_firstRecord;
    boHeaderRead = true;
}

void tCAPLoader::priv_CreateInterfaces(uint8_t Count, uint8_t BladeInUse) {
    std::fill(std::begin(bS6000BladeActive), std::end(bS6000BladeActive), false);
    if (iCaptureModule == ModuleGE10GE20) {
        // An S6000 chassis: two ports per blade, "1-A", "1-B", "2-A", ...
        bBladeCount = Count;
        if (Count == 1) {
            addLoaderMessage(msInfo, fmt::format("GE10/GE20 Device detected, capturing on blade {}", BladeInUse),
                             HeaderLocation, 0);
            if (BladeInUse >= 1 && BladeInUse <= MaxBlades) bS6000BladeActive[BladeInUse] = true;
        } else {
            addLoaderMessage(msInfo, fmt::format("GE10/GE20 Device detected, capturing on {} blades", Count),
                             HeaderLocation, 0);
            for (int32_t blade = 1; blade <= std::min<int32_t>(Count, MaxBlades); ++blade)
                bS6000BladeActive[blade] = true;
        }
        bChannelCount = 2;
        // Interfaces are numbered 0 to 255; a blade count beyond that is not real hardware.
        const int32_t interfaces = std::min<int32_t>(2 * Count, tCaptureInterfaceList::QuickListSize);
        for (int32_t i = 1; i <= interfaces; ++i) {
            const int32_t blade = (i - 1) / 2 + 1;
            const char port = i % 2 == 1 ? 'A' : 'B';
            auto captureInterface = std::make_unique<tCaptureInterface>(i - 1, LinkEthernet, ioFromFile, true);
            captureInterface->SetName(fmt::format("{}-{}", blade, port));
            captureInterface->SetDescription(
                fmt::format("Network General S6000 GE10/GE20 Interface {}-{}", blade, port));
            captureInterface->SetSpeedBPS(InterfaceSpeed);
            captureInterface->SetLinkType(LinkEthernet);
            captureInterface->SetTimeStampResolution(9);
            InterfaceList.Add(std::move(captureInterface));
        }
        return;
    }
    bChannelCount = Count == 0 ? 1 : Count;
    for (int32_t channel = 0; channel < bChannelCount; ++channel)
        prot_AddGenericInterface(channel, "Generic Interface from NAI CAP File", InterfaceSpeed, LinkEthernet);
}

void tCAPLoader::prot_CheckBatchStart() {
    if (iBatchFileOffset == 0 || !boHeaderRead)
        throw tInOutError(
            "Error: invalid file offset - Sniffer CAP file header not read? (CAPLoader.readBatchFromDisk).");
}

void tCAPLoader::priv_Timing(uint64_t Ticks, tTimingDetails& Out) const {
    uint64_t elapsed = 0;      // microseconds since the start
    uint16_t nanoseconds = 0;  // below the microsecond
    if (priv_rate.TicksPerSecond != 0) {
        // Exact integer division: the nanoseconds since the start, truncated, hold the
        // truncated microseconds too. 2^64 ticks times 10^9 fit in 128 bits.
        const unsigned __int128 total =
            static_cast<unsigned __int128>(Ticks) * 1'000'000'000u / priv_rate.TicksPerSecond;
        if (total / 1000 > priv_maxElapsed) {
            elapsed = priv_maxElapsed;
            nanoseconds = priv_rate.SubMicroseconds ? 999 : 0;
        } else {
            elapsed = static_cast<uint64_t>(total / 1000);
            if (priv_rate.SubMicroseconds) nanoseconds = static_cast<uint16_t>(total % 1000);
        }
    }
    Out.AbsoluteTime = TraceDateTime;
    Out.TraceTicks = i64StartTick + static_cast<int64_t>(elapsed);
    Out.NanoTicks = nanoseconds;
}

tRecordOutcome tCAPLoader::ReadRecord(tRecordCursor& At, tRecord& Out) {
    tRecordCursor at = At;
    // A ring buffer file continues at its first slot once its end is reached, once.
    if (at.Laps == 0 && priv_firstRecord != FileHeaderSize && prot_BytesLeft(at.Offset) == 0) {
        addLoaderMessage(msInfo, WrapText, BatchLocation, at.FrameIndex);
        at.Offset = FileHeaderSize;
        at.Laps = 1;
    }
    // After the wrap the records end where the oldest one began.
    const bool backAtOldest = at.Laps > 0 && at.Offset >= priv_firstRecord;
    if (pData == nullptr || backAtOldest || prot_BytesLeft(at.Offset) < static_cast<uint64_t>(RecordHeaderSize))
        return Out.Finding(roTruncated, fmt::format(RecordEndText, at.FrameIndex - 1), BatchLocation);

    const uint8_t* header = pData + at.Offset;
    const uint64_t ticks = le64(header + RHTicks);
    const uint16_t original = le16(header + RHOriginalLength);
    const uint16_t stored = le16(header + RHCapturedLength);
    const int64_t dataOffset = at.Offset + RecordHeaderSize;
    if (prot_BytesLeft(dataOffset) < stored) return Out.Finding(roTruncated, FrameEndText, BatchLocation);

    if (header[RHLocal] == 1) boLocalFramesCaptured = true;
    // GigPod records state the frame's true length (with its 4-byte FCS) apart from the
    // bytes stored, which may carry padding.
    uint32_t captured = stored;
    if (iCaptureModule == ModuleGigPod) {
        const uint16_t trueLength = le16(header + RHTrueLength);
        if (trueLength > 32 && trueLength < stored) captured = trueLength - 4u;
    }
    if (captured < original) boFrameSlicing = true;

    priv_Timing(ticks, Out.Timing);

    uint32_t interfaceIndex = header[RHChannel];
    if (iCaptureModule == ModuleGE10GE20) {
        // Blades count from 1; a record naming blade 0 counts as blade 1.
        const uint32_t blade = std::max<uint32_t>(header[RHBlade], 1);
        interfaceIndex = header[RHChannel] + 2 * blade - 2;
    }
    tWireDetails& wire = Out.Wire;
    wire.LinkType = prot_LinkType;
    wire.WireSize = original;
    wire.CaptureSize = captured;
    wire.InterfaceID = interfaceIndex;
    const tCaptureInterface* captureInterface = InterfaceList.getInterfaceByIndex(interfaceIndex);
    wire.LinkID = captureInterface != nullptr ? captureInterface->PacketLinkID() : tGUID{};
    wire.Dropped = 0;
    wire.FrameFlags = tFrameFlags{};
    wire.FrameType = tftCAP;
    Out.Location = tFileFrameLocation{iFileNumber, at.FrameIndex, at.Offset};
    Out.Bytes = std::span<const uint8_t>(pData + dataOffset, captured);

    // The next record follows the bytes stored, also when the frame was given fewer.
    At = at;
    At.Offset = dataOffset + stored;
    return roFrame;
}

void tCAPLoader::priv_CheckSingleFrameRead() {
    if (boHeaderRead) return;
    if (pData == nullptr || prot_BytesLeft(0) < FileHeaderSize)
        throw tInOutError("Error: Sniffer CAP file too short (traceloader).");
    throw tInOutError("Error: Not a Sniffer CAP file (traceloader).");
}

std::optional<tRawFrame> tCAPLoader::readSingleFrameFromDisk(int64_t FrameIndex) {
    if (FrameIndex < 1)
        throw tInOutError(fmt::format("Error: invalid frame index of {} (CAPLoader.readSingleFrame).", FrameIndex));
    priv_CheckSingleFrameRead();
    if (priv_firstRecord != FileHeaderSize)
        addLoaderMessage(msWarning, fmt::format(ShiftedText, priv_firstRecord), HeaderLocation, 0);
    return prot_WalkToFrame(tRecordCursor{priv_firstRecord, 1, 0}, FrameIndex,
                            "Error: unexpected end of file (CAPLoader.readSingleFrame).");
}

std::optional<tRawFrame> tCAPLoader::readSingleFrameByOffset(int64_t Offset, int64_t FrameIndex) {
    priv_CheckSingleFrameRead();
    if (prot_BytesLeft(Offset) < static_cast<uint64_t>(RecordHeaderSize))
        throw tInOutError("Error: unexpected end of file (CAPLoader.readSingleFrameByOffset).");
    return prot_FrameAt(tRecordCursor{Offset, FrameIndex, 0}, "");
}

}  // namespace morwick
