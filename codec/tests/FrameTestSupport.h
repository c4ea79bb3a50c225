// Synthetic pictures for the frame encoder and decoder tests: solid areas, stripes, text-like
// glyphs, gradients, and a model of how a viewer applies block records.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "codec/BlockRecord.h"
#include "codec/ReferenceSearch.h"
#include "common/Frame.h"

namespace zv::test {

// A bottom-up picture of the given depth; colours are 0x00RRGGBB.
class Picture {
public:
    Picture(int width, int height, int depth = 32) { create(width, height, depth); }

    void create(int width, int height, int depth) {
        const int bpp = FrameView::bytesPerPixel(depth);
        m_bytes.assign(std::size_t(width) * height * bpp + 4, 0);
        m_view = FrameView{m_bytes.data(), width, height, depth, std::ptrdiff_t(width) * bpp};
    }
    const FrameView& view() const { return m_view; }
    int width() const { return m_view.width; }
    int height() const { return m_view.height; }

    static uint32_t toDepth(uint32_t rgb, int depth) {
        const uint32_t r = (rgb >> 16) & 255, g = (rgb >> 8) & 255, b = rgb & 255;
        if (depth == 16) {
            return (r >> 3) << 11 | (g >> 2) << 5 | (b >> 3);
        }
        if (depth == 15) {
            return (r >> 3) << 10 | (g >> 3) << 5 | (b >> 3);
        }
        return rgb;
    }

    void set(int x, int y, uint32_t rgb) {
        if (x < 0 || y < 0 || x >= width() || y >= height()) {
            return;
        }
        uint8_t* p = m_view.pixel(x, y);
        const uint32_t v = toDepth(rgb, m_view.depth);
        for (int i = 0; i < m_view.bytesPerPixel(); ++i) {
            p[i] = uint8_t(v >> (8 * i));
        }
    }
    uint32_t get(int x, int y) const {
        const uint8_t* p = m_view.pixel(x, y);
        uint32_t v = 0;
        for (int i = 0; i < std::min(3, m_view.bytesPerPixel()); ++i) {
            v |= uint32_t(p[i]) << (8 * i);
        }
        return v;
    }
    void fill(int x0, int y0, int w, int h, uint32_t rgb) {
        for (int y = y0; y < y0 + h; ++y) {
            for (int x = x0; x < x0 + w; ++x) {
                if (x >= 0 && y >= 0 && x < width() && y < height()) {
                    set(x, y, rgb);
                }
            }
        }
    }
    // Smooth colour field with fine texture: what a photograph looks like to the classifier.
    void photo(int x0, int y0, int w, int h, uint32_t seed) {
        uint32_t s = seed * 2654435761u + 1;
        for (int y = y0; y < y0 + h; ++y) {
            for (int x = x0; x < x0 + w; ++x) {
                s = s * 1664525u + 1013904223u;
                const int n = int((s >> 24) & 15) - 8;
                auto c = [&](int base) { return uint32_t(std::clamp(base + n, 0, 255)); };
                set(x, y, c(60 + (x * 3 + y) % 140) << 16 | c(80 + (x + 2 * y) % 120) << 8 | c(40 + (x * y / 7) % 160));
            }
        }
    }
    // One text-like glyph in an 8 x 12 cell: pseudo-random strokes, black ink on the background.
    void glyph(int x0, int y0, char ch, uint32_t ink) {
        uint32_t s = uint32_t(uint8_t(ch)) * 747796405u + 2891336453u;
        if (ch == ' ') {
            return;
        }
        for (int y = 1; y < 11; ++y) {
            s = s * 1664525u + 1013904223u;
            const uint32_t bits = (s >> 13) & 0x3F;
            for (int x = 0; x < 6; ++x) {
                if (bits & (1u << x)) {
                    set(x0 + 1 + x, y0 + y, ink);
                }
            }
        }
    }
    // Lines of text 20 pixels apart from (x0, y0); line n shows document line (first + n).
    void text(int x0, int y0, int w, int h, int firstLine, uint32_t paper = 0xFFFFFF, uint32_t ink = 0) {
        fill(x0, y0, w, h, paper);
        for (int line = 0; line * 20 + 20 <= h; ++line) {
            const int doc = firstLine + line;
            for (int col = 0; col * 8 + 8 <= w; ++col) {
                uint32_t hsh = uint32_t(doc) * 2654435761u ^ uint32_t(col) * 40503u;
                hsh ^= hsh >> 15;
                hsh *= 2246822519u;
                hsh ^= hsh >> 13;
                const char ch = char('a' + hsh % 26);
                glyph(x0 + col * 8, y0 + line * 20 + 4, hsh % 11 == 0 ? ' ' : ch, ink);
            }
        }
    }
    void copyFrom(const Picture& other) { m_bytes = other.m_bytes; m_view.bits = m_bytes.data(); }

private:
    std::vector<uint8_t> m_bytes;
    FrameView m_view;
};

// What a viewer's canvas holds after applying the records losslessly (every coded block shows its
// source pixels; references copy from the canvas as painted so far or from the previous picture).
// Overlays count only where the writer uses them: method 4, at least 7 x 7, level 3 and up.
inline void applyModel(Picture& canvas, const Picture& previous, const Picture& current, const BlockRecord* records,
                       int blockColumns, int blockRows, int level) {
    const int bpp = canvas.view().bytesPerPixel();
    auto copyArea = [&](int x, int y, int w, int h, const Picture& src, int sx, int sy) {
        for (int i = 0; i < h; ++i) {
            std::memmove(canvas.view().pixel(x, y + i), src.view().pixel(sx, sy + i), std::size_t(w) * bpp);
        }
    };
    const long width = canvas.width(), height = canvas.height();
    // The reader's rule: source anchor (bottom-left) = destination anchor + dy x W - dx in memory.
    auto source = [&](int x, int y, int h, uint32_t v, int& sx, int& sy) {
        const long anchor = (height - 1 - (y + h - 1)) * width + x;
        const long s = anchor + long(vectorDy(v)) * width - vectorDx(v);
        sx = int(s % width);
        sy = int(height - 1 - s / width) - (h - 1);
    };
    for (int b = 0; b < blockColumns * blockRows; ++b) {
        const BlockRecord& r = records[b];
        if (r.type == kRecordUnchanged) {
            continue;
        }
        int sx, sy;
        if (r.type == kRecordBlockReference) {
            source(r.x, r.y, 16, r.vector, sx, sy);
            copyArea(r.x, r.y, 16, 16, r.source ? previous : canvas, sx, sy);
            continue;
        }
        copyArea(r.x, r.y, 16, 16, current, r.x, r.y);
        if (r.type == kRecordRaw && r.overlayMethod == kOverlayReference && level >= 3 &&
            blockRectWidth(r.overlayRect) >= 7 && blockRectHeight(r.overlayRect) >= 7) {
            const int x = r.x + blockRectX(r.overlayRect), y = r.y + blockRectY(r.overlayRect);
            const int w = blockRectWidth(r.overlayRect), h = blockRectHeight(r.overlayRect);
            source(x, y, h, r.vector, sx, sy);
            copyArea(x, y, w, h, r.source ? previous : canvas, sx, sy);
        }
    }
}

} // namespace zv::test
