#include "csvexport.h"

#include "outputfile.h"
#include "report.h"
#include "visibletext.h"

namespace turnero::informe {

namespace {

class CsvWriter
{
public:
    // Holds a reference, not a copy: every row lands straight in the string that csvBytes returns.
    explicit CsvWriter(QString& out) : m_out(out) {}

    void row(const QString& section, const QString& site, const QString& item, const QString& tickets,
             const QString& percent)
    {
        // Fields go in as given, with ';' between them and CR LF after each row.
        m_out += section + QLatin1Char(';') + site + QLatin1Char(';') + item + QLatin1Char(';') + tickets +
                 QLatin1Char(';') + percent + QStringLiteral("\r\n");
    }

    // Percentages are of `total`; with no tickets they stay empty rather than dividing by zero.
    void counted(const QString& section, const QString& site, const QString& item, std::uint64_t count,
                 std::uint64_t total)
    {
        row(section, site, item, QString::number(count),
            total == 0 ? QString() : percentNumber(count, total));
    }

private:
    QString& m_out;
};

void writeBreakdown(CsvWriter& csv, const Breakdown& breakdown, const QString& site, std::uint64_t allTotal,
                    bool whole = true)
{
    const std::uint64_t total = breakdown.total;
    const QString period = total == 0
                               ? QStringLiteral("sin turnos")
                               : QStringLiteral("del %1 al %2")
                                     .arg(dateText(breakdown.firstDate()), dateText(breakdown.lastDate()));
    // The Total row's percentage is of allTotal, so it reads as a site's share of all tickets.
    // Every other row is of the breakdown's own total.
    csv.counted(QStringLiteral("Total"), site, period, total, allTotal);
    // With whole false, as for the sites past kSitesInFull, only the Total row is written.
    if (!whole)
        return;
    for (const Answer answer : breakdown.ranking())
        csv.counted(QStringLiteral("Respuesta"), site, answerCaption(answer),
                    breakdown.answers[static_cast<std::size_t>(answer)], total);
    for (const auto& [month, tickets] : breakdown.months)
        csv.counted(QStringLiteral("Mes"), site, monthText(month / 100, month % 100), tickets, total);
    // The percentage of an answer in a month is of that month's tickets: how the mix changes.
    for (const auto& [month, answers] : breakdown.answerMonths) {
        std::uint64_t monthTotal = 0;
        for (const std::uint64_t tickets : answers)
            monthTotal += tickets;
        // Every answer is written for every month, zeros included, so each month has the same
        // rows. A month whose answers sum to zero gets empty percentages.
        for (std::size_t i = 0; i < kAnswerCount; ++i)
            csv.counted(QStringLiteral("Respuesta por mes"), site,
                        monthText(month / 100, month % 100) + QStringLiteral(": ") +
                            answerCaption(static_cast<Answer>(i)),
                        answers[i], monthTotal);
    }
    // All 7 weekdays and all 24 hours are written, zeros included, so the rows are the same for
    // every site.
    for (int day = 0; day < 7; ++day)
        csv.counted(QStringLiteral("Día de la semana"), site, weekdayName(day),
                    breakdown.weekdays[static_cast<std::size_t>(day)], total);
    for (int hour = 0; hour < 24; ++hour)
        csv.counted(QStringLiteral("Hora"), site, QStringLiteral("%1 h").arg(hour),
                    breakdown.hours[static_cast<std::size_t>(hour)], total);
    for (const auto& [date, tickets] : breakdown.days)
        csv.counted(QStringLiteral("Día"), site, dateText(date), tickets, total);
}

} // namespace

QByteArray csvBytes(const Summary& summary)
{
    QString out;
    CsvWriter csv(out);
    csv.row(QStringLiteral("Sección"), QStringLiteral("Local"), QStringLiteral("Concepto"),
            QStringLiteral("Turnos"), QStringLiteral("Porcentaje"));
    // The all-sites block uses its own total as allTotal, so its Total percentage is of itself.
    writeBreakdown(csv, summary.all, QStringLiteral("Todos"), summary.all.total);
    // Every site keeps its total and period; only the first kSitesInFull their whole figures, so that the
    // file of a database with thousands of sites stays one a spreadsheet opens.
    if (summary.sites.size() > 1) {
        for (std::size_t i = 0; i < summary.sites.size(); ++i) {
            const Breakdown& site = summary.sites[i];
            // Sites are taken in the summary's order, so the first kSitesInFull of them get their
            // whole figures.
            writeBreakdown(csv, site, visibleText(site.site), summary.all.total, i < kSitesInFull);
        }
    }
    // The label follows the source: "filas" for the database, "líneas" for a log.
    csv.row(summary.fromDatabase ? QStringLiteral("Filas con errores") : QStringLiteral("Líneas con errores"),
            QString(), QString(), QString::number(summary.badLineCount), QString());
    csv.row(QStringLiteral("Fuera del período"), QString(), QString(), QString::number(summary.outOfPeriod),
            QString());
    // From the database: each kiosk's rows, and those dated after tomorrow by the server's clock (counted
    // nowhere else), by kiosk.
    for (const KioskRows& kiosk : summary.kiosks)
        csv.row(QStringLiteral("Visitas por kiosco"), QString(), kioskNameText(kiosk.kiosk),
                QString::number(kiosk.sent), QString());
    if (summary.fromDatabase) {
        csv.row(QStringLiteral("Fecha futura"), QString(), QString(), QString::number(summary.future),
                QString());
        for (const KioskRows& kiosk : summary.kiosks) {
            // Only kiosks with future rows get a per-kiosk row; the total row above is always
            // written for the database.
            if (kiosk.future > 0)
                csv.row(QStringLiteral("Fecha futura"), QString(), kioskNameText(kiosk.kiosk),
                        QString::number(kiosk.future), QString());
        }
    }
    // The byte order mark comes first, before the UTF-8 text.
    return QByteArray("\xEF\xBB\xBF") + out.toUtf8();
}

void writeCsv(const QString& path, const Summary& summary)
{
    writeOutputFile(path, csvBytes(summary), QStringLiteral("el archivo CSV"));
}

} // namespace turnero::informe
