#include "stopprocess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>
#include <csignal>

namespace turnero::test {

namespace {

// True when every thread of `pid` is in the stopped state ('T' in /proc/PID/task/TID/stat).
bool allThreadsStopped(pid_t pid)
{
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    const QStringList ids = QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    if (ids.isEmpty())
        return false;
    for (const QString& id : ids) {
        QFile stat(tasks + QLatin1Char('/') + id + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue; // the thread has ended
        // "TID (name) S ...": the name may hold spaces and parentheses, the state follows the last ')'.
        const QByteArray line = stat.readAll();
        const int close = line.lastIndexOf(')');
        if (close < 0 || close + 2 >= line.size() || line.at(close + 2) != 'T')
            return false;
    }
    return true;
}

} // namespace

bool stopProcess(pid_t pid, int timeoutMs)
{
    if (::kill(pid, SIGSTOP) != 0)
        return false;
    QDeadlineTimer deadline(timeoutMs);
    while (!allThreadsStopped(pid)) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(5);
    }
    return true;
}

} // namespace turnero::test
