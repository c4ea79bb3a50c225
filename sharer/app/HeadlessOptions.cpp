// Parsing of the headless sharer's command line.
#include "sharer/app/HeadlessOptions.h"

#include <charconv>
#include <string_view>

namespace zv {

namespace {

// Accepts only a text that is entirely digits (an optional leading '-') and lies within low..high.
// For example, with 0..65535, "80" gives 80, while "80x", "", "+80" and "70000" all give nullopt.
std::optional<int> parseNumber(std::string_view text, int low, int high) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars reports overflow as result_out_of_range, so a huge number is rejected here
    // instead of wrapping.
    if (error != std::errc{} || end != text.data() + text.size() || value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

} // namespace

std::string headlessUsage() {
    return "usage: zelv --headless [--source x11|demo] [--scenario NAME] [--port N]\n"
           "            [--config-dir DIR] [--record on|off] [--fps N]\n"
           "  --source    capture backend (default: x11 when the display answers, else demo)\n"
           "  --scenario  demo desktop: idle, typing, scrolling, windowdrag, video, mixed\n"
           "  --port      listening port (default: from zelv.ini, 2013)\n"
           "  --config-dir  directory of zelv.ini\n"
           "  --record    record while sharing into the shared directory's Record folder\n"
           "  --fps       frames per second, 1..15 (the capture runs at most 12)\n";
}

HeadlessParse parseHeadlessOptions(std::span<char* const> arguments) {
    HeadlessParse result;
    HeadlessOptions options;
    // Starts at 1 to skip the program name. A later repeat of an option overwrites the earlier
    // value.
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        // A null entry becomes an empty argument, which is then reported as an unknown option.
        std::string_view arg = arguments[i] ? arguments[i] : "";
        // Flags are compared before any split on '='. So "--headless=1" becomes the name
        // "--headless" with a value, is not in the known list, and is an error.
        if (arg == "--headless") {
            options.headless = true;
            continue;
        }
        // Help does not end parsing, so a later bad option is still reported as an error.
        if (arg == "--help" || arg == "-h") {
            options.help = true;
            continue;
        }
        std::string_view name = arg;
        std::optional<std::string_view> value;
        // Only arguments starting with "--" are split, at the first '='. So "--config-dir=a=b"
        // gives the directory "a=b", and "--port=" gives an empty value.
        if (const std::size_t eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
        }
        const bool known = name == "--source" || name == "--scenario" || name == "--port" ||
                           name == "--config-dir" || name == "--record" || name == "--fps";
        if (!known) {
            result.error = "unknown option: " + std::string(arg);
            return result;
        }
        if (!value) {
            // The value is taken from the next argument as it is, even when it looks like an
            // option: "--scenario --port" makes "--port" the scenario.
            if (i + 1 >= arguments.size() || arguments[i + 1] == nullptr) {
                result.error = std::string(name) + " needs a value";
                return result;
            }
            value = arguments[++i];
        }
        const std::string text(*value);
        if (name == "--source") {
            if (text != "x11" && text != "demo") {
                result.error = "--source takes x11 or demo";
                return result;
            }
            options.source = text;
        } else if (name == "--scenario") {
            options.scenario = text;
        } else if (name == "--port") {
            // An empty or non-numeric value, such as "--port=", fails here.
            options.port = parseNumber(text, 0, 65535);
            if (!options.port) {
                result.error = "--port takes a number from 0 to 65535";
                return result;
            }
        } else if (name == "--config-dir") {
            if (text.empty()) {
                result.error = "--config-dir needs a directory";
                return result;
            }
            options.configDir = text;
        } else if (name == "--record") {
            if (text != "on" && text != "off") {
                result.error = "--record takes on or off";
                return result;
            }
            options.record = text == "on";
        } else {
            // Any number from 0 to 1000 is accepted at this point.
            options.framesPerSecond = parseNumber(text, 0, 1000);
            if (!options.framesPerSecond) {
                result.error = "--fps takes a number";
                return result;
            }
        }
    }
    // options is set only when every argument parsed, so an error always leaves it empty.
    result.options = options;
    return result;
}

} // namespace zv
