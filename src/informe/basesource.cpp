#include "basesource.h"

#include "db/statement.h"

namespace turnero::informe {

namespace {

// A date the options parser accepted, as SQL's 'YYYY-MM-DD': only digits and '-'.
QByteArray sqlDate(DateKey key)
{
    return "'" + QByteArray::number(keyYear(key)).rightJustified(4, '0') + '-' +
           QByteArray::number(keyMonth(key)).rightJustified(2, '0') + '-' +
           QByteArray::number(keyDay(key)).rightJustified(2, '0') + "'";
}

} // namespace

void readDatabase(Statistics& statistics, const db::Connection& connection, DateKey from, DateKey to,
                  const QByteArray& site)
{
    const QString step = QStringLiteral("al contar las visitas");
    QByteArray sql = "SELECT local, YEAR(fecha), MONTH(fecha), DAY(fecha), hora_del_dia, respuesta + 0, COUNT(*) "
                     "FROM visitas WHERE TRUE";
    if (from != 0)
        sql += " AND fecha >= " + sqlDate(from);
    if (to != 0)
        sql += " AND fecha <= " + sqlDate(to);
    db::Statement statement(connection);
    if (!site.isEmpty()) {
        sql += " AND local = ?";
        statement.bindText(1, site);
    }
    // In the order of the table's index "informe": the server counts as it reads it.
    sql += " GROUP BY fecha, local, hora_del_dia, respuesta";
    statement.execute(sql, step);

    QByteArray label;
    while (statement.fetch(step)) {
        const auto number = [&](int column) { return statement.integer(column, step).value_or(0); };
        label = statement.text(1, step).value_or(QByteArray());
        Visit visit;
        visit.date = dateKey(int(number(2)), int(number(3)), int(number(4)));
        visit.hour = static_cast<unsigned char>(number(5));
        const std::int64_t answer = number(6);
        const std::int64_t count = number(7);
        // A row the sender could not have written (someone edited the table by hand) is left out.
        if (answer < 1 || answer > std::int64_t(kAnswerCount) || visit.hour > 23 || count <= 0 ||
            !isValidDate(keyYear(visit.date), keyMonth(visit.date), keyDay(visit.date)))
            continue;
        visit.answer = static_cast<Answer>(answer - 1);
        visit.site = label.constData();
        visit.siteLength = static_cast<std::size_t>(label.size());
        statistics.addVisits(visit, static_cast<std::uint64_t>(count));
    }
}

} // namespace turnero::informe
