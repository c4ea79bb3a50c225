// The capture parts of the headless sharer: source, cursor and desktop guard for the chosen backend.
#pragma once

#include "capture/CaptureSource.h"
#include "capture/CursorSource.h"
#include "sharer/controller/SharingController.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zv {

struct CaptureChoice {
    std::unique_ptr<CaptureSource> source;
    std::unique_ptr<CursorSource> cursor;       // may be null
    std::unique_ptr<DesktopGuard> desktopGuard; // may be null
    std::string description;
};

using ConsoleSink = std::function<void(const std::string&)>;

// backend "x11", "demo" or "" (X11 when the display answers, else the demo desktop); scenario
// names the demo's scenario ("" for its default). nullopt (after a message to sink) when the
// scenario is unknown. Capture-backend log lines go to sink from now on.
std::optional<CaptureChoice> chooseCapture(const std::string& backend, const std::string& scenario,
                                           const ConsoleSink& sink);

} // namespace zv
