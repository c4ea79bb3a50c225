// Settings: values of zelv.ini looked up through the settings table.
#include "sharer/core/Settings.h"

#include "sharer/core/PasswordField.h"

#include <system_error>

namespace zv {

namespace {

// Replaced only at the start of a table default, never inside a stored value.
constexpr std::string_view kHomeMarker = "$HOME";

// Cuts to at most maxLength bytes without splitting a UTF-8 character.
std::string_view limitLength(std::string_view value, std::size_t maxLength) {
    // A maxLength of 0 means no limit.
    if (maxLength == 0 || value.size() <= maxLength) {
        return value;
    }
    std::size_t end = maxLength;
    // Steps back over UTF-8 continuation bytes (10xxxxxx). Example: "aé" (61 C3 A9) with a limit
    // of 2 has the continuation byte A9 at index 2, so end moves to 1 and the result is "a".
    while (end > 0 && (static_cast<uint8_t>(value[end]) & 0xC0) == 0x80) {
        --end;
    }
    return value.substr(0, end);
}

} // namespace

std::string_view settingSectionName(SettingSection section) {
    switch (section) {
    case SettingSection::Main:
        return "Setting";
    case SettingSection::Server:
        return "Server";
    }
    // Reached only for a value outside the enum; it returns an empty name.
    return {};
}

Settings::Settings(std::filesystem::path iniPath, std::string homeDirectory)
    : m_ini(std::move(iniPath)), m_home(std::move(homeDirectory)) {}

bool Settings::load() {
    return m_ini.load();
}

bool Settings::save() const {
    return m_ini.save();
}

// Example: with home "/home/u", "$HOME/ZVShare" becomes "/home/u/ZVShare". With an empty home it
// becomes "/ZVShare".
std::string Settings::defaultText(Setting setting) const {
    const std::string_view value = settingDefinition(setting).textDefault;
    if (value.starts_with(kHomeMarker)) {
        return m_home + std::string(value.substr(kHomeMarker.size()));
    }
    return std::string(value);
}

int Settings::intValue(Setting setting) const {
    const auto& def = settingDefinition(setting);
    return m_ini.readInt(settingSectionName(def.section), def.key, def.intDefault);
}

std::string Settings::text(Setting setting) const {
    const auto& def = settingDefinition(setting);
    return m_ini.readString(settingSectionName(def.section), def.key, defaultText(setting));
}

bool Settings::setInt(Setting setting, int value) {
    const auto& def = settingDefinition(setting);
    return m_ini.writeInt(settingSectionName(def.section), def.key, value);
}

bool Settings::setText(Setting setting, std::string_view value) {
    const auto& def = settingDefinition(setting);
    // The limit comes from the table. For instance, ServerAddress and ServerUser keep at most 32
    // bytes.
    return m_ini.writeString(settingSectionName(def.section), def.key, limitLength(value, def.maxLength));
}

void Settings::remove(Setting setting) {
    const auto& def = settingDefinition(setting);
    m_ini.deleteKey(settingSectionName(def.section), def.key);
}

std::string Settings::password() const {
    return decipherPassword(text(Setting::ServerPassword));
}

// Nothing is written when the password cannot be enciphered. At most 24 bytes make 3 blocks, which
// is 48 hex digits and fits the field's limit of 49.
bool Settings::setPassword(std::string_view password) {
    const auto field = encipherPassword(password);
    return field && setText(Setting::ServerPassword, *field);
}

bool Settings::setShareToServer(const ServerTarget& target) {
    // The password is checked first, so a password that cannot be stored leaves the whole section
    // untouched.
    if (!encipherPassword(target.password)) {
        return false;
    }
    setInt(Setting::ShareToServer, 1);
    setInt(Setting::SyncAccounts, target.syncAccounts ? 1 : 0);
    setInt(Setting::ServerPort, target.port);
    // The && chain stops at the first failed write, so later texts are not stored after an address
    // or user that fails.
    return setText(Setting::ServerAddress, target.address) && setText(Setting::ServerUser, target.user) &&
           setPassword(target.password);
}

// Acts only while sharing is on. Dropping SyncAccounts returns it to its table default of 0.
void Settings::stopShareToServer() {
    if (intValue(Setting::ShareToServer) != 0) {
        setInt(Setting::ShareToServer, 0);
        remove(Setting::SyncAccounts);
    }
}

ServerTarget Settings::serverTarget() const {
    ServerTarget target;
    target.address = text(Setting::ServerAddress);
    target.port = intValue(Setting::ServerPort);
    target.user = text(Setting::ServerUser);
    target.password = password();
    target.syncAccounts = intValue(Setting::SyncAccounts) != 0;
    return target;
}

AccessSettings Settings::access() const {
    return loadAccessSettings(m_ini);
}

bool Settings::setAccess(const AccessSettings& access) {
    return storeAccessSettings(m_ini, access);
}

std::filesystem::path Settings::sharedDirectory() const {
    const std::string directory = text(Setting::SharedDirectory);
    // An empty stored value counts as unset, as does a missing key, and gives the default
    // directory.
    return std::filesystem::path(directory.empty() ? defaultText(Setting::SharedDirectory) : directory);
}

std::filesystem::path Settings::recordDirectory() const {
    return sharedDirectory() / kRecordDirectoryName;
}

bool Settings::createDirectories() const {
    std::error_code error;
    std::filesystem::create_directories(recordDirectory(), error);
    // Success is judged by the Record path being a directory afterwards, so a tree that already
    // exists counts as success.
    return !error && std::filesystem::is_directory(recordDirectory(), error);
}

} // namespace zv
