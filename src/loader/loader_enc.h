#pragma once
// Loader for Sniffer ENC files, the older DOS Sniffer format: a 17-byte signature, then
// typed records of a 6-byte record header (type, data length, reserved; little-endian)
// and their data. The first record is a version record with the capture date, the
// network type and the tick length; frame records carry a 40-bit tick count and a day
// counter. Frame times are the local time of the capturing machine and are taken as
// stored: no time-zone conversion applies.
#include <cstdint>
#include <optional>
#include <string>

#include "loader/traceloader.h"

namespace morwick {

class tENCLoader : public tTraceLoader {
public:
    static constexpr int64_t SignatureSize = 17;
    static constexpr int64_t RecordHeaderSize = 6;
    // Bytes of a version record's data that the loader reads.
    static constexpr int64_t VersionDataSize = 14;
    // The frame header at the start of a frame record's data; the captured bytes follow.
    static constexpr int64_t FrameHeaderSize = 14;
    // File offset of the first record's header.
    static constexpr int64_t FirstRecordOffset = SignatureSize;

    enum tRecordType : uint16_t { rtVersion = 1, rtEndOfFile = 3, rtFrame = 4, rtSkipped = 7 };

    tENCLoader(std::string Filename, int32_t FileIndex, bool OwnsInterfacelist);

    tCaptureFileType FileFormat() const override { return cfENC; }
    void readTraceFileheader() override;
    // Walks the records from the first one: records of every other type are passed over
    // as the batches pass them (a second version record, type 7 and unknown types alike),
    // the end-of-file record ends the walk with no frame, and the file ending before an
    // end-of-file record or inside a record raises
    // "Error: unexpected end of file (ENCLoader.readSingleFrame).".
    std::optional<tRawFrame> readSingleFrameFromDisk(int64_t FrameIndex) override;
    // Offset is where the frame's data starts, the FileOffset that ENC frames carry (just
    // behind their 6-byte record header), so a frame is read again by the offset it
    // reports. A record that does not fit there raises
    // "Error: unexpected end of file (ENCLoader.readSingleFrameByOffset).".
    std::optional<tRawFrame> readSingleFrameByOffset(int64_t Offset, int64_t FrameIndex) override;

    uint16_t MajorVersion() const { return wMajorVersion; }
    uint16_t MinorVersion() const { return wMinorVersion; }
    uint8_t NetworkType() const { return bNetwork; }
    uint8_t TimeUnitCode() const { return bTimeUnit; }
    // Microseconds per tick (the time unit's tick length).
    double TickLength() const;
    const tGUID& PacketLinkID() const { return priv_PacketLinkID; }
    // The version record's date and time.
    tDateTime StartDateTime() const override { return TraceDateTime; }
    bool FrameSlicing() const override { return boFrameSlicing; }

    // Link type of a version record's network byte; 0 for networks without one.
    static uint32_t LinkTypeOfNetwork(uint8_t Network);
    // Tick length of a time-unit code in picoseconds; none for an unknown code.
    static std::optional<uint32_t> TickPicoseconds(uint8_t TimeUnit);
    // Microseconds since midnight of the capture date for a 40-bit tick count and a day
    // counter, rounded to the nearest microsecond (halves away from zero).
    static int64_t TicksToMicroseconds(uint64_t Ticks, uint8_t Day, uint32_t TickPicoseconds);
    // A DOS date and time as a date-time. Fields outside their calendar range roll over
    // (month 0 is December of the year before, day 0 the last day of the month before,
    // hour 24 the next day), so every pair of words gives a date-time.
    static tDateTime DOSDateTime(uint16_t Date, uint16_t Time);

protected:
    tRecordOutcome ReadRecord(tRecordCursor& At, tRecord& Out) override;
    // The records end at the end-of-file record, which ReadRecord reports; bytes that
    // run out before it are a finding of ReadRecord too, never a silent end.
    bool prot_AtEnd(const tRecordCursor&) override { return false; }
    // A frame's offset is that of its data, after the record header.
    int64_t prot_RecordStart(const tRawFrame& Frame) const override { return Frame.FileOffset() - RecordHeaderSize; }
    void prot_CheckBatchStart() override;

private:
    tRecordOutcome priv_ReadFrame(tRecordCursor& At, int64_t DataOffset, uint16_t DataLength, tRecord& Out);

    uint16_t wMajorVersion = 0;
    uint16_t wMinorVersion = 0;
    uint8_t bNetwork = 0;
    uint8_t bTimeUnit = 0;
    uint32_t priv_TickPicoseconds = 0;
    tDateTime TraceDateTime;
    // A frame record stated a true size apart from its captured size.
    bool boFrameSlicing = false;
    tGUID priv_PacketLinkID;
};

}  // namespace morwick
