// Playback thread.
#include "monitor/client/PlaybackSession.h"

#include "monitor/client/SessionPacketHandler.h"

#include <algorithm>
#include <poll.h>

namespace zv {

namespace {

std::atomic<uint64_t> g_nextPlaybackId{1};

} // namespace

PlaybackOpenResult openRecording(const std::filesystem::path& path) {
    PlaybackOpenResult result;
    auto reader = std::make_unique<RecordingReader>();
    result.error = reader->open(path);
    if (result.error == RecordingOpenError::None) {
        result.reader = std::move(reader);
    }
    return result;
}

struct PlaybackSession::State {
    std::unique_ptr<RecordingReader> reader;
    std::shared_ptr<PlaybackControl> control;
    std::shared_ptr<const PlaybackClock> clock;
    std::shared_ptr<MonitorEventPoster> poster;
    std::shared_ptr<SessionObserver> observer;
    SessionIdentity identity;
    std::atomic<bool> running{true};
};

PlaybackSession::PlaybackSession(std::shared_ptr<State> state) : m_state(std::move(state)) {}

PlaybackSession::~PlaybackSession() {
    stop();
}

std::unique_ptr<PlaybackSession> PlaybackSession::start(std::unique_ptr<RecordingReader> reader,
                                                        std::shared_ptr<PlaybackControl> control,
                                                        std::shared_ptr<SessionObserver> observer,
                                                        std::shared_ptr<MonitorEventPoster> poster,
                                                        std::shared_ptr<const PlaybackClock> clock) {
    if (!reader || !reader->isOpen() || !control || !control->wakeup().valid()) {
        return nullptr;
    }
    auto state = std::make_shared<State>();
    state->reader = std::move(reader);
    state->control = std::move(control);
    state->clock = clock ? std::move(clock) : std::make_shared<SteadyPlaybackClock>();
    state->poster = std::move(poster);
    state->observer = std::move(observer);
    state->identity.id = g_nextPlaybackId++ | (uint64_t{1} << 63);
    state->identity.audible = true;
    std::unique_ptr<PlaybackSession> session(new PlaybackSession(state));
    if (!session->m_thread.start([state] { run(state); })) {
        session->m_stopped = true;
        return nullptr;
    }
    return session;
}

void PlaybackSession::run(const std::shared_ptr<State>& state) {
    RecordingReader& reader = *state->reader;
    SessionPacketHandler handler(state->identity, state->observer, state->poster, nullptr);
    const SessionDescription& session = reader.session();
    handler.openPicture(session.width(), session.height(), session.decoderParameter(), session.codecKind());
    PlaybackEngine engine(reader, *state->control, *state->clock);

    auto post = [&](MonitorEventCode code, int64_t value) {
        if (state->poster && state->running) {
            MonitorEvent event;
            event.code = code;
            event.session = state->identity.id;
            event.value = value;
            state->poster->post(std::move(event));
        }
    };

    while (state->running) {
        const PlaybackEngine::Step step = engine.step();
        if (step.position) {
            post(MonitorEventCode::PlaybackPosition, *step.position);
        }
        int waitMs = 0;
        switch (step.kind) {
        case PlaybackEngine::StepKind::Record:
            if (const auto packet = parsePacket(step.record.bytes)) {
                handler.handle(*packet);
            }
            continue;
        case PlaybackEngine::StepKind::Ended:
            post(MonitorEventCode::PlaybackEnded, 0);
            continue;
        case PlaybackEngine::StepKind::Wait:
            waitMs = static_cast<int>(std::min<uint32_t>(step.waitMs, 1000));
            break;
        case PlaybackEngine::StepKind::Paused:
            waitMs = -1;
            break;
        }
        pollfd wake{state->control->wakeup().fd(), POLLIN, 0};
        if (::poll(&wake, 1, waitMs) > 0) {
            state->control->wakeup().drain();
        }
    }
}

bool PlaybackSession::stop(std::chrono::milliseconds wait) {
    if (m_stopped) {
        return true;
    }
    m_stopped = true;
    m_state->identity.stopped = true;
    m_state->running = false;
    m_state->control->wakeup().signal();
    return m_thread.finish(wait);
}

uint64_t PlaybackSession::id() const {
    return m_state->identity.id;
}

} // namespace zv
