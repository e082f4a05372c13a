#pragma once
// Loader for classic pcap files: a 24-byte global header followed by records of a
// record header and the captured bytes. Both byte orders, micro- and nanosecond time
// stamps and the "modified" layout with 24-byte record headers are read.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "loader/traceloader.h"

namespace morwick {

class tPCAPLoader : public tTraceLoader {
public:
    static constexpr int64_t GlobalHeaderSize = 24;
    static constexpr int64_t RecordHeaderSize = 16;
    static constexpr int64_t ModifiedRecordHeaderSize = 24;

    tPCAPLoader(std::string Filename, int32_t FileIndex, bool OwnsInterfacelist);

    tCaptureFileType FileFormat() const override { return cfPCAP; }
    void readTraceFileheader() override;
    std::optional<tRawFrame> readSingleFrameFromDisk(int64_t FrameIndex) override;
    std::optional<tRawFrame> readSingleFrameByOffset(int64_t Offset, int64_t FrameIndex) override;

    uint16_t MajorVersion() const { return wMajorVersion; }
    uint16_t MinorVersion() const { return wMinorVersion; }
    uint32_t SnapLength() const { return lSnapLength; }
    uint32_t NetworkType() const { return lNetworkType; }
    bool ModifiedFileFormat() const { return boModifiedFileFormat; }
    bool ByteSwappedFile() const { return boByteSwappedFile; }
    bool AIXFile() const { return boAIXFile; }
    const tGUID& PacketLinkID() const { return priv_PacketLinkID; }
    uint8_t Precision() const override { return bPrecision; }

    // Link type of a header network type: the LINKTYPE number itself, as in pcapng files,
    // except in version 2.2 files, which number interface kinds their own way (those of no
    // LINKTYPE give kUnknownLinkType).
    static uint32_t LinkTypeOfNetworkType(uint32_t NetworkType, bool AIXFile);

    // Captured length above which a record cannot be a pcap record at all: the largest
    // snapshot length writers use. Records between 65,535 and this keep their first
    // 65,535 bytes (Linux captures with GRO/TSO or BIG TCP hold such frames).
    static constexpr uint32_t MaxRecordCaptureSize = 262'144;

protected:
    tRecordOutcome ReadRecord(tRecordCursor& At, tRecord& Out) override;
    void prot_CheckBatchStart() override;

private:
    int64_t priv_RecordHeaderSize() const {
        return boModifiedFileFormat ? ModifiedRecordHeaderSize : RecordHeaderSize;
    }
    uint32_t priv_Read32(const uint8_t* p) const;
    uint16_t priv_Read16(const uint8_t* p) const;

    // The last UTC second met in the frames' clock, kept for the records after it in the
    // same second: the date, and the microseconds from the date's midnight to the second,
    // as converted with the UTCDelta noted.
    struct tSecondTiming {
        int64_t Seconds = -1;  // none yet
        int32_t UTCDelta = 0;
        tDateTime AbsoluteTime;
        int64_t Ticks = 0;
    };
    tSecondTiming priv_second;
    void priv_ConvertSecond(uint32_t Seconds);

    // What a record with a finding takes besides (kept out of the path of the others).
    [[gnu::cold, gnu::noinline]] tRecordOutcome priv_RecordTooLarge(tRecord& Out, int64_t FrameIndex);
    [[gnu::cold, gnu::noinline]] tRecordOutcome priv_RecordCut(tRecord& Out, int64_t FrameIndex, int64_t RecordOffset);
    [[gnu::cold, gnu::noinline]] void priv_NoteFrameCut(int64_t FrameIndex);

    uint16_t wMajorVersion = 0;
    uint16_t wMinorVersion = 0;
    uint32_t lSnapLength = 0;
    uint32_t lNetworkType = 0;
    bool boModifiedFileFormat = false;
    bool boByteSwappedFile = false;
    bool boAIXFile = false;
    uint8_t bPrecision = 0;  // 2 microsecond, 3 nanosecond time stamps
    tGUID priv_PacketLinkID;
};

}  // namespace morwick
