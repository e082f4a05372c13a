// Claims on work shared by processes: a claim is exclusive, dies with its holder, tells a
// folder without write access from a held claim, and can be waited for.
#include "platform/fileclaim.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace morwick {
namespace {

namespace fs = std::filesystem;

class FileClaimTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "morwick-claim-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        ::chmod(dir.c_str(), 0700);
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    // A child process that holds a claim on Lock until it is killed.
    pid_t HoldInChild(const std::string& Lock) {
        int ready[2];
        EXPECT_EQ(::pipe(ready), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            auto claim = tFileClaim::TryClaim(Lock);
            const char c = claim ? '1' : '0';
            (void)!::write(ready[1], &c, 1);
            for (;;) ::pause();
        }
        char c = 0;
        EXPECT_EQ(::read(ready[0], &c, 1), 1);
        EXPECT_EQ(c, '1');
        ::close(ready[0]);
        ::close(ready[1]);
        return pid;
    }
    fs::path dir;
};

TEST_F(FileClaimTest, HeldByAnotherProcessUntilItEnds) {
    const std::string lock = (dir / "a.db.lock").string();
    const pid_t holder = HoldInChild(lock);
    std::string problem;
    EXPECT_FALSE(tFileClaim::TryClaim(lock, &problem));
    EXPECT_EQ(problem, "");  // held, not a failure
    EXPECT_TRUE(tFileClaim::IsHeld(lock));

    // A waiter goes on once the holder is gone (killed: its lock dies with it).
    std::thread killer([holder] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ::kill(holder, SIGKILL);
    });
    tFileClaim::WaitUntilFree(lock);
    killer.join();
    ::waitpid(holder, nullptr, 0);
    EXPECT_FALSE(tFileClaim::IsHeld(lock));
    {
        auto claim = tFileClaim::Claim(lock);
        ASSERT_TRUE(claim);
        EXPECT_TRUE(fs::exists(lock));
    }
    EXPECT_FALSE(fs::exists(lock));  // the holder removes it as it lets go
}

TEST_F(FileClaimTest, ALockFileThatCannotBeMadeIsAProblemNotAHolder) {
    std::string problem;
    EXPECT_FALSE(tFileClaim::TryClaim((dir / "missing" / "a.db.lock").string(), &problem));
    EXPECT_EQ(problem, "No such file or directory");
    problem.clear();
    EXPECT_FALSE(tFileClaim::Claim((dir / "missing" / "a.db.lock").string(), &problem));
    EXPECT_EQ(problem, "No such file or directory");
    if (::geteuid() != 0) {  // root writes in any folder
        ::chmod(dir.c_str(), 0500);
        problem.clear();
        EXPECT_FALSE(tFileClaim::TryClaim((dir / "a.db.lock").string(), &problem));
        EXPECT_EQ(problem, "Permission denied");
    }
}

}  // namespace
}  // namespace morwick
