// Runs the built program in a temporary folder and checks its console output byte for
// byte and its exit status.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/commandline.h"
#include "cli/scandriver.h"
#include "test_support.h"

using namespace morwick;
using namespace morwick::testing;
namespace fs = std::filesystem;

namespace {

// Printed to standard error ahead of the outcome of a "scan" command run without /l4 or --l4; a
// bare file name with no command, or either switch, leaves it out.
const std::string Warning = std::string(AllLayersWarning) + "\n";

// One run of the program: the name goes into SCOPED_TRACE, the arguments follow the program name,
// and standard output, standard error and exit status must each match exactly.
struct tProgramCase {
    const char* name;
    std::vector<std::string> args;
    std::string output;  // standard output
    std::string errors;  // standard error
    int status;
};

// Follows "unknown option" and "unexpected argument" errors on standard error, but not an
// unrecognized command or a file or folder that is not found.
const std::string UsageHint = "Usage: morwick <command> <filename|path> [options] (\"morwick --help\" tells more)\n";

}  // namespace

// Help wins over everything else: "/h" after an unknown command still prints usage with status 0.
// Switch letters ignore case ("-H", "-L4"), yet a switch in the command position is reported as an
// unknown command. A switch in the file's place still gets the warning and "not found", then a
// hint that options follow the file. "/dx.db" counts as unknown because it lacks the "=".
TEST(Program, MessagesAndExitStatuses) {
    // Taken from UsageText itself, so these cases check that help goes to standard output
    // unchanged, not the wording.
    const std::string usage(UsageText());
    const std::string version = "Morwick version 0.6\nMeta database layout version 1.9\n";
    const std::string notFound = "Error: file not found\n";
    const tProgramCase cases[] = {
        {"no arguments", {}, usage, "", 0},
        {"/h alone", {"/h"}, usage, "", 0},
        {"-h, --help, help", {"--help"}, usage, "", 0},
        {"help as the command", {"help"}, usage, "", 0},
        {"-H after a command", {"scan", "missing.pcap", "-H"}, usage, "", 0},
        {"/h wins over an unknown command", {"Frobnicate", "/h"}, usage, "", 0},
        {"--version", {"--version"}, version, "", 0},
        {"-v", {"scan", "x", "-v"}, version, "", 0},
        {"unknown command as typed", {"Frobnicate"}, "", "Error: command \"Frobnicate\" not recognized\n", 1},
        {"switch in the command position", {"/l4", "scan"}, "", "Error: command \"/l4\" not recognized\n", 1},
        {"scan of a missing file warns first", {"scan", "missing.pcap"}, "", Warning + notFound, 1},
        {"/l4 drops the warning", {"scan", "missing.pcap", "/l4"}, "", notFound, 1},
        {"--l4 as well", {"scan", "missing.pcap", "--l4"}, "", notFound, 1},
        {"switch before the command", {"-L4", "SCAN", "missing.pcap"}, "",
         "Error: command \"-L4\" not recognized\n", 1},
        {"command letter case ignored", {"Scan", "missing.pcap", "-L4"}, "", notFound, 1},
        {"a switch in the file's place", {"scan", "/l4", "f.pcap"}, "",
         Warning + notFound +
             "\"/l4\" stands where the file belongs: options follow the file, as in \"morwick scan "
             "<filename|path> [options]\"\n",
         1},
        {"a second file", {"scan", "a.pcap", "b.pcap"}, "",
         "Error: unexpected argument \"b.pcap\" (a mask is quoted, as in 'captures/*.pcap')\n" + UsageHint, 1},
        {"a switch as the file", {"scan", "/l4"}, "",
         Warning + notFound +
             "\"/l4\" stands where the file belongs: options follow the file, as in \"morwick scan "
             "<filename|path> [options]\"\n",
         1},
        {"unknown switch", {"scan", "missing.pcap", "--recursiv"}, "",
         "Error: unknown option \"--recursiv\"\n" + UsageHint, 1},
        {"a switch abbreviated", {"merge", ".", "/dx.db"}, "", "Error: unknown option \"/dx.db\"\n" + UsageHint, 1},
        {"merge of a missing folder", {"merge", "no-such-folder"}, "",
         "Error: folder \"no-such-folder\" not found\n", 1},
    };
    // A fresh empty folder for each case, so nothing named in the arguments exists and no
    // .pcapmeta folder from an earlier case can change an outcome.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tTempFolder dir;
        const auto result = RunMorwick(dir.Path(), c.args);
        EXPECT_EQ(result.Output, c.output);
        EXPECT_EQ(result.Errors, c.errors);
        EXPECT_EQ(result.Status, c.status);
    }
}

// The option lines are matched whole, including their padding: each switch column is 19 characters
// wide (for example "/d=<filename>" is 13 characters plus 6 spaces), so the descriptions line up.
TEST(Program, UsageTextKeepsItsLinesAndAddsTheNewOnes) {
    const std::string usage(UsageText());
    EXPECT_TRUE(usage.starts_with("Morwick version 0.6\n\nUsage: morwick <command> <filename|path> [options]\n"));
    for (const char* line : {"/r                 recursive scan; merge: take the DBs of sub-folders too\n",
                             "/d=<filename>      set name for merged DB file (default: \".pcapintel.db\")\n",
                             "/j=<n>             folder scan: scan n files at once (default: one per processor)\n",
                             "/y                 merge: overwrite an existing folder DB without asking\n"})
        EXPECT_NE(usage.find(line), std::string::npos) << line;
    // The long forms only need to appear somewhere in the text, not on any particular line.
    for (const char* form : {"--recursive", "--force", "--merge", "--l4", "--db=<filename>", "--jobs=<n>", "--yes",
                             "--help", "--version"})
        EXPECT_NE(usage.find(form), std::string::npos) << form;
    // The usage text ends with an empty line, that is two newlines.
    EXPECT_TRUE(usage.ends_with("\n\n"));
}

// Output the loader cannot place is skipped with one finished line on standard output and exit
// status 1. The three cases differ only in whether the all-layers warning comes first on standard
// error.
TEST(Program, UnknownFormatEndsTheLineAndFails) {
    struct tCase {
        const char* name;
        std::vector<std::string> args;
        std::string before;
    };
    const tCase cases[] = {
        {"bare file name: no warning", {"notes.bin"}, ""},
        {"scan command: warning first", {"scan", "notes.bin"}, Warning},
        {"scan with /l4", {"scan", "notes.bin", "/l4"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tTempFolder dir;
        // Twelve bytes of plain text, which no capture format matches.
        WriteFile(dir / "notes.bin", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n'});
        const auto result = RunMorwick(dir.Path(), c.args);
        EXPECT_EQ(result.Output, "Scanning \"notes.bin\" - unknown file format, skipped\n");
        EXPECT_EQ(result.Errors, c.before);
        EXPECT_EQ(result.Status, 1);
        // The meta folder exists even though no database was stored in it.
        EXPECT_TRUE(fs::is_directory(dir / ".pcapmeta"));
        EXPECT_FALSE(fs::exists(dir / ".pcapmeta/notes.db"));
    }
}

TEST(Program, FileNamesAreCaseSensitive) {
    tTempFolder dir;
    WriteFile(dir / "Notes.bin", {'x', 'y', 'z', 'w'});
    // The lower-cased text names no file on this system, so it is taken as a command.
    auto result = RunMorwick(dir.Path(), {"notes.bin"});
    EXPECT_EQ(result.Errors, "Error: command \"notes.bin\" not recognized\n");
    EXPECT_EQ(result.Status, 1);
    // Named with its exact case, the same file is scanned.
    result = RunMorwick(dir.Path(), {"Notes.bin"});
    EXPECT_EQ(result.Output, "Scanning \"Notes.bin\" - unknown file format, skipped\n");
}

TEST(Program, ShownNameDropsTheCurrentFolder) {
    tTempFolder dir;
    fs::create_directories(dir / "sub");
    WriteFile(dir / "sub/odd.bin", {'a', 'b', 'c', 'd', 'e'});
    // An absolute name inside the working folder is shown relative to it; the database
    // folder goes beside the file.
    const auto result = RunMorwick(dir.Path(), {dir / "sub/odd.bin"});
    // The absolute name is shown relative to the working folder, and the meta folder is made in
    // "sub", beside the file, not in the working folder.
    EXPECT_EQ(result.Output, "Scanning \"sub/odd.bin\" - unknown file format, skipped\n");
    EXPECT_TRUE(fs::is_directory(dir / "sub/.pcapmeta"));
    EXPECT_FALSE(fs::exists(dir / ".pcapmeta"));
}

TEST(Program, DebugLogGoesToTheNamedSilFile) {
    tTempFolder dir;
    WriteFile(dir / "odd.bin", {'a', 'b', 'c', 'd', 'e'});
    // With /smartdebug, an argument ending in ".sil" names the log file. The log is written even
    // when the command is then rejected.
    auto result = RunMorwick(dir.Path(), {"Frobnicate", "trace.sil", "/smartdebug"});
    EXPECT_EQ(result.Errors, "Error: command \"Frobnicate\" not recognized\n");
    ASSERT_TRUE(fs::exists(dir / "trace.sil"));
    EXPECT_GT(fs::file_size(dir / "trace.sil"), 0u);
    EXPECT_FALSE(fs::exists(dir / "morwick-debug.log"));

    // Without a .sil name, the log goes to morwick-debug.log in the working folder. The switch is
    // matched regardless of case.
    result = RunMorwick(dir.Path(), {"odd.bin", "-SmartDebug"});
    EXPECT_EQ(result.Output, "Scanning \"odd.bin\" - unknown file format, skipped\n");
    ASSERT_TRUE(fs::exists(dir / "morwick-debug.log"));
    std::ifstream log(dir / "morwick-debug.log");
    // Reads the whole log into one string.
    const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("Scanning \"odd.bin\""), std::string::npos);

    // Without the switch no log file appears.
    tTempFolder quiet;
    WriteFile(quiet / "odd.bin", {'a', 'b', 'c', 'd', 'e'});
    RunMorwick(quiet.Path(), {"odd.bin"});
    EXPECT_FALSE(fs::exists(quiet / "morwick-debug.log"));
}

namespace {

// A run of n backspace characters.
std::string Backspaces(int n) { return std::string(static_cast<size_t>(n), '\b'); }
// The five backspaces erase the previous "nnn%)"; the percentage is then written right-aligned in
// three places. For example, Update(40) gives five backspaces followed by " 40%)".
std::string Update(int percent) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%3d", percent);
    return Backspaces(5) + digits + "%)";
}
// Six backspaces remove the whole "(nnn%)" group but keep the space before it, so the finished
// terminal line reads like the Stored form.
const std::string Storing = Backspaces(6) + "- storing results to database\n";
// The ending of the line when output is not a terminal: no percentages, and a leading space
// instead of backspaces.
const std::string Stored = " - storing results to database\n";

}  // namespace

TEST(Program, ScanProgressLines) {
    // 60-byte frames: a 24-byte file header and 76 bytes per record, so after frame k the
    // loader has read 24 + 76k of 24 + 76n bytes.
    std::string countUp;
    // Every percentage from 1 to 100 in turn, expected for 100000 frames.
    for (int p = 1; p <= 100; ++p) countUp += Update(p);
    struct tCase {
        int frames;
        std::string updates;
    };
    // The expectations agree with an update after each 1000th frame. With 2500 frames the file is
    // 24 + 76·2500 = 190024 bytes; after frame 1000 the loader has read 76024 bytes (40%), and
    // after frame 2000 it has read 152024 bytes (80%). With 999 frames no update is ever reached.
    const tCase cases[] = {
        {999, ""},
        {2500, Update(40) + Update(80)},
        {100000, countUp},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frames);
        tTempFolder dir;
        WriteFile(dir / "f.pcap", MakePcap(c.frames));
        // On a terminal the percentage is rewritten in place.
        auto result = RunMorwickOnTerminal(dir.Path(), {"scan", "f.pcap", "/l4"});
        EXPECT_EQ(result.Output, "Scanning \"f.pcap\" (  0%)" + c.updates + Storing);
        EXPECT_EQ(result.Status, 0);
        EXPECT_TRUE(fs::is_directory(dir / ".pcapmeta"));
        // Into a file or a pipe: one line once done, no backspaces.
        result = RunMorwick(dir.Path(), {"scan", "f.pcap", "/l4"});
        EXPECT_EQ(result.Output, "Scanning \"f.pcap\"" + Stored);
        EXPECT_EQ(result.Errors, "");
    }
}

// Scanning the same capture again must replace its database rather than add to it.
TEST(Program, ScanReplacesOnlyItsOwnOldDatabase) {
    // The capture's own database is replaced; a file of another kind at its name stays as it
    // is, and the database takes the capture's whole name instead.
    tTempFolder dir;
    WriteFile(dir / "f.pcap", MakePcap(3));
    ASSERT_EQ(RunMorwick(dir.Path(), {"f.pcap"}).Status, 0);
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((dir / ".pcapmeta/f.db").c_str(), &db), SQLITE_OK);
        // A marker row; its absence after the rescan shows the database file was rebuilt.
        sqlite3_exec(db, "INSERT INTO meta (name,value) VALUES ('mark','1');", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    EXPECT_EQ(RunMorwick(dir.Path(), {"f.pcap"}).Output, "Scanning \"f.pcap\"" + Stored);
    EXPECT_TRUE(Query(dir / ".pcapmeta/f.db", "SELECT * FROM meta WHERE name='mark'").empty());
    EXPECT_FALSE(fs::exists(dir / ".pcapmeta/f.pcap.db"));

    // Three bytes that are not an SQLite database now sit at the database's name.
    WriteFile(dir / ".pcapmeta/f.db", {'o', 'l', 'd'});
    const auto result = RunMorwick(dir.Path(), {"f.pcap"});
    EXPECT_EQ(result.Output, "Scanning \"f.pcap\"" + Stored);
    EXPECT_EQ(result.Status, 0);
    // Still the same three bytes: the file was left alone. The new database is named after the
    // capture's whole name, f.pcap.db.
    EXPECT_EQ(fs::file_size(dir / ".pcapmeta/f.db"), 3u);
    EXPECT_EQ(Query(dir / ".pcapmeta/f.pcap.db", "SELECT filename FROM filelist"), (tRows{{"f.pcap"}}));
}

// A loader error goes to standard error with status 1 and no database. When output is not a
// terminal nothing at all is printed to standard output.
TEST(Program, LoaderErrorEndsTheRunOnItsOwnLine) {
    struct tCase {
        const char* name;
        std::vector<uint8_t> bytes;
        std::string message;
    };
    const tCase cases[] = {
        {"pcap header cut short", {0xD4, 0xC3, 0xB2, 0xA1, 2, 0, 4, 0},
         "EInOutError: Error: PCAP file too short (PCAPLoader.readTraceFileheader).\n"},
        {"unsupported version",
         {0xD4, 0xC3, 0xB2, 0xA1, 1, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 1, 0, 0, 0},
         "EInOutError: Error: Unsupported PCAP version (PCAPLoader.readTraceFileheader).\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tTempFolder dir;
        WriteFile(dir / "bad.cap", c.bytes);
        auto result = RunMorwick(dir.Path(), {"bad.cap"});
        EXPECT_EQ(result.Output, "");
        EXPECT_EQ(result.Errors, c.message);
        EXPECT_EQ(result.Status, 1);
        // On a terminal the open progress line is ended first.
        result = RunMorwickOnTerminal(dir.Path(), {"bad.cap"});
        // On a terminal the progress line that was opened is ended with a newline before the error
        // appears, so the message starts on a line of its own.
        EXPECT_EQ(result.Output, "Scanning \"bad.cap\" (  0%)\n");
        EXPECT_EQ(result.Errors, c.message);
        EXPECT_FALSE(fs::exists(dir / ".pcapmeta/bad.db"));
    }
}
