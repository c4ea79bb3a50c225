// The account decision at a viewer's login: let in (with rights and remaining visits) or refuse.
#pragma once

#include "community/AccessSettings.h"
#include "community/AccountList.h"
#include "community/VisitCounter.h"

#include <optional>
#include <string>
#include <string_view>

namespace zv {

// 'f' texts the session server answers with.
inline constexpr std::string_view kWrongPasswordReply = "ep";
inline constexpr std::string_view kVisitsReplyPrefix = "cn";
// Shown by the monitor as the host's status; the sharer then closes the connection.
inline constexpr std::string_view kRepeatedLoginReply = "该帐号已经登录,不允许重复登录";

enum class LoginVerdict {
    Accepted,
    UnknownAccount, // not in the list, or its allowance is 0: "ep"
    VisitsUsedUp,   // today's allowance is spent: "cn-1"
    RepeatedLogin,  // the account is logged in already and repeated logins are off
};

struct LoginDecision {
    LoginVerdict verdict = LoginVerdict::UnknownAccount;
    // Accepted: the account's rights (all clear for a viewer without an account).
    AccountRights rights;
    // Accepted under only-my-users: visits left today after this one; none when unlimited.
    std::optional<int> remainingVisits;
    // Accepted under only-my-users: this login is to be counted (see admitLogin).
    bool countsVisit = false;

    bool accepted() const { return verdict == LoginVerdict::Accepted; }
    // The 'f' text to send before the login reply or the close: "ep", "cn%d" (remaining visits,
    // -1 when used up), the repeated-login text; none for an unlimited acceptance.
    std::optional<std::string> replyText() const;
};

// Pure: reads the counter, changes nothing. The account key is the login text cut at its first
// TAB, in the encoding of the account text. alreadyLoggedIn: a live connection carries the same key.
//
// Only my users off: everyone is accepted without counting; a key of the list still brings its
// marks, so the operator can hand out rights without closing the door.
// Only my users on: unknown keys and allowance 0 are refused with "ep"; a repeated login (when
// not allowed) is refused next; then a spent allowance gives "cn-1"; otherwise accepted.
LoginDecision decideLogin(const AccessSettings& settings, const AccountMap& accounts,
                          const VisitCounter& counter, std::string_view accountKey, bool alreadyLoggedIn);

// decideLogin, and on a counted acceptance records the visit.
LoginDecision admitLogin(const AccessSettings& settings, const AccountMap& accounts, VisitCounter& counter,
                         std::string_view accountKey, bool alreadyLoggedIn);

} // namespace zv
