#pragma once
// Loader for Sniffer CAP files of format version 2: a 128-byte file header starting with
// "XCP" and a zero byte, then records of a 40-byte record header followed by the
// captured bytes. Sniffer CAP stores its fields little-endian. Time stamps are tick
// counts of the capture hardware's clock, whose rate depends on the capture module and
// the header's time-unit code. Ring buffer captures start their oldest record at a
// shifted offset and continue at the first slot (offset 128) once the end of the file
// is reached.
#include <cstdint>
#include <optional>
#include <string>

#include "loader/traceloader.h"

namespace morwick {

class tCAPLoader : public tTraceLoader {
public:
    static constexpr int64_t FileHeaderSize = 128;
    static constexpr int64_t RecordHeaderSize = 40;
    // Blades an S6000 (GE10/GE20) chassis holds.
    static constexpr int32_t MaxBlades = 4;

    // The clock of a capture module for one time-unit code: ticks per second (0 where the
    // module has no such clock) and whether the frames keep the nanoseconds below the
    // microsecond.
    struct tTickRate {
        uint32_t TicksPerSecond = 0;
        bool SubMicroseconds = false;
    };
    // The tick rate of Ethernet captures by capture module (0 NDIS, 2 GigPod, 3 OtherPod,
    // 5 OtherPod2, 6 GE10/GE20) and time-unit code (0 to 2); rate 0 for any other pair.
    static tTickRate EthernetTickRate(int32_t Module, uint32_t TimeUnit);
    // Token-ring captures are timed by the clock of the capturing PC (the NDIS column of
    // the rates), and by microseconds where that column has no entry.
    static tTickRate TokenRingTickRate(uint32_t TimeUnit);
    // The link type of a header's network type and enhancement; 0 for an unlisted network.
    static uint32_t LinkTypeOfNetwork(uint8_t Network, uint8_t Enhancement);

    tCAPLoader(std::string Filename, int32_t FileIndex, bool OwnsInterfacelist);

    tCaptureFileType FileFormat() const override { return cfCAP; }
    // Header errors are raised as tInOutError with the format's texts.
    void readTraceFileheader() override;
    // Walks the records from the first (across the wrap of a ring buffer file). None when
    // the header states fewer frames; a record running past the end of the file raises
    // "Error: unexpected end of file (CAPLoader.readSingleFrame).".
    std::optional<tRawFrame> readSingleFrameFromDisk(int64_t FrameIndex) override;
    std::optional<tRawFrame> readSingleFrameByOffset(int64_t Offset, int64_t FrameIndex) override;

    uint8_t MajorVersion() const { return iMajorVersion; }
    uint8_t MinorVersion() const { return iMinorVersion; }
    // 3 for version-2 files.
    uint8_t FileFormatVersion() const { return iFileFormat; }
    // Capture start in Unix seconds (UTC), as the header states it.
    uint32_t StartTime() const { return lwStartTime; }
    // Microseconds from midnight of the start day to the start, in the frames' clock.
    int64_t StartTick() const { return i64StartTick; }
    // The header's start tick value (kept; frame ticks count from the start time).
    uint64_t StartTickValue() const { return StartTimeStamp; }
    int64_t TotalFramesInFile() const { return iTotalFramesInFile; }
    double TicksPerSecond() const { return priv_rate.TicksPerSecond; }
    int64_t FirstRecordOffset() const { return priv_firstRecord; }
    uint8_t BladeCount() const { return bBladeCount; }
    // Blade 1 to 4 of an S6000 chassis is capturing; false outside 1 to 4.
    bool BladeActive(int32_t Blade) const {
        return Blade >= 1 && Blade <= MaxBlades && bS6000BladeActive[Blade];
    }

    tDateTime StartDateTime() const override { return TraceDateTime; }
    uint32_t LineSpeed() const override { return lwLineSpeed; }
    uint8_t Channels() const override { return bChannelCount; }
    uint8_t Precision() const override { return bPrecision; }
    bool FrameSlicing() const override { return boFrameSlicing; }
    bool LocalFramesCaptured() const override { return boLocalFramesCaptured; }
    std::string CaptureModule() const override { return CaptureModuleName(iCaptureModule); }

protected:
    tRecordOutcome ReadRecord(tRecordCursor& At, tRecord& Out) override;
    // Reading ends when the frames the header states have been read.
    bool prot_AtEnd(const tRecordCursor& At) override { return At.FrameIndex > iTotalFramesInFile; }
    void prot_CheckBatchStart() override;

private:
    void priv_CreateInterfaces(uint8_t Count, uint8_t BladeInUse);
    // The checks both single-frame readers make before they read.
    void priv_CheckSingleFrameRead();
    // Elapsed ticks of a record as the frame's timing.
    void priv_Timing(uint64_t Ticks, tTimingDetails& Out) const;

    uint8_t iMajorVersion = 0;
    uint8_t iMinorVersion = 0;
    uint32_t lwStartTime = 0;
    int64_t i64StartTick = 0;
    int64_t iTotalFramesInFile = 0;
    uint8_t iFileFormat = 0;
    uint64_t StartTimeStamp = 0;
    tDateTime TraceDateTime;  // the capture start in the frames' clock
    uint32_t lwLineSpeed = 0;
    int8_t iCaptureModule = UnknownCaptureModule;
    uint8_t bChannelCount = 0;
    // 2 microsecond, 3 nanosecond time stamps, by the clock's rate.
    uint8_t bPrecision = 0;
    // Records that state a captured size below the wire size, and records captured locally.
    bool boFrameSlicing = false;
    bool boLocalFramesCaptured = false;
    uint8_t bBladeCount = 1;
    bool bS6000BladeActive[MaxBlades + 1] = {};  // indexed 1 to 4
    tTickRate priv_rate;
    // Largest elapsed microseconds a frame may have: its time stays at or before the last
    // instant a date-time holds (9999-12-31 23:59:59.999999).
    uint64_t priv_maxElapsed = 0;
    // Offset of the oldest record: 128, or further on in a ring buffer file.
    int64_t priv_firstRecord = FileHeaderSize;
};

}  // namespace morwick
