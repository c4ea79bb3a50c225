// Tests of the login decision and the per-day visit counter.
#include "community/LoginGate.h"

#include "common/AccountKey.h"
#include "community/tests/TempDir.h"

#include <fstream>
#include <gtest/gtest.h>

namespace zv {
namespace {

// Reports whatever date m_date holds, so a test moves to another day just by assigning it; it
// starts on one fixed day.
class FakeDayClock final : public DayClock {
  public:
    CalendarDate today() const override { return m_date; }
    CalendarDate m_date{2026, 12, 12};
};

// Each CRLF-separated line is key=count with an optional suffix; the expected rights in the table
// show '+', '*' and '#' setting the second, third and fourth members of AccountRights, with the
// count as the first.
constexpr std::string_view kAccounts = "test=100\r\nlimited=2+\r\nzero=0*\r\nviewer=5#\r\nboss_pw=3*";

struct LoginCase {
    std::string_view label;
    bool onlyMyUsers;
    bool allowRepeatedLogin;
    std::string key;
    bool alreadyLoggedIn;
    int earlierVisits;
    LoginVerdict verdict;
    std::optional<std::string> reply;
    AccountRights rights;
};

// Printing only the label lets a failing case name itself instead of a dump of the struct's bytes.
std::ostream& operator<<(std::ostream& out, const LoginCase& c) {
    return out << c.label;
}

class LoginDecisionTest : public ::testing::TestWithParam<LoginCase> {
  protected:
    test::TempDir m_dir;
    FakeDayClock m_clock;
};

TEST_P(LoginDecisionTest, DecisionAndReply) {
    const LoginCase& c = GetParam();
    AccessSettings settings;
    settings.onlyMyUsers = c.onlyMyUsers;
    settings.allowRepeatedLogin = c.allowRepeatedLogin;
    const AccountMap accounts = AccountMap::parse(kAccounts);
    VisitCounter counter(m_dir.path() / "visits", m_clock);
    // Visits recorded before the decision model an allowance already partly spent today; each
    // write must succeed or the case stops.
    for (int i = 0; i < c.earlierVisits; ++i) {
        ASSERT_TRUE(counter.recordVisit(c.key));
    }

    const LoginDecision decision = admitLogin(settings, accounts, counter, c.key, c.alreadyLoggedIn);
    EXPECT_EQ(decision.verdict, c.verdict);
    EXPECT_EQ(decision.replyText(), c.reply);
    EXPECT_EQ(decision.rights, c.rights);
    // Only an acceptance under only-my-users spends a visit.
    const bool counted = c.onlyMyUsers && c.verdict == LoginVerdict::Accepted;
    EXPECT_EQ(counter.visitsToday(c.key), c.earlierVisits + (counted ? 1 : 0));
}

// The ControlRight and OffKeepsAccountMarks cases expect this key to find the rights of the
// boss_pw line, while the bare "boss" key is unknown.
const std::string kBoss = accountKey("boss", "pw");

// Under only-my-users an accepted reply is cn followed by the count minus the earlier visits minus
// this one: limited=2 with one earlier visit gives 2 - 1 - 1 = 0, "cn0"; with two earlier it
// reaches -1 and is refused with no rights. With the check off there is never a reply, repeats are
// ignored and a known key keeps its rights. The unknown-key check comes before the repeat check,
// and a zero count is treated as unknown.
INSTANTIATE_TEST_SUITE_P(
    Table, LoginDecisionTest,
    ::testing::Values(
        LoginCase{"OffLetsStrangersIn",
                  false,
                  true,
                  "stranger",
                  false,
                  0,
                  LoginVerdict::Accepted,
                  std::nullopt,
                  {}},
        LoginCase{"OffKeepsAccountMarks",
                  false,
                  true,
                  kBoss,
                  false,
                  0,
                  LoginVerdict::Accepted,
                  std::nullopt,
                  {3, false, true, false}},
        LoginCase{"OffIgnoresRepeats",
                  false,
                  false,
                  "test",
                  true,
                  0,
                  LoginVerdict::Accepted,
                  std::nullopt,
                  {100, false, false, false}},
        LoginCase{"UnknownKey", true, true, "stranger", false, 0, LoginVerdict::UnknownAccount, "ep", {}},
        LoginCase{"PasswordMissing", true, true, "boss", false, 0, LoginVerdict::UnknownAccount, "ep", {}},
        LoginCase{"ZeroVisits", true, true, "zero", false, 0, LoginVerdict::UnknownAccount, "ep", {}},
        LoginCase{"FirstVisit",
                  true,
                  true,
                  "limited",
                  false,
                  0,
                  LoginVerdict::Accepted,
                  "cn1",
                  {2, true, false, false}},
        LoginCase{"LastVisit",
                  true,
                  true,
                  "limited",
                  false,
                  1,
                  LoginVerdict::Accepted,
                  "cn0",
                  {2, true, false, false}},
        LoginCase{"UsedUp", true, true, "limited", false, 2, LoginVerdict::VisitsUsedUp, "cn-1", {}},
        LoginCase{"RepeatRefused",
                  true,
                  false,
                  "test",
                  true,
                  0,
                  LoginVerdict::RepeatedLogin,
                  std::string(kRepeatedLoginReply),
                  {}},
        LoginCase{"RepeatAllowed",
                  true,
                  true,
                  "test",
                  true,
                  0,
                  LoginVerdict::Accepted,
                  "cn99",
                  {100, false, false, false}},
        LoginCase{"RepeatOfUnknownIsWrongPassword",
                  true,
                  false,
                  "stranger",
                  true,
                  0,
                  LoginVerdict::UnknownAccount,
                  "ep",
                  {}},
        LoginCase{"NoPicture",
                  true,
                  true,
                  "viewer",
                  false,
                  0,
                  LoginVerdict::Accepted,
                  "cn4",
                  {5, false, false, true}},
        LoginCase{"ControlRight",
                  true,
                  true,
                  kBoss,
                  false,
                  0,
                  LoginVerdict::Accepted,
                  "cn2",
                  {3, false, true, false}}),
    [](const auto& info) { return std::string(info.param.label); });

class VisitCounterTest : public ::testing::Test {
  protected:
    std::filesystem::path file() const { return m_dir.path() / "visits"; }

    test::TempDir m_dir;
    FakeDayClock m_clock;
};

TEST_F(VisitCounterTest, NewDayRestoresTheAllowance) {
    AccessSettings settings;
    settings.onlyMyUsers = true;
    const AccountMap accounts = AccountMap::parse("limited=2");
    VisitCounter counter(file(), m_clock);
    // Loading before the file exists is expected to succeed with no counts.
    ASSERT_TRUE(counter.load());

    EXPECT_EQ(admitLogin(settings, accounts, counter, "limited", false).replyText(), "cn1");
    EXPECT_EQ(admitLogin(settings, accounts, counter, "limited", false).replyText(), "cn0");
    // The third try is refused and, as the next check shows, leaves the count at two.
    EXPECT_EQ(admitLogin(settings, accounts, counter, "limited", false).replyText(), "cn-1");
    EXPECT_EQ(counter.visitsToday("limited"), 2);

    // Moving the clock alone, with no reload, empties today's counts, so the day is checked when
    // counts are read.
    m_clock.m_date = {2026, 12, 13};
    EXPECT_EQ(counter.visitsToday("limited"), 0);
    EXPECT_EQ(admitLogin(settings, accounts, counter, "limited", false).replyText(), "cn1");
}

TEST_F(VisitCounterTest, CountsSurviveARestartOnTheSameDayOnly) {
    {
        VisitCounter counter(file(), m_clock);
        ASSERT_TRUE(counter.recordVisit("a"));
        ASSERT_TRUE(counter.recordVisit("a"));
        // A key with a newline and a tab must survive the file's line format.
        ASSERT_TRUE(counter.recordVisit("key with\nodd\tbytes"));
    }
    VisitCounter sameDay(file(), m_clock);
    ASSERT_TRUE(sameDay.load());
    EXPECT_EQ(sameDay.visitsToday("a"), 2);
    EXPECT_EQ(sameDay.visitsToday("key with\nodd\tbytes"), 1);
    EXPECT_EQ(sameDay.visitsToday("b"), 0);

    // A file written on another day loads without error but gives zero.
    m_clock.m_date = {2027, 1, 1};
    VisitCounter nextDay(file(), m_clock);
    ASSERT_TRUE(nextDay.load());
    EXPECT_EQ(nextDay.visitsToday("a"), 0);
}

TEST_F(VisitCounterTest, DamagedFileStartsFromZero) {
    // A missing header, a record that does not parse, an impossible month and a negative number
    // are each refused by load, which then leaves every count at zero.
    for (const char* text :
         {"garbage", "day 2026-12-12\nx y z\n", "day 2026-13-12\n1 61\n", "day 2026-12-12\n-4 61\n"}) {
        std::ofstream(file(), std::ios::binary | std::ios::trunc) << text;
        VisitCounter counter(file(), m_clock);
        EXPECT_FALSE(counter.load()) << text;
        EXPECT_EQ(counter.visitsToday("a"), 0) << text;
    }
}

TEST_F(VisitCounterTest, UnwritableFileKeepsTheCountInMemory) {
    // The parent directory does not exist, so the write fails, yet the visit is still counted in
    // memory.
    VisitCounter counter(m_dir.path() / "missing-dir" / "visits", m_clock);
    EXPECT_FALSE(counter.recordVisit("a"));
    EXPECT_EQ(counter.visitsToday("a"), 1);
}

} // namespace
} // namespace zv
