// A zelv --headless child process on the demo desktop for end-to-end tests and benchmarks:
// started on a free loopback port with its own configuration folder, stopped when it goes away.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zv {

// A folder under the system's temporary folder, removed with everything in it.
class TempFolder {
  public:
    explicit TempFolder(const std::string& prefix);
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return m_path; }

  private:
    std::filesystem::path m_path;
};

// A TCP port nobody listens on at the moment of asking (another program may take it later).
std::optional<int> freeLoopbackPort();

struct ZelvOptions {
    std::string scenario = "idle";
    int framesPerSecond = 12;
    bool record = false;
    // More "key=value" lines for the [Setting] section of zelv.ini.
    std::vector<std::string> settingLines;
    std::vector<std::string> extraArguments;
};

class ZelvProcess {
  public:
    // zelvPath: the built program; configDir gets a zelv.ini whose shared folder (and with it the
    // recordings and the event log) lies inside configDir.
    ZelvProcess(std::string zelvPath, std::filesystem::path configDir);
    ~ZelvProcess();
    ZelvProcess(const ZelvProcess&) = delete;
    ZelvProcess& operator=(const ZelvProcess&) = delete;

    // Starts the sharer and waits until it prints its viewing address; false (and the child
    // stopped) when it exits or stays silent until the deadline.
    bool start(int port, const ZelvOptions& options,
               std::chrono::milliseconds deadline = std::chrono::seconds(20));
    // SIGTERM, then SIGKILL after a grace period. True when it exited with status 0.
    bool stop(std::chrono::milliseconds grace = std::chrono::seconds(10));

    bool running() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }
    int port() const { return m_port; }
    // Everything the sharer printed so far.
    std::string output() const;
    // The folder the sharer writes its recordings into.
    std::filesystem::path recordFolder() const { return m_configDir / "share" / "Record"; }

  private:
    std::string m_zelvPath;
    std::filesystem::path m_configDir;
    std::filesystem::path m_logPath;
    pid_t m_pid = -1;
    int m_port = 0;
};

// Runs a program to its end, collecting what it prints on stdout and stderr.
struct ProgramResult {
    int exitCode = -1; // -1: did not start or was killed
    std::string output;
};
ProgramResult runProgram(const std::vector<std::string>& argv,
                         std::chrono::milliseconds deadline = std::chrono::seconds(60));

} // namespace zv
