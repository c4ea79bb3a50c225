// A deterministic animated desktop rendered in memory: the picture source for demos, tests and
// benchmarks when no real screen is at hand.
#pragma once

#include "capture/FrameBuffer.h"
#include "common/Frame.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv {

enum class DemoScenario { Idle, Typing, Scrolling, WindowDrag, Video, Mixed };

std::optional<DemoScenario> parseDemoScenario(std::string_view name);
const char* demoScenarioName(DemoScenario scenario);

struct DemoConfig {
    int width = 1920;
    int height = 1080;
    DemoScenario scenario = DemoScenario::Mixed;
    uint64_t seed = 1;
    // The mouse cursor is normally left out of the picture (viewers draw it from the cursor message,
    // as with a real screen grab); drawing it in makes it part of the encoded picture instead.
    bool drawCursor = false;
};

struct DemoPoint {
    int x = 0;
    int y = 0;
};

// Frame N is a pure function of (config, N). The desktop shows icons and a taskbar, an editor whose
// text is typed into (blinking caret) and scrolls by whole text lines, a file window dragged around,
// a video player whose picture moves smoothly, a popup menu and the mouse cursor; the scenario
// chooses which of these move.
class DemoDesktop {
  public:
    explicit DemoDesktop(const DemoConfig& config);

    const DemoConfig& config() const { return m_config; }
    int width() const { return m_config.width; }
    int height() const { return m_config.height; }

    // Renders frame n completely into a width x height 32-bit bottom-up view.
    void renderFull(int64_t n, const FrameView& target);
    // Renders only the given rectangles (screen coordinates, inclusive) of frame n; the pixels
    // written are identical to those of renderFull.
    void renderRects(int64_t n, const std::vector<Rect>& rects, const FrameView& target);
    // The areas that differ between frame n - 1 and frame n (frame 0: the whole screen).
    std::vector<Rect> damage(int64_t n);

    // Where the mouse cursor's hot spot is in frame n.
    DemoPoint cursorPosition(int64_t n);
    // Text geometry of the editor, for checks: the text area and the height of one text line.
    Rect editorTextArea() const { return m_layout.textArea; }
    int textLineHeight() const { return m_lineHeight; }
    int topLine(int64_t n);

  private:
    struct Layout {
        Rect taskbar, editor, editorTitle, editorMenuBar, textArea, scrollBar, video, videoTitle, videoClient;
        Rect menuTitle, menu;
        int dragWidth = 0, dragHeight = 0;
        int dragHomeX = 0, dragHomeY = 0;
    };
    struct State {
        int topLine = 0;
        int typedChars = 0;
        int typedLines = 0;
        bool caretVisible = false;
        int dragX = 0, dragY = 0;
        int64_t videoFrame = 0;
        int menuItem = -1; // -1: closed
        DemoPoint cursor;
    };

    bool active(DemoScenario activity) const;
    State stateAt(int64_t n);
    Rect dragRect(const State& s) const;
    Rect cursorRect(const State& s) const;
    Rect rowRect(int row) const;
    int visibleRows() const;

    void renderBase();
    void renderClip(const State& s, const Rect& clip, const FrameView& target);
    void drawEditor(const State& s, const Rect& clip, const FrameView& target);
    void drawVideo(const State& s, const Rect& clip, const FrameView& target);
    void drawDragWindow(const State& s, const Rect& clip, const FrameView& target);
    void drawMenu(const State& s, const Rect& clip, const FrameView& target);
    void drawCursor(const State& s, const Rect& clip, const FrameView& target);

    const std::string& documentLine(int index);
    void ensureTyped(std::size_t count);
    std::string typedLine(int line, int typedChars) const;
    int typedLineCount(int typedChars) const;

    DemoConfig m_config;
    Layout m_layout;
    int m_fontPx = 16;
    int m_lineHeight = 20;
    int m_charsPerLine = 40;
    FrameBuffer m_base;                    // background, icons and taskbar, rendered once
    std::u32string m_typed;                // everything that will be typed, generated as needed
    std::vector<int> m_typedLineStarts{0}; // where each wrapped line of m_typed begins
    int m_typedLineWidth = 0;
    uint64_t m_typedSentences = 0;
    std::vector<std::string> m_document;
    std::vector<float> m_hillScratch;
    std::vector<float> m_noise; // value-noise lattice of the video picture
};

} // namespace zv
