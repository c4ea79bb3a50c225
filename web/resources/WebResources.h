// Files of the browser viewer built into the program: the page template and its scripts.
#pragma once

#include <optional>
#include <string_view>

namespace zv {

struct WebResource {
    std::string_view bytes;       // valid for the program's lifetime
    std::string_view contentType; // "text/html" (UTF-8), "application/javascript" or "image/gif"
};

// Built-in resources by name:
//   "index.html" the viewer page template (UTF-8). The page generator replaces the markers
//                <!--ZV_TITLE-->, <!--ZV_TOP-->, <!--ZV_BOTTOM-->, <!--ZV_PORTAL--> and the colour
//                tokens ZV_BACKGROUND / ZV_FOREGROUND (CSS colours), drops the text between
//                <!--ZV_LOGIN_BEGIN--> and <!--ZV_LOGIN_END--> for a logged-in visitor, and puts
//                the player script's chosen name in place of "pello61.js".
//   "player.js"  the player script (served under the name chosen at start-up)
//   "normal.js"  the inflate library the player script needs
//   "cursor.gif" the arrow the page shows until the sharer sends its cursor (tools/make-cursor-gif.py)
// nullopt for any other name.
std::optional<WebResource> findWebResource(std::string_view name);

} // namespace zv
