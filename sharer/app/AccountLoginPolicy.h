// The session server's login decision taken from the sharer's accounts and today's visit counts.
#pragma once

#include "community/AccessSettings.h"
#include "community/AccountList.h"
#include "protocol/server/LoginPolicy.h"

#include <filesystem>
#include <memory>

namespace zv {

// Forward declarations only: community's clocks header must stay out of translation units that
// also see the sharing controller's tick clock.
class DayClock;
class VisitCounter;

// Where the visit counts of the day are kept, beside zelv.ini.
inline constexpr std::string_view kVisitsFileName = "visits.dat";

// Only my users off: everyone is let in, with the marks of a listed account. On: unknown keys and
// allowance 0 get "ep", a second concurrent login of an account (repeated logins off) gets the
// repeated-login text, a spent allowance "cn-1", anything else "cn" and the visits left today.
// "#" accounts are told of a 32 x 32 picture and sent none; "*" brings the remote-control right,
// "+" the upload right; every viewer let in may chat.
//
// Runs on the server's network thread, which owns it (like the visit counter inside).
class AccountLoginPolicy final : public LoginPolicy {
  public:
    // dayClock: the calendar day for the counts; null uses the local system day. Reads the visit
    // file at once (a missing or unreadable one starts from zero).
    AccountLoginPolicy(AccessSettings settings, std::filesystem::path visitsFile,
                       const DayClock* dayClock = nullptr);
    ~AccountLoginPolicy() override;
    AccountLoginPolicy(const AccountLoginPolicy&) = delete;
    AccountLoginPolicy& operator=(const AccountLoginPolicy&) = delete;

    LoginAnswer decide(const LoginAttempt& attempt) override;

    const AccountMap& accounts() const { return m_accounts; }

  private:
    AccessSettings m_settings;
    AccountMap m_accounts;
    std::unique_ptr<DayClock> m_ownClock;
    std::unique_ptr<VisitCounter> m_visits;
};

} // namespace zv
