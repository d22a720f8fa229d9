/*
 * Sends a kiosk's health to the database from two files in its folder. New lines of the failure
 * file are inserted into the failures table, and the state file's key=value pairs become one
 * upserted row of the kiosks table. Failures go first, because the state row also records the last
 * of them. Files are read with size limits, and every value put into SQL is digits, a fixed-form
 * time, one of the known paper labels or hex of cleaned text. Problems that do not stop the run go
 * into the report's warnings, while driver failures throw.
 */
#include "health.h"

#include "common/failure.h"
#include "db/class1.h"
#include "db/statement.h"
#include "posix/posix.h"

#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace turnero::envio {

namespace {

// Health files are small; anything bigger is not one the kiosk wrote.
constexpr qint64 kMaxStateBytes = 64 * 1024;
// The failure file may hold many lines, so its limit sits far above the state file's 64 KiB.
constexpr qint64 kMaxFailureBytes = 32 * 1024 * 1024;
// For example, 450 new lines go as statements of 200, 200 and 50 rows.
constexpr int kFailureRowsPerStatement = 200;

QString step()
{
    return QStringLiteral("al enviar el estado del kiosco");
}

// Reads a regular file without following a link or blocking on a FIFO. nullopt-like: `ok` false when
// missing; a warning when unreadable.
bool readSmallFile(const QString& path, qint64 limit, QByteArray& bytes, QString& problem)
{
    posix::UniqueFd fd;
    struct stat st
    {
    };
    const int error = posix::openRegular(QFile::encodeName(path).toStdString(), O_RDONLY, 0, fd, st);
    // A missing file is not a problem: false with `problem` left empty, which lets callers tell
    // absence from a real error.
    if (error == ENOENT)
        return false;
    if (error != 0) {
        problem = QStringLiteral("no se pudo leer \"%1\": %2").arg(path, openErrorText(error, st.st_mode));
        return false;
    }
    if (st.st_size > limit) {
        problem = QStringLiteral("\"%1\" es demasiado grande (%2 bytes) para ser del kiosco")
                      .arg(path)
                      .arg(st.st_size);
        return false;
    }
    // Reads st_size bytes with pread from offset 0 onwards; a file that shrinks meanwhile ends at
    // the short read and is truncated to what arrived.
    bytes.resize(qsizetype(st.st_size));
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t got =
            ::pread(fd.get(), bytes.data() + done, std::size_t(bytes.size() - done), off_t(done));
        // An interrupted read is retried.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            problem = QStringLiteral("no se pudo leer \"%1\": %2").arg(path, systemErrorText(errno));
            return false;
        }
        if (got == 0)
            break;
        done += got;
    }
    bytes.truncate(done);
    return true;
}

// "2026-12-13T08:05:12Z", exactly; invalid otherwise.
QDateTime parseUtc(const QByteArray& text)
{
    // The pattern enforces the exact form first, because Qt's ISO parsing also accepts offsets and
    // fractions.
    static const QRegularExpression form(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$"));
    const QString value = QString::fromLatin1(text);
    if (!form.match(value).hasMatch())
        return {};
    QDateTime time = QDateTime::fromString(value, Qt::ISODate);
    // Still invalid for impossible values that fit the form, such as month 13.
    return time.isValid() ? time.toUTC() : QDateTime();
}

QByteArray sqlTime(const QDateTime& time)
{
    // Formats the value's own time zone; the callers here pass UTC times.
    return time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toLatin1();
}

// Text for a VARBINARY column: control characters become blanks, and it is cut to `limit` bytes on a
// UTF-8 boundary.
QByteArray cleanText(QByteArray text, qsizetype limit)
{
    for (char& c : text) {
        // Bytes 0x00 to 0x1F and DEL become blanks, while bytes from 0x80 up stay, so UTF-8 text
        // survives.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = ' ';
    }
    if (text.size() > limit) {
        qsizetype cut = limit;
        // Steps back over continuation bytes so the cut never splits a character. If byte `limit`
        // continues a sequence whose lead is at limit-1, the text ends at limit-1.
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
            --cut;
        text.truncate(cut);
    }
    return text;
}

struct FailureLine
{
    // Position of the line in the file, counted from 1.
    std::uint64_t line = 0;
    QDateTime time;
    qint64 number = 0;
    QByteArray text;
};

// A failure line has three tab-separated fields: a UTC time, a number from 0 to 2147483647, and
// non-empty text, which is cut to 500 bytes.
bool parseFailure(const QByteArray& line, FailureLine& out)
{
    const QList<QByteArray> fields = line.split('\t');
    if (fields.size() != 3)
        return false;
    out.time = parseUtc(fields[0]);
    bool numberOk = false;
    out.number = fields[1].toLongLong(&numberOk);
    if (!out.time.isValid() || !numberOk || out.number < 0 || out.number > 2147483647 || fields[2].isEmpty())
        return false;
    out.text = cleanText(fields[2], 500);
    return true;
}

bool missingTable(const std::vector<db::DiagRecord>& records)
{
    for (const db::DiagRecord& record : records) {
        if (record.nativeError == 1146 || record.nativeError == 1142)
            return true;
    }
    return false;
}

// Runs `sql`; with the shared account on a database without the health tables, says so and returns false.
bool run(db::Statement& statement, const QByteArray& sql, const Targets& targets, HealthReport& report)
{
    if (statement.tryExecute(sql))
        return true;
    const auto records = statement.diagnostics();
    // Only the shared account turns this into a warning; for the kiosk's own account the same
    // error throws.
    if (!targets.ownAccount && missingTable(records)) {
        report.warnings << QStringLiteral(
            "la base de datos no tiene las tablas kioscos y fallas (o la cuenta "
            "compartida no puede escribirlas): el administrador debe pasarle "
            "visitas.sql otra vez");
        return false;
    }
    throw db::statementFailure(step(), records);
}

} // namespace

HealthReport sendHealth(const db::Connection& connection, const QString& folder, const QByteArray& kiosk,
                        const Targets& targets)
{
    HealthReport report;
    const QByteArray quotedKiosk = "'" + kiosk + "'"; // a checked identity: letters, digits, " .-_"

    // fallas.txt first: its last line is also the row's last failure.
    std::vector<FailureLine> failures;
    bool failuresKnown = false;
    {
        const QString path = folder + QLatin1Char('/') + QLatin1String(kFailuresFileName);
        QByteArray bytes;
        QString problem;
        if (readSmallFile(path, kMaxFailureBytes, bytes, problem)) {
            failuresKnown = true;
            std::uint64_t number = 0;
            qsizetype start = 0;
            qsizetype skipped = 0;
            for (;;) {
                // Lines are numbered by position from 1, malformed ones included, so each line
                // keeps its number across runs.
                const qsizetype newline = bytes.indexOf('\n', start);
                if (newline < 0)
                    break; // a line still being written waits for the next run
                ++number;
                FailureLine failure;
                failure.line = number;
                QByteArray line = bytes.mid(start, newline - start);
                // CRLF line endings are accepted.
                if (line.endsWith('\r'))
                    line.chop(1);
                if (parseFailure(line, failure))
                    failures.push_back(std::move(failure));
                else
                    ++skipped;
                start = newline + 1;
            }
            if (skipped > 0)
                report.warnings << QStringLiteral("\"%1\" tiene %2 líneas mal formadas, que no se envían")
                                       .arg(path)
                                       .arg(skipped);
        } else if (!problem.isEmpty()) {
            report.warnings << problem;
        }
    }

    // Runs only when at least one line parsed; otherwise nothing is inserted and the state row's
    // failure columns stay NULL.
    if (failuresKnown && !failures.empty()) {
        std::uint64_t stored = 0;
        {
            db::Statement statement(connection);
            // A kiosk's own account may not read its failures: a procedure gives it the last line.
            if (!run(statement,
                     targets.ownAccount ? "CALL turnero_ultima_falla(" + quotedKiosk + ")"
                                        : "SELECT COALESCE(MAX(linea), 0) FROM " + targets.failures +
                                              " WHERE kiosco = " + quotedKiosk,
                     targets, report))
                return report;
            // The highest line number the table holds for the kiosk, or 0 when there is none.
            stored = statement.fetch(step()) ? std::uint64_t(statement.integer(1, step()).value_or(0)) : 0;
        }
        // Ends whatever transaction the read left open before the inserts start.
        db::rollback(connection);
        QByteArray sql;
        int rows = 0;
        // Sends the accumulated value tuples as one multi-row INSERT and clears them. It does
        // nothing with no rows, so it can be called after the loop unconditionally.
        const auto flush = [&] {
            if (rows == 0)
                return;
            // Two senders at once may carry the same lines: the key keeps one, the other is skipped.
            db::Statement insert(connection);
            insert.execute("INSERT IGNORE INTO " + targets.failures +
                               " (kiosco, linea, hora, numero, texto) VALUES " + sql,
                           step());
            rows = 0;
            sql.clear();
        };
        std::vector<QByteArray> texts;
        for (const FailureLine& failure : failures) {
            if (failure.line <= stored)
                continue;
            if (rows > 0)
                sql += ',';
            // The text travels as hex: whatever bytes it holds, it stays a value.
            sql += "(" + quotedKiosk + "," + QByteArray::number(failure.line) + ",'" + sqlTime(failure.time) +
                   "'," + QByteArray::number(failure.number) + ",x'" + failure.text.toHex() + "')";
            // Counted when the row is queued; if a later statement throws, the report is never
            // returned.
            ++report.failuresSent;
            if (++rows == kFailureRowsPerStatement)
                flush();
        }
        flush();
        // Every INSERT of this pass commits together.
        db::commit(connection, step());
    }

    const QString statePath = folder + QLatin1Char('/') + QLatin1String(kStateFileName);
    QByteArray bytes;
    QString problem;
    // A missing state file ends the pass without a warning, after the failures have already been
    // committed.
    if (!readSmallFile(statePath, kMaxStateBytes, bytes, problem)) {
        if (!problem.isEmpty())
            report.warnings << problem;
        return report;
    }
    QHash<QByteArray, QByteArray> values;
    // Each line is split at its first '='. Lines with no '=' or starting with one are ignored, and
    // a repeated key keeps its last value.
    for (QByteArray line : bytes.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        const qsizetype equals = line.indexOf('=');
        if (equals > 0)
            values.insert(line.left(equals), line.mid(equals + 1));
    }
    // The heartbeat is required; without it, no kiosk row is written.
    const QDateTime beat = parseUtc(values.value("latido"));
    if (!beat.isValid()) {
        report.warnings << QStringLiteral(
                               "\"%1\" no tiene un latido válido (latido=AAAA-MM-DDTHH:MM:SSZ): no se "
                               "envía el estado del kiosco")
                               .arg(statePath);
        return report;
    }
    // The heartbeat's age in seconds, never negative. A heartbeat ahead of this machine's clock
    // counts as 0, so visto becomes the server's current time.
    const qint64 age = std::max<qint64>(0, beat.secsTo(QDateTime::currentDateTimeUtc()));
    // Optional times become quoted literals, or NULL when they are missing or malformed.
    const auto time = [&](const char* key) -> QByteArray {
        const QDateTime value = parseUtc(values.value(key));
        return value.isValid() ? "'" + sqlTime(value) + "'" : QByteArray("NULL");
    };
    // Optional texts go as hex literals after cleaning, so "ok" becomes x'6f6b'; an empty value
    // becomes NULL.
    const auto text = [&](const char* key, qsizetype limit) -> QByteArray {
        const QByteArray value = cleanText(values.value(key), limit);
        return value.isEmpty() ? QByteArray("NULL") : "x'" + value.toHex() + "'";
    };
    QByteArray paper = values.value("papel");
    // Any paper value other than the three known ones is stored as desconocido.
    if (paper != "ok" && paper != "poco" && paper != "sin")
        paper = "desconocido";
    QByteArray failureColumns = "NULL, NULL, NULL";
    if (!failures.empty()) {
        const FailureLine& lastFailure = failures.back();
        // The last parsed line, even one already stored, fills the row's failure number, text and
        // time.
        failureColumns = QByteArray::number(lastFailure.number) + ", x'" + lastFailure.text.toHex() + "', '" +
                         sqlTime(lastFailure.time) + "'";
    }
    // The kiosk's clock against the server's, taken at this pass: the difference is the server's to
    // compute, in the statement that stores it.
    const QByteArray clock =
        "TIMESTAMPDIFF(SECOND, UTC_TIMESTAMP(), '" + sqlTime(QDateTime::currentDateTimeUtc()) + "')";
    // Builds the upsert with or without the clock column, so one builder serves both the first try
    // and the retry.
    const auto sql = [&](bool withClock) {
        return "INSERT INTO " + targets.kiosks +
               " (kiosco, visto, inicio, ultimo_ticket, impresora, estado_impresora, impresora_detenida, "
               "papel, "
               "falla_numero, falla_texto, falla_hora, version" +
               (withClock ? QByteArray(", reloj_desfase") : QByteArray()) + ") VALUES (" + quotedKiosk +
               ", UTC_TIMESTAMP() - INTERVAL " + QByteArray::number(age) + " SECOND, " + time("inicio") +
               ", " + time("ultimo_ticket") + ", " + text("impresora", 128) + ", " +
               text("estado_impresora", 255) + ", " +
               (values.value("impresora_detenida") == "1" ? "1" : "0") + ", '" + paper + "', " +
               failureColumns + ", " + text("version", 32) + (withClock ? ", " + clock : QByteArray()) +
               ") ON DUPLICATE KEY UPDATE visto = VALUES(visto), inicio = VALUES(inicio), ultimo_ticket = "
               "VALUES(ultimo_ticket), impresora = VALUES(impresora), estado_impresora = "
               "VALUES(estado_impresora), impresora_detenida = VALUES(impresora_detenida), papel = "
               "VALUES(papel), falla_numero = VALUES(falla_numero), falla_texto = VALUES(falla_texto), "
               "falla_hora = VALUES(falla_hora), version = VALUES(version)" +
               (withClock ? QByteArray(", reloj_desfase = VALUES(reloj_desfase)") : QByteArray());
    };
    db::Statement statement(connection);
    if (!statement.tryExecute(sql(true))) {
        // A table from before the clock's column (error 1054) takes the rest; any other failure is told.
        const auto records = statement.diagnostics();
        // Only error 1054 drops the clock. Any other failure retries the same statement, and a
        // second failure then warns or throws through run().
        const bool older = std::any_of(records.begin(), records.end(),
                                       [](const db::DiagRecord& r) { return r.nativeError == 1054; });
        if (!run(statement, sql(!older), targets, report))
            return report;
    }
    db::commit(connection, step());
    // Set only after the commit succeeds, since commit throws otherwise.
    report.stateSent = true;
    return report;
}

QString healthText(const HealthReport& report)
{
    // failuresSent counts the lines queued this pass, and a false stateSent is reported as
    // unknown.
    return QStringLiteral("Estado del kiosco: %1; fallas nuevas enviadas: %2.\n")
        .arg(report.stateSent ? QStringLiteral("enviado") : QStringLiteral("desconocido, no se envió"))
        .arg(report.failuresSent);
}

} // namespace turnero::envio
