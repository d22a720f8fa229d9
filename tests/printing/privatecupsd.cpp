/*
 * Runs helper programs with a time limit and drives a private cupsd for tests. `run` underlies
 * nearly every step here: starting and stopping cupsd through TURNERO_CUPSD_SCRIPT, the CUPS
 * command line tools, and pdftotext. `CupsForTests` keeps its state in two file-level globals that
 * `setUp` fills, so `setUp` must run before `dir()`, `jobsDir()`, `install` or `makeQueue` give
 * usable paths. `EscPosStateQueue` builds on `install` and `makeQueue` to set up a queue, then
 * writes the printer's "state" file while tests run.
 */
#include "privatecupsd.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QThread>
#include <cstdio>
#include <gtest/gtest.h>
#include <memory>

namespace turnero::test {

Ran run(const QString& program, const QStringList& arguments, int timeoutMs)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    Ran ran;
    // A false result means a timeout or a failed start; the process is then killed and reaped for
    // up to 5 s, and the exit code read afterwards belongs to that ended process.
    ran.finished = process.waitForFinished(timeoutMs);
    if (!ran.finished) {
        process.kill();
        process.waitForFinished(5000);
    }
    ran.exitCode = process.exitCode();
    // With MergedChannels, this one read returns standard output and standard error interleaved.
    ran.output = QString::fromLocal8Bit(process.readAll());
    return ran;
}

void mustRun(const QString& program, const QStringList& arguments)
{
    const Ran ran = run(program, arguments);
    // An ASSERT in a void helper only returns from `mustRun`, so callers must check
    // `HasFatalFailure` themselves, as `make` does.
    ASSERT_TRUE(ran.finished && ran.exitCode == 0)
        << program.toStdString() << " " << arguments.join(QLatin1Char(' ')).toStdString() << ": "
        << ran.output.toStdString();
}

bool waitUntil(const std::function<bool()>& done, int timeoutMs, int stepMs)
{
    QElapsedTimer timer;
    timer.start();
    // `done` is checked before each sleep, so a condition that already holds returns true without
    // waiting.
    while (!done()) {
        if (timer.hasExpired(timeoutMs))
            return false;
        QThread::msleep(static_cast<unsigned long>(stepMs));
    }
    return true;
}

PrivateCupsd::PrivateCupsd(const QStringList& options)
    : m_parent(QDir::tempPath() + QStringLiteral("/tc-XXXXXX"))
{
    // If the temporary folder could not be made, `m_started` stays false and the destructor runs
    // no stop.
    if (!m_parent.isValid())
        return;
    // CUPS's filters run as the user lp and must reach the spool and the job files below.
    QFile::setPermissions(m_parent.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                               QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                               QFile::ExeOther);
    // cupsd lives in the subfolder "c", not in the temporary folder itself.
    m_dir = m_parent.filePath(QStringLiteral("c"));
    const Ran ran = run(QStringLiteral(TURNERO_CUPSD_SCRIPT),
                        QStringList{QStringLiteral("start"), m_dir} + options, 60000);
    m_started = ran.finished && ran.exitCode == 0;
    m_log = ran.output;
}

PrivateCupsd::~PrivateCupsd()
{
    // Stop runs even after a failed start. `m_parent` is destroyed after this body, so its folder
    // is removed only once cupsd has been told to stop.
    if (m_parent.isValid())
        run(QStringLiteral(TURNERO_CUPSD_SCRIPT), {QStringLiteral("stop"), m_dir}, 30000);
}

QList<std::pair<QByteArray, QByteArray>> readEnvFile(const QString& path)
{
    QList<std::pair<QByteArray, QByteArray>> variables;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return variables;
    // For example, "export CUPS_SERVER=/x" gives the name "CUPS_SERVER" and the value "/x". Lines
    // with no '=', or with '=' first, are skipped.
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (!line.startsWith("export "))
            continue;
        const QByteArray assignment = line.mid(7);
        const qsizetype equals = assignment.indexOf('=');
        if (equals > 0)
            variables.append({assignment.left(equals), assignment.mid(equals + 1)});
    }
    return variables;
}

namespace {

// `g_cupsd` stays null when TURNERO_TEST_CUPS_DIR names an existing cupsd, so `tearDown` then
// stops nothing.
std::unique_ptr<PrivateCupsd> g_cupsd;
QString g_dir;

} // namespace

bool CupsForTests::setUp()
{
    // These are cleared before the env file's variables are applied, so the env file can still set
    // them.
    qunsetenv("LPDEST");
    qunsetenv("PRINTER");
    QString dir = qEnvironmentVariable("TURNERO_TEST_CUPS_DIR");
    if (dir.isEmpty()) {
        g_cupsd = std::make_unique<PrivateCupsd>();
        if (!g_cupsd->started()) {
            ADD_FAILURE() << "private cupsd: " << g_cupsd->log().toStdString();
            return false;
        }
        dir = g_cupsd->dir();
    }
    const auto variables = readEnvFile(dir + QStringLiteral("/env"));
    if (variables.isEmpty()) {
        ADD_FAILURE() << "no env file in " << dir.toStdString();
        return false;
    }
    // They are set in this process, so every tool started through `run` inherits them.
    for (const auto& [name, value] : variables)
        qputenv(name.constData(), value);
    g_dir = dir;
    return true;
}

void CupsForTests::tearDown()
{
    // `g_dir` is kept; only the cupsd started here is stopped.
    g_cupsd.reset();
}

const QString& CupsForTests::dir()
{
    return g_dir;
}

QStringList CupsForTests::jobFiles()
{
    // QDir::Time lists newest first; Reversed turns that into oldest first.
    QStringList files =
        QDir(jobsDir()).entryList({QStringLiteral("job-*.pdf")}, QDir::Files, QDir::Time | QDir::Reversed);
    return files;
}

QStringList CupsForTests::printedNumbers()
{
    QStringList numbers;
    for (const QString& job : jobFiles()) {
        const QString text =
            run(QStringLiteral("pdftotext"), {jobsDir() + QLatin1Char('/') + job, QStringLiteral("-")}).output;
        // The number is the first line after the greeting "Su número es:".
        numbers << text.section(QStringLiteral("Su número es:"), 1).trimmed().section(QLatin1Char('\n'), 0, 0).trimmed();
    }
    return numbers;
}

void CupsForTests::removeJobFiles()
{
    for (const QString& name : jobFiles())
        QFile::remove(jobsDir() + QLatin1Char('/') + name);
}

QString CupsForTests::waitingJobs()
{
    return run(QStringLiteral("lpstat"), {QStringLiteral("-o")}).output.trimmed();
}

void CupsForTests::resetQueue()
{
    QFile::remove(jobsDir() + QStringLiteral("/fail"));
    // Cancel all jobs first, then enable, accept and open the queue to every user.
    run(QStringLiteral("cancel"), {QStringLiteral("-a"), QStringLiteral("tickets")});
    run(QStringLiteral("cupsenable"), {QStringLiteral("tickets")});
    run(QStringLiteral("cupsaccept"), {QStringLiteral("tickets")});
    run(QStringLiteral("lpadmin"),
        {QStringLiteral("-p"), QStringLiteral("tickets"), QStringLiteral("-u"), QStringLiteral("allow:all")});
}

void CupsForTests::useIn(QProcessEnvironment& environment, const QString& queue)
{
    // These values come from this process, where `setUp` set them from the env file.
    for (const char* name : {"CUPS_SERVER", "CUPS_SERVERROOT", "HOME"})
        environment.insert(QLatin1String(name), qEnvironmentVariable(name));
    environment.remove(QStringLiteral("LPDEST"));
    if (queue.isEmpty())
        environment.remove(QStringLiteral("PRINTER"));
    else
        environment.insert(QStringLiteral("PRINTER"), queue);
}

void CupsForTests::install(Program kind, const QString& source, const QString& name)
{
    const QString folder =
        dir() + (kind == Program::Filter ? QStringLiteral("/bin/filter") : QStringLiteral("/bin/backend"));
    ASSERT_FALSE(QFileInfo(folder).isSymLink()) << folder.toStdString() << " is the machine's own";
    const QString target = folder + QLatin1Char('/') + name;
    // Copied under another name and renamed, so that cupsd never runs half a program.
    const QString partial = target + QStringLiteral(".partial");
    // A leftover partial file is removed first because QFile::copy fails when the destination
    // exists.
    QFile::remove(partial);
    ASSERT_TRUE(QFile::copy(source, partial)) << source.toStdString();
    const QFile::Permissions owner = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    // Filters get mode 0755 and backends 0700, as the header says cupsd requires.
    ASSERT_TRUE(QFile::setPermissions(partial, kind == Program::Filter
                                                   ? owner | QFile::ReadGroup | QFile::ExeGroup |
                                                         QFile::ReadOther | QFile::ExeOther
                                                   : owner));
    // The rename replaces `target` in one step, so the old program is never briefly missing.
    ASSERT_EQ(std::rename(QFile::encodeName(partial).constData(), QFile::encodeName(target).constData()), 0);
}

void CupsForTests::makeQueue(const QString& name, const QString& scheme, const QString& model,
                             const QStringList& options)
{
    const QString folder = queueFolder(name);
    // The result is ignored because the queue may not exist yet.
    run(QStringLiteral("lpadmin"), {QStringLiteral("-x"), name});
    QDir(folder).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(folder)) << folder.toStdString();
    // Every read, write and execute flag is set for owner, user, group and others, so the backend
    // can write its jobs here.
    QFile::setPermissions(folder, QFileDevice::Permissions(0x7777));
    // For example, the device becomes "usb:" followed by the queue folder; -E enables the queue
    // and makes it accept jobs.
    QStringList arguments = {QStringLiteral("-p"),
                             name,
                             QStringLiteral("-E"),
                             QStringLiteral("-v"),
                             scheme + QLatin1Char(':') + folder,
                             QStringLiteral("-m"),
                             model};
    for (const QString& option : options)
        arguments << QStringLiteral("-o") << option;
    mustRun(QStringLiteral("lpadmin"), arguments);
}

void EscPosStateQueue::make(const QString& filter, const QString& printer, const QStringList& options)
{
    ASSERT_FALSE(CupsForTests::dir().isEmpty());
    CupsForTests::install(CupsForTests::Program::Filter, filter, QStringLiteral("rastertoturnero"));
    CupsForTests::install(CupsForTests::Program::Backend, printer, QStringLiteral("usb"));
    // `install`'s ASSERTs only return from `install`, so a fatal failure is checked here before
    // the queue is made.
    if (testing::Test::HasFatalFailure())
        return;
    m_folder = CupsForTests::queueFolder(m_name);
    CupsForTests::makeQueue(m_name, QStringLiteral("usb"), QStringLiteral("turnero/turnero-escpos-80mm.ppd"),
                            options);
}

void EscPosStateQueue::remove() const
{
    run(QStringLiteral("cancel"), {QStringLiteral("-a"), m_name});
    run(QStringLiteral("lpadmin"), {QStringLiteral("-x"), m_name});
}

void EscPosStateQueue::setState(const char* state) const
{
    // QSaveFile writes to a temporary file and renames it on commit, so the printer never reads a
    // half-written state.
    QSaveFile file(this->file(QStringLiteral("state")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(state);
    ASSERT_TRUE(file.commit());
}

} // namespace turnero::test
