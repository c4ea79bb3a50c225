// Profile (ini) files: "[SECTION]" lines followed by "key=value" lines, read and written in place.
#include "common/IniFile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zv {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && isBlank(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

char lowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalNames(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (lowerAscii(a[i]) != lowerAscii(b[i])) {
            return false;
        }
    }
    return true;
}

bool hasLineBreak(std::string_view s) {
    return s.find_first_of("\r\n") != std::string_view::npos;
}

// The name of a "[SECTION]" line, or nullopt for any other line.
std::optional<std::string_view> sectionOf(std::string_view line) {
    const std::string_view trimmed = trimBlanks(line);
    if (trimmed.empty() || trimmed.front() != '[') {
        return std::nullopt;
    }
    const std::string_view inner = trimmed.substr(1);
    return trimBlanks(inner.substr(0, inner.find(']')));
}

// The key of a "key=value" line, or nullopt for comments, section lines and lines without '='.
std::optional<std::string_view> keyOf(std::string_view line) {
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view key = trimBlanks(line.substr(0, equals));
    if (key.empty() || key.front() == ';' || key.front() == '[') {
        return std::nullopt;
    }
    return key;
}

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor() { close(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    bool close() {
        if (m_fd < 0) {
            return true;
        }
        const int result = ::close(m_fd);
        m_fd = -1;
        return result == 0;
    }

  private:
    int m_fd;
};

bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

} // namespace

bool IniFile::load() {
    m_lines.clear();
    m_crlf = false;
    FileDescriptor file(::open(m_path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) {
        return errno == ENOENT;
    }
    std::string content;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (got == 0) {
            break;
        }
        content.append(buffer, static_cast<size_t>(got));
    }
    parse(content);
    return true;
}

void IniFile::parse(std::string_view text) {
    m_lines.clear();
    m_crlf = false;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
            m_crlf = true;
        }
        m_lines.emplace_back(line);
    }
}

std::string IniFile::text() const {
    const std::string_view lineEnd = m_crlf ? "\r\n" : "\n";
    std::string out;
    for (const std::string& line : m_lines) {
        out += line;
        out += lineEnd;
    }
    return out;
}

bool IniFile::save() const {
    const std::filesystem::path temp = m_path.string() + ".tmp" + std::to_string(::getpid());
    mode_t mode = S_IRUSR | S_IWUSR;
    struct stat existing {};
    if (::stat(m_path.c_str(), &existing) == 0) {
        mode = existing.st_mode & 07777;
    }
    FileDescriptor file(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    if (!file.valid()) {
        return false;
    }
    const bool written = writeAll(file.get(), text()) && ::fsync(file.get()) == 0;
    if (!file.close() || !written || ::rename(temp.c_str(), m_path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

std::optional<IniFile::Position> IniFile::findSection(std::string_view section) const {
    for (size_t i = 0; i < m_lines.size(); ++i) {
        const auto name = sectionOf(m_lines[i]);
        if (!name || !equalNames(*name, trimBlanks(section))) {
            continue;
        }
        size_t end = i + 1;
        while (end < m_lines.size() && !sectionOf(m_lines[end])) {
            ++end;
        }
        return Position{i, end};
    }
    return std::nullopt;
}

std::optional<size_t> IniFile::findKey(const Position& section, std::string_view key) const {
    for (size_t i = section.sectionLine + 1; i < section.endLine; ++i) {
        const auto name = keyOf(m_lines[i]);
        if (name && equalNames(*name, trimBlanks(key))) {
            return i;
        }
    }
    return std::nullopt;
}

std::optional<std::string> IniFile::value(std::string_view section, std::string_view key) const {
    const auto position = findSection(section);
    if (!position) {
        return std::nullopt;
    }
    const auto line = findKey(*position, key);
    if (!line) {
        return std::nullopt;
    }
    const std::string& text = m_lines[*line];
    return text.substr(text.find('=') + 1);
}

std::string IniFile::readString(std::string_view section, std::string_view key,
                                std::string_view defaultValue) const {
    auto found = value(section, key);
    return found ? std::move(*found) : std::string(defaultValue);
}

int IniFile::readInt(std::string_view section, std::string_view key, int defaultValue) const {
    const auto found = value(section, key);
    if (!found) {
        return defaultValue;
    }
    std::string_view text = *found;
    while (!text.empty() && isBlank(text.front())) {
        text.remove_prefix(1);
    }
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || text.front() < '0' || text.front() > '9') {
        return defaultValue;
    }
    long long magnitude = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            break;
        }
        magnitude = std::min<long long>(magnitude * 10 + (c - '0'), static_cast<long long>(INT_MAX) + 1);
    }
    const long long result = negative ? -magnitude : magnitude;
    return static_cast<int>(std::clamp<long long>(result, INT_MIN, INT_MAX));
}

bool IniFile::writeString(std::string_view section, std::string_view key, std::string_view value) {
    const bool sectionOk = !section.empty() && !hasLineBreak(section) &&
                           section.find(']') == std::string_view::npos && trimBlanks(section) == section;
    const bool keyOk = !key.empty() && !hasLineBreak(key) && key.find('=') == std::string_view::npos &&
                       trimBlanks(key) == key && key.front() != '[' && key.front() != ';';
    if (!sectionOk || !keyOk || hasLineBreak(value)) {
        return false;
    }
    const auto position = findSection(section);
    if (!position) {
        m_lines.push_back("[" + std::string(section) + "]");
        m_lines.push_back(std::string(key) + "=" + std::string(value));
        return true;
    }
    if (const auto line = findKey(*position, key)) {
        std::string& text = m_lines[*line];
        text.resize(text.find('=') + 1);
        text += value;
        return true;
    }
    // After the section's last non-blank line, so a blank separator before the next section stays.
    size_t insertAt = position->endLine;
    while (insertAt > position->sectionLine + 1 && trimBlanks(m_lines[insertAt - 1]).empty()) {
        --insertAt;
    }
    m_lines.insert(m_lines.begin() + static_cast<std::ptrdiff_t>(insertAt),
                   std::string(key) + "=" + std::string(value));
    return true;
}

bool IniFile::writeInt(std::string_view section, std::string_view key, int value) {
    return writeString(section, key, std::to_string(value));
}

bool IniFile::deleteKey(std::string_view section, std::string_view key) {
    const auto position = findSection(section);
    if (!position) {
        return false;
    }
    const auto line = findKey(*position, key);
    if (!line) {
        return false;
    }
    m_lines.erase(m_lines.begin() + static_cast<std::ptrdiff_t>(*line));
    return true;
}

} // namespace zv
