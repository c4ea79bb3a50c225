// Checks that the viewer's files are built in under their names and fit one response.
#include "web/resources/WebResources.h"

#include <gtest/gtest.h>

#include <string>

namespace zv {
namespace {

TEST(WebResources, PageTemplateCarriesTheMarkersThePageGeneratorFillsIn) {
    // Reading the page template by its exact name is expected to give HTML.
    const auto page = findWebResource("index.html");
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->contentType, "text/html");
    // The page generator fills in the comment placeholders and the two color tokens, and the
    // template must name both scripts and carry the login form, so each of these strings has to be
    // present.
    for (const char* marker : {"<!--ZV_TITLE-->", "<!--ZV_TOP-->", "<!--ZV_BOTTOM-->", "<!--ZV_PORTAL-->",
                               "<!--ZV_LOGIN_BEGIN-->", "<!--ZV_LOGIN_END-->", "ZV_BACKGROUND", "ZV_FOREGROUND",
                               "pello61.js", "normal.js", "<form id=myfm method='post' action='login'>"}) {
        // Sending the marker to the failure message shows which string is missing.
        EXPECT_NE(page->bytes.find(marker), std::string_view::npos) << marker;
    }
}

TEST(WebResources, ScriptsJoinTheirModulesInLoadOrder) {
    const auto normal = findWebResource("normal.js");
    const auto player = findWebResource("player.js");
    ASSERT_TRUE(normal.has_value());
    ASSERT_TRUE(player.has_value());
    EXPECT_EQ(normal->contentType, "application/javascript");
    EXPECT_EQ(player->contentType, "application/javascript");
    // The page loads normal.js first: inflate library, MD5, LZO, protocol; then the player.
    const std::string_view n = normal->bytes;
    // The inflate library is not asserted present: if it were missing, find would give npos, the
    // largest value, and the EXPECT_LT against the MD5 offset would fail anyway.
    const auto pako = n.find("pako");
    const auto md5 = n.find("root.ZvMd5 =");
    const auto lzo = n.find("root.ZvLzo =");
    const auto protocol = n.find("root.ZvProtocol =");
    ASSERT_NE(md5, std::string_view::npos);
    ASSERT_NE(lzo, std::string_view::npos);
    ASSERT_NE(protocol, std::string_view::npos);
    EXPECT_LT(pako, md5);
    EXPECT_LT(md5, lzo);
    EXPECT_LT(lzo, protocol);
    const std::string_view p = player->bytes;
    const auto decoder = p.find("root.ZvDecoder =");
    // The viewer's use of window.ZvProtocol has to come after the decoder module in player.js.
    const auto viewer = p.find("window.ZvProtocol");
    ASSERT_NE(decoder, std::string_view::npos);
    ASSERT_NE(viewer, std::string_view::npos);
    EXPECT_LT(decoder, viewer);
}

TEST(WebResources, EveryResourceFitsOneSendBuffer) {
    for (const char* name : {"index.html", "player.js", "normal.js", "cursor.gif"}) {
        const auto resource = findWebResource(name);
        ASSERT_TRUE(resource.has_value()) << name;
        // The lower bound catches an empty or cut-off embedding, and 65000 is the single-buffer
        // ceiling the test's name refers to.
        EXPECT_GT(resource->bytes.size(), 100u) << name;
        EXPECT_LE(resource->bytes.size(), 65000u) << name;
    }
}

// Binary resources are kept byte for byte: a GIF ends with its trailer, not a joining line break.
TEST(WebResources, CursorImageIsAWholeGif) {
    const auto cursor = findWebResource("cursor.gif");
    ASSERT_TRUE(cursor.has_value());
    EXPECT_EQ(cursor->contentType, "image/gif");
    const std::string_view gif = cursor->bytes;
    ASSERT_GT(gif.size(), 13u);
    EXPECT_EQ(gif.substr(0, 6), "GIF89a");
    // Casting through unsigned char keeps bytes above 0x7F from sign-extending where char is
    // signed.
    const auto byteAt = [&](size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(gif[i])); };
    // A GIF stores its screen width and height as little-endian 16-bit values at offsets 6 and 8,
    // so the bytes 0x20, 0x00 read as 32.
    EXPECT_EQ(byteAt(6) | byteAt(7) << 8, 32u);
    EXPECT_EQ(byteAt(8) | byteAt(9) << 8, 32u);
    // 0x3B is the GIF trailer, so any byte added after it fails this check.
    EXPECT_EQ(gif.back(), '\x3b');
}

TEST(WebResources, UnknownNamesAreAbsent) {
    // Lookup is by exact name: an empty name, a script name that is not embedded, a trailing slash
    // and the Flash viewer's name all find nothing.
    EXPECT_FALSE(findWebResource("").has_value());
    EXPECT_FALSE(findWebResource("decoder.js").has_value());
    EXPECT_FALSE(findWebResource("index.html/").has_value());
    EXPECT_FALSE(findWebResource("lumora32.swf").has_value());
}

} // namespace
} // namespace zv
