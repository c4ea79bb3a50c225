// The shared-file list and shared directory: persistence, adding and removing, name resolution.
#pragma once

#include "common/IniFile.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv {

inline constexpr std::size_t kMaxSharedFiles = 100;
// Between the file name and its directory in a list entry: "a.doc >/home/x/".
inline constexpr std::string_view kEntrySeparator = " >";
inline constexpr std::string_view kSharedFilesSection = "files";
// "I_%d"
inline constexpr std::string_view kSharedFileKeyPrefix = "I_";

inline constexpr std::string_view kListFullText = "文件数量超过限制（100）,不能再添加！";
inline constexpr std::string_view kDuplicateText = "不能重复添加！";

enum class AddFileResult {
    Added,
    ListFull,  // kListFullText
    Duplicate, // kDuplicateText: a file of the same name is listed (any directory)
    Unusable,  // no file name, or one a list entry cannot hold (" >", a line break)
};

// Not synchronised: the window thread owns it; the web server asks it on the same thread.
class SharedFileList {
  public:
    explicit SharedFileList(std::filesystem::path sharedDirectory = {});

    const std::filesystem::path& sharedDirectory() const { return m_directory; }
    void setSharedDirectory(std::filesystem::path directory) { m_directory = std::move(directory); }

    // Reads I_0, I_1, ... until an empty value or 100 entries.
    void load(const IniFile& ini);
    // Writes every entry as I_<index>, an empty value under the next key, and drops keys left
    // over from a longer list. False when the profile refused a value.
    bool save(IniFile& ini) const;

    // The add button: refuses at 100 entries and on duplicates. Only the list changes; save after.
    AddFileResult add(const std::filesystem::path& file);
    // Dropped files: directories and duplicates are skipped silently. The 100 limit holds here
    // too, as a longer list would lose its tail at the next load. Returns how many were added.
    std::size_t addDropped(const std::vector<std::filesystem::path>& files);
    bool remove(std::size_t index);
    void clear() { m_entries.clear(); }

    std::size_t size() const { return m_entries.size(); }
    const std::vector<std::string>& entries() const { return m_entries; }
    // The file name of an entry (before " >"), the whole entry when it has no separator.
    static std::string_view entryName(std::string_view entry);
    // The full path of an entry; none for an entry without " >" or without an absolute directory.
    static std::optional<std::filesystem::path> entryPath(std::string_view entry);

    // Length on disk of a listed file; 0 when it cannot be found or is not a regular file.
    uint64_t size(std::size_t index) const;

    // The index of the entry that starts with name + " >" (ASCII letters compared without case).
    std::optional<std::size_t> find(std::string_view name) const;

    // A name asked for over the network (already percent-decoded once) to the file it means: a
    // listed file of that name, or else that name inside the shared directory. None when the name
    // is not a plain file name (empty, ".", "..", a '/', '\\', NUL or other control character,
    // longer than 255 bytes), when its list entry has no directory, or when the path inside the
    // shared directory is a link that leads out of it (or nowhere). The path need not exist:
    // uploads use it too; writers should still open it with O_NOFOLLOW.
    std::optional<std::filesystem::path> resolveSharedName(std::string_view nameFromNetwork) const;

  private:
    std::filesystem::path m_directory;
    std::vector<std::string> m_entries;
};

// The plain-file-name test of resolveSharedName.
bool isPlainSharedName(std::string_view name);

} // namespace zv
