// Tests of the configuration directory choice and of the first-start record.
#include "sharer/core/ConfigLocation.h"

#include "sharer/core/FirstStart.h"

#include <fstream>
#include <gtest/gtest.h>
#include <stdlib.h>

namespace zv {
namespace {

// Each test gets a fresh directory from mkdtemp with an empty "bin" inside, which stands for a
// program directory that can be written; TearDown removes the whole tree.
class ConfigDirTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "zvcfgXXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        std::filesystem::create_directory(m_dir / "bin");
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    // Points the program directory at "bin" and home at a "home" path that does not exist yet, so
    // a test that falls back to the user directory also shows that the missing parents get
    // created.
    ConfigEnvironment environment() {
        ConfigEnvironment env;
        env.programDirectory = m_dir / "bin";
        env.home = (m_dir / "home").string();
        return env;
    }

    std::filesystem::path m_dir;
};

// Copies the literals into a char* vector because configDirFromArguments takes argv in that
// mutable form; argv[0] is the program name, as on a real command line.
std::optional<std::filesystem::path> parse(std::vector<const char*> arguments) {
    std::vector<char*> argv;
    for (const char* a : arguments) {
        argv.push_back(const_cast<char*>(a));
    }
    return configDirFromArguments(argv);
}

// The value may come as the next argument or after "=", and the last occurrence wins ("/a" then
// "/b" gives "/b"). A flag with no value after it, an empty value after "=", and an option that
// only begins with "--config-dir" all give no directory.
TEST(ConfigDirArguments, LongOptionInBothForms) {
    EXPECT_EQ(parse({"zelv", "--config-dir", "/etc/zv"}), std::filesystem::path("/etc/zv"));
    EXPECT_EQ(parse({"zelv", "--config-dir=/srv/zv", "-x"}), std::filesystem::path("/srv/zv"));
    EXPECT_EQ(parse({"zelv", "--config-dir=/a", "--config-dir", "/b"}), std::filesystem::path("/b"));
    EXPECT_FALSE(parse({"zelv"}).has_value());
    EXPECT_FALSE(parse({"zelv", "--config-dir"}).has_value());
    EXPECT_FALSE(parse({"zelv", "--config-dir="}).has_value());
    EXPECT_FALSE(parse({"zelv", "--config-directory=/x"}).has_value());
}

TEST_F(ConfigDirTest, ProgramDirectoryWhenWritable) {
    EXPECT_EQ(chooseConfigDirectory(environment()), m_dir / "bin");
}

// An override directory whose parent does not exist yet is still chosen and created with all its
// parents.
TEST_F(ConfigDirTest, OverrideIsCreated) {
    auto env = environment();
    env.overrideDirectory = m_dir / "custom" / "cfg";
    EXPECT_EQ(chooseConfigDirectory(env), m_dir / "custom" / "cfg");
    EXPECT_TRUE(std::filesystem::is_directory(m_dir / "custom" / "cfg"));
}

// Tests may run as root, for whom permission bits do not stop writing; a program directory that
// is not a directory at all stands for one that cannot be written.
TEST_F(ConfigDirTest, FallsBackToTheUserConfigDirectory) {
    auto env = environment();
    env.programDirectory = m_dir / "missing";
    EXPECT_EQ(chooseConfigDirectory(env), m_dir / "home" / ".config" / "zelvane");
    EXPECT_TRUE(std::filesystem::is_directory(m_dir / "home" / ".config" / "zelvane"));

    // An absolute XDG_CONFIG_HOME takes the place of home/.config, so the directory becomes
    // xdg/zelvane.
    env.xdgConfigHome = (m_dir / "xdg").string();
    EXPECT_EQ(chooseConfigDirectory(env), m_dir / "xdg" / "zelvane");
    EXPECT_TRUE(std::filesystem::is_directory(m_dir / "xdg" / "zelvane"));

    // A relative XDG_CONFIG_HOME is ignored, and the choice goes back to home/.config/zelvane.
    env.xdgConfigHome = "relative/xdg";
    EXPECT_EQ(chooseConfigDirectory(env), m_dir / "home" / ".config" / "zelvane");

    std::ofstream(m_dir / "plainfile") << "x";
    env.programDirectory = m_dir / "plainfile";
    EXPECT_EQ(chooseConfigDirectory(env), m_dir / "home" / ".config" / "zelvane");
}

// Only unixSeconds matters for the first-start record; any nonzero value will do, because a
// first-start time of 0 means none has been recorded.
class FixedClock : public WallClock {
  public:
    int64_t seconds = 1765000000;
    std::tm localTime() const override { return {}; }
    int64_t unixSeconds() const override { return seconds; }
};

// The second record reads the same file after the clock has moved on an hour. It must report no
// first start and keep the earlier time, which proves the time was stored rather than taken again
// from the clock.
TEST_F(ConfigDirTest, FirstStartIsRecordedOnce) {
    FixedClock clock;
    FirstStartRecord record(m_dir / "bin" / kStateFileName);
    EXPECT_EQ(record.firstStartTime(), 0);
    EXPECT_TRUE(record.checkFirstStart(clock));
    EXPECT_EQ(record.firstStartTime(), clock.seconds);

    clock.seconds += 3600;
    FirstStartRecord later(m_dir / "bin" / kStateFileName);
    EXPECT_FALSE(later.checkFirstStart(clock));
    EXPECT_EQ(later.firstStartTime(), clock.seconds - 3600);
}

// When the state file cannot be written, nothing is kept between calls, so each check reports a
// first start again.
TEST_F(ConfigDirTest, UnwritableStateAsksAgain) {
    FixedClock clock;
    FirstStartRecord record(m_dir / "missing" / kStateFileName);
    EXPECT_TRUE(record.checkFirstStart(clock));
    EXPECT_TRUE(record.checkFirstStart(clock));

    // A state file whose value does not parse reads as no record (time 0) and is then overwritten
    // with the current time.
    std::ofstream(m_dir / "bin" / kStateFileName) << "[zv]\nhelp=garbage\n";
    FirstStartRecord damaged(m_dir / "bin" / kStateFileName);
    EXPECT_EQ(damaged.firstStartTime(), 0);
    EXPECT_TRUE(damaged.checkFirstStart(clock));
    EXPECT_EQ(damaged.firstStartTime(), clock.seconds);
}

} // namespace
} // namespace zv
