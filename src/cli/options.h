#pragma once
// What the command line asks for: the command, the file or folder, and the switches.
// The command and the file are the first two arguments and never switches (so "/data/x"
// there is a path). A switch is known only in its full forms: "/r", "-r" or "-R" (letter
// case ignored), or the GNU long form "--recursive"; a value switch takes its value after
// "=" or ":", or as the next argument ("/d=x.db", "/d:x.db", "/d x.db", "--db=x.db",
// "--db x.db"). Any other argument that starts with "-" or "/" is an error naming it.
#include <cstdint>
#include <string>
#include <string_view>

#include "cli/commandline.h"

namespace morwick {

struct tRunOptions {
    std::string Command;       // the first argument as typed
    std::string FileArgument;  // the second one
    bool Help = false;         // /h, -h, --help, or the command "help"
    bool Version = false;      // --version, -v
    bool SmartDebug = false;   // smartdebug
    bool Recursive = false;    // /r, --recursive
    bool Force = false;        // /f, --force
    bool MergeAfter = false;   // /m, --merge
    bool UpToLayer4 = false;   // /l4, --l4
    bool Yes = false;          // /y, --yes: overwrite an existing folder database without asking
    bool MergedDBNameGiven = false;
    std::string MergedDBName;  // /d, --db: the folder database's name or path ("" for the default)
    bool JobsGiven = false;
    std::string JobsText;      // /j, --jobs: files scanned at once, as given
    bool MemoryGiven = false;
    std::string MemoryText;    // --memory: the memory a scan's records may take, as given
    // The error line for what could not be read ("" when all could): an unknown switch, an
    // argument where none is taken.
    std::string Error;
};

// Reads the command line. The command "help" and the help and version switches are known
// anywhere, also in the first two places.
tRunOptions ReadRunOptions(const tCommandLine& CommandLine);

// Whether an argument is one of the switch forms.
bool IsKnownSwitch(std::string_view Arg);

// The number of files to scan at once: 0 when not given, -1 when not a number from 1 to 9999.
int32_t JobsOf(const tRunOptions& Options);

// The memory a scan's records may take, in bytes: 0 when not given, -1 when not a size
// ("512M", "4G", "1.5G", "100000"; suffixes K, M, G, T count in units of 1024, letter case
// and a trailing "B" or "iB" ignored; at least 4K).
int64_t MemoryOf(const tRunOptions& Options);
inline constexpr int64_t MinScanMemory = int64_t{4} << 10;
inline constexpr std::string_view MemorySwitchError =
    "Error: --memory needs a size of at least 4K, such as 512M or 4G";

}  // namespace morwick
