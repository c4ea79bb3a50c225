// The capture backends' log sink.
#include "capture/x11/CaptureLog.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace zv {

namespace {

std::mutex g_mutex;
CaptureLogSink g_sink;

} // namespace

void setCaptureLogSink(CaptureLogSink sink) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_sink = std::move(sink);
}

// The line is formatted into a 512-byte buffer before locking, and vsnprintf truncates longer
// lines. The sink runs while the mutex is held, so it must not itself log or replace the sink.
void captureLog(const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_sink)
        g_sink(line);
    else
        std::fprintf(stderr, "%s\n", line);
}

} // namespace zv
