// Text drawing with FreeType for the demo desktop and the notices written into the picture.
#pragma once

#include "common/Frame.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zv {

// Notice text size: 20 points at 96 dots per inch.
constexpr int kNoticePixelSize = 27;
constexpr uint32_t kNoticeRed = 0xFF0000; // 0x00RRGGBB

class FontRenderer {
  public:
    // Opens fontPath, or when empty the first of: $ZV_FONT, the WenQuanYi Micro Hei file, a
    // fontconfig match for it, a few common fallbacks. Without any font every glyph is a box.
    explicit FontRenderer(const std::string& fontPath = {});
    ~FontRenderer();
    FontRenderer(const FontRenderer&) = delete;
    FontRenderer& operator=(const FontRenderer&) = delete;

    // One renderer for the whole process (glyph cache shared), created on first use.
    static FontRenderer& shared();

    bool hasFont() const { return m_hasFont; }
    const std::string& fontPath() const { return m_path; }

    // Draws UTF-8 text with its cell's top-left at (x, y) in picture coordinates, blending the
    // anti-aliased glyphs into any frame depth; nothing outside clip (inclusive, may be null) or the
    // frame is touched. Returns the advance width in pixels.
    int drawText(const FrameView& frame, int x, int y, std::string_view utf8, int pixelSize, uint32_t rgb,
                 const Rect* clip = nullptr);
    int measure(std::string_view utf8, int pixelSize);
    int lineHeight(int pixelSize);
    int ascent(int pixelSize);

    // The notice: red, 20 points, at x = max(0, (width - text width) / 2), y = height / 2.
    void drawNotice(const FrameView& frame, std::string_view utf8, uint32_t rgb = kNoticeRed,
                    int pixelSize = kNoticePixelSize);

  private:
    struct Glyph {
        std::vector<uint8_t> coverage;
        int width = 0;
        int height = 0;
        int left = 0; // from the pen position
        int top = 0;  // above the baseline
        int advance = 0;
    };
    struct Metrics {
        int ascent = 0;
        int lineHeight = 0;
    };
    struct FtHandles;

    const Glyph& glyph(uint32_t codepoint, int pixelSize);
    const Metrics& metrics(int pixelSize);
    Glyph renderGlyph(uint32_t codepoint, int pixelSize);
    Glyph boxGlyph(uint32_t codepoint, int pixelSize) const;

    std::mutex m_mutex;
    std::unique_ptr<FtHandles> m_ft;
    bool m_hasFont = false;
    std::string m_path;
    int m_currentSize = 0;
    std::unordered_map<uint64_t, Glyph> m_glyphs;
    std::unordered_map<int, Metrics> m_metrics;
};

// Decodes the next code point of UTF-8 text at pos (advancing pos); malformed bytes give U+FFFD.
uint32_t nextCodepoint(std::string_view text, std::size_t& pos);

} // namespace zv
