// Starting, watching and stopping the sharer and the monitor's command line from tests.
#include "monitor/app/tests/ZelvProcess.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <signal.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace zv {
namespace {

// The argument array for execv, built before the fork: the child of a threaded process must not
// allocate.
std::vector<char*> argumentArray(const std::vector<std::string>& argv) {
    // Each entry points into the strings of argv, so argv must outlive the array and the execv
    // that uses it.
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    // execv finds the end of the argument list by this null pointer.
    args.push_back(nullptr);
    return args;
}

// Child side of a fork: stdout and stderr into logPath, then exec. Only async-signal-safe calls.
[[noreturn]] void execWithLog(char* const* args, const char* logPath) {
    // Only the dup2 copies survive exec, because this descriptor itself is close-on-exec; if the
    // open fails, the child keeps the parent's stdout and stderr.
    const int log = ::open(logPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (log >= 0) {
        ::dup2(log, 1);
        ::dup2(log, 2);
    }
    ::execv(args[0], args);
    ::_exit(127);
}

// A file that cannot be opened reads as an empty string.
std::string readWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Waits for the child until the deadline; the exit status, or nullopt when it is still running.
std::optional<int> waitFor(pid_t pid, std::chrono::milliseconds deadline) {
    // Polls with WNOHANG every 20 ms; with a zero deadline it checks exactly once, because a
    // running child gives 0 and the deadline has already passed.
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            // A child ended by a signal reports -1, not its signal number.
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (done < 0) {
            return -1;
        }
        if (std::chrono::steady_clock::now() >= end) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace

TempFolder::TempFolder(const std::string& prefix) {
    // mkdtemp replaces the trailing XXXXXX in place; on failure m_path stays empty, which callers
    // check through path().
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) != nullptr) {
        m_path = pattern;
    }
}

TempFolder::~TempFolder() {
    if (!m_path.empty()) {
        std::error_code error;
        // The error_code overload keeps the destructor from throwing when removal fails.
        std::filesystem::remove_all(m_path, error);
    }
}

std::optional<int> freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return std::nullopt;
    }
    sockaddr_in address{};
    // sin_port is left at zero, so bind lets the system choose a free port, which getsockname then
    // reads back.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    std::optional<int> port;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

ZelvProcess::ZelvProcess(std::string zelvPath, std::filesystem::path configDir)
    : m_zelvPath(std::move(zelvPath)), m_configDir(std::move(configDir)),
      m_logPath(m_configDir / "zelv-output.txt") {}

ZelvProcess::~ZelvProcess() {
    stop();
}

bool ZelvProcess::start(int port, const ZelvOptions& options, std::chrono::milliseconds deadline) {
    // A second start while a child runs is refused and leaves the running child untouched.
    if (m_pid > 0) {
        return false;
    }
    {
        // The inner scope flushes and closes zelv.ini before the child starts; the !ini check
        // catches failed writes.
        std::ofstream ini(m_configDir / "zelv.ini", std::ios::trunc);
        // The shared folder under configDir is where recordFolder() expects the recordings to
        // appear.
        ini << "[Setting]\nrps=" << (m_configDir / "share").string() << "\n";
        for (const std::string& line : options.settingLines) {
            ini << line << "\n";
        }
        if (!ini) {
            return false;
        }
    }
    std::vector<std::string> argv{m_zelvPath,     "--headless",
                                  "--source",     "demo",
                                  "--scenario",   options.scenario,
                                  "--port",       std::to_string(port),
                                  "--config-dir", m_configDir.string(),
                                  "--record",     options.record ? "on" : "off",
                                  "--fps",        std::to_string(options.framesPerSecond)};
    argv.insert(argv.end(), options.extraArguments.begin(), options.extraArguments.end());
    const std::string logPath = m_logPath.string();
    // Built before the fork so the child only makes async-signal-safe calls.
    const std::vector<char*> args = argumentArray(argv);
    const pid_t pid = ::fork();
    if (pid < 0) {
        return false;
    }
    if (pid == 0) {
        execWithLog(args.data(), logPath.c_str());
    }
    m_pid = pid;
    m_port = port;
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
        // Readiness is found by rereading the whole log every 20 ms until the sharer prints its
        // viewing address.
        if (output().find("viewing address:") != std::string::npos) {
            return true;
        }
        // A zero wait reaps a child that already exited, so m_pid can be cleared without calling
        // stop.
        if (waitFor(m_pid, std::chrono::milliseconds(0)).has_value()) {
            m_pid = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    stop();
    return false;
}

bool ZelvProcess::stop(std::chrono::milliseconds grace) {
    if (m_pid <= 0) {
        return false;
    }
    ::kill(m_pid, SIGTERM);
    std::optional<int> status = waitFor(m_pid, grace);
    if (!status) {
        ::kill(m_pid, SIGKILL);
        status = waitFor(m_pid, std::chrono::seconds(10));
    }
    m_pid = -1;
    // Comparing the optional with 0 gives false both for a nonzero status and for a child that
    // could not be reaped.
    return status == 0;
}

std::string ZelvProcess::output() const {
    return readWholeFile(m_logPath);
}

ProgramResult runProgram(const std::vector<std::string>& argv, std::chrono::milliseconds deadline) {
    ProgramResult result;
    // The log lives in a folder that is removed when runProgram returns, after its text has been
    // read.
    TempFolder folder("zv-program-");
    if (folder.path().empty()) {
        return result;
    }
    const std::string logPath = (folder.path() / "output.txt").string();
    const std::vector<char*> args = argumentArray(argv);
    const pid_t pid = ::fork();
    if (pid < 0) {
        return result;
    }
    if (pid == 0) {
        execWithLog(args.data(), logPath.c_str());
    }
    std::optional<int> status = waitFor(pid, deadline);
    if (!status) {
        ::kill(pid, SIGKILL);
        waitFor(pid, std::chrono::seconds(10));
        // A program killed at the deadline reports -1, matching ProgramResult's meaning of -1.
        status = -1;
    }
    result.exitCode = *status;
    result.output = readWholeFile(logPath);
    return result;
}

} // namespace zv
