// Maps community's login verdicts onto the session server's login answers.
#include "sharer/app/AccountLoginPolicy.h"

#include "common/Text.h"
#include "community/Clocks.h"
#include "community/LoginGate.h"
#include "community/VisitCounter.h"

#include <string>

namespace zv {

AccountLoginPolicy::AccountLoginPolicy(AccessSettings settings, std::filesystem::path visitsFile,
                                       const DayClock* dayClock)
    : m_settings(std::move(settings)), m_accounts(AccountMap::parse(m_settings.accountText)) {
    if (!dayClock) {
        m_ownClock = std::make_unique<SystemDayClock>();
        dayClock = m_ownClock.get();
    }
    m_visits = std::make_unique<VisitCounter>(std::move(visitsFile), *dayClock);
    m_visits->load();
}

AccountLoginPolicy::~AccountLoginPolicy() = default;

LoginAnswer AccountLoginPolicy::decide(const LoginAttempt& attempt) {
    // The server hands over the key in GBK (the received-text rule turned a UTF-8 login into
    // GBK); the account text is UTF-8 like every text of zelv.ini, so a name in Chinese matches
    // whichever encoding the viewer used. Digests are ASCII and pass unchanged.
    const std::string key = gbkToUtf8(attempt.accountKey);
    const LoginDecision decision = admitLogin(m_settings, m_accounts, *m_visits, key, attempt.alreadyLoggedIn);

    LoginAnswer answer;
    answer.accepted = decision.accepted();
    answer.replyText = decision.replyText();
    if (!answer.accepted) {
        answer.sendPicture = false;
        return answer;
    }
    answer.chatRight = true;
    answer.remoteControlRight = decision.rights.remoteControl;
    answer.uploadRight = decision.rights.upload;
    answer.sendPicture = !decision.rights.noScreen;
    return answer;
}

} // namespace zv
