#include "sender.h"

#include "batch.h"
#include "common/failure.h"
#include "db/class1.h"
#include "db/statement.h"
#include "envio/visitas_sql.h"
#include "loglines.h"
#include "posix/posix.h"
#include "resumepoint.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace turnero::envio {

namespace {

using record::LineError;
using record::Visit;

constexpr std::size_t kBadLinesShown = 5;

[[noreturn]] void throwReplaced(const QString& path, const QByteArray& kiosk, std::uint64_t line,
                                const QString& what)
{
    throw Failure(
        FailureCode::LogReplaced,
        QStringLiteral("El registro de visitas \"%1\" fue reemplazado o acortado: la base de datos ya "
                       "tiene sus líneas hasta la %2 para el kiosco \"%3\", pero %4. No se envió nada: "
                       "devuelva el registro original a su lugar, o dé a este kiosco un nombre nuevo "
                       "en %5 para enviar el archivo actual como el registro de otro kiosco.")
            .arg(path)
            .arg(line)
            .arg(QString::fromLatin1(kiosk), what, QString::fromLatin1(kKioskVariable)));
}

SendReport sendOnce(const db::Connection& connection, const QString& path, const QByteArray& kiosk,
                    const Targets& targets, const SendOptions& options)
{
    db::rollback(connection); // a fresh view of what other senders committed
    const ResumePoint resume = readResume(connection, kiosk, targets);
    const std::optional<LastRow> last = lastRow(connection, kiosk, targets);
    db::rollback(connection);
    SendReport report;
    report.digestKept = resume.available;
    // Rows beyond the resume point were sent before it was kept (or by the shared account without one):
    // their last line is checked the old way, by its place and its fields.
    const std::uint64_t lastStored = last ? last->line : 0;
    const std::uint64_t covered = std::max(resume.line, lastStored);
    report.alreadySent = covered;
    LogLines log(path);

    if (resume.available && resume.line > 0 && resume.line >= lastStored && !resume.file.isEmpty() &&
        resume.file == log.identity() && !log.lineEndAfter(resume.end)) {
        // Not a byte changed since the last check, and no complete line waits after what was sent.
        report.unchanged = true;
        report.lines = resume.line;
        report.unfinishedLine = log.size() > resume.end;
        return report;
    }

    bool digestChecked = !resume.available || resume.line == 0;
    bool lastChecked = covered == resume.line || !last;
    Batch batch(connection, kiosk, targets, resume, log, options);
    // What this attempt stored stays stored when another sender makes it start over: it counts.
    try {
        report.unfinishedLine = log.forEach([&](std::uint64_t number, std::uint64_t offset, std::uint64_t end,
                                                const char* text, std::size_t length) {
            report.lines = number;
            batch.reached(number, end);
            if (number <= covered) {
                if (number == resume.line && resume.available) {
                    if (end != resume.end ||
                        (!resume.digest.isEmpty() && log.digestThrough(end) != resume.digest))
                        throwReplaced(path, kiosk, covered,
                                      QStringLiteral("sus primeras %1 líneas ya no son las que se enviaron")
                                          .arg(number));
                    digestChecked = true;
                }
                if (last && number == last->line && number > resume.line) {
                    if (!sameRecord(*last, offset, text, length))
                        throwReplaced(
                            path, kiosk, covered,
                            QStringLiteral("la línea %1 del archivo ya no es la que se envió").arg(number));
                    lastChecked = true;
                }
                return;
            }
            Visit visit;
            const LineError error = record::parseLine(text, length, visit);
            if (error != LineError::None) {
                if (report.badLines.size() < kBadLinesShown)
                    report.badLines.push_back(BadLine{number, error});
                ++report.badLineCount;
                return;
            }
            batch.add(number, offset, visit);
        });
        if (!digestChecked || !lastChecked) {
            db::rollback(connection);
            throwReplaced(path, kiosk, covered,
                          QStringLiteral("el archivo tiene solo %1 líneas completas").arg(report.lines));
        }
        report.sent = batch.finish();
        report.summaryFolded = !batch.foldRefused();
    } catch (Conflict& conflict) {
        conflict.stored = batch.stored();
        throw;
    } catch (LockTimeout& timeout) {
        timeout.stored = batch.stored();
        throw;
    }
    return report;
}

} // namespace

QByteArray kioskIdentity()
{
    QByteArray name = qgetenv(kKioskVariable);
    const bool fromSetting = !name.isEmpty();
    if (!fromSetting) {
        char host[256] = {};
        if (::gethostname(host, sizeof host - 1) == 0)
            name = host;
    }
    bool valid =
        !name.isEmpty() && std::size_t(name.size()) <= kMaxKioskLength && record::isSiteStart(name[0]);
    for (const char c : name)
        valid = valid && record::isSiteCharacter(c);
    if (!valid) {
        const QString shown = QString::fromLatin1(name.left(80))
                                  .replace(QRegularExpression(QStringLiteral("[^ -~]")), QStringLiteral("?"));
        throw Failure(
            FailureCode::DbSettingMissing,
            QStringLiteral("El nombre del kiosco «%1» (%2) no sirve: debe tener de 1 a %3 letras, "
                           "dígitos, espacios, «.», «-» o «_», y empezar con una letra o un dígito.")
                .arg(shown, fromSetting ? QString::fromLatin1(kKioskVariable)
                                        : QStringLiteral("el nombre de la máquina; defina %1")
                                              .arg(QString::fromLatin1(kKioskVariable)))
                .arg(kMaxKioskLength));
    }
    return name;
}

QByteArray tableSql()
{
    return QByteArray(kVisitasSql);
}

Targets ownTargets(const QByteArray& kiosk)
{
    const QByteArray suffix = '_' + QCryptographicHash::hash(kiosk, QCryptographicHash::Md5).toHex();
    Targets targets;
    targets.visits += suffix;
    targets.resume += suffix;
    targets.kiosks += suffix;
    targets.failures += suffix;
    targets.ownAccount = true;
    return targets;
}

Targets sharedTargets()
{
    return Targets();
}

SendReport sendLog(const db::Connection& connection, const QString& path, const QByteArray& kiosk,
                   const Targets& targets, const SendOptions& options)
{
    db::setAutocommit(connection, false, sendingStep());
    // A sender that waits for another's batch waits a few seconds at most, then starts again.
    // The tables' own locks (metadata locks: an administrator's ALTER TABLE waiting behind a long
    // transaction) are bounded too, a little longer.
    db::Statement(connection)
        .execute("SET SESSION innodb_lock_wait_timeout = 4, lock_wait_timeout = 15", sendingStep());
    // Two senders of one kiosk at once (a manual run beside the unit's) take turns on the kiosk's resume
    // point; the one that finds it moved starts over from there. That ends: every start over follows a
    // batch the other one stored. A lock wait or deadlock is tried again a few times.
    constexpr int kStalls = 6;
    constexpr int kStartsOver = 100'000;
    int stalls = 0;
    std::uint64_t storedBefore = 0;
    for (int attempt = 1;; ++attempt) {
        try {
            SendReport report = sendOnce(connection, path, kiosk, targets, options);
            report.sent += storedBefore;
            report.alreadySent -= std::min(report.alreadySent, storedBefore);
            return report;
        } catch (const Conflict& conflict) {
            storedBefore += conflict.stored;
            if ((!conflict.progress && ++stalls == kStalls) || attempt == kStartsOver)
                throw Failure(
                    FailureCode::DbDriver,
                    QStringLiteral("No se pudieron enviar las visitas de \"%1\": otro envío del kiosco "
                                   "\"%2\" guarda las mismas líneas al mismo tiempo.")
                        .arg(path, QString::fromLatin1(kiosk)));
        } catch (const LockTimeout& timeout) {
            storedBefore += timeout.stored;
            if (++stalls == kStalls)
                throw timeout.failure;
            std::this_thread::sleep_for(std::chrono::milliseconds(100 * stalls));
        }
    }
}

} // namespace turnero::envio
