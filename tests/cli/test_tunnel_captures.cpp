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

#include "cli/test_support.h"

namespace morwick {
namespace {

namespace fs = std::filesystem;
using testing::Query;
using testing::RunMorwick;
using testing::tRows;
using testing::tTempFolder;

// A conversation as both readings name it: the end points ordered by their text.
struct tKey {
    std::string Transport;  // "tcp" or "udp"
    std::string Address1, Port1, Address2, Port2;

    auto operator<=>(const tKey&) const = default;
};

tKey MakeKey(std::string Transport, std::string A, std::string PA, std::string B, std::string PB) {
    if (A + "|" + PA > B + "|" + PB) {
        std::swap(A, B);
        std::swap(PA, PB);
    }
    return {std::move(Transport), std::move(A), std::move(PA), std::move(B), std::move(PB)};
}

struct tFigures {
    int64_t Frames = 0, Bytes = 0;
    bool Inner = false;       // tshark: the first frame carried it inside the tunnel
    int TunnelFlags = 0;      // ours: the stored word
};

struct tCapture {
    std::string Tunnel;  // tshark's name of the tunnel's header, or icmp/icmpv6
    std::map<tKey, tFigures> Conversations;
};

std::map<std::string, tCapture> ReadReference() {
    std::map<std::string, tCapture> out;
    std::ifstream in(std::string(MORWICK_TEST_DATA) + "/tunnel_tshark.tsv");
    std::string line;
    std::getline(in, line);  // the column names
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string file, tunnel, transport, version, a, pa, b, pb;
        tFigures f;
        int inner = 0;
        fields >> file >> tunnel >> transport >> version >> a >> pa >> b >> pb >> f.Frames >> f.Bytes >> inner;
        f.Inner = inner != 0;
        tCapture& capture = out[file];
        capture.Tunnel = tunnel;
        capture.Conversations[MakeKey(transport, a, pa, b, pb)] = f;
    }
    return out;
}

std::map<tKey, tFigures> OurConversations(const std::string& db) {
    std::map<tKey, tFigures> out;
    for (const std::string transport : {"tcp", "udp"}) {
        const std::string table = transport == "tcp" ? "TCPConversations" : "UDPConversations";
        for (const auto& row :
             Query(db, "SELECT SourceIP, SourcePort, DestinationIP, DestinationPort, FramesSrcToDst + FramesDstToSrc, "
                       "BytesSrcToDst + BytesDstToSrc, TunnelFlags FROM " + table)) {
            tFigures f;
            f.Frames = std::stoll(row[4]);
            f.Bytes = std::stoll(row[5]);
            f.TunnelFlags = std::stoi(row[6]);
            out[MakeKey(transport, row[0], row[1], row[2], row[3])] = f;
        }
    }
    return out;
}

// The stored word of a transport header inside a tunnel: the payload mark (0x0004 and
// 0x0008), nothing else.
constexpr int kPayloadWord = 0x000C;

// Where a capture lies: "data/..." in the test data, anything else in the collection.
fs::path CapturePath(const std::string& file) {
    if (file.starts_with("data/")) return fs::path(MORWICK_TEST_DATA) / file.substr(5);
    return fs::path(MORWICK_CAPTURES) / "public" / file;
}

// Scans a capture in a fresh folder; its TCP and UDP conversations.
std::map<tKey, tFigures> ScanConversations(const fs::path& capture) {
    tTempFolder dir;
    const std::string name = capture.filename().string();
    fs::create_symlink(capture, dir / name);
    const testing::tRunResult run = RunMorwick(dir.Path(), {"scan", name});
    const fs::path db = fs::path(dir.Path()) / ".pcapmeta" / (capture.stem().string() + ".db");
    EXPECT_TRUE(fs::exists(db)) << run.Output;
    if (!fs::exists(db)) return {};
    return OurConversations(db.string());
}

TEST(TunnelCaptures, ConversationsAgreeWithTshark) {
    ::setenv("TZ", "UTC", 1);
    const auto reference = ReadReference();
    ASSERT_FALSE(reference.empty());
    int inner = 0, skipped = 0;
    for (const auto& [file, capture] : reference) {
        SCOPED_TRACE(file);
        const fs::path path = CapturePath(file);
        if (!fs::exists(path)) {
            ++skipped;
            continue;
        }
        const std::map<tKey, tFigures> ours = ScanConversations(path);
        const bool tunnel = capture.Tunnel != "icmp" && capture.Tunnel != "icmpv6";
        for (const auto& [key, expected] : capture.Conversations) {
            SCOPED_TRACE(key.Transport + " " + key.Address1 + ":" + key.Port1 + " " + key.Address2 + ":" + key.Port2);
            const auto found = ours.find(key);
            if (found == ours.end()) {
                ADD_FAILURE() << "missing";
                continue;
            }
            EXPECT_EQ(found->second.Frames, expected.Frames);
            EXPECT_EQ(found->second.Bytes, expected.Bytes);
            if (tunnel && expected.Inner) {
                EXPECT_EQ(found->second.TunnelFlags, kPayloadWord);
                ++inner;
            } else {
                EXPECT_EQ(found->second.TunnelFlags & kPayloadWord, 0);
            }
        }
        for (const auto& [key, figures] : ours)
            EXPECT_TRUE(capture.Conversations.contains(key))
                << "not in tshark's reading: " << key.Transport << " " << key.Address1 << ":" << key.Port1 << " "
                << key.Address2 << ":" << key.Port2;
    }
    EXPECT_GT(inner, 0);
    if (skipped > 0) std::cout << "[ skipped  ] " << skipped << " captures of the absent collection\n";
}

// The UDP conversations that carry a tunnel of tests/data/tunnels.pcap hold the carrier
// mark of its kind: 0x0001 with the kind's bit (TZSP has none).
TEST(TunnelCaptures, CarriersAreMarkedWithTheirKind) {
    ::setenv("TZ", "UTC", 1);
    const std::map<tKey, tFigures> ours = ScanConversations(CapturePath("data/tunnels.pcap"));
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
