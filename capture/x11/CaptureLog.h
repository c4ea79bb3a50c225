// Log lines of the capture backends, routed to whatever sink the program installs (stderr until then).
#pragma once

#include <functional>
#include <string>

namespace zv {

using CaptureLogSink = std::function<void(const std::string&)>;

// Replaces the sink (an empty function restores stderr). Thread-safe.
void setCaptureLogSink(CaptureLogSink sink);
// printf-style; one line without the trailing newline.
void captureLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace zv
