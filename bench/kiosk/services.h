#pragma once

// The private parts the kiosk benchmark runs on: child processes with a bounded end, a private cupsd
// (tests/services/cupsd.sh, whose raw queue "tickets" keeps each job), a folder watch that stamps the
// moment a file lands, and a process's peak memory. Everything is torn down by its destructor, also
// when a run fails or the benchmark is interrupted.

#include <chrono>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/types.h>
#include <vector>

namespace turnero::bench {

using SteadyClock = std::chrono::steady_clock;
using TimePoint = SteadyClock::time_point;

struct BenchError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// Set by SIGINT/SIGTERM; every wait checks it and gives up, so that the destructors clean up.
bool interrupted();
void installInterruptHandler();
void throwIfInterrupted();

double millisecondsBetween(TimePoint from, TimePoint to);

using Environment = std::map<std::string, std::string>;
Environment currentEnvironment();

// A child process, ended (SIGTERM, then SIGKILL) when the object goes.
class Child
{
public:
    Child(const std::string& program, const std::vector<std::string>& arguments, const Environment& env,
          const std::string& workingDir, const std::string& logPath);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return m_pid; }
    // The moment just before the fork: the start of the program as its user sees it.
    TimePoint started() const { return m_started; }
    bool running();
    // Ends the process and collects it, at most `timeoutMs` for SIGTERM before SIGKILL.
    void stop(int timeoutMs = 3000);

private:
    pid_t m_pid = -1;
    TimePoint m_started;
};

// Runs a program to its end within `timeoutMs`; returns its exit status, or throws.
int runToEnd(const std::string& program, const std::vector<std::string>& arguments, const Environment& env,
             int timeoutMs);

// A private folder under `parent`, removed with everything in it when the object goes.
class TempFolder
{
public:
    explicit TempFolder(const std::string& parent, const char* prefix);
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

void copyFile(const std::string& from, const std::string& to, mode_t mode);
void writeFile(const std::string& path, const std::string& content);

// A private cupsd with the capture queue "tickets" as the default.
class PrivateCupsd
{
public:
    PrivateCupsd(const std::string& script, const std::string& dir);
    ~PrivateCupsd();
    PrivateCupsd(const PrivateCupsd&) = delete;
    PrivateCupsd& operator=(const PrivateCupsd&) = delete;

    // CUPS_SERVER, CUPS_SERVERROOT, HOME for the clients.
    const Environment& clientEnvironment() const { return m_env; }
    // Where cupsd puts a job's document once it has received all of it (d<job>-<doc>).
    std::string spoolDir() const { return m_dir + "/spool"; }
    // Where the capture backend puts each job it printed (job-<id>.pdf).
    std::string jobsDir() const { return m_dir + "/jobs"; }

private:
    std::string m_script;
    std::string m_dir;
    Environment m_env;
};

// Stamps files as they appear in watched folders (created, or renamed into them).
class FolderWatch
{
public:
    FolderWatch();
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    void watch(const std::string& dir);
    // Forgets what has arrived so far.
    void drain();
    // Waits for a file whose name starts with `prefix` to land in `dir`; the moment it was seen, or
    // nothing on timeout. Files with other names that arrive meanwhile are kept for later calls.
    std::optional<TimePoint> waitFor(const std::string& dir, const std::string& prefix, TimePoint deadline);

private:
    struct Arrival
    {
        std::string dir;
        std::string name;
        TimePoint when;
    };
    void readEvents(int timeoutMs);
    int m_fd = -1;
    std::map<int, std::string> m_dirs;
    std::vector<Arrival> m_arrivals;
};

// Peak resident memory (VmHWM) of a running process, in KiB.
long peakResidentKiB(pid_t pid);
// Resident memory now (VmRSS), in KiB.
long residentKiB(pid_t pid);

} // namespace turnero::bench
