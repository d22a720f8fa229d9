#pragma once

// Test helpers around tests/services/cupsd.sh: a private cupsd whose raw queue "tickets" keeps each
// job's PDF in a folder, and bounded runs of the CUPS command line tools against it.

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>

namespace turnero::test {

struct Ran
{
    bool finished = false;
    int exitCode = -1;
    QString output; // standard output and error together
};

// Runs a program to its end, killing it after `timeoutMs`.
Ran run(const QString& program, const QStringList& arguments, int timeoutMs = 30000);

// Waits at most `timeoutMs` until `done` holds.
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 10000);

// A private cupsd, started on construction and stopped (its folder removed) on destruction, even when
// a test failed.
class PrivateCupsd
{
public:
    explicit PrivateCupsd(const QStringList& options = {});
    ~PrivateCupsd();
    PrivateCupsd(const PrivateCupsd&) = delete;
    PrivateCupsd& operator=(const PrivateCupsd&) = delete;

    bool started() const { return m_started; }
    const QString& dir() const { return m_dir; }
    const QString& log() const { return m_log; }

private:
    QTemporaryDir m_parent;
    QString m_dir;
    QString m_log;
    bool m_started = false;
};

// The variables of a cupsd.sh env file ("export NAME=value" lines); empty if it cannot be read.
QList<std::pair<QByteArray, QByteArray>> readEnvFile(const QString& path);

// The private cupsd that a whole test program uses: the one named by TURNERO_TEST_CUPS_DIR, or one
// started for the program. Its env file's variables are set in this process; LPDEST and PRINTER are
// removed so that the machine's own choice of printer does not leak in.
class CupsForTests
{
public:
    // Fails the current test (gtest) and returns false if there is none.
    static bool setUp();
    static void tearDown();
    static const QString& dir();
    static QString jobsDir() { return dir() + QStringLiteral("/jobs"); }
    // The jobs that reached the printer, oldest first.
    static QStringList jobFiles();
    static void removeJobFiles();
    // Jobs that CUPS still holds, printed or not ("lpstat -o").
    static QString waitingJobs();
    // Puts the queue back to enabled, accepting, open to everyone and empty.
    static void resetQueue();
    // Points a program's environment at the private cupsd and its default queue, never the machine's.
    static void useIn(QProcessEnvironment& environment);
};

} // namespace turnero::test
