/*
 * Answers file system questions through POSIX calls (stat, statx, mkdir, open, unlink) and builds
 * and splits '/'-delimited paths as plain text. The query functions report failure as false, -1 or
 * an error text rather than throwing. The times they return are shifted to local wall-clock
 * milliseconds by UnixTimeToLocalMs. The path helpers share the two hidden index functions that
 * find where the file name and its extension start.
 */
#include "platform/filesystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>

namespace morwick {
namespace {

// Index where the file-name part begins: one past the last delimiter, or 0 without one, so
// "a/b.txt" gives 2.
size_t FileNameStart(std::string_view path) {
    const size_t pos = path.rfind(PathDelimiter);
    return pos == std::string_view::npos ? 0 : pos + 1;
}

// Position of the extension's dot within path, npos when the file name has none.
size_t ExtensionDot(std::string_view path) {
    const size_t pos = path.rfind('.');
    // A dot before the file-name start belongs to a folder name, so "v1.2/readme" has no
    // extension.
    if (pos == std::string_view::npos || pos < FileNameStart(path)) return std::string_view::npos;
    return pos;
}

}  // namespace

bool FileExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int64_t GetFileSize(const std::string& path) {
    struct stat st {};
    // An empty path, a failed stat and a folder all give -1, so 0 always means an existing empty
    // file.
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return -1;
    return static_cast<int64_t>(st.st_size);
}

int64_t UnixTimeToLocalMs(int64_t seconds, int64_t nanoseconds) {
    const time_t t = static_cast<time_t>(seconds);
    struct tm local {};
    int64_t offset = 0;
    // tm_gmtoff is the local offset east of UTC in seconds at that instant, daylight saving
    // included. If localtime_r fails, the offset stays 0 and the result is plain UTC. Example:
    // seconds 1000 and nanoseconds 500,000,000 at UTC+2 give (1000+7200)*1000+500 = 8,200,500.
    if (::localtime_r(&t, &local) != nullptr) offset = local.tm_gmtoff;
    return (seconds + offset) * 1000 + nanoseconds / 1'000'000;
}

int64_t LocalNowMs() {
    struct timespec ts {};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return UnixTimeToLocalMs(ts.tv_sec, ts.tv_nsec);
}

bool GetLocalFileTimes(const std::string& path, tLocalFileTimes& out) {
    struct statx sx {};
    if (path.empty() ||
        ::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
        return false;
    const auto local = [](const struct statx_timestamp& ts) {
        return UnixTimeToLocalMs(ts.tv_sec, ts.tv_nsec);
    };
    // Not every file system records a birth time; the status change is the nearest stand-in.
    out.Created = (sx.stx_mask & STATX_BTIME) ? local(sx.stx_btime) : local(sx.stx_ctime);
    out.Modified = local(sx.stx_mtime);
    out.Accessed = local(sx.stx_atime);
    return true;
}

bool ForceDirectories(const std::string& path) { return ForceDirectoriesProblem(path).empty(); }

std::string ForceDirectoriesProblem(const std::string& path) {
    // An empty path is reported with the text of ENOENT.
    if (path.empty()) return std::strerror(ENOENT);
    if (DirectoryExists(path)) return {};
    std::string partial;
    partial.reserve(path.size());
    // The loop runs one step past the end so the whole path is made even without a trailing
    // delimiter. For "/a/b" it makes "/a" and then "/a/b"; the empty prefix before the leading
    // delimiter is skipped.
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == PathDelimiter) {
            if (!partial.empty() && !DirectoryExists(partial)) {
                // EEXIST passes because another thread or process may make the same folder between
                // the check and mkdir. The mode 0777 is narrowed by the umask.
                if (::mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST) return std::strerror(errno);
            }
        }
        if (i < path.size()) partial.push_back(path[i]);
    }
    // A file in the way makes mkdir report EEXIST, which passes above; this final check turns that
    // case into ENOTDIR.
    return DirectoryExists(path) ? std::string() : std::string(std::strerror(ENOTDIR));
}

std::string FolderWriteProblem(const std::string& folder) {
    static std::atomic<unsigned> probes{0};
    // The process id and the per-process counter keep the probes of concurrent threads and
    // processes apart.
    const std::string probe = IncludeTrailingPathDelimiter(folder) + ".morwick-probe-" +
                              std::to_string(::getpid()) + "-" + std::to_string(probes++);
    // O_EXCL makes open fail rather than reuse a file of that name, so no existing file is
    // truncated or unlinked.
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return std::strerror(errno);
    ::close(fd);
    ::unlink(probe.c_str());
    return {};
}

bool DeleteFile(const std::string& path) {
    return !path.empty() && ::unlink(path.c_str()) == 0;
}

bool RenameFile(const std::string& from, const std::string& to) {
    return !from.empty() && !to.empty() && std::rename(from.c_str(), to.c_str()) == 0;
}

std::string GetCurrentDir() {
    // getcwd with a null buffer and size 0 allocates a buffer of the needed size, which std::free
    // releases through the unique_ptr.
    std::unique_ptr<char, void (*)(void*)> cwd(::getcwd(nullptr, 0), std::free);
    if (!cwd) return {};
    return IncludeTrailingPathDelimiter(cwd.get());
}

std::string IncludeTrailingPathDelimiter(std::string_view path) {
    std::string result(path);
    if (!result.empty() && result.back() != PathDelimiter) result.push_back(PathDelimiter);
    return result;
}

std::string ExpandFileName(std::string_view path) {
    if (path.empty()) return {};
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(path), ec);
    // When the absolute form cannot be built, the path comes back as given.
    if (ec) return std::string(path);
    return absolute.lexically_normal().string();
}

std::string ExtractFilePath(std::string_view path) {
    return std::string(path.substr(0, FileNameStart(path)));
}

std::string ExtractFileName(std::string_view path) {
    return std::string(path.substr(FileNameStart(path)));
}

std::string ExtractFileExt(std::string_view path) {
    const size_t dot = ExtensionDot(path);
    return dot == std::string_view::npos ? std::string() : std::string(path.substr(dot));
}

std::string ChangeFileExt(std::string_view path, std::string_view ext) {
    const size_t dot = ExtensionDot(path);
    // Without a dot the whole path is kept, so "a/b" with ".txt" gives "a/b.txt"; "a/b.log" gives
    // the same.
    std::string result(path.substr(0, dot == std::string_view::npos ? path.size() : dot));
    result.append(ext);
    return result;
}

std::string LowerCase(std::string_view text) {
    std::string result(text);
    for (char& c : result)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return result;
}

}  // namespace morwick
