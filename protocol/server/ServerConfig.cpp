// Reads the session server's configuration out of the sharer's settings table.
#include "protocol/server/ServerConfig.h"

#include "sharer/core/Settings.h"

namespace zv {

ServerConfig serverConfigFromSettings(const Settings& settings) {
    ServerConfig config;
    const int port = settings.intValue(Setting::ListenPort);
    config.port = (port > 0 && port <= 0xFFFF) ? static_cast<uint16_t>(port) : kDefaultListenPort;
    config.title = settings.text(Setting::PageTitle);
    return config;
}

} // namespace zv
