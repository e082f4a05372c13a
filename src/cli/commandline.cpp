/*
 * Collects the arguments without the program name, returns positional arguments counted from 1,
 * and finds plain and value switches, which are arguments starting with "/" or "-" whose names are
 * compared without regard to case. The usage and version texts for the console also live here.
 * Callers build a tCommandLine once and then query it; lookups only read the stored list.
 */
#include "cli/commandline.h"

#include <fmt/format.h>

#include "platform/console.h"
#include "storage/schema.h"
#include "platform/filesystem.h"

namespace morwick {
namespace {

// The size test comes first, so strings of different lengths are never lowered.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && LowerCase(a) == LowerCase(b);
}

}  // namespace

tCommandLine::tCommandLine(int argc, const char* const* argv) {
    // Starting at 1 leaves out argv[0], so Param(1) is the first argument the user typed.
    for (int i = 1; i < argc; ++i) priv_args.emplace_back(argv[i]);
}

const std::string& tCommandLine::Param(int index) const {
    // The static empty string gives every out-of-range index, including 0 and negatives, a
    // reference that outlives the call.
    static const std::string empty;
    if (index < 1 || index > Count()) return empty;
    return priv_args[static_cast<size_t>(index - 1)];
}

bool tCommandLine::IsSwitch(std::string_view arg) {
    // A lone "-" counts as a switch, and an empty argument never does.
    return !arg.empty() && (arg.front() == '/' || arg.front() == '-');
}

bool tCommandLine::FindSwitch(std::string_view name) const {
    for (const std::string& arg : priv_args)
        if (IsSwitch(arg) && EqualsIgnoreCase(std::string_view(arg).substr(1), name)) return true;
    return false;
}

bool tCommandLine::FindValueSwitch(std::string_view name, std::string& value) const {
    value.clear();
    for (size_t i = 0; i < priv_args.size(); ++i) {
        const std::string_view arg = priv_args[i];
        // This is a prefix match: for name "d", both "/d" and "/db" match, because only the first
        // name.size() characters are compared.
        if (!IsSwitch(arg) || arg.size() < 1 + name.size() ||
            !EqualsIgnoreCase(arg.substr(1, name.size()), name))
            continue;
        if (arg.size() > 1 + name.size()) {
            std::string_view rest = arg.substr(1 + name.size());
            // For name "j", both "/j:4" and "/j4" give "4"; only a colon is removed.
            if (rest.front() == ':') rest.remove_prefix(1);
            value.assign(rest);
        } else if (i + 1 < priv_args.size() && !IsSwitch(priv_args[i + 1])) {
            value = priv_args[i + 1];
        }
        // The first matching argument decides; later repeats of the switch are ignored.
        return true;
    }
    return false;
}

std::string_view UsageText() {
    return "Morwick version 0.6\n"  // ProgramVersion
           "\n"
           "Usage: morwick <command> <filename|path> [options]\n"
           "\n"
           "Commands\n"
           "scan     scan trace files into conversation db. Files with exiting, current\n"
           "         db files will be skipped by default for path scans\n"
           "merge    merges per file DBs into the folder DB\n"
           "\n"
           "Options\n"
           "/r                 recursive scan; merge: take the DBs of sub-folders too\n"
           "/f                 force scan, overwriting existing DB files\n"
           "/m                 merge after complete scan\n"
           "/l4                Scan up to layer 4 only\n"
           "/d=<filename>      set name for merged DB file (default: \".pcapintel.db\")\n"
           "/j=<n>             folder scan: scan n files at once (default: one per processor)\n"
           "--memory=<size>    memory for a scan's records (default: a quarter of the\n"
           "                   machine's); more is scanned in parts, one pass each\n"
           "/y                 merge: overwrite an existing folder DB without asking\n"
           "-h, --help         this text; --version: the program's and the DB layout's version\n"
           "\n"
           "Options follow the file; \"-\" may stand for \"/\". Long forms: --recursive, --force,\n"
           "--merge, --l4, --db=<filename>, --jobs=<n>, --memory=<size>, --yes. Progress and\n"
           "results go to standard output, errors and warnings to standard error.\n"
           "\n";
}

std::string VersionText() {
    return fmt::format("Morwick version {}\nMeta database layout version {}", ProgramVersion, IntelDBVersion);
}

void printUsage() {
    ConsoleWrite(UsageText());
    ConsoleFlush();
}

}  // namespace morwick
