// What the session server needs to know before it starts: port, viewer limit, title, mode.
#pragma once

#include "community/AccessSettings.h"

#include <cstdint>
#include <string>

namespace zv {

class Settings;

struct ServerConfig {
    uint16_t port = static_cast<uint16_t>(kDefaultListenPort); // 0 takes any free port (tests)
    std::string bindAddress = "0.0.0.0";
    int maxViewers = kDefaultMaxViewers;
    // The sharer's title, sent to monitors as "tm"; UTF-8 here, GBK on the wire.
    std::string title;
    // Started without a user (automatic start): a busy port is logged instead of shown.
    bool serviceMode = false;
    // The one-second housekeeping timer; tests switch it off and tick by hand.
    bool automaticTick = true;
};

// Port, title and viewer limit from the Access section of the sharer's settings; the rest keeps
// its defaults.
ServerConfig serverConfigFromSettings(const Settings& settings);

} // namespace zv
