// Reading the command line: the command and the file are never switches, switches are
// known in their full short and long forms only, values follow "=", ":" or stand next.
#include "cli/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace morwick;

namespace {

// Each case lists only its words; Read turns them into a tCommandLine and returns what
// ReadRunOptions makes of it.
tRunOptions Read(const std::vector<std::string>& Args) { return ReadRunOptions(tCommandLine(Args)); }

}  // namespace

TEST(RunOptions, CommandAndFileAreNeverSwitches) {
    struct tCase {
        std::vector<std::string> args;
        std::string command, file;
    };
    // The first word is always the command and the second the file, whatever they look like. So
    // "/m" after merge is the file, not the merge switch, and MergedDBNameGiven stays false. "/r"
    // can even be the command. With one word, the file is empty.
    const tCase cases[] = {
        {{"merge", "/dev/shm/caps"}, "merge", "/dev/shm/caps"},
        {{"scan", "/data/caps/*.pcap"}, "scan", "/data/caps/*.pcap"},
        {{"scan", "/r/x.pcap"}, "scan", "/r/x.pcap"},
        {{"merge", "/m"}, "merge", "/m"},
        {{"scan", "/j/x.pcap"}, "scan", "/j/x.pcap"},
        {{"scan", "/l4", "f.pcap"}, "scan", "/l4"},  // a switch in the file's place is the file
        {{"/r", "scan"}, "/r", "scan"},
        {{"merge"}, "merge", ""},
    };
    for (const auto& c : cases) {
        // PrintToString prints the whole argument list, so a failing case names itself in the test
        // output.
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const tRunOptions options = Read(c.args);
        EXPECT_EQ(options.Command, c.command);
        EXPECT_EQ(options.FileArgument, c.file);
        EXPECT_FALSE(options.Recursive);
        EXPECT_FALSE(options.MergedDBNameGiven);
    }
    // The switches of the scan above stay switches after the file.
    const tRunOptions options = Read({"scan", "f.pcap", "f.pcap"});
    // The second "f.pcap" stands where only switches may follow, so it is reported as unexpected,
    // with a hint to quote masks.
    EXPECT_EQ(options.Error, "Error: unexpected argument \"f.pcap\" (a mask is quoted, as in 'captures/*.pcap')");
}

TEST(RunOptions, ShortAndLongFormsSetTheSameOption) {
    struct tCase {
        std::vector<std::string> forms;
        // A pointer to a bool member lets one loop check every flag; the loop reads the member it
        // names through options.*c.flag.
        bool tRunOptions::*flag;
    };
    // Short forms are accepted after "/" or "-" in the cases listed here, while long forms are
    // lower case only: "--R" is refused below.
    const tCase cases[] = {
        {{"/r", "-r", "/R", "-R", "--recursive"}, &tRunOptions::Recursive},
        {{"/f", "-F", "--force"}, &tRunOptions::Force},
        {{"/m", "-M", "--merge"}, &tRunOptions::MergeAfter},
        {{"/l4", "-L4", "--l4"}, &tRunOptions::UpToLayer4},
        {{"/y", "-Y", "--yes"}, &tRunOptions::Yes},
        {{"/h", "-H", "--help"}, &tRunOptions::Help},
        {{"-v", "/V", "--version"}, &tRunOptions::Version},
        {{"-smartdebug", "/SmartDebug", "--smartdebug"}, &tRunOptions::SmartDebug},
    };
    for (const auto& c : cases)
        for (const std::string& form : c.forms) {
            SCOPED_TRACE(form);
            // Each form goes after the command and the file, since in the file's place it would be
            // read as the file.
            const tRunOptions options = Read({"scan", "f.pcap", form});
            EXPECT_TRUE(options.*c.flag);
            EXPECT_EQ(options.Error, "");
        }
}

TEST(RunOptions, ValuesOfTheDatabaseNameAndTheJobs) {
    struct tCase {
        std::vector<std::string> args;
        std::string name, jobs, error;
    };
    // A value may follow "=" or ":" inside the switch or stand as the next word. A next word that
    // is itself a switch is not taken, leaving the name empty with no error. In "/d=:x.db" only
    // the "=" is dropped, giving ":x.db".
    const tCase cases[] = {
        {{"merge", "f", "/d=x.db"}, "x.db", "", ""},
        {{"merge", "f", "/d:x.db"}, "x.db", "", ""},
        {{"merge", "f", "-D", "x.db"}, "x.db", "", ""},
        {{"merge", "f", "--db=x.db"}, "x.db", "", ""},
        {{"merge", "f", "--db", "/data/merged/all.db"}, "/data/merged/all.db", "", ""},
        {{"merge", "f", "/d=/data/merged/all.db"}, "/data/merged/all.db", "", ""},
        {{"merge", "f", "/d", "/r"}, "", "", ""},  // a switch is no value
        {{"merge", "f", "/d"}, "", "", ""},
        {{"merge", "f", "/d=:x.db"}, ":x.db", "", ""},  // one separator only is dropped
        {{"scan", "f/*", "/j=4"}, "", "4", ""},
        {{"scan", "f/*", "--jobs=2"}, "", "2", ""},
        {{"scan", "f/*", "-j", "3"}, "", "3", ""},
        {{"merge", "f", "/dname.db"}, "", "", "Error: unknown option \"/dname.db\""},
        {{"merge", "f", "/data/x"}, "", "", "Error: unknown option \"/data/x\""},
        {{"scan", "f", "--l4=1"}, "", "", "Error: option \"--l4=1\" takes no value"},
        {{"scan", "f", "--recursiv"}, "", "", "Error: unknown option \"--recursiv\""},
        {{"scan", "f", "-"}, "", "", "Error: unknown option \"-\""},
        {{"scan", "f", "--R"}, "", "", "Error: unknown option \"--R\""},  // long forms are lower case
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const tRunOptions options = Read(c.args);
        // MergedDBName and JobsText keep the raw text; JobsOf converts the jobs text afterwards.
        EXPECT_EQ(options.MergedDBName, c.name);
        EXPECT_EQ(options.JobsText, c.jobs);
        EXPECT_EQ(options.Error, c.error);
    }
    // JobsOf yields 0 when no /j is given, and -1 for zero, a non-number or a missing value. So 0
    // means the default and -1 means refused.
    EXPECT_EQ(JobsOf(Read({"scan", "f/*", "/j=12"})), 12);
    EXPECT_EQ(JobsOf(Read({"scan", "f/*"})), 0);
    EXPECT_EQ(JobsOf(Read({"scan", "f/*", "/j=0"})), -1);
    EXPECT_EQ(JobsOf(Read({"scan", "f/*", "/j=x"})), -1);
    EXPECT_EQ(JobsOf(Read({"scan", "f/*", "/j"})), -1);
}

// The memory switch takes sizes as people write them; what is no size, or less than 4K,
// is refused (-1): a size without its unit ("4" for 4G) must not split a scan into
// thousands of passes.
TEST(RunOptions, MemoryTakesSizesWithUnits) {
    struct Case {
        std::vector<std::string> args;
        int64_t bytes;
    };
    // Units are binary: "1.5g" is 1.5 × 2^30 = 3 × 2^29, and "64kb" is 64 × 1024. A bare "100000"
    // counts as bytes and passes the 4K floor, while "3K" is 3072 and is refused. Exponents, two
    // dots, a space before the unit, negatives and a size too big for int64 ("99999999999T") all
    // give -1. No switch gives 0.
    const Case cases[] = {
        {{"scan", "f.pcap"}, 0},
        {{"scan", "f.pcap", "--memory=4G"}, int64_t{4} << 30},
        {{"scan", "f.pcap", "--memory", "512M"}, int64_t{512} << 20},
        {{"scan", "f.pcap", "/memory:1.5g"}, int64_t{3} << 29},
        {{"scan", "f.pcap", "--memory=2GiB"}, int64_t{2} << 30},
        {{"scan", "f.pcap", "--memory=64kb"}, int64_t{64} << 10},
        {{"scan", "f.pcap", "--memory=1T"}, int64_t{1} << 40},
        {{"scan", "f.pcap", "--memory=100000"}, 100000},
        {{"scan", "f.pcap", "--memory=3K"}, -1},
        {{"scan", "f.pcap", "--memory=4k"}, 4096},
        {{"scan", "f.pcap", "--memory=0"}, -1},
        {{"scan", "f.pcap", "--memory=-1G"}, -1},
        {{"scan", "f.pcap", "--memory=1e9"}, -1},
        {{"scan", "f.pcap", "--memory=1.2.3G"}, -1},
        {{"scan", "f.pcap", "--memory=G"}, -1},
        {{"scan", "f.pcap", "--memory=4 G"}, -1},
        {{"scan", "f.pcap", "--memory=99999999999T"}, -1},
    };
    for (const Case& c : cases) {
        // In every case but the first the last word carries the memory value, so the trace names
        // the value under test.
        SCOPED_TRACE(c.args.back());
        EXPECT_EQ(MemoryOf(Read(c.args)), c.bytes);
    }
}

TEST(RunOptions, HelpAndVersionAnywhere) {
    // Help is recognised as a switch or as the command word "help" in either case shown. Help and
    // Version are set whether they come first, after the command or after the file.
    EXPECT_TRUE(Read({"--help"}).Help);
    EXPECT_TRUE(Read({"help"}).Help);
    EXPECT_TRUE(Read({"HELP"}).Help);
    EXPECT_TRUE(Read({"-h"}).Help);
    EXPECT_TRUE(Read({"scan", "-h"}).Help);
    EXPECT_TRUE(Read({"--version"}).Version);
    EXPECT_TRUE(Read({"scan", "f", "-v"}).Version);
}
