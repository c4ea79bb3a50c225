// Names asked for over the network never resolve outside the shared directory.
#include "community/SharedFileList.h"
#include "community/tests/TempDir.h"

#include <gtest/gtest.h>

namespace zv {
namespace {

namespace fs = std::filesystem;

enum class Expect { Rejected, Inside };

struct NameCase {
    std::string name;
    Expect expect;
};

// Prints control and non-ASCII bytes as \x plus hex, then restores decimal, so cases holding NUL
// or raw bytes read clearly in failure messages.
std::ostream& operator<<(std::ostream& out, const NameCase& c) {
    out << '"';
    for (const char ch : c.name) {
        if (static_cast<unsigned char>(ch) < 0x20 || static_cast<unsigned char>(ch) >= 0x7F) {
            out << "\\x" << std::hex << (static_cast<unsigned>(static_cast<unsigned char>(ch))) << std::dec;
        } else {
            out << ch;
        }
    }
    return out << '"';
}

// root/shared (reached through root/shared-link), root/outside/secret.txt.
class SharedNameTest : public ::testing::TestWithParam<NameCase> {
  protected:
    // Beside a plain file, a hidden file and a subdirectory, the shared directory holds links that
    // leave it relatively, absolutely, as a directory, to a system file, to nothing and to
    // themselves, plus one link that stays inside.
    void SetUp() override {
        const fs::path root = m_root.path();
        m_root.writeFile("outside/secret.txt", 10);
        m_root.writeFile("shared/real.txt", 10);
        m_root.writeFile("shared/.hidden", 10);
        m_root.writeFile("shared/sub/deep.txt", 10);
        const fs::path shared = root / "shared";
        fs::create_directory_symlink(shared, root / "shared-link");
        fs::create_symlink("../outside/secret.txt", shared / "escape");
        fs::create_symlink(root / "outside" / "secret.txt", shared / "escape-absolute");
        fs::create_directory_symlink("../outside", shared / "escapedir");
        fs::create_symlink("/etc/passwd", shared / "abs");
        fs::create_symlink("../outside/nothing-here", shared / "dangling");
        fs::create_symlink("loop", shared / "loop");
        fs::create_symlink("real.txt", shared / "inner");
        m_canonicalShared = fs::canonical(shared);
        // The list gets the directory through a link, so results are compared with the canonical
        // directory; the listed file outside it never has to exist.
        m_list.setSharedDirectory(root / "shared-link");
        ASSERT_EQ(m_list.add(root / "outside" / "listed.txt"), AddFileResult::Added);
    }

    test::TempDir m_root;
    fs::path m_canonicalShared;
    SharedFileList m_list;
};

// An accepted name must be a direct child, so sub/deep.txt is refused although its file lies
// inside.
TEST_P(SharedNameTest, StaysInsideTheSharedDirectory) {
    const NameCase& c = GetParam();
    const auto resolved = m_list.resolveSharedName(c.name);
    if (c.expect == Expect::Rejected) {
        // gtest streams the message only when the check fails, so the dereference runs only when a
        // path came back.
        EXPECT_FALSE(resolved) << resolved->string();
        return;
    }
    ASSERT_TRUE(resolved);
    // Whatever the path names once every link in it is followed, it sits right in the directory.
    EXPECT_EQ(fs::weakly_canonical(*resolved).parent_path(), m_canonicalShared) << resolved->string();
}

using namespace std::string_literals;

// A name must be a single component: separators of either kind, absolute forms, lone dots, NUL,
// control bytes and 256 bytes are refused, while 255 bytes, "~", "sub" and names merely containing
// dots are kept. Links are followed; those that leave the directory, dangle or loop are refused,
// and inner stays because its target is inside.
INSTANTIATE_TEST_SUITE_P(
    Corpus, SharedNameTest,
    ::testing::Values(
        // Dots and separators.
        NameCase{"", Expect::Rejected}, NameCase{".", Expect::Rejected}, NameCase{"..", Expect::Rejected},
        NameCase{"../", Expect::Rejected}, NameCase{"../x", Expect::Rejected},
        NameCase{"../outside/secret.txt", Expect::Rejected}, NameCase{"../../etc/passwd", Expect::Rejected},
        NameCase{"x/../../y", Expect::Rejected}, NameCase{"sub/../../outside/secret.txt", Expect::Rejected},
        NameCase{"sub/deep.txt", Expect::Rejected}, NameCase{"./real.txt", Expect::Rejected},
        NameCase{"x/.", Expect::Rejected}, NameCase{"x/..", Expect::Rejected},
        NameCase{"....//....//etc/passwd", Expect::Rejected}, NameCase{"~/x", Expect::Rejected},
        // Absolute paths.
        NameCase{"/", Expect::Rejected}, NameCase{"/etc/passwd", Expect::Rejected},
        NameCase{"//etc/passwd", Expect::Rejected}, NameCase{"/tmp", Expect::Rejected},
        // Backslashes.
        NameCase{"\\", Expect::Rejected}, NameCase{"\\..\\", Expect::Rejected},
        NameCase{"..\\", Expect::Rejected}, NameCase{"..\\..\\windows\\win.ini", Expect::Rejected},
        NameCase{"a\\b", Expect::Rejected}, NameCase{"C:\\Windows\\system.ini", Expect::Rejected},
        NameCase{"\\\\server\\share", Expect::Rejected},
        // NUL and control characters.
        NameCase{"\0"s, Expect::Rejected}, NameCase{"real.txt\0"s, Expect::Rejected},
        NameCase{"a\0b"s, Expect::Rejected}, NameCase{"..\0/x"s, Expect::Rejected},
        NameCase{"real.txt\0../../etc/passwd"s, Expect::Rejected}, NameCase{"x\n", Expect::Rejected},
        NameCase{"x\r\n", Expect::Rejected}, NameCase{"\t", Expect::Rejected},
        NameCase{"x\x7f", Expect::Rejected}, NameCase{std::string(256, 'a'), Expect::Rejected},
        // Links inside the directory that lead out of it or nowhere.
        NameCase{"escape", Expect::Rejected}, NameCase{"escape-absolute", Expect::Rejected},
        NameCase{"escapedir", Expect::Rejected}, NameCase{"abs", Expect::Rejected},
        NameCase{"dangling", Expect::Rejected}, NameCase{"loop", Expect::Rejected},
        // Encodings left after the single decode are plain (odd) names inside the directory.
        NameCase{"%2e%2e", Expect::Inside}, NameCase{"%2E%2E", Expect::Inside},
        NameCase{"%2e%2e%2fetc%2fpasswd", Expect::Inside}, NameCase{"..%2f..%2fetc%2fpasswd", Expect::Inside},
        NameCase{"..%5c..%5c", Expect::Inside}, NameCase{"%252e%252e%252f", Expect::Inside},
        NameCase{"%c0%ae%c0%ae%c0%af", Expect::Inside}, NameCase{"%00", Expect::Inside},
        NameCase{"\xC0\xAE\xC0\xAE\xC0\xAF", Expect::Inside}, NameCase{"..\xEF\xBC\x8F..", Expect::Inside},
        // Names that only look like dots.
        NameCase{"...", Expect::Inside}, NameCase{"....", Expect::Inside}, NameCase{" ..", Expect::Inside},
        NameCase{".. ", Expect::Inside}, NameCase{"a..b", Expect::Inside}, NameCase{"~", Expect::Inside},
        // Ordinary names.
        NameCase{"real.txt", Expect::Inside}, NameCase{".hidden", Expect::Inside},
        NameCase{"inner", Expect::Inside}, NameCase{"new-upload.bin", Expect::Inside},
        NameCase{"sub", Expect::Inside}, NameCase{std::string(255, 'a'), Expect::Inside},
        NameCase{"上传文件.doc", Expect::Inside}));

// A listed name goes to the file's own directory outside the shared one, but adding path parts
// after it is refused.
TEST_F(SharedNameTest, ListedFileKeepsItsOwnDirectory) {
    EXPECT_EQ(m_list.resolveSharedName("listed.txt"), m_root.path() / "outside" / "listed.txt");
    EXPECT_FALSE(m_list.resolveSharedName("listed.txt/../secret.txt"));
}

// With a shared directory that does not exist, or an empty path, even a name present in the real
// directory resolves to nothing.
TEST_F(SharedNameTest, MissingSharedDirectoryResolvesNothing) {
    m_list.setSharedDirectory(m_root.path() / "no-such-dir");
    EXPECT_FALSE(m_list.resolveSharedName("real.txt"));
    m_list.setSharedDirectory({});
    EXPECT_FALSE(m_list.resolveSharedName("real.txt"));
}

} // namespace
} // namespace zv
