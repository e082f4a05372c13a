#pragma once
// Helpers of the command-line tests: a temporary working folder, running the built
// program in it with its standard output captured, and small pcap files built in code.
#include <sqlite3.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace morwick::testing {

// A fresh folder under the system's temporary folder, removed with its contents at the end.
class tTempFolder {
public:
    tTempFolder() {
        std::string templ = (std::filesystem::temp_directory_path() / "morwick-cli-XXXXXX").string();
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
    int Status = -1;     // exit status
};

// Runs the program in Folder with the given arguments and Input on its standard input
// (empty by default).
inline tRunResult RunMorwick(const std::string& Folder, const std::vector<std::string>& Args,
                             const std::string& Input = "") {
    std::string command = "printf '%s' " + ShellQuote(Input) + " | (cd " + ShellQuote(Folder) + " && " +
                          ShellQuote(MORWICK_EXE);
    for (const auto& a : Args) command += " " + ShellQuote(a);
    command += ")";
    tRunResult result;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.Output.append(buffer, n);
    const int raw = ::pclose(pipe);
    result.Status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return result;
}

using tRows = std::vector<std::vector<std::string>>;

inline std::string LowerName(std::string Name) {
    for (char& c : Name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return Name;
}

// The rows of a query on a database, every column as text ("NULL" for null).
inline tRows Query(const std::string& db, const std::string& sql) {
    tRows rows;
    sqlite3* handle = nullptr;
    if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(handle);
        ADD_FAILURE() << "cannot open " << db;
        return rows;
    }
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(handle, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sqlite3_errmsg(handle) << " in " << sql;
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
    sqlite3_close(handle);
    return rows;
}

// Every table of a meta or folder database with its rows sorted, each row one text, the
// row ids left out and every file id replaced by the file it names (its folder and name,
// or its name alone with WithFolders false). Two databases that hold the same files with
// the same rows compare equal whatever ids their rows got.
inline std::map<std::string, std::vector<std::string>> TableContents(const std::string& db, bool WithFolders = true) {
    std::map<std::string, std::vector<std::string>> tables;
    const std::string fileName = WithFolders ? "f.filepath || f.filename" : "f.filename";
    for (const auto& table : Query(db, "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%'")) {
        const std::string& name = table[0];
        std::string columns;
        bool hasFileId = false;
        for (const auto& column : Query(db, "PRAGMA table_info(\"" + name + "\")")) {
            const std::string lower = [&] {
                std::string l = column[1];
                for (char& c : l) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                return l;
            }();
            if (lower == "id") continue;
            if (lower == "fileid") {
                hasFileId = true;
                continue;
            }
            if (LowerName(name) == "filelist" && lower == "filepath" && !WithFolders) continue;
            columns += (columns.empty() ? "" : " || '|' || ") + std::string("quote(t.\"") + column[1] + "\")";
        }
        if (columns.empty()) columns = "''";
        const std::string sql = hasFileId ? "SELECT " + fileName + " || '|' || " + columns + " FROM \"" + name +
                                                "\" t LEFT JOIN filelist f ON f.id = t.fileid"
                                          : "SELECT " + columns + " FROM \"" + name + "\" t";
        std::vector<std::string>& rows = tables[name];
        for (const auto& row : Query(db, sql)) rows.push_back(row[0]);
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
