#include "sender.h"

#include "common/failure.h"
#include "db/statement.h"
#include "envio/visitas_sql.h"
#include "posix/posix.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace turnero::envio {

namespace {

using record::LineError;
using record::Visit;

constexpr std::size_t kBadLinesShown = 5;

QString sendingStep()
{
    return QStringLiteral("al enviar las visitas");
}

// Another sender for the same kiosk got a batch in first: start again from what the table holds now.
struct Conflict
{
};

// The row the table holds for the kiosk's highest line.
struct LastRow
{
    std::uint64_t line = 0;
    std::uint64_t offset = 0;
    Visit visit;
    QByteArray site;
};

[[noreturn]] void throwRead(const QString& path, int errnum)
{
    throw Failure(FailureCode::FileAccess, QStringLiteral("No se pudo leer el registro de visitas \"%1\": %2")
                                               .arg(path, systemErrorText(errnum)));
}

// Cuts the log into complete lines, numbered from 1, each with the offset of its first byte. Reads only
// up to the size the log had when it was opened: what the kiosk appends meanwhile is for the next run.
class LogLines final
{
public:
    // A missing log is an empty one: the kiosk has not issued a ticket yet.
    explicit LogLines(const QString& path) : m_path(path)
    {
        // Never follows a link planted at the log's name, never blocks on a FIFO.
        struct stat st
        {
        };
        const int error = posix::openRegular(QFile::encodeName(path).toStdString(), O_RDONLY, 0, m_fd, st);
        if (error == ENOENT)
            return;
        if (error == posix::kNotRegularFile)
            throw Failure(FailureCode::FileAccess,
                          QStringLiteral("No se pudo leer el registro de visitas \"%1\": es %2, no un archivo común")
                              .arg(path, QString::fromUtf8(posix::kindName(st.st_mode))));
        if (error != 0)
            throwRead(path, error);
        m_size = static_cast<std::uint64_t>(st.st_size);
        ::posix_fadvise(m_fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    }

    // Calls line(number, offset, text, length) for each complete line, without its CR LF (and without a
    // byte order mark before the first); a line too long to be a record comes with length
    // kMaxLineLength + 1 and only its start. Returns whether unfinished bytes follow the last line end.
    template <typename Function> bool forEach(Function&& line)
    {
        if (m_fd.get() < 0)
            return false;
        constexpr std::size_t kChunk = 1 << 20;
        const std::unique_ptr<char[]> buffer(new char[kChunk]);
        std::string carry; // the start of a line cut by the end of a chunk, at most a record's worth
        bool carryTooLong = false;
        std::uint64_t number = 0;
        std::uint64_t lineStart = 0;
        std::uint64_t position = 0;
        const auto deliver = [&](const char* text, std::size_t length, bool tooLong) {
            ++number;
            if (length > 0 && text[length - 1] == '\r')
                --length;
            if (number == 1 && length >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0) {
                text += 3;
                length -= 3;
            }
            line(number, lineStart, text, tooLong ? record::kMaxLineLength + 1 : length);
        };
        while (position < m_size) {
            const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, m_size - position));
            const ssize_t got = ::pread(m_fd.get(), buffer.get(), want, static_cast<off_t>(position));
            if (got < 0) {
                if (errno == EINTR)
                    continue;
                throwRead(m_path, errno);
            }
            if (got == 0)
                break; // cut short while being read: the rest waits for the next run
            const char* p = buffer.get();
            const char* const end = p + got;
            while (p < end) {
                const auto* newline = static_cast<const char*>(std::memchr(p, '\n', std::size_t(end - p)));
                const char* const stop = newline != nullptr ? newline : end;
                if (!carry.empty() || carryTooLong || newline == nullptr) {
                    const std::size_t room = record::kMaxLineLength + 2 - carry.size();
                    const auto piece = static_cast<std::size_t>(stop - p);
                    carry.append(p, std::min(piece, room));
                    carryTooLong = carryTooLong || piece > room;
                    if (newline != nullptr) {
                        deliver(carry.data(), carry.size(), carryTooLong);
                        carry.clear();
                        carryTooLong = false;
                    }
                } else {
                    const auto length = static_cast<std::size_t>(stop - p);
                    deliver(p, std::min(length, record::kMaxLineLength + 2),
                            length > record::kMaxLineLength + 1);
                }
                if (newline != nullptr)
                    lineStart = position + static_cast<std::uint64_t>(newline + 1 - buffer.get());
                p = stop + (newline != nullptr ? 1 : 0);
            }
            position += static_cast<std::uint64_t>(got);
        }
        return !carry.empty() || carryTooLong;
    }

private:
    QString m_path;
    posix::UniqueFd m_fd;
    std::uint64_t m_size = 0;
};

void appendNumber(std::string& out, std::int64_t value)
{
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, result.ptr);
}

void appendTwoDigits(std::string& out, int value)
{
    out += static_cast<char>('0' + value / 10);
    out += static_cast<char>('0' + value % 10);
}

// Multi-row INSERT statements, committed every few statements. Every value is one the record's parser
// accepted (numbers, a valid date and time, one of six labels, a site label of letters, digits, blanks,
// '.', '-' and '_') or the kiosk's checked identity: nothing that can change what the statement does.
class Batch final
{
public:
    Batch(const db::Connection& connection, const QByteArray& kiosk, const SendOptions& options)
        : m_connection(connection), m_statement(connection), m_kiosk(kiosk.toStdString()), m_options(options)
    {
        m_sql.reserve(options.rowsPerStatement * 96 + 128);
        startStatement();
    }

    void add(std::uint64_t number, std::uint64_t offset, const Visit& visit)
    {
        if (m_rows > 0)
            m_sql += ',';
        m_sql += "('";
        m_sql += m_kiosk;
        m_sql += "',";
        appendNumber(m_sql, static_cast<std::int64_t>(number));
        m_sql += ',';
        appendNumber(m_sql, static_cast<std::int64_t>(offset));
        m_sql += ',';
        appendNumber(m_sql, visit.number);
        m_sql += ",'";
        appendNumber(m_sql, record::keyYear(visit.date));
        m_sql += '-';
        appendTwoDigits(m_sql, record::keyMonth(visit.date));
        m_sql += '-';
        appendTwoDigits(m_sql, record::keyDay(visit.date));
        m_sql += "','";
        appendTwoDigits(m_sql, visit.hour);
        m_sql += ':';
        appendTwoDigits(m_sql, visit.minute);
        m_sql += "','";
        const std::string_view label = record::answerLabel(visit.answer);
        m_sql.append(label.data(), label.size());
        m_sql += "','";
        m_sql.append(visit.site, visit.siteLength);
        m_sql += "')";
        if (++m_rows == m_options.rowsPerStatement)
            flush(false);
    }

    // Sends what is pending and commits; returns how many rows this batch stored in all.
    std::uint64_t finish()
    {
        flush(true);
        return m_stored;
    }

private:
    void startStatement()
    {
        m_sql = "INSERT INTO visitas (kiosco,linea,posicion,numero,fecha,hora,respuesta,local) VALUES ";
        m_rows = 0;
    }

    void flush(bool last)
    {
        if (m_rows > 0) {
            if (!m_statement.tryExecute(QByteArray::fromRawData(m_sql.data(), qsizetype(m_sql.size())))) {
                const auto records = m_statement.diagnostics();
                db::rollback(m_connection);
                if (db::isDuplicateKey(records))
                    throw Conflict();
                throw db::statementFailure(sendingStep(), records);
            }
            m_pending += m_rows;
            ++m_statements;
            startStatement();
        }
        if (m_pending > 0 && (last || m_statements == m_options.statementsPerTransaction)) {
            db::commit(m_connection, sendingStep());
            m_stored += m_pending;
            m_pending = 0;
            m_statements = 0;
        }
    }

    const db::Connection& m_connection;
    db::Statement m_statement;
    std::string m_kiosk;
    SendOptions m_options;
    std::string m_sql;
    std::size_t m_rows = 0;
    std::size_t m_statements = 0;
    std::uint64_t m_pending = 0;
    std::uint64_t m_stored = 0;
};

void ensureTable(const db::Connection& connection)
{
    const QString step = QStringLiteral("al buscar la tabla visitas");
    db::Statement statement(connection);
    statement.execute("SELECT COUNT(*) FROM information_schema.TABLES "
                      "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = 'visitas'",
                      step);
    const bool exists = statement.fetch(step) && statement.integer(1, step).value_or(0) > 0;
    db::rollback(connection);
    if (!exists)
        statement.execute(tableSql(), QStringLiteral("al crear la tabla visitas"));
}

std::optional<LastRow> lastRow(const db::Connection& connection, const QByteArray& kiosk)
{
    const QString step = QStringLiteral("al consultar lo ya enviado");
    db::Statement statement(connection);
    statement.bindText(1, kiosk);
    statement.execute("SELECT linea, posicion, numero, YEAR(fecha), MONTH(fecha), DAY(fecha), HOUR(hora), "
                      "MINUTE(hora), respuesta + 0, local FROM visitas WHERE kiosco = ? "
                      "ORDER BY linea DESC LIMIT 1",
                      step);
    if (!statement.fetch(step))
        return std::nullopt;
    const auto column = [&](int index) { return statement.integer(index, step).value_or(0); };
    LastRow row;
    row.line = static_cast<std::uint64_t>(column(1));
    row.offset = static_cast<std::uint64_t>(column(2));
    row.visit.number = static_cast<std::int16_t>(column(3));
    row.visit.date = record::dateKey(int(column(4)), int(column(5)), int(column(6)));
    row.visit.hour = static_cast<unsigned char>(column(7));
    row.visit.minute = static_cast<unsigned char>(column(8));
    row.visit.answer = static_cast<record::Answer>(column(9) - 1);
    row.site = statement.text(10, step).value_or(QByteArray());
    return row;
}

bool sameRecord(const LastRow& stored, std::uint64_t offset, const char* text, std::size_t length)
{
    Visit visit;
    if (record::parseLine(text, length, visit) != LineError::None)
        return false;
    return offset == stored.offset && visit.number == stored.visit.number && visit.date == stored.visit.date &&
           visit.hour == stored.visit.hour && visit.minute == stored.visit.minute &&
           visit.answer == stored.visit.answer &&
           QByteArray::fromRawData(visit.site, qsizetype(visit.siteLength)) == stored.site;
}

[[noreturn]] void throwReplaced(const QString& path, const QByteArray& kiosk, const LastRow& last,
                                const QString& what)
{
    throw Failure(FailureCode::LogReplaced,
                  QStringLiteral("El registro de visitas \"%1\" fue reemplazado o acortado: la base de datos ya "
                                 "tiene sus líneas hasta la %2 para el kiosco \"%3\", pero %4. No se envió nada: "
                                 "devuelva el registro original a su lugar, o dé a este kiosco un nombre nuevo "
                                 "en %5 para enviar el archivo actual como el registro de otro kiosco.")
                      .arg(path)
                      .arg(last.line)
                      .arg(QString::fromLatin1(kiosk), what, QString::fromLatin1(kKioskVariable)));
}

SendReport sendOnce(const db::Connection& connection, const QString& path, const QByteArray& kiosk,
                    const SendOptions& options)
{
    const std::optional<LastRow> last = lastRow(connection, kiosk);
    SendReport report;
    report.alreadySent = last ? last->line : 0;
    bool lastChecked = !last;
    Batch batch(connection, kiosk, options);
    LogLines log(path);
    report.unfinishedLine = log.forEach([&](std::uint64_t number, std::uint64_t offset, const char* text,
                                            std::size_t length) {
        report.lines = number;
        if (number < report.alreadySent)
            return;
        if (number == report.alreadySent) {
            if (!sameRecord(*last, offset, text, length))
                throwReplaced(path, kiosk, *last,
                              QStringLiteral("la línea %1 del archivo ya no es la que se envió").arg(number));
            lastChecked = true;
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
    if (!lastChecked) {
        db::rollback(connection);
        throwReplaced(path, kiosk, *last,
                      QStringLiteral("el archivo tiene solo %1 líneas completas").arg(report.lines));
    }
    report.sent = batch.finish();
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
    bool valid = !name.isEmpty() && std::size_t(name.size()) <= kMaxKioskLength && record::isSiteStart(name[0]);
    for (const char c : name)
        valid = valid && record::isSiteCharacter(c);
    if (!valid) {
        const QString shown = QString::fromLatin1(name.left(80)).replace(QRegularExpression(QStringLiteral("[^ -~]")),
                                                                         QStringLiteral("?"));
        throw Failure(FailureCode::DbSettingMissing,
                      QStringLiteral("El nombre del kiosco «%1» (%2) no sirve: debe tener de 1 a %3 letras, "
                                     "dígitos, espacios, «.», «-» o «_», y empezar con una letra o un dígito.")
                          .arg(shown,
                               fromSetting ? QString::fromLatin1(kKioskVariable)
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

SendReport sendLog(const db::Connection& connection, const QString& path, const QByteArray& kiosk,
                   const SendOptions& options)
{
    db::setAutocommit(connection, false, sendingStep());
    ensureTable(connection);
    // Two senders of one kiosk at once (a manual run beside the unit's) race for the same lines; the
    // primary key lets one batch in, and the other starts over from what is stored.
    constexpr int kAttempts = 5;
    for (int attempt = 1;; ++attempt) {
        try {
            return sendOnce(connection, path, kiosk, options);
        } catch (const Conflict&) {
            if (attempt == kAttempts)
                throw Failure(FailureCode::DbDriver,
                              QStringLiteral("No se pudieron enviar las visitas de \"%1\": otro envío del kiosco "
                                             "\"%2\" guarda las mismas líneas al mismo tiempo.")
                                  .arg(path, QString::fromLatin1(kiosk)));
        }
    }
}

QString reportText(const SendReport& report, const QString& path, const QByteArray& kiosk)
{
    QString out = QStringLiteral("Registro %1, kiosco %2: %3 líneas, %4 ya estaban en la base, %5 enviadas ahora.\n")
                      .arg(path, QString::fromLatin1(kiosk))
                      .arg(report.lines)
                      .arg(std::min(report.alreadySent, report.lines))
                      .arg(report.sent);
    if (report.badLineCount > 0) {
        out += QStringLiteral("Líneas con errores, no enviadas: %1.\n").arg(report.badLineCount);
        for (const BadLine& bad : report.badLines)
            out += QStringLiteral("  línea %1: %2\n").arg(bad.number).arg(record::lineErrorText(bad.error));
    }
    if (report.unfinishedLine)
        out += QStringLiteral("La última línea todavía no termina; se enviará en la próxima pasada.\n");
    return out;
}

} // namespace turnero::envio
