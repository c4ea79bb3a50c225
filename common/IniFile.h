// Profile (ini) files: "[SECTION]" lines followed by "key=value" lines, read and written in place.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv {

// The whole file is kept as lines, so comments, blank lines and keys this program does not know
// survive a save. Section and key names compare case-insensitively (ASCII letters), as profile
// files always have; around a name blanks are ignored. A value is everything after the first '='
// up to the line end, byte for byte: no trimming, no quotes, no escapes. Lines may end in LF or
// CR LF; a file read with CR LF is written back with CR LF. When a section or key appears twice,
// the first one counts.
//
// Not synchronised: one thread owns an IniFile at a time.
class IniFile {
  public:
    IniFile() = default;
    explicit IniFile(std::filesystem::path path) : m_path(std::move(path)) {}

    const std::filesystem::path& path() const { return m_path; }

    // Reads the file. A missing file is an empty profile (true); false when the file exists but
    // cannot be read, which leaves the profile empty too.
    bool load();
    // Writes all lines to a temporary file beside the target and renames it over the target, so
    // a crash never leaves a half-written file. False on any failure (the old file is untouched).
    bool save() const;

    // In-memory form of the same text, for load/save and for tests.
    void parse(std::string_view text);
    std::string text() const;

    std::optional<std::string> value(std::string_view section, std::string_view key) const;
    std::string readString(std::string_view section, std::string_view key,
                           std::string_view defaultValue = {}) const;
    // Leading blanks, an optional sign and decimal digits, as far as they go; the default when the
    // key is absent or its value starts with no number. Clamped to the range of int.
    int readInt(std::string_view section, std::string_view key, int defaultValue) const;

    // Sets the value, adding the section (at the end) and the key (after the section's last
    // line) when missing. False, with nothing changed, when the value holds a line break or a name
    // could not be read back (empty, a line break, '=' in a key, ']' in a section, blanks at the
    // ends of a name, a key starting with '[' or ';').
    bool writeString(std::string_view section, std::string_view key, std::string_view value);
    bool writeInt(std::string_view section, std::string_view key, int value);
    // True when a key line was removed.
    bool deleteKey(std::string_view section, std::string_view key);

  private:
    struct Position {
        size_t sectionLine = 0; // index of the "[SECTION]" line
        size_t endLine = 0;     // one past the section's last line
    };

    std::optional<Position> findSection(std::string_view section) const;
    std::optional<size_t> findKey(const Position& section, std::string_view key) const;

    std::filesystem::path m_path;
    std::vector<std::string> m_lines; // without line ends
    bool m_crlf = false;
};

} // namespace zv
