// Wireless captures (802.11 with and without the radiotap header): the wireless captures of
// the collection and tests/data/wireless-*.pcap (written by scripts/make-wireless-fixtures.py,
// one frame of each kind: beacon, probe request, control, plain, QoS, QoS with HT control and
// four-address data, ARP, protected data, QoS null). Every IPv4, IPv6, TCP and UDP
// conversation of each database has the frames and bytes of tshark's reading of the same
// file (tests/data/wireless_tshark.tsv, written by scripts/wireless-reference.sh), and every
// name a DNS response answers is in NameResolution. The files of the collection are skipped
// when it is absent.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "cli/conversation_reference.h"

namespace morwick {
namespace {

namespace fs = std::filesystem;
using testing::CapturePath;
using testing::ReadReference;
using testing::ScanCapture;

TEST(WirelessCaptures, ConversationsAgreeWithTshark) {
    ::setenv("TZ", "UTC", 1);
    const auto reference = ReadReference("wireless_tshark.tsv");
    ASSERT_FALSE(reference.empty());
    int compared = 0;
    testing::CompareWithReference(reference, true,
                                  [&](const testing::tCaptureReading&, const testing::tConversationFigures&,
                                      const testing::tConversationFigures& Ours) {
                                      // Wireless frames carry no tunnel.
                                      EXPECT_EQ(Ours.TunnelFlags, 0);
                                      ++compared;
                                  });
    EXPECT_GT(compared, 0);
}

// The same 802.11 frames with and without the radiotap header describe the same traffic.
TEST(WirelessCaptures, RadiotapAndPlain80211Agree) {
    ::setenv("TZ", "UTC", 1);
    const testing::tCaptureReading radiotap = ScanCapture(CapturePath("data/wireless-radiotap.pcap"), true);
    const testing::tCaptureReading plain = ScanCapture(CapturePath("data/wireless-80211.pcap"), true);
    ASSERT_FALSE(radiotap.Conversations.empty());
    ASSERT_EQ(radiotap.Conversations.size(), plain.Conversations.size());
    for (auto a = radiotap.Conversations.begin(), b = plain.Conversations.begin(); a != radiotap.Conversations.end();
         ++a, ++b) {
        SCOPED_TRACE(a->first.Text());
        EXPECT_EQ(a->first, b->first);
        EXPECT_EQ(a->second.Frames, b->second.Frames);
    }
    EXPECT_EQ(radiotap.Names, plain.Names);
}

}  // namespace
}  // namespace morwick
