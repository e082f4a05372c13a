/*
 * Tests the framework every trace loader shares: telling a format by its first bytes, the factory,
 * defaults and limits, the message list, secrets, mapping a file, the record loop that fills
 * batches, and reading compressed captures. tProbeLoader has no format and reaches the framework's
 * behaviour directly, while tScriptedLoader replays a list of record outcomes so the record loop
 * can be driven case by case. The compressed tests read a plain capture once as the expected
 * result, then require each compressed copy to give the same frames, single-frame reads, messages,
 * status and position. Work ahead is tested for unchanged frames and for resident memory that
 * stays bounded.
 */
#include "loader/traceloader.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "base/errors.h"
#include "loader/capbuilder.h"
#include "loader/encbuilder.h"
#include "loader/loader_pcap.h"
#include "loader/loaderreading.h"
#include "loader/pcapfixture.h"
#include "loader/pcapngbuilder.h"
#include "support/codectools.h"

namespace morwick {
namespace {

using testing::tPcapBuilder;
using testing::tTempDir;
using testing::tZoneScope;

// Copies the characters as bytes, with no terminator added.
std::vector<uint8_t> Bytes(std::string_view text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// A loader without a format, to reach the framework's own behaviour.
class tProbeLoader : public tTraceLoader {
public:
    using tTraceLoader::tTraceLoader;
    // Every read hook gives nothing or the end of file, so the only frames a probe holds are those
    // AddFrame puts in.
    tCaptureFileType FileFormat() const override { return cfNone; }
    void readTraceFileheader() override {}
    std::optional<tRawFrame> readSingleFrameFromDisk(int64_t) override { return std::nullopt; }
    std::optional<tRawFrame> readSingleFrameByOffset(int64_t, int64_t) override { return std::nullopt; }

    tRecordOutcome ReadRecord(tRecordCursor&, tRecord&) override { return roEndOfFile; }
    // A format that names its capture module and carries secrets, as Sniffer CAP and
    // pcapng do.
    std::string CaptureModule() const override {
        // With no code set it falls back to the base name, which the defaults test expects to be
        // "Unknown".
        return priv_module ? CaptureModuleName(*priv_module) : tTraceLoader::CaptureModule();
    }
    void SetCaptureModuleCode(int8_t value) { priv_module = value; }
    std::span<const tSecretsRecord> prot_Secrets() const override { return priv_secrets; }
    void AddSecrets(tSecretsRecord record) { priv_secrets.push_back(std::move(record)); }
    // A four-byte frame whose first byte tells it apart, added through addRawFrame to the current
    // batch.
    void AddFrame(uint32_t interfaceID, uint8_t firstByte) {
        tWireDetails wire;
        wire.CaptureSize = 4;
        wire.WireSize = 4;
        wire.InterfaceID = interfaceID;
        const uint8_t data[4] = {firstByte, 2, 3, 4};
        addRawFrame(tRawFrame(tTimingDetails{}, wire, tFileFrameLocation{}, data, true));
    }

private:
    std::optional<int8_t> priv_module;
    std::vector<tSecretsRecord> priv_secrets;
};

struct tDetectCase {
    const char* Name;
    std::vector<uint8_t> Content;
    tCaptureFileType Expected;
};

// Each content is checked twice, from a file and from bytes in memory, and both must agree. The
// cases mark the shortest prefixes that still count: "TRS" and "XC" are enough, three bytes of a
// pcap magic are not, four alone are. A digit after "XCP" or one blank fewer in the ENC text makes
// the content unknown.
TEST(FormatDetection, ClassifiesFilesByTheirFirstBytes) {
    const std::vector<uint8_t> pcapBody(20, 0);
    // Puts 20 zero bytes after a four-byte magic, so the pcap cases are more than the magic alone.
    auto withBody = [&](std::vector<uint8_t> head) {
        head.insert(head.end(), pcapBody.begin(), pcapBody.end());
        return head;
    };
    std::vector<uint8_t> enc = Bytes("TRSNIFF data    ");
    enc.push_back(0x1A);
    enc.push_back(0x00);
    const std::vector<tDetectCase> cases = {
        {"empty file: no bytes show no format", {}, cfUnknown},
        {"TRS", Bytes("TRS"), cfENC},
        {"abc", Bytes("abc"), cfUnknown},
        {"ENC signature", enc, cfENC},
        {"ENC signature without its final byte", Bytes("TRSNIFF data    "), cfENC},
        {"ENC with one blank less", Bytes("TRSNIFF data   x1234"), cfUnknown},
        {"XCP and zero", {'X', 'C', 'P', 0, 1, 2, 3, 4}, cfCAP},
        {"XCP and a digit", Bytes("XCP1abcd"), cfUnknown},
        {"XC", Bytes("XC"), cfCAP},
        {"pcapng", withBody({0x0A, 0x0D, 0x0D, 0x0A}), cfPCAPng},
        {"pcap standard", withBody({0xD4, 0xC3, 0xB2, 0xA1}), cfPCAP},
        {"pcap swapped", withBody({0xA1, 0xB2, 0xC3, 0xD4}), cfPCAP},
        {"pcap modified", withBody({0x34, 0xCD, 0xB2, 0xA1}), cfPCAP},
        {"pcap modified swapped", withBody({0xA1, 0xB2, 0xCD, 0x34}), cfPCAP},
        {"pcap nanoseconds", withBody({0x4D, 0x3C, 0xB2, 0xA1}), cfPCAP},
        {"pcap nanoseconds swapped", withBody({0xA1, 0xB2, 0x3C, 0x4D}), cfPCAP},
        {"pcap magic cut to 3 bytes", {0xD4, 0xC3, 0xB2}, cfUnknown},
        {"pcap magic alone", {0xD4, 0xC3, 0xB2, 0xA1}, cfPCAP},
        {"other magic", withBody({0xD4, 0xC3, 0xB2, 0xA2}), cfUnknown},
    };
    tTempDir dir;
    for (const tDetectCase& c : cases) {
        const std::string path = dir.Write("capture", c.Content);
        EXPECT_EQ(getCaptureFileType(path), c.Expected) << c.Name;
        EXPECT_EQ(CaptureFileTypeOfBytes(c.Content), c.Expected) << c.Name;
    }
    // A missing file, a folder and a named pipe are all unknown rather than raising.
    EXPECT_EQ(getCaptureFileType(dir.File("missing")), cfUnknown);
    EXPECT_EQ(getCaptureFileType(dir.File("")), cfUnknown) << "a folder is not a capture";
    ASSERT_EQ(::mkfifo(dir.File("pipe").c_str(), 0600), 0);
    EXPECT_EQ(getCaptureFileType(dir.File("pipe")), cfUnknown) << "a named pipe is not read";
    // A link to a capture is read like the capture.
    const std::string target = dir.Write("target.pcap", tPcapBuilder().bytes);
    // Detection follows the link and reads its target's bytes.
    ASSERT_EQ(::symlink(target.c_str(), dir.File("link.pcap").c_str()), 0);
    EXPECT_EQ(getCaptureFileType(dir.File("link.pcap")), cfPCAP);
}

TEST(LoaderFactory, CreatesTheLoaderOfTheDetectedFormat) {
    tTempDir dir;
    const std::string pcap = dir.Write("a.pcap", tPcapBuilder().bytes);
    const std::string pcapng = dir.Write("a.pcapng", {0x0A, 0x0D, 0x0D, 0x0A, 0, 0, 0, 0});
    const std::string cap = dir.Write("a.cap", {'X', 'C', 'P', 0, 0, 0, 0, 0});
    const std::string enc = dir.Write("a.enc", Bytes("TRSNIFF data    "));
    const std::string text = dir.Write("a.txt", Bytes("hello world"));

    // The second argument is kept as the loader's FileNumber.
    auto loader = createTraceLoader(pcap, 7);
    ASSERT_NE(loader, nullptr);
    EXPECT_EQ(loader->FileFormat(), cfPCAP);
    EXPECT_NE(dynamic_cast<tPCAPLoader*>(loader.get()), nullptr);
    EXPECT_EQ(loader->Filename(), pcap);
    EXPECT_EQ(loader->FileNumber(), 7);

    for (const auto& [file, format] : std::vector<std::pair<std::string, tCaptureFileType>>{
             {pcapng, cfPCAPng}, {cap, cfCAP}, {enc, cfENC}}) {
        auto other = createTraceLoader(file, 0);
        ASSERT_NE(other, nullptr) << file;
        EXPECT_EQ(other->FileFormat(), format) << file;
    }
    // With the type left unknown, text and a missing file give no loader.
    for (const std::string& other : {text, dir.File("missing")})
        EXPECT_EQ(createTraceLoader(other, 0, cfUnknown), nullptr) << other;
    // A stated type is taken as given.
    auto forced = createTraceLoader(text, 0, cfPCAP);
    ASSERT_NE(forced, nullptr);
    EXPECT_EQ(forced->FileFormat(), cfPCAP);
    // cfNone gives no loader even for a readable pcap.
    EXPECT_EQ(createTraceLoader(pcap, 0, cfNone), nullptr);
}

TEST(TraceLoader, StartsWithItsDefaults) {
    tProbeLoader loader("x", 3, true);
    EXPECT_TRUE(loader.FramesInMemLimited());
    EXPECT_EQ(loader.MaxFramesInMem(), 10'000);
    EXPECT_EQ(loader.Status(), lsSuccess);
    EXPECT_EQ(loader.UTCDelta(), 0);
    EXPECT_EQ(loader.DupeCheckMethod(), dcNone);
    EXPECT_EQ(loader.DupeHistoryFrameLimit(), 20);
    EXPECT_EQ(loader.DupeHistoryTimeLimit(), 1000);
    EXPECT_TRUE(loader.FixLoadErrors());
    EXPECT_EQ(loader.CaptureModule(), "Unknown");
    EXPECT_EQ(loader.MessageCount(), 0);
    // The message list starts with 100 slots although no message is counted; slots and count
    // differ.
    EXPECT_EQ(loader.MessageList().size(), 100u);
    EXPECT_EQ(loader.FramesAvailable(), 0);
    EXPECT_FALSE(loader.EndOfFile());
    EXPECT_EQ(loader.SecretsCount(), 0);
    EXPECT_EQ(loader.CaptureInterfaces().GetCount(), 0);
}

// SetMaxFramesInMem keeps the value within 1 to 10,000,000: 0 and -5 become 1, 20,000,000 becomes
// 10,000,000.
TEST(TraceLoader, BoundsTheFramesPerBatch) {
    const std::vector<std::pair<int32_t, int32_t>> cases = {
        {0, 1}, {-5, 1}, {1, 1}, {65'536, 65'536}, {10'000'000, 10'000'000}, {20'000'000, 10'000'000}};
    tProbeLoader loader("x", 0, true);
    for (auto [given, stored] : cases) {
        loader.SetMaxFramesInMem(given);
        EXPECT_EQ(loader.MaxFramesInMem(), stored) << given;
    }
}

TEST(TraceLoader, NamesTheCaptureModule) {
    // Codes 0, 2, 3, 5 and 6 have names; -1 gives a plain "Unknown", and any other code keeps its
    // number, e.g. 4 gives "Unknown (4)".
    const std::vector<std::pair<int8_t, std::string>> cases = {
        {0, "NDIS"}, {2, "GigPod"}, {3, "OtherPod"}, {5, "OtherPod2"}, {6, "GE10/GE20"},
        {-1, "Unknown"}, {4, "Unknown (4)"}, {1, "Unknown (1)"}, {-7, "Unknown (-7)"}};
    tProbeLoader loader("x", 0, true);
    for (const auto& [code, name] : cases) {
        loader.SetCaptureModuleCode(code);
        EXPECT_EQ(loader.CaptureModule(), name) << int(code);
    }
}

TEST(TraceLoader, HandsOutBatchFramesByOneBasedIndex) {
    tProbeLoader loader("x", 0, true);
    auto iface = std::make_unique<tCaptureInterface>(1, 1, ioFromFile, true);
    tCaptureInterface* second = iface.get();
    loader.CaptureInterfaces().Add(std::move(iface));
    loader.AddFrame(0, 10);
    loader.AddFrame(1, 20);
    ASSERT_EQ(loader.FramesAvailable(), 2);
    // Frame 2, with interface ID 1, resolves to the one registered interface; frame 1, with ID 0,
    // resolves to none.
    EXPECT_EQ(loader.getInterfaceForFrameByFrameIndex(2), second);
    EXPECT_EQ(loader.getInterfaceForFrameByFrameIndex(1), nullptr);
    EXPECT_EQ(loader.FrameAt(2).getByte(0), 20);

    tRawFrame taken = loader.getRawFrame(2);
    EXPECT_EQ(taken.getByte(0), 20);
    EXPECT_EQ(taken.FrameSize(), 4u);

    // Frame indexes run from 1 to FramesAvailable, so 0, 3 and -1 all raise tInOutError naming the
    // index and the maximum of 2.
    for (int32_t index : {0, 3, -1}) {
        try {
            (void)loader.getRawFrame(index);
            ADD_FAILURE() << "no error for index " << index;
        } catch (const tInOutError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Error: frame index out of bounds: " + std::to_string(index) +
                          " (max: 2) (traceloader.getRawFrame).");
        }
    }
    loader.clearFramelist();
    EXPECT_EQ(loader.FramesAvailable(), 0);
}

// Each addLoaderMessage fires the handler with the loader as sender, in order; the 101st message
// grows the list from 100 to 200 slots.
TEST(TraceLoader, CollectsMessagesAndGrowsTheListByHundreds) {
    tProbeLoader loader("x", 0, true);
    int events = 0;
    loader.SetOnLoadMessage([&](tTraceLoader& sender, const tTraceLoaderMessage& message) {
        EXPECT_EQ(&sender, &loader);
        EXPECT_EQ(message.MessageText, "note " + std::to_string(events + 1));
        ++events;
    });
    for (int i = 1; i <= 100; ++i) loader.addLoaderMessage(msWarning, "note " + std::to_string(i), "here.there", i);
    EXPECT_EQ(loader.MessageList().size(), 100u);
    loader.addLoaderMessage(msMajor, "note 101", "tX.Y", 42);
    EXPECT_EQ(events, 101);
    EXPECT_EQ(loader.MessageCount(), 101);
    EXPECT_EQ(loader.MessageList().size(), 200u);
    // The list is zero-based, so slot 100 holds the 101st message with all four fields as given.
    const tTraceLoaderMessage& last = loader.MessageList()[100];
    EXPECT_EQ(last.Severity, msMajor);
    EXPECT_EQ(last.MessageText, "note 101");
    EXPECT_EQ(last.CodeLocation, "tX.Y");
    EXPECT_EQ(last.FrameIndex, 42);
}

// Secrets indexes are one-based, so 0 and 2 are outside a list of one and raise tAssertionError.
TEST(TraceLoader, RejectsSecretsIndexesOutsideTheList) {
    tProbeLoader loader("x", 0, true);
    loader.AddSecrets({pngstTLS, "CLIENT_RANDOM 00"});
    EXPECT_EQ(loader.SecretsCount(), 1);
    EXPECT_EQ(loader.getSecretsRecord(1).KeyLogFile, "CLIENT_RANDOM 00");
    for (int32_t index : {0, 2}) {
        try {
            (void)loader.getSecretsRecord(index);
            ADD_FAILURE() << index;
        } catch (const tAssertionError& e) {
            EXPECT_STREQ(e.what(), "Invalid Index (tTraceLoader.getSecretsRecord)");
        }
    }
}

// A missing file fails with one critical message, an empty file fails silently with size 0, and a
// folder raises a mapping error instead of returning false.
TEST(TraceLoader, OpensOnlyFilesThatCanBeMapped) {
    tTempDir dir;
    {
        tProbeLoader missing(dir.File("missing.pcap"), 0, true);
        EXPECT_FALSE(missing.openFile());
        ASSERT_EQ(missing.MessageCount(), 1);
        EXPECT_EQ(missing.MessageList()[0].MessageText, "file not found");
        EXPECT_EQ(missing.MessageList()[0].CodeLocation, "tTraceLoader.OpenFile");
        EXPECT_EQ(missing.MessageList()[0].Severity, msCritical);
    }
    {
        tProbeLoader empty(dir.Write("empty.pcap", {}), 0, true);
        EXPECT_FALSE(empty.openFile());
        EXPECT_EQ(empty.Filesize(), 0);
        EXPECT_EQ(empty.MessageCount(), 0);
    }
    {
        tProbeLoader folder(dir.File(""), 0, true);
        try {
            folder.openFile();
            ADD_FAILURE() << "a folder was mapped";
        } catch (const tInOutError& e) {
            EXPECT_STREQ(e.what(), "Error: File mapping failed (traceloader.openFile).");
        }
    }
    {
        // The file's last-write time is given in local time.
        tZoneScope zone("Asia/Kolkata");
        const std::string path = dir.Write("some.pcap", std::vector<uint8_t>(100, 7));
        // Access and modification time both set to 1,600,000,000 s plus 250 ms.
        struct timespec times[2] = {{1'600'000'000, 250'000'000}, {1'600'000'000, 250'000'000}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        tProbeLoader loader(path, 0, true);
        EXPECT_TRUE(loader.openFile());
        EXPECT_EQ(loader.Filesize(), 100);
        // 2020-09-13 12:26:40.250 UTC is 17:56:40.250 in India.
        EXPECT_EQ(DateTimeToDBText(loader.FileTimeStamp()), "2020-09-13 17:56:40.250");
        EXPECT_TRUE(loader.openFile()) << "reopening maps the file again";
        loader.closeFile();
    }
}

// A format whose records are a script: record n of the script stands at offset n. Its
// frames carry their record number as their one byte.
class tScriptedLoader : public tTraceLoader {
public:
    // The byte table holds 0 to 63, so a frame's one byte equals its record's offset; a script may
    // have at most 64 records.
    explicit tScriptedLoader(std::vector<tRecordOutcome> script)
        : tTraceLoader("scripted", 0, true), priv_script(std::move(script)) {
        for (size_t i = 0; i < sizeof priv_bytes; ++i) priv_bytes[i] = static_cast<uint8_t>(i);
    }
    tCaptureFileType FileFormat() const override { return cfNone; }
    void readTraceFileheader() override { boHeaderRead = true; }
    std::optional<tRawFrame> readSingleFrameFromDisk(int64_t FrameIndex) override {
        // Walks the records from offset 0 as frame 1 up to the frame asked for; the record loop
        // decides what each record is.
        return prot_WalkToFrame(tRecordCursor{0, 1, 0}, FrameIndex, "");
    }
    std::optional<tRawFrame> readSingleFrameByOffset(int64_t Offset, int64_t FrameIndex) override {
        // Reads just the record at Offset and labels it with FrameIndex; the message is used when
        // that record is no frame.
        return prot_FrameAt(tRecordCursor{Offset, FrameIndex, 0}, "no frame there");
    }
    // Counts ReadRecord calls, so a test can tell whether a batch touched any record.
    int32_t Reads = 0;

protected:
    // The file ends once the offset passes the last script entry.
    bool prot_AtEnd(const tRecordCursor& At) override {
        return At.Offset >= static_cast<int64_t>(priv_script.size());
    }
    tRecordOutcome ReadRecord(tRecordCursor& At, tRecord& Out) override {
        ++Reads;
        // A frame fills a one-byte frame and falls through to step over the record; a skipped
        // record only steps over. Any other outcome leaves the offset where it is and reports a
        // problem naming that offset, with location "probe".
        const tRecordOutcome outcome = priv_script[static_cast<size_t>(At.Offset)];
        switch (outcome) {
            case roFrame:
                Out.Wire = tWireDetails{};
                Out.Wire.CaptureSize = Out.Wire.WireSize = 1;
                Out.Location = tFileFrameLocation{0, At.FrameIndex, At.Offset};
                // The bytes point into the loader's own table, as a frame read in place points
                // into the file.
                Out.Bytes = std::span<const uint8_t>(priv_bytes + At.Offset, 1);
                [[fallthrough]];
            case roSkipped: ++At.Offset; break;
            default: Out.Problem = fmt::format("record {} ends the file", At.Offset); Out.ProblemLocation = "probe";
        }
        return outcome;
    }

private:
    std::vector<tRecordOutcome> priv_script;
    uint8_t priv_bytes[64];
};

struct tBatchRun {
    std::vector<std::vector<int>> Batches;  // the record number of each frame, batch by batch
    std::string Error;                      // what a batch raised
};

// Reads the header, then batches until one is empty or raises tInOutError, whose text is kept; the
// guard bounds a loop that never ends.
tBatchRun ReadBatches(tScriptedLoader& loader) {
    tBatchRun run;
    loader.readTraceFileheader();
    for (int guard = 0; guard < 100; ++guard) {
        try {
            loader.readBatchFromDisk();
        } catch (const tInOutError& e) {
            run.Error = e.what();
            break;
        }
        const int32_t n = loader.FramesAvailable();
        if (n == 0) break;
        std::vector<int> batch;
        // getRawFrame is one-based, hence 1 to n.
        for (int32_t i = 1; i <= n; ++i) batch.push_back(loader.getRawFrame(i).getByte(0));
        run.Batches.push_back(batch);
    }
    return run;
}

TEST(RecordLoop, BatchesFramesAndStepsOverOtherRecords) {
    tScriptedLoader loader({roFrame, roSkipped, roFrame, roFrame, roSkipped, roSkipped, roFrame, roFrame});
    loader.SetMaxFramesInMem(2);
    const tBatchRun run = ReadBatches(loader);
    // Frames stand at offsets 0, 2, 3, 6 and 7; skipped records do not count toward the batch size
    // of 2, so the batches are {0,2}, {3,6} and {7}.
    EXPECT_EQ(run.Batches, (std::vector<std::vector<int>>{{0, 2}, {3, 6}, {7}}));
    EXPECT_EQ(run.Error, "");
    EXPECT_EQ(loader.TotalFramesRead(), 5);
    EXPECT_TRUE(loader.EndOfFile());
    EXPECT_EQ(loader.Status(), lsSuccess);
    EXPECT_EQ(loader.MessageCount(), 0);
    // The batch that reached the last record knew it: the one after it reads nothing.
    const int32_t reads = loader.Reads;
    // Reading past the end must not call ReadRecord again.
    loader.readBatchFromDisk();
    EXPECT_EQ(loader.FramesAvailable(), 0);
    EXPECT_EQ(loader.Reads, reads);
}

TEST(RecordLoop, EndsTheFileAsEachOutcomeSays) {
    struct tCase {
        const char* Name;
        tRecordOutcome Last;
        tLoaderStatus Status;
        bool ReadFailed;
        int32_t Messages;
        std::string Error;
    };
    const std::vector<tCase> cases = {
        {"end of file", roEndOfFile, lsSuccess, false, 0, ""},
        {"truncated", roTruncated, lsIncompleteFile, false, 1, ""},
        {"read failed", roReadFailed, lsReadFailed, true, 1, ""},
        {"bad file", roBadFile, lsSuccess, false, 0, "record 3 ends the file"},
    };
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The outcome under test stands at offset 3; the frame at offset 4 after it is never
        // reached.
        tScriptedLoader loader({roFrame, roSkipped, roFrame, c.Last, roFrame});
        const tBatchRun run = ReadBatches(loader);
        // The frames before the record stand, handed out before anything is raised.
        EXPECT_EQ(run.Batches, (std::vector<std::vector<int>>{{0, 2}}));
        // Only a bad file raises, with the problem text; it leaves the status at lsSuccess and
        // adds no message, while truncation and a failed read each add one message.
        EXPECT_EQ(run.Error, c.Error);
        EXPECT_EQ(loader.Status(), c.Status);
        EXPECT_EQ(loader.ReadFailed(), c.ReadFailed);
        ASSERT_EQ(loader.MessageCount(), c.Messages);
        if (c.Messages > 0) {
            EXPECT_EQ(loader.MessageList()[0].MessageText, "record 3 ends the file");
            EXPECT_EQ(loader.MessageList()[0].FrameIndex, 3);
            EXPECT_EQ(loader.MessageList()[0].CodeLocation, "probe");
        }
        // End of file is not checked after a bad file, which raises instead of ending the reading.
        if (c.Last != roBadFile) {
            EXPECT_TRUE(loader.EndOfFile());
        }
    }
}

TEST(RecordLoop, SingleFrameReadersShareTheRecordReader) {
    // Frames stand at offsets 1, 3 and 4; offset 5 is truncated.
    tScriptedLoader loader({roSkipped, roFrame, roSkipped, roFrame, roFrame, roTruncated});
    loader.readTraceFileheader();
    // The second frame is the record at offset 3, so its byte is 3 and its FileFrameID 2.
    auto second = loader.readSingleFrameFromDisk(2);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->getByte(0), 3);
    EXPECT_EQ(second->FileFrameID(), 2u);
    // Past the last frame the walk meets the truncated record and raises its finding.
    try {
        (void)loader.readSingleFrameFromDisk(4);
        ADD_FAILURE();
    } catch (const tInOutError& e) {
        EXPECT_STREQ(e.what(), "record 5 ends the file");
    }
    // The label given becomes the FileFrameID: offset 4 read as frame 9 gives byte 4 and ID 9.
    auto byOffset = loader.readSingleFrameByOffset(4, 9);
    ASSERT_TRUE(byOffset.has_value());
    EXPECT_EQ(byOffset->getByte(0), 4);
    EXPECT_EQ(byOffset->FileFrameID(), 9u);
    // Offset 2 holds a skipped record, so reading a frame there raises.
    EXPECT_THROW((void)loader.readSingleFrameByOffset(2, 1), tInOutError);
    int64_t offset = 0;
    // From offset 0 the skipped record yields no frame but moves the offset to 1; from 1 the frame
    // is yielded and the offset moves to 2.
    EXPECT_EQ(loader.ParseFrameFromOffset(1, offset), std::nullopt);
    EXPECT_EQ(offset, 1);
    EXPECT_TRUE(loader.ParseFrameFromOffset(1, offset).has_value());
    EXPECT_EQ(offset, 2);
}

// ---- compressed captures

using test::CodecTools;
using test::tCodecTool;

// Captures of each format, large enough (the pcap and the CAP file) that reading them
// crosses what a stream decompresses ahead and lets go behind.
struct tCaptureFixture {
    const char* Name;
    std::vector<uint8_t> Bytes;
    tCaptureFileType Format;
};

// Frame lengths run from 60 to 1514 bytes and vary record by record; the seconds field changes
// every 1000 records.
std::vector<uint8_t> LargePcap(int Records) {
    testing::tPcapBuilder pcap;
    for (int i = 0; i < Records; ++i)
        pcap.Record(1'600'000'000u + static_cast<uint32_t>(i / 1000), static_cast<uint32_t>(i % 1000) * 1000u,
                    testing::tPcapBuilder::Counting(60 + static_cast<size_t>(i * 97 % 1455), static_cast<uint8_t>(i)));
    return pcap.bytes;
}

// A first section with a comment option, two interfaces and 1500 packets alternating between them,
// a comment on every 100th, then a name record and statistics, then a second section header with
// its own single interface and 500 packets of 200 bytes.
std::vector<uint8_t> TwoSectionPcapng() {
    testing::tPcapngBuilder ng;
    ng.SHB({{1, testing::TextBytes("first section")}}).IDB(1).IDB(101);
    for (int i = 0; i < 1500; ++i) {
        std::vector<testing::tNgOption> options;
        if (i % 100 == 0) options.push_back({1, testing::TextBytes("comment " + std::to_string(i))});
        ng.EPB(static_cast<uint32_t>(i % 2), 1'600'000'000'000'000ull + static_cast<uint64_t>(i) * 1000,
               testing::tPcapBuilder::Counting(60 + static_cast<size_t>(i * 31 % 1400), static_cast<uint8_t>(i)),
               options);
    }
    ng.NRB({{1, {10, 0, 0, 1, 'h', 'o', 's', 't', 0}}}).ISB(0, 1'600'000'000'000'000ull);
    ng.SHB({}, true).IDB(1);
    for (int i = 0; i < 500; ++i)
        ng.EPB(0, 1'600'000'100'000'000ull + static_cast<uint64_t>(i), testing::tPcapBuilder::Counting(200, 7));
    return ng.bytes;
}

// A ring buffer file whose oldest records fill most of it: reading wraps to the first
// slot long after the stream let that part go.
std::vector<uint8_t> RingCap() {
    testing::tCapBuilder cap;
    // 7000 records of 1000 bytes each, frame i filled from i.
    for (int i = 0; i < 7000; ++i) cap.Add(static_cast<uint64_t>(i) * 1000, 1000, static_cast<uint8_t>(i));
    return cap.RingBytes(5000);
}

std::vector<uint8_t> SmallEnc() {
    testing::tENCBuilder enc;
    // 400 frames of 64 to 463 bytes, ended by the format's end-of-file record.
    for (int i = 0; i < 400; ++i)
        enc.Frame(testing::tENCFrame{.Ticks = static_cast<uint64_t>(i) * 5000,
                                     .Bytes = testing::tENCBuilder::Counting(64 + static_cast<size_t>(i % 900))});
    enc.EndOfFile();
    return enc.bytes;
}

// One line holding every field a frame shows plus a 64-bit hash of its bytes (each byte xored in,
// then a multiply), so readings compare as strings and a mismatch shows which field differs.
std::string FrameText(const tRawFrame& frame) {
    uint64_t hash = 1469598103934665603ull;
    for (uint8_t b : frame.Bytes()) hash = (hash ^ b) * 1099511628211ull;
    return fmt::format("{}@{} i{} l{} t{}.{} w{} c{} {:016x}", frame.FileFrameID(), frame.FileOffset(),
                       frame.InterfaceID(), frame.LinkType(), frame.Ticks(), frame.Timestamp().nanoseconds,
                       frame.WireSize(), frame.FrameSize(), hash);
}

// All a loader gives for a file: the frames of each batch as the batch holds them (read
// in place where they can be), the single frames read afterwards, the findings.
struct tReading {
    std::vector<std::string> Frames;
    std::vector<std::string> Single;
    std::vector<std::string> Messages;
    // lsUnknown stays only when no loader was made; any other reading takes the loader's status.
    tLoaderStatus Status = lsUnknown;
    // -1 stays when the reading raised before the batches were done.
    int64_t Position = -1;
    std::string Error;
    bool operator==(const tReading&) const = default;
};

// Who does the work ahead while a capture is read: nobody (it is off), a thread beside
// the reader, or nobody although it is on (the reader must then let go of pages itself).
enum class tWorkAheadBy { Off, Thread, Nobody };

// Resident pages of this process backed by a file (the mapped capture's among them), from
// /proc/self/statm.
long ResidentFilePages() {
    // The third field of /proc/self/statm is the count of resident shared pages, those backed by a
    // file.
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0, shared = 0;
    statm >> size >> resident >> shared;
    return shared;
}

// Batches of 64 frames read in place; work ahead is switched on for both Thread and Nobody and
// differs only in whether a helper calls WorkAhead.
tReading ReadCapture(const std::string& path, tWorkAheadBy By = tWorkAheadBy::Off, long* PeakPagesGrown = nullptr) {
    tReading reading;
    auto loader = createTraceLoader(path, 0, cfUnknown);
    if (!loader) {
        reading.Error = "no loader";
        return reading;
    }
    loader->SetMaxFramesInMem(64);
    loader->SetFramesReadInPlace(true);
    loader->SetWorkAhead(By != tWorkAheadBy::Off);
    std::atomic<bool> stop{false};
    std::thread helper;
    try {
        loader->openFile();
        loader->readTraceFileheader();
        // Taken after the header so that page growth measures only the batch reading.
        const long pagesBefore = ResidentFilePages();
        if (By == tWorkAheadBy::Thread)
            helper = std::thread([&] {
                while (!stop.load())
                    if (!loader->WorkAhead()) std::this_thread::yield();
            });
        int64_t middleOffset = -1;
        for (;;) {
            loader->readBatchFromDisk();
            const int32_t n = loader->FramesAvailable();
            if (n == 0) break;
            // Looked at once the batch is complete: frames read in place early in the
            // batch must still hold their bytes.
            for (int32_t i = 1; i <= n; ++i) reading.Frames.push_back(FrameText(loader->FrameAt(i)));
            // With batches of 64 the size first exceeds 100 after the second batch (128 frames),
            // so the offset kept is frame 128's.
            if (middleOffset < 0 && reading.Frames.size() > 100) middleOffset = loader->FrameAt(n).FileOffset();
            // Keeps the largest growth over the baseline seen after any batch.
            if (PeakPagesGrown) *PeakPagesGrown = std::max(*PeakPagesGrown, ResidentFilePages() - pagesBefore);
        }
        stop.store(true);
        // The helper is joined before the random reads, so WorkAhead only ever runs beside batch
        // reading.
        if (helper.joinable()) helper.join();
        reading.Position = loader->Position();
        const int64_t count = static_cast<int64_t>(reading.Frames.size());
        // Random access after the batches (a stream is decompressed again for it).
        for (int64_t index : {int64_t{1}, count / 2, count})
            if (auto frame = loader->readSingleFrameFromDisk(index)) reading.Single.push_back(FrameText(*frame));
        if (middleOffset >= 0)
            if (auto frame = loader->readSingleFrameByOffset(middleOffset, 5))
                reading.Single.push_back(FrameText(*frame));
    } catch (const tMorwickError& e) {
        reading.Error = e.what();
    }
    // Stops and joins again for the path where the catch skipped the first join; a thread left
    // joinable would end the process when destroyed, and it holds references to locals.
    stop.store(true);
    if (helper.joinable()) helper.join();
    reading.Messages = testing::MessageTexts(*loader);
    reading.Status = loader->Status();
    return reading;
}

TEST(CompressedCaptures, ReadFrameForFrameLikeThePlainFile) {
    const tCaptureFixture fixtures[] = {
        {"pcap", LargePcap(16'000), cfPCAP},
        {"pcapng", TwoSectionPcapng(), cfPCAPng},
        {"ring buffer CAP", RingCap(), cfCAP},
        {"ENC", SmallEnc(), cfENC},
    };
    tTempDir dir;
    for (const tCaptureFixture& fixture : fixtures) {
        const std::string plain = dir.Write(std::string(fixture.Name) + ".capture", fixture.Bytes);
        const tReading expected = ReadCapture(plain);
        // More than 300 frames, so the random reads fall at separate places.
        ASSERT_GT(expected.Frames.size(), 300u) << fixture.Name;
        for (const tCodecTool& tool : CodecTools) {
            SCOPED_TRACE(std::string(fixture.Name) + std::string(tool.Extension));
            const std::string packed = test::Compress(tool, plain);
            // Compress gives an empty path when the codec's tool is not installed.
            ASSERT_FALSE(packed.empty()) << "the codec's tool is missing (scripts/deps.sh installs it)";
            EXPECT_EQ(getCaptureFileType(packed), fixture.Format);
            auto loader = createTraceLoader(packed, 0);
            ASSERT_NE(loader, nullptr);
            EXPECT_EQ(loader->FileFormat(), fixture.Format);
            ASSERT_TRUE(loader->openFile());
            EXPECT_EQ(loader->Compression(), tool.Codec);
            // Filesize is the compressed size on disk, not the size after decompression.
            EXPECT_EQ(loader->Filesize(), static_cast<int64_t>(std::filesystem::file_size(packed)))
                << "the size on disk";
            // Dropped so the reading below uses a loader of its own, opened afresh.
            loader.reset();
            const tReading reading = ReadCapture(packed);
            EXPECT_EQ(reading.Error, expected.Error);
            EXPECT_EQ(reading.Messages, expected.Messages);
            EXPECT_EQ(reading.Status, expected.Status);
            EXPECT_EQ(reading.Position, expected.Position);
            EXPECT_EQ(reading.Single, expected.Single);
            ASSERT_EQ(reading.Frames.size(), expected.Frames.size());
            for (size_t i = 0; i < reading.Frames.size(); ++i)
                ASSERT_EQ(reading.Frames[i], expected.Frames[i]) << "frame " << i + 1;
        }
    }
}

// Work ahead by a thread beside the reader changes no frame, and memory stays bounded
// whether that thread keeps up or there is none. The capture is larger than what may wait
// behind the reader, so that letting go of pages is needed.
TEST(WorkAhead, ChangesNoFrameAndKeepsMemoryBounded) {
    tTempDir dir;
    const std::string plain = dir.Write("large.pcap", LargePcap(140'000));
    const tReading expected = ReadCapture(plain);
    ASSERT_EQ(expected.Frames.size(), 140'000u);
    const long page = ::sysconf(_SC_PAGESIZE);
    // Mapped ahead, waiting behind, and the blocks pages go in, with room to spare; the
    // whole file is well above it.
    const uint64_t boundBytes = tTraceLoader::MapAheadSpan + tTraceLoader::ReleaseLag + 4 * tMappedFile::ReleaseAlignment;
    // The file must exceed the bound by a further lag, so that a reader that never let go of pages
    // would grow past it.
    ASSERT_GT(std::filesystem::file_size(plain), boundBytes + tTraceLoader::ReleaseLag);
    const long bound = static_cast<long>(boundBytes / static_cast<uint64_t>(page));
    for (const tWorkAheadBy by : {tWorkAheadBy::Thread, tWorkAheadBy::Nobody}) {
        SCOPED_TRACE(by == tWorkAheadBy::Thread ? "a thread beside the reader" : "nobody");
        long grown = 0;
        const tReading reading = ReadCapture(plain, by, &grown);
        // Whole readings are compared, single-frame reads and messages included.
        EXPECT_TRUE(reading == expected);
        EXPECT_LT(grown, bound) << "resident pages grew while reading";
    }
}

TEST(WorkAhead, HasNothingToDoUnlessOnOrForACompressedFile) {
    tTempDir dir;
    const std::string plain = dir.Write("small.pcap", LargePcap(2'000));
    const std::string packed = test::Compress(CodecTools[0], plain);
    ASSERT_FALSE(packed.empty());
    for (const auto& [path, on, expected] : {std::tuple{plain, true, true}, std::tuple{plain, false, false},
                                             std::tuple{packed, true, false}}) {
        SCOPED_TRACE(path + (on ? " on" : " off"));
        auto loader = createTraceLoader(path, 0, cfUnknown);
        ASSERT_NE(loader, nullptr);
        loader->SetWorkAhead(on);
        ASSERT_TRUE(loader->openFile());
        loader->readTraceFileheader();
        EXPECT_EQ(loader->WorkAhead(), expected);
        // The file is small: mapped ahead in a step or two, then nothing is left to do.
        while (loader->WorkAhead()) {
        }
        EXPECT_FALSE(loader->WorkAhead());
    }
}

TEST(CompressedCaptures, AreToldByTheFormatTheyHold) {
    tTempDir dir;
    const std::string text = dir.Write("notes.txt", Bytes("not a capture, only some words of text\n"));
    const std::string pcap = dir.Write("trace.pcap", tPcapBuilder().bytes);
    for (const tCodecTool& tool : CodecTools) {
        SCOPED_TRACE(std::string(tool.Extension));
        const std::string packedText = test::Compress(tool, text);
        EXPECT_EQ(getCaptureFileType(packedText), cfUnknown);
        // Compressed text holds no capture format, so no loader is made.
        EXPECT_EQ(createTraceLoader(packedText, 0), nullptr);
        // Named like anything: the bytes tell.
        const std::string packedPcap = test::Compress(tool, pcap, dir.File("capture.txt"));
        EXPECT_EQ(getCaptureFileType(packedPcap), cfPCAP);
        // Compressed twice: the inner stream is no capture format.
        const std::string twice = test::Compress(CodecTools[(&tool - CodecTools + 1) % std::size(CodecTools)],
                                                 packedPcap, dir.File("twice"));
        EXPECT_EQ(getCaptureFileType(twice), cfUnknown);
    }
}

TEST(CompressedCaptures, DamagedStreamsKeepTheFramesBeforeTheDamage) {
    tTempDir dir;
    // Long enough that half the compressed file holds whole blocks of every codec (the lz4
    // tool writes blocks of 4 MiB, and a block is decoded only whole).
    const std::string plain = dir.Write("capture.pcap", LargePcap(12'000));
    const tReading whole = ReadCapture(plain);
    ASSERT_EQ(whole.Frames.size(), 12'000u);
    for (const tCodecTool& tool : CodecTools) {
        const std::vector<uint8_t> packed = test::ReadBytes(test::Compress(tool, plain));
        ASSERT_FALSE(packed.empty()) << tool.Extension;
        // Stream messages start with the codec's name and " stream ".
        const std::string prefix = std::string(StreamCodecName(tool.Codec)) + " stream ";
        for (const bool cut : {true, false}) {
            SCOPED_TRACE(std::string(tool.Extension) + (cut ? " cut" : " garbled"));
            // Each codec's file is damaged two ways: cut at half, and garbled.
            const std::string damaged =
                dir.Write("damaged.pcap" + std::string(tool.Extension),
                          cut ? test::CutAtHalf(packed) : test::Garbled(packed));
            const tReading reading = ReadCapture(damaged);
            // Damage ends the reading through status and messages; no error is raised.
            EXPECT_EQ(reading.Error, "") << "the frames before the damage are handed out, nothing is raised";
            EXPECT_LE(reading.Frames.size(), whole.Frames.size());
            // Garbled bytes may come out of a stream before its check finds the damage: the
            // format's own finding (a record that cannot be) may end the file first.
            EXPECT_NE(reading.Status, lsSuccess);
            EXPECT_FALSE(reading.Messages.empty());
            if (cut) {
                // A cut stream must end as incomplete, name the cut in a stream message, and keep
                // a first part of the frames: more than 100 yet fewer than all.
                EXPECT_EQ(reading.Status, lsIncompleteFile);
                const auto streamMessage = std::find_if(reading.Messages.begin(), reading.Messages.end(),
                                                        [&](const std::string& m) { return m.rfind(prefix, 0) == 0; });
                ASSERT_NE(streamMessage, reading.Messages.end()) << ::testing::PrintToString(reading.Messages);
                EXPECT_NE(streamMessage->find("cut short"), std::string::npos) << *streamMessage;
                EXPECT_GT(reading.Frames.size(), 100u);
                EXPECT_LT(reading.Frames.size(), whole.Frames.size());
                // Compares against the first frames of the whole reading, as many as were read.
                EXPECT_TRUE(std::equal(reading.Frames.begin(), reading.Frames.end(), whole.Frames.begin()))
                    << "the frames before the cut are the file's first frames";
            }
        }
    }
}

}  // namespace
}  // namespace morwick
