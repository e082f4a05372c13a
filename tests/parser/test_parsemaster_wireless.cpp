// The walk through 802.11 frames, with the radiotap header (link type 127) and without it
// (link type 105): the frames of tests/data/wireless-*.pcap, one of each kind.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "loader/traceloader.h"
#include "parser/parsemaster.h"
#include "parser/parser_80211mgmt.h"

namespace morwick {
namespace {

std::vector<tRawFrame> ReadFrames(const std::string& Name) {
    std::vector<tRawFrame> frames;
    auto loader = createTraceLoader(std::string(MORWICK_TEST_DATA) + "/" + Name, 0, cfUnknown);
    EXPECT_TRUE(loader && loader->openFile());
    if (!loader) return frames;
    loader->readTraceFileheader();
    for (;;) {
        loader->readBatchFromDisk();
        const int32_t n = loader->FramesAvailable();
        if (n == 0) break;
        for (int32_t i = 1; i <= n; ++i) frames.push_back(loader->getRawFrame(i));
    }
    return frames;
}

std::vector<int32_t> Types(const tParseMaster& pm) {
    std::vector<int32_t> types;
    for (int32_t i = 1; i <= pm.ParserCount(); ++i) types.push_back(pm.getParserTypeByIndex(i));
    return types;
}

constexpr int32_t kHdr = hdr802dot11Header, kLLC = hdrLLC;

struct tFrameCase {
    const char* What;
    std::vector<int32_t> Types;  // after the radiotap header
    bool FCSFound;               // the walk finds the frame check sequence of the radiotap file
};

// The frames in file order (scripts/make-wireless-fixtures.py).
const tFrameCase kFrames[] = {
    {"beacon", {kHdr, hdr802dot11Management}, true},
    // The bodies of other management frames are not decoded.
    {"probe request", {kHdr}, false},
    {"ACK: a control frame ends with its trailer", {kHdr}, true},
    {"RTS", {kHdr}, false},
    {"data to the AP", {kHdr, kLLC, hdrIPv4, hdrUDP}, true},
    {"QoS data", {kHdr, kLLC, hdrIPv4, hdrTCP}, true},
    {"QoS data with HT control", {kHdr, kLLC, hdrIPv4, hdrUDP, hdrDNS}, true},
    {"four-address data", {kHdr, kLLC, hdrIPv6, hdrUDP}, true},
    {"ARP", {kHdr, kLLC, hdrARP}, true},
    {"protected data ends as payload", {kHdr}, false},
    {"QoS null ends with its trailer", {kHdr}, true},
};

TEST(ParseMasterWireless, RadiotapFrames) {
    const std::vector<tRawFrame> frames = ReadFrames("wireless-radiotap.pcap");
    ASSERT_EQ(frames.size(), std::size(kFrames));
    for (size_t i = 0; i < frames.size(); ++i) {
        const tFrameCase& c = kFrames[i];
        SCOPED_TRACE(c.What);
        ASSERT_EQ(frames[i].LinkType(), 127u);
        const tParseMaster pm(frames[i], ppmParseAll);
        std::vector<int32_t> expected{hdrRadiotap};
        expected.insert(expected.end(), c.Types.begin(), c.Types.end());
        EXPECT_EQ(Types(pm), expected);
        // Every frame of the file ends in a correct check sequence (tshark, with its check
        // switched on, reports each as good).
        EXPECT_EQ(pm.HasEthernetFCS(), c.FCSFound);
        if (c.FCSFound) {
            EXPECT_TRUE(pm.EthernetFSCCorrect());
        }
        // The layer-4 mode stops after the transport header.
        const tParseMaster layer4(frames[i], ppmUpToLayer4);
        if (!expected.empty() && expected.back() == hdrDNS) expected.pop_back();
        EXPECT_EQ(Types(layer4), expected);
    }
}

TEST(ParseMasterWireless, Plain80211Frames) {
    const std::vector<tRawFrame> frames = ReadFrames("wireless-80211.pcap");
    ASSERT_EQ(frames.size(), std::size(kFrames));
    for (size_t i = 0; i < frames.size(); ++i) {
        const tFrameCase& c = kFrames[i];
        SCOPED_TRACE(c.What);
        ASSERT_EQ(frames[i].LinkType(), 105u);
        const tParseMaster pm(frames[i], ppmParseAll);
        EXPECT_EQ(Types(pm), c.Types);
    }
}

// The beacon's body is read with the subtype of the header before it; its parameters are
// those tshark shows for the same frame (SSID "testnet", channel 6, country "DE").
TEST(ParseMasterWireless, BeaconBody) {
    const std::vector<tRawFrame> frames = ReadFrames("wireless-radiotap.pcap");
    ASSERT_FALSE(frames.empty());
    const tParseMaster pm(frames[0], ppmParseAll);
    ASSERT_EQ(pm.getParserTypeByIndex(3), hdr802dot11Management);
    const auto& body = static_cast<const t802dot11ManagementParser&>(*pm.getParserByIndex(3));
    EXPECT_EQ(body.SubType(), mgmtftBeacon);
    EXPECT_EQ(body.BeaconInterval(), 100);
    bool ssid = false, channel = false, country = false;
    for (const t802dot11TaggedParam& p : body.TaggedParameters()) {
        if (p.ParamType == 0) ssid = p.SSID == "testnet";
        if (p.ParamType == 3) channel = p.CurrentChannel == 6;
        if (p.ParamType == 7) country = p.CountryInformation.CountryCode == ('D' | ('E' << 8));
    }
    EXPECT_TRUE(ssid);
    EXPECT_TRUE(channel);
    EXPECT_TRUE(country);
}

}  // namespace
}  // namespace morwick
