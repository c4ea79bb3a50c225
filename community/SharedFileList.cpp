// Shared-file list entries "name >directory/", their profile keys and safe name resolution.
#include "community/SharedFileList.h"

#include <algorithm>
#include <system_error>

namespace zv {

namespace fs = std::filesystem;

namespace {

// The same byte limit isPlainSharedName puts on names that come from the network, so a longer
// request is refused before any lookup.
constexpr std::size_t kMaxNameBytes = 255;

// Only A-Z are folded, so bytes of UTF-8 names must match exactly for find to see them as equal.
char asciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (asciiLower(text[i]) != asciiLower(prefix[i])) {
            return false;
        }
    }
    return true;
}

// Index 3 gives the profile key "I_3".
std::string entryKey(std::size_t index) {
    return std::string(kSharedFileKeyPrefix) + std::to_string(index);
}

bool holdsLineBreak(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

// True when path lies strictly below directory; both canonical.
bool isInside(const fs::path& path, const fs::path& directory) {
    // Walks both paths one component at a time. For directory "/srv/share", "/srv/share/a" passes
    // with p left at "a". "/srv/share" itself fails because p reaches the end. "/srv/other/a"
    // fails at its third component.
    auto p = path.begin();
    for (auto d = directory.begin(); d != directory.end(); ++d, ++p) {
        if (d->empty()) {
            continue; // a trailing separator of the directory
        }
        if (p == path.end() || *p != *d) {
            return false;
        }
    }
    return p != path.end();
}

} // namespace

bool isPlainSharedName(std::string_view name) {
    if (name.empty() || name.size() > kMaxNameBytes || name == "." || name == "..") {
        return false;
    }
    // Any control byte, DEL or either separator refuses the name, so an accepted name can only
    // mean something directly inside one directory.
    return std::none_of(name.begin(), name.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F || c == '/' || c == '\\';
    });
}

SharedFileList::SharedFileList(fs::path sharedDirectory) : m_directory(std::move(sharedDirectory)) {}

void SharedFileList::load(const IniFile& ini) {
    // Reading starts the list afresh, so edits made before load that were not saved are dropped.
    m_entries.clear();
    // Stops at the first empty or missing value. The empty value that save writes after the last
    // entry ends the list even when older keys follow it.
    for (std::size_t i = 0; i < kMaxSharedFiles; ++i) {
        std::string entry = ini.readString(kSharedFilesSection, entryKey(i));
        if (entry.empty()) {
            break;
        }
        m_entries.push_back(std::move(entry));
    }
}

bool SharedFileList::save(IniFile& ini) const {
    bool written = true;
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        // writeString comes before &&, so every entry is still written after an earlier one fails.
        written = ini.writeString(kSharedFilesSection, entryKey(i), m_entries[i]) && written;
    }
    written = ini.writeString(kSharedFilesSection, entryKey(m_entries.size()), "") && written;
    // The loop runs up to I_100 inclusive, because a full list left its empty terminator under
    // I_100.
    for (std::size_t i = m_entries.size() + 1; i <= kMaxSharedFiles; ++i) {
        ini.deleteKey(kSharedFilesSection, entryKey(i));
    }
    return written;
}

AddFileResult SharedFileList::add(const fs::path& file) {
    if (m_entries.size() >= kMaxSharedFiles) {
        return AddFileResult::ListFull;
    }
    // "/home/x/a.doc" gives the name "a.doc" and the directory "/home/x". The directory becomes
    // "/home/x/", and the entry becomes "a.doc >/home/x/".
    const std::string name = file.filename().string();
    std::string directory = file.parent_path().string();
    if (name.empty() || name == "." || name == ".." || directory.empty() ||
        name.find(kEntrySeparator) != std::string::npos || holdsLineBreak(name) ||
        holdsLineBreak(directory)) {
        return AddFileResult::Unusable;
    }
    // find ignores ASCII case and directories, so "A.DOC" from another directory is refused as
    // well.
    if (find(name)) {
        return AddFileResult::Duplicate;
    }
    // entryPath joins directory and name by plain concatenation, so the stored directory must end
    // with '/'.
    if (directory.back() != '/') {
        directory += '/';
    }
    m_entries.push_back(name + std::string(kEntrySeparator) + directory);
    return AddFileResult::Added;
}

std::size_t SharedFileList::addDropped(const std::vector<fs::path>& files) {
    std::size_t added = 0;
    for (const fs::path& file : files) {
        std::error_code error;
        // With an error, is_directory reports false, so a path whose status cannot be read still
        // goes on to add.
        if (fs::is_directory(file, error)) {
            continue;
        }
        // Once the list is full, add returns ListFull for each remaining file, and those files are
        // not counted.
        if (add(file) == AddFileResult::Added) {
            ++added;
        }
    }
    return added;
}

bool SharedFileList::remove(std::size_t index) {
    if (index >= m_entries.size()) {
        return false;
    }
    m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(index));
    return true;
}

std::string_view SharedFileList::entryName(std::string_view entry) {
    // Without a separator, find returns npos, and substr(0, npos) keeps the whole entry.
    return entry.substr(0, entry.find(kEntrySeparator));
}

std::optional<fs::path> SharedFileList::entryPath(std::string_view entry) {
    // The first " >" splits the entry. add keeps it out of names, while a directory may still hold
    // one.
    const std::size_t separator = entry.find(kEntrySeparator);
    if (separator == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view directory = entry.substr(separator + kEntrySeparator.size());
    const std::string_view name = entry.substr(0, separator);
    // Only an absolute directory: anything else would depend on the working directory.
    if (directory.empty() || directory.front() != '/') {
        return std::nullopt;
    }
    // "a.doc >/home/x/" gives "/home/x/" + "a.doc" = "/home/x/a.doc".
    return fs::path(std::string(directory) + std::string(name));
}

uint64_t SharedFileList::size(std::size_t index) const {
    if (index >= m_entries.size()) {
        return 0;
    }
    const auto path = entryPath(m_entries[index]);
    if (!path) {
        return 0;
    }
    std::error_code error;
    // is_regular_file follows links, so a link to a regular file reports the target's length;
    // anything else gives 0.
    if (!fs::is_regular_file(*path, error)) {
        return 0;
    }
    const uintmax_t length = fs::file_size(*path, error);
    return error ? 0 : static_cast<uint64_t>(length);
}

std::optional<std::size_t> SharedFileList::find(std::string_view name) const {
    // Appending the separator keeps the name "a" from matching the entry "ab >...".
    const std::string prefix = std::string(name) + std::string(kEntrySeparator);
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        // The first match wins. load does not check for duplicates, so a loaded list may hold two
        // entries of one name, and the earlier one is used.
        if (startsWithNoCase(m_entries[i], prefix)) {
            return i;
        }
    }
    return std::nullopt;
}

std::optional<fs::path> SharedFileList::resolveSharedName(std::string_view nameFromNetwork) const {
    if (!isPlainSharedName(nameFromNetwork)) {
        return std::nullopt;
    }
    // The list is searched before the shared directory, so a listed file hides a file of the same
    // name in the directory.
    if (const auto index = find(nameFromNetwork)) {
        // The entry's own spelling of the name: the request may differ in case.
        return entryPath(m_entries[*index]);
    }
    if (m_directory.empty()) {
        return std::nullopt;
    }
    std::error_code error;
    // Fails when the directory does not exist. The canonical form is also what isInside needs to
    // compare link targets.
    const fs::path directory = fs::canonical(m_directory, error);
    if (error) {
        return std::nullopt;
    }
    const fs::path candidate = directory / std::string(nameFromNetwork);
    // symlink_status does not follow a link, so a link is seen as a link and its target is checked
    // below.
    const fs::file_status status = fs::symlink_status(candidate, error);
    // Checked before the error: some libraries report a missing file as one.
    if (status.type() == fs::file_type::not_found) {
        // Nothing there yet (an upload target): the plain name keeps it inside.
        return candidate;
    }
    if (error) {
        return std::nullopt;
    }
    if (!fs::is_symlink(status)) {
        return candidate;
    }
    // canonical follows every link in the chain; a dangling link makes it fail, and the name is
    // refused.
    const fs::path target = fs::canonical(candidate, error);
    if (error || !isInside(target, directory)) {
        return std::nullopt;
    }
    return target;
}

} // namespace zv
