// What a scan does to a user's folder, driven through the built program: other files at a
// database's name stay as they are, captures of one name but for the extension get a
// database each, a folder without write access is said before anything is read, changed
// captures are scanned again, concurrent scans and merges of one tree end with every file,
// and an interrupted scan of several files at once leaves nothing behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/fileclaim.h"
#include "test_support.h"

using namespace morwick::testing;
namespace fs = std::filesystem;

namespace {

const std::string Demo = std::string(MORWICK_TEST_DATA) + "/demo.pcap";

std::string ScanLine(const std::string& Shown) { return "Scanning \"" + Shown + "\" - storing results to database\n"; }
std::string UnknownLine(const std::string& Shown) {
    return "Scanning \"" + Shown + "\" - unknown file format, skipped\n";
}
tRunResult RunCounted(const std::string& Folder, const std::vector<std::string>& Args) {
    tRunResult result = RunMorwick(Folder, Args);
    result.Output = WithoutTimes(result.Output);
    return result;
}

std::vector<uint8_t> Bytes(const std::string& Path) {
    const std::string text = ReadText(Path);
    return {text.begin(), text.end()};
}

// A mark a rescan (which replaces the database) takes away.
void Mark(const std::string& DB) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(DB.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "INSERT INTO meta (name,value) VALUES ('mark','1');", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
}
bool IsMarked(const std::string& DB) { return !Query(DB, "SELECT * FROM meta WHERE name='mark'").empty(); }

// Another application's SQLite database.
void WriteForeignDatabase(const std::string& Path) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(Path.c_str(), &db), SQLITE_OK);
    sqlite3_exec(db, "CREATE TABLE contacts (name TEXT); INSERT INTO contacts VALUES ('Ada');", nullptr, nullptr,
                 nullptr);
    sqlite3_close(db);
}

// Every file under Root whose name contains one of the parts.
std::vector<std::string> FilesNamedWith(const std::string& Root, std::initializer_list<const char*> Parts) {
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(Root)) {
        const std::string name = e.path().filename().string();
        for (const char* part : Parts)
            if (name.find(part) != std::string::npos) found.push_back(fs::relative(e.path(), Root).string());
    }
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace

// A file at the name a capture's database would take that morwick did not write for that
// capture (notes, another application's database, a database of another capture) is left
// byte for byte; the capture's database goes where it would in a fresh folder, or takes
// the capture's whole name.
TEST(FolderSafety, FilesOfOthersAtADatabasesNameStayAsTheyAre) {
    tTempFolder dir;
    fs::copy_file(Demo, dir / "notes.pcap");
    fs::copy_file(Demo, dir / "app.pcap");
    fs::copy_file(Demo, dir / "other.pcap");
    WriteFile(dir / "notes.db", {'m', 'y', ' ', 'n', 'o', 't', 'e', 's', '\n'});
    WriteForeignDatabase(dir / "app.db");
    const std::vector<uint8_t> notes = Bytes(dir / "notes.db"), app = Bytes(dir / "app.db");

    // The first scan of a folder without a ".pcapmeta" folder.
    auto result = RunMorwick(dir.Path(), {"scan", "*.pcap", "/l4", "/j=1"});
    EXPECT_EQ(result.Status, 0) << result.Output;
    EXPECT_EQ(Bytes(dir / "notes.db"), notes);
    EXPECT_EQ(Bytes(dir / "app.db"), app);
    for (const char* capture : {"app", "notes", "other"})
        EXPECT_EQ(Query(dir / (std::string(".pcapmeta/") + capture + ".db"), "SELECT filename FROM filelist"),
                  (tRows{{std::string(capture) + ".pcap"}}));

    // Inside ".pcapmeta": notes, and the database of another capture named like this one.
    fs::copy_file(dir / ".pcapmeta/other.db", dir / ".pcapmeta/theirs.db");
    Mark(dir / ".pcapmeta/theirs.db");
    fs::copy_file(Demo, dir / "theirs.pcapng");
    fs::remove(dir / ".pcapmeta/notes.db");
    WriteFile(dir / ".pcapmeta/notes.db", notes);
    result = RunMorwick(dir.Path(), {"scan", "*", "/l4", "/j=1"});
    EXPECT_EQ(result.Status, 0) << result.Output;
    EXPECT_EQ(Bytes(dir / ".pcapmeta/notes.db"), notes);
    EXPECT_TRUE(IsMarked(dir / ".pcapmeta/theirs.db"));
    EXPECT_EQ(Query(dir / ".pcapmeta/notes.pcap.db", "SELECT filename FROM filelist"), (tRows{{"notes.pcap"}}));
    EXPECT_EQ(Query(dir / ".pcapmeta/theirs.pcapng.db", "SELECT filename FROM filelist"),
              (tRows{{"theirs.pcapng"}}));
    // The files that are no captures are passed over and left alone.
    EXPECT_NE(result.Output.find(UnknownLine("notes.db")), std::string::npos) << result.Output;
    EXPECT_EQ(Bytes(dir / "notes.db"), notes);
    EXPECT_EQ(Bytes(dir / "app.db"), app);

    // All found current where they lie.
    result = RunCounted(dir.Path(), {"scan", "*.pcap*", "/l4"});
    EXPECT_EQ(result.Output, "Scanning 4 files...\n" + DoneLine(0, 4, 0, 0, 0));
}

// x.pcap and x.pcapng get a database each, the first in the folder's order the plain name;
// x.txt, no capture, removes neither; both are current on the next run and merged.
TEST(FolderSafety, CapturesNamedAlikeButForTheExtensionGetADatabaseEach) {
    tTempFolder dir;
    fs::copy_file(Demo, dir / "x.pcap");
    WriteFile(dir / "x.pcapng", MakePcap(7));  // the format is told by the bytes, not the name
    WriteFile(dir / "x.txt", {'h', 'e', 'l', 'l', 'o', '\n'});

    auto result = RunMorwick(dir.Path(), {"scan", "x.*", "/l4", "/m"});
    EXPECT_EQ(result.Status, 0) << result.Output;
    EXPECT_EQ(Query(dir / ".pcapmeta/x.db", "SELECT filename FROM filelist"), (tRows{{"x.pcap"}}));
    EXPECT_EQ(Query(dir / ".pcapmeta/x.pcapng.db", "SELECT f.filename, s.framecount FROM filelist f "
                                                   "JOIN filestatistics s ON s.fileid = f.id"),
              (tRows{{"x.pcapng", "7"}}));
    EXPECT_EQ(Query(dir / ".pcapintel.db", "SELECT filename FROM filelist ORDER BY filename"),
              (tRows{{"x.pcap"}, {"x.pcapng"}}));
    Mark(dir / ".pcapmeta/x.db");
    Mark(dir / ".pcapmeta/x.pcapng.db");

    // Only the file that is no capture is read again.
    result = RunCounted(dir.Path(), {"scan", "x.*", "/l4", "/j=1"});
    EXPECT_EQ(result.Output, "Scanning 3 files...\n" + UnknownLine("x.txt") + DoneLine(0, 2, 1, 0, 0));
    result = RunMorwick(dir.Path(), {"scan", "x.txt", "/l4"});
    EXPECT_EQ(result.Output, UnknownLine("x.txt"));
    EXPECT_TRUE(IsMarked(dir / ".pcapmeta/x.db"));
    EXPECT_TRUE(IsMarked(dir / ".pcapmeta/x.pcapng.db"));

    // A scan of one of them alone finds its own database again.
    result = RunMorwick(dir.Path(), {"scan", "x.pcapng", "/l4"});
    EXPECT_EQ(result.Output, ScanLine("x.pcapng"));
    EXPECT_FALSE(IsMarked(dir / ".pcapmeta/x.pcapng.db"));
    EXPECT_TRUE(IsMarked(dir / ".pcapmeta/x.db"));
}

// A capture whose size or modification time is not what its database recorded is scanned
// again by the next folder scan.
TEST(FolderSafety, ACaptureThatChangedIsScannedAgain) {
    tTempFolder dir;
    std::vector<uint8_t> capture = MakePcap(5);
    WriteFile(dir / "a.pcap", capture);
    fs::copy_file(Demo, dir / "b.pcap");
    ASSERT_EQ(RunMorwick(dir.Path(), {"scan", "*.pcap", "/l4"}).Status, 0);
    const std::string a = dir / ".pcapmeta/a.db", b = dir / ".pcapmeta/b.db";
    Mark(a);
    Mark(b);

    // Frames appended (a capture still being written when it was scanned).
    const std::vector<uint8_t> longer = MakePcap(8);
    {
        std::ofstream out(dir / "a.pcap", std::ios::binary | std::ios::app);
        out.write(reinterpret_cast<const char*>(longer.data()) + capture.size(),
                  static_cast<std::streamsize>(longer.size() - capture.size()));
    }
    auto result = RunCounted(dir.Path(), {"scan", "*.pcap", "/l4", "/j=1"});
    EXPECT_EQ(result.Output, "Scanning 2 files...\n" + ScanLine("a.pcap") + DoneLine(1, 1, 0, 0, 8));
    EXPECT_EQ(Query(a, "SELECT framecount FROM filestatistics"), (tRows{{"8"}}));
    EXPECT_TRUE(IsMarked(b));

    // The same size, another modification time.
    Mark(a);
    fs::last_write_time(dir / "b.pcap", fs::last_write_time(dir / "b.pcap") - std::chrono::hours(1));
    result = RunCounted(dir.Path(), {"scan", "*.pcap", "/l4", "/j=1"});
    EXPECT_EQ(result.Output, "Scanning 2 files...\n" + ScanLine("b.pcap") + DoneLine(1, 1, 0, 0, 278));
    EXPECT_TRUE(IsMarked(a));
    EXPECT_FALSE(IsMarked(b));

    EXPECT_EQ(RunCounted(dir.Path(), {"scan", "*.pcap", "/l4"}).Output, "Scanning 2 files...\n" + DoneLine(0, 2, 0, 0, 0));
}

// A folder the user may read but not write: one error line naming it and the system's
// reason, before any capture is read; exit status 1. Run as an unprivileged user.
TEST(FolderSafety, AFolderThatCannotBeWrittenIsSaidOnceBeforeAnyCaptureIsRead) {
    tTempFolder dir;
    const std::string folder = dir / "ro";
    fs::create_directories(folder);
    fs::copy_file(Demo, folder + "/a.pcap");
    fs::copy_file(Demo, folder + "/b.pcap");
    ::chmod(dir.Path().c_str(), 0755);
    ::chmod(folder.c_str(), 0555);
    // As root, the program runs as "nobody"; as anybody else the folder's rights hold already.
    std::string as;
    if (::geteuid() == 0) {
        as = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
        if (std::system((as + "test -x " + ShellQuote(MORWICK_EXE) + " -a -r " + ShellQuote(folder + "/a.pcap")).c_str()) != 0)
            GTEST_SKIP() << "cannot run the program as an unprivileged user here";
    }
    const auto run = [&](const std::string& Args) {
        tRunResult result;
        const std::string command = "cd " + ShellQuote(folder) + " && " + as + ShellQuote(MORWICK_EXE) + " " + Args +
                                    " </dev/null 2>&1";
        FILE* pipe = ::popen(command.c_str(), "r");
        char buffer[4096];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.Output.append(buffer, n);
        const int raw = ::pclose(pipe);
        result.Status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        return result;
    };
    const std::string error = "Error: cannot write in folder \"" + folder + "/\": Permission denied\n";

    auto result = run("scan '*.pcap' /l4");
    EXPECT_EQ(WithoutTimes(result.Output), "Scanning 2 files...\n" + error + DoneLine(0, 0, 0, 2, 0));
    EXPECT_EQ(result.Status, 1);
    result = run("scan a.pcap /l4");
    EXPECT_EQ(result.Output, error);
    EXPECT_EQ(result.Status, 1);
    result = run("merge .");
    EXPECT_EQ(result.Output, error);
    EXPECT_EQ(result.Status, 1);
    EXPECT_FALSE(fs::exists(folder + "/.pcapmeta"));
    ::chmod(folder.c_str(), 0755);
}

// Two recursive scans with a merge, started together over one tree of a few hundred
// captures: the folder database written last holds every capture, every time.
TEST(FolderSafety, ConcurrentScansAndMergesOfOneTreeEndWithEveryFile) {
    tTempFolder dir, logs;
    constexpr int Folders = 3, PerFolder = 100;
    for (int f = 0; f < Folders; ++f) {
        const std::string sub = dir / ("day" + std::to_string(f));
        fs::create_directories(sub);
        for (int i = 0; i < PerFolder; ++i) WriteFile(sub + "/c" + std::to_string(i) + ".pcap", MakePcap(1 + i % 7));
    }
    WriteFile(logs / "yes.txt", {'y', '\n'});
    for (int round = 0; round < 3; ++round) {
        for (int f = 0; f < Folders; ++f) fs::remove_all(dir / ("day" + std::to_string(f) + "/.pcapmeta"));
        fs::remove(dir / ".pcapintel.db");
        const pid_t first = StartMorwick(dir.Path(), {"scan", "*.pcap", "/r", "/m", "/l4"}, logs / "1.txt", logs / "yes.txt");
        const pid_t second = StartMorwick(dir.Path(), {"scan", "*.pcap", "/r", "/m", "/l4"}, logs / "2.txt", logs / "yes.txt");
        const int firstStatus = WaitFor(first), secondStatus = WaitFor(second);
        const std::string output = ReadText(logs / "1.txt") + "\n----\n" + ReadText(logs / "2.txt");
        EXPECT_EQ(firstStatus, 0) << output;
        EXPECT_EQ(secondStatus, 0) << output;
        size_t databases = 0;
        for (const auto& e : fs::recursive_directory_iterator(dir.Path()))
            if (e.path().parent_path().filename() == ".pcapmeta" && e.path().extension() == ".db") ++databases;
        EXPECT_EQ(databases, static_cast<size_t>(Folders * PerFolder)) << output;
        EXPECT_EQ(Query(dir / ".pcapintel.db", "SELECT count(*) FROM filelist"),
                  (tRows{{std::to_string(Folders * PerFolder)}}))
            << "round " << round << "\n" << output;
        EXPECT_EQ(FilesNamedWith(dir.Path(), {".part", ".lock", "-journal"}), std::vector<std::string>{});
    }
}

// A scan with a merge meets a capture another process is scanning (the test holds its
// claim, as that process would): the capture is passed over, and the merge waits until its
// database is complete instead of leaving it out.
TEST(FolderSafety, AMergeWaitsForADatabaseAnotherProcessIsWriting) {
    tTempFolder dir, logs;
    for (const char* name : {"a.pcap", "b.pcap", "c.pcap"}) fs::copy_file(Demo, dir / name);
    ASSERT_EQ(RunMorwick(dir.Path(), {"scan", "*.pcap", "/l4"}).Status, 0);
    fs::rename(dir / ".pcapmeta/b.db", logs / "b.db");
    std::optional<morwick::tFileClaim> claim = morwick::tFileClaim::TryClaim(dir / ".pcapmeta/b.db.lock");
    ASSERT_TRUE(claim);

    const pid_t pid = StartMorwick(dir.Path(), {"scan", "*.pcap", "/l4", "/m", "/j=1"}, logs / "out.txt");
    ASSERT_GT(pid, 0);
    bool waiting = false, ended = false;
    int status = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!waiting && !ended && std::chrono::steady_clock::now() < deadline) {
        waiting = ReadText(logs / "out.txt").find("Waiting for") != std::string::npos;
        int raw = 0;
        if (::waitpid(pid, &raw, WNOHANG) == pid) {
            ended = true;
            status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The other process completes its database and lets go of the claim.
    fs::copy_file(logs / "b.db", dir / ".pcapmeta/b.db.part-other");
    fs::rename(dir / ".pcapmeta/b.db.part-other", dir / ".pcapmeta/b.db");
    claim.reset();
    if (!ended) status = WaitFor(pid);
    const std::string output = ReadText(logs / "out.txt");
    EXPECT_TRUE(waiting) << output;
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("File \"b.pcap\" is being scanned by another process, passed over\n"), std::string::npos)
        << output;
    EXPECT_EQ(Query(dir / ".pcapintel.db", "SELECT filename FROM filelist ORDER BY filename"),
              (tRows{{"a.pcap"}, {"b.pcap"}, {"c.pcap"}}))
        << output;
}

// Ctrl+C or SIGTERM on a folder scan of several files at once, while databases are being
// written or captures read: no partial database, journal or claim is left.
TEST(FolderSafety, AnInterruptedScanOfSeveralFilesLeavesNothingBehind) {
    tTempFolder dir, logs;
    for (const char* name : {"a.pcap", "b.pcap", "c.pcap", "d.pcap"})
        WriteFile(dir / name, MakePcapOfManyAddresses(150'000));
    struct tCase {
        int Signal;
        const char* WaitFor;  // the interrupt comes once a file named with this shows up
    };
    for (const tCase& c : {tCase{SIGINT, ".part-"}, tCase{SIGTERM, ".part-"}, tCase{SIGINT, ".lock"}}) {
        fs::remove_all(dir / ".pcapmeta");
        const pid_t pid = StartMorwick(dir.Path(), {"scan", "*.pcap", "/j=2", "/l4"}, logs / "out.txt");
        ASSERT_GT(pid, 0);
        bool sent = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (!sent && std::chrono::steady_clock::now() < deadline) {
            std::error_code ec;
            for (const auto& e : fs::directory_iterator(dir / ".pcapmeta", ec))
                if (!sent && e.path().filename().string().find(c.WaitFor) != std::string::npos) {
                    ::kill(pid, c.Signal);
                    sent = true;
                }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        const int status = WaitFor(pid);
        ASSERT_TRUE(sent) << "no " << c.WaitFor << " file was seen";
        EXPECT_EQ(status, -1) << "the program did not end by the signal " << c.Signal;
        EXPECT_EQ(FilesNamedWith(dir.Path(), {".part", ".lock", "-journal", "-side"}), std::vector<std::string>{})
            << "signal " << c.Signal << " at " << c.WaitFor;
    }
}
