// Captures that carry tunnels or ICMP errors (from the collection, and tests/data/tunnels.pcap,
// written by scripts/make-tunnel-fixtures.py, for the kinds the collection lacks): every TCP
// and UDP conversation of each database, the ones inside tunnels and those quoted in ICMP
// errors among them, has the frames and bytes of tshark's reading of the same file
// (tests/data/tunnel_tshark.tsv, written by scripts/tunnel-reference.sh), the conversations
// inside a tunnel carry its payload mark and those that carry a tunnel its carrier mark. The
// files of the collection are skipped when it is absent.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "cli/conversation_reference.h"

namespace morwick {
namespace {

namespace fs = std::filesystem;
using testing::CapturePath;
using testing::ReadReference;
using testing::ScanCapture;
using tKey = testing::tConversationKey;
using tFigures = testing::tConversationFigures;

tKey MakeKey(std::string Transport, std::string A, std::string PA, std::string B, std::string PB) {
    return testing::MakeConversationKey(std::move(Transport), std::move(A), std::move(PA), std::move(B), std::move(PB));
}

// The stored word of a transport header inside a tunnel: the payload mark (0x0004 and
// 0x0008), nothing else.
constexpr int kPayloadWord = 0x000C;

TEST(TunnelCaptures, ConversationsAgreeWithTshark) {
    ::setenv("TZ", "UTC", 1);
    const auto reference = ReadReference("tunnel_tshark.tsv");
    ASSERT_FALSE(reference.empty());
    int inner = 0;
    testing::CompareWithReference(
        reference, false,
        [&](const testing::tCaptureReading& Capture, const tFigures& Expected, const tFigures& Ours) {
            const bool tunnel = Capture.Tunnel != "icmp" && Capture.Tunnel != "icmpv6";
            if (tunnel && Expected.Inner) {
                EXPECT_EQ(Ours.TunnelFlags, kPayloadWord);
                ++inner;
            } else {
                EXPECT_EQ(Ours.TunnelFlags & kPayloadWord, 0);
            }
        });
    EXPECT_GT(inner, 0);
}

// The UDP conversations that carry a tunnel of tests/data/tunnels.pcap hold the carrier
// mark of its kind: 0x0001 with the kind's bit (TZSP has none).
TEST(TunnelCaptures, CarriersAreMarkedWithTheirKind) {
    ::setenv("TZ", "UTC", 1);
    const std::map<tKey, tFigures> ours = ScanCapture(CapturePath("data/tunnels.pcap"), false).Conversations;
    struct tCase {
        const char* kind;
        tKey key;
        int word;
    } cases[] = {
        {"GTPv1", MakeKey("udp", "10.0.0.1", "2152", "10.0.0.2", "2152"), 0x0041},
        {"AYIYA", MakeKey("udp", "10.0.0.1", "5072", "10.0.0.2", "5072"), 0x0081},
        {"VXLAN", MakeKey("udp", "10.0.0.1", "49152", "10.0.0.2", "4789"), 0x0101},
        {"CAPWAP", MakeKey("udp", "10.0.0.1", "49154", "10.0.0.2", "5247"), 0x0401},
        {"Geneve", MakeKey("udp", "10.0.0.1", "49153", "10.0.0.2", "6081"), 0x0801},
        {"TZSP", MakeKey("udp", "10.0.0.1", "37008", "10.0.0.2", "37008"), 0x0001},
        // A datagram quoted in an ICMP error is no tunnel payload.
        {"ICMP quote", MakeKey("udp", "10.0.0.27", "3000", "10.0.0.28", "4000"), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        const auto found = ours.find(c.key);
        ASSERT_NE(found, ours.end());
        EXPECT_EQ(found->second.TunnelFlags, c.word);
    }
}

}  // namespace
}  // namespace morwick
