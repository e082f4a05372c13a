/*
 * Turns the command line into a tRunOptions by matching each argument against a table of switch
 * forms: short names after "/" or "-" with letter case ignored, long names after "--" matched
 * exactly. ReadRunOptions walks the arguments in order, taking help and version anywhere, then the
 * command, then an optional file argument, then switches, and keeps only the first error it meets.
 * JobsOf and MemoryOf then turn the texts given to /j and /memory into numbers, with -1 for an
 * invalid text.
 */
#include "cli/options.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "platform/filesystem.h"

namespace morwick {
namespace {

// One row per switch: its short name (after "/" or "-", letter case ignored), its long
// name (after "--"), and the field it sets: a flag, or a value with the flag that says it
// was given.
struct tSwitchForm {
    std::string_view Short;
    std::string_view Long;
    // Set whenever the switch appears; for a switch with a value it only records that the switch
    // was given, even when no value follows.
    bool tRunOptions::*Flag;
    // nullptr for a plain flag; giving such a switch a value is an error.
    std::string tRunOptions::*Value = nullptr;
};

constexpr tSwitchForm SwitchForms[] = {
    {"r", "recursive", &tRunOptions::Recursive},
    {"f", "force", &tRunOptions::Force},
    {"m", "merge", &tRunOptions::MergeAfter},
    {"l4", "l4", &tRunOptions::UpToLayer4},
    {"y", "yes", &tRunOptions::Yes},
    {"h", "help", &tRunOptions::Help},
    {"v", "version", &tRunOptions::Version},
    {"smartdebug", "smartdebug", &tRunOptions::SmartDebug},
    {"d", "db", &tRunOptions::MergedDBNameGiven, &tRunOptions::MergedDBName},
    {"j", "jobs", &tRunOptions::JobsGiven, &tRunOptions::JobsText},
    {"memory", "memory", &tRunOptions::MemoryGiven, &tRunOptions::MemoryText},
};

// A switch argument taken apart: its form, and the value written into it (after "=" or
// ":"), if any.
struct tSwitchUse {
    const tSwitchForm* Form = nullptr;
    std::optional<std::string> InlineValue;
};

std::optional<tSwitchUse> KnownSwitch(std::string_view Arg) {
    std::string_view name;
    bool isLong = false;
    // "--" alone fails the size test and falls to the short branch with the name "-", which
    // matches no form.
    if (Arg.size() > 2 && Arg.starts_with("--")) {
        name = Arg.substr(2);
        isLong = true;
    } else if (Arg.size() > 1 && (Arg.front() == '/' || Arg.front() == '-')) {
        name = Arg.substr(1);
    } else {
        return std::nullopt;
    }
    std::optional<std::string> value;
    // A value follows "=" (and, in the short forms, ":" too).
    const size_t separator = name.find_first_of(isLong ? "=" : "=:");
    if (separator != std::string_view::npos) {
        value = std::string(name.substr(separator + 1));
        name = name.substr(0, separator);
    }
    const std::string lower = LowerCase(name);
    for (const tSwitchForm& form : SwitchForms)
        if (isLong ? name == form.Long : lower == form.Short) return tSwitchUse{&form, value};
    return std::nullopt;
}

bool IsHelpOrVersion(std::string_view Arg) {
    const std::optional<tSwitchUse> use = KnownSwitch(Arg);
    // A help or version switch with a value is not taken here; past the positional arguments, the
    // switch loop reports it as taking no value.
    return use && !use->InlineValue && (use->Form->Flag == &tRunOptions::Help || use->Form->Flag == &tRunOptions::Version);
}

bool LooksLikeSwitch(std::string_view Arg) { return !Arg.empty() && (Arg.front() == '/' || Arg.front() == '-'); }

bool IsCommand(std::string_view Arg) {
    const std::string lower = LowerCase(Arg);
    return lower == "scan" || lower == "merge" || lower == "help";
}

}  // namespace

tRunOptions ReadRunOptions(const tCommandLine& CommandLine) {
    tRunOptions options;
    const int count = CommandLine.Count();
    // A bare capture file in the command's place scans it: the switches follow it directly.
    const std::string& first = CommandLine.Param(1);
    // "morwick a.pcap /r" with an existing a.pcap gives 1, so "/r" is read as a switch; "morwick
    // scan a.pcap /r" gives 2, so a.pcap is the file argument.
    const int positionals = !IsCommand(first) && FileExists(first) ? 1 : 2;
    for (int i = 1; i <= count; ++i) {
        const std::string& arg = CommandLine.Param(i);
        // Checked before the position, so "/h" in the command's place sets Help instead of
        // becoming the command.
        if (IsHelpOrVersion(arg)) {
            (KnownSwitch(arg)->Form->Flag == &tRunOptions::Help ? options.Help : options.Version) = true;
            continue;
        }
        if (i == 1) {
            options.Command = arg;
            if (LowerCase(arg) == "help") options.Help = true;
            continue;
        }
        if (i <= positionals) {
            options.FileArgument = arg;
            continue;
        }
        const std::optional<tSwitchUse> use = KnownSwitch(arg);
        if (!use) {
            if (options.Error.empty())
                options.Error = LooksLikeSwitch(arg) ? fmt::format("Error: unknown option \"{}\"", arg)
                                                     : fmt::format("Error: unexpected argument \"{}\" (a mask is "
                                                                   "quoted, as in 'captures/*.pcap')",
                                                                   arg);
            continue;
        }
        // Set before the value is read, so a trailing "/j" sets JobsGiven with an empty JobsText,
        // which JobsOf rejects.
        options.*(use->Form->Flag) = true;
        if (use->Form->Value == nullptr) {
            if (use->InlineValue && options.Error.empty())
                options.Error = fmt::format("Error: option \"{}\" takes no value", arg);
            continue;
        }
        if (use->InlineValue) {
            options.*(use->Form->Value) = *use->InlineValue;
        } else if (i < count && !KnownSwitch(CommandLine.Param(i + 1))) {
            // The next argument, unless it is a switch itself: "/d x.db", "--db /data/all.db".
            options.*(use->Form->Value) = CommandLine.Param(++i);
        }
    }
    return options;
}

bool IsKnownSwitch(std::string_view Arg) { return KnownSwitch(Arg).has_value(); }

int32_t JobsOf(const tRunOptions& Options) {
    if (!Options.JobsGiven) return 0;
    const std::string& value = Options.JobsText;
    // At most four digits keep stoi in range; "0" is rejected like any other non-positive count,
    // while an absent switch gives 0.
    if (value.empty() || value.size() > 4 || !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return -1;
    const int32_t jobs = std::stoi(value);
    return jobs >= 1 ? jobs : -1;
}

int64_t MemoryOf(const tRunOptions& Options) {
    if (!Options.MemoryGiven) return 0;
    std::string text = LowerCase(Options.MemoryText);
    // "ib" is tried before "b", so "4GiB" becomes "4g"; a lone "b" fails the size test, stays, and
    // is rejected below.
    for (std::string_view unit : {"ib", "b"})
        if (text.size() > unit.size() && text.ends_with(unit)) {
            text.resize(text.size() - unit.size());
            break;
        }
    double scale = 1;
    if (!text.empty()) {
        const size_t at = std::string_view("kmgt").find(text.back());
        if (at != std::string_view::npos) {
            // The position in "kmgt" picks the power: "m" is at index 1, so the scale is 1 << 20.
            scale = static_cast<double>(int64_t{1} << (10 * (at + 1)));
            text.pop_back();
        }
    }
    // Digits with at most one point: no signs, blanks or exponents.
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos ||
        std::count(text.begin(), text.end(), '.') > 1 || text == ".")
        return -1;
    const double bytes = std::stod(text) * scale;
    // "1.5g" gives 1.5 × 2^30 = 1610612736 bytes; anything below MinScanMemory or above 9.0e18,
    // which stays under the int64_t limit, is rejected.
    if (!(bytes >= static_cast<double>(MinScanMemory)) || bytes > 9.0e18) return -1;
    return static_cast<int64_t>(bytes);
}

}  // namespace morwick
