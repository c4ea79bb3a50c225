// Conversion of the portal texts between their edited and their stored (HTML) form.
#include "sharer/core/PortalText.h"

namespace zv {

namespace {

constexpr std::string_view kHtmlBreak = "<br>";
constexpr std::string_view kHtmlSpace = "&nbsp;";

} // namespace

// Example: "a b\r\nc" becomes "a&nbsp;b<br>c". A '\r' that is not followed by '\n' is copied
// unchanged.
std::string portalTextToHtml(std::string_view text) {
    std::string html;
    html.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            html += kHtmlBreak;
            ++i;
        } else if (text[i] == '\n') {
            html += kHtmlBreak;
        } else if (text[i] == ' ') {
            html += kHtmlSpace;
        } else {
            html += text[i];
        }
    }
    return html;
}

// Every "<br>" reads back as "\r\n", so a lone "\n" returns as "\r\n". Near the end, substr
// clamps, so a shorter tail never matches and is copied byte by byte.
std::string portalTextFromHtml(std::string_view html) {
    std::string text;
    text.reserve(html.size());
    for (std::size_t i = 0; i < html.size();) {
        if (html.substr(i, kHtmlBreak.size()) == kHtmlBreak) {
            text += "\r\n";
            i += kHtmlBreak.size();
        } else if (html.substr(i, kHtmlSpace.size()) == kHtmlSpace) {
            text += ' ';
            i += kHtmlSpace.size();
        } else {
            text += html[i++];
        }
    }
    return text;
}

} // namespace zv
