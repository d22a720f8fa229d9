#include "sender.h"

#include "common/failure.h"
#include "db/class1.h"
#include "db/statement.h"
#include "envio/visitas_sql.h"
#include "posix/posix.h"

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

QString sendingStep()
{
    return QStringLiteral("al enviar las visitas");
}

// Another sender of the same kiosk moved the resume point (or stored the same lines) first: start again
// from what the table holds now. `progress` says the table moved on, which cannot go on for ever.
struct Conflict
{
    bool progress = false;
    std::uint64_t stored = 0; // rows this attempt had committed before it
};

// The server gave up waiting for a lock (another sender holds it) or broke a deadlock: try again.
struct LockTimeout
{
    Failure failure;
    std::uint64_t stored = 0;
};

// The row the table holds for the kiosk's highest line.
struct LastRow
{
    std::uint64_t line = 0;
    std::uint64_t offset = 0;
    Visit visit;
    QByteArray site;
};

// The kiosk's row in `envios`: lines 1..line are covered, bytes [0, end) hold them, `digest` is theirs.
struct ResumePoint
{
    bool available = false; // the shared account on a database without `envios` keeps none
    std::uint64_t line = 0;
    std::uint64_t end = 0;
    QByteArray digest;
    QByteArray file;
};

constexpr QCryptographicHash::Algorithm kDigest = QCryptographicHash::Blake2b_256;

bool isLockTimeout(const std::vector<db::DiagRecord>& records)
{
    for (const db::DiagRecord& record : records) {
        if (record.nativeError == 1205 || record.nativeError == 1213 ||
            record.sqlState == QLatin1String("40001"))
            return true;
    }
    return false;
}

// The account may not run the summary's procedure (the shared account with its old grants), or the
// database has none yet.
bool isFoldRefused(const std::vector<db::DiagRecord>& records)
{
    for (const db::DiagRecord& record : records) {
        if (record.nativeError == 1370 || record.nativeError == 1305 || record.nativeError == 1142)
            return true;
    }
    return false;
}

bool isMissingOrDenied(const std::vector<db::DiagRecord>& records)
{
    for (const db::DiagRecord& record : records) {
        if (record.nativeError == 1146 || record.nativeError == 1142 || record.nativeError == 1143)
            return true;
    }
    return false;
}

[[noreturn]] void throwRead(const QString& path, int errnum)
{
    throw Failure(FailureCode::FileAccess, QStringLiteral("No se pudo leer el registro de visitas \"%1\": %2")
                                               .arg(path, systemErrorText(errnum)));
}

// What the log looks like from outside: while device, inode, size and both times stay the same, its
// bytes are those the last check read (the kiosk only appends, and an append moves size and times).
QByteArray fileIdentity(const struct stat& st)
{
    return QByteArray::number(quint64(st.st_dev)) + ':' + QByteArray::number(quint64(st.st_ino)) + ':' +
           QByteArray::number(qint64(st.st_size)) + ':' + QByteArray::number(qint64(st.st_mtim.tv_sec)) +
           '.' + QByteArray::number(qint64(st.st_mtim.tv_nsec)) + ':' +
           QByteArray::number(qint64(st.st_ctim.tv_sec)) + '.' +
           QByteArray::number(qint64(st.st_ctim.tv_nsec));
}

// Cuts the log into complete lines, numbered from 1, each with the offset of its first byte and of the
// byte after its line end, and keeps a digest of the bytes read so far. Reads only up to the size the log
// had when it was opened: what the kiosk appends meanwhile is for the next run.
class LogLines final
{
public:
    // A missing log is an empty one: the kiosk has not issued a ticket yet.
    explicit LogLines(const QString& path) : m_path(path), m_hash(kDigest)
    {
        // Never follows a link planted at the log's name, never blocks on a FIFO.
        struct stat st
        {
        };
        const int error = posix::openRegular(QFile::encodeName(path).toStdString(), O_RDONLY, 0, m_fd, st);
        if (error == ENOENT)
            return;
        if (error == posix::kNotRegularFile)
            throw Failure(
                FailureCode::FileAccess,
                QStringLiteral("No se pudo leer el registro de visitas \"%1\": es %2, no un archivo común")
                    .arg(path, QString::fromUtf8(posix::kindName(st.st_mode))));
        if (error != 0)
            throwRead(path, error);
        m_size = static_cast<std::uint64_t>(st.st_size);
        m_identity = fileIdentity(st);
        ::posix_fadvise(m_fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    }

    const QByteArray& identity() const { return m_identity; }
    std::uint64_t size() const { return m_size; }

    // Whether a line end follows `from`: a complete line waits there.
    bool lineEndAfter(std::uint64_t from)
    {
        char buffer[4096];
        while (from < m_size) {
            const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, m_size - from));
            const ssize_t got = ::pread(m_fd.get(), buffer, want, static_cast<off_t>(from));
            if (got < 0) {
                if (errno == EINTR)
                    continue;
                throwRead(m_path, errno);
            }
            if (got == 0)
                return false;
            if (std::memchr(buffer, '\n', std::size_t(got)) != nullptr)
                return true;
            from += std::uint64_t(got);
        }
        return false;
    }

    // The digest of bytes [0, end), read again from the file (from the page cache, in practice) so that
    // it never depends on how the lines were cut into chunks. `end` only grows from call to call.
    QByteArray digestThrough(std::uint64_t end)
    {
        if (end > m_hashed) {
            constexpr std::size_t kPiece = 1 << 20;
            if (!m_hashBuffer)
                m_hashBuffer.reset(new char[kPiece]);
            while (m_hashed < end) {
                const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, end - m_hashed));
                const ssize_t got =
                    ::pread(m_fd.get(), m_hashBuffer.get(), want, static_cast<off_t>(m_hashed));
                if (got < 0 && errno == EINTR)
                    continue;
                if (got < 0)
                    throwRead(m_path, errno);
                if (got == 0)
                    throwRead(m_path, EIO); // cut short under our feet
                m_hash.addData(QByteArrayView(m_hashBuffer.get(), qsizetype(got)));
                m_hashed += std::uint64_t(got);
            }
        }
        return m_hash.result();
    }

    // Calls line(number, offset, end, text, length) for each complete line, without its CR LF (and
    // without a byte order mark before the first); a line too long to be a record comes with length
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
        const auto deliver = [&](const char* text, std::size_t length, bool tooLong, std::uint64_t end) {
            ++number;
            if (length > 0 && text[length - 1] == '\r')
                --length;
            if (number == 1 && length >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0) {
                text += 3;
                length -= 3;
            }
            line(number, lineStart, end, text, tooLong ? record::kMaxLineLength + 1 : length);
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
                const std::uint64_t lineEnd =
                    newline != nullptr ? position + static_cast<std::uint64_t>(newline + 1 - buffer.get())
                                       : 0;
                if (!carry.empty() || carryTooLong || newline == nullptr) {
                    const std::size_t room = record::kMaxLineLength + 2 - carry.size();
                    const auto piece = static_cast<std::size_t>(stop - p);
                    carry.append(p, std::min(piece, room));
                    carryTooLong = carryTooLong || piece > room;
                    if (newline != nullptr) {
                        deliver(carry.data(), carry.size(), carryTooLong, lineEnd);
                        carry.clear();
                        carryTooLong = false;
                    }
                } else {
                    const auto length = static_cast<std::size_t>(stop - p);
                    deliver(p, std::min(length, record::kMaxLineLength + 2),
                            length > record::kMaxLineLength + 1, lineEnd);
                }
                if (newline != nullptr)
                    lineStart = lineEnd;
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
    QByteArray m_identity;
    QCryptographicHash m_hash;
    std::uint64_t m_hashed = 0; // bytes [0, m_hashed) are in m_hash
    std::unique_ptr<char[]> m_hashBuffer;
};

constexpr std::size_t longestAnswerLabel()
{
    std::size_t longest = 0;
    for (const std::string_view label : record::kAnswerLabels)
        longest = std::max(longest, label.size());
    return longest;
}

constexpr std::size_t kAnswerWidth = longestAnswerLabel();
constexpr std::size_t kDateWidth = 10;
constexpr std::size_t kTimeWidth = 5;

// `count` decimal digits of `value`, zeros in front.
void putDigits(char* out, int count, int value)
{
    for (int i = count - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

// Rows go in as arrays of parameters, a few thousand at a time, committed every few arrays together
// with the kiosk's resume point: the server takes each array as one command and parses no values. Every
// value is one the record's parser accepted (numbers, a valid date and time, one of six labels, a site
// label of letters, digits, blanks, '.', '-' and '_'); the kiosk's checked identity and the digits and hex
// the program made are the only text put into statements.
class Batch final
{
public:
    Batch(const db::Connection& connection, const QByteArray& kiosk, const Targets& targets,
          const ResumePoint& resume, LogLines& log, const SendOptions& options)
        : m_connection(connection), m_statement(connection), m_insert(connection),
          m_kiosk(kiosk.toStdString()), m_targets(targets), m_keepsResume(resume.available), m_log(log),
          m_options(options), m_committedLine(resume.line)
    {
        const std::size_t capacity = std::max<std::size_t>(options.rowsPerArray, 1);
        m_options.rowsPerArray = capacity;
        m_lines.resize(capacity);
        m_offsets.resize(capacity);
        m_numbers.resize(capacity);
        m_dates.resize(capacity * kDateWidth);
        m_dateLengths.assign(capacity, SQLLEN(kDateWidth));
        m_times.resize(capacity * kTimeWidth);
        m_timeLengths.assign(capacity, SQLLEN(kTimeWidth));
        m_answers.resize(capacity * kAnswerWidth);
        m_answerLengths.resize(capacity);
        m_sites.resize(capacity * record::kMaxSiteLength);
        m_siteLengths.resize(capacity);
    }

    // Every complete line passes here, sent or not, so that a commit covers it.
    void reached(std::uint64_t number, std::uint64_t end)
    {
        m_line = number;
        m_end = end;
    }

    void add(std::uint64_t number, std::uint64_t offset, const Visit& visit)
    {
        begin();
        prepare();
        const std::size_t row = m_rows;
        m_lines[row] = static_cast<SQLBIGINT>(number);
        m_offsets[row] = static_cast<SQLBIGINT>(offset);
        m_numbers[row] = visit.number;
        char* date = &m_dates[row * kDateWidth];
        putDigits(date, 4, record::keyYear(visit.date));
        date[4] = '-';
        putDigits(date + 5, 2, record::keyMonth(visit.date));
        date[7] = '-';
        putDigits(date + 8, 2, record::keyDay(visit.date));
        char* time = &m_times[row * kTimeWidth];
        putDigits(time, 2, visit.hour);
        time[2] = ':';
        putDigits(time + 3, 2, visit.minute);
        const std::string_view label = record::answerLabel(visit.answer);
        std::memcpy(&m_answers[row * kAnswerWidth], label.data(), label.size());
        m_answerLengths[row] = static_cast<SQLLEN>(label.size());
        std::memcpy(&m_sites[row * record::kMaxSiteLength], visit.site, visit.siteLength);
        m_siteLengths[row] = static_cast<SQLLEN>(visit.siteLength);
        if (++m_rows == m_options.rowsPerArray)
            flush(false);
    }

    std::uint64_t stored() const { return m_stored; }
    // The account could not fold its rows into the summary: the report counts them from the rows.
    bool foldRefused() const { return m_foldRefused; }

    // Sends what is pending and commits, the resume point moved to the last complete line; returns how
    // many rows this batch stored in all.
    std::uint64_t finish()
    {
        if (m_keepsResume && m_line > m_committedLine)
            begin();
        flush(true);
        return m_stored;
    }

private:
    // The insert is prepared once, on the first row, and its arrays bound: the same buffers serve every
    // array of the run.
    void prepare()
    {
        if (m_prepared)
            return;
        const QByteArray sql = "INSERT INTO " + m_targets.visits +
                               " (kiosco,linea,posicion,numero,fecha,hora,respuesta,local) VALUES ('" +
                               QByteArray::fromStdString(m_kiosk) + "',?,?,?,?,?,?,?)";
        if (!m_insert.tryPrepare(sql, m_options.rowsPerArray))
            fail(m_insert.diagnostics());
        m_insert.bindIntegers(1, m_lines.data());
        m_insert.bindIntegers(2, m_offsets.data());
        m_insert.bindSmallIntegers(3, m_numbers.data());
        m_insert.bindTexts(4, m_dates.data(), kDateWidth, m_dateLengths.data());
        m_insert.bindTexts(5, m_times.data(), kTimeWidth, m_timeLengths.data());
        m_insert.bindTexts(6, m_answers.data(), kAnswerWidth, m_answerLengths.data());
        m_insert.bindTexts(7, m_sites.data(), record::kMaxSiteLength, m_siteLengths.data());
        m_prepared = true;
    }

    [[noreturn]] void fail(const std::vector<db::DiagRecord>& records)
    {
        db::rollback(m_connection);
        m_open = false;
        if (db::isDuplicateKey(records))
            throw Conflict{false};
        if (isLockTimeout(records))
            throw LockTimeout{db::statementFailure(sendingStep(), records)};
        throw db::statementFailure(sendingStep(), records);
    }

    // The kiosk's own account takes only rows of its site (its view's CHECK OPTION): the owner is told
    // which label the log holds, and who can change what.
    [[noreturn]] void failInsert(const std::vector<db::DiagRecord>& records)
    {
        const bool otherSite = m_targets.ownAccount &&
                               std::any_of(records.begin(), records.end(),
                                           [](const db::DiagRecord& r) { return r.nativeError == 1369; });
        if (!otherSite)
            fail(records);
        db::rollback(m_connection);
        m_open = false;
        QStringList labels;
        for (std::size_t row = 0; row < m_rows && labels.size() < 3; ++row) {
            const QString label =
                QString::fromLatin1(&m_sites[row * record::kMaxSiteLength], qsizetype(m_siteLengths[row]));
            if (!labels.contains(label))
                labels << label;
        }
        throw Failure(
            FailureCode::DbDriver,
            QStringLiteral("El origen de datos \"%1\" no acepta las visitas del kiosco \"%2\": su cuenta es "
                           "de un solo local, y las líneas por enviar traen el local «%3». Ponga en %4 "
                           "(turnero.env) el local de la cuenta, o pida al administrador de la base "
                           "que pase la cuenta a ese local con turnero_alta_kiosco_local.")
                .arg(QLatin1String(db::kDataSource), QString::fromStdString(m_kiosk),
                     labels.join(QStringLiteral("», «")), QLatin1String(record::kSiteVariable)));
    }

    // Opens the transaction by locking the kiosk's resume point: another sender of the kiosk waits here
    // until this one commits, and then sees that the point moved and starts again from there.
    void begin()
    {
        if (m_open || !m_keepsResume)
            return;
        db::Statement lock(m_connection);
        const QByteArray sql = "SELECT linea FROM " + m_targets.resume + " WHERE kiosco = '" +
                               QByteArray::fromStdString(m_kiosk) + "' FOR UPDATE";
        if (!lock.tryExecute(sql))
            fail(lock.diagnostics());
        const QString step = sendingStep();
        const std::uint64_t stored = lock.fetch(step) ? std::uint64_t(lock.integer(1, step).value_or(0)) : 0;
        m_open = true;
        if (stored != m_committedLine) {
            db::rollback(m_connection);
            m_open = false;
            throw Conflict{stored > m_committedLine};
        }
    }

    void flush(bool last)
    {
        if (m_rows > 0) {
            if (!m_insert.tryExecuteRows(m_rows))
                failInsert(m_insert.diagnostics());
            m_pending += m_rows;
            ++m_arrays;
            m_rows = 0;
        }
        if ((m_pending > 0 || m_open) && (last || m_arrays == m_options.arraysPerTransaction)) {
            const bool folding = m_pending > 0;
            if (m_keepsResume) {
                const QByteArray sql =
                    "UPDATE " + m_targets.resume + " SET linea = " + QByteArray::number(m_line) +
                    ", posicion = " + QByteArray::number(m_end) + ", resumen = x'" +
                    m_log.digestThrough(m_end).toHex() + "', archivo = '" + m_log.identity() +
                    "' WHERE kiosco = '" + QByteArray::fromStdString(m_kiosk) + "'";
                if (!m_statement.tryExecute(sql))
                    fail(m_statement.diagnostics());
            }
            db::commit(m_connection, sendingStep());
            m_open = false;
            m_committedLine = m_line;
            m_stored += m_pending;
            m_pending = 0;
            m_arrays = 0;
            if (folding)
                fold();
        }
    }

    // The rows just committed (and any other of the kiosk's not counted yet) go into the summary, in the
    // procedure's own short transaction: it commits, so no lock of the fold outlives the call. Killed
    // before it, the rows stay above the kiosk's mark, where the report counts them all the same and the
    // next fold finds them.
    void fold()
    {
        if (m_foldRefused)
            return;
        db::Statement call(m_connection);
        call.bindText(1, QByteArray::fromStdString(m_kiosk));
        if (call.tryExecute("CALL turnero_resumir(?)"))
            return;
        const auto records = call.diagnostics();
        if (!isFoldRefused(records))
            fail(records);
        m_foldRefused = true; // the statement alone failed: the rows stay, and go on
    }

    const db::Connection& m_connection;
    db::Statement m_statement;
    db::Statement m_insert;
    bool m_prepared = false;
    std::vector<SQLBIGINT> m_lines;
    std::vector<SQLBIGINT> m_offsets;
    std::vector<SQLSMALLINT> m_numbers;
    std::vector<char> m_dates; // "2018-11-05"
    std::vector<SQLLEN> m_dateLengths;
    std::vector<char> m_times; // "09:05"
    std::vector<SQLLEN> m_timeLengths;
    std::vector<char> m_answers;
    std::vector<SQLLEN> m_answerLengths;
    std::vector<char> m_sites;
    std::vector<SQLLEN> m_siteLengths;
    std::string m_kiosk;
    Targets m_targets;
    bool m_keepsResume;
    LogLines& m_log;
    SendOptions m_options;
    bool m_open = false;
    std::uint64_t m_committedLine;
    std::uint64_t m_line = 0;
    std::uint64_t m_end = 0;
    std::size_t m_rows = 0;
    std::size_t m_arrays = 0;
    std::uint64_t m_pending = 0;
    std::uint64_t m_stored = 0;
    bool m_foldRefused = false;
};

ResumePoint readResume(const db::Connection& connection, const QByteArray& kiosk, const Targets& targets)
{
    const QString step = QStringLiteral("al consultar lo ya enviado");
    ResumePoint resume;
    {
        db::Statement statement(connection);
        statement.bindText(1, kiosk);
        if (!statement.tryExecute("SELECT linea, posicion, resumen, archivo FROM " + targets.resume +
                                  " WHERE kiosco = ?")) {
            const auto records = statement.diagnostics();
            // A database from before the resume point, reached with the shared account: sent as before.
            if (!targets.ownAccount && isMissingOrDenied(records))
                return resume;
            throw db::statementFailure(step, records);
        }
        if (statement.fetch(step)) {
            resume.available = true;
            resume.line = std::uint64_t(statement.integer(1, step).value_or(0));
            resume.end = std::uint64_t(statement.integer(2, step).value_or(0));
            resume.digest = statement.text(3, step).value_or(QByteArray());
            resume.file = statement.text(4, step).value_or(QByteArray());
            return resume;
        }
    }
    if (targets.ownAccount)
        throw Failure(
            FailureCode::DbDriver,
            QStringLiteral("El origen de datos \"%1\" no tiene el punto de envío del kiosco \"%2\": el "
                           "administrador de la base debe volver a crear su cuenta con "
                           "turnero_alta_kiosco.")
                .arg(QLatin1String(db::kDataSource), QString::fromLatin1(kiosk)));
    db::Statement insert(connection);
    insert.bindText(1, kiosk);
    if (!insert.tryExecute("INSERT IGNORE INTO " + targets.resume + " (kiosco) VALUES (?)")) {
        if (isMissingOrDenied(insert.diagnostics()))
            return resume;
        throw db::statementFailure(step, insert.diagnostics());
    }
    db::commit(connection, step);
    resume.available = true;
    return resume;
}

std::optional<LastRow> lastRow(const db::Connection& connection, const QByteArray& kiosk,
                               const Targets& targets)
{
    const QString step = QStringLiteral("al consultar lo ya enviado");
    db::Statement statement(connection);
    statement.bindText(1, kiosk);
    // A kiosk's own account may not read its visits (a locking read of them could hold up its neighbours
    // in the key): a procedure reads the last one for it.
    statement.execute(
        targets.ownAccount
            ? QByteArray("CALL turnero_ultima_visita(?)")
            : "SELECT linea, posicion, numero, YEAR(fecha), MONTH(fecha), DAY(fecha), HOUR(hora), "
              "MINUTE(hora), respuesta + 0, local FROM " +
                  targets.visits + " WHERE kiosco = ? ORDER BY linea DESC LIMIT 1",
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
    return offset == stored.offset && visit.number == stored.visit.number &&
           visit.date == stored.visit.date && visit.hour == stored.visit.hour &&
           visit.minute == stored.visit.minute && visit.answer == stored.visit.answer &&
           QByteArray::fromRawData(visit.site, qsizetype(visit.siteLength)) == stored.site;
}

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

QString reportText(const SendReport& report, const QString& path, const QByteArray& kiosk)
{
    QString out =
        QStringLiteral("Registro %1, kiosco %2: %3 líneas, %4 ya estaban en la base, %5 enviadas ahora.\n")
            .arg(path, QString::fromLatin1(kiosk))
            .arg(report.lines)
            .arg(std::min(report.alreadySent, report.lines))
            .arg(report.sent);
    if (report.badLineCount > 0) {
        out += QStringLiteral("Líneas con errores, no enviadas: %1.\n").arg(report.badLineCount);
        for (const BadLine& bad : report.badLines)
            out += QStringLiteral("  línea %1: %2\n").arg(bad.number).arg(record::lineErrorText(bad.error));
    }
    if (report.unchanged)
        out += QStringLiteral("El registro no cambió desde la última comprobación: no se volvió a leer.\n");
    if (report.unfinishedLine)
        out += QStringLiteral("La última línea todavía no termina; se enviará en la próxima pasada.\n");
    if (!report.summaryFolded)
        out += QStringLiteral(
            "Aviso: esta cuenta no puede pasar las visitas al resumen de la base de datos "
            "(turnero_resumir): el informe las cuenta igual, fila por fila, pero más despacio. El "
            "administrador debe pasarle visitas.sql a la base o crear la cuenta del kiosco.\n");
    if (!report.digestKept)
        out += QStringLiteral(
            "Aviso: la base de datos no guarda el resumen de lo enviado (tabla «envios»): sólo se "
            "comprueba la última línea enviada. El administrador debe pasarle visitas.sql.\n");
    return out;
}

} // namespace turnero::envio
