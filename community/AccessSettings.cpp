// Reading and writing the access settings through their key table.
#include "community/AccessSettings.h"

#include "common/Hex.h"
#include "community/AccountList.h"

#include <cstdint>
#include <span>

namespace zv {

namespace {

// Ports outside 1..kMaxPort are not stored in the loaded settings; loadAccessSettings puts the
// default port in their place.
constexpr int kMaxPort = 65535;

// Merges the three lambdas into one visitor, so std::visit calls the lambda whose parameter type
// matches the member-pointer type held in entry.field.
template <class... Fs> struct Overloaded : Fs... { using Fs::operator()...; };
// The deduction guide lets Overloaded{...} be written without naming the lambda types.
template <class... Fs> Overloaded(Fs...) -> Overloaded<Fs...>;

} // namespace

// Defaults come from a default-constructed AccessSettings, so a missing key always yields the
// struct's own initial value.
AccessSettings loadAccessSettings(const IniFile& ini) {
    AccessSettings settings;
    const AccessSettings defaults;
    for (const AccessKey& entry : kAccessKeys) {
        std::visit(Overloaded{
                       [&](int AccessSettings::*field) {
                           settings.*field = ini.readInt(kAccessSection, entry.key, defaults.*field);
                       },
                       [&](bool AccessSettings::*field) {
                           // Switches are stored as integers, and any nonzero stored number, such
                           // as 2 or -1, reads as on.
                           settings.*field =
                               ini.readInt(kAccessSection, entry.key, defaults.*field ? 1 : 0) != 0;
                       },
                       [&](std::string AccessSettings::*field) {
                           // value() is used instead of a read with a default so that a missing
                           // key can be told apart from a stored empty string, which stays empty.
                           const auto stored = ini.value(kAccessSection, entry.key);
                           if (!stored) {
                               settings.*field = defaults.*field;
                           } else if (entry.form == AccessValueForm::HexText) {
                               // The hex is decoded back to raw bytes, so the "\r\n" line
                               // separators of the account text return intact.
                               const auto bytes = hexDecodeLowFirst(*stored);
                               settings.*field = std::string(bytes.begin(), bytes.end());
                           } else {
                               settings.*field = *stored;
                           }
                       },
                   },
                   entry.field);
    }
    // Range checks run after the loop because the profile may hold any integer; for example 0 or
    // 70000 both become kDefaultListenPort.
    if (settings.listenPort < 1 || settings.listenPort > kMaxPort) {
        settings.listenPort = defaults.listenPort;
    }
    if (settings.maxViewers < 1) {
        settings.maxViewers = defaults.maxViewers;
    }
    if (settings.administratorName.empty()) {
        settings.administratorName = defaults.administratorName;
    }
    return settings;
}

// Every key is written in table order, even after an earlier write failed; the result only reports
// whether all of them succeeded.
bool storeAccessSettings(IniFile& ini, const AccessSettings& settings) {
    bool allWritten = true;
    for (const AccessKey& entry : kAccessKeys) {
        const bool written = std::visit(
            Overloaded{
                [&](int AccessSettings::*field) {
                    return ini.writeInt(kAccessSection, entry.key, settings.*field);
                },
                [&](bool AccessSettings::*field) {
                    return ini.writeInt(kAccessSection, entry.key, settings.*field ? 1 : 0);
                },
                [&](std::string AccessSettings::*field) {
                    const std::string& text = settings.*field;
                    if (entry.form == AccessValueForm::HexText) {
                        // The string's chars are viewed as unsigned bytes, so a multibyte UTF-8
                        // character is hex-encoded byte by byte.
                        const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()),
                                                             text.size());
                        return ini.writeString(kAccessSection, entry.key, hexEncodeLowFirst(bytes));
                    }
                    return ini.writeString(kAccessSection, entry.key, text);
                },
            },
            entry.field);
        // The write has already happened on the lines above, so the && here can never skip a later
        // key.
        allWritten = allWritten && written;
    }
    return allWritten;
}

// Switching off leaves accountText untouched, and switching on keeps any existing text.
void setOnlyMyUsers(AccessSettings& settings, bool on) {
    settings.onlyMyUsers = on;
    if (on && settings.accountText.empty()) {
        settings.accountText = std::string(kSampleAccountText);
    }
}

} // namespace zv
