#include "platform/mappedfile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/tempfoldertest.h"

namespace morwick {
namespace {

class MappedFileTest : public test::tTempFolderTest {};

TEST_F(MappedFileTest, MapsTheWholeFile) {
    std::vector<uint8_t> content(10'000);
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 7);
    const std::string path = Write("data.bin", content);
    struct timespec times[2] = {{1'700'000'000, 123'000'000}, {1'700'000'000, 123'456'789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);

    tMappedFile file;
    ASSERT_EQ(file.Open(path), tMapResult::mrOK);
    EXPECT_TRUE(file.IsOpen());
    EXPECT_EQ(file.Size(), content.size());
    ASSERT_NE(file.Data(), nullptr);
    EXPECT_EQ(std::vector<uint8_t>(file.View().begin(), file.View().end()), content);
    EXPECT_EQ(file.ModifiedUnixMs(), int64_t{1'700'000'000'123});

    tMappedFile moved(std::move(file));
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.Data(), nullptr);
    EXPECT_EQ(moved.Size(), content.size());
    EXPECT_EQ(moved.Data()[9'999], content[9'999]);
    moved.Close();
    EXPECT_FALSE(moved.IsOpen());
    EXPECT_EQ(moved.Size(), 0u);
    EXPECT_EQ(moved.Data(), nullptr);
}

// Bytes that differ from page to page: byte i is i * Multiplier plus its page number.
std::vector<uint8_t> PagedBytes(size_t Bytes, size_t Multiplier) {
    std::vector<uint8_t> content(Bytes);
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * Multiplier + i / 4096);
    return content;
}

// Resident pages of this process, from /proc/self/statm.
long ResidentPages() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident;
}

TEST_F(MappedFileTest, ReleasedBytesLeaveTheResidentSetButStayReadable) {
    constexpr size_t kBytes = 32u << 20;
    std::vector<uint8_t> content = PagedBytes(kBytes, 1);
    const std::string path = Write("big.bin", content);
    content.clear();
    content.shrink_to_fit();

    tMappedFile map;
    ASSERT_EQ(map.Open(path), tMapResult::mrOK);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    uint64_t sum = 0;
    for (size_t i = 0; i < kBytes; i += static_cast<size_t>(pageSize)) sum += map.Data()[i];
    const long touched = ResidentPages();

    map.ReleaseBefore(kBytes - 1);  // all but the last page
    const long released = ResidentPages();
    EXPECT_GT(touched - released, static_cast<long>((kBytes / 2) / static_cast<size_t>(pageSize)))
        << "touched " << touched << " pages, after release " << released;

    // Released bytes read back from the file.
    uint64_t again = 0;
    for (size_t i = 0; i < kBytes; i += static_cast<size_t>(pageSize)) again += map.Data()[i];
    EXPECT_EQ(again, sum);
    EXPECT_EQ(map.Data()[kBytes - 1], static_cast<uint8_t>((kBytes - 1) / 4096 + (kBytes - 1)));
    map.ReleaseBefore(0);          // nothing new: no effect
    map.ReleaseBefore(kBytes * 2);  // past the end: up to the end
    EXPECT_EQ(map.Data()[5], static_cast<uint8_t>(5));
}

// Whether the first bytes of the pages from From to To agree. Read without the address
// sanitizer's checks: the pages of its shadow memory would take faults of their own.
__attribute__((no_sanitize("address"))) bool SamePageStarts(const uint8_t* Mapped, const uint8_t* Expected,
                                                             size_t From, size_t To, size_t Page) {
    bool same = true;
    for (size_t i = From; i < To; i += Page) same &= Mapped[i] == Expected[i];
    return same;
}

// Pages mapped ahead count in the resident set before anything reads them, and reading
// them then takes no page fault. A stretch past the end maps what the file has.
TEST_F(MappedFileTest, MapAheadMapsPagesBeforeTheyAreRead) {
    constexpr size_t kBytes = 8u << 20;
    const std::vector<uint8_t> content = PagedBytes(kBytes, 13);
    const std::string path = Write("ahead.bin", content);

    tMappedFile map;
    ASSERT_EQ(map.Open(path), tMapResult::mrOK);
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    const long before = ResidentPages();
    map.MapAhead(kBytes / 2 + 5, kBytes);  // from inside a page to past the end
    const long mapped = ResidentPages() - before;
    EXPECT_GE(mapped, static_cast<long>(kBytes / 2 / page)) << "pages mapped ahead";

    struct rusage usage {};
    ::getrusage(RUSAGE_THREAD, &usage);
    const long faultsBefore = usage.ru_minflt + usage.ru_majflt;
    const bool same = SamePageStarts(map.Data(), content.data(), kBytes / 2, kBytes, page);
    ::getrusage(RUSAGE_THREAD, &usage);
    EXPECT_TRUE(same);
    EXPECT_EQ(usage.ru_minflt + usage.ru_majflt - faultsBefore, 0) << "faults reading the pages mapped ahead";

    map.MapAhead(kBytes, 4096);  // at the end: nothing
    map.MapAhead(0, 0);
    EXPECT_EQ(map.Data()[kBytes - 1], content[kBytes - 1]);
    tMappedFile closed;
    closed.MapAhead(0, 4096);  // nothing mapped: nothing to do
}

// A file cut short while it is mapped: the bytes before the new end read as they were,
// and a page it lost reads as zeros through the guard, which notes the lowest such page.
TEST_F(MappedFileTest, AFileCutShortWhileMappedReadsZerosWhereItLostPages) {
    const size_t page = tMappedFile::PageSize();
    struct tCase {
        const char* Name;
        size_t CutTo;
        size_t ReadAt;  // a byte in a page past the new end
    };
    const tCase cases[] = {
        {"cut inside a page, a page further on read", 3 * page + 100, 7 * page + 5},
        {"cut on a page boundary, the first page lost read", 4 * page, 4 * page},
        {"cut to nothing", 0, page + 1},
    };
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::vector<uint8_t> content = PagedBytes(16 * page, 3);
        const std::string path = Write("cut.bin", content);
        tMappedFile opened;
        ASSERT_EQ(opened.Open(path), tMapResult::mrOK);
        ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(c.CutTo)), 0);
        // The view moves with its guard.
        const tMappedFile map(std::move(opened));
        EXPECT_EQ(map.Size(), content.size());
        EXPECT_EQ(map.CurrentSize(), c.CutTo);
        EXPECT_EQ(map.ReadableSize(), c.CutTo);
        EXPECT_EQ(map.CutAt(), tMappingGuard::NotCut);

        const uint32_t cuts = tMappingGuard::Cuts();
        const volatile uint8_t* bytes = map.Data();
        EXPECT_EQ(bytes[c.ReadAt], 0);
        EXPECT_EQ(map.CutAt(), c.ReadAt / page * page);
        EXPECT_EQ(tMappingGuard::Cuts(), cuts + 1);
        EXPECT_EQ(bytes[c.ReadAt + 1], 0) << "the page of zeros stays";
        EXPECT_EQ(tMappingGuard::Cuts(), cuts + 1);
        // A lost page before it: zeros as well, and the lower offset is kept.
        const size_t firstLost = (c.CutTo + page - 1) / page * page;
        EXPECT_EQ(bytes[firstLost], 0);
        EXPECT_EQ(map.CutAt(), firstLost);
        EXPECT_EQ(map.ReadableSize(), c.CutTo);
        for (size_t i = 0; i < c.CutTo; i += 997) ASSERT_EQ(bytes[i], content[i]) << i;
    }
}

// A file that grows while it is mapped keeps its view, and says how large it is now.
TEST_F(MappedFileTest, AFileThatGrowsKeepsItsViewAndTellsItsSizeNow) {
    const std::vector<uint8_t> content = PagedBytes(10'000, 3);
    const std::string path = Write("growing.bin", content);
    tMappedFile map;
    ASSERT_EQ(map.Open(path), tMapResult::mrOK);
    std::ofstream(path, std::ios::binary | std::ios::app) << std::string(5'000, 'x');
    EXPECT_EQ(map.Size(), content.size());
    EXPECT_EQ(map.CurrentSize(), content.size() + 5'000);
    EXPECT_EQ(map.ReadableSize(), content.size());
    EXPECT_EQ(map.CutAt(), tMappingGuard::NotCut);
}

TEST_F(MappedFileTest, EmptyFileGivesAnEmptyView) {
    tMappedFile file;
    ASSERT_EQ(file.Open(Write("empty.bin", {})), tMapResult::mrOK);
    EXPECT_TRUE(file.IsOpen());
    EXPECT_EQ(file.Size(), 0u);
    EXPECT_TRUE(file.View().empty());
}

TEST_F(MappedFileTest, ReportsWhyAFileCannotBeMapped) {
    tMappedFile file;
    EXPECT_EQ(file.Open((dir / "missing.bin").string()), tMapResult::mrNotFound);
    EXPECT_EQ(file.Open((dir / "missing" / "deeper.bin").string()), tMapResult::mrNotFound);
    EXPECT_EQ(file.Open(dir.string()), tMapResult::mrMapFailed);
    const std::string pipe = (dir / "pipe").string();
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_EQ(file.Open(pipe), tMapResult::mrMapFailed) << "a named pipe is not waited for";
    EXPECT_FALSE(file.IsOpen());
    if (::geteuid() != 0) {
        const std::string locked = Write("locked.bin", {1, 2, 3});
        ::chmod(locked.c_str(), 0);
        EXPECT_EQ(file.Open(locked), tMapResult::mrOpenFailed);
    }
    // A failed open leaves an earlier view closed, not half open.
    ASSERT_EQ(file.Open(Write("ok.bin", {9})), tMapResult::mrOK);
    EXPECT_EQ(file.Open((dir / "missing.bin").string()), tMapResult::mrNotFound);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.Data(), nullptr);
}


TEST_F(MappedFileTest, ReleasesInLargeBlockStepsAndAtTheEnd) {
    constexpr size_t kBytes = 40u << 20;
    const std::vector<uint8_t> content = PagedBytes(kBytes, 7);
    const std::string path = Write("steps.bin", content);

    tMappedFile map;
    ASSERT_EQ(map.Open(path), tMapResult::mrOK);
    const uint64_t start = reinterpret_cast<uintptr_t>(map.Data());
    struct Step { uint64_t offset; bool releases; };
    // Offsets in growing order: a release happens only once a whole step is pending.
    const Step steps[] = {
        {1u << 20, false},
        {tMappedFile::ReleaseStep - 1, false},
        {tMappedFile::ReleaseStep + tMappedFile::ReleaseAlignment * 2, true},
        {tMappedFile::ReleaseStep + tMappedFile::ReleaseAlignment * 3, false},
        {kBytes - 1, true},
        {kBytes, true},
    };
    uint64_t before = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.offset);
        map.ReleaseBefore(step.offset);
        const uint64_t released = map.Released();
        EXPECT_EQ(released > before, step.releases);
        EXPECT_LE(released, std::max<uint64_t>(step.offset, kBytes));
        if (released > before && step.offset < kBytes) {
            EXPECT_EQ((start + released) % tMappedFile::ReleaseAlignment, 0u);
            EXPECT_GE(released - before, tMappedFile::ReleaseStep);
        }
        before = released;
    }
    EXPECT_GE(map.Released(), kBytes);
    // Released bytes still read back from the file.
    for (size_t i = 0; i < kBytes; i += 4099) ASSERT_EQ(map.Data()[i], content[i]) << i;
}

// A caller that asks for one-block steps lets go of every whole block before its offset,
// a block or a few at a time.
TEST_F(MappedFileTest, ReleasesInTheStepsACallerAsksFor) {
    constexpr size_t kBytes = 12u << 20;
    const std::vector<uint8_t> content = PagedBytes(kBytes, 5);
    const std::string path = Write("small-steps.bin", content);

    tMappedFile map;
    ASSERT_EQ(map.Open(path), tMapResult::mrOK);
    const uint64_t start = reinterpret_cast<uintptr_t>(map.Data());
    constexpr uint64_t kBlock = tMappedFile::ReleaseAlignment;
    uint64_t before = 0;
    for (uint64_t offset = kBlock; offset < kBytes; offset += kBlock) {
        SCOPED_TRACE(offset);
        map.ReleaseBefore(offset, kBlock);
        const uint64_t released = map.Released();
        // Whole blocks, less than one of them left behind the last block boundary before
        // the offset, and never more than two let go at once.
        const uint64_t boundary = (start + offset) / kBlock * kBlock - start;
        EXPECT_LE(released, boundary);
        EXPECT_LT(boundary - released, kBlock);
        if (released != 0) {
            EXPECT_EQ((start + released) % kBlock, 0u);
        }
        EXPECT_LE(released - before, 2 * kBlock);
        before = released;
    }
    for (size_t i = 0; i < kBytes; i += 4099) ASSERT_EQ(map.Data()[i], content[i]) << i;
}

}  // namespace
}  // namespace morwick
