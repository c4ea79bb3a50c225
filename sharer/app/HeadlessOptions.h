// Command line of "zelv --headless": capture backend, demo scenario, port, configuration place,
// recording switch and frame rate.
#pragma once

#include <optional>
#include <span>
#include <string>

namespace zv {

struct HeadlessOptions {
    bool headless = false;
    std::string source;   // "x11", "demo" or empty: X11 when the display answers, else the demo
    std::string scenario; // demo desktop scenario; empty: the demo's default
    std::optional<int> port;
    std::optional<std::string> configDir;
    std::optional<bool> record;
    std::optional<int> framesPerSecond;
    bool help = false;
};

struct HeadlessParse {
    std::optional<HeadlessOptions> options; // empty: error names what is wrong
    std::string error;
};

// Options take their value as the next argument or after "="; unknown options are errors.
HeadlessParse parseHeadlessOptions(std::span<char* const> arguments);

// The text printed for --help and after a usage error.
std::string headlessUsage();

} // namespace zv
