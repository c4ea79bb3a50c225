// Tests of the settings table, zelv.ini round trips, the server section and the directories.
#include "sharer/core/Settings.h"

#include "common/IniFile.h"
#include "sharer/core/PortalText.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <stdlib.h>

namespace zv {
namespace {

// Gives each test its own mkdtemp directory and removes it afterwards; fileText reads a file as
// raw bytes.
class TempDir : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "zvsetXXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    std::string fileText(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::filesystem::path m_dir;
};

struct DefaultCase {
    Setting setting;
    const char* section;
    const char* key;
    int intDefault;
    // Text settings carry an unused intDefault of 0.
    const char* textDefault; // nullptr for integers
};

class SettingDefaultsTest : public TempDir, public ::testing::WithParamInterface<DefaultCase> {};
class SettingsFileTest : public TempDir {};

TEST_P(SettingDefaultsTest, MissingKeysGiveTheDefaults) {
    const auto& c = GetParam();
    const auto& def = settingDefinition(c.setting);
    EXPECT_EQ(settingSectionName(def.section), c.section);
    EXPECT_EQ(def.key, c.key);
    // load() succeeds even though zelv.ini does not exist yet, and every key then reads its
    // default. The home path "/home/user" feeds only the shared-directory default.
    Settings settings(m_dir / "zelv.ini", "/home/user");
    ASSERT_TRUE(settings.load());
    if (c.textDefault == nullptr) {
        EXPECT_EQ(def.type, SettingType::Int);
        EXPECT_EQ(settings.intValue(c.setting), c.intDefault);
    } else {
        EXPECT_EQ(def.type, SettingType::Text);
        EXPECT_EQ(settings.text(c.setting), c.textDefault);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SettingDefaultsTest,
    ::testing::Values(DefaultCase{Setting::FramesPerSecond, "Setting", "fps", 10, nullptr},
                      DefaultCase{Setting::ColourDepth, "Setting", "cr", 24, nullptr},
                      DefaultCase{Setting::BandwidthKbps, "Setting", "bps", 800, nullptr},
                      DefaultCase{Setting::RecordSound, "Setting", "a", 1, nullptr},
                      DefaultCase{Setting::SoundInput, "Setting", "ad", 0, nullptr},
                      DefaultCase{Setting::RecordWhileSharing, "Setting", "r", 0, nullptr},
                      DefaultCase{Setting::NoDesktopComposition, "Setting", "ra", 1, nullptr},
                      DefaultCase{Setting::AllowDownload, "Setting", "f", 1, nullptr},
                      DefaultCase{Setting::HideTrayIcon, "Setting", "hide", 0, nullptr},
                      DefaultCase{Setting::SharedDirectory, "Setting", "rps", 0, "/home/user/ZVShare"},
                      DefaultCase{Setting::CopyFileMarker, "Setting", "copyfile", 0, ""},
                      DefaultCase{Setting::ChatTc, "Setting", "tc", 0, nullptr},
                      DefaultCase{Setting::ChatPp, "Setting", "pp", 1, nullptr},
                      DefaultCase{Setting::ShareToServer, "Server", "con", 0, nullptr},
                      DefaultCase{Setting::SyncAccounts, "Server", "con2", 0, nullptr},
                      DefaultCase{Setting::ServerAddress, "Server", "ip", 0, ""},
                      DefaultCase{Setting::ServerPort, "Server", "port", 2013, nullptr},
                      DefaultCase{Setting::ServerUser, "Server", "User", 0, ""},
                      DefaultCase{Setting::ServerPassword, "Server", "data", 0, ""}));

TEST(SettingTable, KeysAreUniqueWithinTheirSection) {
    // Compares every pair once (j starts after i); a repeated section and key would let two
    // settings read and write the same ini entry.
    for (std::size_t i = 0; i < kSettingTable.size(); ++i) {
        for (std::size_t j = i + 1; j < kSettingTable.size(); ++j) {
            EXPECT_FALSE(kSettingTable[i].section == kSettingTable[j].section &&
                         kSettingTable[i].key == kSettingTable[j].key)
                << kSettingTable[i].key;
        }
    }
}

TEST_F(SettingsFileTest, RoundTripThroughTheFile) {
    const auto path = m_dir / "zelv.ini";
    {
        Settings settings(path, "/home/user");
        ASSERT_TRUE(settings.load());
        EXPECT_TRUE(settings.setInt(Setting::FramesPerSecond, 12));
        // 200000 is accepted, so setInt does not cap the bandwidth at any value up to this one.
        EXPECT_TRUE(settings.setInt(Setting::BandwidthKbps, 200000));
        EXPECT_TRUE(settings.setText(Setting::SharedDirectory, "/srv/共享"));
        AccessSettings access = settings.access();
        // The top text is stored in its HTML form, and portalTextFromHtml reverses it after
        // reloading.
        access.pageTopText = portalTextToHtml("欢迎 光临\r\n第二行");
        access.accountText = "test=100\r\ntest1_123=50+\r\ntest2_123=80+*";
        access.maxViewers = 12;
        EXPECT_TRUE(settings.setAccess(access));
        // A title with a line break is refused as a whole. The earlier access values stay, as the
        // file checks below show.
        access.pageTitle = "two\nlines";
        EXPECT_FALSE(settings.setAccess(access));
        ASSERT_TRUE(settings.save());
    }
    IniFile raw(path);
    ASSERT_TRUE(raw.load());
    EXPECT_EQ(raw.value("Setting", "fps"), "12");
    EXPECT_EQ(raw.value("Setting", "bps"), "200000");
    EXPECT_EQ(raw.value("Access", "toptext"), "欢迎&nbsp;光临<br>第二行");
    EXPECT_EQ(raw.value("Access", "maxviewers"), "12");
    // Only values that were set are written; anything left alone keeps falling back to its table
    // default when read.
    EXPECT_FALSE(raw.value("Setting", "cr").has_value()); // untouched values stay defaults

    // A different home path changes nothing here, because the shared directory now comes from the
    // file. The record directory is always "Record" inside it.
    Settings again(path, "/elsewhere");
    ASSERT_TRUE(again.load());
    EXPECT_EQ(again.intValue(Setting::FramesPerSecond), 12);
    EXPECT_EQ(again.intValue(Setting::ColourDepth), 24);
    EXPECT_EQ(again.sharedDirectory(), std::filesystem::path("/srv/共享"));
    EXPECT_EQ(again.recordDirectory(), std::filesystem::path("/srv/共享/Record"));
    const AccessSettings access = again.access();
    EXPECT_EQ(portalTextFromHtml(access.pageTopText), "欢迎 光临\r\n第二行");
    EXPECT_EQ(access.accountText, "test=100\r\ntest1_123=50+\r\ntest2_123=80+*");
    EXPECT_EQ(access.maxViewers, 12);
    // The listen port was never set, so it reads its default of 2013.
    EXPECT_EQ(access.listenPort, 2013);
}

// A value that does not start with a number falls back to the default (fps 10). A leading space is
// allowed (" 16" reads 16), and trailing text after the digits is dropped ("1500kbps" reads 1500).
TEST_F(SettingsFileTest, ValuesThatAreNotNumbersReadAsDefaults) {
    std::ofstream(m_dir / "zelv.ini") << "[Setting]\nfps=fast\ncr= 16\nbps=1500kbps\n";
    Settings settings(m_dir / "zelv.ini", "/home/user");
    ASSERT_TRUE(settings.load());
    EXPECT_EQ(settings.intValue(Setting::FramesPerSecond), 10);
    EXPECT_EQ(settings.intValue(Setting::ColourDepth), 16);
    EXPECT_EQ(settings.intValue(Setting::BandwidthKbps), 1500);
}

TEST_F(SettingsFileTest, TextsAreCutToTheirLimitAtACharacterBoundary) {
    Settings settings(m_dir / "zelv.ini", "/home/user");
    // 40 bytes are cut to the address limit of 32.
    settings.setText(Setting::ServerAddress, std::string(40, 'a'));
    EXPECT_EQ(settings.text(Setting::ServerAddress).size(), 32u);
    // The cut never splits a UTF-8 character. The user limit lies below the 34 bytes this string
    // needs, so the whole three-byte character is dropped and the 31 ASCII bytes remain.
    settings.setText(Setting::ServerUser, std::string(31, 'u') + "名"); // 3-byte character at 31..33
    EXPECT_EQ(settings.text(Setting::ServerUser), std::string(31, 'u'));
}

TEST_F(SettingsFileTest, ShareToServerWritesTheServerSection) {
    const auto path = m_dir / "zelv.ini";
    Settings settings(path, "/home/user");
    // Fields in order: address, port, user, password, and whether accounts are synchronised
    // (con2).
    ServerTarget target{"10.1.2.3", 2100, "alice", "pa55word", true};
    ASSERT_TRUE(settings.setShareToServer(target));
    ASSERT_TRUE(settings.save());

    IniFile raw(path);
    ASSERT_TRUE(raw.load());
    EXPECT_EQ(raw.value("Server", "con"), "1");
    EXPECT_EQ(raw.value("Server", "con2"), "1");
    EXPECT_EQ(raw.value("Server", "port"), "2100");
    EXPECT_EQ(raw.value("Server", "ip"), "10.1.2.3");
    EXPECT_EQ(raw.value("Server", "User"), "alice");
    // The password is stored only enciphered: 8 bytes make one block, shown as 16 hex digits.
    EXPECT_EQ(raw.value("Server", "data")->size(), 16u);
    EXPECT_NE(raw.value("Server", "data"), "pa55word");

    Settings loaded(path, "/home/user");
    ASSERT_TRUE(loaded.load());
    const auto back = loaded.serverTarget();
    EXPECT_EQ(back.address, "10.1.2.3");
    EXPECT_EQ(back.port, 2100);
    EXPECT_EQ(back.user, "alice");
    EXPECT_EQ(back.password, "pa55word");
    EXPECT_TRUE(back.syncAccounts);

    // Stopping sets con to 0 and removes con2 from the file, while the server address and the
    // other fields stay for the next time.
    loaded.stopShareToServer();
    EXPECT_EQ(loaded.intValue(Setting::ShareToServer), 0);
    ASSERT_TRUE(loaded.save());
    IniFile after(path);
    ASSERT_TRUE(after.load());
    EXPECT_EQ(after.value("Server", "con"), "0");
    EXPECT_FALSE(after.value("Server", "con2").has_value());
    EXPECT_EQ(after.value("Server", "ip"), "10.1.2.3");
}

// A password is kept only if it could be read back, that is at most 24 bytes. A refused one leaves
// the old password in place.
TEST_F(SettingsFileTest, PasswordTooLongToReadBackIsRefused) {
    Settings settings(m_dir / "zelv.ini", "/home/user");
    ASSERT_TRUE(settings.setPassword(std::string(24, 'p')));
    EXPECT_EQ(settings.password(), std::string(24, 'p'));
    EXPECT_FALSE(settings.setPassword(std::string(25, 'p')));
    EXPECT_EQ(settings.password(), std::string(24, 'p'));
    // A server target whose password is too long is refused as a whole, so sharing to the server
    // stays off.
    EXPECT_FALSE(settings.setShareToServer({"h", 1, "u", std::string(30, 'x'), false}));
    EXPECT_EQ(settings.intValue(Setting::ShareToServer), 0);
}

TEST_F(SettingsFileTest, CreatesTheSharedAndRecordDirectories) {
    // Home is the temporary directory, so the default shared directory is m_dir/ZVShare.
    Settings settings(m_dir / "zelv.ini", m_dir.string());
    EXPECT_EQ(settings.sharedDirectory(), m_dir / "ZVShare");
    ASSERT_TRUE(settings.createDirectories());
    EXPECT_TRUE(std::filesystem::is_directory(m_dir / "ZVShare" / "Record"));
    EXPECT_TRUE(settings.createDirectories()); // existing is fine

    // A plain file where the shared directory should be makes creation fail, and the failure is
    // reported instead of thrown.
    std::ofstream(m_dir / "blocker") << "file";
    settings.setText(Setting::SharedDirectory, (m_dir / "blocker").string());
    EXPECT_FALSE(settings.createDirectories());
}

// Toward HTML, spaces become &nbsp; and both CRLF and a bare LF become <br>. Back from HTML, <br>
// becomes CRLF. Other entities such as &amp; pass through unchanged both ways.
TEST(PortalText, ConvertsBreaksAndSpaces) {
    EXPECT_EQ(portalTextToHtml("a b\r\nc\nd"), "a&nbsp;b<br>c<br>d");
    EXPECT_EQ(portalTextFromHtml("a&nbsp;b<br>c&amp;"), "a b\r\nc&amp;");
}

} // namespace
} // namespace zv
