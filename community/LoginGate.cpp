// Login decisions from the access settings, the account list and today's visit counts.
#include "community/LoginGate.h"

namespace zv {

// An acceptance without remainingVisits (only-my-users off) sends no text; 3 remaining visits give
// "cn3".
std::optional<std::string> LoginDecision::replyText() const {
    switch (verdict) {
    case LoginVerdict::Accepted:
        if (!remainingVisits) {
            return std::nullopt;
        }
        return std::string(kVisitsReplyPrefix) + std::to_string(*remainingVisits);
    case LoginVerdict::UnknownAccount:
        return std::string(kWrongPasswordReply);
    case LoginVerdict::VisitsUsedUp:
        return std::string(kVisitsReplyPrefix) + "-1";
    case LoginVerdict::RepeatedLogin:
        return std::string(kRepeatedLoginReply);
    }
    // Reached only for a verdict value outside the enumerators.
    return std::nullopt;
}

// Rights are looked up before the switch is checked, so a listed key brings its marks even when
// only-my-users is off.
LoginDecision decideLogin(const AccessSettings& settings, const AccountMap& accounts,
                          const VisitCounter& counter, std::string_view accountKey, bool alreadyLoggedIn) {
    LoginDecision decision;
    const std::optional<AccountRights> rights = accounts.rights(accountKey);

    if (!settings.onlyMyUsers) {
        decision.verdict = LoginVerdict::Accepted;
        if (rights) {
            decision.rights = *rights;
        }
        return decision;
    }

    if (!rights || rights->visitsPerDay <= 0) {
        decision.verdict = LoginVerdict::UnknownAccount;
        return decision;
    }
    if (alreadyLoggedIn && !settings.allowRepeatedLogin) {
        decision.verdict = LoginVerdict::RepeatedLogin;
        return decision;
    }
    // Example: with 5 visits a day, 4 used is accepted with 0 remaining and 5 used gives
    // VisitsUsedUp.
    const int used = counter.visitsToday(accountKey);
    if (used >= rights->visitsPerDay) {
        decision.verdict = LoginVerdict::VisitsUsedUp;
        return decision;
    }
    decision.verdict = LoginVerdict::Accepted;
    decision.rights = *rights;
    // The count already includes this login, whose visit admitLogin records afterwards.
    decision.remainingVisits = rights->visitsPerDay - used - 1;
    decision.countsVisit = true;
    return decision;
}

LoginDecision admitLogin(const AccessSettings& settings, const AccountMap& accounts, VisitCounter& counter,
                         std::string_view accountKey, bool alreadyLoggedIn) {
    // The decision is computed before the visit is recorded, so the counter read inside
    // decideLogin does not yet include this login.
    LoginDecision decision = decideLogin(settings, accounts, counter, accountKey, alreadyLoggedIn);
    if (decision.countsVisit) {
        // A failed write keeps the count in memory; the login itself stands.
        counter.recordVisit(accountKey);
    }
    return decision;
}

} // namespace zv
