// Tests of the shared-file list: entries, profile keys, limits, sizes and resolution of list names.
#include "community/SharedFileList.h"

#include "community/tests/TempDir.h"

#include <gtest/gtest.h>

namespace zv {
namespace {

namespace fs = std::filesystem;

// Profile key of the entry at an index: index 4 gives I_4.
std::string key(std::size_t index) {
    return "I_" + std::to_string(index);
}

// An entry joins the file name, " >" and the directory with its trailing separator; entryName and
// entryPath split it back.
TEST(SharedFileListTest, EntryIsNameSeparatorAndDirectory) {
    SharedFileList list;
    EXPECT_EQ(list.add("/home/x/a.doc"), AddFileResult::Added);
    EXPECT_EQ(list.add("/b.txt"), AddFileResult::Added);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list.entries()[0], "a.doc >/home/x/");
    EXPECT_EQ(list.entries()[1], "b.txt >/");
    EXPECT_EQ(SharedFileList::entryName(list.entries()[0]), "a.doc");
    EXPECT_EQ(SharedFileList::entryPath(list.entries()[0]), fs::path("/home/x/a.doc"));
}

// Names collide regardless of case even across directories; a name holding " >" or a line break, a
// path with no directory and one with no file name are refused.
TEST(SharedFileListTest, RefusesDuplicatesInAnyDirectoryAndUnusableNames) {
    SharedFileList list;
    ASSERT_EQ(list.add("/one/Report.doc"), AddFileResult::Added);
    EXPECT_EQ(list.add("/two/report.DOC"), AddFileResult::Duplicate);
    EXPECT_EQ(list.add("/two/a >b"), AddFileResult::Unusable);
    EXPECT_EQ(list.add("/two/line\nbreak"), AddFileResult::Unusable);
    EXPECT_EQ(list.add("nodir.txt"), AddFileResult::Unusable);
    EXPECT_EQ(list.add("/two/"), AddFileResult::Unusable);
    EXPECT_EQ(list.size(), 1u);
}

// Save writes one key per entry plus an empty key after the last; after removing index 2 later
// entries shift down, I_4 becomes the empty end and the stale I_5 is erased. Parsing the saved
// text back rebuilds the four entries in order.
TEST(SharedFileListTest, SavedKeysEndWithAnEmptyOneAndReadBack) {
    SharedFileList list;
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(list.add("/d/f" + std::to_string(i)), AddFileResult::Added);
    }
    IniFile ini;
    ASSERT_TRUE(list.save(ini));
    EXPECT_EQ(ini.value("files", key(4)), "f4 >/d/");
    EXPECT_EQ(ini.value("files", key(5)), "");

    ASSERT_TRUE(list.remove(2));
    ASSERT_TRUE(list.save(ini));
    EXPECT_EQ(ini.value("files", key(2)), "f3 >/d/");
    EXPECT_EQ(ini.value("files", key(3)), "f4 >/d/");
    EXPECT_EQ(ini.value("files", key(4)), "");
    EXPECT_FALSE(ini.value("files", key(5)));

    IniFile reread;
    reread.parse(ini.text());
    SharedFileList loaded;
    loaded.load(reread);
    EXPECT_EQ(loaded.entries(), (std::vector<std::string>{"f0 >/d/", "f1 >/d/", "f3 >/d/", "f4 >/d/"}));
}

TEST(SharedFileListTest, LoadStopsAtTheFirstEmptyValue) {
    IniFile ini;
    ini.parse("[files]\nI_0=a >/x/\nI_1=\nI_2=c >/x/\n");
    SharedFileList list;
    list.load(ini);
    EXPECT_EQ(list.entries(), (std::vector<std::string>{"a >/x/"}));
}

// The hundredth add is the last; further adds, single or dropped, are refused without changing the
// list. A full list still saves the empty I_100, and a repeated [files] header on reread leaves a
// hundred loaded.
TEST(SharedFileListTest, HoldsAtMostOneHundredEntries) {
    SharedFileList list;
    std::vector<fs::path> dropped;
    for (std::size_t i = 0; i < kMaxSharedFiles; ++i) {
        ASSERT_EQ(list.add("/d/f" + std::to_string(i)), AddFileResult::Added);
        dropped.push_back("/e/g" + std::to_string(i));
    }
    EXPECT_EQ(list.add("/d/one-more"), AddFileResult::ListFull);
    EXPECT_EQ(list.addDropped(dropped), 0u);
    EXPECT_EQ(list.size(), kMaxSharedFiles);

    IniFile ini;
    ASSERT_TRUE(list.save(ini));
    EXPECT_EQ(ini.value("files", key(99)), "f99 >/d/");
    EXPECT_EQ(ini.value("files", key(100)), "");
    IniFile reread;
    reread.parse(ini.text() + "[files]\n");
    SharedFileList loaded;
    loaded.load(reread);
    EXPECT_EQ(loaded.size(), kMaxSharedFiles);
}

// Of a, the folder, b and a again, the directory and the second a are left out, so two are added;
// b sits in a subdirectory and still counts.
TEST(SharedFileListTest, DroppedFilesSkipDirectoriesAndDuplicates) {
    test::TempDir dir;
    const fs::path a = dir.writeFile("a.txt", 3);
    const fs::path b = dir.writeFile("sub/b.txt", 3);
    fs::create_directories(dir.path() / "folder");
    SharedFileList list;
    EXPECT_EQ(list.addDropped({a, dir.path() / "folder", b, a}), 2u);
    EXPECT_EQ(list.size(), 2u);
}

// size with an index gives the file's bytes; a missing file, a directory and an index past the end
// all give 0.
TEST(SharedFileListTest, SizeOfListedFiles) {
    test::TempDir dir;
    SharedFileList list;
    ASSERT_EQ(list.add(dir.writeFile("big.bin", 5000)), AddFileResult::Added);
    ASSERT_EQ(list.add(dir.path() / "gone.bin"), AddFileResult::Added);
    fs::create_directories(dir.path() / "adir");
    ASSERT_EQ(list.add(dir.path() / "adir"), AddFileResult::Added);
    EXPECT_EQ(list.size(0), 5000u);
    EXPECT_EQ(list.size(1), 0u);
    EXPECT_EQ(list.size(2), 0u);
    EXPECT_EQ(list.size(3), 0u);
}

// A listed name matches regardless of case and gives the stored path with its stored case; any
// other name is placed under the canonical shared directory.
TEST(SharedFileListTest, ListedNameResolvesToItsDirectoryOthersToTheSharedOne) {
    test::TempDir dir;
    const fs::path shared = dir.path() / "shared";
    fs::create_directories(shared);
    SharedFileList list(shared);
    ASSERT_EQ(list.add("/elsewhere/Listed.doc"), AddFileResult::Added);

    EXPECT_EQ(list.resolveSharedName("listed.DOC"), fs::path("/elsewhere/Listed.doc"));
    EXPECT_EQ(list.resolveSharedName("upload.bin"), fs::canonical(shared) / "upload.bin");
}

// An entry whose directory is empty or relative is kept by load but resolves to nothing and
// reports size 0.
TEST(SharedFileListTest, EntryWithoutUsableDirectoryResolvesToNothing) {
    IniFile ini;
    ini.parse("[files]\nI_0=a >\nI_1=rel >x/\nI_2=plain\nI_3=\n");
    SharedFileList list("/tmp");
    list.load(ini);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_FALSE(list.resolveSharedName("a"));
    EXPECT_FALSE(list.resolveSharedName("rel"));
    EXPECT_EQ(list.size(0), 0u);
    // "plain >" starts no entry, so the name falls through to the shared directory.
    EXPECT_EQ(list.resolveSharedName("plain"), fs::canonical("/tmp") / "plain");
}

} // namespace
} // namespace zv
