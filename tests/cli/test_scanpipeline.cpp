// The scan pipeline: frames walked into facts, kept in groups, applied by a merge thread;
// the store ends up as when every frame is added on its own.
#include "cli/scanpipeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "base/errors.h"
#include "cli/framefixtures.h"
#include "cli/storecompare.h"

using namespace morwick;
using namespace morwick::test;

namespace {

const tMAC kMacA = tFrameBuilder::kMacA;
const tMAC kMacB = tFrameBuilder::kMacB;

}  // namespace

// Frames merged in groups leave the store exactly as frames merged one by one: repeated
// conversations in both directions, a TCP handshake, time going backwards, a last group
// that is not full.
TEST(ScanPipeline, GroupedIntakeEqualsFrameByFrame) {
    std::vector<tBytes> frames;
    for (int round = 0; round < 5; ++round) {
        frames.push_back(UDPFrame("10.0.0.1", "10.0.0.2", 1111, 53000, true, 10 + round));
        frames.push_back(UDPFrame("10.0.0.2", "10.0.0.1", 53000, 1111, false, 30));
        frames.push_back(UDPFrame("10.0.0.3", "10.0.0.1", 999, 1111, false, 5));
        frames.push_back(TCPFrame("192.168.1.1", "192.168.1.2"));
    }
    tFrameBuilder syn, synAck, ack;
    syn.ethernet(0x0800).ipv4(IPv4("10.1.0.1"), IPv4("10.1.0.2"), 6).tcp(50000, 80, 0x02);
    synAck.ethernet(0x0800, kMacA, kMacB).ipv4(IPv4("10.1.0.2"), IPv4("10.1.0.1"), 6).tcp(80, 50000, 0x12);
    ack.ethernet(0x0800).ipv4(IPv4("10.1.0.1"), IPv4("10.1.0.2"), 6).tcp(50000, 80, 0x10);
    frames.push_back(syn.build());
    frames.push_back(synAck.build());
    frames.push_back(ack.build());

    struct tCase {
        int32_t Group;
        bool Threaded;       // applied by the pipeline's merge thread
        bool Noted = false;  // with the record hashes noted by the adding thread
    };
    for (const tCase c : {tCase{2, false}, tCase{3, false}, tCase{16, false}, tCase{2, true}, tCase{5, true},
                          tCase{3, true, true}}) {
        SCOPED_TRACE(testing::Message() << c.Group << (c.Threaded ? " threaded" : "") << (c.Noted ? ", noted" : ""));
        tConversationStorage single, grouped;
        tScanPipeline pipeline(grouped, {.GroupFrames = c.Group,
                                         .MergeThread = c.Threaded,
                                         .NoteBacklog = c.Noted ? 0u : 3u,
                                         .NoteFromRecords = c.Noted ? 0u : size_t{1} << 15});
        int64_t number = 0;
        for (const tBytes& bytes : frames) {
            ++number;
            // every seventh frame a second earlier than the one before it
            const tRawFrame frame =
                MakeRawFrame(bytes, {.Number = number, .Time = At(number % 7 == 0 ? number - 2 : number)});
            AddFrame(single, frame);
            pipeline.Add(frame);
        }
        pipeline.Flush();
        ExpectSameStore(single, grouped);
        ASSERT_NE(grouped.FindTCPConversation(SocketPair(IP(V4("10.1.0.1")), 50000, IP(V4("10.1.0.2")), 80)),
                  nullptr);
    }
}

// Adds a group of two frames of one sender and waits up to 10 s until the store can be
// read (the group merged): the sender's frames then, or -1 when the group was not merged.
int64_t AddGroupAndAwaitMerge(tScanPipeline& Pipeline, const tConversationStorage& Store, int64_t& Number) {
    for (int i = 0; i < 2; ++i) {
        ++Number;
        Pipeline.Add(MakeRawFrame(UDPFrame("10.0.0.1", "10.0.0.2", 1111, 53, true, 10),
                                  {.Number = Number, .Time = At(Number)}));
    }
    // Merged in time unless nobody woke the merge thread; the flush then applies nothing
    // more, and the store may be read.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (Pipeline.GroupsWaiting() != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (Pipeline.GroupsWaiting() != 0) return -1;
    Pipeline.Flush();
    const tIPv4Endpoint* sender = Store.FindIPv4Endpoint(V4("10.0.0.1"));
    return sender ? sender->FramesSent : -1;
}

// The merge thread, its groups merged and none coming for a while, naps and then sleeps
// until woken; a group handed over then must wake it, without waiting for the end of the
// file. Groups come here with pauses longer than all the naps, so each one finds the thread
// asleep, and each must be merged before the next comes (a lost wake-up leaves the group waiting until the
// flush).
TEST(ScanPipeline, MergeThreadAsleepIsWokenByTheNextGroup) {
    tConversationStorage threaded;
    tScanPipeline pipeline(threaded, {.GroupFrames = 2, .MergeThread = true});
    int64_t number = 0;
    for (int group = 0; group < 4; ++group) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        // Merged long before the deadline unless nobody woke the thread.
        EXPECT_EQ(AddGroupAndAwaitMerge(pipeline, threaded, number), number) << "group " << group;
    }
}

// The merge thread does the background work while it waits, and leaves it for every group that
// comes: work that always has more to do must not hold the groups up. Once the work is
// taken away, it is not called again.
TEST(ScanPipeline, BackgroundWorkRunsWhileTheMergeThreadWaitsAndGivesWayToGroups) {
    tConversationStorage threaded;
    tScanPipeline pipeline(threaded, {.GroupFrames = 2, .MergeThread = true});
    std::atomic<int64_t> calls{0};
    pipeline.SetBackgroundWork([&calls] {
        calls.fetch_add(1);
        return true;  // never done
    });
    int64_t number = 0;
    for (int group = 0; group < 4; ++group) {
        // The work is taken up once the merge thread, a group merged, finds its ring empty
        // (before it, the thread may have gone to sleep already).
        const int64_t before = calls.load();
        EXPECT_EQ(AddGroupAndAwaitMerge(pipeline, threaded, number), number) << "group " << group;
        for (int waited = 0; calls.load() == before && waited < 10'000; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_GT(calls.load(), before) << "no background work after group " << group;
    }
    pipeline.SetBackgroundWork(nullptr);
    const int64_t after = calls.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(calls.load(), after) << "background work called after it was taken away";
    pipeline.Flush();
    EXPECT_EQ(threaded.FindIPv4Endpoint(V4("10.0.0.1"))->FramesSent, 8);
}

// While frames are on their way into the store (kept in a group, or on the merge thread),
// reading the store or adding to it directly would see or make a half-merged state: both
// are faults until the flush; the pipeline's end closes the intake as well.
TEST(ScanPipeline, UsingTheStoreWhileFramesAreOnTheirWayIsAFault) {
    for (const bool threaded : {false, true}) {
        SCOPED_TRACE(threaded ? "merge thread" : "groups");
        tConversationStorage store, source;
        AddFrame(source, MakeRawFrame(UDPFrame("10.0.0.1", "10.0.0.2", 7, 8, true), {.Number = 100, .Time = At(1)}));
        const tIPv4Endpoint endpoint = *source.FindIPv4Endpoint(V4("10.0.0.1"));
        {
            tScanPipeline pipeline(store, {.GroupFrames = 4, .MergeThread = threaded});
            pipeline.Add(MakeRawFrame(UDPFrame("10.0.0.1", "10.0.0.2", 1, 2, true), {.Number = 1, .Time = At(2)}));
            EXPECT_THROW(store.UDPConversations(), tAssertionError);
            EXPECT_THROW(store.FindIPv4Endpoint(V4("10.0.0.1")), tAssertionError);
            EXPECT_THROW(store.AddIPv4Endpoint(endpoint), tAssertionError);
            EXPECT_THROW(store.AddConversationsFromStore(source, 0), tAssertionError);
            EXPECT_THROW(store.Clear(), tAssertionError);
            pipeline.Flush();
            EXPECT_EQ(store.UDPConversations().size(), 1u);
            store.AddIPv4Endpoint(endpoint);
            EXPECT_TRUE(store.FindIPv4Endpoint(V4("10.0.0.1"))->Attributes.has(caTimeOutOfOrder));
            // the next frame opens the intake again
            pipeline.Add(MakeRawFrame(UDPFrame("10.0.0.1", "10.0.0.2", 1, 2, true), {.Number = 2, .Time = At(3)}));
            EXPECT_THROW(store.UDPConversations(), tAssertionError);
        }
        ASSERT_EQ(store.UDPConversations().size(), 1u);
        EXPECT_EQ(store.UDPConversations().begin()->second.FramesSrcToDst, 2);
    }
}

TEST(ScanPipeline, RealCapturesDoNotBreakTheIntake) {
    namespace fs = std::filesystem;
    const fs::path folder = MORWICK_CAPTURES;
    if (!fs::is_directory(folder)) GTEST_SKIP() << "no capture folder";
    // Classic little-endian microsecond pcap files are read here directly, so that this
    // sweep depends on nothing but the store.
    size_t files = 0, frames = 0;
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
        if (!item.is_regular_file() || item.file_size() > (8u << 20)) continue;
        std::ifstream in(item.path(), std::ios::binary);
        std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (data.size() < 24 || data[0] != 0xD4 || data[1] != 0xC3 || data[2] != 0xB2 || data[3] != 0xA1) continue;
        const uint32_t link = data[20] | (data[21] << 8) | (data[22] << 16) | (uint32_t(data[23]) << 24);
        tConversationStorage store, grouped, threaded, noted;
        // every frame through the full walk, without the quick walk's shortcut; and both ways
        // up to layer 4
        tConversationStorage fullWalk, layer4, layer4FullWalk;
        const tWalkSettings fullWalkOnly{.QuickWalk = false};
        const tWalkSettings upToLayer4{.Mode = ppmUpToLayer4};
        const tWalkSettings upToLayer4FullWalk{.Mode = ppmUpToLayer4, .QuickWalk = false};
        tScanPipeline groupedIntake(grouped, {.GroupFrames = 16});
        tScanPipeline threadedIntake(threaded, {.GroupFrames = 64, .MergeThread = true});
        // record hashes noted by the adding thread, records looked up by them
        tScanPipeline notedIntake(noted, {.GroupFrames = 32, .MergeThread = true, .NoteBacklog = 0, .NoteFromRecords = 0});
        size_t pos = 24;
        int64_t number = 0;
        while (pos + 16 <= data.size()) {
            auto le = [&](size_t at) {
                return data[at] | (data[at + 1] << 8) | (data[at + 2] << 16) | (uint32_t(data[at + 3]) << 24);
            };
            const uint32_t incl = le(pos + 8), orig = le(pos + 12);
            if (incl > 65535 || pos + 16 + incl > data.size()) break;
            const tBytes bytes(data.begin() + static_cast<long>(pos + 16), data.begin() + static_cast<long>(pos + 16 + incl));
            tRawFrame frame = MakeRawFrame(bytes, {.Number = ++number, .Time = At(le(pos) % 100000, 0),
                                                   .WireSize = orig, .Offset = static_cast<int64_t>(pos), .LinkType = link});
            AddFrame(store, frame);
            groupedIntake.Add(frame);
            threadedIntake.Add(frame);
            notedIntake.Add(frame);
            AddFrame(fullWalk, frame, fullWalkOnly);
            AddFrame(layer4, frame, upToLayer4);
            AddFrame(layer4FullWalk, frame, upToLayer4FullWalk);
            pos += 16 + incl;
            ++frames;
        }
        groupedIntake.Flush();
        ExpectSameStore(store, grouped);
        threadedIntake.Flush();
        ExpectSameStore(store, threaded);
        notedIntake.Flush();
        ExpectSameStore(store, noted);
        ExpectSameStore(fullWalk, store);
        ExpectSameStore(layer4FullWalk, layer4);
        for (const auto& [key, conv] : store.TCPConversations()) {
            EXPECT_LE(conv.SessionStatus, 11);
            EXPECT_GE(conv.ClientPayloadBytes, 0);
            EXPECT_GE(conv.ServerPayloadBytes, 0);
        }
        ++files;
    }
    if (files == 0) GTEST_SKIP() << "no classic pcap files";
    EXPECT_GT(frames, 0u);
}
