#include "db/statement.h"
#include "envio/sender.h"
#include "senderfixture.h"
#include "testfolder.h"

#include <QFile>
#include <QProcess>

namespace turnero::envio::test {
namespace {

using turnero::test::TestFolder;

struct Report
{
    int exitCode = -1;
    QString text;
    QStringList csv;
    QString err;
};

Report runReport(const QStringList& arguments, const QString& csvPath)
{
    QProcess process;
    process.start(QStringLiteral(TURNERO_INFORME_PROGRAM), arguments + QStringList{QStringLiteral("--csv"), csvPath});
    Report report;
    if (!process.waitForFinished(120'000))
        return report;
    report.exitCode = process.exitCode();
    report.text = QString::fromUtf8(process.readAllStandardOutput());
    report.err = QString::fromUtf8(process.readAllStandardError());
    QFile csv(csvPath);
    if (csv.open(QIODevice::ReadOnly))
        report.csv = QString::fromUtf8(csv.readAll()).split(QStringLiteral("\r\n"));
    QFile::remove(csvPath);
    return report;
}

// The figures of a CSV without the two rows about lines of a file (errors, out of the period), which the
// database, holding only records, does not have.
QStringList figures(QStringList csv)
{
    csv.removeIf([](const QString& row) {
        return row.startsWith(QStringLiteral("Líneas con errores;")) ||
               row.startsWith(QStringLiteral("Fuera del período;"));
    });
    return csv;
}

// The report from the database equals the report from the union of the same logs read as files: two
// kiosks, three sites, malformed lines, over more than a year; whole, by period, and for one site.
TEST_F(SenderTest, ReportFromTheDatabaseEqualsTheReportFromTheFiles)
{
    // This test owns the whole table: the report counts every kiosk in it.
    adminSql(QStringLiteral("DELETE FROM visitas; UPDATE envios SET linea = 0, posicion = 0, resumen = NULL, "
                            "archivo = NULL"));

    TestFolder folder;
    Log first;
    first.addRecords(3000, "Zorodu", 1, QDate(2018, 11, 5));
    first.addBadLine("3001,5/11/2018,9:05,Television,Zorodu");
    first.addRecords(500, "Centro", 2, QDate(2019, 2, 1));
    Log second;
    second.addRecords(2500, "Zorodu", 3, QDate(2019, 1, 10));
    second.addBadLine("1,29/2/2019,9:05,Radio,Zorodu");
    second.addRecords(700, "Norte 2", 4, QDate(2019, 6, 1));
    folder.write(QStringLiteral("uno.txt"), first.bytes);
    folder.write(QStringLiteral("dos.txt"), second.bytes);
    folder.write(QStringLiteral("union.txt"), first.bytes + second.bytes);
    forgetKiosk(*connection, "kiosco-uno");
    forgetKiosk(*connection, "kiosco-dos");
    ASSERT_EQ(runSender(folder.file(QStringLiteral("uno.txt")), "kiosco-uno").exitCode, 0);
    ASSERT_EQ(runSender(folder.file(QStringLiteral("dos.txt")), "kiosco-dos").exitCode, 0);

    const QString csv = folder.file(QStringLiteral("r.csv"));
    const QString files = folder.file(QStringLiteral("union.txt"));
    const QStringList periods[] = {
        {},
        {QStringLiteral("--desde"), QStringLiteral("1/2/2019"), QStringLiteral("--hasta"), QStringLiteral("15/6/2019")},
    };
    for (const QStringList& period : periods) {
        const Report fromFiles = runReport(QStringList{files} + period, csv);
        const Report fromBase = runReport(QStringList{QStringLiteral("--base")} + period, csv);
        ASSERT_EQ(fromFiles.exitCode, 0) << fromFiles.err.toStdString();
        ASSERT_EQ(fromBase.exitCode, 0) << fromBase.err.toStdString();
        EXPECT_GT(fromFiles.csv.size(), 150);
        EXPECT_EQ(figures(fromBase.csv), figures(fromFiles.csv)) << period.join(QLatin1Char(' ')).toStdString();
        // The text too, from its first figure to the end of the per-site sections.
        const auto body = [](const QString& text) {
            const qsizetype from = text.indexOf(QStringLiteral("Turnos:"));
            qsizetype to = text.indexOf(QStringLiteral("\n\nRegistros"), from);
            if (to < 0)
                to = text.indexOf(QStringLiteral("\n\nLíneas"), from);
            return text.mid(from, to - from);
        };
        EXPECT_EQ(body(fromBase.text), body(fromFiles.text));
        EXPECT_TRUE(fromBase.text.contains(QStringLiteral("Respuestas por mes")));
    }

    // One site: its section of the files' report is the whole of the database's.
    const Report fromFiles = runReport({files}, csv);
    const Report centro = runReport({QStringLiteral("--base"), QStringLiteral("--local"), QStringLiteral("Centro")}, csv);
    ASSERT_EQ(centro.exitCode, 0) << centro.err.toStdString();
    QStringList expected;
    for (const QString& row : fromFiles.csv) {
        if (row.section(QLatin1Char(';'), 1, 1) == QLatin1String("Centro") && !row.startsWith(QStringLiteral("Total;")))
            expected << QString(row).replace(QStringLiteral(";Centro;"), QStringLiteral(";Todos;"));
    }
    QStringList got = figures(centro.csv);
    got.removeIf([](const QString& row) {
        return row.startsWith(QStringLiteral("Total;")) || row.startsWith(QStringLiteral("Sección;")) || row.isEmpty();
    });
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_EQ(got, expected);
    const QStringList total = centro.csv.filter(QStringLiteral("Total;"));
    ASSERT_EQ(total.size(), 1);
    EXPECT_TRUE(total[0].startsWith(QStringLiteral("Total;Todos;del 1/2/2019 al "))) << total[0].toStdString();
    EXPECT_TRUE(total[0].endsWith(QStringLiteral(";500;100,0"))) << total[0].toStdString();
}

} // namespace
} // namespace turnero::envio::test
