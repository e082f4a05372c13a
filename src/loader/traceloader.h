#pragma once
// The trace loader framework: a loader maps a capture file read-only, parses its header
// once and then hands out its frames batch by batch. One subclass per file format; the
// factory picks the subclass by the file's first bytes. A compressed capture file (gzip,
// zstd, lz4, xz, bzip2) is read through its decompressed stream (tByteSource) by the same
// code: the loaders see one range of bytes from offset 0 either way.
//
// Typical use:
//   auto loader = createTraceLoader(name, 0, cfUnknown);   // null: unknown format
//   loader->SetMaxFramesInMem(65536);
//   loader->openFile();
//   loader->readTraceFileheader();
//   for (;;) {
//       loader->readBatchFromDisk();
//       int32_t n = loader->FramesAvailable();
//       if (n == 0) break;
//       for (int32_t i = 1; i <= n; ++i) { tRawFrame f = loader->getRawFrame(i); ... }
//       progress = loader->Position() * 100 / loader->Filesize();
//   }
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/codes.h"
#include "base/datetime.h"
#include "base/diagnostics.h"
#include "base/rawframe.h"
#include "loader/duplicates.h"
#include "loader/interfacelist.h"
#include "loader/timezonehandler.h"
#include "platform/guid.h"
#include "platform/bytesource.h"

namespace morwick {

enum tCaptureFileType : uint8_t { cfNone, cfUnknown, cfENC, cfCAP, cfPCAP, cfPCAPng };

enum tLoaderStatus : uint8_t {
    lsSuccess, lsUnknown, lsGeneralWarning, lsWrongHeader, lsGeneralError, lsIncompleteFile, lsReadFailed, lsAbort
};

// One non-fatal finding of a loader.
struct tTraceLoaderMessage {
    tMsgSeverity Severity = msNone;
    int64_t FrameIndex = 0;  // the frame the message is about; 0 for none
    std::string MessageText;
    std::string CodeLocation;  // "tPCAPLoader.ParseFrameFromOffset"
};
// Its size is the capacity; the loader's message count says how many entries are in use.
using tLoaderMessageList = std::vector<tTraceLoaderMessage>;

struct tSecretsRecord {
    tSecretsType SecretsType = pngstUnknown;
    std::string KeyLogFile;
};

// The capture hardware module a Sniffer CAP file names: 0 "NDIS", 2 "GigPod", 3
// "OtherPod", 5 "OtherPod2", 6 "GE10/GE20", UnknownCaptureModule "Unknown", other values
// "Unknown (<n>)".
inline constexpr int8_t UnknownCaptureModule = -1;
std::string CaptureModuleName(int8_t Module);

// What reading one record of a file gave.
enum tRecordOutcome : uint8_t {
    roFrame,       // a frame: the record holds its parts
    roSkipped,     // a record that is not a frame, read and stepped over
    roEndOfFile,   // no more records
    roTruncated,   // the file ends inside this record: the frames before it stand
    roReadFailed,  // this record cannot be read, nor any after it: the frames before it stand
    roBadFile,     // the file cannot be read on: an error, raised once the frames before it are handed out
};

// Where a reader stands in a file: the offset of the next record, the 1-based number
// the next frame gets, how often a ring buffer file has wrapped to its first slot, and
// whether the read belongs to the batch loop (single-frame readers walk the same records
// again and count nothing).
struct tRecordCursor {
    int64_t Offset = 0;
    int64_t FrameIndex = 1;
    uint8_t Laps = 0;
    bool InBatch = false;
};

// One record as a format reads it: the parts of its frame, which stay in the mapped view
// until the frame is built, or the finding that ends reading.
struct tRecord {
    tTimingDetails Timing;
    tWireDetails Wire;
    tFileFrameLocation Location;
    std::span<const uint8_t> Bytes;     // the bytes the frame copies (at most 65,535)
    std::vector<std::string> Comments;  // comments of the record (pcapng), usually none
    // roTruncated, roReadFailed and roBadFile: the loader message (or the error text).
    tMsgSeverity Severity = msMajor;
    std::string Problem;
    std::string_view ProblemLocation;

    // Notes the finding of an outcome that ends reading and returns the outcome.
    tRecordOutcome Finding(tRecordOutcome Outcome, std::string Text, std::string_view Location,
                           tMsgSeverity Level = msMajor) {
        Severity = Level;
        Problem = std::move(Text);
        ProblemLocation = Location;
        return Outcome;
    }
};

class tTraceLoader;
using tLoaderMessageEvent = std::function<void(tTraceLoader& Sender, const tTraceLoaderMessage& Message)>;

class tTraceLoader {
public:
    // Most frames a batch may hold, and the default bound.
    static constexpr int32_t MaxFramesInMemLimit = 10'000'000;
    static constexpr int32_t DefaultMaxFramesInMem = 10'000;
    static constexpr int32_t MessageListGrowth = 100;
    // Bytes of frame copies after which a limited batch is full, whatever its frame count.
    static constexpr int64_t MaxBatchBytes = int64_t{16} << 20;

    tTraceLoader(std::string Filename, int32_t FileIndex, bool OwnsInterfacelist);
    virtual ~tTraceLoader();
    tTraceLoader(const tTraceLoader&) = delete;
    tTraceLoader& operator=(const tTraceLoader&) = delete;

    // ---- format-specific operations ----
    virtual tCaptureFileType FileFormat() const = 0;
    // The frame of the record at FileOffset, numbered FrameIndex; none when the record is
    // no frame. FileOffset moves to the record after it. A record that cannot be read
    // raises its finding (tInOutError).
    std::optional<tRawFrame> ParseFrameFromOffset(int64_t FrameIndex, int64_t& FileOffset);
    // Parses the file header at offset 0 and leaves the read position at the first record.
    virtual void readTraceFileheader() = 0;
    // Replaces the batch with the next frames of the file (at most MaxFramesInMem when
    // FramesInMemLimited). A batch that comes back empty means the file is done. The loop
    // is the same for every format: it reads record after record with ReadRecord.
    virtual void readBatchFromDisk();
    // The frame with the 1-based number, found by walking the records from the first.
    virtual std::optional<tRawFrame> readSingleFrameFromDisk(int64_t FrameIndex) = 0;
    // The frame whose record starts at Offset.
    virtual std::optional<tRawFrame> readSingleFrameByOffset(int64_t Offset, int64_t FrameIndex) = 0;

    // ---- file ----
    // Maps the file (and starts decompressing a compressed one). False for a missing file
    // (with a "file not found" message) and for an empty one; tInOutError "Error: File
    // mapping failed (traceloader.openFile)." when the file cannot be mapped.
    bool openFile();
    void closeFile();

    // ---- batch ----
    void clearFramelist();
    // Files a frame of the current batch, unless the duplicate check drops it.
    void addRawFrame(tRawFrame&& newFrame);
    // Takes the frame at the 1-based index out of the batch; the caller owns it from now
    // on. Outside 1 to the batch size: tInOutError "Error: frame index out of bounds:
    // <index> (max: <count>) (traceloader.getRawFrame).".
    tRawFrame getRawFrame(int32_t index);
    // Looks at a batch frame without taking it (same index rule as getRawFrame).
    const tRawFrame& FrameAt(int32_t index) const {
        // Asked several times per frame by the scan loop: the check stays here, its message
        // out of line.
        if (index < 1 || static_cast<size_t>(index) > FrameList_ValidFrames.size()) priv_ThrowFrameIndex(index);
        return FrameList_ValidFrames[static_cast<size_t>(index - 1)];
    }
    // Frames in the current batch.
    int32_t FramesAvailable() const;
    // The frames of the current batch in order, frame 1 first (valid until the next batch
    // or clearFramelist), for a reader that walks them all.
    std::span<const tRawFrame> BatchFrames() const { return FrameList_ValidFrames; }
    void SetMaxFramesInMem(int32_t Value);
    // The interface of the batch frame at the 1-based index; null when there is none.
    tCaptureInterface* getInterfaceForFrameByFrameIndex(int32_t FrameIndex) const;
    // 1-based; outside 1 to SecretsCount: tAssertionError
    // "Invalid Index (tTraceLoader.getSecretsRecord)".
    const tSecretsRecord& getSecretsRecord(int32_t Index) const;

    // ---- messages ----
    void addLoaderMessage(tMsgSeverity Severity, std::string MessageText, std::string_view CodeLocation,
                          int64_t FrameIndex);

    // ---- properties ----
    const tLoaderMessageEvent& onLoadMessage() const { return EventLoaderMessage; }
    void SetOnLoadMessage(tLoaderMessageEvent value) { EventLoaderMessage = std::move(value); }
    const std::string& Filename() const { return sTracefilename; }
    int32_t FileNumber() const { return iFileNumber; }
    // Capture start stated by the file header (Sniffer formats; 0 for the others).
    virtual tDateTime StartDateTime() const { return tDateTime{}; }
    // Size of the file on disk (of a compressed file: its compressed size).
    int64_t Filesize() const { return iFileSize; }
    // File offset of the read position in bytes: the start of the next record to read (in
    // the decompressed data of a compressed file).
    int64_t Position() const { return iBatchFileOffset; }
    // Bytes of the file on disk read to reach DataOffset, to set against Filesize: the
    // offset itself for a plain file; for a compressed one the compressed bytes decoded
    // so far (the decompression runs a little ahead of the reader).
    int64_t FileBytesRead(int64_t DataOffset) const {
        return priv_source.Compressed() ? static_cast<int64_t>(priv_source.FileBytesRead()) : DataOffset;
    }
    // The codec of a compressed file; scNone for a plain one.
    tStreamCodec Compression() const { return priv_source.Codec(); }
    bool FramesInMemLimited() const { return boFrameMemLimited; }
    void SetFramesInMemLimited(bool value) { boFrameMemLimited = value; }
    // Reading in place: a batch frame whose bytes lie whole in the mapped file reads them
    // there instead of from a copy. Such a frame is valid while the loader lives; a frame
    // taken out with getRawFrame, and any copy, has bytes of its own. Off by default.
    bool FramesReadInPlace() const { return priv_readInPlace; }
    void SetFramesReadInPlace(bool value) { priv_readInPlace = value; }
    // Work ahead: another thread takes the kernel's work on a mapped file off the reader,
    // mapping the pages ahead of it and letting go of those behind it. SetWorkAhead(true)
    // before the first batch turns it on; WorkAhead is then called from one other thread
    // at a time, beside the reader, until the file is closed. It does one step and says
    // whether there was one to do; a compressed file (with a thread of its own) has none.
    // While work ahead is on, the reader lets go of pages itself only once ReleaseLag
    // bytes behind it wait, so memory stays bounded when the other thread has no time.
    // A step maps MapAheadStep bytes or lets go of at most WorkAheadRelease bytes, so
    // that no call keeps the other thread long from its own work.
    void SetWorkAhead(bool value) { priv_workAhead = value; }
    bool WorkAhead() noexcept;
    static constexpr uint64_t MapAheadSpan = uint64_t{16} << 20;
    static constexpr uint64_t MapAheadStep = uint64_t{1} << 20;
    static constexpr uint64_t WorkAheadRelease = uint64_t{4} << 20;
    static constexpr uint64_t ReleaseLag = uint64_t{32} << 20;
    int32_t MaxFramesInMem() const { return iMaxFramesInMem; }
    int32_t FrameDuplicatesFound() const { return iFramesTossed; }
    int64_t TotalFramesRead() const { return iTotalFramesRead; }
    int32_t TotalFramesSkipped() const { return iFramesSkipped; }
    int32_t TotalFramesUnknown() const { return iFramesUnknown; }
    int32_t TotalFrameDuplicatesFound() const { return iTotalFramesTossed; }
    // Line speed stated by the file header (Sniffer CAP; 0 for the others).
    virtual uint32_t LineSpeed() const { return 0; }
    // Channels the capture was taken on: one, unless the format states more (Sniffer CAP).
    virtual uint8_t Channels() const { return 1; }
    bool EndOfFile() const { return boEOF; }  // "EOF" is a C macro
    // A file that grew while it was read (a capture still being written) is read up to its
    // size at the start; at its end the loader notes the growth in a message, and this is
    // the file's size on disk then. 0 when it did not grow (or the end is not reached yet).
    int64_t GrownTo() const { return priv_grownTo; }
    bool ReadFailed() const { return boReadFailed; }
    bool HeaderRead() const { return boHeaderRead; }
    int32_t FPS() const { return iFPS; }
    int32_t UTCDelta() const { return iUTCDelta; }
    void SetUTCDelta(int32_t value) { iUTCDelta = value; }
    tLoaderStatus Status() const { return LoaderStatus; }
    uint32_t LinkType() const { return prot_LinkType; }
    // Sub-second precision class of the time stamps as the format states it (2
    // microseconds, 3 nanoseconds); 0 where the format does not state one.
    virtual uint8_t Precision() const { return 0; }
    // Whether the file states frames captured shorter than on the wire, and frames captured
    // locally (Sniffer formats).
    virtual bool FrameSlicing() const { return false; }
    virtual bool LocalFramesCaptured() const { return false; }
    // The capture hardware module (Sniffer CAP; "Unknown" for the others).
    virtual std::string CaptureModule() const { return CaptureModuleName(UnknownCaptureModule); }
    const tLoaderMessageList& MessageList() const { return LoaderMessageList; }
    int32_t MessageCount() const { return LoaderMessageCount; }
    tDateTime FileTimeStamp() const { return dtTimestamp; }
    tDupeCheckMethod DupeCheckMethod() const { return DupeCheckMode; }
    void SetDupeCheckMethod(tDupeCheckMethod value) {
        DupeCheckMode = value;
        DupeHandler.DupeCheckMode = value;
    }
    int32_t DupeHistoryTimeLimit() const { return DupeHandler.iMaxTimeDelta; }
    void SetDupeHistoryTimeLimit(int32_t value) { DupeHandler.iMaxTimeDelta = value; }
    int32_t DupeHistoryFrameLimit() const { return DupeHandler.iMaxHistorySize; }
    void SetDupeHistoryFrameLimit(int32_t value) { DupeHandler.iMaxHistorySize = value; }
    tCaptureInterfaceList& CaptureInterfaces() { return InterfaceList; }
    const tCaptureInterfaceList& CaptureInterfaces() const { return InterfaceList; }
    // Header information of the file's (last) pcapng section; empty for the other formats.
    virtual const std::vector<std::string>& HeaderComments() const { return NoTexts(); }
    virtual const std::vector<std::string>& Hardware() const { return NoTexts(); }
    virtual const std::vector<std::string>& OperatingSystem() const { return NoTexts(); }
    virtual const std::vector<std::string>& Userapplication() const { return NoTexts(); }
    bool FixLoadErrors() const { return prot_FixLoadErrors; }
    void SetFixLoadErrors(bool value) { prot_FixLoadErrors = value; }
    int32_t SecretsCount() const { return static_cast<int32_t>(prot_Secrets().size()); }
    virtual const tGUID& CaptureSystemID() const;
    tTimeZoneHandler& TimeZone() { return TimeZoneHandler; }

protected:
    // ---- what a format supplies to the record loop ----
    // Reads the record at At.Offset. roFrame and roSkipped move At to the next record
    // (wrapping it, for a ring buffer file); the other outcomes leave At as it was and
    // fill Out.Problem. Shared by the batch and the single-frame readers.
    virtual tRecordOutcome ReadRecord(tRecordCursor& At, tRecord& Out) = 0;
    // True when no record follows At: the batch ends with boEOF before reading there.
    // By default the end of the data.
    virtual bool prot_AtEnd(const tRecordCursor& At) { return prot_BytesLeft(At.Offset) == 0; }
    // The format's checks before a batch reads on (header read, read position); raise the
    // format's error when they fail.
    virtual void prot_CheckBatchStart() {}
    // Where the record of a frame this loader read starts: by default the frame's file
    // offset.
    virtual int64_t prot_RecordStart(const tRawFrame& Frame) const { return Frame.FileOffset(); }
    // The decryption secrets the file carries (pcapng); none by default.
    virtual std::span<const tSecretsRecord> prot_Secrets() const { return {}; }

    // The frame of the FrameIndex-th frame record, walking from At: none when the records
    // end before it; a record that cannot be read raises EndText (its own finding when
    // EndText is empty).
    std::optional<tRawFrame> prot_WalkToFrame(tRecordCursor At, int64_t FrameIndex, std::string_view EndText);
    // The frame of the record at At; anything else raises EndText (or the record's own
    // finding when EndText is empty).
    std::optional<tRawFrame> prot_FrameAt(tRecordCursor At, std::string_view EndText);
    // A frame built from a record's parts (the frame copies its bytes).
    tRawFrame prot_MakeFrame(tRecord& Record);
    // Adds an interface of a file that does not describe its interfaces: named "Unknown",
    // with the given description, speed and link type (pcap and ENC files state no speed:
    // theirs is GenericInterfaceSpeed).
    static constexpr uint64_t GenericInterfaceSpeed = 100'000'000;
    tCaptureInterface& prot_AddGenericInterface(int32_t Index, std::string Description, uint64_t SpeedBPS,
                                                uint32_t LinkType);
    // Notes that a record's captured size, larger than its wire size, is cut to the wire
    // size (FixLoadErrors).
    [[gnu::cold, gnu::noinline]] void prot_NoteCaptureFix(uint32_t Captured, uint32_t Wire,
                                                          std::string_view CodeLocation, int64_t FrameIndex);

    // The bytes left from an offset to the end of the data (0 when the offset lies outside
    // it; pData is the start of the data, null when nothing is mapped). Of a compressed
    // file, the bytes there: this waits until at least Wanted bytes past the offset are
    // decompressed (ReadWindow unless asked for more, at most tByteSource::MaxReach) or
    // the data ends sooner, so a result below Wanted means the data ends there. A reader
    // reads no byte past the result, and takes pData anew after the call: the bytes before
    // an offset the stream has let go are decompressed again in a fresh range. Of a plain
    // file, the end is where the file ends now: it may be cut short while it is read, and
    // its size is asked again each SizeCheckStep bytes.
    uint64_t prot_BytesLeft(int64_t FileOffset, uint64_t Wanted = ReadWindow) {
        const uint64_t at = static_cast<uint64_t>(FileOffset);
        // One test covers a negative offset too: it wraps far outside the quick range.
        if (at - priv_quickFrom >= priv_quickSpan || Wanted > ReadWindow) priv_Reach(FileOffset, Wanted);
        return FileOffset < 0 || at >= priv_dataEnd ? 0 : priv_dataEnd - at;
    }
    // Whether Length bytes from the offset lie in the data.
    bool prot_Holds(int64_t FileOffset, uint64_t Length) { return prot_BytesLeft(FileOffset, Length) >= Length; }
    // The data's size: a compressed file is decompressed to its end for it (keeping its
    // last ReadWindow bytes), so a reader asks for it only where it must.
    int64_t prot_DataSize();
    // The reader needs no bytes before Offset for now (a single-frame reader walking the
    // records has passed it, a ring buffer file starts further on): of a compressed file
    // they are let go, unless frames of the batch read them in place.
    void prot_DoneBefore(int64_t Offset);
    // Bytes a reader may read past an offset that prot_BytesLeft has checked, and at least
    // what a fixed-size record takes (the largest, a pcap record, is 256 KiB and its header).
    static constexpr uint64_t ReadWindow = uint64_t{1} << 20;
    // UTC seconds since 1970 turned into the seconds of the frame's clock: shifted by
    // the whole hours of UTCDelta when it is set, else into local time by the bias of
    // the instant.
    int64_t prot_LocalSeconds(int64_t utcSeconds) {
        if (iUTCDelta != 0) return utcSeconds + static_cast<int64_t>(iUTCDelta) * 3600;
        return utcSeconds - TimeZoneHandler.GetBiasSecondsForUnixTime(utcSeconds);
    }

    // What the formats read and set: the mapped data, the read position, the state of
    // reading, the counters, the file's link type and interfaces, the time-zone handling.
    const uint8_t* pData = nullptr;
    int32_t iFileNumber;
    int64_t iBatchFileOffset = 0;
    bool boEOF = false;
    bool boHeaderRead = false;
    tLoaderStatus LoaderStatus = lsSuccess;
    int32_t iUTCDelta = 0;
    int32_t iFramesAvailable = 0;
    int32_t iFramesSkipped = 0;
    int32_t iFramesUnknown = 0;
    uint32_t prot_LinkType = 0;
    bool prot_FixLoadErrors = true;
    // Where the frames' bytes are copied to: a few large blocks in place of one
    // allocation per frame.
    tFrameByteArena prot_FrameBytes;
    tCaptureInterfaceList InterfaceList;
    tTimeZoneHandler TimeZoneHandler;

private:
    // The file, the batch, its limits, the messages and the duplicate check: the base's
    // own.
    tLoaderMessageEvent EventLoaderMessage;
    tByteSource priv_source;
    std::string sTracefilename;
    int64_t iFileSize = 0;
    bool priv_readInPlace = false;
    bool boReadFailed = false;
    bool boFrameMemLimited = true;
    int32_t iMaxFramesInMem = DefaultMaxFramesInMem;
    int64_t priv_batchBytes = 0;  // captured bytes of the frames in the batch
    int64_t iTotalFramesRead = 0;
    int32_t iFPS = 0;
    std::vector<tRawFrame> FrameList_ValidFrames;
    tLoaderMessageList LoaderMessageList;
    int32_t LoaderMessageCount = 0;
    tDateTime dtTimestamp;
    tDupeCheckMethod DupeCheckMode = dcNone;
    int32_t iFramesTossed = 0;
    int32_t iTotalFramesTossed = 0;
    tDupeChecker DupeHandler{dcNone, 20, 1000};

    // An empty list of texts, for the header information a format does not have.
    static const std::vector<std::string>& NoTexts();
    // Builds a record's frame in place at the end of the batch and files it like
    // addRawFrame.
    void priv_EmplaceFrame(tRecord& Record) {
        const bool inPlace = priv_InPlace(Record.Bytes, Record.Wire);
        priv_batchInPlace |= inPlace;
        tRawFrame& frame = inPlace
                               ? FrameList_ValidFrames.emplace_back(tRawFrame::tInPlace{}, Record.Timing, Record.Wire,
                                                                    Record.Location, Record.Bytes)
                               : FrameList_ValidFrames.emplace_back(Record.Timing, Record.Wire, Record.Location,
                                                                    Record.Bytes, true, &prot_FrameBytes);
        if (!Record.Comments.empty()) frame.SetCommentlist(std::move(Record.Comments));
        if (DupeCheckMode != dcNone && DupeHandler.FrameIsDuplicate(frame)) {
            ++iFramesTossed;
            ++iTotalFramesTossed;
            FrameList_ValidFrames.pop_back();
            return;
        }
        priv_batchBytes += frame.FrameSize();
        ++iFramesAvailable;
    }
    // Whether a frame of Bytes (as the wire details cut them) is read in place: reading in
    // place is on and the bytes it captures lie whole in the mapped file.
    bool priv_InPlace(std::span<const uint8_t> Bytes, const tWireDetails& Wire) const {
        if (!priv_readInPlace || pData == nullptr) return false;
        const uint64_t captured = std::min(Wire.CaptureSize, MaxFrameCaptureSize);
        return Bytes.size() >= captured && Bytes.data() >= pData &&
               static_cast<uint64_t>(Bytes.data() - pData) + captured <= priv_dataEnd;
    }
    // Steps every batch reader takes first (empties the batch, resets the batch counters,
    // notes the start time) and last (frames per second, releasing the pages behind).
    void priv_BeginBatch();
    void priv_FinishBatch();
    // True when the batch has reached its frame bound, or holds MaxBatchBytes of frame
    // copies (so that batches of large frames stay small in memory too).
    bool priv_BatchFull() const {
        return boFrameMemLimited && (iFramesAvailable >= iMaxFramesInMem || priv_batchBytes >= MaxBatchBytes);
    }
    // Brings the data up to Offset + Wanted (the slow path of prot_BytesLeft): opens the
    // file anew when a stream has let the offset's bytes go, and sets the quick range,
    // the offsets prot_BytesLeft answers without asking the source.
    void priv_Reach(int64_t Offset, uint64_t Wanted);
    // Opens the compressed file anew, decompressing from its start; the former stream
    // stays until the batch is done when frames of the batch read it in place.
    void priv_OpenStreamAnew();
    // The out-of-range error of FrameAt and getRawFrame.
    [[noreturn, gnu::cold, gnu::noinline]] void priv_ThrowFrameIndex(int32_t index) const;
    void priv_SetQuickRange(uint64_t From, uint64_t To) {  // To exclusive
        priv_quickFrom = From;
        priv_quickSpan = To >= From ? To - From : 0;
    }
    // Offsets before From take the slow path from now on (a stream may have let their
    // bytes go).
    void priv_RaiseQuickFrom(uint64_t From) {
        if (From > priv_quickFrom) priv_SetQuickRange(From, priv_quickFrom + priv_quickSpan);
    }
    // Each record's header is found from the one before, so that left alone every header
    // waits for memory in turn. The batch loop asks early for the lines up to PrefetchAhead
    // bytes past the record it reads; the processor drops a request where no page is mapped
    // yet, so this never faults.
    void priv_PrefetchAhead(int64_t Offset) {
        const uint64_t at = static_cast<uint64_t>(Offset);
        if (pData == nullptr || at >= priv_dataEnd) return;
        const uint64_t to = std::min(at + PrefetchAhead, priv_dataEnd);
        uint64_t line = priv_prefetchedTo;
        if (line < at || line > to) line = at & ~(CacheLine - 1);
        for (; line < to; line += CacheLine) __builtin_prefetch(pData + line);
        priv_prefetchedTo = line;
    }
    // Measured on real traffic: 2 KiB ahead took the wait for the record headers from
    // 18 % to 13 % of the reading thread; 8 KiB and more gained less.
    static constexpr uint64_t PrefetchAhead = 2048;
    static constexpr uint64_t CacheLine = 64;
    uint64_t priv_prefetchedTo = 0;  // the lines before it are asked for
    // Once the records end: a stream that ended early says so in a loader message.
    void priv_NoteStreamEnd();
    // Of the data: the bytes from 0 known to be there, and a range of offsets at which at
    // least ReadWindow of them follow (or the data's end), checked with one comparison
    // (an empty range sends every offset to the slow path).
    uint64_t priv_dataEnd = 0;
    uint64_t priv_quickFrom = 0;
    uint64_t priv_quickSpan = 0;
    // A stream's reader asks the source again after this much progress at the latest, so
    // that the decompression can stay ahead.
    static constexpr uint64_t ReportStep = uint64_t{1} << 20;
    // A plain file's reader asks its size again after this much progress: one system call
    // per step finds a file cut short ahead of the reader before the reader gets there.
    static constexpr uint64_t SizeCheckStep = uint64_t{4} << 20;

    // A plain file cut short while it is read loses its pages past the new end; a read of
    // one finds zeros in their place (tMappingGuard) and counts a cut. The batch loop reads
    // a byte of each page up to ReadWindow ahead of the record it reads, so that a cut
    // shows before a record reaches it. The rest of the new last page reads as zeros and
    // raises nothing: so once the look ahead reaches the end of the data, the file's size
    // is asked instead. True when the data ends sooner than it did.
    bool priv_ProbeAhead(int64_t Offset) {
        const uint64_t to = std::min(static_cast<uint64_t>(Offset) + ReadWindow, priv_dataEnd);
        return to > priv_probedTo && priv_Probe(Offset, to);
    }
    [[gnu::noinline]] bool priv_Probe(int64_t Offset, uint64_t To);
    uint64_t priv_probedTo = 0;  // the pages before it are read (all, for a stream)
    uint32_t priv_cutsSeen = 0;  // tMappingGuard::Cuts() when last looked at
    // Notes the cuts seen so far and takes a plain file's end anew: its readable size now.
    void priv_TakeEnd();
    // Takes the end anew and, when records of the batch were read past it, drops their
    // frames and moves At back to the first record that may reach past it, to be read again
    // against the new end. True when At moved.
    [[gnu::cold, gnu::noinline]] bool priv_SettleEnd(tRecordCursor& At);
    // Before a batch is handed out, whether the data may end before Offset, where its last
    // record ends: records read after the file was cut short may come from the zero-filled
    // rest of its new last page, which raises nothing, but the page after them lies past
    // the new end, and a read of it does. In the data's last page the size is asked instead.
    bool priv_MayEndBefore(int64_t Offset);
    // Of a single-frame reader: whether a cut found meanwhile ends the data before RecordEnd.
    bool priv_ReadPastCut(int64_t RecordEnd);
    void priv_DropLastFrame();
    tRecordCursor priv_batchStart;
    // Laps the record loop has made through a ring buffer file (with iBatchFileOffset and
    // iTotalFramesRead, the loop's cursor between batches).
    uint8_t priv_laps = 0;
    tLoaderStatus priv_batchStatus = lsSuccess;  // the status when the batch began
    // Once the records end: the file's size now, said in a message when it differs from
    // the size at the start.
    void priv_NoteFileEnd();
    bool priv_fileEndNoted = false;
    int64_t priv_grownTo = 0;
    // Frames of the batch read their bytes in place from the source, from this offset on
    // (the batch's start, or where a stream was opened anew during the batch: a ring
    // buffer file wraps to its first record).
    bool priv_batchInPlace = false;
    int64_t priv_keepFrom = 0;
    bool priv_streamEndNoted = false;
    // Streams opened anew while frames of the batch still read their bytes in the former
    // one: kept until the batch is done.
    std::vector<tByteSource> priv_formerSources;
    int64_t priv_batchStartMs = 0;
    tRecord priv_record;  // the record the loop reads into, kept so that it allocates once
    // Work ahead: the reader's batch start and the offset it is done before (written by
    // the reader), how far the pages are mapped (by the other thread only) and let go
    // (by either, under priv_releaseMutex).
    bool priv_workAhead = false;
    std::atomic<uint64_t> priv_readFrom{0};
    std::atomic<uint64_t> priv_doneBefore{0};
    std::atomic<uint64_t> priv_releasedTo{0};
    uint64_t priv_mappedTo = 0;
    std::mutex priv_releaseMutex;
    void priv_ReleaseBefore(uint64_t Offset, uint64_t Step = tMappedFile::ReleaseStep);
};

// The format of a file by its first bytes; cfUnknown for an unrecognised or unreadable
// file. An empty file, and a shorter one that starts like one, is taken for Sniffer ENC.
// Of a compressed file, the format of its first decompressed bytes.
tCaptureFileType getCaptureFileType(const std::string& FileName);
// Why a compressed file shows no capture format: the codec's reason for refusing its
// stream ("zstd: Frame requires too much memory for decoding"); "" for any other file.
std::string CompressedFileProblem(const std::string& FileName);
// The format by the first bytes themselves (up to 16 are looked at).
tCaptureFileType CaptureFileTypeOfBytes(std::span<const uint8_t> FirstBytes);

// A loader for the file: cfUnknown detects the format from the file's first bytes. Null
// for a format that has no loader.
std::unique_ptr<tTraceLoader> createTraceLoader(const std::string& FileName, int32_t FileIndex,
                                                tCaptureFileType FileType = cfUnknown);

}  // namespace morwick
