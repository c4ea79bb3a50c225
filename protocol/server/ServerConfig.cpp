// Reads the session server's configuration out of the sharer's settings table.
#include "protocol/server/ServerConfig.h"

#include "sharer/core/Settings.h"

namespace zv {

ServerConfig serverConfigFromSettings(const Settings& settings) {
    ServerConfig config;
    // loadAccessSettings has already put values out of range back to their defaults.
    const AccessSettings access = settings.access();
    config.port = static_cast<uint16_t>(access.listenPort);
    config.title = access.pageTitle;
    config.maxViewers = access.maxViewers;
    return config;
}

} // namespace zv
