// Scene model and renderer of the demo desktop: every frame is computed from the frame number.
#include "capture/demo/DemoDesktop.h"

#include "capture/CaptureGeometry.h"
#include "capture/FontRenderer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace zv {

namespace {

constexpr int kInsertLine = 3;    // document line where typing starts
// Each 100-frame cycle types 60 / 2 = 30 characters. The last 40 frames are a pause in which the
// caret blinks every 10 frames.
constexpr int kTypingCycle = 100; // frames: typing burst, then a pause with a blinking caret
constexpr int kTypingBurst = 60;
constexpr int kFramesPerChar = 2;
constexpr int kCaretBlinkFrames = 10;
constexpr int kFramesPerScrollLine = 3;
// The menu is open for frames 30 to 69 of each 90-frame cycle. Moving one item every 5 frames
// gives hot items 0 to 7 only.
constexpr int kMenuCycle = 90;
constexpr int kMenuOpenFrom = 30;
constexpr int kMenuOpenUntil = 70;
constexpr int kFramesPerMenuItem = 5;
constexpr double kPi = 3.14159265358979323846;

const char* const kWordsLatin[] = {"report",  "quarter", "server",  "screen",  "update", "meeting", "budget",
                                   "design",  "review",  "network", "client",  "frame",  "block",   "draft",
                                   "project", "team",    "status",  "release", "video",  "the"};
const char* const kWordsChinese[] = {"会议", "报告", "项目", "进度", "屏幕", "共享", "网络",
                                     "客户", "设计", "预算", "测试", "发布", "版本", "计划",
                                     "数据", "用户", "系统", "问题", "今天", "下周"};
const char* const kMenuItems[] = {"新建(N)",        "打开(O)...", "保存(S)", "另存为(A)...", "-",
                                  "页面设置(U)...", "打印(P)...", "-",       "退出(X)"};
// Must equal the number of entries in kMenuItems, dashes included. Both the menu height and the
// drawing loop depend on it.
constexpr int kMenuItemCount = 9;
const char* const kFileNames[] = {"季度报告.docx", "photo_0012.jpg", "预算表.xlsx", "会议纪要.txt",
                                  "design-v3.png", "客户名单.csv",   "release.zip", "演示文稿.pptx",
                                  "notes.md",      "网络拓扑.vsd",   "backup.tar",  "readme.txt"};
const char* const kIconLabels[] = {"此电脑", "回收站", "文档", "网络", "浏览器", "记事本", "共享"};
// There is one colour per entry of kIconLabels. The file list in the drag window also reuses these
// colours by index.
const uint32_t kIconColours[] = {0x3A7BD5, 0x8E9EAB, 0xF2C94C, 0x27AE60, 0xE67E22, 0x5DADE2, 0xC0392B};

// 'X' is drawn black, '.' white and a space is left transparent. There are 19 strings of 12
// characters each, matching kCursorWidth and kCursorHeight.
const char* const kCursorShape[] = {
    "X           ", "XX          ", "X.X         ", "X..X        ", "X...X       ",
    "X....X      ", "X.....X     ", "X......X    ", "X.......X   ", "X........X  ",
    "X.........X ", "X......XXXXX", "X...X..X    ", "X..XX..X    ", "X.X  X..X   ",
    "XX   X..X   ", "X     X..X  ", "      X..X  ", "       XX   ",
};
constexpr int kCursorWidth = 12;
constexpr int kCursorHeight = 19;

// A SplitMix64-style finalizer. The same input always gives the same output, which keeps every
// frame reproducible from the seed.
uint64_t mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}
uint64_t hash2(uint64_t seed, uint64_t key) {
    // Callers put a distinct tag in the high bits of the key (for example 0x7E11 << 40 for
    // sentences) so that each use draws from its own stream for the same seed.
    return mix(seed ^ mix(key));
}

Rect rectXYWH(int x, int y, int w, int h) {
    // Width and height convert to inclusive edges; for example x = 5 with w = 10 spans columns 5
    // to 14.
    return Rect{x, y, x + w - 1, y + h - 1};
}
bool overlaps(const Rect& a, const Rect& b) {
    return !intersectRect(a, b).empty();
}

uint8_t channel(uint32_t rgb, int shift) {
    return static_cast<uint8_t>(rgb >> shift);
}
uint32_t makeRgb(int r, int g, int b) {
    r = std::clamp(r, 0, 255);
    g = std::clamp(g, 0, 255);
    b = std::clamp(b, 0, 255);
    return static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(b);
}
uint32_t lerpRgb(uint32_t a, uint32_t b, int num, int den) {
    if (den <= 0)
        return a;
    const auto mixc = [&](int shift) {
        // channel() returns uint8_t, which is promoted to int, so the difference can be negative
        // and division truncates toward zero. For example, lerp(0, 0xFFFFFF, 35, 100) gives 255 *
        // 35 / 100 = 89 per channel.
        return channel(a, shift) + (channel(b, shift) - channel(a, shift)) * num / den;
    };
    return makeRgb(mixc(16), mixc(8), mixc(0));
}

// Writes four bytes per pixel with the top byte set to 0xFF. Every target this file draws into
// must therefore be a 32-bit view.
inline void put(const FrameView& f, int x, int y, uint32_t rgb) {
    const uint32_t v = 0xFF000000u | rgb;
    std::memcpy(f.pixel(x, y), &v, 4);
}
// The fourth byte is masked off, so whatever alpha was stored never affects the colour read back.
inline uint32_t get(const FrameView& f, int x, int y) {
    uint32_t v;
    std::memcpy(&v, f.pixel(x, y), 4);
    return v & 0xFFFFFF;
}

// Drawing primitives; each touches only pixels inside clip (which lies inside the target).
void fill(const FrameView& f, const Rect& clip, const Rect& r, uint32_t rgb) {
    const Rect c = intersectRect(clip, r);
    for (int y = c.top; y <= c.bottom; ++y)
        for (int x = c.left; x <= c.right; ++x)
            put(f, x, y, rgb);
}
void gradientV(const FrameView& f, const Rect& clip, const Rect& r, uint32_t top, uint32_t bottom) {
    const Rect c = intersectRect(clip, r);
    for (int y = c.top; y <= c.bottom; ++y) {
        // The blend position is measured from the rectangle's own top, not the clip's, so a partly
        // redrawn gradient matches a full draw. The denominator height - 1 makes the last row
        // exactly the bottom colour; for example, 11 rows give steps 0 to 10 of 10.
        const uint32_t rgb = lerpRgb(top, bottom, y - r.top, std::max(1, r.height() - 1));
        for (int x = c.left; x <= c.right; ++x)
            put(f, x, y, rgb);
    }
}
void outline(const FrameView& f, const Rect& clip, const Rect& r, uint32_t rgb) {
    fill(f, clip, Rect{r.left, r.top, r.right, r.top}, rgb);
    fill(f, clip, Rect{r.left, r.bottom, r.right, r.bottom}, rgb);
    fill(f, clip, Rect{r.left, r.top, r.left, r.bottom}, rgb);
    fill(f, clip, Rect{r.right, r.top, r.right, r.bottom}, rgb);
}
// Darkens the pixels already in the target; for example, 35 turns a channel of 200 into 200 - 70 =
// 130. It must therefore run after whatever it covers has been drawn in the same clip.
void shade(const FrameView& f, const Rect& clip, const Rect& r, int percentDark) {
    const Rect c = intersectRect(clip, r);
    for (int y = c.top; y <= c.bottom; ++y)
        for (int x = c.left; x <= c.right; ++x)
            put(f, x, y, lerpRgb(get(f, x, y), 0, percentDark, 100));
}
void text(const FrameView& f, const Rect& clip, const Rect& box, int x, int y, std::string_view s, int px,
          uint32_t rgb) {
    // Text is confined to both the clip and its own box, so a long string never leaves its row,
    // title or button.
    const Rect c = intersectRect(clip, box);
    if (c.empty())
        return;
    FontRenderer::shared().drawText(f, x, y, s, px, rgb, &c);
}

// Writes one code point in the standard 1 to 4 byte UTF-8 form; for example, U+00E9 becomes 0xC3
// 0xA9.
void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::u32string toCodepoints(std::string_view utf8) {
    std::u32string out;
    // The loop ends only because nextCodepoint moves pos past each sequence it reads.
    for (std::size_t pos = 0; pos < utf8.size();)
        out += static_cast<char32_t>(nextCodepoint(utf8, pos));
    return out;
}

// Smooth value noise in [0, 1] for the video picture, over a 256 x 256 lattice that wraps.
constexpr int kNoiseSide = 256;
float valueNoise(const std::vector<float>& lattice, float x, float y) {
    const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
    float fx = x - static_cast<float>(x0), fy = y - static_cast<float>(y0);
    // Smoothstep weights (3t² - 2t³) remove the creases of plain bilinear blending. For example,
    // fx = 0.25 becomes 0.15625.
    fx = fx * fx * (3 - 2 * fx);
    fy = fy * fy * (3 - 2 * fy);
    const auto at = [&](int ix, int iy) {
        // Masking with 255 wraps both coordinates onto the lattice, negative ones included,
        // because & works on the two's-complement bits.
        return lattice[static_cast<std::size_t>((iy & (kNoiseSide - 1)) * kNoiseSide +
                                                (ix & (kNoiseSide - 1)))];
    };
    const float a = at(x0, y0), b = at(x0 + 1, y0), c = at(x0, y0 + 1), d = at(x0 + 1, y0 + 1);
    const float top = a + (b - a) * fx;
    return top + ((c + (d - c) * fx) - top) * fy;
}

} // namespace

std::optional<DemoScenario> parseDemoScenario(std::string_view name) {
    for (DemoScenario s : {DemoScenario::Idle, DemoScenario::Typing, DemoScenario::Scrolling,
                           DemoScenario::WindowDrag, DemoScenario::Video, DemoScenario::Mixed}) {
        // Exact, case-sensitive match against the names below. Any other string gives nullopt.
        if (name == demoScenarioName(s))
            return s;
    }
    return std::nullopt;
}

const char* demoScenarioName(DemoScenario scenario) {
    switch (scenario) {
    case DemoScenario::Idle:
        return "idle";
    case DemoScenario::Typing:
        return "typing";
    case DemoScenario::Scrolling:
        return "scrolling";
    case DemoScenario::WindowDrag:
        return "window-drag";
    case DemoScenario::Video:
        return "video";
    case DemoScenario::Mixed:
        return "mixed";
    }
    // Reached only for a value outside the listed enumerators.
    return "mixed";
}

DemoDesktop::DemoDesktop(const DemoConfig& config) : m_config(config) {
    // Sizes below 16 are raised to 16, so every layout rectangle below has room.
    m_config.width = std::max(m_config.width, 16);
    m_config.height = std::max(m_config.height, 16);
    const int w = m_config.width, h = m_config.height;
    FontRenderer& font = FontRenderer::shared();
    // The font size follows the screen height; for example, 1080 gives 18 and 720 gives 12, within
    // the 10 to 20 limits.
    m_fontPx = std::clamp(h / 60, 10, 20);
    m_lineHeight = std::max(1, font.lineHeight(m_fontPx));
    const int titleH = m_fontPx + 10;
    const int menuBarH = m_fontPx + 8;
    const int scrollW = std::max(8, m_fontPx);

    Layout& l = m_layout;
    // The taskbar height is h / 27 limited to 20..48; for example, 1080 gives 40.
    l.taskbar = Rect{0, h - std::clamp(h / 27, 20, 48), w - 1, h - 1};
    // The editor and video windows are placed by percentage of the screen, so the scene scales
    // with the configured size.
    l.editor = rectXYWH(w * 16 / 100, h * 6 / 100, w * 50 / 100, h * 62 / 100);
    l.editorTitle = Rect{l.editor.left + 1, l.editor.top + 1, l.editor.right - 1, l.editor.top + titleH};
    l.editorMenuBar = Rect{l.editorTitle.left, l.editorTitle.bottom + 1, l.editorTitle.right,
                           l.editorTitle.bottom + menuBarH};
    l.scrollBar =
        Rect{l.editor.right - scrollW, l.editorMenuBar.bottom + 1, l.editor.right - 1, l.editor.bottom - 1};
    l.textArea =
        Rect{l.editor.left + 8, l.editorMenuBar.bottom + 5, l.scrollBar.left - 5, l.editor.bottom - 5};
    l.video = rectXYWH(w * 58 / 100, h * 40 / 100, w * 37 / 100, h * 42 / 100);
    l.videoTitle = Rect{l.video.left + 1, l.video.top + 1, l.video.right - 1, l.video.top + titleH};
    l.videoClient = Rect{l.video.left + 1, l.videoTitle.bottom + 1, l.video.right - 1, l.video.bottom - 1};
    const int menuTitleW = font.measure(kMenuItems[0], m_fontPx) + 12;
    l.menuTitle = rectXYWH(l.editorMenuBar.left + 4, l.editorMenuBar.top + 1, menuTitleW, menuBarH - 2);
    const int itemH = m_fontPx + 10;
    const int shadow = 4;
    // The menu rectangle includes a 4-pixel shadow margin on the right and bottom. drawMenu
    // subtracts the same 4 pixels and uses the same item height, so the two must stay in step.
    l.menu = rectXYWH(l.menuTitle.left, l.editorMenuBar.bottom + 1,
                      std::max(w * 12 / 100, m_fontPx * 9) + shadow, itemH * kMenuItemCount + 4 + shadow);
    l.dragWidth = w * 28 / 100;
    l.dragHeight = h * 32 / 100;
    l.dragHomeX = w * 30 / 100;
    l.dragHomeY = h * 38 / 100;
    // Estimates characters per line as one font size per character, which bounds the generated
    // document lines.
    m_charsPerLine = std::max(4, l.textArea.width() / m_fontPx);
    // One horizon value per video client column; drawVideo indexes it by the column's offset from
    // the client's left edge.
    m_hillScratch.resize(static_cast<std::size_t>(std::max(1, l.videoClient.width())));
    m_noise.resize(static_cast<std::size_t>(kNoiseSide) * kNoiseSide);
    for (std::size_t i = 0; i < m_noise.size(); ++i)
        m_noise[i] = static_cast<float>(hash2(m_config.seed, 0x401Eull << 32 | i) & 0xFFFF) / 65535.0f;
    // The wallpaper, icons and taskbar never change, so they are drawn once here and copied under
    // every repaint.
    renderBase();
}

bool DemoDesktop::active(DemoScenario activity) const {
    // Mixed turns on every activity that is tested through active().
    return m_config.scenario == activity || m_config.scenario == DemoScenario::Mixed;
}

int DemoDesktop::visibleRows() const {
    // Rounds up so a partly visible last row still counts; for example, a 100-pixel area with
    // 18-pixel lines gives 6 rows.
    return std::max(1, (m_layout.textArea.height() + m_lineHeight - 1) / m_lineHeight);
}

Rect DemoDesktop::rowRect(int row) const {
    const Rect& t = m_layout.textArea;
    // The last row's bottom is cut to the text area, so it may be shorter than one line.
    return Rect{t.left, t.top + row * m_lineHeight, t.right,
                std::min(t.bottom, t.top + (row + 1) * m_lineHeight - 1)};
}

// Grows the typed text a whole sentence at a time until it holds count code points. Each sentence
// depends only on the seed and its index, so the text is the same however far and in whatever
// order frames are asked for.
void DemoDesktop::ensureTyped(std::size_t count) {
    while (m_typed.size() < count) {
        const uint64_t h = hash2(m_config.seed, 0x7E11ull << 40 | m_typedSentences++);
        const int words = 4 + static_cast<int>(h % 7);
        // Chinese sentences join words without spaces and end with the ideographic full stop;
        // Latin ones use spaces and ". ".
        const bool chinese = (h >> 8) % 2 == 0;
        std::string s;
        for (int i = 0; i < words; ++i) {
            const uint64_t wh = hash2(h, static_cast<uint64_t>(i));
            if (chinese) {
                s += kWordsChinese[wh % std::size(kWordsChinese)];
            } else {
                if (i > 0)
                    s += ' ';
                s += kWordsLatin[wh % std::size(kWordsLatin)];
            }
        }
        s += chinese ? "。" : ". ";
        for (char32_t cp : toCodepoints(s)) {
            std::string one;
            appendUtf8(one, cp);
            const int advance = FontRenderer::shared().measure(one, m_fontPx);
            // Wrap where the next character would reach into the caret's room at the right edge.
            if (m_typedLineWidth + advance > m_layout.textArea.width() - 4) {
                // Records the index in m_typed of the first code point on the new line.
                // typedLineCount and typedLine both read these starts.
                m_typedLineStarts.push_back(static_cast<int>(m_typed.size()));
                m_typedLineWidth = 0;
            }
            m_typedLineWidth += advance;
            m_typed += cp;
        }
    }
}

int DemoDesktop::typedLineCount(int typedChars) const {
    // The caret's line counts even when nothing has been typed on it yet.
    const auto it = std::upper_bound(m_typedLineStarts.begin(), m_typedLineStarts.end(), typedChars);
    return static_cast<int>(it - m_typedLineStarts.begin());
}

std::string DemoDesktop::typedLine(int line, int typedChars) const {
    std::string out;
    if (line < 0 || line >= static_cast<int>(m_typedLineStarts.size()))
        return out;
    // Returns the code points from the line's start up to the next line's start or the typed
    // count, whichever comes first, re-encoded as UTF-8.
    const int from = m_typedLineStarts[static_cast<std::size_t>(line)];
    const int next = line + 1 < static_cast<int>(m_typedLineStarts.size())
                         ? m_typedLineStarts[static_cast<std::size_t>(line) + 1]
                         : static_cast<int>(m_typed.size());
    const int to = std::min(typedChars, next);
    for (int i = from; i < to; ++i)
        appendUtf8(out, m_typed[static_cast<std::size_t>(i)]);
    return out;
}

// Generates lines on demand from the seed and the line index. The returned reference points into
// m_document and may be invalidated by a later call that grows it.
const std::string& DemoDesktop::documentLine(int index) {
    while (static_cast<int>(m_document.size()) <= index) {
        const int d = static_cast<int>(m_document.size());
        const uint64_t h = hash2(m_config.seed, 0xD0Cull << 40 | static_cast<uint64_t>(d));
        std::string s;
        // About one hash in seven gives an empty line.
        if (h % 7 != 0) {
            const int words = 3 + static_cast<int>((h >> 4) % 7);
            int used = 0;
            for (int i = 0; i < words; ++i) {
                const uint64_t wh = hash2(h, static_cast<uint64_t>(i));
                const char* word = (wh >> 20) % 3 == 0 ? kWordsChinese[wh % std::size(kWordsChinese)]
                                                       : kWordsLatin[wh % std::size(kWordsLatin)];
                const int length = static_cast<int>(toCodepoints(word).size()) + 1;
                // Word lengths are counted in code points plus one for the space. The line stops
                // at the first word that does not fit rather than skipping it.
                if (used + length > m_charsPerLine - 1)
                    break;
                if (i > 0)
                    s += ' ';
                s += word;
                used += length;
            }
        }
        m_document.push_back(std::move(s));
    }
    return m_document[static_cast<std::size_t>(index)];
}

DemoDesktop::State DemoDesktop::stateAt(int64_t n) {
    State s;
    const Layout& l = m_layout;
    if (active(DemoScenario::Typing)) {
        const int64_t phase = n % kTypingCycle;
        // For example, n = 250 gives cycle 2 and phase 50, so 2 * 30 + 50 / 2 = 85 characters.
        s.typedChars = static_cast<int>((n / kTypingCycle) * (kTypingBurst / kFramesPerChar) +
                                        std::min<int64_t>(phase, kTypingBurst) / kFramesPerChar);
        // One character beyond the typed count is generated, so a line start falling exactly at
        // that position is already recorded. That lets the caret move to the new line as soon as
        // it begins.
        ensureTyped(static_cast<std::size_t>(s.typedChars) + 1);
        s.typedLines = typedLineCount(s.typedChars);
        // During the pause the caret is on for phases 60–69 and 80–89 and off for 70–79 and 90–99.
        s.caretVisible = phase < kTypingBurst || ((phase - kTypingBurst) / kCaretBlinkFrames) % 2 == 0;
        const int fullRows = std::max(1, l.textArea.height() / m_lineHeight);
        // Scrolls just enough to keep the caret's line in the last full row; for example, 20 full
        // rows and 18 typed lines give 3 + 18 - 20 = 1.
        s.topLine = std::max(0, kInsertLine + s.typedLines - fullRows);
    } else if (m_config.scenario == DemoScenario::Scrolling) {
        s.topLine = static_cast<int>(n / kFramesPerScrollLine);
    }
    s.dragX = l.dragHomeX;
    s.dragY = l.dragHomeY;
    if (active(DemoScenario::WindowDrag)) {
        // The window swings 20% of the width over 240 frames and 15% of the height over 170
        // frames. The cursor rides on its title bar.
        s.dragX += static_cast<int>(
            std::lround(m_config.width * 0.2 * std::sin(2 * kPi * static_cast<double>(n) / 240)));
        s.dragY += static_cast<int>(
            std::lround(m_config.height * 0.15 * std::sin(2 * kPi * static_cast<double>(n) / 170)));
        s.cursor = DemoPoint{s.dragX + m_config.width * 8 / 100, s.dragY + m_fontPx / 2 + 2};
    } else {
        s.cursor = DemoPoint{m_config.width * 72 / 100, m_config.height * 24 / 100};
    }
    if (active(DemoScenario::Video))
        s.videoFrame = n;
    if (m_config.scenario == DemoScenario::Mixed) {
        const int64_t phase = n % kMenuCycle;
        if (phase >= kMenuOpenFrom && phase < kMenuOpenUntil)
            s.menuItem = static_cast<int>((phase - kMenuOpenFrom) / kFramesPerMenuItem) % kMenuItemCount;
    }
    return s;
}

int DemoDesktop::topLine(int64_t n) {
    // Each query recomputes the whole state for frame n.
    return stateAt(n).topLine;
}

DemoPoint DemoDesktop::cursorPosition(int64_t n) {
    return stateAt(n).cursor;
}

Rect DemoDesktop::dragRect(const State& s) const {
    return rectXYWH(s.dragX, s.dragY, m_layout.dragWidth, m_layout.dragHeight);
}

Rect DemoDesktop::cursorRect(const State& s) const {
    return rectXYWH(s.cursor.x, s.cursor.y, kCursorWidth, kCursorHeight);
}

std::vector<Rect> DemoDesktop::damage(int64_t n) {
    const Rect screen{0, 0, m_config.width - 1, m_config.height - 1};
    std::vector<Rect> out;
    // Frame 0 or earlier has no previous frame to compare with, so it reports the whole screen.
    if (n <= 0) {
        out.push_back(screen);
        return out;
    }
    // Damage comes from comparing the states of frames n - 1 and n. The rectangles may overlap one
    // another and are clipped to the screen.
    const State a = stateAt(n - 1);
    const State b = stateAt(n);
    const Layout& l = m_layout;
    const auto add = [&](const Rect& r) {
        const Rect c = intersectRect(r, screen);
        if (!c.empty())
            out.push_back(c);
    };
    if (a.topLine != b.topLine) {
        add(l.textArea);
        add(l.scrollBar);
    } else if (a.typedLines != b.typedLines) {
        // A new typed line pushes the lines below it down by one.
        const int row = kInsertLine + std::min(a.typedLines, b.typedLines) - 1 - b.topLine;
        add(Rect{l.textArea.left, rowRect(std::max(0, row)).top, l.textArea.right, l.textArea.bottom});
    } else if (a.typedChars != b.typedChars || a.caretVisible != b.caretVisible) {
        add(rowRect(kInsertLine + b.typedLines - 1 - b.topLine));
    }
    if (a.dragX != b.dragX || a.dragY != b.dragY) {
        // Both the old and new window rectangles are reported, so the uncovered area gets
        // repainted as well.
        add(dragRect(a));
        add(dragRect(b));
    }
    if (a.videoFrame != b.videoFrame)
        add(l.videoClient);
    if (a.menuItem != b.menuItem) {
        // The title is included because its highlight follows whether the menu is open.
        add(l.menu);
        add(l.menuTitle);
    }
    if (m_config.drawCursor && (a.cursor.x != b.cursor.x || a.cursor.y != b.cursor.y)) {
        add(cursorRect(a));
        add(cursorRect(b));
    }
    return out;
}

void DemoDesktop::renderFull(int64_t n, const FrameView& target) {
    renderRects(n, {Rect{0, 0, m_config.width - 1, m_config.height - 1}}, target);
}

void DemoDesktop::renderRects(int64_t n, const std::vector<Rect>& rects, const FrameView& target) {
    const State s = stateAt(n);
    // Clipping to the smaller of the scene and target sizes keeps every write inside both.
    const Rect screen{0, 0, std::min(m_config.width, target.width) - 1,
                      std::min(m_config.height, target.height) - 1};
    for (const Rect& r : rects) {
        const Rect clip = intersectRect(r, screen);
        if (!clip.empty())
            renderClip(s, clip, target);
    }
}

void DemoDesktop::renderClip(const State& s, const Rect& clip, const FrameView& target) {
    const FrameView base = m_base.view();
    for (int y = clip.top; y <= clip.bottom; ++y)
        std::memcpy(target.pixel(clip.left, y), base.pixel(clip.left, y),
                    static_cast<std::size_t>(clip.width()) * 4);
    // The order sets the stacking: the drag window covers the editor and video, the menu covers
    // the drag window, and the cursor is on top.
    drawEditor(s, clip, target);
    drawVideo(s, clip, target);
    drawDragWindow(s, clip, target);
    drawMenu(s, clip, target);
    if (m_config.drawCursor)
        drawCursor(s, clip, target);
}

void DemoDesktop::renderBase() {
    const int w = m_config.width, h = m_config.height;
    m_base.create(w, h, 32);
    const FrameView f = m_base.view();
    const Rect all{0, 0, w - 1, h - 1};
    // Wallpaper: a deep blue gradient with a few soft light blobs placed by the seed.
    struct Blob {
        float x, y, r;
    };
    std::array<Blob, 4> blobs{};
    for (std::size_t i = 0; i < blobs.size(); ++i) {
        const uint64_t hv = hash2(m_config.seed, 0xB10Bull << 32 | i);
        // Each blob's position is a fraction of the screen, and its radius ranges from 0.15 to
        // about 0.4 of the width.
        blobs[i] = Blob{static_cast<float>(hv % 1000) / 1000.0f * w,
                        static_cast<float>((hv >> 16) % 1000) / 1000.0f * h,
                        (0.15f + static_cast<float>((hv >> 32) % 100) / 400.0f) * w};
    }
    for (int y = 0; y < h; ++y) {
        const uint32_t row = lerpRgb(0x123C6E, 0x2A8AA8, y, h);
        for (int x = 0; x < w; ++x) {
            float light = 0;
            for (const Blob& b : blobs) {
                const float dx = (x - b.x) / b.r, dy = (y - b.y) / b.r;
                const float d2 = dx * dx + dy * dy;
                if (d2 < 1)
                    light += (1 - d2) * (1 - d2) * 40;
            }
            const int add = static_cast<int>(light);
            put(f, x, y, makeRgb(channel(row, 16) + add / 2, channel(row, 8) + add, channel(row, 0) + add));
        }
    }
    // Icons down the left edge.
    const int iconSize = std::clamp(h / 22, 16, 56);
    const int pitch = iconSize + m_fontPx * 2 + 8;
    const int labelW = iconSize * 2;
    for (std::size_t i = 0; i < std::size(kIconLabels); ++i) {
        const int top = 12 + static_cast<int>(i) * pitch;
        // Stops before an icon and its label would reach the taskbar.
        if (top + pitch > m_layout.taskbar.top)
            break;
        const int left = 12 + (labelW - iconSize) / 2;
        const Rect icon = rectXYWH(left, top, iconSize, iconSize);
        gradientV(f, all, icon, lerpRgb(kIconColours[i], 0xFFFFFF, 35, 100), kIconColours[i]);
        outline(f, all, icon, lerpRgb(kIconColours[i], 0, 40, 100));
        fill(f, all, rectXYWH(left + iconSize / 5, top + iconSize / 4, iconSize * 3 / 5, iconSize / 8),
             0xFFFFFF);
        fill(f, all, rectXYWH(left + iconSize / 5, top + iconSize / 2, iconSize * 2 / 5, iconSize / 8),
             0xFFFFFF);
        const int tw = FontRenderer::shared().measure(kIconLabels[i], m_fontPx - 2);
        const int tx = 12 + (labelW - tw) / 2;
        const int ty = top + iconSize + 4;
        // A dark copy offset by one pixel is drawn first as a shadow, then the white label on top.
        text(f, all, all, tx + 1, ty + 1, kIconLabels[i], m_fontPx - 2, 0x101010);
        text(f, all, all, tx, ty, kIconLabels[i], m_fontPx - 2, 0xFFFFFF);
    }
    // Taskbar with a start button, buttons for the open windows and a clock.
    const Rect& tb = m_layout.taskbar;
    gradientV(f, all, tb, 0x2B313A, 0x1B1F25);
    fill(f, all, Rect{tb.left, tb.top, tb.right, tb.top}, 0x4A5260);
    // Buttons are inset 4 pixels from the top and bottom of the taskbar.
    const int bh = tb.height() - 8;
    const Rect start = rectXYWH(4, tb.top + 4, bh * 3, bh);
    gradientV(f, all, start, 0x3D8B3D, 0x276627);
    text(f, all, start, start.left + bh / 2, start.top + (bh - m_lineHeight) / 2, "开始", m_fontPx, 0xFFFFFF);
    const char* buttons[] = {"报告草稿.txt", "视频播放器", "文件管理器"};
    int bx = start.right + 8;
    for (const char* b : buttons) {
        const Rect r = rectXYWH(bx, tb.top + 4, bh * 5, bh);
        fill(f, all, r, 0x3A424E);
        outline(f, all, r, 0x566070);
        text(f, all, r, r.left + 6, r.top + (bh - m_lineHeight) / 2, b, m_fontPx - 2, 0xE0E0E0);
        bx += bh * 5 + 4;
    }
    const int cw = FontRenderer::shared().measure("14:00", m_fontPx);
    text(f, all, tb, tb.right - cw - 10, tb.top + (tb.height() - m_lineHeight) / 2, "14:00", m_fontPx,
         0xFFFFFF);
}

void DemoDesktop::drawEditor(const State& s, const Rect& clip, const FrameView& f) {
    const Layout& l = m_layout;
    // Nothing is drawn unless the clip meets the editor, and every primitive below is also
    // confined to the clip.
    if (!overlaps(clip, l.editor))
        return;
    outline(f, clip, l.editor, 0x6A6A6A);
    gradientV(f, clip, l.editorTitle, 0x2F6FC0, 0x1D4F96);
    text(f, clip, l.editorTitle, l.editorTitle.left + 8, l.editorTitle.top + 5, "报告草稿.txt - 记事本",
         m_fontPx, 0xFFFFFF);
    const int bw = l.editorTitle.height() - 6;
    for (int i = 0; i < 3; ++i) {
        const Rect b = rectXYWH(l.editorTitle.right - 3 - (i + 1) * (bw + 3), l.editorTitle.top + 3, bw, bw);
        // Buttons are laid out from the right; the first (rightmost) one is red.
        fill(f, clip, b, i == 0 ? 0xC8463C : 0x3C7CCF);
        fill(f, clip, rectXYWH(b.left + bw / 4, b.top + bw / 2, bw / 2, 2), 0xFFFFFF);
    }
    fill(f, clip, l.editorMenuBar, 0xF0F0F0);
    const bool menuOpen = s.menuItem >= 0;
    if (menuOpen)
        fill(f, clip, l.menuTitle, 0xCCE4F7);
    const char* menus[] = {"文件(F)", "编辑(E)", "格式(O)", "查看(V)", "帮助(H)"};
    int mx = l.menuTitle.left + 6;
    for (const char* m : menus) {
        text(f, clip, l.editorMenuBar, mx, l.editorMenuBar.top + 4, m, m_fontPx, 0x202020);
        mx += FontRenderer::shared().measure(m, m_fontPx) + 16;
    }
    const Rect client{l.editor.left + 1, l.editorMenuBar.bottom + 1, l.scrollBar.left - 1,
                      l.editor.bottom - 1};
    fill(f, clip, client, 0xFFFFFF);
    // Scroll bar: the thumb walks down with the top line and wraps.
    fill(f, clip, l.scrollBar, 0xE6E6E6);
    const int track = std::max(1, l.scrollBar.height() - 40);
    // The thumb moves 3 pixels per top line and wraps within the track (the bar height less 40).
    // It is 31 pixels tall and cut to the bar.
    const int thumbTop = l.scrollBar.top + 4 + (s.topLine * 3) % track;
    fill(f, clip,
         intersectRect(l.scrollBar,
                       Rect{l.scrollBar.left + 2, thumbTop, l.scrollBar.right - 2, thumbTop + 30}),
         0xA8A8A8);

    const Rect textClip = intersectRect(clip, l.textArea);
    if (textClip.empty())
        return;
    const bool typing = active(DemoScenario::Typing);
    const int rows = visibleRows();
    for (int r = 0; r < rows; ++r) {
        const Rect row = rowRect(r);
        if (!overlaps(textClip, row))
            continue;
        const int d = s.topLine + r;
        std::string line;
        bool typed = false;
        if (!typing || d < kInsertLine) {
            line = documentLine(d);
        } else if (d < kInsertLine + s.typedLines) {
            line = typedLine(d - kInsertLine, s.typedChars);
            typed = true;
        } else {
            line = documentLine(d - s.typedLines);
        }
        // Each line is clipped to its own row so that a changed line never spills into its neighbours.
        text(f, textClip, row, row.left, row.top, line, m_fontPx, typed ? 0x102A60 : 0x1E1E1E);
        // The caret is a 2-pixel bar just after the text of the last typed line, which is the line
        // typedLineCount counts.
        if (typed && s.caretVisible && d == kInsertLine + s.typedLines - 1) {
            const int cx = row.left + FontRenderer::shared().measure(line, m_fontPx) + 1;
            fill(f, textClip, Rect{cx, row.top + 2, cx + 1, row.bottom - 2}, 0x000000);
        }
    }
}

// Every pixel is a function of the frame number alone, so any clip of the picture can be redrawn
// independently.
void DemoDesktop::drawVideo(const State& s, const Rect& clip, const FrameView& f) {
    const Layout& l = m_layout;
    if (!overlaps(clip, l.video))
        return;
    outline(f, clip, l.video, 0x303030);
    gradientV(f, clip, l.videoTitle, 0x44474F, 0x2C2E33);
    text(f, clip, l.videoTitle, l.videoTitle.left + 8, l.videoTitle.top + 5, "视频播放器 - 旅行.mp4",
         m_fontPx, 0xF0F0F0);
    const int barH = m_fontPx + 10;
    const Rect content{l.videoClient.left, l.videoClient.top, l.videoClient.right,
                       l.videoClient.bottom - barH};
    const Rect bar{l.videoClient.left, content.bottom + 1, l.videoClient.right, l.videoClient.bottom};
    const int64_t t = s.videoFrame;
    const double tf = static_cast<double>(t);

    const Rect c = intersectRect(clip, content);
    if (!c.empty()) {
        const int cw = std::max(1, content.width()), ch = std::max(1, content.height());
        for (int x = c.left; x <= c.right; ++x) {
            const double fu = static_cast<double>(x - content.left) / cw;
            // Horizons are filled only for the clip's columns, and only those columns are read
            // below.
            m_hillScratch[static_cast<std::size_t>(x - content.left)] = static_cast<float>(
                0.62 + 0.06 * std::sin(fu * 6.0 + tf * 0.03) + 0.03 * std::sin(fu * 17.0 + 1.3));
        }
        // The sun crosses from 15% to 85% of the width every 500 frames.
        const double sunX = cw * (0.15 + 0.7 * std::fmod(tf / 500.0, 1.0));
        const double sunY = ch * (0.25 + 0.05 * std::sin(tf * 0.02));
        const double sunR = ch * 0.09;
        const double ballR = ch * 0.07;
        const double ballX = cw * (0.5 + 0.35 * std::sin(tf * 0.05));
        // Using |sin| makes the ball bounce, with its lowest point resting just above 62% of the
        // height.
        const double ballY = ch * 0.62 - std::fabs(std::sin(tf * 0.08)) * ch * 0.35 - ballR;
        for (int y = c.top; y <= c.bottom; ++y) {
            const double v = y - content.top;
            const double fv = v / ch;
            for (int x = c.left; x <= c.right; ++x) {
                const double u = x - content.left;
                const double horizon = m_hillScratch[static_cast<std::size_t>(x - content.left)];
                double r, g, b;
                if (fv < horizon) {
                    const double k = fv / horizon;
                    r = 60 + (240 - 60) * k;
                    g = 110 + (190 - 110) * k;
                    b = 190 + (150 - 190) * k;
                    const double cloud = valueNoise(m_noise, static_cast<float>((u + tf * 0.7) / 60.0),
                                                    static_cast<float>(v / 30.0));
                    // Clouds start at noise 0.55 and are fully white from 0.8, since (0.8 - 0.55)
                    // * 4 = 1.
                    if (cloud > 0.55) {
                        const double a = std::min(1.0, (cloud - 0.55) * 4);
                        r += (250 - r) * a;
                        g += (250 - g) * a;
                        b += (250 - b) * a;
                    }
                    const double ds2 = (u - sunX) * (u - sunX) + (v - sunY) * (v - sunY);
                    if (ds2 < sunR * sunR) {
                        r = 255, g = 228, b = 140;
                    } else if (ds2 < 9 * sunR * sunR) {
                        const double ds = std::sqrt(ds2);
                        const double glow = (1 - ds / (sunR * 3)) * (1 - ds / (sunR * 3)) * 70;
                        r += glow;
                        g += glow * 0.8;
                    }
                } else {
                    // The ground depth runs from 0 at the horizon to 1 at the bottom. The 0.05
                    // floor keeps the divisor away from zero when the horizon is low.
                    const double depth = (fv - horizon) / std::max(0.05, 1 - horizon);
                    const double n = valueNoise(m_noise, static_cast<float>((u + tf * 2.0) / 24.0),
                                                static_cast<float>(v / 12.0 + 131.0));
                    r = 70 - 30 * depth + (n - 0.5) * 40;
                    g = 140 - 50 * depth + (n - 0.5) * 50;
                    b = 60 - 20 * depth + (n - 0.5) * 20;
                }
                // The ball is painted over both sky and ground, with a highlight centred up and to
                // the left of its middle.
                if ((u - ballX) * (u - ballX) + (v - ballY) * (v - ballY) < ballR * ballR) {
                    const double hl =
                        std::hypot(u - (ballX - ballR * 0.35), v - (ballY - ballR * 0.35)) / (ballR * 1.4);
                    const double k = std::max(0.0, 1 - hl);
                    r = 200 + 55 * k;
                    g = 50 + 150 * k;
                    b = 40 + 120 * k;
                }
                put(f, x, y, makeRgb(static_cast<int>(r), static_cast<int>(g), static_cast<int>(b)));
            }
        }
    }
    if (!overlaps(clip, bar))
        return;
    fill(f, clip, bar, 0x232326);
    const int mid = bar.top + bar.height() / 2;
    for (int i = 0; i < m_fontPx / 2; ++i)
        fill(f, clip, Rect{bar.left + 10, mid - m_fontPx / 2 + i, bar.left + 10 + i, mid + m_fontPx / 2 - i},
             0xE0E0E0);
    const Rect track{bar.left + 30, mid - 2, bar.right - 120, mid + 2};
    fill(f, clip, track, 0x55585E);
    if (track.width() > 0) {
        // The progress bar fills over 1500 frames and then restarts.
        const int done = static_cast<int>(t % 1500 * track.width() / 1500);
        fill(f, clip, Rect{track.left, track.top, track.left + done, track.bottom}, 0xE04A3A);
    }
    char clock[32];
    // The time starts at 00:12 and gains a second every 25 frames; for example, t = 1200 shows
    // 01:00.
    const int64_t sec = 12 + t / 25;
    std::snprintf(clock, sizeof clock, "%02d:%02d / 03:45", static_cast<int>(sec / 60 % 60),
                  static_cast<int>(sec % 60));
    text(f, clip, bar, bar.right - 112, bar.top + 5, clock, m_fontPx - 3, 0xD0D0D0);
}

void DemoDesktop::drawDragWindow(const State& s, const Rect& clip, const FrameView& f) {
    const Rect win = dragRect(s);
    if (!overlaps(clip, win))
        return;
    outline(f, clip, win, 0x505A55);
    const Rect title{win.left + 1, win.top + 1, win.right - 1, win.top + m_fontPx + 10};
    gradientV(f, clip, title, 0x4C9A70, 0x2F7552);
    text(f, clip, title, title.left + 8, title.top + 5, "文件管理器 - D:\\资料", m_fontPx, 0xFFFFFF);
    const Rect address{win.left + 1, title.bottom + 1, win.right - 1, title.bottom + m_fontPx + 10};
    fill(f, clip, address, 0xF3F3F3);
    text(f, clip, address, address.left + 8, address.top + 5, "D:\\资料\\2024", m_fontPx - 2, 0x404040);
    const Rect list{win.left + 1, address.bottom + 1, win.right - 1, win.bottom - 1};
    fill(f, clip, list, 0xFFFFFF);
    const int rowH = m_fontPx + 8;
    // Rows alternate shading, and the file names cycle through the 12 entries.
    for (int i = 0; list.top + i * rowH <= list.bottom; ++i) {
        const Rect row{list.left, list.top + i * rowH, list.right,
                       std::min(list.bottom, list.top + (i + 1) * rowH - 1)};
        if (!overlaps(clip, row))
            continue;
        if (i % 2)
            fill(f, clip, row, 0xF4F6FA);
        const std::size_t k = static_cast<std::size_t>(i) % std::size(kFileNames);
        // The icon square is cut to its row so that the last, shorter row does not overflow.
        fill(f, clip, intersectRect(row, rectXYWH(row.left + 8, row.top + 4, rowH - 8, rowH - 8)),
             kIconColours[k % std::size(kIconColours)]);
        text(f, clip, row, row.left + rowH + 6, row.top + 3, kFileNames[k], m_fontPx - 2, 0x202020);
        char size[16];
        // The size depends only on the seed and the name's index, so a name always shows the same
        // size.
        std::snprintf(size, sizeof size, "%d KB", static_cast<int>(hash2(m_config.seed, k) % 9000 + 12));
        text(f, clip, row, row.right - m_fontPx * 5, row.top + 3, size, m_fontPx - 2, 0x707070);
    }
}

void DemoDesktop::drawMenu(const State& s, const Rect& clip, const FrameView& f) {
    const Rect& m = m_layout.menu;
    if (s.menuItem < 0 || !overlaps(clip, m))
        return;
    const int shadow = 4;
    const Rect body{m.left, m.top, m.right - shadow, m.bottom - shadow};
    // The shadow strips are offset 4 pixels right and down. They darken whatever lies underneath
    // in this clip, which is why the menu is drawn after the editor and drag window.
    shade(f, clip, Rect{body.left + shadow, body.bottom + 1, m.right, m.bottom}, 35);
    shade(f, clip, Rect{body.right + 1, body.top + shadow, m.right, body.bottom}, 35);
    fill(f, clip, body, 0xFAFAFA);
    outline(f, clip, body, 0x9A9A9A);
    const int itemH = m_fontPx + 10;
    for (int i = 0; i < kMenuItemCount; ++i) {
        // Each item is exactly itemH rows tall, and the last one leaves a 2-pixel margin above the
        // body's bottom edge.
        const Rect item{body.left + 2, body.top + 2 + i * itemH, body.right - 2,
                        body.top + 1 + (i + 1) * itemH};
        // A "-" entry is drawn as a one-pixel divider line and is never highlighted, even when
        // menuItem points at it.
        if (std::string_view(kMenuItems[i]) == "-") {
            fill(f, clip, Rect{item.left + 4, item.top + itemH / 2, item.right - 4, item.top + itemH / 2},
                 0xD0D0D0);
            continue;
        }
        const bool hot = i == s.menuItem;
        if (hot)
            fill(f, clip, item, 0x3399FF);
        text(f, clip, item, item.left + 24, item.top + 5, kMenuItems[i], m_fontPx, hot ? 0xFFFFFF : 0x202020);
    }
}

void DemoDesktop::drawCursor(const State& s, const Rect& clip, const FrameView& f) {
    const Rect r = cursorRect(s);
    if (!overlaps(clip, r))
        return;
    for (int y = 0; y < kCursorHeight; ++y) {
        for (int x = 0; x < kCursorWidth; ++x) {
            const char c = kCursorShape[y][x];
            const int px = r.left + x, py = r.top + y;
            // Each pixel is tested against the clip because the cursor rectangle may straddle clip
            // edges or the screen edge.
            if (c == ' ' || px < clip.left || px > clip.right || py < clip.top || py > clip.bottom)
                continue;
            put(f, px, py, c == 'X' ? 0x000000 : 0xFFFFFF);
        }
    }
}

} // namespace zv
