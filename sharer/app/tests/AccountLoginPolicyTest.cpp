// The account login policy: verdicts mapped onto rights and answers, key encoding, kept visits.
#include "sharer/app/AccountLoginPolicy.h"

#include "common/AccountKey.h"
#include "common/Text.h"
#include "community/Clocks.h"
#include "community/LoginGate.h"
#include "protocol/server/ServerConfig.h"
#include "sharer/core/Settings.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace zv {
namespace {

// Pins "today" so a test can move the day forward and see the daily visit counts start over.
class FixedDayClock final : public DayClock {
  public:
    CalendarDate today() const override { return date; }
    CalendarDate date{2026, 12, 12};
};

class AccountLoginPolicyTest : public ::testing::Test {
  protected:
    // Each test gets its own fresh temporary directory for visit files. Its removal at teardown
    // ignores any errors.
    AccountLoginPolicyTest() {
        std::string pattern = (std::filesystem::temp_directory_path() / "zvloginXXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) {
            m_dir = pattern;
        }
    }
    ~AccountLoginPolicyTest() override {
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }

    AccountLoginPolicy policy(AccessSettings access) {
        // Keeps the visits file in the test directory and hands the fixed clock to the policy.
        return AccountLoginPolicy(std::move(access), m_dir / std::string(kVisitsFileName), &m_clock);
    }

    // The same text serves as both the account key and the shown name; alreadyLoggedIn marks a
    // second login under that key.
    static LoginAttempt attempt(std::string_view key, bool alreadyLoggedIn = false) {
        LoginAttempt a;
        a.accountKey = key;
        a.name = key;
        a.alreadyLoggedIn = alreadyLoggedIn;
        return a;
    }

    std::filesystem::path m_dir;
    FixedDayClock m_clock;
};

AccessSettings onlyMyUsers(std::string accounts) {
    AccessSettings access;
    access.onlyMyUsers = true;
    access.accountText = std::move(accounts);
    return access;
}

TEST_F(AccountLoginPolicyTest, MarksBecomeRightsAndEveryViewerMayChat) {
    // The number after '=' is that account's daily visit count. "boss=3" answers "cn2" on its
    // first login, one less than the count. A '#' after the number turns picture sending off. Chat
    // is granted whatever the marks are.
    AccountLoginPolicy p(onlyMyUsers("boss=3+*\r\nquiet=2#\r\nplain=1"), m_dir / "v.dat", &m_clock);
    const LoginAnswer boss = p.decide(attempt("boss"));
    EXPECT_TRUE(boss.accepted);
    EXPECT_TRUE(boss.remoteControlRight);
    EXPECT_TRUE(boss.uploadRight);
    EXPECT_TRUE(boss.chatRight);
    EXPECT_TRUE(boss.sendPicture);
    EXPECT_EQ(boss.replyText, "cn2");

    const LoginAnswer quiet = p.decide(attempt("quiet"));
    EXPECT_TRUE(quiet.accepted);
    EXPECT_FALSE(quiet.sendPicture);
    EXPECT_FALSE(quiet.remoteControlRight);
    EXPECT_TRUE(quiet.chatRight);

    const LoginAnswer plain = p.decide(attempt("plain"));
    EXPECT_FALSE(plain.remoteControlRight);
    EXPECT_FALSE(plain.uploadRight);
    EXPECT_TRUE(plain.chatRight);
}

TEST_F(AccountLoginPolicyTest, OpenDoorLetsEveryoneInWithoutCountingButKeepsListedMarks) {
    AccessSettings access;
    // With onlyMyUsers off, a listed account keeps its mark ("1*" still gives remote control),
    // however many times it logs in. No reply text is produced, no visits file is written, and an
    // unlisted name is let in with chat only.
    access.accountText = "boss=1*";
    AccountLoginPolicy p(access, m_dir / "v.dat", &m_clock);
    for (int i = 0; i < 3; ++i) {
        const LoginAnswer boss = p.decide(attempt("boss"));
        EXPECT_TRUE(boss.accepted);
        EXPECT_TRUE(boss.remoteControlRight);
        EXPECT_FALSE(boss.replyText.has_value());
    }
    const LoginAnswer stranger = p.decide(attempt("stranger"));
    EXPECT_TRUE(stranger.accepted);
    EXPECT_TRUE(stranger.chatRight);
    EXPECT_FALSE(stranger.remoteControlRight);
    EXPECT_FALSE(std::filesystem::exists(m_dir / "v.dat"));
}

TEST_F(AccountLoginPolicyTest, RefusalsCarryTheirTexts) {
    // An unlisted name and an account with count 0 both answer "ep", as does a key carrying a
    // password that the list does not give that account.
    AccountLoginPolicy p(onlyMyUsers("zero=0\r\nsolo=2"), m_dir / "v.dat", &m_clock);
    EXPECT_EQ(p.decide(attempt("nobody")).replyText, "ep");
    EXPECT_FALSE(p.decide(attempt("nobody")).accepted);
    EXPECT_EQ(p.decide(attempt("zero")).replyText, "ep");
    EXPECT_EQ(p.decide(attempt(accountKey("solo", "x"))).replyText, "ep"); // no password on the list
}

// The server hands the key over in GBK; the account text of zelv.ini is UTF-8.
TEST_F(AccountLoginPolicyTest, ChineseNameMatchesWhateverEncodingTheLoginUsed) {
    // The entries are UTF-8 as in zelv.ini, but the keys are handed over in GBK. Only the GBK form
    // of a name, or of a name-and-password key, is accepted.
    AccountLoginPolicy p(onlyMyUsers("张三=5\r\n李四_密码=5"), m_dir / "v.dat", &m_clock);
    const std::string gbkName = utf8ToGbk("张三");
    ASSERT_NE(gbkName, "张三");
    EXPECT_TRUE(p.decide(attempt(gbkName)).accepted);
    EXPECT_FALSE(p.decide(attempt("张三")).accepted); // raw UTF-8 never reaches the policy
    EXPECT_TRUE(p.decide(attempt(utf8ToGbk(accountKey("李四", "密码")))).accepted);
}

TEST_F(AccountLoginPolicyTest, VisitsOfTheDaySurviveARestartAndStartOverNextDay) {
    // Traced: "twice=2" answers "cn1", then after a restart "cn0", which shows the first visit was
    // read back from the visits file. The next login is refused with "cn-1". Moving the clock to
    // the 13th gives "cn1" again.
    const AccessSettings access = onlyMyUsers("twice=2");
    {
        AccountLoginPolicy first = policy(access);
        EXPECT_EQ(first.decide(attempt("twice")).replyText, "cn1");
    }
    AccountLoginPolicy restarted = policy(access);
    EXPECT_EQ(restarted.decide(attempt("twice")).replyText, "cn0");
    const LoginAnswer spent = restarted.decide(attempt("twice"));
    EXPECT_FALSE(spent.accepted);
    EXPECT_EQ(spent.replyText, "cn-1");

    m_clock.date.day = 13;
    EXPECT_EQ(restarted.decide(attempt("twice")).replyText, "cn1");
}

TEST_F(AccountLoginPolicyTest, RepeatedLoginRefusedOnlyWhenSwitchedOff) {
    // Turning allowRepeatedLogin off makes a login whose key is already logged in get
    // kRepeatedLoginReply. Separate visit files keep the two policies' counts apart.
    AccessSettings access = onlyMyUsers("solo=9");
    access.allowRepeatedLogin = false;
    AccountLoginPolicy strict(access, m_dir / "a.dat", &m_clock);
    const LoginAnswer refused = strict.decide(attempt("solo", true));
    EXPECT_FALSE(refused.accepted);
    EXPECT_EQ(refused.replyText, std::string(kRepeatedLoginReply));

    access.allowRepeatedLogin = true;
    AccountLoginPolicy relaxed(access, m_dir / "b.dat", &m_clock);
    EXPECT_TRUE(relaxed.decide(attempt("solo", true)).accepted);
}

TEST_F(AccountLoginPolicyTest, ServerConfigTakesPortTitleAndViewerLimitFromTheAccessSection) {
    // Freshly loaded settings in an empty directory give a viewer limit of 100. After setAccess,
    // the port, page title and viewer limit of the access section all show up in the server
    // config.
    Settings settings(m_dir / "zelv.ini", "/home/user");
    ASSERT_TRUE(settings.load());
    EXPECT_EQ(serverConfigFromSettings(settings).maxViewers, 100);
    AccessSettings access = settings.access();
    access.listenPort = 4321;
    access.pageTitle = "Desk";
    access.maxViewers = 3;
    ASSERT_TRUE(settings.setAccess(access));
    const ServerConfig config = serverConfigFromSettings(settings);
    EXPECT_EQ(config.port, 4321);
    EXPECT_EQ(config.title, "Desk");
    EXPECT_EQ(config.maxViewers, 3);
}

} // namespace
} // namespace zv
