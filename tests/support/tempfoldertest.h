#pragma once
// A test fixture with a fresh temporary folder of its own, removed with its contents at
// the end, and a way to write files into it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace morwick::test {

class tTempFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "morwick-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    // Writes Bytes as the file Name of the folder; its path.
    std::string Write(const std::string& Name, const std::vector<uint8_t>& Bytes) {
        const std::string path = (dir / Name).string();
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
        return path;
    }
    std::filesystem::path dir;
};

}  // namespace morwick::test
