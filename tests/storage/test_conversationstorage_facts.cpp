// The store takes frames as facts (base/framefacts.h) and knows nothing of parsing: facts
// written by hand give the records a parsed frame would.
#include "storage/conversationstorage.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "base/framefacts.h"

using namespace morwick;

namespace {

// Only the last byte varies, so MAC(1) and MAC(2) give the two ends A and B that AddUDPFacts uses
// for every frame.
tMACAddress MAC(uint8_t Last) {
    tMACAddress mac;
    const std::array<uint8_t, 6> bytes{0x02, 0x00, 0x00, 0x00, 0x00, Last};
    mac.SetFromBytes(bytes);
    return mac;
}

tIPv4Address IPv4(uint32_t Value) {
    tIPv4Address address;
    address.initialize(Value);
    return address;
}

// One Ethernet / IPv4 / UDP frame from A (10.0.0.1:Source) to B (10.0.0.2:Destination),
// or back when Back, into the facts of a group that goes to the store once it holds
// GroupFrames frames (or the last frame is added).
struct tGroupFeed {
    // Feed state: Facts collects the layers of several frames, Frames counts the frames added
    // since the last flush, and GroupFrames is how many frames a group holds before it goes to
    // Store.
    tConversationStorage& Store;
    int32_t GroupFrames = 1;
    tFactGroup Facts;
    int32_t Frames = 0;
    void FrameDone() {
        // With GroupFrames 2 and three frames, the second frame flushes and the third waits in
        // Facts until the test calls Flush itself.
        if (++Frames >= GroupFrames) Flush();
    }
    void Flush() {
        // Only the frame counter is reset here; the test calls Flush once more after the last
        // frame so that a partial group still reaches the store.
        Store.ApplyFacts(Facts);
        Frames = 0;
    }
};
void AddUDPFacts(tGroupFeed& Feed, int64_t Number, bool Back, uint16_t Source, uint16_t Destination,
                 tTunnelFlagSet Tunnel = {}) {
    tConversationStorage& Store = Feed.Store;
    tFrameReference ref;
    ref.FrameIndex = Number;
    ref.WireSize = 60;
    // Offsets grow by 100 and times by 1000 ms per frame, so frame 3 sits at 24 + 300, the
    // LastFrameOffset the test expects.
    ref.FileOffset = 24 + Number * 100;
    ref.Timestamp.datetime.ms = 1'000 * Number;
    tAbsoluteFileInterface iface;
    // The interface carries the store's current file index, which is how setCurrentFileIndex(3)
    // reaches InterfaceList and FirstFileID.
    iface.initialize(Store.CurrentFileIndex(), 1);
    tFactGroup& facts = Feed.Facts;
    // The same frameNoted flag is passed to all three NewLayer calls of this frame.
    bool frameNoted = false;
    const tIPv4Address a = IPv4(0x0A000001), b = IPv4(0x0A000002);
    // Back swaps both addresses, so frame 2 runs from B to A at the MAC, IPv4 and UDP layers
    // alike.
    facts.NewLayer(lfEthernet, ref, iface, frameNoted).SetMACs(Back ? MAC(2) : MAC(1), Back ? MAC(1) : MAC(2));
    tLayerFacts& ip = facts.NewLayer(lfIPv4, ref, iface, frameNoted);
    ip.SetIP(Back ? b : a, Back ? a : b);
    ip.HopLimit = 64;
    tLayerFacts& udp = facts.NewLayer(lfUDPDatagram, ref, iface, frameNoted);
    udp.SetIP(Back ? b : a, Back ? a : b);
    // Only frame 1 passes tunnel flags; the test expects the conversation to keep those of its
    // first frame.
    udp.TunnelFlags = Tunnel;
    udp.Segment.SourcePort = Source;
    udp.Segment.DestinationPort = Destination;
    Feed.FrameDone();
}

}  // namespace

TEST(ConversationStorageFacts, HandWrittenFactsBuildTheLayersRecords) {
    // Group sizes 1, 2 and 16 cover a flush per frame, a partial last group, and one flush of all
    // three frames, and every size must build the same records.
    for (const int32_t groupSize : {1, 2, 16}) {
        SCOPED_TRACE(groupSize);
        tConversationStorage store;
        tGroupFeed feed{store, groupSize};
        store.setCurrentFileIndex(3);
        AddUDPFacts(feed, 1, false, 5000, 53, tTunnelFlagSet{tfTunnelVXLAN});
        AddUDPFacts(feed, 2, true, 53, 5000);
        AddUDPFacts(feed, 3, false, 5000, 53);
        feed.Flush();

        // Frames 1 and 3 go from MAC(1) and frame 2 comes back to it; at 60 bytes each, that is 2
        // sent, 1 received and 120 bytes sent.
        ASSERT_EQ(store.MACEndpoints().size(), 2u);
        const tMACEndpoint* first = store.FindMACEndpoint(MAC(1));
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->FramesSent, 2);
        EXPECT_EQ(first->FramesReceived, 1);
        EXPECT_EQ(first->BytesSent, 120);
        EXPECT_EQ(first->FirstFileID, 3);
        EXPECT_EQ(first->FirstFrameIndex, 1);
        EXPECT_EQ(first->LastFrameIndex, 3);

        const tIPv4Endpoint* sender = store.FindIPv4Endpoint(IPv4(0x0A000001));
        ASSERT_NE(sender, nullptr);
        EXPECT_EQ(sender->TTL, 64);
        EXPECT_TRUE(sender->Markers.has(mFoundByIPv4));

        ASSERT_EQ(store.UDPConversations().size(), 1u);
        const tUDPConversation& udp = store.UDPConversations().begin()->second;
        // Both directions fold into one conversation, so the two direction counters add up to all
        // three frames.
        EXPECT_EQ(udp.FramesSrcToDst + udp.FramesDstToSrc, 3);
        EXPECT_EQ(udp.Tunnelflags, tTunnelFlagSet{tfTunnelVXLAN});  // of the first frame
        EXPECT_FALSE(udp.Attributes.has(caOneSidedCommunication));
        EXPECT_EQ(udp.FirstFrame, 1);
        EXPECT_EQ(udp.LastFrame, 3);
        // 24 + 300 is the FileOffset of frame 3, the last frame fed.
        EXPECT_EQ(udp.LastFrameOffset, 24 + 300);
        ASSERT_EQ(udp.InterfaceList.size(), 1u);
        EXPECT_EQ(udp.InterfaceList[0].FileIndex, 3);
    }
}
