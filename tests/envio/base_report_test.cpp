#include "db/statement.h"
#include "envio/sender.h"
#include "senderfixture.h"
#include "testfolder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <chrono>
#include <csignal>
#include <memory>
#include <random>
#include <thread>
#include <utility>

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
    process.start(QStringLiteral(TURNERO_INFORME_PROGRAM),
                  arguments + QStringList{QStringLiteral("--csv"), csvPath});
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
               row.startsWith(QStringLiteral("Filas con errores;")) ||
               row.startsWith(QStringLiteral("Fuera del período;")) ||
               row.startsWith(QStringLiteral("Visitas por kiosco;")) ||
               row.startsWith(QStringLiteral("Fecha futura;"));
    });
    return csv;
}

// Starts a test that owns the whole table (the report counts every kiosk in it): no rows, no resume
// points, an empty summary.
void emptyTables()
{
    adminSql(QStringLiteral("DELETE FROM visitas; UPDATE envios SET linea = 0, posicion = 0, resumen = NULL, "
                            "archivo = NULL; CALL turnero_rehacer_resumen();"));
}

// The report from the database equals the report from the union of the same logs read as files: two
// kiosks, three sites, malformed lines, over more than a year; whole, by period, and for one site.
TEST_F(SenderTest, ReportFromTheDatabaseEqualsTheReportFromTheFiles)
{
    // This test owns the whole table: the report counts every kiosk in it.
    emptyTables();

    TestFolder folder;
    // Each kiosk writes the one site its account is bound to; two of them share "Zorodu".
    struct Kiosk
    {
        QByteArray name;
        QByteArray site;
        Log log;
    };
    Kiosk kiosks[] = {{"kiosco-uno", "Zorodu", {}},
                      {"kiosco-dos", "Zorodu", {}},
                      {"kiosco-centro", "Centro", {}},
                      {"kiosco-norte", "Norte 2", {}}};
    kiosks[0].log.addRecords(3000, "Zorodu", 1, QDate(2018, 11, 5));
    kiosks[0].log.addBadLine("3001,5/11/2018,9:05,Television,Zorodu");
    kiosks[1].log.addRecords(2500, "Zorodu", 3, QDate(2019, 1, 10));
    kiosks[1].log.addBadLine("1,29/2/2019,9:05,Radio,Zorodu");
    kiosks[2].log.addRecords(500, "Centro", 2, QDate(2019, 2, 1));
    kiosks[3].log.addRecords(700, "Norte 2", 4, QDate(2019, 6, 1));
    QByteArray all;
    for (Kiosk& kiosk : kiosks) {
        const QString name = QString::fromLatin1(kiosk.name) + QStringLiteral(".txt");
        folder.write(name, kiosk.log.bytes);
        all += kiosk.log.bytes;
        forgetKiosk(*connection, kiosk.name, kiosk.site);
        ASSERT_EQ(runSender(folder.file(name), kiosk.name).exitCode, 0) << kiosk.name.constData();
    }
    folder.write(QStringLiteral("union.txt"), all);

    const QString csv = folder.file(QStringLiteral("r.csv"));
    const QString files = folder.file(QStringLiteral("union.txt"));
    const QStringList periods[] = {
        {},
        {QStringLiteral("--desde"), QStringLiteral("1/2/2019"), QStringLiteral("--hasta"),
         QStringLiteral("15/6/2019")},
    };
    for (const QStringList& period : periods) {
        const Report fromFiles = runReport(QStringList{files} + period, csv);
        const Report fromBase = runReport(QStringList{QStringLiteral("--base")} + period, csv);
        ASSERT_EQ(fromFiles.exitCode, 0) << fromFiles.err.toStdString();
        ASSERT_EQ(fromBase.exitCode, 0) << fromBase.err.toStdString();
        EXPECT_GT(fromFiles.csv.size(), 150);
        EXPECT_EQ(figures(fromBase.csv), figures(fromFiles.csv))
            << period.join(QLatin1Char(' ')).toStdString();
        // The text too, from its first figure to the end of the per-site sections.
        const auto body = [](const QString& text) {
            const qsizetype from = text.indexOf(QStringLiteral("Turnos:"));
            qsizetype to = text.indexOf(QStringLiteral("\n\nRegistros"), from);
            if (to < 0)
                to = text.indexOf(QStringLiteral("\n\nLíneas"), from);
            if (to < 0)
                to = text.indexOf(QStringLiteral("\n\nFilas"), from);
            return text.mid(from, to - from);
        };
        EXPECT_EQ(body(fromBase.text), body(fromFiles.text));
        EXPECT_TRUE(fromBase.text.contains(QStringLiteral("Respuestas por mes")));
    }

    // One site: its section of the files' report is the whole of the database's.
    const Report fromFiles = runReport({files}, csv);
    const Report centro =
        runReport({QStringLiteral("--base"), QStringLiteral("--local"), QStringLiteral("Centro")}, csv);
    ASSERT_EQ(centro.exitCode, 0) << centro.err.toStdString();
    QStringList expected;
    for (const QString& row : fromFiles.csv) {
        if (row.section(QLatin1Char(';'), 1, 1) == QLatin1String("Centro") &&
            !row.startsWith(QStringLiteral("Total;")))
            expected << QString(row).replace(QStringLiteral(";Centro;"), QStringLiteral(";Todos;"));
    }
    QStringList got = figures(centro.csv);
    got.removeIf([](const QString& row) {
        return row.startsWith(QStringLiteral("Total;")) || row.startsWith(QStringLiteral("Sección;")) ||
               row.isEmpty();
    });
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_EQ(got, expected);
    const QStringList total = centro.csv.filter(QStringLiteral("Total;"));
    ASSERT_EQ(total.size(), 1);
    EXPECT_TRUE(total[0].startsWith(QStringLiteral("Total;Todos;del 1/2/2019 al ")))
        << total[0].toStdString();
    EXPECT_TRUE(total[0].endsWith(QStringLiteral(";500;100,0"))) << total[0].toStdString();
}

// Rows the report cannot trust, written by an administrator straight into the table, next to a kiosk's
// good rows of 151 sites: each section of the text and of the CSV leaves them all out, the report counts
// and names them, and nothing in them reaches the terminal or the spreadsheet. The summary stays equal
// to the rows through inserts, updates, deletes, a hand-edited summary and a rebuild.
TEST_F(SenderTest, HostileRowsAreLeftOutCountedAndNamedAlikeInEverySection)
{
    emptyTables();
    TestFolder folder;
    Log good;
    for (int i = 1; i <= 150; ++i)
        good.addRecords(2, qPrintable(QStringLiteral("Local %1").arg(i, 3, 10, QLatin1Char('0'))),
                        unsigned(i), QDate(2019, 1, 1).addDays(i));
    good.addRecords(600, "Zorodu", 7, QDate(2019, 2, 25));
    folder.write(QStringLiteral("buenas.txt"), good.bytes);
    // 151 sites from one log: the shared account's, which no site binds (a kiosk's own writes one site).
    const SenderRun sent = runSender(folder.file(QStringLiteral("buenas.txt")), "kiosco-muchos",
                                     QProcessEnvironment::systemEnvironment());
    ASSERT_EQ(sent.exitCode, 0) << sent.err.toStdString();
    ASSERT_TRUE(sent.err.contains(QStringLiteral("tarvinel"))) << sent.err.toStdString();

    const QString csv = folder.file(QStringLiteral("r.csv"));
    const QStringList whole{QStringLiteral("--base")};
    // A period that cuts February, whose bad days make the report count that month from its rows, and
    // March, cut by the period.
    const QStringList cut{QStringLiteral("--base"), QStringLiteral("--desde"), QStringLiteral("27/2/2019"),
                          QStringLiteral("--hasta"), QStringLiteral("2/3/2019")};
    const Report clean = runReport(whole, csv);
    const Report cleanCut = runReport(cut, csv);
    ASSERT_EQ(clean.exitCode, 0) << clean.err.toStdString();
    ASSERT_TRUE(clean.text.contains(QStringLiteral("Turnos: 900\n"))) << clean.text.left(300).toStdString();
    ASSERT_TRUE(cleanCut.text.contains(QStringLiteral("Registros fuera del período pedido:")));

    struct Hostile
    {
        const char* local; // an SQL expression
        const char* date;
        const char* time;
        const char* answer;
    };
    const Hostile hostile[] = {
        {"CONCAT(CHAR(27), '[2J')", "2019-03-01", "10:00", "Radio"},                // clears the screen
        {"CONCAT(CHAR(27), ']0;titulo', CHAR(7))", "2019-03-01", "10:00", "Radio"}, // window title
        {"'=HYPERLINK(\"http://x\")'", "2019-03-01", "10:00", "Local"},             // a formula cell
        {"'+1+1'", "2019-03-01", "10:00", "Local"},
        {"'@SUMA(A1)'", "2019-03-01", "10:00", "Local"},
        {"'a;b'", "2019-03-01", "10:00", "Local"},                                          // a forged column
        {"CONCAT('x', CHAR(13), CHAR(10), 'Total;Todos')", "2019-03-01", "10:00", "Local"}, // a forged row
        {"''", "2019-03-01", "10:00", "Local"},
        {"'Zorodu'", "2019-00-10", "10:00", "Radio"}, // zero month
        {"'Zorodu'", "2019-02-00", "10:00", "Radio"}, // zero day, in a month with good rows
        {"'Zorodu'", "2019-02-30", "10:00", "Radio"}, // no such day
        {"'Zorodu'", "0000-00-00", "10:00", "Radio"},
        {"'Zorodu'", "2019-03-01", "24:00:00", "Radio"}, // hours out of the day
        {"'Zorodu'", "2019-03-01", "-01:00:00", "Radio"},
        {"'Zorodu'", "2019-03-01", "838:59:59", "Radio"},
        {"'Zorodu'", "2019-03-01", "10:00", "''"}, // the ENUM's error value
        {"'Local 001'", "2020-00-01", "10:00", "Local"},
    };
    QByteArray insert =
        "SET SESSION sql_mode = 'ALLOW_INVALID_DATES';\n"
        "INSERT INTO visitas (kiosco, linea, posicion, numero, fecha, hora, respuesta, local) VALUES ";
    int line = 0;
    for (const Hostile& row : hostile) {
        for (int copy = 0; copy < 2; ++copy) {
            insert += QByteArray(line == 0 ? "" : ", ");
            ++line;
            insert += "('admin', " + QByteArray::number(line) + ", 0, 1, '" + row.date + "', '" + row.time +
                      "', " +
                      (qstrcmp(row.answer, "''") == 0 ? "'Local'" : "'" + QByteArray(row.answer) + "'") +
                      ", " + row.local + ")";
        }
    }
    // The answer no survey has gets in only without a strict mode, as the ENUM's '' (0).
    insert +=
        ";\nSET SESSION sql_mode = '';\nUPDATE visitas SET respuesta = 'Ninguna' WHERE kiosco = 'admin' AND "
        "local = 'Zorodu' AND fecha = '2019-03-01' AND hora = '10:00:00';\n";
    // The report knows a kiosk by its mark or its resume point, never by reading every row.
    insert += "INSERT IGNORE INTO envios (kiosco) VALUES ('admin');\n";
    adminSql(QString::fromLatin1(insert));
    ASSERT_FALSE(HasFailure());
    const int bad = line;
    // No fold counted them (no sender, no mark for "admin"): the report finds them above the marks.
    EXPECT_EQ(summaryAndUnfoldedRows(*connection), recountedRows(*connection));
    EXPECT_NE(summaryRows(*connection), recountedRows(*connection));

    for (const auto& [arguments, expected] : {std::pair{whole, clean}, std::pair{cut, cleanCut}}) {
        const Report report = runReport(arguments, csv);
        ASSERT_EQ(report.exitCode, 0) << report.err.toStdString();
        EXPECT_EQ(figures(report.csv), figures(expected.csv)) << arguments.join(u' ').toStdString();
        for (const QChar c : report.text)
            ASSERT_TRUE(c == QLatin1Char('\n') || c.unicode() >= 0x20) << "control character " << c.unicode();
        for (const QString& row : report.csv) {
            if (row.isEmpty())
                continue;
            const QStringList fields = row.split(QLatin1Char(';'));
            ASSERT_EQ(fields.size(), 5) << row.toStdString();
            for (const QString& field : fields) {
                EXPECT_FALSE(field.startsWith(u'=') || field.startsWith(u'+') || field.startsWith(u'@') ||
                             field.startsWith(u'-') || field.contains(u'\r'))
                    << row.toStdString();
            }
        }
        EXPECT_TRUE(report.csv.contains(QStringLiteral("Filas con errores;;;%1;").arg(bad)));
        EXPECT_TRUE(report.text.contains(QStringLiteral("\nFilas con errores: %1 de ").arg(bad)))
            << report.text.right(600).toStdString();
    }
    const Report all = runReport(whole, csv);
    EXPECT_TRUE(
        all.text.contains(QStringLiteral("Filas con errores: %1 de %2; no se cuentan en las cifras.\n")
                              .arg(bad)
                              .arg(900 + bad)));
    EXPECT_TRUE(all.text.contains(QStringLiteral("\nPor local (151 locales)\n")));
    EXPECT_TRUE(
        all.text.contains(QStringLiteral("  2 filas del local «⟨U+001B⟩[2J», marzo de 2019: el nombre del local")))
        << all.text.right(900).toStdString();
    // Every site is there, and the sites add up to the whole.
    std::uint64_t sites = 0;
    std::uint64_t sum = 0;
    for (const QString& row : all.csv) {
        if (row.startsWith(QStringLiteral("Total;")) && !row.startsWith(QStringLiteral("Total;Todos;"))) {
            ++sites;
            sum += row.section(u';', 3, 3).toULongLong();
        }
    }
    EXPECT_EQ(sites, 151u);
    EXPECT_EQ(sum, 900u);

    // One site's bad rows, named by reason and by day or month.
    const Report zorodu =
        runReport({QStringLiteral("--base"), QStringLiteral("--local"), QStringLiteral("Zorodu")}, csv);
    EXPECT_TRUE(zorodu.text.contains(QStringLiteral("Turnos: 600\n")));
    EXPECT_TRUE(zorodu.text.contains(QStringLiteral(
        "\nFilas con errores: 16 de 616; no se cuentan en las cifras.\n"
        "  2 filas del local «Zorodu», mes 0 de 0: la fecha no es una fecha válida D/M/AAAA\n"
        "  2 filas del local «Zorodu», mes 0 de 2019: la fecha no es una fecha válida D/M/AAAA\n"
        "  2 filas del local «Zorodu», 0/2/2019: la fecha no es una fecha válida D/M/AAAA\n"
        "  2 filas del local «Zorodu», 30/2/2019: la fecha no es una fecha válida D/M/AAAA\n"
        "  6 filas del local «Zorodu», marzo de 2019: la hora no es una hora válida H:MM (0:00 a 23:59)\n"
        "  y 2 filas más con errores.\n")))
        << zorodu.text.right(900).toStdString();

    // A summary edited by hand so that its sections disagree: the report counts that month from its rows.
    adminSql(QStringLiteral("UPDATE visitas_resumen SET h10 = h10 + 7 WHERE local = 'Zorodu' AND anio = 2019 "
                            "AND mes = 3"));
    EXPECT_EQ(figures(runReport(whole, csv).csv), figures(clean.csv));
    EXPECT_NE(summaryRows(*connection), recountedRows(*connection));
    adminSql(QStringLiteral("CALL turnero_rehacer_resumen()"));
    EXPECT_EQ(summaryRows(*connection), recountedRows(*connection));

    // Rows changed and removed by hand: the summary follows.
    adminSql(QStringLiteral(
        "UPDATE visitas SET local = 'Otro', fecha = '2021-05-05' WHERE kiosco = 'kiosco-bueno' "
        "AND linea <= 10; DELETE FROM visitas WHERE kiosco = 'admin'; "
        "UPDATE visitas SET local = 'Local 001', fecha = '2019-01-02' WHERE local = 'Otro' "
        "AND linea <= 2;"));
    EXPECT_EQ(summaryRows(*connection), recountedRows(*connection));
    const Report after = runReport(whole, csv);
    EXPECT_TRUE(
        after.text.contains(QStringLiteral("\nFilas contadas por la base de datos: 900, todas correctas.\n")))
        << after.text.right(300).toStdString();

    // Counts of any size are read whole: nine digits in every column of a month.
    QByteArray scale = "UPDATE visitas_resumen SET visitas = visitas * 1000000";
    for (int i = 0; i < 32; ++i)
        scale += ", d" + QByteArray::number(i).rightJustified(2, '0') + " = d" +
                 QByteArray::number(i).rightJustified(2, '0') + " * 1000000";
    for (int i = 0; i < 24; ++i)
        scale += ", h" + QByteArray::number(i).rightJustified(2, '0') + " = h" +
                 QByteArray::number(i).rightJustified(2, '0') + " * 1000000";
    for (int i = 1; i <= 6; ++i)
        scale += ", r" + QByteArray::number(i) + " = r" + QByteArray::number(i) + " * 1000000";
    adminSql(QString::fromLatin1(scale + " WHERE local = 'Zorodu'"));
    const Report big =
        runReport({QStringLiteral("--base"), QStringLiteral("--local"), QStringLiteral("Zorodu")}, csv);
    ASSERT_EQ(big.exitCode, 0) << big.err.toStdString();
    EXPECT_TRUE(big.text.contains(QStringLiteral("Turnos: 600000000\n"))) << big.text.left(300).toStdString();
}

// Visits dated more than a day after the server's date (a kiosk's clock years ahead, or days ahead) are
// held out of every figure, even of a period that covers them, and named per kiosk in the text, the CSV
// and the page; a visit dated tomorrow counts. Each kiosk's count is what it sent.
TEST_F(SenderTest, FutureDatedVisitsAreHeldOutAndEachKioskSaysWhatItSent)
{
    emptyTables();
    const QDate today = QDate::currentDate();
    TestFolder folder;
    Log wrongClock;
    wrongClock.addRecords(10, "Zorodu", 1, today);
    wrongClock.addRecords(10, "Zorodu", 2, today.addDays(3));
    wrongClock.addRecords(10, "Zorodu", 3, QDate(9999, 12, 20));
    Log rightClock;
    rightClock.addRecords(40, "Zorodu", 4, QDate(2019, 5, 6));
    rightClock.addRecords(1, "Zorodu", 5, today.addDays(1));
    folder.write(QStringLiteral("mal.txt"), wrongClock.bytes);
    folder.write(QStringLiteral("bien.txt"), rightClock.bytes);
    forgetKiosk(*connection, "reloj-mal");
    forgetKiosk(*connection, "reloj-bien");
    ASSERT_EQ(runSender(folder.file(QStringLiteral("mal.txt")), "reloj-mal").exitCode, 0);
    ASSERT_EQ(runSender(folder.file(QStringLiteral("bien.txt")), "reloj-bien").exitCode, 0);

    const QString csv = folder.file(QStringLiteral("r.csv"));
    const QString page = folder.file(QStringLiteral("r.html"));
    for (const QStringList& period :
         {QStringList(), QStringList{QStringLiteral("--hasta"), QStringLiteral("31/12/9999")}}) {
        const Report report =
            runReport(QStringList{QStringLiteral("--base"), QStringLiteral("--html"), page} + period, csv);
        ASSERT_EQ(report.exitCode, 0) << report.err.toStdString();
        EXPECT_TRUE(report.text.contains(QStringLiteral("Turnos: 51\n"))) << report.text.toStdString();
        EXPECT_TRUE(
            report.text.contains(QStringLiteral("\nVisitas enviadas por cada kiosco:\n  reloj-bien: 41\n  "
                                                "reloj-mal: 30\n")))
            << report.text.toStdString();
        EXPECT_TRUE(report.text.contains(
            QStringLiteral("\nVisitas con fecha futura (más de un día después de la fecha "
                           "del servidor): 20; no se cuentan en las cifras.\n  del "
                           "kiosco «reloj-mal»: 20\n")))
            << report.text.toStdString();
        EXPECT_TRUE(report.csv.contains(QStringLiteral("Visitas por kiosco;;reloj-mal;30;")));
        EXPECT_TRUE(report.csv.contains(QStringLiteral("Visitas por kiosco;;reloj-bien;41;")));
        EXPECT_TRUE(report.csv.contains(QStringLiteral("Fecha futura;;;20;")));
        EXPECT_TRUE(report.csv.contains(QStringLiteral("Fecha futura;;reloj-mal;20;")));
        QFile html(page);
        ASSERT_TRUE(html.open(QIODevice::ReadOnly));
        const QString body = QString::fromUtf8(html.readAll());
        EXPECT_TRUE(
            body.contains(QStringLiteral("<tr class=\"alerta\"><td class=\"partir\"><b>reloj-mal</b>")));
        EXPECT_TRUE(body.contains(QStringLiteral("data-enviadas=\"30\"")));
        EXPECT_TRUE(body.contains(QStringLiteral("data-futuras=\"20\"")));
        EXPECT_TRUE(body.contains(QStringLiteral("data-futuras-total=\"\">20<")));
    }
    // What each kiosk sent, as the table holds it.
    EXPECT_EQ(
        adminSql(QStringLiteral("SELECT kiosco, COUNT(*) FROM visitas GROUP BY kiosco ORDER BY kiosco")),
        QStringLiteral("reloj-bien\t41\nreloj-mal\t30\n"));
}

// "Últimas fallas" goes by the server's time of receipt, a few lines of each kiosk: twenty failures that a
// kiosk dated 9999 leave another kiosk's real one on the page. Each send stores the kiosk's clock against
// the server's; one three days off is marked red.
TEST_F(SenderTest, FailuresGoByTheServersTimeAFewPerKioskAndWrongClocksAreMarked)
{
    const QByteArray beat =
        "latido=" + QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toLatin1() + "\n";
    QByteArray filler;
    for (int i = 1; i <= 20; ++i)
        filler += "9999-12-31T23:59:" + QByteArray::number(i + 10) + "Z\t75\tError 75: relleno " +
                  QByteArray::number(i) + "\n";
    const QByteArray real = QDateTime::currentDateTimeUtc().addSecs(-3600).toString(Qt::ISODate).toLatin1() +
                            "\t482\tError 482: la impresora no tiene papel\n";
    TestFolder folder;
    for (const auto& [kiosk, failures] :
         {std::pair{QByteArray("relleno"), filler}, {QByteArray("sin-papel"), real}}) {
        Log log;
        log.addRecords(3, "Zorodu", 1);
        const QString sub = QString::fromLatin1(kiosk);
        ASSERT_TRUE(QDir(folder.path()).mkpath(sub));
        folder.write(sub + QStringLiteral("/datos.txt"), log.bytes);
        folder.write(sub + QStringLiteral("/estado.txt"), beat + "papel=ok\n");
        folder.write(sub + QStringLiteral("/fallas.txt"), failures);
        forgetKiosk(*connection, kiosk);
        const SenderRun run = runSender(folder.file(sub + QStringLiteral("/datos.txt")), kiosk);
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    }
    // This machine's clock is the server's: both kiosks are within a few seconds of it.
    EXPECT_EQ(adminSql(QStringLiteral("SELECT kiosco, ABS(reloj_desfase) < 5 FROM kioscos WHERE kiosco IN "
                                      "('relleno', 'sin-papel') ORDER BY kiosco")),
              QStringLiteral("relleno\t1\nsin-papel\t1\n"));
    adminSql(QStringLiteral("UPDATE kioscos SET reloj_desfase = 3 * 86400 + 60 WHERE kiosco = 'relleno'"));

    const QString page = folder.file(QStringLiteral("r.html"));
    const Report report = runReport({QStringLiteral("--base"), QStringLiteral("--html"), page},
                                    folder.file(QStringLiteral("r.csv")));
    ASSERT_EQ(report.exitCode, 0) << report.err.toStdString();
    QFile html(page);
    ASSERT_TRUE(html.open(QIODevice::ReadOnly));
    const QString body = QString::fromUtf8(html.readAll());
    const qsizetype from = body.indexOf(QStringLiteral("data-fallas"));
    ASSERT_GE(from, 0);
    const QString list = body.mid(from, body.indexOf(QStringLiteral("</table>"), from) - from);
    EXPECT_TRUE(list.contains(QStringLiteral("la impresora no tiene papel"))) << list.toStdString();
    EXPECT_EQ(list.count(QStringLiteral("relleno ")), 3) << list.toStdString();
    EXPECT_TRUE(list.contains(QStringLiteral("relleno 20")) && list.contains(QStringLiteral("relleno 18")));
    EXPECT_FALSE(list.contains(QStringLiteral("9999"))) << "the kiosk's own time ordered or dated the list";
    // The wrong clock: red in its own table, and an alert on the kiosk.
    EXPECT_TRUE(
        body.contains(QStringLiteral("<tr class=\"alerta\" data-reloj=\"259260\"><td class=\"partir\">"
                                     "<b>relleno</b></td><td class=\"estado\" data-label=\"Reloj\">3 días "
                                     "adelantado</td>")))
        << body.toStdString();
    EXPECT_TRUE(body.contains(QStringLiteral("reloj 3 días adelantado")));
    EXPECT_TRUE(
        body.contains(QStringLiteral("<b>sin-papel</b></td><td class=\"estado\" data-label=\"Reloj\">bien")));
}

// SIGKILL at random moments while a kiosk sends: the summary always holds exactly the rows, whichever
// statement the kill interrupted.
TEST_F(SenderTest, SummaryEqualsTheRowsAfterAKillLoop)
{
    emptyTables();
    const QByteArray kiosk = "resumen";
    TestFolder folder;
    const QString path = folder.file(QStringLiteral("datos.txt"));
    Log log;
    log.addRecords(6000, "Zorodu", 21);
    log.addBadLine("1,5/11/2018,25:00,Radio,Zorodu");
    log.addRecords(2000, "Zorodu", 22, QDate(2019, 3, 1));
    folder.write(QStringLiteral("datos.txt"), log.bytes);

    forgetKiosk(*connection, kiosk);
    const QProcessEnvironment env = kioskEnvironment(kiosk);
    std::mt19937 random(20261213);
    int kills = 0;
    int deadlocks = 0;
    int rounds = 0;
    QDate nextDay(2030, 1, 1);
    while (kills < 12 && rounds < 80) {
        ++rounds;
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(TURNERO_ENVIO_PROGRAM), {path});
        ASSERT_TRUE(process.waitForStarted(30'000));
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 600'000));
        if (process.state() == QProcess::Running) {
            ::kill(static_cast<pid_t>(process.processId()), SIGKILL);
            ++kills;
        }
        ASSERT_TRUE(process.waitForFinished(120'000));
        const QString err = QString::fromUtf8(process.readAllStandardError());
        // The killed sender's transaction may still hold the summary's rows while the server rolls it back:
        // the next one can lose a deadlock to it. Retrying that is the sender's business; here it is a
        // round like a kill, after which the summary must hold exactly the rows all the same.
        if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 1 &&
            err.contains(QStringLiteral("SQLSTATE 40001"))) {
            ++deadlocks;
        } else if (process.exitStatus() == QProcess::NormalExit) {
            ASSERT_EQ(process.exitCode(), 0) << err.toStdString();
            log.addRecords(2000, "Zorodu", static_cast<unsigned>(rounds), nextDay);
            nextDay = nextDay.addMonths(7);
            folder.write(QStringLiteral("datos.txt"), log.bytes);
        }
        EXPECT_EQ(summaryAndUnfoldedRows(*connection), recountedRows(*connection))
            << "after round " << rounds;
    }
    EXPECT_EQ(kills, 12) << "in " << rounds << " rounds";
    RecordProperty("deadlocks", deadlocks);

    ASSERT_EQ(runSender(path, kiosk).exitCode, 0);
    EXPECT_EQ(storedRows(*connection, kiosk), log.rows);
    // Every row the kiosk sent is folded once its sender ended well.
    const QStringList summary = summaryRows(*connection);
    EXPECT_EQ(summary, recountedRows(*connection));
    EXPECT_GE(summary.size(), 3); // the months of the log
}

// Two senders of one kiosk at once, and the summary counted again from the rows meanwhile: the folds and
// the rebuild take turns on the kiosk's mark, and no row is counted twice or missed.
TEST_F(SenderTest, SummaryStaysExactWithTwoSendersAndARebuildAtOnce)
{
    emptyTables();
    const QByteArray kiosk = "dos-a-la-vez";
    forgetKiosk(*connection, kiosk);
    TestFolder folder;
    Log log;
    log.addRecords(30000, "Zorodu", 31);
    log.addBadLine("x");
    log.addRecords(10000, "Zorodu", 32, QDate(2020, 6, 1));
    folder.write(QStringLiteral("datos.txt"), log.bytes);
    const QString path = folder.file(QStringLiteral("datos.txt"));

    QProcessEnvironment env = kioskEnvironment(kiosk);
    std::vector<std::unique_ptr<QProcess>> senders;
    for (int i = 0; i < 2; ++i) {
        senders.push_back(std::make_unique<QProcess>());
        senders.back()->setProcessEnvironment(env);
        senders.back()->start(QStringLiteral(TURNERO_ENVIO_PROGRAM), {path});
        ASSERT_TRUE(senders.back()->waitForStarted(30'000));
    }
    QProcess rebuild;
    startAdminSql(rebuild, QStringLiteral("DO SLEEP(0.2); CALL turnero_rehacer_resumen(); DO SLEEP(0.3); "
                                          "CALL turnero_rehacer_resumen();"));
    ASSERT_TRUE(rebuild.waitForFinished(120'000));
    // The rebuild may lose a deadlock to a sender (which then tries again); it must never leave a wrong sum.
    if (rebuild.exitCode() != 0)
        EXPECT_TRUE(rebuild.readAllStandardError().contains("Deadlock"));
    for (auto& sender : senders) {
        ASSERT_TRUE(sender->waitForFinished(120'000));
        EXPECT_EQ(sender->exitCode(), 0) << sender->readAllStandardError().toStdString();
    }
    EXPECT_EQ(storedRows(*connection, kiosk), log.rows);
    EXPECT_EQ(summaryRows(*connection), recountedRows(*connection));
    EXPECT_EQ(
        adminSql(QStringLiteral("SELECT linea FROM resumen_marcas WHERE kiosco = 'dos-a-la-vez'")).trimmed(),
        QString::number(log.lines()));
}

// A fold in a transaction whose snapshot is older than a committed row (REPEATABLE READ) still counts
// that row: its reads are locking ones, which see the newest rows, not the snapshot's.
TEST_F(SenderTest, AFoldCountsRowsCommittedAfterItsTransactionBegan)
{
    emptyTables();
    const QString row = QStringLiteral("INSERT INTO visitas (kiosco, linea, posicion, numero, fecha, hora, "
                                       "respuesta, local) VALUES ('instantanea', %1, 0, 1, '2019-01-0%1', "
                                       "'10:00', 'Radio', 'Zorodu')");
    adminSql(row.arg(1) + QStringLiteral("; CALL turnero_resumir('instantanea')"));
    QProcess fold;
    startAdminSql(fold, QStringLiteral("START TRANSACTION WITH CONSISTENT SNAPSHOT; SELECT COUNT(*) FROM "
                                       "visitas; DO SLEEP(2); CALL turnero_resumir('instantanea'); COMMIT;"));
    ASSERT_TRUE(fold.waitForStarted(10'000));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    adminSql(row.arg(2));
    ASSERT_TRUE(fold.waitForFinished(60'000));
    ASSERT_EQ(fold.exitCode(), 0) << fold.readAllStandardError().toStdString();
    EXPECT_EQ(
        adminSql(QStringLiteral("SELECT linea FROM resumen_marcas WHERE kiosco = 'instantanea'")).trimmed(),
        QStringLiteral("2"));
    EXPECT_EQ(summaryRows(*connection), recountedRows(*connection));
    adminSql(QStringLiteral("DELETE FROM visitas WHERE kiosco = 'instantanea'; "
                            "DELETE FROM resumen_marcas WHERE kiosco = 'instantanea'"));
}

} // namespace
} // namespace turnero::envio::test
