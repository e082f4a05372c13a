/*
 * Tests that a tRemoveOnInterrupt guard, while it exists, deletes its file and that file's
 * "-journal" companion, plus any file given to AlsoRemove, when SIGINT, SIGTERM or SIGHUP arrives,
 * and that the signal still ends the process. Each case runs in a forked child through InChild, so
 * only the child dies. The parent then checks which signal ended it and what is left in a fresh
 * temporary folder. A guard that has already ended, or a signal the program ignores, removes
 * nothing.
 */
#include "platform/interrupt.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace morwick {
namespace {

namespace fs = std::filesystem;

class RemoveOnInterruptTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "morwick-int-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    // Runs Body in a child process; returns the signal that ended it (0 for a normal exit).
    template <typename F>
    int InChild(F Body) {
        // Forking keeps the test runner alive when the raised signal ends the process.
        const pid_t pid = ::fork();
        if (pid == 0) {
            Body();
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        // If Body returns, _exit(0) runs and this yields 0, which is how a signal that did not
        // kill the child shows up.
        return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    static void Touch(const fs::path& p) { std::ofstream(p) << "half"; }
    fs::path dir;
};

TEST_F(RemoveOnInterruptTest, AnInterruptRemovesTheGuardedFileAndEndsTheProgram) {
    // Each signal gets its own child and the same file names, so other.db is deleted at the end of
    // each pass for the next one.
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        const fs::path part = dir / "a.db.part";
        const fs::path other = dir / "other.db";
        const int ended = InChild([&] {
            Touch(part);
            Touch(fs::path(part.string() + "-journal"));
            Touch(other);
            tRemoveOnInterrupt guard(part.string());
            ::raise(sig);
        });
        EXPECT_EQ(ended, sig);
        EXPECT_FALSE(fs::exists(part)) << sig;
        EXPECT_FALSE(fs::exists(part.string() + "-journal")) << sig;
        // other.db was never guarded, so it shows the removal reaches only the guarded name and
        // its journal.
        EXPECT_TRUE(fs::exists(other)) << sig;
        fs::remove(other);
    }
}

TEST_F(RemoveOnInterruptTest, ASecondFileIsRemovedWithTheFirst) {
    const fs::path part = dir / "a.db.part";
    const fs::path side = dir / "a.db.part-side";
    const int ended = InChild([&] {
        for (const fs::path& p : {part, side}) {
            Touch(p);
            Touch(fs::path(p.string() + "-journal"));
        }
        tRemoveOnInterrupt guard(part.string());
        // The side file and its own "-journal" go along with part when the signal arrives.
        guard.AlsoRemove(side.string());
        ::raise(SIGINT);
    });
    EXPECT_EQ(ended, SIGINT);
    for (const fs::path& p : {part, side}) {
        EXPECT_FALSE(fs::exists(p)) << p;
        EXPECT_FALSE(fs::exists(p.string() + "-journal")) << p;
    }
}

TEST_F(RemoveOnInterruptTest, AfterTheGuardEndsTheFileStaysAndTheSignalActsAsBefore) {
    const fs::path done = dir / "done.db";
    const int ended = InChild([&] {
        // The guard is destroyed before the raise, so SIGTERM still ends the child (ended ==
        // SIGTERM) but done.db must remain.
        Touch(done);
        { tRemoveOnInterrupt guard(done.string()); }
        ::raise(SIGTERM);
    });
    EXPECT_EQ(ended, SIGTERM);
    EXPECT_TRUE(fs::exists(done));
}

TEST_F(RemoveOnInterruptTest, FilesOfSeveralThreadsAllGo) {
    // A scan of several files at once: each thread guards its own partial database and claim.
    std::vector<fs::path> files;
    for (int i = 0; i < 6; ++i) files.push_back(dir / ("f" + std::to_string(i) + ".db.part"));
    const int ended = InChild([&] {
        // Counts the guards built so far. The main thread raises only once all six exist, or a
        // thread not yet guarded would leave its file behind.
        std::atomic<int> armed{0};
        std::vector<std::thread> threads;
        for (const fs::path& file : files)
            threads.emplace_back([&, file] {
                Touch(file);
                Touch(fs::path(file.string() + "-journal"));
                tRemoveOnInterrupt guard(file.string());
                ++armed;
                while (true) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            });
        while (armed.load() < static_cast<int>(files.size())) std::this_thread::yield();
        ::raise(SIGTERM);
    });
    EXPECT_EQ(ended, SIGTERM);
    for (const fs::path& file : files) {
        EXPECT_FALSE(fs::exists(file)) << file;
        EXPECT_FALSE(fs::exists(file.string() + "-journal")) << file;
    }
}

TEST_F(RemoveOnInterruptTest, ASignalTheProgramIgnoresRemovesNothing) {
    // Started under nohup: a hang-up neither ends the program nor takes its files.
    const fs::path part = dir / "a.db.part";
    // SIG_IGN is set before the guard is made. An ended value of 0 means raise returned and the
    // child exited normally.
    const int ended = InChild([&] {
        ::signal(SIGHUP, SIG_IGN);
        Touch(part);
        tRemoveOnInterrupt guard(part.string());
        ::raise(SIGHUP);
    });
    EXPECT_EQ(ended, 0);
    EXPECT_TRUE(fs::exists(part));
}

}  // namespace
}  // namespace morwick
