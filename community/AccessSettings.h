// The access settings of the user-management page and where zelv.ini keeps them.
#pragma once

#include "common/IniFile.h"

#include <array>
#include <string>
#include <string_view>
#include <variant>

namespace zv {

inline constexpr int kDefaultListenPort = 2013;
// Logged-in viewers a sharer serves at once; a login beyond it is answered with "mn".
inline constexpr int kDefaultMaxViewers = 100;
inline constexpr std::string_view kDefaultAdministratorName = "admin";

struct AccessSettings {
    int listenPort = kDefaultListenPort; // "播出端口:"
    bool onlyMyUsers = false;            // "只允许我的用户登录"
    bool allowRepeatedLogin = true;      // "允许重复登录"
    std::string accountText;             // lines separated by "\r\n"
    std::string pageTopText;             // "页面顶端文字:", HTML form
    int pageBackground = 0xFFFFFF;       // "背景颜色"
    int pageTextColour = 0x000000;       // "文字颜色"
    std::string pageBottomText;          // "页面底部文字", HTML form
    std::string pageTitle;               // "标题栏名称："
    std::string administratorName = std::string(kDefaultAdministratorName);
    bool localAccountCheck = false; // with onlyMyUsers, guards the page itself
    int maxViewers = kDefaultMaxViewers; // no control on the page; edited in zelv.ini
};

// The profile section of zelv.ini that holds these settings.
inline constexpr std::string_view kAccessSection = "Access";

// How a value is written: ints and switches as decimal text; texts as they are, except the
// account text, whose line breaks a profile value cannot hold, as low-nibble-first hex.
enum class AccessValueForm { Decimal, Text, HexText };

struct AccessKey {
    std::string_view key;
    AccessValueForm form;
    std::variant<int AccessSettings::*, bool AccessSettings::*, std::string AccessSettings::*> field;
};

// Every key of the access section, once. The defaults are those of a default AccessSettings.
inline const std::array<AccessKey, 12> kAccessKeys = {{
    {"listenport", AccessValueForm::Decimal, &AccessSettings::listenPort},
    {"onlymyusers", AccessValueForm::Decimal, &AccessSettings::onlyMyUsers},
    {"relogin", AccessValueForm::Decimal, &AccessSettings::allowRepeatedLogin},
    {"accounts", AccessValueForm::HexText, &AccessSettings::accountText},
    {"toptext", AccessValueForm::Text, &AccessSettings::pageTopText},
    {"bgcolor", AccessValueForm::Decimal, &AccessSettings::pageBackground},
    {"textcolor", AccessValueForm::Decimal, &AccessSettings::pageTextColour},
    {"bottomtext", AccessValueForm::Text, &AccessSettings::pageBottomText},
    {"title", AccessValueForm::Text, &AccessSettings::pageTitle},
    {"admin", AccessValueForm::Text, &AccessSettings::administratorName},
    {"localcheck", AccessValueForm::Decimal, &AccessSettings::localAccountCheck},
    {"maxviewers", AccessValueForm::Decimal, &AccessSettings::maxViewers},
}};

// Missing keys give the defaults; a port outside 1..65535, a viewer limit below 1 and an empty
// administrator name too.
AccessSettings loadAccessSettings(const IniFile& ini);
// "保存修改": writes every key. False when a value cannot be kept in a profile line (a line break
// in a portal text); the keys written before stay written, the caller decides whether to save.
bool storeAccessSettings(IniFile& ini, const AccessSettings& settings);

// The only-my-users switch as the page flips it: switching it on with an empty account text
// fills in the sample accounts.
void setOnlyMyUsers(AccessSettings& settings, bool on);

} // namespace zv
