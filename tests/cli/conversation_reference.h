#pragma once
// tshark's reading of captures as reference tables (written by scripts/tunnel-reference.sh,
// scripts/wireless-reference.sh and scripts/link-reference.sh through
// scripts/conversation-figures.awk), and the same figures read from the database of a scan,
// for the capture tests to compare.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include "cli/test_support.h"

namespace morwick::testing {

// A conversation as both readings name it: the end points ordered by their text (ports
// "-" for IP conversations).
struct tConversationKey {
    std::string Transport;  // "tcp", "udp", "ipv4" or "ipv6"
    std::string Address1, Port1, Address2, Port2;

    auto operator<=>(const tConversationKey&) const = default;
    std::string Text() const { return Transport + " " + Address1 + ":" + Port1 + " " + Address2 + ":" + Port2; }
};

inline tConversationKey MakeConversationKey(std::string Transport, std::string A, std::string PA, std::string B,
                                            std::string PB) {
    if (A + "|" + PA > B + "|" + PB) {
        std::swap(A, B);
        std::swap(PA, PB);
    }
    return {std::move(Transport), std::move(A), std::move(PA), std::move(B), std::move(PB)};
}

struct tConversationFigures {
    int64_t Frames = 0, Bytes = 0;
    bool Inner = false;   // tshark: the first frame carried it inside a tunnel
    int TunnelFlags = 0;  // ours: the stored word (TCP and UDP)
};

struct tCaptureReading {
    std::string Tunnel;  // tshark's names of the tunnel headers, "icmp", "icmpv6" or "-"
    std::map<tConversationKey, tConversationFigures> Conversations;
    std::set<std::string> Names;  // names that DNS responses answer
};

// The reference table of tests/data/<Name>, per capture.
inline std::map<std::string, tCaptureReading> ReadReference(const std::string& Name) {
    std::map<std::string, tCaptureReading> out;
    std::ifstream in(std::string(MORWICK_TEST_DATA) + "/" + Name);
    std::string line;
    std::getline(in, line);  // the column names
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string file, tunnel, transport, version, a, pa, b, pb;
        tConversationFigures f;
        int inner = 0;
        fields >> file >> tunnel >> transport >> version >> a >> pa >> b >> pb >> f.Frames >> f.Bytes >> inner;
        f.Inner = inner != 0;
        tCaptureReading& capture = out[file];
        capture.Tunnel = tunnel;
        // "-": the capture's own row, which names it whether or not it holds conversations.
        if (transport == "-") continue;
        if (transport == "dns") capture.Names.insert(a);
        else capture.Conversations[MakeConversationKey(transport, a, pa, b, pb)] = f;
    }
    return out;
}

// Where a capture lies: "data/..." in the test data, anything else in the collection.
inline std::filesystem::path CapturePath(const std::string& File) {
    if (File.starts_with("data/")) return std::filesystem::path(MORWICK_TEST_DATA) / File.substr(5);
    return std::filesystem::path(MORWICK_CAPTURES) / "public" / File;
}

// Scans a capture in a fresh folder; its TCP and UDP conversations, with IP conversations
// that count frames (ARP adds uncounted ones) and the names resolved when WithIP is set.
inline tCaptureReading ScanCapture(const std::filesystem::path& Capture, bool WithIP) {
    tTempFolder dir;
    const std::string name = Capture.filename().string();
    std::filesystem::create_symlink(Capture, dir / name);
    const tRunResult run = RunMorwick(dir.Path(), {"scan", name});
    const std::filesystem::path db = std::filesystem::path(dir.Path()) / ".pcapmeta" / (Capture.stem().string() + ".db");
    tCaptureReading out;
    EXPECT_TRUE(std::filesystem::exists(db)) << run.Output;
    if (!std::filesystem::exists(db)) return out;
    const std::string frames = "FramesSrcToDst + FramesDstToSrc, BytesSrcToDst + BytesDstToSrc";
    for (const std::string transport : {"tcp", "udp"}) {
        const std::string table = transport == "tcp" ? "TCPConversations" : "UDPConversations";
        for (const auto& row : Query(db.string(), "SELECT SourceIP, SourcePort, DestinationIP, DestinationPort, " +
                                                      frames + ", TunnelFlags FROM " + table)) {
            tConversationFigures& f = out.Conversations[MakeConversationKey(transport, row[0], row[1], row[2], row[3])];
            f.Frames = std::stoll(row[4]);
            f.Bytes = std::stoll(row[5]);
            f.TunnelFlags = std::stoi(row[6]);
        }
    }
    if (!WithIP) return out;
    for (const std::string version : {"ipv4", "ipv6"}) {
        const std::string table = version == "ipv4" ? "IPv4Conversations" : "IPv6Conversations";
        for (const auto& row : Query(db.string(), "SELECT SourceIP, DestinationIP, " + frames + " FROM " + table +
                                                      " WHERE FramesSrcToDst + FramesDstToSrc > 0")) {
            tConversationFigures& f = out.Conversations[MakeConversationKey(version, row[0], "-", row[1], "-")];
            f.Frames = std::stoll(row[2]);
            f.Bytes = std::stoll(row[3]);
        }
    }
    for (const auto& row : Query(db.string(), "SELECT DISTINCT fqdn FROM NameResolution")) out.Names.insert(row[0]);
    return out;
}

// Scans every capture of a reference table that is present, and compares its conversations
// with tshark's: the same conversations with the same frames and bytes, and every name that
// tshark saw answered. Check(capture, tshark's figures, ours) adds what a test asks beyond
// that of each conversation. Gives the number of captures left out as absent.
template <typename tCheck>
int CompareWithReference(const std::map<std::string, tCaptureReading>& Reference, bool WithIP, tCheck Check) {
    int absent = 0;
    for (const auto& [file, capture] : Reference) {
        SCOPED_TRACE(file);
        const std::filesystem::path path = CapturePath(file);
        if (!std::filesystem::exists(path)) {
            ++absent;
            continue;
        }
        const tCaptureReading ours = ScanCapture(path, WithIP);
        for (const auto& [key, expected] : capture.Conversations) {
            SCOPED_TRACE(key.Text());
            const auto found = ours.Conversations.find(key);
            if (found == ours.Conversations.end()) {
                ADD_FAILURE() << "missing";
                continue;
            }
            EXPECT_EQ(found->second.Frames, expected.Frames);
            EXPECT_EQ(found->second.Bytes, expected.Bytes);
            Check(capture, expected, found->second);
        }
        for (const auto& [key, figures] : ours.Conversations)
            EXPECT_TRUE(capture.Conversations.contains(key)) << "not in tshark's reading: " << key.Text();
        for (const std::string& name : capture.Names) EXPECT_TRUE(ours.Names.contains(name)) << name;
    }
    if (absent > 0) std::cout << "[ skipped  ] " << absent << " captures of the absent collection\n";
    return absent;
}

}  // namespace morwick::testing
