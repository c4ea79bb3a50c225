// FreeType text drawing with a glyph cache; falls back to boxes when no font file can be found.
#include "capture/FontRenderer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include <memory>
#include FT_FREETYPE_H

#include "capture/PixelFormat.h"

namespace zv {

// Holds the FreeType library and face. The face is released before the library it was created
// from.
struct FontRenderer::FtHandles {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    ~FtHandles() {
        if (face)
            FT_Done_Face(face);
        if (library)
            FT_Done_FreeType(library);
    }
};

namespace {

constexpr const char* kPreferredFont = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";
constexpr const char* kFallbackFonts[] = {
    "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf",
};

// A file counts as existing when it can be opened for reading. An empty path, as a failed
// fontconfig lookup returns, is rejected at once.
bool fileExists(const std::string& path) {
    if (path.empty())
        return false;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    std::fclose(f);
    return true;
}

struct FcConfigDeleter {
    void operator()(FcConfig* c) const { FcConfigDestroy(c); }
};
struct FcPatternDeleter {
    void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};

// Uses a private configuration so that nothing of fontconfig's stays behind after the lookup.
std::string fontconfigMatch(const char* pattern) {
    // The result stays empty when the configuration, the pattern or the match cannot be obtained.
    std::string result;
    std::unique_ptr<FcConfig, FcConfigDeleter> config(FcInitLoadConfigAndFonts());
    std::unique_ptr<FcPattern, FcPatternDeleter> pat(FcNameParse(reinterpret_cast<const FcChar8*>(pattern)));
    if (!config || !pat)
        return result;
    // The configuration substitutions and then the default substitutions are applied to the
    // pattern before it is matched.
    FcConfigSubstitute(config.get(), pat.get(), FcMatchPattern);
    FcDefaultSubstitute(pat.get());
    FcResult res = FcResultNoMatch;
    std::unique_ptr<FcPattern, FcPatternDeleter> match(FcFontMatch(config.get(), pat.get(), &res));
    if (match) {
        FcChar8* file = nullptr;
        // The file string belongs to the match pattern, so it is copied into result before the
        // match is destroyed.
        if (FcPatternGetString(match.get(), FC_FILE, 0, &file) == FcResultMatch && file)
            result = reinterpret_cast<const char*>(file);
    }
    return result;
}

std::vector<std::string> candidateFonts() {
    std::vector<std::string> list;
    // The list is in priority order. Empty or repeated entries do no harm, because the constructor
    // skips files that do not exist and stops at the first face that opens.
    if (const char* env = std::getenv("ZV_FONT"))
        list.emplace_back(env);
    list.emplace_back(kPreferredFont);
    // Asking fontconfig costs a scan of the font directories; only do it when the usual file is missing.
    if (!fileExists(kPreferredFont))
        list.push_back(fontconfigMatch("WenQuanYi Micro Hei:lang=zh-cn"));
    for (const char* path : kFallbackFonts)
        list.emplace_back(path);
    return list;
}

// Rounded linear mix of the two values by alpha out of 255. Example: under 0, over 255, alpha 128
// gives (32640 + 127) / 255 = 128.
inline uint8_t blend(uint8_t under, uint8_t over, unsigned alpha) {
    return static_cast<uint8_t>((under * (255 - alpha) + over * alpha + 127) / 255);
}

} // namespace

uint32_t nextCodepoint(std::string_view text, std::size_t& pos) {
    const auto byte = [&](std::size_t i) { return static_cast<uint8_t>(text[i]); };
    // The caller must ensure pos < text.size(), because the lead byte is read without a check.
    const uint8_t first = byte(pos++);
    if (first < 0x80)
        return first;
    // The lead byte fixes the number of continuation bytes and data bits: 110xxxxx takes one,
    // 1110xxxx two and 11110xxx three. Any other byte of 0x80 or above is consumed alone and gives
    // U+FFFD.
    int extra = 0;
    uint32_t cp = 0;
    if ((first & 0xE0) == 0xC0) {
        extra = 1;
        cp = first & 0x1F;
    } else if ((first & 0xF0) == 0xE0) {
        extra = 2;
        cp = first & 0x0F;
    } else if ((first & 0xF8) == 0xF0) {
        extra = 3;
        cp = first & 0x07;
    } else {
        return 0xFFFD;
    }
    for (int i = 0; i < extra; ++i) {
        // Example: C3 A9 gives cp 0x03, then (0x03 << 6) | 0x29 = 0xE9. A missing or
        // non-continuation byte returns U+FFFD without consuming that byte, so it starts the next
        // code point.
        if (pos >= text.size() || (byte(pos) & 0xC0) != 0x80)
            return 0xFFFD;
        cp = cp << 6 | (byte(pos++) & 0x3F);
    }
    return cp;
}

FontRenderer::FontRenderer(const std::string& fontPath) : m_ft(std::make_unique<FtHandles>()) {
    // If the library cannot start, m_hasFont stays false and every glyph is drawn as a box.
    if (FT_Init_FreeType(&m_ft->library) != 0) {
        m_ft->library = nullptr;
        std::fprintf(stderr, "font: FreeType unavailable, text drawn as boxes\n");
        return;
    }
    // An explicit path is the only candidate; no fallback search is made.
    const std::vector<std::string> candidates = fontPath.empty() ? candidateFonts() : std::vector{fontPath};
    for (const std::string& path : candidates) {
        if (!fileExists(path))
            continue;
        if (FT_New_Face(m_ft->library, path.c_str(), 0, &m_ft->face) == 0) {
            m_path = path;
            m_hasFont = true;
            return;
        }
        // Resetting the pointer ensures the destructor only frees a face that actually opened.
        m_ft->face = nullptr;
    }
    std::fprintf(stderr, "font: no usable font file found, text drawn as boxes\n");
}

FontRenderer::~FontRenderer() = default;

FontRenderer& FontRenderer::shared() {
    // Function-local static: it is created on the first call, its initialisation is thread-safe,
    // and the font search happens at that point.
    static FontRenderer renderer;
    return renderer;
}

FontRenderer::Glyph FontRenderer::boxGlyph(uint32_t codepoint, int pixelSize) const {
    Glyph g;
    // Example at pixel size 27: the advance is 16 and the box is 14 x 18 with left 1. Top equals
    // height, so the box sits on the baseline. A space gets only the advance and no coverage.
    g.advance = std::max(2, pixelSize * 6 / 10);
    if (codepoint == ' ')
        return g;
    g.width = std::max(1, g.advance - 2);
    g.height = std::max(1, pixelSize * 7 / 10);
    g.left = 1;
    g.top = g.height;
    g.coverage.assign(static_cast<std::size_t>(g.width) * g.height, 0);
    for (int y = 0; y < g.height; ++y) {
        for (int x = 0; x < g.width; ++x) {
            if (y == 0 || x == 0 || y == g.height - 1 || x == g.width - 1)
                g.coverage[y * g.width + x] = 255;
        }
    }
    return g;
}

FontRenderer::Glyph FontRenderer::renderGlyph(uint32_t codepoint, int pixelSize) {
    if (!m_hasFont)
        return boxGlyph(codepoint, pixelSize);
    FT_Face face = m_ft->face;
    // m_currentSize is shared with metrics(). The face has a single active size, so it is changed
    // only when a different size is asked for.
    if (m_currentSize != pixelSize) {
        FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixelSize));
        m_currentSize = pixelSize;
    }
    const FT_UInt index = FT_Get_Char_Index(face, codepoint);
    if (index == 0 && codepoint != ' ')
        return boxGlyph(codepoint, pixelSize);
    if (FT_Load_Glyph(face, index, FT_LOAD_DEFAULT) != 0 ||
        FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0)
        return boxGlyph(codepoint, pixelSize);
    // The glyph slot is overwritten by the next load, so the bitmap is copied into the glyph's own
    // buffer.
    const FT_GlyphSlot slot = face->glyph;
    Glyph g;
    // The advance is in 26.6 fixed point, and adding 32 before the shift rounds to nearest.
    // Example: 840 becomes 872 >> 6 = 13.
    g.advance = static_cast<int>((slot->advance.x + 32) >> 6);
    g.left = slot->bitmap_left;
    g.top = slot->bitmap_top;
    g.width = static_cast<int>(slot->bitmap.width);
    g.height = static_cast<int>(slot->bitmap.rows);
    g.coverage.resize(static_cast<std::size_t>(g.width) * g.height);
    for (int y = 0; y < g.height; ++y) {
        // The row stride is pitch, which can be larger than the width, so the bitmap is copied row
        // by row.
        const uint8_t* row = slot->bitmap.buffer + static_cast<std::ptrdiff_t>(y) * slot->bitmap.pitch;
        std::copy(row, row + g.width, g.coverage.begin() + static_cast<std::ptrdiff_t>(y) * g.width);
    }
    return g;
}

const FontRenderer::Glyph& FontRenderer::glyph(uint32_t codepoint, int pixelSize) {
    // The pixel size fills the high 32 bits and the code point the low 32, so each size has its
    // own glyph entries.
    const uint64_t key = static_cast<uint64_t>(pixelSize) << 32 | codepoint;
    auto it = m_glyphs.find(key);
    if (it == m_glyphs.end())
        it = m_glyphs.emplace(key, renderGlyph(codepoint, pixelSize)).first;
    return it->second;
}

// Like glyph(), this must run with m_mutex held; the public methods take the lock. The mutex is
// not recursive, so a locked public method must not call another public one.
const FontRenderer::Metrics& FontRenderer::metrics(int pixelSize) {
    auto it = m_metrics.find(pixelSize);
    if (it != m_metrics.end())
        return it->second;
    Metrics m;
    if (m_hasFont) {
        FT_Face face = m_ft->face;
        if (m_currentSize != pixelSize) {
            FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixelSize));
            m_currentSize = pixelSize;
        }
        // Ascender and line height are in 26.6 fixed point; adding 63 before the shift rounds up
        // to whole pixels.
        m.ascent = static_cast<int>((face->size->metrics.ascender + 63) >> 6);
        m.lineHeight = static_cast<int>((face->size->metrics.height + 63) >> 6);
    } else {
        // Values used without a font. Example at 27: ascent 21 and line height 27 + 5 = 32.
        m.ascent = pixelSize * 8 / 10;
        m.lineHeight = pixelSize + pixelSize / 5;
    }
    return m_metrics.emplace(pixelSize, m).first->second;
}

int FontRenderer::lineHeight(int pixelSize) {
    std::lock_guard lock(m_mutex);
    return metrics(pixelSize).lineHeight;
}

int FontRenderer::ascent(int pixelSize) {
    std::lock_guard lock(m_mutex);
    return metrics(pixelSize).ascent;
}

int FontRenderer::measure(std::string_view utf8, int pixelSize) {
    std::lock_guard lock(m_mutex);
    int width = 0;
    for (std::size_t pos = 0; pos < utf8.size();)
        width += glyph(nextCodepoint(utf8, pos), pixelSize).advance;
    return width;
}

int FontRenderer::drawText(const FrameView& frame, int x, int y, std::string_view utf8, int pixelSize,
                           uint32_t rgb, const Rect* clip) {
    std::lock_guard lock(m_mutex);
    // Bounds start as the whole frame in inclusive coordinates; the clip can only narrow them.
    Rect bounds{0, 0, frame.width - 1, frame.height - 1};
    if (clip) {
        bounds.left = std::max(bounds.left, clip->left);
        bounds.top = std::max(bounds.top, clip->top);
        bounds.right = std::min(bounds.right, clip->right);
        bounds.bottom = std::min(bounds.bottom, clip->bottom);
    }
    // y is the top of the text cell, and glyphs hang from the baseline one ascent below it.
    const int baseline = y + metrics(pixelSize).ascent;
    const uint8_t red = static_cast<uint8_t>(rgb >> 16), green = static_cast<uint8_t>(rgb >> 8),
                  blue = static_cast<uint8_t>(rgb);
    int pen = x;
    for (std::size_t pos = 0; pos < utf8.size();) {
        const Glyph& g = glyph(nextCodepoint(utf8, pos), pixelSize);
        const int gx = pen + g.left;
        const int gy = baseline - g.top;
        pen += g.advance;
        // The pen still advances when nothing can be drawn, so the return value is always the full
        // text width.
        if (bounds.empty())
            continue;
        // Each glyph is cut to the bounds. A glyph lying fully outside gives x0 > x1 or y0 > y1,
        // and its loops do not run.
        const int x0 = std::max(gx, bounds.left), x1 = std::min(gx + g.width - 1, bounds.right);
        const int y0 = std::max(gy, bounds.top), y1 = std::min(gy + g.height - 1, bounds.bottom);
        for (int py = y0; py <= y1; ++py) {
            const uint8_t* cov = g.coverage.data() + static_cast<std::ptrdiff_t>(py - gy) * g.width;
            for (int px = x0; px <= x1; ++px) {
                const unsigned a = cov[px - gx];
                if (a == 0)
                    continue;
                // 32-bit frames are blended in place in blue, green, red byte order. Other depths
                // go through readPixel and writePixel, which these shifts treat as 0x00RRGGBB.
                if (frame.depth == 32) {
                    uint8_t* p = frame.pixel(px, py);
                    p[0] = blend(p[0], blue, a);
                    p[1] = blend(p[1], green, a);
                    p[2] = blend(p[2], red, a);
                } else {
                    const uint32_t under = readPixel(frame, px, py);
                    const uint32_t mixed =
                        static_cast<uint32_t>(blend(static_cast<uint8_t>(under >> 16), red, a)) << 16 |
                        static_cast<uint32_t>(blend(static_cast<uint8_t>(under >> 8), green, a)) << 8 |
                        blend(static_cast<uint8_t>(under), blue, a);
                    writePixel(frame, px, py, mixed);
                }
            }
        }
    }
    return pen - x;
}

void FontRenderer::drawNotice(const FrameView& frame, std::string_view utf8, uint32_t rgb, int pixelSize) {
    const int width = measure(utf8, pixelSize);
    // The text is centred horizontally. Example: frame width 1000 and text width 300 give x = 350,
    // while text wider than the frame starts at 0. The cell's top edge sits at half the frame
    // height.
    const int x = std::max(0, (frame.width - width) / 2);
    drawText(frame, x, frame.height / 2, utf8, pixelSize, rgb);
}

} // namespace zv
