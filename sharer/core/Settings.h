// The sharer's settings in zelv.ini: one table of keys, types and defaults, read and written from it.
#pragma once

#include "common/IniFile.h"
#include "community/AccessSettings.h"

#include <array>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace zv {

// The Access section (accounts, listening port, portal, viewer limit) is community's: its keys are
// kAccessKeys, read and written through Settings::access() and setAccess().
enum class SettingSection { Main, Server };
enum class SettingType { Int, Text };

// One entry per value kept in zelv.ini; the order is that of kSettingTable.
enum class Setting {
    // Settings section
    FramesPerSecond,
    ColourDepth,
    BandwidthKbps,
    RecordSound,
    SoundInput,
    RecordWhileSharing,
    NoDesktopComposition,
    AllowDownload,
    HideTrayIcon,
    SharedDirectory,
    CopyFileMarker,
    ChatTc,
    ChatPp,
    // Server section: sharing to a specified server
    ShareToServer,
    SyncAccounts,
    ServerAddress,
    ServerPort,
    ServerUser,
    ServerPassword, // enciphered; use Settings::password()
};

struct SettingDefinition {
    Setting id;
    SettingSection section;
    std::string_view key;
    SettingType type;
    int intDefault;
    // "$HOME" at the start stands for the user's home directory.
    std::string_view textDefault;
    // Longest text kept, in bytes; 0: no limit.
    std::size_t maxLength;
};

namespace setting_table {
using enum Setting;
using enum SettingSection;
using enum SettingType;

inline constexpr std::array kSettingTable = {
    SettingDefinition{FramesPerSecond, Main, "fps", Int, 10, {}, 0},
    SettingDefinition{ColourDepth, Main, "cr", Int, 24, {}, 0},
    SettingDefinition{BandwidthKbps, Main, "bps", Int, 800, {}, 0},
    SettingDefinition{RecordSound, Main, "a", Int, 1, {}, 0},
    SettingDefinition{SoundInput, Main, "ad", Int, 0, {}, 0},
    SettingDefinition{RecordWhileSharing, Main, "r", Int, 0, {}, 0},
    SettingDefinition{NoDesktopComposition, Main, "ra", Int, 1, {}, 0},
    SettingDefinition{AllowDownload, Main, "f", Int, 1, {}, 0},
    SettingDefinition{HideTrayIcon, Main, "hide", Int, 0, {}, 0},
    SettingDefinition{SharedDirectory, Main, "rps", Text, 0, "$HOME/ZVShare", 0},
    SettingDefinition{CopyFileMarker, Main, "copyfile", Text, 0, {}, 0},
    SettingDefinition{ChatTc, Main, "tc", Int, 0, {}, 0},
    SettingDefinition{ChatPp, Main, "pp", Int, 1, {}, 0},
    SettingDefinition{ShareToServer, Server, "con", Int, 0, {}, 0},
    SettingDefinition{SyncAccounts, Server, "con2", Int, 0, {}, 0},
    SettingDefinition{ServerAddress, Server, "ip", Text, 0, {}, 32},
    SettingDefinition{ServerPort, Server, "port", Int, 2013, {}, 0},
    SettingDefinition{ServerUser, Server, "User", Text, 0, {}, 32},
    SettingDefinition{ServerPassword, Server, "data", Text, 0, {}, 49},
};
} // namespace setting_table

using setting_table::kSettingTable;

constexpr bool settingTableInOrder() {
    for (std::size_t i = 0; i < kSettingTable.size(); ++i) {
        if (static_cast<std::size_t>(kSettingTable[i].id) != i) {
            return false;
        }
    }
    return true;
}
static_assert(settingTableInOrder(), "kSettingTable must list the settings in enum order");

constexpr const SettingDefinition& settingDefinition(Setting setting) {
    return kSettingTable[static_cast<std::size_t>(setting)];
}

std::string_view settingSectionName(SettingSection section);

inline constexpr std::string_view kSettingsFileName = "zelv.ini";
inline constexpr std::string_view kRecordDirectoryName = "Record";

// Where "share to a specified server" connects, as the settings dialog confirms it.
struct ServerTarget {
    std::string address;
    int port = 2013;
    std::string user;
    std::string password;
    bool syncAccounts = false;
};

// Not synchronised: the window thread owns it; others get copies of the values they need.
class Settings {
  public:
    // homeDirectory replaces "$HOME" in defaults.
    Settings(std::filesystem::path iniPath, std::string homeDirectory);

    // A missing file gives the defaults (true); false when it exists but cannot be read.
    bool load();
    bool save() const;
    const std::filesystem::path& path() const { return m_ini.path(); }

    int intValue(Setting setting) const;
    std::string text(Setting setting) const;
    // Texts longer than the setting's limit are cut (at a character boundary). False when the
    // ini file cannot hold the value (a line break).
    bool setInt(Setting setting, int value);
    bool setText(Setting setting, std::string_view value);
    // Back to the default by dropping the key.
    void remove(Setting setting);
    std::string defaultText(Setting setting) const;

    // The password of the server section, deciphered; empty when absent or unreadable.
    std::string password() const;
    // False (nothing stored) when the password is too long to be read back.
    bool setPassword(std::string_view password);

    // On OK with "share to server" checked / unchecked.
    bool setShareToServer(const ServerTarget& target);
    void stopShareToServer();
    ServerTarget serverTarget() const;

    // The Access section: accounts, listening port, portal texts and the viewer limit.
    AccessSettings access() const;
    // "保存修改" of the accounts page; false when a value cannot be kept (see storeAccessSettings).
    bool setAccess(const AccessSettings& access);

    std::filesystem::path sharedDirectory() const;
    // The shared directory's Record subdirectory: recordings and the log.
    std::filesystem::path recordDirectory() const;
    // Creates both when missing; false when that fails.
    bool createDirectories() const;

  private:
    IniFile m_ini;
    std::string m_home;
};

} // namespace zv
