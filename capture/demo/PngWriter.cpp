// PNG output through libpng.
#include "capture/demo/PngWriter.h"

#include "capture/PixelFormat.h"

#include <cstdio>
#include <memory>
#include <png.h>
#include <vector>

namespace zv {

namespace {

// Deleter for the unique_ptr below, so the file is closed on every return from writePng, including
// the early returns and the return after a libpng error.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// Owns the write and info structures; libpng reports errors by longjmp into writePng.
struct PngWrite {
    png_structp png = nullptr;
    png_infop info = nullptr;
    // The info pointer is passed only once it exists, so a failure of png_create_info_struct still
    // frees the write structure created before it.
    ~PngWrite() { png_destroy_write_struct(&png, info ? &info : nullptr); }
};

} // namespace

bool writePng(const std::string& path, const FrameView& frame) {
    if (!frame.bits || frame.width <= 0 || frame.height <= 0)
        return false;
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
    if (!file)
        return false;
    // Both buffers hold a single row and are reused for every row: convertRowToBgra fills 4 bytes
    // per pixel, and the PNG row takes 3.
    std::vector<uint8_t> bgra(static_cast<std::size_t>(frame.width) * 4);
    std::vector<uint8_t> rgb(static_cast<std::size_t>(frame.width) * 3);
    PngWrite w;
    w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!w.png)
        return false;
    w.info = png_create_info_struct(w.png);
    if (!w.info)
        return false;
    // On a write error libpng jumps back here with a nonzero value; returning false then lets w,
    // the row buffers and the file be released by their destructors in this frame.
    if (setjmp(png_jmpbuf(w.png)))
        return false;
    png_init_io(w.png, file.get());
    png_set_IHDR(w.png, w.info, static_cast<png_uint_32>(frame.width), static_cast<png_uint_32>(frame.height),
                 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(w.png, w.info);
    // Rows go out from y = 0 upward in the loop, which the header promises is the picture's top
    // row.
    for (int y = 0; y < frame.height; ++y) {
        convertRowToBgra(frame.row(y), bgra.data(), frame.width, frame.depth);
        // BGRA to RGB by swapping bytes 0 and 2. Pixel bytes 10 20 30 FF (blue 0x10, green 0x20,
        // red 0x30) become 30 20 10; alpha is dropped.
        for (int x = 0; x < frame.width; ++x) {
            rgb[3 * x] = bgra[4 * x + 2];
            rgb[3 * x + 1] = bgra[4 * x + 1];
            rgb[3 * x + 2] = bgra[4 * x];
        }
        png_write_row(w.png, rgb.data());
    }
    // Passing nullptr writes only the closing chunk, with no further info chunks.
    png_write_end(w.png, nullptr);
    return true;
}

} // namespace zv
