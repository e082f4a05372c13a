// Captures cut short while the program scans them (a ring buffer's oldest file pruned, a
// copy cut short): the scan ends as for a capture cut short before, with the frames of
// the part that remains in its database and exit status 0, and no signal ends the
// program, for a plain file, a compressed one and a folder scan. The scan is stopped
// (SIGSTOP) once its progress shows it reading frames, the file cut well ahead of it, and
// the scan let go on. Capinfos, reading the file as it was left, says how many whole
// frames remain.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/captureframes.h"
#include "support/peertools.h"
#include "test_support.h"

namespace morwick {
namespace {

namespace fs = std::filesystem;
using testing::Query;
using testing::ShellQuote;
using testing::tTempFolder;
using test::CapinfosFrames;
using test::CapinfosThere;

constexpr uint64_t MiB = uint64_t{1} << 20;

// The program running in a folder, its standard output and error on a terminal of its
// own (a pseudo-terminal), where a scan shows its progress.
class tScanProcess {
public:
    tScanProcess(const std::string& Folder, const std::vector<std::string>& Args) {
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return;
        const std::string terminal = ::ptsname(master);
        priv_pid = ::fork();
        if (priv_pid == 0) {
            ::setsid();
            const int slave = ::open(terminal.c_str(), O_RDWR | O_NOCTTY);
            const int none = ::open("/dev/null", O_RDONLY);
            if (slave < 0 || none < 0 || ::chdir(Folder.c_str()) != 0) ::_exit(126);
            ::dup2(none, 0);
            ::dup2(slave, 1);
            ::dup2(slave, 2);
            std::vector<std::string> args{MORWICK_EXE};
            args.insert(args.end(), Args.begin(), Args.end());
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(MORWICK_EXE, argv.data());
            ::_exit(127);
        }
        priv_fd = master;
    }
    ~tScanProcess() {
        if (priv_pid > 0 && !priv_ended) {
            ::kill(priv_pid, SIGKILL);
            ::waitpid(priv_pid, nullptr, 0);
        }
        if (priv_fd >= 0) ::close(priv_fd);
    }
    tScanProcess(const tScanProcess&) = delete;
    tScanProcess& operator=(const tScanProcess&) = delete;

    bool Started() const { return priv_pid > 0 && priv_fd >= 0; }
    const std::string& Output() const { return priv_output; }

    // Reads on until Done(output so far) holds; false when the output ends before.
    bool ReadUntil(const std::function<bool(const std::string&)>& Done) {
        while (!Done(priv_output))
            if (!priv_ReadSome(-1)) return false;
        return true;
    }
    // Stops the program and takes in what it wrote before it stopped.
    void Stop() {
        ::kill(priv_pid, SIGSTOP);
        int status = 0;
        ::waitpid(priv_pid, &status, WUNTRACED);
        while (priv_ReadSome(0)) {
        }
    }
    void Continue() { ::kill(priv_pid, SIGCONT); }
    // Reads the output to its end and waits for the program: its wait status.
    int Finish() {
        while (priv_ReadSome(-1)) {
        }
        int status = 0;
        ::waitpid(priv_pid, &status, 0);
        priv_ended = true;
        return status;
    }

private:
    // Waits up to Timeout ms (-1: as long as it takes) for output; false at its end (the
    // terminal reads as an error once the program has closed it) or when none came.
    bool priv_ReadSome(int Timeout) {
        pollfd p{priv_fd, POLLIN, 0};
        if (::poll(&p, 1, Timeout) <= 0) return false;
        char buffer[4096];
        const ssize_t n = ::read(priv_fd, buffer, sizeof buffer);
        if (n <= 0) return false;
        priv_output.append(buffer, static_cast<size_t>(n));
        return true;
    }

    pid_t priv_pid = -1;
    int priv_fd = -1;
    bool priv_ended = false;
    std::string priv_output;
};

// The last progress the scan line of File shows ("(  7%)"), -1 before its first.
int LastPercent(const std::string& Output, const std::string& File) {
    const size_t line = Output.rfind("Scanning \"" + File + "\"");
    if (line == std::string::npos) return -1;
    const size_t mark = Output.rfind("%)");
    if (mark == std::string::npos || mark < line + 4) return -1;
    return std::stoi(Output.substr(mark - 3, 3));
}

std::string Describe(int Status) {
    if (WIFSIGNALED(Status)) return "ended by signal " + std::to_string(WTERMSIG(Status));
    return "exit status " + std::to_string(WEXITSTATUS(Status));
}

bool EndedWith(int Status, int Code) { return WIFEXITED(Status) && WEXITSTATUS(Status) == Code; }


int64_t DatabaseFrames(const std::string& DB) {
    const testing::tRows rows = Query(DB, "SELECT framecount FROM FileStatistics");
    return rows.size() == 1 ? std::stoll(rows[0][0]) : -1;
}

// A pcap of about Bytes bytes: first 8 MiB of short frames between ever new addresses
// (slow to scan for their size, so that the scan is stopped near the start), then long
// UDP frames of bytes that do not compress. Returns the frame count.
int64_t WriteCapture(const std::string& Path, uint64_t Bytes) {
    std::ofstream out(Path, std::ios::binary);
    std::vector<uint8_t> chunk;
    const auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) chunk.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    put32(0xA1B2C3D4);
    put32(0x00040002);  // version 2.4
    put32(0);
    put32(0);
    put32(65535);
    put32(1);
    uint64_t written = 24;
    uint64_t random = 0x2545F4914F6CDD1D;
    int64_t frames = 0;
    while (written < Bytes) {
        const bool small = written < 8 * MiB;
        const uint32_t length = small ? 60 : 1400;
        put32(1'600'000'000u + static_cast<uint32_t>(frames / 1000));
        put32(static_cast<uint32_t>(frames % 1000) * 1000u);
        put32(length);
        put32(length);
        const size_t frame = chunk.size();
        chunk.resize(frame + length);
        uint8_t* f = chunk.data() + frame;
        // Ethernet: addresses that differ per frame in the short ones, IPv4 then.
        for (int side = 0; side < 2; ++side) {
            f[6 * side] = 0x02;
            f[6 * side + 1] = static_cast<uint8_t>(side);
            for (int b = 0; b < 4; ++b) f[6 * side + 2 + b] = static_cast<uint8_t>((small ? frames : 7) >> (8 * b));
        }
        f[12] = 0x08;
        f[13] = 0x00;
        // IPv4 and UDP headers, then the payload.
        const uint8_t ip[20] = {0x45, 0, static_cast<uint8_t>((length - 14) >> 8), static_cast<uint8_t>(length - 14),
                                0, 0, 0, 0, 64, 17, 0, 0, 10, 0, 0, 1, 10, 0, 0, 2};
        std::copy(std::begin(ip), std::end(ip), f + 14);
        const uint8_t udp[8] = {0x30, 0x39, 0x30, 0x3A, static_cast<uint8_t>((length - 34) >> 8),
                                static_cast<uint8_t>(length - 34), 0, 0};
        std::copy(std::begin(udp), std::end(udp), f + 34);
        for (uint32_t at = 42; at < length; ++at) {
            random ^= random << 13;
            random ^= random >> 7;
            random ^= random << 17;
            f[at] = static_cast<uint8_t>(random >> 24);
        }
        written += 16 + length;
        ++frames;
        if (chunk.size() >= MiB) {
            out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
            chunk.clear();
        }
    }
    out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
    return frames;
}

constexpr uint64_t CaptureBytes = 96 * MiB;

// The file is cut at a point chosen from where the scan stands when it is stopped: in the
// file's second half, and far enough ahead that no page the scan has mapped ahead (16 MiB
// and a batch) is involved.
std::optional<uint64_t> CutPoint(uint64_t Size, int Percent, std::mt19937_64& Random) {
    const uint64_t position = Size / 100 * static_cast<uint64_t>(std::max(Percent, 1) + 1);
    const uint64_t from = std::max(Size / 2, position + 36 * MiB);
    const uint64_t to = Size - MiB;
    if (from >= to) return std::nullopt;
    return from + Random() % (to - from);
}

// Scans Folder with Args, stops the scan once the scan line of File shows progress, cuts
// File at a point of CutPoint and lets the scan go on. The cut, and the scan's wait
// status (none when the scan was past the point where a cut may fall; it is tried again).
struct tCutScan {
    uint64_t CutAt = 0;
    int Status = -1;
    std::string Output;
};
std::optional<tCutScan> ScanCutMidway(const std::string& Folder, const std::vector<std::string>& Args,
                                      const std::string& File, std::mt19937_64& Random) {
    const std::string path = Folder + "/" + File;
    const uint64_t size = fs::file_size(path);
    const tTempFolder whole;
    const std::string copy = whole / File;
    fs::copy_file(path, copy);
    for (int attempt = 0; attempt < 3; ++attempt) {
        fs::copy_file(copy, path, fs::copy_options::overwrite_existing);
        fs::remove_all(Folder + "/.pcapmeta");
        tScanProcess scan(Folder, Args);
        EXPECT_TRUE(scan.Started());
        if (!scan.Started()) return std::nullopt;
        if (!scan.ReadUntil([&](const std::string& Out) { return LastPercent(Out, File) >= 1; })) {
            ADD_FAILURE() << "the scan ended before it showed progress: " << Describe(scan.Finish()) << "\n"
                          << scan.Output();
            return std::nullopt;
        }
        scan.Stop();
        const std::optional<uint64_t> cut = CutPoint(size, LastPercent(scan.Output(), File), Random);
        if (cut) {
            EXPECT_EQ(::truncate(path.c_str(), static_cast<off_t>(*cut)), 0);
        }
        scan.Continue();
        const int status = scan.Finish();
        if (cut) return tCutScan{*cut, status, scan.Output()};
    }
    ADD_FAILURE() << "the scan was past the file's middle each time it was stopped";
    return std::nullopt;
}

struct tCompressedCase {
    const char* Extension;
    const char* Command;  // compresses standard input to standard output
};

TEST(ScanTruncation, ACaptureCutShortMidScanKeepsTheFramesOfWhatRemains) {
    if (!CapinfosThere()) GTEST_SKIP() << "capinfos is not installed (Debian package wireshark-common)";
    tTempFolder dir;
    const int64_t frames = WriteCapture(dir / "capture.pcap", CaptureBytes);
    const tCompressedCase cases[] = {{".pcap", ""}, {".pcap.zst", "zstd -q -c"}, {".pcap.gz", "gzip -1 -c"}};
    std::mt19937_64 random(1214);
    for (const tCompressedCase& c : cases) {
        SCOPED_TRACE(c.Extension);
        const std::string name = std::string("cut") + c.Extension;
        if (*c.Command == 0) {
            fs::copy_file(dir / "capture.pcap", dir / name);
        } else {
            const std::string command = std::string(c.Command) + " < " + ShellQuote(dir / "capture.pcap") + " > " +
                                        ShellQuote(dir / name);
            ASSERT_EQ(std::system(command.c_str()), 0) << command;
        }
        const std::optional<tCutScan> scan = ScanCutMidway(dir.Path(), {"scan", name}, name, random);
        ASSERT_TRUE(scan.has_value());
        SCOPED_TRACE("cut at " + std::to_string(scan->CutAt));
        EXPECT_TRUE(EndedWith(scan->Status, 0)) << Describe(scan->Status) << "\n" << scan->Output;
        // cut.pcap.zst -> .pcapmeta/cut.pcap.db: the last extension goes.
        const std::string db = dir / (".pcapmeta/" + fs::path(name).stem().string() + ".db");
        ASSERT_TRUE(fs::exists(db)) << scan->Output;
        const std::optional<int64_t> expected = CapinfosFrames(dir / name);
        ASSERT_TRUE(expected.has_value());
        EXPECT_LT(*expected, frames);
        EXPECT_GT(*expected, frames / 4);
        EXPECT_EQ(DatabaseFrames(db), *expected);
        fs::remove(dir / name);
    }
}

TEST(ScanTruncation, AFolderScanGoesOnPastACaptureCutShortMidScan) {
    if (!CapinfosThere()) GTEST_SKIP() << "capinfos is not installed (Debian package wireshark-common)";
    tTempFolder dir;
    const int64_t frames = WriteCapture(dir / "a.pcap", CaptureBytes);
    fs::copy_file(dir / "a.pcap", dir / "b.pcap");
    std::mt19937_64 random(1215);
    // One file at a time, so that the scan line shows which file is read.
    const std::optional<tCutScan> scan = ScanCutMidway(dir.Path(), {"scan", "*.pcap", "/j=1"}, "a.pcap", random);
    ASSERT_TRUE(scan.has_value());
    EXPECT_TRUE(EndedWith(scan->Status, 0)) << Describe(scan->Status) << "\n" << scan->Output;
    const std::optional<int64_t> expected = CapinfosFrames(dir / "a.pcap");
    ASSERT_TRUE(expected.has_value());
    EXPECT_LT(*expected, frames);
    EXPECT_EQ(DatabaseFrames(dir / ".pcapmeta/a.db"), *expected) << scan->Output;
    EXPECT_EQ(DatabaseFrames(dir / ".pcapmeta/b.db"), frames) << scan->Output;
}

// Every capture of the collection, each copy cut at a point of its own as soon as its scan
// line shows the scan starting it (the cut falls before, while or after it is read, as
// the two processes go): no signal ends the program, no sanitizer speaks, and the scan
// ends with exit status 0, or 1 with a line for each capture it could not read. Plain and
// compressed copies. Skips when the collection is absent.
TEST(ScanTruncation, EveryCaptureOfTheCollectionCutAsItIsScanned) {
    const fs::path captures = MORWICK_CAPTURES;
    const std::vector<fs::path> files = test::FilesUnder(captures);
    if (files.empty()) GTEST_SKIP() << "no capture collection at " << captures;
    for (const char* compress : {"", "gzip -q -f"}) {
        SCOPED_TRACE(*compress == 0 ? "plain" : compress);
        tTempFolder dir;
        for (const fs::path& file : files) {
            const fs::path target = fs::path(dir.Path()) / file.lexically_relative(captures);
            fs::create_directories(target.parent_path());
            fs::copy_file(file, target);
            fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
        }
        if (*compress != 0) {
            const std::string command = "find " + ShellQuote(dir.Path()) + " -type f -exec " + compress + " {} +";
            ASSERT_EQ(std::system(command.c_str()), 0);
        }
        // One file at a time, each one's scan line showing as it starts.
        tScanProcess scan(dir.Path(), {"scan", "*", "/r", "/j=1", "/l4"});
        ASSERT_TRUE(scan.Started());
        // Cuts each file as its scan line appears, at a point drawn for it.
        std::mt19937_64 random(1216);
        size_t seen = 0;
        int cut = 0;
        scan.ReadUntil([&](const std::string& Out) {
            for (size_t at = Out.find("Scanning \"", seen); at != std::string::npos;
                 at = Out.find("Scanning \"", seen)) {
                const size_t end = Out.find('"', at + 10);
                if (end == std::string::npos) return false;
                seen = end;
                const fs::path path = fs::path(dir.Path()) / Out.substr(at + 10, end - at - 10);
                std::error_code error;
                const uint64_t size = fs::file_size(path, error);
                if (error || size == 0) continue;
                if (::truncate(path.c_str(), static_cast<off_t>(random() % size)) == 0) ++cut;
            }
            return false;  // to the end of the output
        });
        const int status = scan.Finish();
        const std::string& output = scan.Output();
        EXPECT_GT(cut, static_cast<int>(files.size()) / 2);
        EXPECT_FALSE(WIFSIGNALED(status)) << Describe(status) << "\n" << output;
        EXPECT_TRUE(EndedWith(status, 0) || EndedWith(status, 1)) << Describe(status) << "\n" << output;
        EXPECT_EQ(output.find("Sanitizer"), std::string::npos) << output;
        EXPECT_EQ(output.find("runtime error"), std::string::npos) << output;
        // A capture the scan could not read has its line, naming the file.
        if (EndedWith(status, 1)) {
            EXPECT_NE(output.find("(file \""), std::string::npos) << output;
        }
    }
}

}  // namespace
}  // namespace morwick
