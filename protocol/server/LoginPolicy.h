// The account decision the session server asks for at each viewer login.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zv {

// What the server knows about a login when it asks the policy.
struct LoginAttempt {
    // The login text up to its first TAB, after the received-text conversion: "name" or
    // "name_<digest>".
    std::string_view accountKey;
    std::string_view name; // the viewer's name as it will be shown
    std::string_view peerAddress;
    // A live logged-in connection already carries the same account key.
    bool alreadyLoggedIn = false;
};

struct LoginAnswer {
    bool accepted = true;
    bool remoteControlRight = false;
    bool chatRight = false;
    bool uploadRight = false;
    // Clear for accounts that must not see the screen: they are told of a 32 x 32 picture and
    // receive no frames.
    bool sendPicture = true;
    // An 'f' text sent after the login answers (accepted, e.g. "cn3") or instead of them
    // (refused, e.g. "ep"). UTF-8; sent in GBK like all of the sharer's own texts.
    std::optional<std::string> replyText;
};

// Called on the server's network thread, once per login that passed the viewer limit.
class LoginPolicy {
  public:
    virtual ~LoginPolicy() = default;
    virtual LoginAnswer decide(const LoginAttempt& attempt) = 0;
};

// Lets everyone in without rights: the behaviour while no account list applies.
class AcceptAllLoginPolicy final : public LoginPolicy {
  public:
    LoginAnswer decide(const LoginAttempt&) override { return LoginAnswer{}; }
};

} // namespace zv
