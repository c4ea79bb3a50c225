// A tesk.ini path in a fresh temporary directory that disappears with the fixture.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace zv::test {

class TempIni {
  public:
    TempIni() {
        // mkdtemp replaces the X's in the string's own buffer and creates the directory, so
        // pattern then holds the real path.
        std::string pattern = (std::filesystem::temp_directory_path() / "zv-hosts-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) {
            m_dir = pattern;
        }
    }
    ~TempIni() {
        // Uses the error_code overload so that a failed removal cannot throw from the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
    TempIni(const TempIni&) = delete;
    TempIni& operator=(const TempIni&) = delete;

    // The file exists only once write() or the code under test creates it.
    std::filesystem::path path() const { return m_dir / "tesk.ini"; }

    // Binary mode keeps the bytes as given, with no newline translation.
    void write(const std::string& text) const { std::ofstream(path(), std::ios::binary) << text; }
    std::string read() const {
        std::ifstream in(path(), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

  private:
    std::filesystem::path m_dir;
};

} // namespace zv::test
