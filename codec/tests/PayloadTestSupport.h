// Helpers for the payload tests: hand-built payloads deflated with zlib, and a small bottom-up canvas.
#pragma once

#include "codec/ScreenCodec.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>
#include <zlib.h>

namespace zv::test {

// Both deflate streams of a sharer, driven by hand: every chunk ends with a sync flush.
class HandDeflater {
public:
    // m_ready starts false, so this first reset() initialises both streams without ending them
    // first.
    HandDeflater() { reset(); }
    ~HandDeflater() {
        deflateEnd(&m_streams[0]);
        deflateEnd(&m_streams[1]);
    }
    HandDeflater(const HandDeflater&) = delete;
    HandDeflater& operator=(const HandDeflater&) = delete;

    // Restarts both streams with a fresh zlib state (window 15, memory level 9), so the next
    // chunks start with no shared history, like a new session.
    void reset() {
        for (z_stream& s : m_streams) {
            if (m_ready) {
                deflateEnd(&s);
            }
            s = z_stream{};
            deflateInit2(&s, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15, 9, Z_DEFAULT_STRATEGY);
        }
        m_ready = true;
    }

    // Runs one deflate call with Z_SYNC_FLUSH, so each chunk ends on a byte boundary and can be
    // inflated on its own. stream must be 0 or 1. The output buffer is input plus half plus 64
    // bytes: 100 input bytes give 214.
    std::vector<uint8_t> chunk(int stream, const std::vector<uint8_t>& data) {
        std::vector<uint8_t> out(data.size() + data.size() / 2 + 64);
        z_stream& s = m_streams[stream];
        s.next_in = const_cast<Bytef*>(data.data());
        s.avail_in = uInt(data.size());
        s.next_out = out.data();
        s.avail_out = uInt(out.size());
        deflate(&s, Z_SYNC_FLUSH);
        // Trims the buffer to the bytes deflate actually wrote.
        out.resize(out.size() - s.avail_out);
        return out;
    }

private:
    z_stream m_streams[2]{};
    bool m_ready = false;
};

// Flag bits written as text: '0' and '1', anything else (spaces) ignored.
inline std::vector<uint8_t> packFlags(const std::string& bits) {
    // Bits fill each byte from the most significant bit down, and a partial last byte is padded
    // with zeros: "1 01" gives one byte, 0xA0.
    std::vector<uint8_t> bytes;
    int count = 0;
    for (char c : bits) {
        if (c != '0' && c != '1') {
            continue;
        }
        if (count % 8 == 0) {
            bytes.push_back(0);
        }
        if (c == '1') {
            bytes.back() |= uint8_t(0x80 >> (count % 8));
        }
        ++count;
    }
    return bytes;
}

struct PayloadParts {
    std::string flags;
    std::vector<uint8_t> params;
    std::vector<uint8_t> pixels;
    std::vector<uint8_t> jpegSection; // quality byte, entropy data, trailer; empty: J = 0
};

// Little-endian, and only the low 16 bits are kept: 0x1234 appends 0x34 then 0x12.
inline void appendU16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
// Low half first, so the whole value is little-endian.
inline void appendU32(std::vector<uint8_t>& out, uint32_t v) {
    appendU16(out, v & 0xFFFF);
    appendU16(out, v >> 16);
}

// Layout: u16 JPEG length, JPEG section, u16 length of the deflated structure (u16 flag byte
// count, flags, params), that block, then deflated pixels with no length prefix. Empty pixels
// leave stream 1 untouched.
inline std::vector<uint8_t> buildPayload(const PayloadParts& parts, HandDeflater& deflater) {
    std::vector<uint8_t> structure;
    const std::vector<uint8_t> flags = packFlags(parts.flags);
    appendU16(structure, uint32_t(flags.size()));
    structure.insert(structure.end(), flags.begin(), flags.end());
    structure.insert(structure.end(), parts.params.begin(), parts.params.end());
    std::vector<uint8_t> payload;
    appendU16(payload, uint32_t(parts.jpegSection.size()));
    payload.insert(payload.end(), parts.jpegSection.begin(), parts.jpegSection.end());
    const std::vector<uint8_t> a = deflater.chunk(0, structure);
    appendU16(payload, uint32_t(a.size()));
    payload.insert(payload.end(), a.begin(), a.end());
    if (!parts.pixels.empty()) {
        const std::vector<uint8_t> b = deflater.chunk(1, parts.pixels);
        payload.insert(payload.end(), b.begin(), b.end());
    }
    return payload;
}

// A W x H canvas and previous frame, bottom row first, addressed by picture coordinates.
struct TestCanvas {
    int width;
    int height;
    std::vector<uint32_t> pixels;
    std::vector<uint32_t> previous;

    TestCanvas(int w, int h)
        : width(w), height(h), pixels(std::size_t(w) * h), previous(std::size_t(w) * h) {}

    // Flips the row: with height 4, picture row 0 is stored row 3.
    uint32_t& at(int x, int pictureRow) { return pixels[std::size_t(height - 1 - pictureRow) * width + x]; }
    uint32_t& previousAt(int x, int pictureRow) {
        return previous[std::size_t(height - 1 - pictureRow) * width + x];
    }
    // The view points into both vectors, so it is only valid while the canvas lives and is not
    // resized.
    CanvasView view() { return CanvasView{pixels.data(), previous.data(), width, height}; }
};

// Blue sits in the low byte and alpha in the top byte. bgra(1, 2, 3) is 0xFF010203.
inline uint32_t bgra(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 0xFF) {
    return uint32_t(b) | uint32_t(g) << 8 | uint32_t(r) << 16 | uint32_t(a) << 24;
}

} // namespace zv::test
