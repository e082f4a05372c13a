#include "loader/traceloader.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "base/errors.h"
#include "loader/loader_cap.h"
#include "loader/loader_enc.h"
#include "loader/loader_pcap.h"
#include "loader/loader_pcapng.h"
#include "platform/debuglog.h"

namespace morwick {

namespace {

int64_t SteadyNowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Frames reserved for a batch up front; larger bounds grow the list as frames come.
constexpr int32_t BatchReserveLimit = 65'536;

constexpr std::string_view BatchLocation = "tTraceLoader.readBatchFromDisk";
constexpr const char* MappingFailedText = "Error: File mapping failed (traceloader.openFile).";

}  // namespace

tTraceLoader::tTraceLoader(std::string Filename, int32_t FileIndex, bool OwnsInterfacelist)
    : iFileNumber(FileIndex), InterfaceList(OwnsInterfacelist), sTracefilename(std::move(Filename)) {
    LoaderMessageList.resize(MessageListGrowth);
}

tTraceLoader::~tTraceLoader() { closeFile(); }

bool tTraceLoader::openFile() {
    tLogMethodScope scope("tTraceLoader.openFile");
    if (pData != nullptr) LogWarning("Warning: file seems to be already mapped and reopened for a second time");
    closeFile();
    boEOF = false;
    boReadFailed = false;
    boHeaderRead = false;
    priv_laps = 0;
    LoaderMessageCount = 0;
    LoaderMessageList.assign(MessageListGrowth, tTraceLoaderMessage{});

    priv_streamEndNoted = false;
    priv_fileEndNoted = false;
    priv_grownTo = 0;
    priv_cutsSeen = tMappingGuard::Cuts();
    switch (priv_source.Open(sTracefilename)) {
        case tMapResult::mrNotFound:
            addLoaderMessage(msCritical, "file not found", "tTraceLoader.OpenFile", 0);
            return false;
        case tMapResult::mrOpenFailed:
        case tMapResult::mrMapFailed:
            LogFatal("Error: Memory file mapping failed, pData is NIL (traceloader.openFile).");
            throw tInOutError(MappingFailedText);
        case tMapResult::mrOK:
            break;
    }
    iFileSize = static_cast<int64_t>(priv_source.FileSize());
    if (iFileSize == 0) {
        priv_source.Close();
        return false;
    }
    const int64_t mtimeMs = priv_source.ModifiedUnixMs();
    const int64_t mtimeSeconds = mtimeMs / 1000 - (mtimeMs % 1000 < 0 ? 1 : 0);
    dtTimestamp = tDateTime::FromUnixSeconds(0).AddMs(mtimeMs).AddSeconds(
        -TimeZoneHandler.GetBiasSecondsForUnixTime(mtimeSeconds));
    pData = priv_source.Data();
    // A plain file is all there; a stream's first read asks for its bytes.
    priv_dataEnd = priv_source.Compressed() ? 0 : static_cast<uint64_t>(iFileSize);
    priv_SetQuickRange(0, std::min(priv_dataEnd, SizeCheckStep));
    // A stream's pages are written by its own thread: nothing to look ahead at.
    priv_probedTo = priv_source.Compressed() ? UINT64_MAX : 0;
    return true;
}

void tTraceLoader::closeFile() {
    if (iFramesAvailable > 0) clearFramelist();
    priv_formerSources.clear();
    priv_source.Close();
    pData = nullptr;
    priv_dataEnd = 0;
    priv_SetQuickRange(0, 0);
}

void tTraceLoader::priv_Reach(int64_t Offset, uint64_t Wanted) {
    if (Offset < 0 || !priv_source.IsOpen()) return;
    const uint64_t at = static_cast<uint64_t>(Offset);
    if (!priv_source.Compressed()) {
        // All there from the start, unless cut short since: the end only ever comes closer.
        priv_dataEnd = std::min(priv_dataEnd, priv_source.Reach(at, 0).End);
        priv_SetQuickRange(at, std::min(priv_dataEnd, at + SizeCheckStep));
        return;
    }
    if (!priv_source.Holds(at)) {
        // The stream let these bytes go: it is decompressed again from its start. What
        // lies before the offset is not wanted again now; frames of the batch read from
        // here on lie at or after it.
        priv_OpenStreamAnew();
        priv_source.ReleaseBefore(at);
        priv_keepFrom = static_cast<int64_t>(at);
    }
    const tByteSource::tReach reach = priv_source.Reach(at, std::max(Wanted, ReadWindow));
    priv_dataEnd = reach.End;
    if (reach.Complete)
        priv_SetQuickRange(at, priv_dataEnd);
    else
        priv_SetQuickRange(at, std::min(priv_dataEnd - std::min(priv_dataEnd, ReadWindow) + 1, at + ReportStep));
}

void tTraceLoader::priv_OpenStreamAnew() {
    // In a range of its own, so that frames of the batch that read the former stream in
    // place keep their bytes until the batch is done.
    if (priv_batchInPlace) priv_formerSources.push_back(std::move(priv_source));
    priv_batchInPlace = false;
    if (priv_source.Open(sTracefilename) != tMapResult::mrOK || !priv_source.Compressed()) {
        priv_source.Close();
        pData = nullptr;
        priv_dataEnd = 0;
        priv_SetQuickRange(0, 0);
        throw tInOutError(MappingFailedText);
    }
    pData = priv_source.Data();
    priv_dataEnd = 0;
    priv_SetQuickRange(0, 0);
}

int64_t tTraceLoader::prot_DataSize() {
    if (!priv_source.IsOpen()) return 0;
    if (!priv_source.Compressed()) {
        priv_Reach(0, 0);
        return static_cast<int64_t>(priv_dataEnd);
    }
    // Decompressing to the end lets go of what lies before it, also bytes that frames of
    // the batch may read in place.
    if (priv_batchInPlace) priv_OpenStreamAnew();
    const tByteSource::tReach reach = priv_source.ReachEnd(ReadWindow);
    priv_dataEnd = reach.End;
    priv_SetQuickRange(priv_dataEnd - std::min(priv_dataEnd, ReadWindow), priv_dataEnd);
    return static_cast<int64_t>(priv_dataEnd);
}

void tTraceLoader::prot_DoneBefore(int64_t Offset) {
    if (!priv_source.Compressed() || priv_batchInPlace || Offset <= 0) return;
    priv_source.ReleaseBefore(static_cast<uint64_t>(Offset));
    priv_RaiseQuickFrom(static_cast<uint64_t>(Offset));
}

void tTraceLoader::priv_NoteStreamEnd() {
    if (priv_streamEndNoted || !priv_source.Compressed()) return;
    priv_streamEndNoted = true;
    const std::string problem = priv_source.Problem();
    if (problem.empty()) return;
    // A damaged stream ends the capture like a file cut short: the frames before stand.
    if (LoaderStatus == lsSuccess) LoaderStatus = lsIncompleteFile;
    addLoaderMessage(msMajor, problem, BatchLocation, 0);
}

void tTraceLoader::priv_NoteFileEnd() {
    if (priv_fileEndNoted || !priv_source.IsOpen()) return;
    priv_fileEndNoted = true;
    const uint64_t size = static_cast<uint64_t>(iFileSize);
    const uint64_t now = priv_source.CurrentFileSize();
    const uint64_t cutAt = priv_source.CutAt();
    // Cut short while it was read, it ends like a file cut short: the frames before stand.
    if (now < size || cutAt != tMappingGuard::NotCut) {
        if (LoaderStatus == lsSuccess) LoaderStatus = lsIncompleteFile;
        addLoaderMessage(msMajor,
                         now < size ? fmt::format("file cut short during the scan: {} bytes remain of {}", now, size)
                                    : fmt::format("file unreadable from offset {} on during the scan: read up to "
                                                  "there of its {} bytes",
                                                  cutAt, size),
                         BatchLocation, 0);
    }
    if (now > size) {
        priv_grownTo = static_cast<int64_t>(now);
        addLoaderMessage(msWarning,
                         fmt::format("file grew during the scan: read up to its size at the start, {} bytes (now {})",
                                     size, now),
                         BatchLocation, 0);
    }
}

bool tTraceLoader::priv_Probe(int64_t Offset, uint64_t To) {
    const uint64_t page = tMappedFile::PageSize();
    // From the record's own page: pages a reader steps over are not read for it.
    uint64_t at = std::max(priv_probedTo, static_cast<uint64_t>(std::max<int64_t>(Offset, 0)) / page * page);
    const volatile uint8_t* bytes = pData;
    for (; at < To; at += page) static_cast<void>(bytes[at]);
    priv_probedTo = at;
    // Once: the pages read now reach the end of the data.
    return at >= priv_dataEnd && priv_source.Reach(0, 0).End < priv_dataEnd;
}

void tTraceLoader::priv_TakeEnd() {
    // Pairs with the count the handler raised after noting where it found the page gone.
    std::atomic_thread_fence(std::memory_order_acquire);
    priv_cutsSeen = tMappingGuard::Cuts();
    if (!priv_source.IsOpen() || priv_source.Compressed()) return;
    const uint64_t quickTo = priv_quickFrom + priv_quickSpan;
    priv_dataEnd = std::min(priv_dataEnd, priv_source.Reach(0, 0).End);
    priv_SetQuickRange(priv_quickFrom, std::min(quickTo, priv_dataEnd));
}

bool tTraceLoader::priv_SettleEnd(tRecordCursor& At) {
    priv_TakeEnd();
    if (!priv_source.IsOpen() || priv_source.Compressed() || At.Offset < 0 ||
        static_cast<uint64_t>(At.Offset) <= priv_dataEnd)
        return false;
    // Records were read past the end, from the zeros that stand in for the bytes the file
    // lost: their frames go. So does the last frame that starts before the end, which may
    // reach past it: reading resumes at its record (or at the batch's start), now against
    // the new end, and so ends as in a file cut short there.
    while (!FrameList_ValidFrames.empty() &&
           static_cast<uint64_t>(prot_RecordStart(FrameList_ValidFrames.back())) >= priv_dataEnd)
        priv_DropLastFrame();
    tRecordCursor resume = priv_batchStart;
    if (!FrameList_ValidFrames.empty()) {
        const tRawFrame& last = FrameList_ValidFrames.back();
        resume = tRecordCursor{prot_RecordStart(last), static_cast<int64_t>(last.FileFrameID()), At.Laps, true};
        priv_DropLastFrame();
    }
    if (resume.Offset >= At.Offset) return false;
    // What the records past the end made of the loader's state goes with them (a format
    // that met a damaged block there ends the file by its status).
    LoaderStatus = priv_batchStatus;
    At = resume;
    iBatchFileOffset = At.Offset;
    iTotalFramesRead = At.FrameIndex - 1;
    priv_laps = At.Laps;
    return true;
}

bool tTraceLoader::priv_MayEndBefore(int64_t Offset) {
    if (priv_source.Compressed() || pData == nullptr) return false;
    const uint64_t page = tMappedFile::PageSize();
    const uint64_t next = (static_cast<uint64_t>(std::max<int64_t>(Offset, 0)) + page - 1) / page * page;
    if (next >= priv_dataEnd) return true;
    static_cast<void>(*static_cast<const volatile uint8_t*>(pData + next));
    return tMappingGuard::Cuts() != priv_cutsSeen;
}

bool tTraceLoader::priv_ReadPastCut(int64_t RecordEnd) {
    if (tMappingGuard::Cuts() == priv_cutsSeen) return false;
    priv_TakeEnd();
    return priv_source.IsOpen() && !priv_source.Compressed() &&
           static_cast<uint64_t>(std::max<int64_t>(RecordEnd, 0)) > priv_dataEnd;
}

void tTraceLoader::priv_DropLastFrame() {
    priv_batchBytes -= FrameList_ValidFrames.back().FrameSize();
    --iFramesAvailable;
    FrameList_ValidFrames.pop_back();
}

void tTraceLoader::clearFramelist() {
    FrameList_ValidFrames.clear();
    iFramesAvailable = 0;
}

void tTraceLoader::addRawFrame(tRawFrame&& newFrame) {
    if (DupeCheckMode != dcNone && DupeHandler.FrameIsDuplicate(newFrame)) {
        ++iFramesTossed;
        ++iTotalFramesTossed;
        return;  // the frame is released here
    }
    priv_batchBytes += newFrame.FrameSize();
    FrameList_ValidFrames.push_back(std::move(newFrame));
    ++iFramesAvailable;
}

tRawFrame tTraceLoader::getRawFrame(int32_t index) {
    if (index < 1 || static_cast<size_t>(index) > FrameList_ValidFrames.size()) priv_ThrowFrameIndex(index);
    tRawFrame& frame = FrameList_ValidFrames[static_cast<size_t>(index - 1)];
    // A frame read in place leaves with bytes of its own.
    if (frame.ReadsInPlace()) return tRawFrame(frame);
    return std::move(frame);
}

void tTraceLoader::priv_ThrowFrameIndex(int32_t index) const {
    throw tInOutError(fmt::format("Error: frame index out of bounds: {} (max: {}) (traceloader.getRawFrame).", index,
                                  FrameList_ValidFrames.size()));
}

int32_t tTraceLoader::FramesAvailable() const {
    const auto listCount = FrameList_ValidFrames.size();
    if (static_cast<size_t>(iFramesAvailable) != listCount)
        throw tInOutError(fmt::format(
            "Error: Frame count mismatch: {} count <> {} in the frame list (traceloader.getNumOfFrameAvailable).",
            iFramesAvailable, listCount));
    return iFramesAvailable;
}

void tTraceLoader::SetMaxFramesInMem(int32_t Value) {
    iMaxFramesInMem = std::clamp(Value, 1, MaxFramesInMemLimit);
}

tCaptureInterface* tTraceLoader::getInterfaceForFrameByFrameIndex(int32_t FrameIndex) const {
    return InterfaceList.getInterfaceByIndex(FrameAt(FrameIndex).InterfaceID());
}

const tSecretsRecord& tTraceLoader::getSecretsRecord(int32_t Index) const {
    const std::span<const tSecretsRecord> secrets = prot_Secrets();
    if (Index < 1 || static_cast<size_t>(Index) > secrets.size())
        throw tAssertionError("Invalid Index (tTraceLoader.getSecretsRecord)");
    return secrets[static_cast<size_t>(Index - 1)];
}

std::string CaptureModuleName(int8_t Module) {
    switch (Module) {
        case 0: return "NDIS";
        case 2: return "GigPod";
        case 3: return "OtherPod";
        case 5: return "OtherPod2";
        case 6: return "GE10/GE20";
        case UnknownCaptureModule: return "Unknown";
        default: return fmt::format("Unknown ({})", Module);
    }
}

const tGUID& tTraceLoader::CaptureSystemID() const {
    static const tGUID none{};
    return none;
}

const std::vector<std::string>& tTraceLoader::NoTexts() {
    static const std::vector<std::string> none;
    return none;
}

void tTraceLoader::addLoaderMessage(tMsgSeverity Severity, std::string MessageText, std::string_view CodeLocation,
                                    int64_t FrameIndex) {
    tTraceLoaderMessage message{Severity, FrameIndex, std::move(MessageText), std::string(CodeLocation)};
    if (EventLoaderMessage) EventLoaderMessage(*this, message);
    ++LoaderMessageCount;
    if (static_cast<size_t>(LoaderMessageCount) > LoaderMessageList.size())
        LoaderMessageList.resize(LoaderMessageList.size() + MessageListGrowth);
    LoaderMessageList[static_cast<size_t>(LoaderMessageCount - 1)] = std::move(message);
}

void tTraceLoader::priv_ReleaseBefore(uint64_t Offset, uint64_t Step) {
    std::lock_guard lock(priv_releaseMutex);
    if (Offset <= priv_releasedTo.load(std::memory_order_relaxed)) return;
    priv_source.ReleaseBefore(Offset, Step);
    priv_releasedTo.store(Offset, std::memory_order_relaxed);
}

bool tTraceLoader::WorkAhead() noexcept {
    // Only the codec and a plain file's mapping are read here: neither changes while the
    // file is open.
    if (!priv_workAhead || priv_source.Compressed() || priv_source.Data() == nullptr) return false;
    const uint64_t done = priv_doneBefore.load(std::memory_order_relaxed);
    const uint64_t released = priv_releasedTo.load(std::memory_order_relaxed);
    if (done >= released + WorkAheadRelease) {
        // Up to a block boundary at least one block further on.
        priv_ReleaseBefore(released + WorkAheadRelease, tMappedFile::ReleaseAlignment);
        return true;
    }
    const uint64_t readFrom = priv_readFrom.load(std::memory_order_relaxed);
    const uint64_t end = std::min(readFrom + MapAheadSpan, priv_source.FileSize());
    const uint64_t from = std::max(priv_mappedTo, readFrom);
    if (from >= end) return false;
    const uint64_t length = std::min(MapAheadStep, end - from);
    priv_source.MapAhead(from, length);
    priv_mappedTo = from + length;
    return true;
}

void tTraceLoader::priv_BeginBatch() {
    clearFramelist();
    priv_batchInPlace = false;
    priv_formerSources.clear();
    if (FrameList_ValidFrames.capacity() == 0)
        FrameList_ValidFrames.reserve(static_cast<size_t>(std::min(iMaxFramesInMem, BatchReserveLimit)));
    priv_batchStartMs = SteadyNowMs();
    iFramesAvailable = 0;
    iFramesTossed = 0;
    priv_batchBytes = 0;
    priv_keepFrom = iBatchFileOffset;
    priv_readFrom.store(static_cast<uint64_t>(std::max<int64_t>(iBatchFileOffset, 0)), std::memory_order_relaxed);
}

void tTraceLoader::priv_FinishBatch() {
    const int64_t seconds = (SteadyNowMs() - priv_batchStartMs) / 1000;
    iFPS = seconds < 1 ? iFramesAvailable : static_cast<int32_t>(iFramesAvailable / seconds);
    // The file's pages before the batch are not read again, nor are the batch's own unless
    // its frames read them in place.
    const int64_t done = priv_batchInPlace ? priv_keepFrom : iBatchFileOffset;
    const uint64_t doneAt = static_cast<uint64_t>(std::max<int64_t>(done, 0));
    if (priv_workAhead && !priv_source.Compressed()) {
        priv_doneBefore.store(doneAt, std::memory_order_relaxed);
        if (doneAt > priv_releasedTo.load(std::memory_order_relaxed) + ReleaseLag) priv_ReleaseBefore(doneAt);
    } else {
        priv_source.ReleaseBefore(doneAt);
    }
    if (priv_source.Compressed()) priv_RaiseQuickFrom(doneAt);
    if (boEOF) {
        priv_NoteStreamEnd();
        priv_NoteFileEnd();
    }
}

void tTraceLoader::readBatchFromDisk() {
    priv_BeginBatch();
    if (!boEOF) {
        prot_CheckBatchStart();
        tRecordCursor at{iBatchFileOffset, iTotalFramesRead + 1, priv_laps, true};
        priv_batchStart = at;
        priv_batchStatus = LoaderStatus;
        tRecord& record = priv_record;
        for (;;) {
            if (priv_ProbeAhead(at.Offset) || tMappingGuard::Cuts() != priv_cutsSeen) [[unlikely]]
                priv_SettleEnd(at);
            if (prot_AtEnd(at)) {
                // The file may have been cut short behind the records read: its size is
                // asked once more before the end stands.
                if (priv_SettleEnd(at)) continue;
                boEOF = true;
                break;
            }
            if (!record.Comments.empty()) record.Comments.clear();
            priv_PrefetchAhead(at.Offset);
            const tRecordOutcome outcome = ReadRecord(at, record);
            if (outcome == roFrame || outcome == roSkipped) {
                iBatchFileOffset = at.Offset;
                priv_laps = at.Laps;
                if (outcome == roSkipped) continue;
                ++iTotalFramesRead;
                at.FrameIndex = iTotalFramesRead + 1;
                priv_EmplaceFrame(record);
                if (priv_BatchFull()) {
                    if (priv_MayEndBefore(at.Offset) && priv_SettleEnd(at)) continue;
                    // A full batch that ends the file says so, so that the next one reads nothing.
                    boEOF = prot_AtEnd(at);
                    break;
                }
                continue;
            }
            // The records may have run into a cut short file's end since it was last asked.
            if (priv_SettleEnd(at)) continue;
            if (outcome == roBadFile) {
                // The frames before the bad record are handed out first; the next batch
                // stops at it again, with nothing to hand out, and raises the error.
                if (iFramesAvailable > 0) break;
                priv_FinishBatch();
                throw tInOutError(record.Problem);
            }
            if (outcome == roTruncated) LoaderStatus = lsIncompleteFile;
            if (outcome == roReadFailed) {
                boReadFailed = true;
                LoaderStatus = lsReadFailed;
            }
            if (outcome != roEndOfFile && !record.Problem.empty())
                addLoaderMessage(record.Severity, record.Problem, record.ProblemLocation, at.FrameIndex);
            boEOF = true;
            break;
        }
    }
    priv_FinishBatch();
}

namespace {

constexpr std::string_view CutShortText = "Error: the file was cut short while the frame was read (traceloader).";

// A single-frame reader met a record that gives no frame: EndText, or the record's own
// finding when there is no EndText.
[[noreturn]] void RaiseRecordEnd(const tRecord& Record, std::string_view EndText) {
    throw tInOutError(std::string(EndText.empty() ? std::string_view(Record.Problem) : EndText));
}

}  // namespace

void tTraceLoader::prot_NoteCaptureFix(uint32_t Captured, uint32_t Wire, std::string_view CodeLocation,
                                       int64_t FrameIndex) {
    addLoaderMessage(msMajor,
                     fmt::format("Fixing bad Capture size of {} bytes larger than wire size ({} bytes) detected "
                                 "for frame #{}",
                                 Captured, Wire, FrameIndex),
                     CodeLocation, FrameIndex);
}

tCaptureInterface& tTraceLoader::prot_AddGenericInterface(int32_t Index, std::string Description, uint64_t SpeedBPS,
                                                          uint32_t LinkType) {
    auto captureInterface = std::make_unique<tCaptureInterface>(Index, LinkType, ioFromFile, true);
    captureInterface->SetName("Unknown");
    captureInterface->SetDescription(std::move(Description));
    captureInterface->SetSpeedBPS(SpeedBPS);
    captureInterface->SetLinkType(LinkType);
    return InterfaceList.Add(std::move(captureInterface));
}

tRawFrame tTraceLoader::prot_MakeFrame(tRecord& Record) {
    tRawFrame frame(Record.Timing, Record.Wire, Record.Location, Record.Bytes, true, &prot_FrameBytes);
    if (!Record.Comments.empty()) frame.SetCommentlist(std::move(Record.Comments));
    return frame;
}

std::optional<tRawFrame> tTraceLoader::ParseFrameFromOffset(int64_t FrameIndex, int64_t& FileOffset) {
    tRecordCursor at{FileOffset, FrameIndex, 0};
    tRecord record;
    switch (ReadRecord(at, record)) {
        case roFrame: FileOffset = at.Offset; return prot_MakeFrame(record);
        case roSkipped: FileOffset = at.Offset; return std::nullopt;
        case roEndOfFile: return std::nullopt;
        default: RaiseRecordEnd(record, "");
    }
}

std::optional<tRawFrame> tTraceLoader::prot_FrameAt(tRecordCursor At, std::string_view EndText) {
    tRecord record;
    if (ReadRecord(At, record) == roFrame) {
        if (!priv_ReadPastCut(At.Offset)) return prot_MakeFrame(record);
        record.Problem = CutShortText;
    }
    RaiseRecordEnd(record, EndText);
}

std::optional<tRawFrame> tTraceLoader::prot_WalkToFrame(tRecordCursor At, int64_t FrameIndex,
                                                        std::string_view EndText) {
    tRecord record;
    for (;;) {
        if (prot_AtEnd(At)) return std::nullopt;
        const int64_t index = At.FrameIndex;
        record.Comments.clear();
        const tRecordOutcome outcome = ReadRecord(At, record);
        // The file was cut short before the record's end: the records end before it.
        if ((outcome == roFrame || outcome == roSkipped) && priv_ReadPastCut(At.Offset)) return std::nullopt;
        switch (outcome) {
            case roFrame:
                if (index == FrameIndex) return prot_MakeFrame(record);
                ++At.FrameIndex;
                break;
            case roSkipped: break;
            case roEndOfFile: return std::nullopt;
            default: RaiseRecordEnd(record, EndText);
        }
        prot_DoneBefore(At.Offset);
    }
}

tCaptureFileType CaptureFileTypeOfBytes(std::span<const uint8_t> FirstBytes) {
    static constexpr uint8_t ENCSignature[] = {'T', 'R', 'S', 'N', 'I', 'F', 'F', ' ', 'd',
                                               'a', 't', 'a', ' ', ' ', ' ', ' ', 0x1A};
    static constexpr uint8_t CAPSignature[] = {'X', 'C', 'P', 0x00};
    const size_t n = std::min<size_t>(FirstBytes.size(), 16);
    // No bytes show no format (not even the first few bytes of an ENC signature).
    if (n == 0) return cfUnknown;

    if (std::equal(FirstBytes.begin(), FirstBytes.begin() + static_cast<std::ptrdiff_t>(n), ENCSignature))
        return cfENC;
    const size_t capCount = std::min<size_t>(n, 4);
    if (std::equal(FirstBytes.begin(), FirstBytes.begin() + static_cast<std::ptrdiff_t>(capCount), CAPSignature))
        return cfCAP;
    if (n < 4) return cfUnknown;
    const uint32_t magic = static_cast<uint32_t>(FirstBytes[0]) | (static_cast<uint32_t>(FirstBytes[1]) << 8) |
                           (static_cast<uint32_t>(FirstBytes[2]) << 16) |
                           (static_cast<uint32_t>(FirstBytes[3]) << 24);
    switch (magic) {
        case 0x0A0D0D0A: return cfPCAPng;
        case 0xA1B2C3D4:
        case 0xD4C3B2A1:
        case 0xA1B23C4D:
        case 0x4D3CB2A1:
        case 0xA1B2CD34:
        case 0x34CDB2A1: return cfPCAP;
        default: return cfUnknown;
    }
}

tCaptureFileType getCaptureFileType(const std::string& FileName) {
    // Only regular files are read: a folder has no bytes and a named pipe would block.
    std::error_code error;
    if (!std::filesystem::is_regular_file(FileName, error)) return cfUnknown;
    std::FILE* file = std::fopen(FileName.c_str(), "rb");
    if (file == nullptr) return cfUnknown;
    uint8_t buffer[16];
    const size_t n = std::fread(buffer, 1, sizeof buffer, file);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) return cfUnknown;
    const tStreamCodec codec = StreamCodecOfBytes(std::span<const uint8_t>(buffer, n));
    if (codec == tStreamCodec::scNone) return CaptureFileTypeOfBytes(std::span<const uint8_t>(buffer, n));
    // A compressed file holds the format its decompressed bytes start with.
    tMappedFile compressed;
    if (compressed.Open(FileName) != tMapResult::mrOK) return cfUnknown;
    const size_t plain = DecodeHead(codec, compressed.View(), std::span<uint8_t>(buffer, sizeof buffer));
    return CaptureFileTypeOfBytes(std::span<const uint8_t>(buffer, plain));
}

std::string CompressedFileProblem(const std::string& FileName) {
    tMappedFile compressed;
    if (compressed.Open(FileName) != tMapResult::mrOK) return {};
    const tStreamCodec codec = StreamCodecOfBytes(compressed.View());
    if (codec == tStreamCodec::scNone) return {};
    uint8_t buffer[16];
    std::string problem;
    DecodeHead(codec, compressed.View(), std::span<uint8_t>(buffer, sizeof buffer), &problem);
    return problem.empty() ? std::string() : fmt::format("{}: {}", StreamCodecName(codec), problem);
}

std::unique_ptr<tTraceLoader> createTraceLoader(const std::string& FileName, int32_t FileIndex,
                                                tCaptureFileType FileType) {
    if (FileType == cfUnknown) FileType = getCaptureFileType(FileName);
    switch (FileType) {
        case cfCAP: return std::make_unique<tCAPLoader>(FileName, FileIndex, true);
        case cfENC: return std::make_unique<tENCLoader>(FileName, FileIndex, true);
        case cfPCAP: return std::make_unique<tPCAPLoader>(FileName, FileIndex, true);
        case cfPCAPng: return std::make_unique<tPCAPNGLoader>(FileName, FileIndex, true);
        default: return nullptr;
    }
}

}  // namespace morwick
