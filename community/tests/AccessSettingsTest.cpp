// Tests of the access settings in the profile.
#include "community/AccessSettings.h"

#include "community/AccountList.h"

#include <gtest/gtest.h>
#include <set>

namespace zv {
namespace {

// An empty profile gives port 2013, 100 viewers, the administrator "admin" and no account text.
TEST(AccessSettingsTest, EmptyProfileGivesDefaults) {
    const AccessSettings settings = loadAccessSettings(IniFile{});
    EXPECT_EQ(settings.listenPort, 2013);
    EXPECT_FALSE(settings.onlyMyUsers);
    EXPECT_EQ(settings.administratorName, "admin");
    EXPECT_TRUE(settings.accountText.empty());
    EXPECT_EQ(settings.maxViewers, 100);
}

// Stores the settings, renders the profile as text and parses that text into a fresh IniFile. Only
// values that survive the file text pass.
TEST(AccessSettingsTest, StoredValuesReadBackThroughTheFileText) {
    AccessSettings settings;
    settings.listenPort = 8080;
    settings.onlyMyUsers = true;
    settings.allowRepeatedLogin = false;
    // The CRLF inside this value is what the check below expects storing to keep off the profile
    // line.
    settings.accountText = "a_b=5+\r\nc=0";
    settings.pageTopText = "欢迎<br>&nbsp;光临";
    settings.pageBackground = 0x7092BE;
    settings.pageTextColour = 0x112233;
    settings.pageBottomText = "bottom";
    settings.pageTitle = "title=x";
    settings.administratorName = "boss";
    settings.localAccountCheck = true;
    settings.maxViewers = 7;

    IniFile ini;
    ASSERT_TRUE(storeAccessSettings(ini, settings));
    // The account text's line break must not split the profile line.
    const auto stored = ini.value(kAccessSection, "accounts");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->find_first_of("\r\n"), std::string::npos);

    IniFile reread;
    reread.parse(ini.text());
    const AccessSettings loaded = loadAccessSettings(reread);
    EXPECT_EQ(loaded.listenPort, 8080);
    EXPECT_TRUE(loaded.onlyMyUsers);
    EXPECT_FALSE(loaded.allowRepeatedLogin);
    EXPECT_EQ(loaded.accountText, settings.accountText);
    EXPECT_EQ(loaded.pageTopText, settings.pageTopText);
    // Colours must come back as the same integers, so the stored form loses no bits.
    EXPECT_EQ(loaded.pageBackground, 0x7092BE);
    EXPECT_EQ(loaded.pageTextColour, 0x112233);
    EXPECT_EQ(loaded.pageBottomText, "bottom");
    EXPECT_EQ(loaded.pageTitle, "title=x");
    EXPECT_EQ(loaded.administratorName, "boss");
    EXPECT_TRUE(loaded.localAccountCheck);
    EXPECT_EQ(loaded.maxViewers, 7);
}

TEST(AccessSettingsTest, UnusablePortViewerLimitAndEmptyAdministratorFallBack) {
    // 0 and 65536 lie just outside the port range and fall back to 2013, as negative and
    // non-numeric text does.
    for (const char* value : {"0", "65536", "-5", "abc"}) {
        IniFile ini;
        ini.parse(std::string("[Access]\nlistenport=") + value + "\nadmin=\n");
        const AccessSettings settings = loadAccessSettings(ini);
        EXPECT_EQ(settings.listenPort, 2013) << value;
        // admin= is present but empty in each of these profiles, and still yields "admin".
        EXPECT_EQ(settings.administratorName, "admin");
    }
    // Zero, negative and non-numeric viewer limits fall back to 100.
    for (const char* value : {"0", "-5", "abc"}) {
        IniFile ini;
        ini.parse(std::string("[Access]\nmaxviewers=") + value + "\n");
        EXPECT_EQ(loadAccessSettings(ini).maxViewers, 100) << value;
    }
}

TEST(AccessSettingsTest, PortalTextWithLineBreakIsRefused) {
    AccessSettings settings;
    settings.pageBottomText = "two\r\nlines";
    IniFile ini;
    // A line break in a portal text makes storing report failure, unlike the account text's break
    // in the round-trip test.
    EXPECT_FALSE(storeAccessSettings(ini, settings));
}

// Two entries with one key would make two settings read and write the same profile line.
TEST(AccessSettingsTest, EveryKeyDeclaredOnce) {
    std::set<std::string_view> keys;
    for (const AccessKey& key : kAccessKeys) {
        EXPECT_TRUE(keys.insert(key.key).second) << key.key;
    }
}

// The sample is filled in only when the account text is empty. Text already there survives
// switching off and on again.
TEST(AccessSettingsTest, SwitchingOnWithEmptyTextFillsTheSample) {
    AccessSettings settings;
    setOnlyMyUsers(settings, true);
    EXPECT_EQ(settings.accountText, kSampleAccountText);

    settings.accountText = "mine=3";
    setOnlyMyUsers(settings, false);
    setOnlyMyUsers(settings, true);
    EXPECT_EQ(settings.accountText, "mine=3");
}

} // namespace
} // namespace zv
