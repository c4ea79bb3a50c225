// Portal texts are kept in HTML form: line breaks as "<br>", spaces as "&nbsp;".
#pragma once

#include <string>
#include <string_view>

namespace zv {

// "\r\n" (and a lone "\n") becomes "<br>", a space "&nbsp;".
std::string portalTextToHtml(std::string_view text);
// The reverse, for the settings page: "<br>" becomes "\r\n", "&nbsp;" a space.
std::string portalTextFromHtml(std::string_view html);

} // namespace zv
