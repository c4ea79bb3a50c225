// Tests of the shared-files section, the size texts and the upload forms of the index page.
#include "community/PortalPage.h"

#include "community/tests/TempDir.h"

#include <gtest/gtest.h>

namespace zv {
namespace {

namespace fs = std::filesystem;

struct SizeCase {
    uint64_t bytes;
    std::string_view text;
};

class SizeTextTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(SizeTextTest, Text) {
    EXPECT_EQ(sizeText(GetParam().bytes), GetParam().text);
}

// Up to 1024 bytes the size stays in bytes; past that it is divided by 1024 per step to K, M and
// G, moving up only past 1024 of the unit below, with hundredths cut off: 1536 / 1024 = 1.5 gives
// 1.50 K, 2097151 / 1048576 = 1.9999 gives 1.99 M. G is the largest unit, so 5120 times 1024 cubed
// bytes stays 5120.00 G.
INSTANTIATE_TEST_SUITE_P(
    Sizes, SizeTextTest,
    ::testing::Values(SizeCase{0, "0 Bytes"}, SizeCase{1024, "1024 Bytes"}, SizeCase{1025, "1.00 K Bytes"},
                      SizeCase{1536, "1.50 K Bytes"},
                      // The hundredths never reach 100: 2047 is not "1.100".
                      SizeCase{2047, "1.99 K Bytes"}, SizeCase{1048576, "1024.00 K Bytes"},
                      SizeCase{1048577, "1.00 M Bytes"}, SizeCase{2097151, "1.99 M Bytes"},
                      SizeCase{1073741824, "1024.00 M Bytes"}, SizeCase{1073741825, "1.00 G Bytes"},
                      SizeCase{1610612736, "1.50 G Bytes"}, SizeCase{5497558138880ull, "5120.00 G Bytes"}));

// Counts each "<tr>" tag, resuming one character after each hit, so every row adds exactly one.
std::size_t countRows(const std::string& section) {
    std::size_t count = 0;
    for (std::size_t at = section.find("<tr>"); at != std::string::npos; at = section.find("<tr>", at + 1)) {
        ++count;
    }
    return count;
}

class PortalSectionTest : public ::testing::Test {
  protected:
    // Points the list at an existing shared directory, so the section reads both the list and that
    // directory.
    void SetUp() override {
        fs::create_directories(shared());
        m_files.setSharedDirectory(shared());
    }
    fs::path shared() const { return m_dir.path() / "shared"; }
    // Writes a file of the given size under listed/, outside the shared directory, and puts it on
    // the list.
    void listFile(const std::string& name, std::size_t bytes) {
        ASSERT_EQ(m_files.add(m_dir.writeFile("listed/" + name, bytes)), AddFileResult::Added);
    }

    test::TempDir m_dir;
    SharedFileList m_files;
};

TEST_F(PortalSectionTest, OneListedFileGivesTheWholeSection) {
    listFile("a.doc", 1536);
    // A row holds the link and the size text and ends in CRLF, between the heading and the closing
    // tags.
    EXPECT_EQ(sharedFilesSection(m_files),
              "[共享文件]：<br><ol><table>"
              "<tr><td><LI><a target='_blank' href='a.doc'>a.doc</a></td><td>1.50 K Bytes</td></tr>\r\n"
              "</ol></table><br>");
}

// A zero-byte list entry and index.htm give no rows, and with no rows not even the heading is
// written.
TEST_F(PortalSectionTest, NoRowsNoSection) {
    listFile("empty.doc", 0);
    m_dir.writeFile("shared/index.htm", 10);
    EXPECT_EQ(sharedFilesSection(m_files), "");
}

// Ten list rows plus d000 through d053, 54 directory rows, fill the 64-row cap.
TEST_F(PortalSectionTest, TenListedAndHundredInTheDirectoryShowSixtyFourRows) {
    for (int i = 0; i < 10; ++i) {
        listFile("list" + std::to_string(9 - i) + ".bin", 100);
    }
    for (int i = 0; i < 100; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "shared/d%03d.bin", i);
        m_dir.writeFile(name, 10);
    }
    const std::string section = sharedFilesSection(m_files);
    EXPECT_EQ(countRows(section), kMaxPortalRows);
    // List rows first, in list order; then the directory in name order, cut after d053.
    EXPECT_LT(section.find(">list9.bin<"), section.find(">list0.bin<"));
    EXPECT_LT(section.find(">list0.bin<"), section.find(">d000.bin<"));
    EXPECT_NE(section.find(">d053.bin<"), std::string::npos);
    EXPECT_EQ(section.find(">d054.bin<"), std::string::npos);
}

// A full list is shown whole although it passes kMaxPortalRows; the cap only cuts directory rows,
// here all of them.
TEST_F(PortalSectionTest, ListRowsAreNeverCut) {
    for (std::size_t i = 0; i < kMaxSharedFiles; ++i) {
        listFile("f" + std::to_string(i), 1);
    }
    m_dir.writeFile("shared/dir-file", 1);
    const std::string section = sharedFilesSection(m_files);
    EXPECT_EQ(countRows(section), kMaxSharedFiles);
    EXPECT_EQ(section.find("dir-file"), std::string::npos);
}

// List entries are dropped when empty or gone; directory files are dropped for index.htm, a
// leading dot, being a directory or link, or matching a listed name regardless of case. A
// zero-byte directory file still gets a row, so two rows remain.
TEST_F(PortalSectionTest, SkippedFiles) {
    listFile("zero.doc", 0);
    ASSERT_EQ(m_files.add(m_dir.path() / "listed" / "deleted.doc"), AddFileResult::Added);
    listFile("kept.doc", 5);
    m_dir.writeFile("shared/index.htm", 10);
    m_dir.writeFile("shared/.hidden", 10);
    m_dir.writeFile("shared/sub/inner.txt", 10);
    m_dir.writeFile("shared/KEPT.DOC", 10); // the list's row already links this name
    m_dir.writeFile("shared/upload.txt", 0);
    fs::create_symlink("/etc/passwd", shared() / "link");
    const std::string section = sharedFilesSection(m_files);
    EXPECT_EQ(countRows(section), 2u);
    EXPECT_NE(section.find(">kept.doc<"), std::string::npos);
    EXPECT_NE(section.find(">upload.txt</a></td><td>0 Bytes<"), std::string::npos);
    for (const char* absent :
         {"zero.doc", "deleted.doc", "index.htm", ".hidden", "sub", "KEPT.DOC", "link"}) {
        EXPECT_EQ(section.find(absent), std::string::npos) << absent;
    }
}

// The href percent-encodes the name's bytes and the text HTML-escapes them; a byte that is not
// valid UTF-8 stays percent-encoded in the href but is replaced in the text.
TEST_F(PortalSectionTest, NamesAreEscapedInTextAndLink) {
    m_dir.writeFile("shared/<b>&'x\" #1.txt", 3);
    m_dir.writeFile("shared/报告.doc", 3);
    m_dir.writeFile("shared/bad\xFF.bin", 3);
    const std::string section = sharedFilesSection(m_files);
    EXPECT_NE(section.find("href='%3Cb%3E%26%27x%22%20%231.txt'>&lt;b&gt;&amp;&#39;x&quot; #1.txt</a>"),
              std::string::npos)
        << section;
    EXPECT_NE(section.find("href='%E6%8A%A5%E5%91%8A.doc'>报告.doc</a>"), std::string::npos);
    EXPECT_NE(section.find("href='bad%FF.bin'>bad\xEF\xBF\xBD.bin</a>"), std::string::npos);
    EXPECT_EQ(section.find("<b>"), std::string::npos);
}

// Each byte of an invalid or cut-off sequence gets its own replacement character, so two bad bytes
// give two and the three-byte case gives three; a valid four-byte sequence passes through.
TEST(HtmlEscapeTest, InvalidUtf8BecomesReplacementCharacters) {
    EXPECT_EQ(htmlEscape("a\xC0\xAF<"), "a\xEF\xBF\xBD\xEF\xBF\xBD&lt;");
    EXPECT_EQ(htmlEscape("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"); // a surrogate
    EXPECT_EQ(htmlEscape("\xF0\x9F\x98\x80!"), "\xF0\x9F\x98\x80!");
    EXPECT_EQ(htmlEscape("\xE4\xB8"), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

struct FormCase {
    bool fileListing;
    VisitorLogin login;
    std::string_view expectedForm; // "" none, "upload", "inert"
};

class UploadFormTest : public ::testing::TestWithParam<FormCase> {};

TEST_P(UploadFormTest, FormByLoginState) {
    const FormCase& c = GetParam();
    // An empty list with no shared directory adds no section, so the additions are the form alone.
    SharedFileList none;
    const std::string additions = portalAdditions(none, c.fileListing, c.login);
    if (c.expectedForm.empty()) {
        EXPECT_EQ(additions, "");
    } else if (c.expectedForm == "upload") {
        EXPECT_EQ(additions, uploadForm(VisitorLogin::CanUpload));
        EXPECT_NE(additions.find("value='上传文件'"), std::string::npos);
        EXPECT_NE(additions.find("type='file'"), std::string::npos);
    } else {
        EXPECT_EQ(additions, uploadForm(VisitorLogin::LoggedIn));
        EXPECT_EQ(additions.find("type='file'"), std::string::npos);
        EXPECT_NE(additions.find("<form id=myfm"), std::string::npos);
    }
}

// The form with a file field needs both listing on and CanUpload; any other login gets the form
// without it, and no login gets nothing.
INSTANTIATE_TEST_SUITE_P(States, UploadFormTest,
                         ::testing::Values(FormCase{true, VisitorLogin::None, ""},
                                           FormCase{true, VisitorLogin::LoggedIn, "inert"},
                                           FormCase{true, VisitorLogin::CanUpload, "upload"},
                                           FormCase{false, VisitorLogin::None, ""},
                                           FormCase{false, VisitorLogin::LoggedIn, "inert"},
                                           FormCase{false, VisitorLogin::CanUpload, "inert"}));

// The section precedes the form, and turning listing off drops the section but keeps a form.
TEST_F(PortalSectionTest, SectionComesBeforeTheFormAndOnlyWithListingOn) {
    listFile("a.doc", 1536);
    const std::string on = portalAdditions(m_files, true, VisitorLogin::CanUpload);
    EXPECT_EQ(on, sharedFilesSection(m_files) + std::string(uploadForm(VisitorLogin::CanUpload)));
    const std::string off = portalAdditions(m_files, false, VisitorLogin::CanUpload);
    EXPECT_EQ(off.find("a.doc"), std::string::npos);
}

} // namespace
} // namespace zv
