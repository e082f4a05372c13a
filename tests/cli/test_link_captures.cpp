// Captures whose frames start with a link layer other than Ethernet and 802.11 (BSD
// loopback, raw IP, Linux cooked v2, PPP, Cisco HDLC, token ring, FDDI) or carry PPPoE,
// E-Tag, VN-Tag, NSH or PPTP's GRE inside Ethernet frames: those of the collection and
// tests/data/links-* (written by scripts/make-link-fixtures.py with text2pcap). Every IPv4,
// IPv6, TCP and UDP conversation of each database has the frames and bytes of tshark's
// reading of the same file (tests/data/link_tshark.tsv, written by
// scripts/link-reference.sh), there are no others, and the names DNS answers are recorded.
// The files of the collection are skipped when it is absent.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "cli/conversation_reference.h"

namespace morwick {
namespace {

using testing::CapturePath;
using testing::ReadReference;
using testing::ScanCapture;
using tFigures = testing::tConversationFigures;

// The stored word of a transport header inside a tunnel: the payload mark (0x0004 and
// 0x0008), nothing else.
constexpr int kPayloadWord = 0x000C;

TEST(LinkCaptures, ConversationsAgreeWithTshark) {
    ::setenv("TZ", "UTC", 1);
    const auto reference = ReadReference("link_tshark.tsv");
    ASSERT_FALSE(reference.empty());
    // The captures built for the tests are always there.
    int built = 0;
    for (const auto& [file, capture] : reference) built += file.starts_with("data/links-") ? 1 : 0;
    EXPECT_EQ(built, 15);
    testing::CompareWithReference(reference, true, [](const testing::tCaptureReading&, const tFigures&, const tFigures&) {});
}

// PPTP carries PPP inside GRE: the TCP and UDP conversations inside it carry the payload
// mark, the ones outside none (tshark's reading tells which is which).
TEST(LinkCaptures, ConversationsInsidePPTPAreTunnelPayload) {
    ::setenv("TZ", "UTC", 1);
    const auto reference = ReadReference("link_tshark.tsv");
    const auto found = reference.find("data/links-ethernet.pcap");
    ASSERT_NE(found, reference.end());
    const std::map<testing::tConversationKey, tFigures> ours =
        ScanCapture(CapturePath("data/links-ethernet.pcap"), false).Conversations;
    int inner = 0;
    for (const auto& [key, expected] : found->second.Conversations) {
        if (key.Transport != "tcp" && key.Transport != "udp") continue;
        SCOPED_TRACE(key.Text());
        const auto mine = ours.find(key);
        ASSERT_NE(mine, ours.end());
        EXPECT_EQ(mine->second.TunnelFlags, expected.Inner ? kPayloadWord : 0);
        inner += expected.Inner ? 1 : 0;
    }
    EXPECT_EQ(inner, 3);
}

}  // namespace
}  // namespace morwick
