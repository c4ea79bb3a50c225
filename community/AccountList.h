// The sharer's accounts: the account text, the map from account key to rights, the local check.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv {

// Filled in when the only-my-users switch goes on with an empty account text.
inline constexpr std::string_view kSampleAccountText = "test=100\r\ntest1_123=50+\r\ntest2_123=80+*";

// Help lines of the accounts page.
inline constexpr std::string_view kAccountFormatHelp = "格式：用户名 (_密码) = 每天可访问次数(+或*或#)";
inline constexpr std::string_view kAccountMarksHelp = "+允许上传文件；*允许远程控制;#不收看屏幕";

inline constexpr char kUploadMark = '+';
inline constexpr char kRemoteControlMark = '*';
inline constexpr char kNoScreenMark = '#';

// What the right-hand side of an account line grants.
struct AccountRights {
    int visitsPerDay = 0; // 0: the account exists but is always refused
    bool upload = false;
    bool remoteControl = false;
    bool noScreen = false; // the account does not receive the picture

    friend bool operator==(const AccountRights&, const AccountRights&) = default;
};

// The leading decimal number (0 when there is none, capped at INT_MAX) and the marks anywhere in
// the value, as the session and web servers read an account's value.
AccountRights parseRights(std::string_view value);

enum class AccountLineError {
    MissingEquals, // no "=" in the line
    EmptyName,     // nothing (or only "_password") before the "="
    MissingVisits, // the right-hand side does not start with a decimal number
    UnknownMark,   // something other than "+", "*", "#" or blanks after the number
    DuplicateKey,  // an earlier line gave the same account key; the earlier one is kept
};

struct AccountLineProblem {
    std::size_t lineNumber = 0; // 1-based
    AccountLineError error = AccountLineError::MissingEquals;
};

// Account key -> right-hand side of the line ("50+"), as the servers look logins up.
class AccountMap {
  public:
    // Lines are separated by "\r\n" (a lone "\n" too). Each line is
    //   name [ "_" password ] "=" visits [ marks ]
    // split at the last "=" (the right-hand side never holds one, a password may) and on the left
    // at the first "_". Blanks around the name part and the value are ignored; empty lines are
    // skipped. Malformed lines are left out of the map and reported.
    static AccountMap parse(std::string_view accountText,
                            std::vector<AccountLineProblem>* problems = nullptr);

    std::optional<std::string> lookup(std::string_view accountKey) const;
    std::optional<AccountRights> rights(std::string_view accountKey) const;

    std::size_t size() const { return m_values.size(); }
    bool empty() const { return m_values.empty(); }
    const std::map<std::string, std::string, std::less<>>& values() const { return m_values; }

  private:
    std::map<std::string, std::string, std::less<>> m_values;
};

// Both fields of the "帐号验证" dialog hold at most this many characters.
inline constexpr std::size_t kLocalCheckFieldMaxChars = 32;
inline constexpr std::string_view kLocalCheckRefusedText = "帐号或密码错误!";

enum class LocalCheckResult {
    NothingEntered, // OK with an empty name: the dialog stays as it is
    Accepted,       // open the user-management page
    Refused,        // show kLocalCheckRefusedText and stay
};

// The check that guards the user-management page; applies only when both switches are on.
bool localAccountCheckRequired(bool onlyMyUsers, bool localGuard);
LocalCheckResult checkLocalAccount(const AccountMap& accounts, std::string_view name,
                                   std::string_view password);

} // namespace zv
