/*
 * Turns accepted visits into rows of the kiosk's visits table, sending them as arrays of
 * parameters and committing every few arrays together with the kiosk's resume point. add() fills
 * one row of the column buffers per visit and flushes when an array is full. flush() executes the
 * array and, at a transaction boundary or from finish(), updates the resume row, commits and runs
 * the summary procedure. begin() locks the resume row before a transaction's first row. Every
 * failure rolls back and throws a Conflict, a LockTimeout or a Failure.
 */
#include "batch.h"

#include "common/failure.h"
#include "db/class1.h"

#include <QStringList>
#include <algorithm>
#include <cstring>

namespace turnero::envio {

namespace {

using record::Visit;

// Evaluated at compile time, so each answer slot is as wide as the longest label and every label
// fits.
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
    // Writes from the last digit backwards and drops digits beyond `count`. For example, 7 with
    // count 2 gives "07", and 2024 with count 2 gives "24".
    for (int i = count - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

} // namespace

QString sendingStep()
{
    return QStringLiteral("al enviar las visitas");
}

bool isLockTimeout(const std::vector<db::DiagRecord>& records)
{
    for (const db::DiagRecord& record : records) {
        // Matches on any single record, by native code or by SQLSTATE 40001.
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
        // Only these codes let fold() carry on; any other failure of the call ends the batch
        // through fail().
        if (record.nativeError == 1370 || record.nativeError == 1305 || record.nativeError == 1142)
            return true;
    }
    return false;
}

Batch::Batch(const db::Connection& connection, const QByteArray& kiosk, const Targets& targets,
             const ResumePoint& resume, LogLines& log, const SendOptions& options)
    : m_connection(connection), m_statement(connection), m_insert(connection), m_kiosk(kiosk.toStdString()),
      m_targets(targets), m_keepsResume(resume.available), m_log(log), m_options(options),
      m_committedLine(resume.line)
{
    // At least one row per array. The option is rewritten to the same value so that add() flushes
    // exactly when the buffers fill.
    const std::size_t capacity = std::max<std::size_t>(options.rowsPerArray, 1);
    m_options.rowsPerArray = capacity;
    m_lines.resize(capacity);
    m_offsets.resize(capacity);
    m_numbers.resize(capacity);
    m_dates.resize(capacity * kDateWidth);
    // Dates and times always fill their width, so their lengths are set once here; answers and
    // sites get a length per row in add().
    m_dateLengths.assign(capacity, SQLLEN(kDateWidth));
    m_times.resize(capacity * kTimeWidth);
    m_timeLengths.assign(capacity, SQLLEN(kTimeWidth));
    m_answers.resize(capacity * kAnswerWidth);
    m_answerLengths.resize(capacity);
    // Every text buffer holds rows times width bytes, with row i at offset i*width, matching the
    // width passed to bindTexts.
    m_sites.resize(capacity * record::kMaxSiteLength);
    m_siteLengths.resize(capacity);
}

void Batch::reached(std::uint64_t number, std::uint64_t end)
{
    // Only recorded here. The resume UPDATE in flush() writes these values, so lines without a
    // visit still move the resume point at the next commit.
    m_line = number;
    m_end = end;
}

void Batch::add(std::uint64_t number, std::uint64_t offset, const record::Visit& visit)
{
    // begin() runs before the row is stored, so a Conflict is thrown before this visit enters the
    // buffers.
    begin();
    prepare();
    const std::size_t row = m_rows;
    m_lines[row] = static_cast<SQLBIGINT>(number);
    m_offsets[row] = static_cast<SQLBIGINT>(offset);
    m_numbers[row] = visit.number;
    // Fixed-width "YYYY-MM-DD": year 2018, month 11 and day 5 give "2018-11-05".
    char* date = &m_dates[row * kDateWidth];
    putDigits(date, 4, record::keyYear(visit.date));
    date[4] = '-';
    putDigits(date + 5, 2, record::keyMonth(visit.date));
    date[7] = '-';
    putDigits(date + 8, 2, record::keyDay(visit.date));
    char* time = &m_times[row * kTimeWidth];
    // "HH:MM": hour 9 and minute 5 give "09:05".
    putDigits(time, 2, visit.hour);
    time[2] = ':';
    putDigits(time + 3, 2, visit.minute);
    const std::string_view label = record::answerLabel(visit.answer);
    std::memcpy(&m_answers[row * kAnswerWidth], label.data(), label.size());
    m_answerLengths[row] = static_cast<SQLLEN>(label.size());
    // Bytes past siteLength keep whatever an earlier row left there; the length array tells the
    // driver where each value ends.
    std::memcpy(&m_sites[row * record::kMaxSiteLength], visit.site, visit.siteLength);
    m_siteLengths[row] = static_cast<SQLLEN>(visit.siteLength);
    // A full array goes out at once; flush(false) commits only after arraysPerTransaction arrays.
    if (++m_rows == m_options.rowsPerArray)
        flush(false);
}

std::uint64_t Batch::finish()
{
    // When no row was added since the last commit, no transaction is open. Locking here lets the
    // final UPDATE move the resume point past trailing lines that had no visit.
    if (m_keepsResume && m_line > m_committedLine)
        begin();
    flush(true);
    return m_stored;
}

void Batch::prepare()
{
    if (m_prepared)
        return;
    // Only the kiosk's identity goes into the text; every row value arrives through the seven
    // bound arrays, in column order.
    const QByteArray sql = "INSERT INTO " + m_targets.visits +
                           " (kiosco,linea,posicion,numero,fecha,hora,respuesta,local) VALUES ('" +
                           QByteArray::fromStdString(m_kiosk) + "',?,?,?,?,?,?,?)";
    // fail() throws, so the bindings below only ever happen on a prepared statement.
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

void Batch::fail(const std::vector<db::DiagRecord>& records)
{
    // Rolls back before classifying the error, so no row lock or partial array outlives the throw;
    // with m_open false, the next begin() locks again.
    db::rollback(m_connection);
    m_open = false;
    if (db::isDuplicateKey(records))
        throw Conflict{false};
    if (isLockTimeout(records))
        throw LockTimeout{db::statementFailure(sendingStep(), records)};
    throw db::statementFailure(sendingStep(), records);
}

void Batch::failInsert(const std::vector<db::DiagRecord>& records)
{
    // Under the kiosk's own account, a 1369 record is read as the view refusing the site;
    // everything else goes through fail().
    const bool otherSite =
        m_targets.ownAccount && std::any_of(records.begin(), records.end(),
                                            [](const db::DiagRecord& r) { return r.nativeError == 1369; });
    if (!otherSite)
        fail(records);
    db::rollback(m_connection);
    m_open = false;
    QStringList labels;
    // Collects up to three distinct site labels from the failed array; for example, rows A, A, B,
    // C, D give «A», «B», «C».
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

void Batch::begin()
{
    // With no resume point kept there is nothing to lock, and an open transaction already holds
    // the lock.
    if (m_open || !m_keepsResume)
        return;
    db::Statement lock(m_connection);
    // FOR UPDATE holds the row lock until commit or rollback, so a second sender of the same kiosk
    // blocks here.
    const QByteArray sql = "SELECT linea FROM " + m_targets.resume + " WHERE kiosco = '" +
                           QByteArray::fromStdString(m_kiosk) + "' FOR UPDATE";
    if (!lock.tryExecute(sql))
        fail(lock.diagnostics());
    const QString step = sendingStep();
    const std::uint64_t stored = lock.fetch(step) ? std::uint64_t(lock.integer(1, step).value_or(0)) : 0;
    m_open = true;
    // Another sender committed first. For example, a stored 120 against 100 throws Conflict with
    // progress true, and 80 against 100 gives false.
    if (stored != m_committedLine) {
        db::rollback(m_connection);
        m_open = false;
        throw Conflict{stored > m_committedLine};
    }
}

void Batch::flush(bool last)
{
    // A failed array ends in failInsert, which always throws.
    if (m_rows > 0) {
        if (!m_insert.tryExecuteRows(m_rows))
            failInsert(m_insert.diagnostics());
        m_pending += m_rows;
        ++m_arrays;
        m_rows = 0;
    }
    // Commits only when something is pending or a transaction is open, and then only at the finish
    // or after arraysPerTransaction arrays. With 4 arrays per transaction, the 4th flush commits
    // and the counters restart.
    if ((m_pending > 0 || m_open) && (last || m_arrays == m_options.arraysPerTransaction)) {
        const bool folding = m_pending > 0;
        if (m_keepsResume) {
            // The resume row gets the last line reached, its end offset, the log digest through
            // that offset as hex, and the log's identity.
            const QByteArray sql = "UPDATE " + m_targets.resume +
                                   " SET linea = " + QByteArray::number(m_line) +
                                   ", posicion = " + QByteArray::number(m_end) + ", resumen = x'" +
                                   m_log.digestThrough(m_end).toHex() + "', archivo = '" + m_log.identity() +
                                   "' WHERE kiosco = '" + QByteArray::fromStdString(m_kiosk) + "'";
            if (!m_statement.tryExecute(sql))
                fail(m_statement.diagnostics());
        }
        // The rows and the resume point commit together in one transaction.
        db::commit(m_connection, sendingStep());
        m_open = false;
        // The counters move only after the commit, so m_stored counts committed rows alone.
        m_committedLine = m_line;
        m_stored += m_pending;
        m_pending = 0;
        m_arrays = 0;
        // The fold runs after the commit, outside the batch's transaction, and only when rows went
        // in.
        if (folding)
            fold();
    }
}

void Batch::fold()
{
    // Once the fold is refused, later commits skip the call instead of failing on it again.
    if (m_foldRefused)
        return;
    db::Statement call(m_connection);
    call.bindText(1, QByteArray::fromStdString(m_kiosk));
    if (call.tryExecute("CALL turnero_resumir(?)"))
        return;
    const auto records = call.diagnostics();
    // Any other failure ends the send through fail(); the rows of this transaction are already
    // committed.
    if (!isFoldRefused(records))
        fail(records);
    m_foldRefused = true; // the statement alone failed: the rows stay, and go on
}

} // namespace turnero::envio
