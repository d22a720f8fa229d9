#include "kioskbase.h"

#include "db/statement.h"

#include <QDate>
#include <QTime>
#include <algorithm>

namespace turnero::informe {

namespace {

constexpr int kUsualHoursDays = 28;
constexpr int kRecentFailures = 20;

// MariaDB's DATETIME as text, "2026-12-13 08:05:12", is UTC in these tables.
QDateTime utcTime(const std::optional<QByteArray>& text)
{
    if (!text)
        return {};
    // Date and time apart: read as one, a time in the local clock's spring-forward gap would be moved.
    const QString fields = QString::fromLatin1(*text);
    const QDate date = QDate::fromString(fields.left(10), QStringLiteral("yyyy-MM-dd"));
    const QTime time = QTime::fromString(fields.mid(11, 8), QStringLiteral("HH:mm:ss"));
    return date.isValid() && time.isValid() ? QDateTime(date, time, Qt::UTC) : QDateTime();
}

bool isMissingTable(const std::vector<db::DiagRecord>& records)
{
    for (const db::DiagRecord& record : records) {
        if (record.nativeError == 1146 || record.sqlState == QLatin1String("42S02"))
            return true;
    }
    return false;
}

} // namespace

KioskHealth readKioskHealth(const db::Connection& connection)
{
    KioskHealth health;
    const QString step = QStringLiteral("al leer el estado de los kioscos");
    {
        db::Statement statement(connection);
        statement.execute("SELECT DATE_FORMAT(UTC_TIMESTAMP(), '%Y-%m-%d %H:%i:%s')", step);
        if (statement.fetch(step))
            health.now = utcTime(statement.text(1, step));
        if (!health.now.isValid())
            health.now = QDateTime::currentDateTimeUtc();
    }

    // Both tables came in together; a query that fails on either tells the owner why the table is empty.
    const auto failed = [&](db::Statement& statement) {
        const std::vector<db::DiagRecord> records = statement.diagnostics();
        if (isMissingTable(records)) {
            health.status = KioskHealth::Status::TablesMissing;
            health.problem =
                QStringLiteral("La base de datos no tiene todavía las tablas «kioscos» y «fallas»: "
                               "los kioscos envían su estado desde la versión que las crea "
                               "(ver visitas.sql).");
        } else {
            health.status = KioskHealth::Status::Unreadable;
            health.problem = db::statementFailure(step, records).message();
        }
        health.kiosks.clear();
        return health;
    };

    {
        // The clock's column came later: a table without it (error 1054) is read without it.
        const QByteArray columns =
            "SELECT kiosco, visto, inicio, ultimo_ticket, impresora, estado_impresora, "
            "impresora_detenida, papel, falla_numero, falla_texto, falla_hora, version";
        db::Statement statement(connection);
        bool withClock = statement.tryExecute(columns + ", reloj_desfase FROM kioscos ORDER BY kiosco");
        if (!withClock) {
            const auto records = statement.diagnostics();
            if (std::none_of(records.begin(), records.end(),
                             [](const auto& r) { return r.nativeError == 1054; }) ||
                !statement.tryExecute(columns + " FROM kioscos ORDER BY kiosco"))
                return failed(statement);
        }
        // Each column is read once, left to right, as SQLGetData wants.
        while (statement.fetch(step)) {
            KioskState kiosk;
            kiosk.name = statement.text(1, step).value_or(QByteArray());
            kiosk.seen = utcTime(statement.text(2, step));
            kiosk.started = utcTime(statement.text(3, step));
            kiosk.lastTicket = utcTime(statement.text(4, step));
            kiosk.printer = statement.text(5, step).value_or(QByteArray());
            kiosk.reasons = statement.text(6, step).value_or(QByteArray());
            kiosk.stopped = statement.integer(7, step).value_or(0) != 0;
            kiosk.paper = statement.text(8, step).value_or(QByteArray("desconocido"));
            kiosk.failureNumber = statement.integer(9, step);
            kiosk.failureText = statement.text(10, step).value_or(QByteArray());
            kiosk.failureTime = utcTime(statement.text(11, step));
            kiosk.version = statement.text(12, step).value_or(QByteArray());
            if (withClock)
                kiosk.clockOffset = statement.integer(13, step);
            health.kiosks.push_back(std::move(kiosk));
        }
    }
    // The last few failures of each kiosk (the highest lines: the last it sent), by the server's time of
    // receipt, which no kiosk writes: a kiosk whose clock says 9999 cannot push the others' off the list,
    // nor fill it. A few rows of the key per kiosk, however many lines the table holds.
    for (const KioskState& kiosk : health.kiosks) {
        db::Statement statement(connection);
        statement.bindText(1, kiosk.name);
        const QByteArray tail = " FROM fallas WHERE kiosco = ? ORDER BY linea DESC LIMIT " +
                                QByteArray::number(kFailuresPerKiosk);
        // Before `recibida`, a line's own time stood for it, if not later than now.
        if (!statement.tryExecute(
                "SELECT hora, numero, texto, IFNULL(recibida, LEAST(hora, UTC_TIMESTAMP()))" + tail) &&
            !statement.tryExecute("SELECT hora, numero, texto, LEAST(hora, UTC_TIMESTAMP())" + tail))
            return failed(statement);
        while (statement.fetch(step)) {
            KioskFailure failure;
            failure.kiosk = kiosk.name;
            failure.kioskTime = utcTime(statement.text(1, step));
            failure.number = statement.integer(2, step).value_or(0);
            failure.text = statement.text(3, step).value_or(QByteArray());
            failure.time = utcTime(statement.text(4, step));
            health.recentFailures.push_back(std::move(failure));
        }
    }
    std::stable_sort(health.recentFailures.begin(), health.recentFailures.end(),
                     [](const KioskFailure& a, const KioskFailure& b) {
                         return a.time != b.time ? a.time > b.time : a.kiosk < b.kiosk;
                     });
    if (health.recentFailures.size() > std::size_t(kRecentFailures))
        health.recentFailures.resize(std::size_t(kRecentFailures));

    // Usual hours: the hours of the week with visits in the last four weeks. The log's dates and times are
    // the shop's local ones, as is the first day counted. A date built here holds only digits and '-'.
    const QDate first = health.now.toLocalTime().date().addDays(-kUsualHoursDays);
    {
        db::Statement statement(connection);
        const QByteArray sql =
            "SELECT kiosco, WEEKDAY(fecha), hora_del_dia, COUNT(*) FROM visitas WHERE fecha >= '" +
            first.toString(Qt::ISODate).toLatin1() + "' GROUP BY kiosco, WEEKDAY(fecha), hora_del_dia";
        // No visits table yet: no usual hours, and silence is not judged.
        if (statement.tryExecute(sql)) {
            while (statement.fetch(step)) {
                const QByteArray name = statement.text(1, step).value_or(QByteArray());
                const std::int64_t day = statement.integer(2, step).value_or(-1);
                const std::int64_t hour = statement.integer(3, step).value_or(-1);
                const std::int64_t count = statement.integer(4, step).value_or(0);
                if (day < 0 || day > 6 || hour < 0 || hour > 23 || count <= 0)
                    continue;
                for (KioskState& kiosk : health.kiosks) {
                    if (kiosk.name == name)
                        kiosk.usualHours.set(static_cast<std::size_t>(day * 24 + hour));
                }
            }
        }
    }
    assessKiosks(health);
    return health;
}

} // namespace turnero::informe
