#pragma once
// Helpers of the command-line tests: a temporary working folder, running the built
// program in it with its standard output captured, and small pcap files built in code.
#include <sqlite3.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace morwick::testing {

// A fresh folder under the system's temporary folder, removed with its contents at the end.
class tTempFolder {
public:
    // Below Base: the system's temporary folder by default.
    explicit tTempFolder(const std::string& Base = std::filesystem::temp_directory_path().string()) {
        std::string templ = (std::filesystem::path(Base) / "morwick-cli-XXXXXX").string();
        if (::mkdtemp(templ.data()) == nullptr) std::abort();
        priv_path = templ;
    }
    ~tTempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(priv_path, ec);
    }
    tTempFolder(const tTempFolder&) = delete;
    tTempFolder& operator=(const tTempFolder&) = delete;

    const std::string& Path() const { return priv_path; }
    // Path() + "/" + name.
    std::string operator/(const std::string& name) const { return priv_path + "/" + name; }

private:
    std::string priv_path;
};

inline std::string ShellQuote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'') q += "'\\''";
        else q += c;
    }
    return q + "'";
}

struct tRunResult {
    std::string Output;  // standard output, byte for byte
    std::string Errors;  // standard error, byte for byte
    int Status = -1;     // exit status
};

// Runs the program in Folder with the given arguments and Input on its standard input
// (empty by default), its standard output and error going to pipes (as in a script).
inline tRunResult RunMorwick(const std::string& Folder, const std::vector<std::string>& Args,
                             const std::string& Input = "") {
    char errors[] = "/tmp/morwick-stderr-XXXXXX";
    const int errorsFd = ::mkstemp(errors);
    if (errorsFd >= 0) ::close(errorsFd);
    std::string command = "printf '%s' " + ShellQuote(Input) + " | (cd " + ShellQuote(Folder) + " && " +
                          ShellQuote(MORWICK_EXE);
    for (const auto& a : Args) command += " " + ShellQuote(a);
    command += ") 2>" + ShellQuote(errors);
    tRunResult result;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.Output.append(buffer, n);
    const int raw = ::pclose(pipe);
    result.Status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    std::ifstream in(errors, std::ios::binary);
    result.Errors.assign(std::istreambuf_iterator<char>(in), {});
    ::unlink(errors);
    return result;
}

// As RunMorwick, with standard output on a terminal (a pseudo-terminal that passes the
// bytes as they are), where progress is rewritten in place.
inline tRunResult RunMorwickOnTerminal(const std::string& Folder, const std::vector<std::string>& Args,
                                       const std::string& Input = "") {
    tRunResult result;
    int master = -1, slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        ADD_FAILURE() << "no pseudo-terminal";
        return result;
    }
    struct termios raw {};
    ::tcgetattr(slave, &raw);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);  // no "\r" before each line end
    ::tcsetattr(slave, TCSANOW, &raw);
    char errors[] = "/tmp/morwick-stderr-XXXXXX";
    const int errorsFd = ::mkstemp(errors);
    int input[2];
    if (::pipe(input) != 0) return result;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(slave, STDOUT_FILENO);
        ::dup2(errorsFd, STDERR_FILENO);
        ::dup2(input[0], STDIN_FILENO);
        ::close(master);
        ::close(input[1]);
        if (::chdir(Folder.c_str()) != 0) ::_exit(127);
        std::vector<char*> argv{const_cast<char*>(MORWICK_EXE)};
        for (const auto& a : Args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(MORWICK_EXE, argv.data());
        ::_exit(127);
    }
    ::close(slave);
    ::close(input[0]);
    if (!Input.empty() && ::write(input[1], Input.data(), Input.size()) < 0) ADD_FAILURE() << "input not written";
    ::close(input[1]);
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0) break;  // EIO once the program has closed the terminal
        result.Output.append(buffer, static_cast<size_t>(n));
    }
    ::close(master);
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    ::close(errorsFd);
    std::ifstream in(errors, std::ios::binary);
    result.Errors.assign(std::istreambuf_iterator<char>(in), {});
    ::unlink(errors);
    return result;
}

// Starts the program in Folder with its output going to OutputFile and its standard input
// read from InputFile (nothing by default); the process id.
inline pid_t StartMorwick(const std::string& Folder, const std::vector<std::string>& Args,
                          const std::string& OutputFile, const std::string& InputFile = "/dev/null") {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(Folder.c_str()) != 0) ::_exit(127);
        if (std::freopen(OutputFile.c_str(), "w", stdout) == nullptr) ::_exit(127);
        if (std::freopen(InputFile.c_str(), "r", stdin) == nullptr) ::_exit(127);
        std::vector<char*> argv{const_cast<char*>(MORWICK_EXE)};
        for (const auto& a : Args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(MORWICK_EXE, argv.data());
        ::_exit(127);
    }
    return pid;
}

// The exit status of a started program; -1 when a signal ended it.
inline int WaitFor(pid_t Pid) {
    int status = 0;
    ::waitpid(Pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string ReadText(const std::string& Path) {
    std::ifstream in(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Output with the time of the folder scan's summary line left out (it varies):
// "Folder scan done: ...; 278 frames in 0.1 s" becomes "Folder scan done: ...; 278 frames".
inline std::string WithoutTimes(std::string Output) {
    const std::string start = "Folder scan done: ";
    for (size_t at = Output.find(start); at != std::string::npos; at = Output.find(start, at + 1)) {
        const size_t end = Output.find('\n', at);
        const size_t in = Output.rfind(" in ", end);
        if (end != std::string::npos && in != std::string::npos && in > at) Output.erase(in, end - in);
    }
    return Output;
}

// The summary line of a folder scan without its time.
inline std::string DoneLine(int Scanned, int Current, int Unknown, int Failed, int64_t Frames) {
    return "Folder scan done: " + std::to_string(Scanned) + " scanned, " + std::to_string(Current) +
           " skipped as current, " + std::to_string(Unknown) + " of unknown format, " + std::to_string(Failed) +
           " failed; " + std::to_string(Frames) + " frames\n";
}

using tRows = std::vector<std::vector<std::string>>;

inline std::string LowerName(std::string Name) {
    for (char& c : Name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return Name;
}

// A database opened read-only for a test's queries, every column as text ("NULL" for
// null). One connection serves all the queries of a look at a database.
class tQueryConnection {
public:
    explicit tQueryConnection(const std::string& db) {
        if (sqlite3_open_v2(db.c_str(), &priv_handle, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            sqlite3_close(priv_handle);
            priv_handle = nullptr;
            ADD_FAILURE() << "cannot open " << db;
        }
    }
    ~tQueryConnection() { sqlite3_close(priv_handle); }
    tQueryConnection(const tQueryConnection&) = delete;
    tQueryConnection& operator=(const tQueryConnection&) = delete;

    tRows Rows(const std::string& sql) const {
        tRows rows;
        if (priv_handle == nullptr) return rows;
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(priv_handle, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sqlite3_errmsg(priv_handle) << " in " << sql;
        } else {
            while (sqlite3_step(statement) == SQLITE_ROW) {
                std::vector<std::string>& row = rows.emplace_back();
                for (int i = 0; i < sqlite3_column_count(statement); ++i) {
                    const unsigned char* text = sqlite3_column_text(statement, i);
                    row.emplace_back(text == nullptr ? "NULL" : reinterpret_cast<const char*>(text));
                }
            }
        }
        sqlite3_finalize(statement);
        return rows;
    }

private:
    sqlite3* priv_handle = nullptr;
};

// The rows of one query on a database.
inline tRows Query(const std::string& db, const std::string& sql) { return tQueryConnection(db).Rows(sql); }

// The meta database of File (dir/name.ext): dir/.pcapmeta/name.db when that one names the
// file, else dir/.pcapmeta/name.ext.db, the name a capture takes when another capture named
// alike but for the extension has name.db. The first name when neither is there.
inline std::string MetaDBOf(const std::filesystem::path& File) {
    const std::filesystem::path meta = File.parent_path() / ".pcapmeta";
    const std::string first = (meta / (File.stem().string() + ".db")).string();
    const std::string whole = (meta / (File.filename().string() + ".db")).string();
    if (std::filesystem::exists(first) &&
        Query(first, "SELECT filename FROM filelist") == tRows{{File.filename().string()}})
        return first;
    return std::filesystem::exists(whole) ? whole : first;
}

// How TableContents shows the file a row belongs to.
enum class tRowFiles {
    WithFolders,  // the file's folder and name
    NamesOnly,    // the file's name alone (and the file list without folders)
    LeftOut,      // not at all, nor the file list: a database of one capture set against
                  // the database of the same frames read from a file of another name
};

// Every table of a meta or folder database with its rows sorted, each row one text, the
// row ids left out and every file id replaced by the file it names (as Files says). Two
// databases that hold the same files with the same rows compare equal whatever ids their
// rows got.
using tTableContents = std::map<std::string, std::vector<std::string>>;
inline tTableContents TableContents(const std::string& db, tRowFiles Files = tRowFiles::WithFolders) {
    tTableContents tables;
    const tQueryConnection connection(db);
    const std::string fileName = Files == tRowFiles::WithFolders ? "f.filepath || f.filename" : "f.filename";
    for (const auto& table : connection.Rows("SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%'")) {
        const std::string& name = table[0];
        if (Files == tRowFiles::LeftOut && LowerName(name) == "filelist") continue;
        std::string columns;
        bool hasFileId = false;
        for (const auto& column : connection.Rows("PRAGMA table_info(\"" + name + "\")")) {
            const std::string lower = LowerName(column[1]);
            if (lower == "id") continue;
            if (lower == "fileid") {
                hasFileId = Files != tRowFiles::LeftOut;
                continue;
            }
            if (LowerName(name) == "filelist" && lower == "filepath" && Files != tRowFiles::WithFolders) continue;
            columns += (columns.empty() ? "" : " || '|' || ") + std::string("quote(t.\"") + column[1] + "\")";
        }
        if (columns.empty()) columns = "''";
        const std::string sql = hasFileId ? "SELECT " + fileName + " || '|' || " + columns + " FROM \"" + name +
                                                "\" t LEFT JOIN filelist f ON f.id = t.fileid"
                                          : "SELECT " + columns + " FROM \"" + name + "\" t";
        std::vector<std::string>& rows = tables[name];
        for (const auto& row : connection.Rows(sql)) rows.push_back(row[0]);
        std::sort(rows.begin(), rows.end());
    }
    return tables;
}

// The partial files of a database (its name, ".part" and the writer's tag) lying beside it.
inline std::vector<std::string> PartialFilesOf(const std::string& DBPath) {
    namespace fs = std::filesystem;
    std::vector<std::string> found;
    const fs::path db(DBPath);
    const std::string prefix = db.filename().string() + ".part";
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(db.parent_path(), ec))
        if (e.path().filename().string().starts_with(prefix)) found.push_back(e.path().string());
    return found;
}

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void PutLE32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void PutLE16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

// A little-endian microsecond pcap file (Ethernet) with Frames records of FrameLength
// bytes each, one millisecond apart.
inline std::vector<uint8_t> MakePcap(int Frames, uint32_t FrameLength = 60) {
    std::vector<uint8_t> out;
    out.reserve(24 + static_cast<size_t>(Frames) * (16 + FrameLength));
    PutLE32(out, 0xA1B2C3D4);
    PutLE16(out, 2);
    PutLE16(out, 4);
    PutLE32(out, 0);
    PutLE32(out, 0);
    PutLE32(out, 65535);
    PutLE32(out, 1);
    for (int i = 0; i < Frames; ++i) {
        PutLE32(out, 1600000000u + static_cast<uint32_t>(i / 1000));
        PutLE32(out, static_cast<uint32_t>(i % 1000) * 1000u);
        PutLE32(out, FrameLength);
        PutLE32(out, FrameLength);
        for (uint32_t b = 0; b < FrameLength; ++b) out.push_back(static_cast<uint8_t>(i + b));
    }
    return out;
}

// A capture of Frames frames between ever new MAC addresses: many records, so that its scan
// and the writing of its database take a while.
inline std::vector<uint8_t> MakePcapOfManyAddresses(int Frames) {
    std::vector<uint8_t> capture = MakePcap(Frames);
    for (int i = 0; i < Frames; ++i) {
        uint8_t* frame = capture.data() + 24 + static_cast<size_t>(i) * (16 + 60) + 16;
        for (int side = 0; side < 2; ++side) {
            uint8_t* mac = frame + 6 * side;
            mac[0] = 0x02;
            mac[1] = static_cast<uint8_t>(side);
            for (int b = 0; b < 4; ++b) mac[2 + b] = static_cast<uint8_t>(i >> (8 * b));
        }
    }
    return capture;
}

}  // namespace morwick::testing
