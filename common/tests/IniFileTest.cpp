// Tests of the profile file reader and writer.
#include "common/IniFile.h"

#include <climits>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>

namespace zv {
namespace {

namespace fs = std::filesystem;

// Each test gets its own empty directory in the temp area, named by process id and test name so
// that concurrent runs and different tests never share files.
class IniFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() / ("zv_ini_" + std::to_string(::getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears anything left by an earlier run that used the same process id and test name.
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    fs::path file(const char* name) const { return m_dir / name; }

    // Binary mode keeps "\r\n" as two bytes, so the tests can compare line ends exactly.
    static std::string readAll(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static void writeAll(const fs::path& path, const std::string& text) {
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before IniFile reads it.
        std::ofstream(path, std::ios::binary) << text;
    }

    fs::path m_dir;
};

TEST_F(IniFileTest, ReadsSectionsKeysAndDefaults) {
    IniFile ini;
    // Mixed section names and CRLF line ends, with a comment line before the first section.
    ini.parse("; comment\r\n[PROP]\r\nU1=ABC\r\nrect=1\r\n[Other]\r\nU1=zzz\r\n");
    EXPECT_EQ(ini.readString("PROP", "U1"), "ABC");
    // Section and key are matched regardless of case.
    EXPECT_EQ(ini.readString("prop", "u1"), "ABC");
    EXPECT_EQ(ini.readString("Other", "U1"), "zzz");
    EXPECT_EQ(ini.readInt("PROP", "rect", 0), 1);
    EXPECT_EQ(ini.readString("PROP", "U2", "none"), "none");
    EXPECT_EQ(ini.readString("Missing", "U1", "none"), "none");
    EXPECT_EQ(ini.readInt("PROP", "U2", 7), 7);
    // A comment line never becomes a key, so value gives no result.
    EXPECT_FALSE(ini.value("PROP", "comment").has_value());
}

TEST_F(IniFileTest, FirstOccurrenceWins) {
    IniFile ini;
    // "[S]" matches "s" regardless of case, yet both the read and the write use only the first
    // matching key line; the later "k" lines stay as they are.
    ini.parse("[s]\nk=first\nk=second\n[S]\nk=third\n");
    EXPECT_EQ(ini.readString("s", "k"), "first");
    ASSERT_TRUE(ini.writeString("S", "K", "new"));
    EXPECT_EQ(ini.text(), "[s]\nk=new\nk=second\n[S]\nk=third\n");
}

struct IntCase {
    const char* value;
    int expected;
};

class IniReadInt : public ::testing::TestWithParam<IntCase> {};

TEST_P(IniReadInt, ParsesLeadingNumber) {
    IniFile ini;
    // readInt takes a leading number (sign and leading blanks allowed, trailing text ignored),
    // clamps it to the int range, and falls back to the default when there are no digits.
    ini.parse(std::string("[s]\nk=") + GetParam().value + "\n");
    EXPECT_EQ(ini.readInt("s", "k", -99), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, IniReadInt,
                         ::testing::Values(IntCase{"10", 10}, IntCase{"-3", -3}, IntCase{"+4", 4},
                                           IntCase{" 12", 12}, IntCase{"800kbps", 800}, IntCase{"", -99},
                                           IntCase{"abc", -99}, IntCase{"-", -99},
                                           IntCase{"99999999999", INT_MAX},
                                           IntCase{"-99999999999", INT_MIN}));

TEST_F(IniFileTest, ValuesRoundTripByteExact) {
    // Values that must come back exactly as written: no trimming and no splitting at '=', with
    // high bytes, an empty value and bracket text kept.
    const std::string values[] = {
        " spaced value ",                // blanks at both ends
        "a=b==c",                        // equals signs
        "\xD6\xD0\xCE\xC4 \xE4\xB8\xAD", // GBK and UTF-8 Chinese bytes
        "",                              // empty
        "[not a section]",               // looks like a section
        "tab\there;semi",
    };
    // No load before the writes, so the writes start from an empty profile and save creates the
    // file.
    IniFile ini(file("zelv.ini"));
    for (size_t i = 0; i < std::size(values); ++i) {
        ASSERT_TRUE(ini.writeString("Settings", "k" + std::to_string(i), values[i]));
    }
    ASSERT_TRUE(ini.save());

    // A second instance, so the values are read from disk rather than from memory.
    IniFile loaded(file("zelv.ini"));
    ASSERT_TRUE(loaded.load());
    for (size_t i = 0; i < std::size(values); ++i) {
        const auto value = loaded.value("Settings", "k" + std::to_string(i));
        ASSERT_TRUE(value.has_value()) << i;
        EXPECT_EQ(*value, values[i]) << i;
    }
}

TEST_F(IniFileTest, SaveKeepsUnknownLinesAndLineEnds) {
    const std::string original = "; keep me\r\n[PROP]\r\nU1=AA\r\nfoo bar\r\n\r\n[Other]\r\nx=1\r\n";
    writeAll(file("tesk.ini"), original);
    IniFile ini(file("tesk.ini"));
    ASSERT_TRUE(ini.load());
    // New keys go after the last non-blank line of their section (after "foo bar", before the
    // blank line), a new section goes at the end, and added lines use the file's "\r\n".
    ASSERT_TRUE(ini.writeString("PROP", "U2", "BB"));
    ASSERT_TRUE(ini.writeInt("PROP", "rect", 1));
    ASSERT_TRUE(ini.writeString("Other", "x", "2"));
    ASSERT_TRUE(ini.writeString("New", "y", "3"));
    ASSERT_TRUE(ini.save());
    EXPECT_EQ(readAll(file("tesk.ini")), "; keep me\r\n[PROP]\r\nU1=AA\r\nfoo "
                                         "bar\r\nU2=BB\r\nrect=1\r\n\r\n[Other]\r\nx=2\r\n[New]\r\ny=3\r\n");
    // Nothing is left beside the file.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()), 1);
}

TEST_F(IniFileTest, UnterminatedLastLineIsRead) {
    IniFile ini;
    ini.parse("[a]\nk=v");
    EXPECT_EQ(ini.readString("a", "k"), "v");
    // text() ends the last line with a newline even though the parsed input had none.
    EXPECT_EQ(ini.text(), "[a]\nk=v\n");
}

TEST_F(IniFileTest, DeleteKeyRemovesOnlyThatLine) {
    IniFile ini;
    ini.parse("[srv]\ncon=1\ncon2=1\nip=1.2.3.4\n");
    // Matching ignores case; a second delete, or a missing section, returns false and changes
    // nothing.
    EXPECT_TRUE(ini.deleteKey("SRV", "CON2"));
    EXPECT_FALSE(ini.deleteKey("srv", "con2"));
    EXPECT_FALSE(ini.deleteKey("none", "con"));
    EXPECT_EQ(ini.text(), "[srv]\ncon=1\nip=1.2.3.4\n");
}

TEST_F(IniFileTest, RefusesWhatCannotBeReadBack) {
    IniFile ini;
    // Every refused write leaves the text untouched: line breaks in values, and keys or sections
    // that a later parse would read differently.
    EXPECT_FALSE(ini.writeString("s", "k", "two\nlines"));
    EXPECT_FALSE(ini.writeString("s", "k", "cr\r"));
    EXPECT_FALSE(ini.writeString("s", "a=b", "v"));
    EXPECT_FALSE(ini.writeString("s", "", "v"));
    EXPECT_FALSE(ini.writeString("s", " k", "v"));
    EXPECT_FALSE(ini.writeString("s", ";k", "v"));
    EXPECT_FALSE(ini.writeString("s]", "k", "v"));
    EXPECT_FALSE(ini.writeString("", "k", "v"));
    EXPECT_EQ(ini.text(), "");
}

TEST_F(IniFileTest, MissingFileIsEmptyAndUnwritableDirectoryFails) {
    IniFile ini(file("absent.ini"));
    // A missing file loads as an empty profile and still counts as success.
    EXPECT_TRUE(ini.load());
    EXPECT_EQ(ini.text(), "");
    EXPECT_EQ(ini.readInt("PROP", "rect", 0), 0);

    IniFile nowhere(m_dir / "no-such-dir" / "x.ini");
    // writeString only changes memory, so it succeeds; save then fails because the directory does
    // not exist.
    ASSERT_TRUE(nowhere.writeString("s", "k", "v"));
    EXPECT_FALSE(nowhere.save());
}

TEST_F(IniFileTest, SaveReplacesTheWholeFile) {
    // The old value is longer than the new one, so any tail of the old bytes left in the file
    // would show in the result.
    writeAll(file("a.ini"), "[s]\nk=a much longer old value than the new one\n");
    IniFile ini(file("a.ini"));
    ASSERT_TRUE(ini.load());
    ASSERT_TRUE(ini.writeString("s", "k", "v"));
    ASSERT_TRUE(ini.save());
    EXPECT_EQ(readAll(file("a.ini")), "[s]\nk=v\n");
}

} // namespace
} // namespace zv
