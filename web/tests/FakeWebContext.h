// A WebContext over in-memory files for the route and session tests.
#pragma once

#include "web/WebRoutes.h"

#include <map>
#include <string>
#include <vector>

namespace zv::test {

// Holds what an upload sink wrote under one file name, plus what its finish call reported.
struct StoredFile {
    std::string data;
    bool complete = false;
    // finished is set by any finish call and complete copies that call's argument, so finished
    // without complete marks a dropped upload.
    bool finished = false;
};

class FakeWebContext : public WebContext {
  public:
    std::map<std::string, SharedFileInfo> files;
    std::map<std::string, StoredFile> uploads;
    // Misses are recorded too, so tests can see exactly which names a request looked up.
    std::vector<std::string> lookups; // every name findSharedFile was asked for
    std::string boundHost;
    bool downloads = true;
    bool accounts = false;
    // These flags set the answers of the permission and login checks below, which ignore the names
    // and passwords passed to them.
    bool passwordsMatch = true;
    bool uploadRight = true;
    std::time_t programTime = 1'700'000'000;
    uint32_t audioSession = 0;
    std::string audioPeer;
    // Pads the viewer page with spaces so a test can make a response as large as it needs.
    size_t pageFill = 0; // extra bytes in the viewer page
    struct Progress {
        Transfer transfer;
        uint64_t bytes;
        int percent;
    };
    std::vector<Progress> progress;

    // Returns a short marker instead of a real page, followed by the user name or "-", so tests
    // can tell which page was sent and for whom.
    std::string viewerPage(bool playerMode, std::optional<std::string_view> userName) override {
        return std::string(playerMode ? "<player>" : "<viewer>") + (userName ? std::string(*userName) : "-") +
               std::string(pageFill, ' ');
    }
    std::optional<std::string_view> builtinResource(BuiltinResource resource) override {
        switch (resource) {
        case BuiltinResource::PlayerScript:
            return "var player;";
        case BuiltinResource::NormalScript:
            return "var normal;";
        case BuiltinResource::CursorImage:
            // The explicit length of 8 keeps the embedded NUL; a plain char pointer would end the
            // view at that NUL.
            return std::string_view("GIF89a\0\1", 8);
        }
        // Reached only when resource holds a value outside the three cases above.
        return std::nullopt;
    }
    std::string_view playerScriptName() const override { return "pello61.js"; }
    std::string_view flashViewerName() const override { return "lumora32.swf"; }
    // The fixed count 3 is the value the session tests look for as "<title>3</title>".
    int loggedInViewerCount() const override { return 3; }
    std::time_t programFileTime() const override { return programTime; }
    std::string_view boundHostName() const override { return boundHost; }
    bool downloadsAllowed() const override { return downloads; }
    // Records the name before searching, then returns a copy of the stored info or nullopt on a
    // miss.
    std::optional<SharedFileInfo> findSharedFile(std::string_view name) override {
        lookups.emplace_back(name);
        const auto found = files.find(std::string(name));
        if (found == files.end()) {
            return std::nullopt;
        }
        return found->second;
    }
    void transferProgress(Transfer transfer, uint64_t bytes, int percent) override {
        progress.push_back({transfer, bytes, percent});
    }
    bool accountMode() const override { return accounts; }
    bool mayUpload(std::string_view) override { return uploadRight; }
    bool checkWebLogin(std::string_view, std::string_view) override { return passwordsMatch; }
    bool isAudioListener(uint32_t sessionId, std::string_view peer) override {
        // Only the single configured session id and peer pair counts as a listener.
        return sessionId == audioSession && peer == audioPeer;
    }
    std::unique_ptr<UploadSink> createUploadFile(std::string_view fileName, std::string_view) override {
        class Sink : public UploadSink {
          public:
            explicit Sink(StoredFile& file) : m_file(file) {}
            bool write(std::span<const uint8_t> data) override {
                m_file.data.append(reinterpret_cast<const char*>(data.data()), data.size());
                return true;
            }
            void finish(bool complete) override {
                m_file.finished = true;
                m_file.complete = complete;
            }

          private:
            StoredFile& m_file;
        };
        // operator[] creates the map entry even if nothing is ever written, and the sink keeps a
        // reference into the map, which std::map keeps valid as other entries are added.
        return std::make_unique<Sink>(uploads[std::string(fileName)]);
    }
};

} // namespace zv::test
