// Tests of tesk.ini's PROP section: loading U1..U60, the gap closing on delete, rect and foreign keys.
#include "monitor/core/MonitorProfile.h"

#include "common/IniFile.h"
#include "monitor/core/tests/TempIni.h"

#include <gtest/gtest.h>

namespace zv {
namespace {

// Every field except "nick" carries n, so an entry that moved to another key can still be told
// apart from the others.
HostEntry numbered(size_t n) {
    return HostEntry{"host " + std::to_string(n), "10.0.0." + std::to_string(n) + ":2013", "nick",
                     "pw" + std::to_string(n)};
}

class MonitorProfileTest : public testing::Test {
  protected:
    // A PROP section with U1..U<count> holding numbered entries, plus whatever extra lines follow.
    void writeEntries(size_t count, const std::string& extra = {}) {
        // Builds the keys U1..U<count> with encoded values; extra goes after them unchanged.
        std::string text = "[PROP]\n";
        for (size_t n = 1; n <= count; ++n) {
            text += "U" + std::to_string(n) + "=" + encodeHostEntry(numbered(n)) + "\n";
        }
        m_ini.write(text + extra);
    }

    std::vector<HostEntry> loadHosts() {
        // A new profile on each call, so the check sees what is on disk rather than state held in
        // memory.
        MonitorProfile profile(m_ini.path());
        EXPECT_TRUE(profile.load());
        return profile.hosts();
    }

    std::optional<std::string> valueOf(const std::string& key) const {
        IniFile ini(m_ini.path());
        EXPECT_TRUE(ini.load());
        // Gives the raw stored value, or nothing when the key is absent.
        return ini.value("PROP", key);
    }

    test::TempIni m_ini;
};

TEST_F(MonitorProfileTest, MissingFileIsAnEmptyList) {
    EXPECT_TRUE(loadHosts().empty());
}

TEST_F(MonitorProfileTest, LoadsInKeyOrderUpToTheFirstEmptyValue) {
    // The empty U4 ends the list, so the sound U5 is never reached.
    writeEntries(3, "U4=\nU5=" + encodeHostEntry(numbered(5)) + "\n");
    const auto hosts = loadHosts();
    ASSERT_EQ(hosts.size(), 3u);
    EXPECT_EQ(hosts[0], numbered(1));
    EXPECT_EQ(hosts[2], numbered(3));
}

TEST_F(MonitorProfileTest, DamagedEntryStopsLoadingThere) {
    // U3 lacks its cipher part; U4 is sound but stays unloaded, and the file is not repaired.
    writeEntries(2, "U3=" + encodeHostEntry(numbered(3)).substr(0, 40) +
                        "\nU4=" + encodeHostEntry(numbered(4)) + "\n");
    // Kept for comparing afterwards, to prove that loading did not rewrite the damaged file.
    const std::string before = m_ini.read();
    const auto hosts = loadHosts();
    ASSERT_EQ(hosts.size(), 2u);
    EXPECT_EQ(hosts[1], numbered(2));
    EXPECT_EQ(m_ini.read(), before);
}

TEST_F(MonitorProfileTest, SixtyFirstKeyIsNeverRead) {
    // U61 holds a sound entry, yet the list ends at U60.
    writeEntries(60, "U61=" + encodeHostEntry(numbered(61)) + "\n");
    const auto hosts = loadHosts();
    // Sixty keys are written, so this also pins kMaxHosts at 60.
    ASSERT_EQ(hosts.size(), kMaxHosts);
    EXPECT_EQ(hosts.back(), numbered(60));
}

TEST_F(MonitorProfileTest, LongEntriesAreReadWhole) {
    // 64 Chinese characters and long fields give a value far beyond 500 characters.
    HostEntry wide{"", "10.0.0.1:2013", "", ""};
    // Multi-byte characters make the encoded value long in bytes as well as in characters.
    for (int i = 0; i < 64; ++i) {
        wide.nickname += "监";
    }
    for (int i = 0; i < 30; ++i) {
        wide.password += "密";
    }
    for (int i = 0; i < 32; ++i) {
        wide.account += "帐";
    }
    MonitorProfile profile(m_ini.path());
    ASSERT_TRUE(profile.load());
    // Row 0 is stored under U1, which is the key measured below.
    ASSERT_TRUE(profile.writeHost(0, wide));
    EXPECT_GT(valueOf("U1")->size(), 500u);
    const auto hosts = loadHosts();
    ASSERT_EQ(hosts.size(), 1u);
    EXPECT_EQ(hosts[0], wide);
}

// name labels the test instance, count is how many entries are written and deletedRow is the
// 0-based row removed.
struct GapCase {
    const char* name;
    size_t count;
    size_t deletedRow;
};

class GapClosing : public MonitorProfileTest, public testing::WithParamInterface<GapCase> {};

TEST_P(GapClosing, LaterKeysMoveDownAndTheLastGoes) {
    const GapCase& c = GetParam();
    writeEntries(c.count);
    MonitorProfile profile(m_ini.path());
    ASSERT_TRUE(profile.load());
    ASSERT_TRUE(profile.removeHost(c.deletedRow));

    const auto hosts = loadHosts();
    ASSERT_EQ(hosts.size(), c.count - 1);
    for (size_t row = 0; row < hosts.size(); ++row) {
        // Rows before the deleted one keep key row+1; later rows came from one key further on.
        // Example: with count 5 and deletedRow 2, rows 0..3 hold entries 1, 2, 4 and 5.
        const size_t former = row < c.deletedRow ? row + 1 : row + 2;
        EXPECT_EQ(hosts[row], numbered(former)) << "row " << row;
    }
    // The last key is removed outright, not left holding an empty value.
    EXPECT_FALSE(valueOf("U" + std::to_string(c.count)).has_value());
}

INSTANTIATE_TEST_SUITE_P(MonitorProfile, GapClosing,
                         testing::Values(GapCase{"ThirdOfFive", 5, 2}, GapCase{"FirstOfFive", 5, 0},
                                         GapCase{"LastOfFive", 5, 4}, GapCase{"OnlyOne", 1, 0},
                                         GapCase{"FirstOfSixty", 60, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MonitorProfileTest, OtherKeysAndSectionsSurviveWrites) {
    // Holds a comment line, a foreign PROP key, rect=1 and a U1 key in another section, all of
    // which must outlast the writes.
    m_ini.write("; monitor settings\n[PROP]\nrect=1\nmine=keep\n[OTHER]\nU1=not a host\n");
    MonitorProfile profile(m_ini.path());
    ASSERT_TRUE(profile.load());
    EXPECT_TRUE(profile.autoRecord());
    ASSERT_TRUE(profile.writeHost(0, numbered(1)));
    ASSERT_TRUE(profile.setAutoRecord(false));

    IniFile ini(m_ini.path());
    ASSERT_TRUE(ini.load());
    EXPECT_EQ(ini.readString("PROP", "mine"), "keep");
    // setAutoRecord(false) stores rect as "0".
    EXPECT_EQ(ini.readString("PROP", "rect"), "0");
    EXPECT_EQ(ini.readString("OTHER", "U1"), "not a host");
    EXPECT_EQ(loadHosts().at(0), numbered(1));
}

TEST_F(MonitorProfileTest, WriteKeepsWhatAnotherProgramAddedMeanwhile) {
    MonitorProfile profile(m_ini.path());
    ASSERT_TRUE(profile.load());
    // The file changes after the profile was loaded. Three hosts afterwards show that writeHost
    // kept U1 and U2 instead of writing back the empty list it had loaded.
    writeEntries(2);
    ASSERT_TRUE(profile.writeHost(2, numbered(3)));
    EXPECT_EQ(loadHosts().size(), 3u);
}

TEST_F(MonitorProfileTest, RectDefaultsToOff) {
    // A PROP section without rect leaves automatic recording off.
    m_ini.write("[PROP]\n");
    MonitorProfile profile(m_ini.path());
    ASSERT_TRUE(profile.load());
    EXPECT_FALSE(profile.autoRecord());
}

} // namespace
} // namespace zv
