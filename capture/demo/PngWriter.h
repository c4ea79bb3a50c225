// Writes frame buffers as PNG files for looking at demo frames and test failures.
#pragma once

#include "common/Frame.h"

#include <string>

namespace zv {

// Any depth; the picture's top row is written first. False when the file cannot be written.
bool writePng(const std::string& path, const FrameView& frame);

} // namespace zv
