// Tests of the account text, account rights and the local account check.
#include "community/AccountList.h"

#include "common/AccountKey.h"

#include <climits>
#include <gtest/gtest.h>

namespace zv {
namespace {

// md5("123" + salt), worked out apart from the code under test.
constexpr std::string_view kSamplePasswordDigest = "9173ed2fe31a86b3a79428c29f3f8156";

// The sample holds one account without a password and two with one. A password account's key is
// the name, "_" and the digest. Neither the bare name nor the plain password finds it.
TEST(AccountMapTest, SampleTextGivesThreeAccounts) {
    std::vector<AccountLineProblem> problems;
    const AccountMap accounts = AccountMap::parse(kSampleAccountText, &problems);
    EXPECT_TRUE(problems.empty());
    ASSERT_EQ(accounts.size(), 3u);
    EXPECT_EQ(accounts.lookup("test"), "100");
    EXPECT_EQ(accounts.lookup("test1_" + std::string(kSamplePasswordDigest)), "50+");
    EXPECT_EQ(accounts.lookup("test2_" + std::string(kSamplePasswordDigest)), "80+*");
    EXPECT_FALSE(accounts.lookup("test1"));
    EXPECT_FALSE(accounts.lookup("test1_123"));
    // The leading number is the visit count; "+" and "*" set the second and third fields, and the
    // fourth stays false here.
    EXPECT_EQ(accounts.rights("test2_" + std::string(kSamplePasswordDigest)),
              (AccountRights{80, true, true, false}));
}

struct AccountLineCase {
    std::string_view line;
    std::string_view name;
    std::string_view password;
    std::string_view value;
};

class AccountLineTest : public ::testing::TestWithParam<AccountLineCase> {};

// Each line must parse without a problem into exactly one account whose key equals accountKey of
// the expected name and password.
TEST_P(AccountLineTest, LineBecomesKeyAndValue) {
    const AccountLineCase& c = GetParam();
    std::vector<AccountLineProblem> problems;
    const AccountMap accounts = AccountMap::parse(c.line, &problems);
    EXPECT_TRUE(problems.empty());
    ASSERT_EQ(accounts.size(), 1u);
    EXPECT_EQ(accounts.values().begin()->first, accountKey(c.name, c.password));
    EXPECT_EQ(accounts.values().begin()->second, c.value);
}

// "a_b_c" splits at the first underscore. "u_p=q=7" shows the value begins after the last '='.
// Spaces are trimmed around key and value but kept inside. A trailing underscore gives the same
// key as no password, and blank CRLF lines are skipped.
INSTANTIATE_TEST_SUITE_P(Lines, AccountLineTest,
                         ::testing::Values(AccountLineCase{"test=100", "test", "", "100"},
                                           AccountLineCase{"a_b_c=5", "a", "b_c", "5"},
                                           AccountLineCase{"u_p=q=7", "u", "p=q", "7"},
                                           AccountLineCase{"  bob_pw = 12 +# ", "bob", "pw", "12 +#"},
                                           AccountLineCase{"zero=0", "zero", "", "0"},
                                           AccountLineCase{"empty_=3*", "empty", "", "3*"},
                                           AccountLineCase{"张三_密码=9+", "张三", "密码", "9+"},
                                           AccountLineCase{"\r\n\r\nlate=1\r\n", "late", "", "1"}));

TEST(AccountMapTest, SplitsAtFirstUnderscoreWithTheHashedPassword) {
    // Only "a" stands before the key's underscore, so "b_c" after the first underscore went into
    // the key as one password.
    const AccountMap accounts = AccountMap::parse("a_b_c=5");
    EXPECT_EQ(accounts.lookup("a_60e6661c3af8e40f3e35ad021320b7de"), "5");
}

struct MalformedCase {
    std::string_view text;
    std::size_t lineNumber;
    AccountLineError error;
};

class MalformedAccountLineTest : public ::testing::TestWithParam<MalformedCase> {};

// Each bad line yields one problem with its 1-based line number and is left out, while the "ok"
// line still counts.
TEST_P(MalformedAccountLineTest, LineIsReportedAndLeftOut) {
    const MalformedCase& c = GetParam();
    std::vector<AccountLineProblem> problems;
    const AccountMap accounts = AccountMap::parse(c.text, &problems);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].lineNumber, c.lineNumber);
    EXPECT_EQ(problems[0].error, c.error);
    // The good line around the bad one still counts.
    EXPECT_EQ(accounts.lookup("ok"), "1");
}

// A bare "\n" also ends a line. A sign before the count, '+' included, is MissingVisits. Unknown
// trailing characters are UnknownMark. A repeated key is reported on its second line, and the
// first value "1" is kept.
INSTANTIATE_TEST_SUITE_P(
    Lines, MalformedAccountLineTest,
    ::testing::Values(MalformedCase{"ok=1\r\nnoequals", 2, AccountLineError::MissingEquals},
                      MalformedCase{"_pw=5\r\nok=1", 1, AccountLineError::EmptyName},
                      MalformedCase{"=5\r\nok=1", 1, AccountLineError::EmptyName},
                      MalformedCase{"ok=1\r\nx=", 2, AccountLineError::MissingVisits},
                      MalformedCase{"ok=1\r\nx=+5", 2, AccountLineError::MissingVisits},
                      MalformedCase{"ok=1\r\nx=-1", 2, AccountLineError::MissingVisits},
                      MalformedCase{"ok=1\r\nx=5a", 2, AccountLineError::UnknownMark},
                      MalformedCase{"ok=1\nx=5 ?", 2, AccountLineError::UnknownMark},
                      MalformedCase{"ok=1\r\nok=7+", 2, AccountLineError::DuplicateKey}));

struct RightsCase {
    std::string_view value;
    AccountRights rights;
};

class AccountRightsTest : public ::testing::TestWithParam<RightsCase> {};

TEST_P(AccountRightsTest, ValueGivesRights) {
    // Marks may follow the count in any order, and each one sets its own field.
    EXPECT_EQ(parseRights(GetParam().value), GetParam().rights);
}

// Empty text or text starting with a non-digit gives zero and no marks. A count too large for int
// clamps to INT_MAX instead of failing.
INSTANTIATE_TEST_SUITE_P(
    Values, AccountRightsTest,
    ::testing::Values(RightsCase{"100", {100, false, false, false}},
                      RightsCase{"50+", {50, true, false, false}},
                      RightsCase{"80+*", {80, true, true, false}}, RightsCase{"3#", {3, false, false, true}},
                      RightsCase{"7*#+", {7, true, true, true}}, RightsCase{"", {0, false, false, false}},
                      RightsCase{"x5", {0, false, false, false}},
                      RightsCase{"99999999999999999999", {INT_MAX, false, false, false}}));

TEST(LocalAccountCheckTest, AppliesOnlyWithBothSwitches) {
    // True only when both arguments are true; one alone is not enough.
    EXPECT_TRUE(localAccountCheckRequired(true, true));
    EXPECT_FALSE(localAccountCheckRequired(true, false));
    EXPECT_FALSE(localAccountCheckRequired(false, true));
}

TEST(LocalAccountCheckTest, SampleAccountsAndRefusals) {
    const AccountMap accounts = AccountMap::parse(std::string(kSampleAccountText) + "\r\nzero=0");
    // Empty name and password give NothingEntered rather than a refusal. A zero-visit account, an
    // unknown name, and a missing or wrong password are refused. The password-less account needs
    // no password.
    EXPECT_EQ(checkLocalAccount(accounts, "", ""), LocalCheckResult::NothingEntered);
    EXPECT_EQ(checkLocalAccount(accounts, "test", ""), LocalCheckResult::Accepted);
    EXPECT_EQ(checkLocalAccount(accounts, "test1", "123"), LocalCheckResult::Accepted);
    EXPECT_EQ(checkLocalAccount(accounts, "test1", ""), LocalCheckResult::Refused);
    EXPECT_EQ(checkLocalAccount(accounts, "test1", "124"), LocalCheckResult::Refused);
    EXPECT_EQ(checkLocalAccount(accounts, "zero", ""), LocalCheckResult::Refused);
    EXPECT_EQ(checkLocalAccount(accounts, "nobody", ""), LocalCheckResult::Refused);
}

TEST(LocalAccountCheckTest, FieldsLongerThan32CharactersAreRefused) {
    // The limit counts characters, not bytes: 32 copies of "字" take 96 bytes in UTF-8 and are
    // still accepted. 33 ASCII letters are refused even though that account exists.
    const std::string name32(32, 'n');
    const std::string chinese32 = [] {
        std::string s;
        for (int i = 0; i < 32; ++i) {
            s += "字";
        }
        return s;
    }();
    const AccountMap accounts =
        AccountMap::parse(name32 + "=1\r\n" + name32 + "n=1\r\n" + chinese32 + "=1\r\n");
    EXPECT_EQ(checkLocalAccount(accounts, name32, ""), LocalCheckResult::Accepted);
    EXPECT_EQ(checkLocalAccount(accounts, chinese32, ""), LocalCheckResult::Accepted);
    EXPECT_EQ(checkLocalAccount(accounts, name32 + "n", ""), LocalCheckResult::Refused);
}

} // namespace
} // namespace zv
