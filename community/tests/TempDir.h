// A fresh directory per test, removed afterwards.
#pragma once

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace zv::test {

// Each instance owns one directory under the system temp path; copying is deleted so that only one
// destructor ever removes it.
class TempDir {
  public:
    TempDir() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The name joins the process id and the current test's name, so the constructor must run
        // inside a test. Parameterized test names hold a '/', for example "Format/0", which
        // becomes '_' so the name stays one path component.
        std::string name = std::string("zv_community_") + std::to_string(::getpid()) + "_" + info->name();
        for (char& c : name) {
            if (c == '/') {
                c = '_';
            }
        }
        m_path = std::filesystem::temp_directory_path() / name;
        // Clears whatever an earlier run with the same pid and test name left behind.
        std::filesystem::remove_all(m_path);
        std::filesystem::create_directories(m_path);
    }
    ~TempDir() {
        // The error_code overload keeps a failing removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }

    // Creates any parent directories, then fills the file with `bytes` 'x' characters. For
    // example, writeFile("a/b.bin", 3) makes a/ and writes "xxx".
    std::filesystem::path writeFile(const std::filesystem::path& relative, std::size_t bytes) const {
        const std::filesystem::path file = m_path / relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream out(file, std::ios::binary);
        out << std::string(bytes, 'x');
        return file;
    }

  private:
    std::filesystem::path m_path;
};

} // namespace zv::test
