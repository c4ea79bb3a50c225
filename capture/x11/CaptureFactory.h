// Chooses the capture backend: the X11 display when one answers, else the built-in demo desktop.
#pragma once

#include "capture/CaptureSource.h"
#include "capture/CursorSource.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zv {

enum class CaptureBackend { X11, Demo };

// "x11" or "demo" pick that backend; "" picks X11 when the display (displayName, or DISPLAY when
// empty) is reachable and the demo desktop otherwise, logging the fallback. Unknown names give
// nullopt.
std::optional<CaptureBackend> chooseCaptureBackend(std::string_view name,
                                                   const std::string& displayName = {});

// The source for the chosen backend; nullptr for an unknown name.
std::unique_ptr<CaptureSource> createCaptureSource(std::string_view name,
                                                   const std::string& displayName = {});

// The cursor source that belongs to a source made by createCaptureSource(): for X11 it shares the
// source's display connection; for the demo desktop it follows the demo's cursor with a fixed shape.
std::unique_ptr<CursorSource> createCursorSource(CaptureSource& source);

} // namespace zv
