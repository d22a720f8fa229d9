#include "basesource.h"

#include "db/class1.h"
#include "db/statement.h"

#include <QByteArrayList>
#include <algorithm>
#include <map>
#include <numeric>
#include <utility>

namespace turnero::informe {

namespace {

constexpr std::size_t kDayColumns = 32; // d00 .. d31: the day of the month as stored, 0 included
constexpr std::size_t kHourColumns = 24;

// One row of visitas_resumen: a site's month, as the server counted it.
struct MonthRow
{
    int year = 0;
    int month = 0;
    std::int64_t visits = 0;
    std::int64_t badHour = 0;
    std::int64_t badAnswer = 0;
    std::array<std::int64_t, kDayColumns> days{};
    std::array<std::int64_t, kHourColumns> hours{};
    std::array<std::int64_t, kAnswerCount> answers{};
};

// The summary's counts in the order parseCounts reads them, as a few texts of integers separated by
// spaces: five columns to fetch per row instead of sixty-five. Each text holds at most 16 integers (at
// most 11 characters each), so it stays within what Statement::text reads in one go (256 bytes).
constexpr int kCountTexts = 5;

// The summary's count columns, as visitas_resumen and the view visitas_cuentas name them.
QByteArrayList countNames()
{
    QByteArrayList names = {"visitas", "hora_invalida", "respuesta_invalida"};
    for (std::size_t day = 0; day < kDayColumns; ++day)
        names << "d" + QByteArray::number(int(day)).rightJustified(2, '0');
    for (std::size_t hour = 0; hour < kHourColumns; ++hour)
        names << "h" + QByteArray::number(int(hour)).rightJustified(2, '0');
    for (std::size_t answer = 1; answer <= kAnswerCount; ++answer)
        names << "r" + QByteArray::number(int(answer));
    return names;
}

QByteArray summaryColumns()
{
    const QByteArrayList names = QByteArrayList{"anio", "mes"} + countNames();
    // 5 + 16 + 16 + 16 + 14 names.
    const int ends[kCountTexts] = {5, 21, 37, 53, int(names.size())};
    QByteArray columns;
    int from = 0;
    for (const int end : ends) {
        columns += ", CONCAT_WS(' ', " + names.mid(from, end - from).join(", ") + ")";
        from = end;
    }
    return columns;
}

bool isHex(const QByteArray& text)
{
    return !text.isEmpty() && text.size() % 2 == 0 && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
    });
}

// Where the summary stops for each kiosk: its rows above its mark (all of them when it has none) are not
// in it yet. The kiosks are those with a mark or a resume point (every sender keeps one): a few rows each,
// never the visits themselves.
QByteArray rowsAboveMarks(const db::Connection& connection, const QString& step)
{
    db::Statement statement(connection);
    statement.execute(
        "SELECT HEX(k.kiosco), IFNULL(m.linea, 0) FROM (SELECT kiosco FROM resumen_marcas UNION "
        "SELECT kiosco FROM envios) AS k LEFT JOIN resumen_marcas AS m ON m.kiosco = k.kiosco",
        step);
    const QByteArray counts = countNames().join(", ");
    QByteArray parts;
    while (statement.fetch(step)) {
        const QByteArray kiosk = statement.text(1, step).value_or(QByteArray());
        const std::int64_t mark = statement.integer(2, step).value_or(0);
        if (!isHex(kiosk) || mark < 0)
            continue; // not what the query above gives: nothing of it reaches the statement
        // A range of the primary key (kiosco, linea): only the rows not summarised yet are read.
        parts += " UNION ALL SELECT kiosco, local, anio, mes, " + counts +
                 " FROM visitas_cuentas WHERE kiosco = x'" + kiosk + "' AND linea > " +
                 QByteArray::number(mark);
    }
    return parts;
}

// The counts as one text of integers separated by spaces. False when the text is not exactly that.
bool parseCounts(const QByteArray& text, MonthRow& row)
{
    std::array<std::int64_t*, 5 + kDayColumns + kHourColumns + kAnswerCount> slots{};
    std::int64_t year = 0;
    std::int64_t month = 0;
    std::size_t at = 0;
    slots[at++] = &year;
    slots[at++] = &month;
    slots[at++] = &row.visits;
    slots[at++] = &row.badHour;
    slots[at++] = &row.badAnswer;
    for (auto& count : row.days)
        slots[at++] = &count;
    for (auto& count : row.hours)
        slots[at++] = &count;
    for (auto& count : row.answers)
        slots[at++] = &count;

    const char* p = text.constData();
    const char* const end = p + text.size();
    for (std::size_t i = 0; i < slots.size(); ++i) {
        if (i > 0 && (p == end || *p++ != ' '))
            return false;
        const bool negative = p < end && *p == '-';
        p += negative ? 1 : 0;
        if (p == end || *p < '0' || *p > '9')
            return false;
        std::int64_t value = 0;
        for (int digits = 0; p < end && *p >= '0' && *p <= '9'; ++p) {
            if (++digits > 18)
                return false;
            value = value * 10 + (*p - '0');
        }
        *slots[i] = negative ? -value : value;
    }
    if (p != end || year < -99999 || year > 99999 || month < -999 || month > 999)
        return false;
    row.year = int(year);
    row.month = int(month);
    return true;
}

template <typename Array> std::int64_t sumOf(const Array& values)
{
    return std::accumulate(values.begin(), values.end(), std::int64_t{0});
}

class DatabaseReader
{
public:
    // `lastTrusted`: the last date a visit may have, the day after the server's date; later ones are a
    // kiosk's wrong clock (or rows written by hand), and never counted.
    DatabaseReader(Statistics& statistics, const db::Connection& connection, DateKey from, DateKey to,
                   DateKey lastTrusted)
        : m_statistics(statistics), m_connection(connection), m_from(from), m_to(to),
          m_lastTrusted(lastTrusted)
    {
    }

    // Counts one kiosk's month of one site from its summary row, or from its rows when the summary alone
    // cannot say which of them to leave out.
    void month(const QByteArray& kiosk, const QByteArray& site, const MonthRow& row)
    {
        const std::int64_t good = sumOf(row.days);
        const bool consistent =
            row.visits >= 0 && row.badHour >= 0 && row.badAnswer >= 0 &&
            std::all_of(row.days.begin(), row.days.end(), [](auto n) { return n >= 0; }) &&
            std::all_of(row.hours.begin(), row.hours.end(), [](auto n) { return n >= 0; }) &&
            std::all_of(row.answers.begin(), row.answers.end(), [](auto n) { return n >= 0; }) &&
            sumOf(row.hours) == good && sumOf(row.answers) == good &&
            row.visits == good + row.badHour + row.badAnswer;
        if (!consistent) {
            // Someone wrote the summary by hand: the rows say what is true.
            recount(kiosk, site, row.year, row.month, true);
            return;
        }
        m_statistics.addKioskRows(kiosk, std::uint64_t(row.visits));
        if (row.visits == 0)
            return; // every visit of that month was deleted
        const QString when = monthText(row.year, row.month);
        if (row.year < 1 || row.year > 9999 || row.month < 1 || row.month > 12) {
            m_statistics.addBadRows(LineError::Date, std::uint64_t(row.visits), site, when);
            return;
        }

        // A day that is not a real date, or a month cut by the period: only the rows can tell which hours
        // and answers go with which day.
        const int lastDay = daysInMonth(row.year, row.month);
        bool inPeriod = false;
        bool outOfPeriod = false;
        bool future = false;
        bool trusted = false;
        for (int day = 0; day < int(kDayColumns); ++day) {
            if (row.days[std::size_t(day)] == 0)
                continue;
            if (day < 1 || day > lastDay) {
                recount(kiosk, site, row.year, row.month, false);
                return;
            }
            const DateKey date = dateKey(row.year, row.month, day);
            (date > m_lastTrusted ? future : trusted) = true;
            (isInPeriod(date) ? inPeriod : outOfPeriod) = true;
        }
        if ((inPeriod && outOfPeriod) || (future && trusted)) {
            recount(kiosk, site, row.year, row.month, false);
            return;
        }

        m_statistics.addBadRows(LineError::Time, std::uint64_t(row.badHour), site, when);
        m_statistics.addBadRows(LineError::Answer, std::uint64_t(row.badAnswer), site, when);
        if (!isValidSiteLabel(site.constData(), std::size_t(site.size()))) {
            m_statistics.addBadRows(LineError::Site, std::uint64_t(good), site, when);
            return;
        }
        if (future) {
            m_statistics.addFutureRows(kiosk, std::uint64_t(good));
            return;
        }
        if (!inPeriod) {
            m_statistics.addOutOfPeriodRows(std::uint64_t(good));
            return;
        }
        const char* const label = site.constData();
        const auto length = std::size_t(site.size());
        for (int day = 1; day <= lastDay; ++day) {
            if (const auto count = row.days[std::size_t(day)]; count > 0)
                m_statistics.addDayCount(label, length, dateKey(row.year, row.month, day),
                                         std::uint64_t(count));
        }
        for (int hour = 0; hour < int(kHourColumns); ++hour) {
            if (const auto count = row.hours[std::size_t(hour)]; count > 0)
                m_statistics.addHourCount(label, length, hour, std::uint64_t(count));
        }
        for (std::size_t answer = 0; answer < kAnswerCount; ++answer) {
            if (const auto count = row.answers[answer]; count > 0)
                m_statistics.addAnswerMonthCount(label, length, row.year * 100 + row.month,
                                                 static_cast<Answer>(answer), std::uint64_t(count));
        }
    }

private:
    bool isInPeriod(DateKey date) const
    {
        return (m_from == 0 || date >= m_from) && (m_to == 0 || date <= m_to);
    }

    // The rows of one kiosk's month of one site, grouped by the server by day, hour and answer, each group
    // judged by the same rules as a line of the log: date, then time, then answer, then site; then its date
    // against the server's.
    // `countSent`: the kiosk's rows were not counted from its summary row already.
    void recount(const QByteArray& kiosk, const QByteArray& site, int year, int month, bool countSent)
    {
        const std::int64_t first = std::int64_t(year) * 10000 + std::int64_t(month) * 100;
        const QString step = QStringLiteral("al contar las visitas");
        db::Statement statement(m_connection);
        statement.bindText(1, site);
        statement.bindText(2, kiosk);
        // The bounds are numbers this program made; a DATE compares with them as yyyymmdd, in any sql_mode,
        // invalid dates included.
        statement.execute(
            "SELECT fecha + 0, FLOOR(TIME_TO_SEC(hora) / 3600), respuesta + 0, COUNT(*) FROM visitas "
            "WHERE local = ? AND kiosco = ? AND fecha BETWEEN " +
                QByteArray::number(first) + " AND " + QByteArray::number(first + 31) + " GROUP BY 1, 2, 3",
            step);
        const bool goodSite = isValidSiteLabel(site.constData(), std::size_t(site.size()));
        std::map<std::pair<LineError, std::int64_t>, std::uint64_t> bad; // (reason, yyyymmdd): rows
        while (statement.fetch(step)) {
            const std::int64_t date = statement.integer(1, step).value_or(-1);
            const std::int64_t hour = statement.integer(2, step).value_or(-1);
            const std::int64_t answer = statement.integer(3, step).value_or(-1);
            const std::int64_t count = statement.integer(4, step).value_or(0);
            if (count <= 0 || date < first || date > first + 31)
                continue;
            if (countSent)
                m_statistics.addKioskRows(kiosk, std::uint64_t(count));
            const int day = int(date - first);
            LineError error = LineError::None;
            if (!isValidDate(year, month, day))
                error = LineError::Date;
            else if (hour < 0 || hour > 23)
                error = LineError::Time;
            else if (answer < 1 || answer > std::int64_t(kAnswerCount))
                error = LineError::Answer;
            else if (!goodSite)
                error = LineError::Site;
            if (error != LineError::None) {
                bad[{error, date}] += std::uint64_t(count);
                continue;
            }
            const DateKey key = dateKey(year, month, day);
            if (key > m_lastTrusted) {
                m_statistics.addFutureRows(kiosk, std::uint64_t(count));
                continue;
            }
            if (!isInPeriod(key)) {
                m_statistics.addOutOfPeriodRows(std::uint64_t(count));
                continue;
            }
            m_statistics.addDayCount(site.constData(), std::size_t(site.size()), key, std::uint64_t(count));
            m_statistics.addHourCount(site.constData(), std::size_t(site.size()), int(hour),
                                      std::uint64_t(count));
            m_statistics.addAnswerMonthCount(site.constData(), std::size_t(site.size()), year * 100 + month,
                                             static_cast<Answer>(answer - 1), std::uint64_t(count));
        }
        for (const auto& [reason, rows] : bad) {
            const auto date = reason.second;
            m_statistics.addBadRows(reason.first, rows, site,
                                    QStringLiteral("%1/%2/%3").arg(date % 100).arg(month).arg(year));
        }
    }

    Statistics& m_statistics;
    const db::Connection& m_connection;
    DateKey m_from;
    DateKey m_to;
    DateKey m_lastTrusted;
};

} // namespace

std::shared_ptr<db::Connection> connectReport()
{
    const QByteArray user = qgetenv(db::kUserVariable);
    return db::connectAccount(user.isEmpty() ? QByteArray(db::kSharedAccount) : user);
}

void readDatabase(Statistics& statistics, const db::Connection& connection, DateKey from, DateKey to,
                  const QByteArray& site)
{
    statistics.keepEverySite();
    const QString step = QStringLiteral("al contar las visitas");
    // One snapshot for the summary and the rows read to check it: a send in between changes neither.
    db::setAutocommit(connection, false, step);
    struct Rollback
    {
        const db::Connection& connection;
        ~Rollback() { db::rollback(connection); }
    } rollback{connection};

    {
        db::Statement statement(connection);
        statement.execute(
            "SELECT COUNT(*) FROM information_schema.TABLES "
            "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME IN ('visitas_resumen', 'resumen_marcas', "
            "'visitas_cuentas')",
            step);
        if (!statement.fetch(step) || statement.integer(1, step).value_or(0) != 3)
            throw Failure(
                FailureCode::DbDriver,
                QStringLiteral("La base de datos \"%1\" no tiene el resumen de las visitas (visitas_resumen, "
                               "resumen_marcas, visitas_cuentas) "
                               "que lee el informe: el administrador debe ejecutar "
                               "/usr/share/turnero/visitas.sql.")
                    .arg(QLatin1String(db::kDataSource)));
    }

    // Tomorrow by the server's clock: the last day a visit may truly have.
    DateKey lastTrusted = 0;
    {
        db::Statement statement(connection);
        statement.execute("SELECT (CURDATE() + INTERVAL 1 DAY) + 0", step);
        const std::int64_t tomorrow = statement.fetch(step) ? statement.integer(1, step).value_or(0) : 0;
        lastTrusted = dateKey(int(tomorrow / 10000), int(tomorrow / 100 % 100), int(tomorrow % 100));
    }
    DatabaseReader reader(statistics, connection, from, to, lastTrusted);
    // The summary, plus each kiosk's rows above its mark, summed by kiosk, site and month.
    const bool forOneSite = !site.isEmpty();
    const QByteArray above = rowsAboveMarks(connection, step);
    QByteArrayList sums;
    for (const QByteArray& name : countNames())
        sums << "SUM(" + name + ") AS " + name;
    db::Statement statement(connection);
    if (forOneSite)
        statement.bindText(1, site);
    // A row per site and month, however many visits: what crosses the network does not grow with them.
    statement.execute("SELECT kiosco, local" + summaryColumns() + " FROM (SELECT kiosco, local, anio, mes, " +
                          sums.join(", ") + " FROM (SELECT kiosco, local, anio, mes, " +
                          countNames().join(", ") + " FROM visitas_resumen" + above + ") AS partes" +
                          (forOneSite ? QByteArray(" WHERE local = ?") : QByteArray()) +
                          " GROUP BY kiosco, local, anio, mes) AS meses ORDER BY kiosco, local, anio, mes",
                      step);
    // The recounts need their own statements, and this one must be read to its end first.
    struct KioskMonth
    {
        QByteArray kiosk;
        QByteArray label;
        MonthRow row;
    };
    std::vector<KioskMonth> rows;
    while (statement.fetch(step)) {
        QByteArray kiosk = statement.text(1, step).value_or(QByteArray());
        QByteArray label = statement.text(2, step).value_or(QByteArray());
        QByteArray counts;
        for (int column = 3; column < 3 + kCountTexts; ++column) {
            if (column > 3)
                counts += ' ';
            counts += statement.text(column, step).value_or(QByteArray());
        }
        MonthRow row;
        if (!parseCounts(counts, row))
            throw Failure(FailureCode::DbDriver,
                          QStringLiteral("La tabla visitas_resumen de la base de datos \"%1\" no tiene las "
                                         "columnas que espera el informe: el administrador debe ejecutar "
                                         "/usr/share/turnero/visitas.sql.")
                              .arg(QLatin1String(db::kDataSource)));
        rows.push_back({std::move(kiosk), std::move(label), row});
    }
    for (const KioskMonth& month : rows)
        reader.month(month.kiosk, month.label, month.row);
    // Whatever reads the connection next (the kiosks' health) starts from the same state as before.
    db::rollback(connection);
    db::setAutocommit(connection, true, step);
}

} // namespace turnero::informe
