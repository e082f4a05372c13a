#include "platform/mappingguard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/mappedfile.h"
#include "support/tempfoldertest.h"

namespace morwick {
namespace {

class MappingGuardTest : public test::tTempFolderTest {};

// Whether a child's exit status says it did not end normally.
bool EndedAbnormally(int Status) { return WIFSIGNALED(Status) || (WIFEXITED(Status) && WEXITSTATUS(Status) != 0); }

// The handler takes only faults in guarded mappings: a fault anywhere else, and a SIGBUS
// sent to the program, end it as they would without the handler.
TEST_F(MappingGuardTest, ABusErrorOutsideAGuardedMappingStillEndsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string path = Write("unguarded.bin", std::vector<uint8_t>(64 * 1024, 7));
    const std::string guarded = Write("guarded.bin", std::vector<uint8_t>(4096, 1));
    EXPECT_EXIT(
        {
            tMappedFile file;  // puts the handler in place
            if (file.Open(guarded) != tMapResult::mrOK) std::_Exit(0);
            const int fd = ::open(path.c_str(), O_RDONLY);
            void* view = ::mmap(nullptr, 64 * 1024, PROT_READ, MAP_PRIVATE, fd, 0);
            if (view == MAP_FAILED || ::ftruncate(::open(path.c_str(), O_WRONLY), 0) != 0) std::_Exit(0);
            const volatile uint8_t* bytes = static_cast<const uint8_t*>(view);
            static_cast<void>(bytes[32 * 1024]);
            std::_Exit(0);
        },
        EndedAbnormally, "");
    EXPECT_EXIT(
        {
            tMappedFile file;
            if (file.Open(guarded) != tMapResult::mrOK) std::_Exit(0);
            ::raise(SIGBUS);
            std::_Exit(0);
        },
        EndedAbnormally, "");
}

// The table of guarded mappings is fixed: once it is full a new guard guards nothing,
// and a guard that ends frees its place.
TEST(MappingGuard, GuardsUpToItsCapacityAndReusesFreedPlaces) {
    std::vector<tMappingGuard> guards;
    const uintptr_t page = tMappedFile::PageSize();
    for (uintptr_t i = 1; i <= tMappingGuard::Capacity + 1; ++i) {
        tMappingGuard guard(reinterpret_cast<const void*>(i * 16 * page), page);
        if (!guard.Guarding()) break;
        EXPECT_EQ(guard.CutAt(), tMappingGuard::NotCut);
        guards.push_back(std::move(guard));
    }
    ASSERT_FALSE(guards.empty());
    EXPECT_LE(guards.size(), static_cast<size_t>(tMappingGuard::Capacity));
    EXPECT_FALSE(tMappingGuard(reinterpret_cast<const void*>(page), page).Guarding()) << "the table is full";
    guards.back().Release();
    EXPECT_FALSE(guards.back().Guarding());
    EXPECT_TRUE(tMappingGuard(reinterpret_cast<const void*>(page), page).Guarding()) << "a freed place is taken";
    EXPECT_FALSE(tMappingGuard(nullptr, page).Guarding());
}

}  // namespace
}  // namespace morwick
