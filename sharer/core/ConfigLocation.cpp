// Choice of the configuration directory.
#include "sharer/core/ConfigLocation.h"

#include <cstdlib>
#include <pwd.h>
#include <string_view>
#include <system_error>
#include <unistd.h>

namespace zv {

namespace {

// Recognised both alone, with the directory as the next argument, and as the prefix of
// "--config-dir=DIR".
constexpr std::string_view kConfigDirOption = "--config-dir";
// Appended only to the XDG or ~/.config base; never to the override or the program directory.
constexpr std::string_view kUserConfigFolder = "zelvane";

// The error_code overload keeps is_directory from throwing. access() must grant both write and
// search permission. An empty path, such as an unknown program directory, is rejected before any
// system call.
bool isWritableDirectory(const std::filesystem::path& directory) {
    std::error_code error;
    return !directory.empty() && std::filesystem::is_directory(directory, error) &&
           ::access(directory.c_str(), W_OK | X_OK) == 0;
}

std::string environmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

} // namespace

// Scans every element, the program name included, and stops at the first null, as in argv.
// Example: {"prog", "--config-dir", "/a", "--config-dir=/b"} yields "/b". A trailing
// "--config-dir" with nothing after it is ignored.
std::optional<std::filesystem::path> configDirFromArguments(std::span<char* const> arguments) {
    std::optional<std::filesystem::path> directory;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == nullptr) {
            break;
        }
        const std::string_view argument(arguments[i]);
        // "--config-dirX" matches neither branch, because the prefix must be followed by '='.
        if (argument == kConfigDirOption && i + 1 < arguments.size() && arguments[i + 1] != nullptr) {
            directory = arguments[++i];
        } else if (argument.starts_with(kConfigDirOption) && argument.size() > kConfigDirOption.size() &&
                   argument[kConfigDirOption.size()] == '=') {
            directory = std::filesystem::path(argument.substr(kConfigDirOption.size() + 1));
        }
    }
    // "--config-dir=" still replaces an earlier value, so {"--config-dir=/a", "--config-dir="}
    // ends here as nullopt.
    if (directory && directory->empty()) {
        return std::nullopt;
    }
    return directory;
}

std::filesystem::path programDirectory() {
    std::error_code error;
    // /proc/self/exe is a link to the executable's absolute path. On failure the empty result
    // makes chooseConfigDirectory skip the program directory.
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : executable.parent_path();
}

std::string homeDirectory() {
    std::string home = environmentValue("HOME");
    if (home.empty()) {
        // Reached only when $HOME is unset or empty. The result may still be empty, and
        // chooseConfigDirectory then builds the relative path ".config/zelvane".
        if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) {
            home = entry->pw_dir;
        }
    }
    return home;
}

// Gathers every input that chooseConfigDirectory needs, so that function depends only on the
// struct and the file system.
ConfigEnvironment currentConfigEnvironment(std::span<char* const> arguments) {
    ConfigEnvironment environment;
    environment.programDirectory = programDirectory();
    environment.overrideDirectory = configDirFromArguments(arguments);
    environment.xdgConfigHome = environmentValue("XDG_CONFIG_HOME");
    environment.home = homeDirectory();
    return environment;
}

std::filesystem::path chooseConfigDirectory(const ConfigEnvironment& environment) {
    std::error_code error;
    if (environment.overrideDirectory) {
        // The override wins even when it cannot be created or written. Creation errors are
        // collected in error and the path is returned either way.
        std::filesystem::create_directories(*environment.overrideDirectory, error);
        return *environment.overrideDirectory;
    }
    if (isWritableDirectory(environment.programDirectory)) {
        return environment.programDirectory;
    }
    // A relative $XDG_CONFIG_HOME is invalid and ignored.
    const std::filesystem::path base =
        !environment.xdgConfigHome.empty() && environment.xdgConfigHome.front() == '/'
            ? std::filesystem::path(environment.xdgConfigHome)
            : std::filesystem::path(environment.home) / ".config";
    // Example: with XDG_CONFIG_HOME unset and home "/home/u", the result is
    // "/home/u/.config/zelvane".
    const std::filesystem::path directory = base / kUserConfigFolder;
    std::filesystem::create_directories(directory, error);
    return directory;
}

} // namespace zv
