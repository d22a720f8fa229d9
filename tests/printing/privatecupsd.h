#pragma once

// Test helpers around tests/services/cupsd.sh: a private cupsd whose raw queue "tickets" keeps each
// job's PDF in a folder, bounded runs of the CUPS command line tools against it, and freshly built
// filters and backends installed where it runs them.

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

// Runs a program to its end and fails the current test (fatally) with its output unless it succeeded.
void mustRun(const QString& program, const QStringList& arguments);

// Waits at most `timeoutMs` until `done` holds, asking every `stepMs`.
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 10000, int stepMs = 50);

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
    // The turn number on each ticket that reached the raw queue, oldest first, read from its PDF.
    static QStringList printedNumbers();
    // Jobs that CUPS still holds, printed or not ("lpstat -o").
    static QString waitingJobs();
    // Puts the queue back to enabled, accepting, open to everyone and empty.
    static void resetQueue();
    // Points a program's environment at the private cupsd and its default queue (or `queue`), never the
    // machine's.
    static void useIn(QProcessEnvironment& environment, const QString& queue = {});

    // The folder below dir() where queue `name`'s backend keeps its jobs.
    static QString queueFolder(const QString& name) { return dir() + QLatin1Char('/') + name; }
    // Makes queue `name` afresh on `model` with the default `options`: lpadmin on an existing queue would
    // keep its reasons and the options an earlier test chose. Its device is `scheme`:queueFolder(name),
    // emptied and open to the backend. Fails the current test (fatally) if it cannot.
    static void makeQueue(const QString& name, const QString& scheme, const QString& model,
                          const QStringList& options = {});

    enum class Program { Filter, Backend };
    // Copies a freshly built program where the private cupsd runs it from, as `name`: cupsd runs a filter
    // that root owns and nobody else can write, and a backend of mode 0700 as root. Fails the current
    // test (fatally) if it cannot.
    static void install(Program kind, const QString& source, const QString& name);
};

// A receipt queue as a shop has it, on the private cupsd: the shipped 80 mm PPD and the ESC/POS filter on
// a usb: device, whose printer (tests/escpos/escposprinter.cpp) answers the filter's status queries from
// the "state" file in folder(), logs them in its "queries" file and keeps each job there as job-ID.prn.
// On a usb: device cupsd keeps the printer's reasons on the idle queue as it does for a shop's printer.
class EscPosStateQueue
{
public:
    explicit EscPosStateQueue(QString name) : m_name(std::move(name)) {}

    // Installs the freshly built `filter` and `printer` and makes the queue afresh (no jobs, no reasons,
    // an empty folder) with the default `options`. Fails the current test (fatally) if it cannot.
    void make(const QString& filter, const QString& printer, const QStringList& options = {});
    // Cancels its jobs and deletes it.
    void remove() const;

    const QString& name() const { return m_name; }
    const QString& folder() const { return m_folder; }
    QString file(const QString& name) const { return m_folder + QLatin1Char('/') + name; }
    // What the printer says from now on: "ready", "paper-end", ...; "ready paper-end": the roll runs out
    // while the job's own bytes arrive.
    void setState(const char* state) const;

private:
    QString m_name;
    QString m_folder;
};

} // namespace turnero::test
