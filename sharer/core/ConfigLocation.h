// Where zelv.ini and the state file live: the program's directory, an override, or the user's
// configuration directory when the program directory is read-only.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace zv {

struct ConfigEnvironment {
    std::filesystem::path programDirectory;
    std::optional<std::filesystem::path> overrideDirectory; // --config-dir
    std::string xdgConfigHome;                              // $XDG_CONFIG_HOME, may be empty
    std::string home;                                       // $HOME
};

// "--config-dir DIR" or "--config-dir=DIR"; the last one given counts.
std::optional<std::filesystem::path> configDirFromArguments(std::span<char* const> arguments);

// The directory of the running executable (from /proc/self/exe); empty when unknown.
std::filesystem::path programDirectory();

// The user's home: $HOME, else the password database's entry.
std::string homeDirectory();

// The environment of this process.
ConfigEnvironment currentConfigEnvironment(std::span<char* const> arguments);

// The override (created when missing), else the program directory when it is writable, else
// $XDG_CONFIG_HOME/zelvane or ~/.config/zelvane (created when missing).
std::filesystem::path chooseConfigDirectory(const ConfigEnvironment& environment);

} // namespace zv
