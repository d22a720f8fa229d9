#include "basesource.h"

#include "db/class1.h"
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

std::shared_ptr<db::Connection> connectReport()
{
    const QByteArray user = qgetenv(db::kUserVariable);
    return db::connectAccount(user.isEmpty() ? QByteArray(db::kSharedAccount) : user);
}

void readDatabase(Statistics& statistics, const db::Connection& connection, DateKey from, DateKey to,
                  const QByteArray& site)
{
    QByteArray where = " FROM visitas WHERE TRUE";
    if (from != 0)
        where += " AND fecha >= " + sqlDate(from);
    if (to != 0)
        where += " AND fecha <= " + sqlDate(to);
    if (!site.isEmpty())
        where += " AND local = ?";

    // One query per figure, each grouped by the server: what comes back grows with the days, the hours
    // and the months, never with the tickets.
    const QString step = QStringLiteral("al contar las visitas");
    const auto query = [&](const QByteArray& sql, const auto& row) {
        db::Statement statement(connection);
        if (!site.isEmpty())
            statement.bindText(1, site);
        statement.execute(sql, step);
        QByteArray label;
        // Each column is read once, left to right, as SQLGetData wants.
        while (statement.fetch(step)) {
            label = statement.text(1, step).value_or(QByteArray());
            const auto number = [&](int column) { return statement.integer(column, step).value_or(0); };
            row(label, number);
        }
    };
    // Rows the sender could not have written (someone edited the table by hand) are left out.
    const auto valid = [](std::int64_t count) { return count > 0; };

    // In the order of the index "informe" (fecha, local, ...): the server counts as it reads.
    query("SELECT local, YEAR(fecha), MONTH(fecha), DAY(fecha), COUNT(*)" + where + " GROUP BY fecha, local",
          [&](const QByteArray& label, const auto& number) {
              const int year = int(number(2)), month = int(number(3)), day = int(number(4));
              const std::int64_t count = number(5);
              if (valid(count) && isValidDate(year, month, day))
                  statistics.addDayCount(label.constData(), std::size_t(label.size()), dateKey(year, month, day),
                                         std::uint64_t(count));
          });
    query("SELECT local, hora_del_dia, COUNT(*)" + where + " GROUP BY local, hora_del_dia",
          [&](const QByteArray& label, const auto& number) {
              const std::int64_t hour = number(2);
              const std::int64_t count = number(3);
              if (valid(count) && hour >= 0 && hour <= 23)
                  statistics.addHourCount(label.constData(), std::size_t(label.size()), int(hour),
                                          std::uint64_t(count));
          });
    query("SELECT local, YEAR(fecha) * 100 + MONTH(fecha), respuesta + 0, COUNT(*)" + where +
              " GROUP BY local, YEAR(fecha), MONTH(fecha), respuesta",
          [&](const QByteArray& label, const auto& number) {
              const std::int64_t month = number(2);
              const std::int64_t answer = number(3);
              const std::int64_t count = number(4);
              if (valid(count) && answer >= 1 && answer <= std::int64_t(kAnswerCount))
                  statistics.addAnswerMonthCount(label.constData(), std::size_t(label.size()), int(month),
                                                 static_cast<Answer>(answer - 1), std::uint64_t(count));
          });
}

} // namespace turnero::informe
