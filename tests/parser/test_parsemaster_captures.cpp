// Runs the parse master over every frame of the public sample captures, many of them
// crafted to break parsers: no frame may crash the walk or escape its bounds, and every
// parser reports the layer its header type's row gives it (the depth modes go by the row).
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "parser/parsemaster.h"
#include "support/captureframes.h"

namespace morwick {
namespace {

namespace fs = std::filesystem;

TEST(ParseMasterCaptures, EveryFrameOfEveryPublicCapture) {
    const auto files = test::FilesUnder(fs::path(MORWICK_CAPTURES) / "public");
    if (files.empty()) GTEST_SKIP() << "no sample captures at " << MORWICK_CAPTURES;

    int64_t frames = 0, parsedLayers = 0, readable = 0;
    std::set<int32_t> layersSeen;
    for (const auto& file : files) {
        SCOPED_TRACE(file.string());
        const bool opened = test::ForEachFrame(file, [&](const tRawFrame& frame) {
            for (tParseProcessMode mode : {ppmParseAll, ppmUpToLayer4}) {
                const tParseMaster pm(frame, mode);
                parsedLayers += pm.ParserCount();
                // What the walk reports stays inside the frame.
                const int64_t covered = int64_t{pm.RemainingPayloadLen()} + pm.PaddingByteCount() +
                                        (pm.HasEthernetFCS() ? 4 : 0);
                ASSERT_LE(covered, static_cast<int64_t>(frame.FrameSize()));
                for (int32_t k = 1; k <= pm.ParserCount(); ++k) {
                    ASSERT_NE(pm.getParserByIndex(k), nullptr);
                    const int32_t type = pm.getParserTypeByIndex(k);
                    EXPECT_EQ(pm.getParserByIndex(k)->OSILayer(), HeaderTypeLayer(type)) << std::hex << type;
                    layersSeen.insert(type);
                    ASSERT_LE(pm.getParserParseInfoByIndex(k).Anchor.Offset, static_cast<int32_t>(frame.FrameSize()));
                }
                (void)pm.VLANIDsAsString();
                (void)pm.ComplexityRating();
            }
            ++frames;
        });
        if (opened) ++readable;
    }
    EXPECT_GT(readable, 0);
    EXPECT_GT(frames, 0);
    EXPECT_GT(parsedLayers, frames);
    // the collection holds most kinds of header the walk knows
    EXPECT_GE(layersSeen.size(), 25u);
}

}  // namespace
}  // namespace morwick
