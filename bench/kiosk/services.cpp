/*
 * Process, file and timing helpers for the kiosk benchmark: spawning children with a chosen
 * environment, folder and log, then stopping and reaping them, temporary folders, a private cupsd
 * driven by a shell script, inotify watches that stamp when files arrive in a folder, and memory
 * figures read from /proc. The signal handlers only set a flag, which the waits turn into a
 * BenchError, so destructors still stop children and remove folders. A FolderWatch must watch() a
 * folder before the files of interest appear, and drain() drops older arrivals so that the next
 * waitFor sees only new ones.
 */
#include "services.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <ftw.h>
#include <poll.h>
#include <sstream>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// The process's own environment, copied by currentEnvironment.
extern char** environ;

namespace turnero::bench {

namespace {

// The only state the handler touches; the type makes that write valid from a signal handler.
volatile std::sig_atomic_t g_interrupted = 0;

void onSignal(int)
{
    g_interrupted = 1;
}

std::string errnoText(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

// Waits up to `timeoutMs` for the child to end; true once collected.
bool reap(pid_t pid, int timeoutMs, int* status)
{
    const TimePoint deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const pid_t r = ::waitpid(pid, status, WNOHANG);
        // ECHILD means there is no such child left to wait for, so it counts as collected instead
        // of spinning until the deadline.
        if (r == pid || (r < 0 && errno == ECHILD))
            return true;
        if (SteadyClock::now() >= deadline)
            return false;
        // Polling every 5 ms makes the timeout accurate to about that much.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

pid_t spawn(const std::string& program, const std::vector<std::string>& arguments, const Environment& env,
            const std::string& workingDir, const std::string& logPath)
{
    // Everything is built before fork, so the child only calls open, dup2, chdir and execve; envp
    // points into envStrings, which must outlive execve.
    std::vector<std::string> envStrings;
    for (const auto& [name, value] : env)
        envStrings.push_back(name + "=" + value);
    // argv[0] is the program path; execve takes non-const pointers but does not write through
    // them.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : envStrings)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0)
        throw BenchError(errnoText("fork"));
    if (pid == 0) {
        // Its own process group, so that a ^C on the terminal reaches the benchmark alone.
        ::setpgid(0, 0);
        const int in = ::open("/dev/null", O_RDONLY);
        // Appending lets several children share one log; an empty log path sends their output to
        // /dev/null.
        const int out = ::open(logPath.empty() ? "/dev/null" : logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (in >= 0)
            ::dup2(in, STDIN_FILENO);
        if (out >= 0) {
            ::dup2(out, STDOUT_FILENO);
            ::dup2(out, STDERR_FILENO);
        }
        // Exit code 126 means chdir failed and 127 means execve failed; _exit skips the parent's
        // atexit handlers and stdio buffers, which the child inherited.
        if (!workingDir.empty() && ::chdir(workingDir.c_str()) != 0)
            ::_exit(126);
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    return pid;
}

} // namespace

bool interrupted()
{
    return g_interrupted != 0;
}

void installInterruptHandler()
{
    struct sigaction action {};
    // No flags are set; the handler only records the signal, and any wait that calls
    // throwIfInterrupted notices it on its next pass.
    action.sa_handler = onSignal;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGHUP, &action, nullptr);
}

void throwIfInterrupted()
{
    if (interrupted())
        throw BenchError("interrupted");
}

double millisecondsBetween(TimePoint from, TimePoint to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

Environment currentEnvironment()
{
    Environment env;
    for (char** e = environ; *e; ++e) {
        // Entries without '=' are skipped; if a name appears twice, the later value wins.
        const char* eq = std::strchr(*e, '=');
        if (eq)
            env[std::string(*e, static_cast<std::size_t>(eq - *e))] = eq + 1;
    }
    return env;
}

Child::Child(const std::string& program, const std::vector<std::string>& arguments, const Environment& env,
             const std::string& workingDir, const std::string& logPath)
{
    // Taken before the fork, so start-up times include the cost of fork and exec.
    m_started = SteadyClock::now();
    m_pid = spawn(program, arguments, env, workingDir, logPath);
}

Child::~Child()
{
    stop();
}

bool Child::running()
{
    if (m_pid <= 0)
        return false;
    int status = 0;
    if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
        // Once reaped, the pid is cleared so that stop() and the destructor never signal a
        // recycled pid.
        m_pid = -1;
        return false;
    }
    return true;
}

void Child::stop(int timeoutMs)
{
    if (m_pid <= 0)
        return;
    int status = 0;
    ::kill(m_pid, SIGTERM);
    // Gives SIGTERM timeoutMs to work, then SIGKILL a further 2 s; the pid is cleared either way.
    if (!reap(m_pid, timeoutMs, &status)) {
        ::kill(m_pid, SIGKILL);
        reap(m_pid, 2000, &status);
    }
    m_pid = -1;
}

int runToEnd(const std::string& program, const std::vector<std::string>& arguments, const Environment& env,
             int timeoutMs)
{
    const pid_t pid = spawn(program, arguments, env, std::string(), std::string());
    int status = 0;
    if (!reap(pid, timeoutMs, &status)) {
        ::kill(pid, SIGKILL);
        reap(pid, 2000, &status);
        throw BenchError(program + " did not end within " + std::to_string(timeoutMs) + " ms");
    }
    // Death by a signal is mapped as a shell does: killed by SIGTERM (15) gives 143.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TempFolder::TempFolder(const std::string& parent, const char* prefix)
{
    std::string pattern = parent + "/" + prefix + "XXXXXX";
    // mkdtemp replaces the six X characters in place, so pattern becomes the real path.
    if (!::mkdtemp(pattern.data()))
        throw BenchError(errnoText("mkdtemp " + pattern));
    m_path = pattern;
}

// FTW_DEPTH visits a folder's contents before the folder, so remove() can delete it; FTW_PHYS
// removes links instead of following them; a failing remove stops the walk.
TempFolder::~TempFolder()
{
    ::nftw(m_path.c_str(), [](const char* p, const struct stat*, int, FTW*) { return ::remove(p); }, 16,
           FTW_DEPTH | FTW_PHYS);
}

void copyFile(const std::string& from, const std::string& to, mode_t mode)
{
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    // Inserting an empty source writes no characters, which sets failbit, so an empty file is
    // reported as a failure too.
    if (!in || !out || !(out << in.rdbuf()))
        throw BenchError("cannot copy " + from + " to " + to);
    // Closed first so the data is flushed before the mode is set.
    out.close();
    ::chmod(to.c_str(), mode);
}

void writeFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!(out << content))
        throw BenchError("cannot write " + path);
}

PrivateCupsd::PrivateCupsd(const std::string& script, const std::string& dir) : m_script(script), m_dir(dir)
{
    const Environment env = currentEnvironment();
    // The script must exit 0 within 60 s, leaving lines such as "export CUPS_SERVER=..." in
    // dir/env.
    if (runToEnd("/bin/sh", {m_script, "start", m_dir}, env, 60000) != 0)
        throw BenchError("the private cupsd did not start (" + m_script + ")");
    std::ifstream file(m_dir + "/env");
    std::string line;
    while (std::getline(file, line)) {
        const std::string prefix = "export ";
        if (line.rfind(prefix, 0) != 0)
            continue;
        const std::size_t eq = line.find('=');
        if (eq != std::string::npos)
            m_env[line.substr(prefix.size(), eq - prefix.size())] = line.substr(eq + 1);
    }
    if (m_env.count("CUPS_SERVER") == 0)
        throw BenchError("no CUPS_SERVER in " + m_dir + "/env");
}

PrivateCupsd::~PrivateCupsd()
{
    // Failures are swallowed because a destructor must not throw.
    try {
        runToEnd("/bin/sh", {m_script, "stop", m_dir}, currentEnvironment(), 30000);
    } catch (const BenchError&) {
    }
}

// Non-blocking, so the read loop in readEvents ends when the queue is empty instead of hanging.
FolderWatch::FolderWatch() : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
{
    if (m_fd < 0)
        throw BenchError(errnoText("inotify_init1"));
}

FolderWatch::~FolderWatch()
{
    ::close(m_fd);
}

void FolderWatch::watch(const std::string& dir)
{
    // IN_MOVED_TO also counts a file renamed into the folder, as CUPS does with its spool file.
    const int wd = ::inotify_add_watch(m_fd, dir.c_str(), IN_CREATE | IN_MOVED_TO);
    if (wd < 0)
        throw BenchError(errnoText("inotify_add_watch " + dir));
    // Arrivals carry the path exactly as given here, and waitFor compares against that string.
    m_dirs[wd] = dir;
}

void FolderWatch::readEvents(int timeoutMs)
{
    pollfd p{m_fd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0)
        return;
    // Stamped as soon as poll wakes: the kernel keeps no time with an inotify event.
    const TimePoint now = SteadyClock::now();
    // Each record is an inotify_event header followed by len bytes of name.
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n <= 0)
            return;
        for (ssize_t offset = 0; offset < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            // Events with len 0 carry no name and are skipped.
            if (event->len > 0)
                m_arrivals.push_back({m_dirs[event->wd], event->name, now});
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

void FolderWatch::drain()
{
    readEvents(0);
    m_arrivals.clear();
}

std::optional<TimePoint> FolderWatch::waitFor(const std::string& dir, const std::string& prefix, TimePoint deadline)
{
    for (;;) {
        // The oldest matching arrival is returned and removed; other arrivals stay for later
        // waits.
        for (auto it = m_arrivals.begin(); it != m_arrivals.end(); ++it) {
            if (it->dir == dir && it->name.rfind(prefix, 0) == 0) {
                const TimePoint when = it->when;
                m_arrivals.erase(it);
                return when;
            }
        }
        throwIfInterrupted();
        const TimePoint now = SteadyClock::now();
        if (now >= deadline)
            return std::nullopt;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        // Waits at most 50 ms per pass so the deadline and interrupt are checked often; the +1
        // keeps a sub-millisecond remainder from becoming a zero-timeout busy loop (0.4 ms left
        // gives 1 ms).
        readEvents(static_cast<int>(std::min<long long>(left + 1, 50)));
    }
}

namespace {

// Matches a line such as "VmHWM:   123456 kB" by its prefix, colon included, and returns the
// number in KiB, or -1 if it does not parse; it throws when the process or the field is gone.
long statusField(pid_t pid, const std::string& field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) {
            std::istringstream fields(line.substr(field.size()));
            long kib = -1;
            fields >> kib;
            return kib;
        }
    }
    throw BenchError("no " + field + " for process " + std::to_string(pid));
}

} // namespace

long peakResidentKiB(pid_t pid)
{
    return statusField(pid, "VmHWM:");
}

long residentKiB(pid_t pid)
{
    return statusField(pid, "VmRSS:");
}

} // namespace turnero::bench
