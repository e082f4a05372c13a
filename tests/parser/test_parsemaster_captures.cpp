// Runs the parse master over every frame of the public sample captures, many of them
// crafted to break parsers: no frame may crash the walk or escape its bounds.
#include <gtest/gtest.h>

#include <filesystem>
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
}

}  // namespace
}  // namespace morwick
