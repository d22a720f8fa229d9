// The report's web page in a real browser: headless Chromium loads the page that turnero-informe wrote
// (from a log file, and from the private MariaDB with the kiosks' health) at a phone's and a PC's size.
// The page must make no request and log no error, fit the phone without sideways scrolling, show the
// same figures as the text report of the same run, show hostile texts as text, and mark and order the
// kiosks. The screenshots stay in the build's screenshots folder for a person to look at.

#include "privateserver.h"
#include "record/record.h"
#include "testfolder.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <gtest/gtest.h>
#include <iostream>

namespace turnero::test {
namespace {

struct Outcome
{
    int exitCode = -1;
    QByteArray out;
    QString err;
};

Outcome run(const QString& program, const QStringList& arguments, const QProcessEnvironment& env = {},
            const QByteArray& input = {})
{
    QProcess process;
    if (!env.isEmpty())
        process.setProcessEnvironment(env);
    process.start(program, arguments);
    Outcome result;
    if (!process.waitForStarted(10'000)) {
        result.err = program + QStringLiteral(" did not start");
        return result;
    }
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(180'000)) {
        process.kill();
        process.waitForFinished(5'000);
        result.err = program + QStringLiteral(" did not finish in time");
        return result;
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

bool servicesRequired()
{
    return qgetenv("TURNERO_REQUIRE_SERVICES") == "1";
}

// The page as the browser saw it, or why it could not be loaded; `missing` when Chromium is not there.
struct Check
{
    QJsonObject result;
    QString problem;
    bool missing = false;
};

Check checkPage(const QString& page, const QString& prefix)
{
    QDir().mkpath(QStringLiteral(TURNERO_SCREENSHOT_DIR));
    const Outcome check = run(QStringLiteral("python3"), {QStringLiteral(TURNERO_PAGECHECK), page,
                                                          QStringLiteral(TURNERO_SCREENSHOT_DIR), prefix});
    Check result;
    result.missing = check.exitCode == 3;
    if (check.exitCode != 0) {
        result.problem = QStringLiteral("pagecheck.py ended with %1: %2").arg(check.exitCode).arg(check.err);
        return result;
    }
    result.result = QJsonDocument::fromJson(check.out).object();
    if (result.result.isEmpty())
        result.problem = QStringLiteral("pagecheck.py printed no JSON: ") + check.err;
    return result;
}

// The text report's tables in the page's shape: [{cifras, local, rows: [[label, count, percent]...]}],
// the month x answer table as [month, six counts, total].
QJsonArray textTables(const QString& report)
{
    static const QList<std::pair<QString, QString>> kSections = {
        {QStringLiteral("¿Cómo nos conociste?"), QStringLiteral("respuestas")},
        {QStringLiteral("Turnos por mes"), QStringLiteral("meses")},
        {QStringLiteral("Respuestas por mes"), QStringLiteral("respuestas-mes")},
        {QStringLiteral("Turnos por día de la semana"), QStringLiteral("dias")},
        {QStringLiteral("Turnos por hora del día"), QStringLiteral("horas")},
    };
    static const QRegularExpression kSite(QStringLiteral("^== (.*): \\d+ turnos? \\(.*==$"));
    static const QRegularExpression kRow(QStringLiteral("^\\s+(.+?)\\s+(\\d+)\\s+(\\d+,\\d %)"));
    static const QRegularExpression kMonthRow(QStringLiteral("^\\s+(\\S.*?)((?:\\s+\\d+){7})$"));
    QJsonArray tables;
    QJsonObject table;
    QJsonArray rows;
    QString site;
    const auto close = [&] {
        if (!table.isEmpty()) {
            table[QStringLiteral("rows")] = rows;
            tables.append(table);
        }
        table = {};
        rows = {};
    };
    for (const QString& line : report.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (const auto site_ = kSite.match(line); site_.hasMatch()) {
            close();
            site = site_.captured(1);
            continue;
        }
        bool title = false;
        for (const auto& [heading, name] : kSections) {
            if (trimmed == heading) {
                close();
                table = {{QStringLiteral("cifras"), name}, {QStringLiteral("local"), site}};
                title = true;
            }
        }
        if (title || table.isEmpty())
            continue;
        if (trimmed.isEmpty() || trimmed.startsWith(QStringLiteral("Horas de más movimiento"))) {
            close();
            continue;
        }
        if (table[QStringLiteral("cifras")] == QLatin1String("respuestas-mes")) {
            const auto match = kMonthRow.match(line);
            if (!match.hasMatch())
                continue; // the heading
            QJsonArray row{match.captured(1)};
            for (const QString& count : match.captured(2).split(QLatin1Char(' '), Qt::SkipEmptyParts))
                row.append(count);
            rows.append(row);
        } else if (const auto match = kRow.match(line); match.hasMatch()) {
            rows.append(QJsonArray{match.captured(1), match.captured(2), match.captured(3)});
        }
    }
    close();
    return tables;
}

QJsonArray pageTables(const QJsonObject& size)
{
    QJsonArray tables;
    for (const QJsonValue& value : size[QStringLiteral("tables")].toArray()) {
        QJsonObject table = value.toObject();
        table[QStringLiteral("local")] = table[QStringLiteral("local")].toString();
        tables.append(table);
    }
    return tables;
}

std::string json(const QJsonValue& value)
{
    return QJsonDocument(value.isArray() ? QJsonDocument(value.toArray()) : QJsonDocument(value.toObject()))
        .toJson(QJsonDocument::Indented)
        .toStdString();
}

// What every page must be, whatever it shows: nothing fetched, no error in the console, no script or
// handler in the DOM, the refresh asked for, no sideways scrolling, and the text report's figures.
void expectSoundPage(const Check& check, const QString& report)
{
    ASSERT_TRUE(check.problem.isEmpty()) << check.problem.toStdString();
    const QJsonObject& result = check.result;
    EXPECT_TRUE(result[QStringLiteral("requests")].toArray().isEmpty())
        << json(result[QStringLiteral("requests")]);
    for (const QJsonValue& entry : result[QStringLiteral("console")].toArray())
        ADD_FAILURE() << "console: " << json(entry);

    const QJsonArray sizes = result[QStringLiteral("sizes")].toArray();
    ASSERT_EQ(sizes.size(), 2);
    const QJsonArray expected = textTables(report);
    EXPECT_GE(expected.size(), 5);
    static const QRegularExpression kTickets(QStringLiteral("^Turnos: (\\d+)$"),
                                             QRegularExpression::MultilineOption);
    for (const QJsonValue& value : sizes) {
        const QJsonObject size = value.toObject();
        const std::string name = size[QStringLiteral("name")].toString().toStdString();
        const int width = size[QStringLiteral("width")].toInt();
        for (const char* state : {"closed", "open"}) {
            const QJsonObject measured = size[QLatin1String(state)].toObject();
            // The layout viewport is the device's: the page asks for width=device-width.
            EXPECT_EQ(measured[QStringLiteral("innerWidth")].toInt(), width) << name << ' ' << state;
            EXPECT_LE(measured[QStringLiteral("scrollWidth")].toInt(),
                      measured[QStringLiteral("innerWidth")].toInt())
                << name << ' ' << state
                << ": wider than the screen: " << json(measured[QStringLiteral("wide")]);
        }
        const QJsonObject counts = size[QStringLiteral("counts")].toObject();
        for (const char* element : {"script", "img", "iframe", "onAttributes"})
            EXPECT_EQ(counts[QLatin1String(element)].toInt(-1), 0) << name << ' ' << element;
        EXPECT_EQ(size[QStringLiteral("refresh")].toString(), QStringLiteral("300")) << name;
        EXPECT_EQ(size[QStringLiteral("title")].toString(), QStringLiteral("Informe de visitas"));
        EXPECT_EQ(size[QStringLiteral("turnos")].toString(), kTickets.match(report).captured(1)) << name;
        EXPECT_EQ(json(pageTables(size)), json(expected)) << name << ": the page's figures (first) differ";
    }
}

#define SKIP_WITHOUT_BROWSER(check)                                                                          \
    if ((check).missing) {                                                                                   \
        if (servicesRequired())                                                                              \
            FAIL() << "TURNERO_REQUIRE_SERVICES=1 but " << (check).problem.toStdString();                    \
        GTEST_SKIP() << (check).problem.toStdString();                                                       \
    }

// Two sites, a bad line carrying markup and one carrying an attribute breaker: the lines left out are
// shown with their text, which must stay text.
TEST(ReportPage, FromALogFile)
{
    TestFolder folder;
    QByteArray log;
    int number = 0;
    for (int day = 1; day <= 60; ++day) {
        const QDate date = QDate(2025, 10, 1).addDays(day);
        for (int i = 0; i < day % 5 + 1; ++i) {
            log += record::formatRecord(
                static_cast<std::int16_t>(++number % 99 + 1),
                record::dateKey(date.year(), date.month(), date.day()), 9 + (day + i) % 10, (7 * i) % 60,
                static_cast<record::Answer>((day * 7 + i) % 6), day % 3 == 0 ? "Centro" : "Zorodu");
        }
        if (day == 20)
            log += "3,<script>alert(1)</script>,x\r\n";
        if (day == 40)
            log += "\"><img src=x onerror=alert(2)>\r\n";
        if (day == 50) // no blank to break its excerpt at
            log += QByteArray(200, 'x') + "\r\n";
    }
    folder.write(QStringLiteral("datos.txt"), log);
    const QString page = folder.file(QStringLiteral("informe.html"));
    const Outcome report = run(QStringLiteral(TURNERO_INFORME_PROGRAM),
                               {folder.file(QStringLiteral("datos.txt")), QStringLiteral("--html"), page});
    ASSERT_EQ(report.exitCode, 0) << report.err.toStdString();
    const QString text = QString::fromUtf8(report.out);
    ASSERT_TRUE(text.contains(QStringLiteral("Por local (2 locales)")));

    const Check check = checkPage(page, QStringLiteral("pagina-archivo"));
    SKIP_WITHOUT_BROWSER(check);
    expectSoundPage(check, text);
    for (const QJsonValue& value : check.result[QStringLiteral("sizes")].toArray()) {
        const QJsonObject size = value.toObject();
        const QString shown = size[QStringLiteral("text")].toString();
        EXPECT_TRUE(shown.contains(QStringLiteral("«3,<script>alert(1)</script>,x»"))) << shown.toStdString();
        EXPECT_TRUE(shown.contains(QStringLiteral("«\"><img src=x onerror=alert(2)>»")));
        EXPECT_EQ(size[QStringLiteral("errores")].toString(), QStringLiteral("3"));
        // From a file there is no kiosk table.
        EXPECT_TRUE(size[QStringLiteral("kiosks")].toArray().isEmpty());
        EXPECT_FALSE(shown.contains(QStringLiteral("Kioscos")));
    }
}

// SQL as the database's administrator runs it: the mariadb client as root on the private server's socket.
Outcome adminSql(const QByteArray& sql)
{
    return run(QStringLiteral("mariadb"),
               db::test::adminClientArguments()
                   << QStringLiteral("--batch") << QStringLiteral("--skip-column-names")
                   << QStringLiteral("dorvani"),
               {}, sql);
}

// The package's SQL, as it ships.
QByteArray shippedSql()
{
    QFile sql(QStringLiteral(TURNERO_SOURCE_DIR "/packaging/sql/visitas.sql"));
    return sql.open(QIODevice::ReadOnly) ? sql.readAll() : QByteArray();
}

// The package's statement that creates `table`, alone; empty if the package has none.
QByteArray shippedCreateTable(const QByteArray& table)
{
    const QByteArray sql = shippedSql();
    const qsizetype start = sql.indexOf("CREATE TABLE IF NOT EXISTS " + table + " (");
    const qsizetype end = start < 0 ? -1 : sql.indexOf(";\n", start);
    return end < 0 ? QByteArray() : sql.mid(start, end + 1 - start);
}

constexpr char kHostileKiosk[] = "\"><img src=x onerror=alert(3)>";
// As long as a kiosk name may be, with no blank to break the line at: it must still fit a phone.
constexpr char kLongKiosk[] = "kiosco-poco-papel-y-un-nombre-largo-sin-espacios-0123456789abcde";

class ReportPageFromBase : public testing::Test
{
protected:
    void SetUp() override
    {
        const db::test::PrivateServer& server = db::test::PrivateServer::instance();
        if (!server.ready()) {
            if (db::test::PrivateServer::required())
                FAIL() << "TURNERO_REQUIRE_SERVICES=1 but no MariaDB server: "
                       << server.problem().toStdString();
            GTEST_SKIP() << "no MariaDB server: " << server.problem().toStdString();
        }
        if (QStandardPaths::findExecutable(QStringLiteral("mariadb")).isEmpty())
            GTEST_SKIP() << "missing command: mariadb (package mariadb-client)";
        const QByteArray sql = shippedSql();
        ASSERT_FALSE(sql.isEmpty());
        const Outcome created = adminSql(sql);
        ASSERT_EQ(created.exitCode, 0) << created.err.toStdString();
        ASSERT_EQ(adminSql("DELETE FROM visitas").exitCode, 0);
    }
    void TearDown() override
    {
        if (!IsSkipped())
            adminSql("DELETE FROM visitas; DELETE FROM kioscos; DELETE FROM fallas;");
    }

    // The report of the whole database, in the shop's time zone (three hours behind UTC, all year).
    Outcome report(const QString& page)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TZ"), QStringLiteral("<-03>3"));
        return run(QStringLiteral(TURNERO_INFORME_PROGRAM),
                   {QStringLiteral("--base"), QStringLiteral("--html"), page}, env);
    }
};

// The server's clock, which stamps the kiosks' rows.
QDateTime serverNow()
{
    const Outcome now = adminSql("SELECT DATE_FORMAT(UTC_TIMESTAMP(), '%Y-%m-%d %H:%i:%s')");
    QDateTime time =
        QDateTime::fromString(QString::fromLatin1(now.out.trimmed()), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    time.setTimeSpec(Qt::UTC);
    return time;
}

TEST_F(ReportPageFromBase, ShowsTheKiosksMarkedAndOrderedAndTheSameFiguresAsTheText)
{
    const QDateTime now = serverNow();
    ASSERT_TRUE(now.isValid());
    const QDateTime local = now.addSecs(-3 * 3600); // the shop's wall clock, as UTC fields
    const int hour = local.time().hour();

    // Visits: two sites over the last weeks. kiosco-mudo and kiosco-bien work at this hour of this
    // weekday (a week ago, and two); kiosco-noche only six hours from now.
    QByteArray visits =
        "INSERT INTO visitas (kiosco, linea, posicion, numero, fecha, hora, respuesta, local) VALUES ";
    int line = 0;
    const auto visit = [&](const char* kiosk, QDate date, int h, int minute, int answer, const char* site) {
        visits += QStringLiteral("%1('%2', %3, %4, %5, '%6', '%7:%8:00', %9, '%10')")
                      .arg(line == 0 ? QString() : QStringLiteral(","), QLatin1String(kiosk))
                      .arg(line + 1)
                      .arg(line * 40)
                      .arg(line % 99 + 1)
                      .arg(date.toString(Qt::ISODate))
                      .arg(h)
                      .arg(minute, 2, 10, QLatin1Char('0'))
                      .arg(answer % 6 + 1)
                      .arg(QLatin1String(site))
                      .toLatin1();
        ++line;
    };
    for (int week = 1; week <= 2; ++week) {
        // This hour and the one before: forty minutes of silence fall in usual hours whatever the minute.
        for (const QDateTime& at : {local, local.addSecs(-3600)}) {
            const QDate date = at.date().addDays(-7 * week);
            for (int i = 0; i < 5; ++i) {
                visit("kiosco-mudo", date, at.time().hour(), i * 10, i + week, "Zorodu");
                visit("kiosco-bien", date, at.time().hour(), i * 11, i * 2 + week, "Centro");
            }
        }
        for (int i = 0; i < 5; ++i)
            visit("kiosco-noche", local.date().addDays(-7 * week), (hour + 6) % 24, i * 7, i * 3, "Zorodu");
    }
    for (int day = 30; day < 200; day += 3)
        visit("kiosco-bien", local.date().addDays(-day), 9 + day % 11, day % 60, day,
              day % 2 ? "Zorodu" : "Centro");
    // Their senders' resume points, by which the report knows the kiosks without reading every row.
    visits += "; INSERT IGNORE INTO envios (kiosco) VALUES ('kiosco-mudo'), ('kiosco-bien'), ('kiosco-noche')";
    ASSERT_EQ(adminSql(visits).exitCode, 0);

    // An older database: no health tables. The page says so and still shows the figures.
    ASSERT_EQ(adminSql("DROP TABLE IF EXISTS kioscos; DROP TABLE IF EXISTS fallas;").exitCode, 0);
    TestFolder folder;
    const QString page = folder.file(QStringLiteral("informe.html"));
    {
        const Outcome old = report(page);
        ASSERT_EQ(old.exitCode, 0) << old.err.toStdString();
        const Check check = checkPage(page, QStringLiteral("pagina-base-sin-tablas"));
        SKIP_WITHOUT_BROWSER(check);
        expectSoundPage(check, QString::fromUtf8(old.out));
        const QJsonObject phone = check.result[QStringLiteral("sizes")].toArray()[0].toObject();
        EXPECT_TRUE(phone[QStringLiteral("kioskNote")].toString().contains(
            QStringLiteral("no tiene todavía las tablas")))
            << json(phone);
        EXPECT_TRUE(phone[QStringLiteral("kiosks")].toArray().isEmpty());
    }

    // Kiosks as their senders left them, in UTC; one with a hostile name, state and failure text.
    // The health tables come back as the package makes them, by those two statements alone: the rest of its
    // SQL would fold the visits into the summary, and this report is to count them from the rows above the
    // marks, as between two sends.
    const QByteArray kiosks = shippedCreateTable("kioscos");
    const QByteArray failures = shippedCreateTable("fallas");
    ASSERT_FALSE(kiosks.isEmpty() || failures.isEmpty()) << "visitas.sql makes no kioscos or no fallas table";
    const Outcome tables = adminSql(kiosks + failures);
    ASSERT_EQ(tables.exitCode, 0) << tables.err.toStdString();
    const QByteArray health = R"sql(
INSERT INTO kioscos (kiosco, visto, inicio, ultimo_ticket, impresora, estado_impresora, impresora_detenida, papel,
                     falla_numero, falla_texto, falla_hora, version) VALUES
 ('kiosco-bien', UTC_TIMESTAMP() - INTERVAL 1 MINUTE, UTC_TIMESTAMP() - INTERVAL 5 HOUR,
  UTC_TIMESTAMP() - INTERVAL 5 MINUTE, 'tickets', 'none', 0, 'ok', NULL, NULL, NULL, '0.3.0'),
 ('kiosco-mudo', UTC_TIMESTAMP() - INTERVAL 40 MINUTE, NULL, NULL, 'tickets', 'none', 0, 'ok', NULL, NULL, NULL, '0.3.0'),
 ('kiosco-noche', UTC_TIMESTAMP() - INTERVAL 3 HOUR, NULL, NULL, 'tickets', 'none', 0, 'ok', NULL, NULL, NULL, '0.3.0'),
 ('kiosco-papel', UTC_TIMESTAMP() - INTERVAL 2 MINUTE, NULL, NULL, 'tickets', 'media-empty-error', 0, 'sin',
  482, 'Error 482: La impresora «tickets» no tiene papel.', '2026-01-02 15:04:00', '0.3.0'),
 ('kiosco-detenido', UTC_TIMESTAMP() - INTERVAL 2 MINUTE, NULL, NULL, 'tickets', 'paused', 1, 'ok', NULL, NULL, NULL, '0.3.0'),
 ('kiosco-poco-papel-y-un-nombre-largo-sin-espacios-0123456789abcde', UTC_TIMESTAMP() - INTERVAL 2 MINUTE, NULL, NULL, 'tickets', 'media-low-warning', 0, 'poco',
  NULL, NULL, NULL, '0.3.0'),
 ('"><img src=x onerror=alert(3)>', UTC_TIMESTAMP() - INTERVAL 2 MINUTE, NULL, NULL, '<i>t</i>',
  'cover-open-error,<b>x</b>-report', 0, 'ok', 53, CONCAT('<script>alert(4)</script>', CHAR(27), '[31m'),
  UTC_TIMESTAMP() - INTERVAL 30 MINUTE, '1"2');
INSERT INTO fallas (kiosco, linea, hora, numero, texto) VALUES
 ('kiosco-papel', 1, '2026-01-02 15:04:00', 482, 'Error 482: La impresora «tickets» no tiene papel.'),
 ('"><img src=x onerror=alert(3)>', 1, UTC_TIMESTAMP() - INTERVAL 30 MINUTE, 53, '<script>alert(4)</script>');
)sql";
    const Outcome inserted = adminSql(health);
    ASSERT_EQ(inserted.exitCode, 0) << inserted.err.toStdString();

    const Outcome base = report(page);
    ASSERT_EQ(base.exitCode, 0) << base.err.toStdString();
    const Check check = checkPage(page, QStringLiteral("pagina-base"));
    SKIP_WITHOUT_BROWSER(check);
    expectSoundPage(check, QString::fromUtf8(base.out));

    for (const QJsonValue& value : check.result[QStringLiteral("sizes")].toArray()) {
        const QJsonObject size = value.toObject();
        const std::string name = size[QStringLiteral("name")].toString().toStdString();
        QStringList order;
        QMap<QString, QJsonObject> byName;
        for (const QJsonValue& row : size[QStringLiteral("kiosks")].toArray()) {
            const QJsonObject kiosk = row.toObject();
            order << kiosk[QStringLiteral("name")].toString() + QLatin1Char('=') +
                         kiosk[QStringLiteral("level")].toString();
            byName[kiosk[QStringLiteral("name")].toString()] = kiosk;
        }
        // Alerts first, then the warning, then the rest; by name within each.
        EXPECT_EQ(order,
                  (QStringList{QLatin1String(kHostileKiosk) + QStringLiteral("=alerta"),
                               QStringLiteral("kiosco-detenido=alerta"), QStringLiteral("kiosco-mudo=alerta"),
                               QStringLiteral("kiosco-papel=alerta"),
                               QLatin1String(kLongKiosk) + QStringLiteral("=aviso"),
                               QStringLiteral("kiosco-bien=ok"), QStringLiteral("kiosco-noche=ok")}))
            << name;

        const auto cell = [&](const QString& kiosk, int column) {
            return byName[kiosk][QStringLiteral("cells")].toArray()[column].toString();
        };
        // Cells: name, state, seen, last ticket, printer, paper, last failure.
        EXPECT_TRUE(cell(QStringLiteral("kiosco-mudo"), 1).startsWith(QStringLiteral("sin señal hace 4")))
            << name;
        EXPECT_EQ(cell(QStringLiteral("kiosco-detenido"), 1),
                  QStringLiteral("impresora detenida, impresora: en pausa"));
        EXPECT_EQ(cell(QStringLiteral("kiosco-papel"), 1), QStringLiteral("sin papel"));
        EXPECT_EQ(cell(QStringLiteral("kiosco-papel"), 4), QStringLiteral("tickets: sin papel"));
        EXPECT_EQ(cell(QStringLiteral("kiosco-papel"), 5), QStringLiteral("sin papel"));
        // 15:04 UTC is 12:04 in the shop.
        EXPECT_EQ(cell(QStringLiteral("kiosco-papel"), 6),
                  QStringLiteral("Error 482: La impresora «tickets» no tiene papel. (2/1/2026 12:04)"));
        EXPECT_EQ(cell(QLatin1String(kLongKiosk), 1), QStringLiteral("poco papel"));
        EXPECT_EQ(cell(QStringLiteral("kiosco-bien"), 1), QStringLiteral("bien"));
        EXPECT_EQ(cell(QStringLiteral("kiosco-noche"), 1), QStringLiteral("bien"));
        EXPECT_TRUE(cell(QStringLiteral("kiosco-noche"), 2).endsWith(QStringLiteral("(hace 3 h)"))) << name;
        // Seen a minute before the rows went in (a moment after `now`), shown in the shop's time.
        const auto shopText = [](const QDateTime& at) {
            return QStringLiteral("%1/%2/%3 %4")
                .arg(at.date().day())
                .arg(at.date().month())
                .arg(at.date().year())
                .arg(at.time().toString(QStringLiteral("H:mm")));
        };
        const QString seen = cell(QStringLiteral("kiosco-bien"), 2);
        EXPECT_TRUE(seen.startsWith(shopText(local.addSecs(-60)) + QLatin1Char(' ')) ||
                    seen.startsWith(shopText(local) + QLatin1Char(' ')))
            << seen.toStdString() << " vs " << shopText(local.addSecs(-60)).toStdString();

        // The hostile kiosk: every field shows as the text it is, control characters as their marks.
        const QString hostile = QLatin1String(kHostileKiosk);
        EXPECT_TRUE(cell(hostile, 0).startsWith(hostile + QStringLiteral(" versión 1\"2")))
            << cell(hostile, 0).toStdString();
        EXPECT_EQ(cell(hostile, 1), QStringLiteral("impresora: tapa abierta, impresora: «<b>x</b>-report»"));
        EXPECT_TRUE(
            cell(hostile, 6).startsWith(QStringLiteral("Error 53: <script>alert(4)</script>⟨U+001B⟩[31m (")))
            << cell(hostile, 6).toStdString();
        const QJsonArray failures = size[QStringLiteral("failures")].toArray();
        ASSERT_EQ(failures.size(), 2);
        EXPECT_EQ(failures[0].toArray()[1].toString(), hostile);
        EXPECT_EQ(failures[0].toArray()[2].toString(), QStringLiteral("Error 53: <script>alert(4)</script>"));
    }
}

// The peak of a child's resident memory and the processor time it used, as python3's getrusage sees its
// only child: the program is run by a fresh python3 that prints "maxrss KB cpu MS" on standard error
// when it ends.
constexpr char kPeakMemory[] = "import resource, subprocess, sys\n"
                               "code = subprocess.run(sys.argv[1:]).returncode\n"
                               "u = resource.getrusage(resource.RUSAGE_CHILDREN)\n"
                               "print('maxrss', u.ru_maxrss, 'cpu', int((u.ru_utime + u.ru_stime) * 1000), "
                               "file=sys.stderr)\n"
                               "sys.exit(code)\n";

// 22,000 sites, as one kiosk's account can write them with a visit each: the page stays one a phone
// opens (the largest sites in full, the next ones a row each, the rest in one row that says how many
// they are), and turnero-informe stays small and quick. Before the bound the page was 146 MB, made in
// 3.7 s with 500 MB of memory (9 s of processor time on a loaded machine, most of it finding each site's
// tally). Most of the time now is the database server's, which the wall-clock bound leaves room for.
TEST_F(ReportPageFromBase, StaysSmallWithTwentyTwoThousandSites)
{
    constexpr int kSites = 22'000;
    // Two real sites with more visits than any other, then a label of 40 characters per visit. A kiosk
    // name of this test's own: the package's SQL run in SetUp folds whatever visits other tests left into
    // the summary and marks their kiosks, and rows under such a mark would not be counted.
    const Outcome inserted =
        adminSql("INSERT INTO visitas (kiosco, linea, posicion, numero, fecha, hora, respuesta, local) "
                 "SELECT 'pagina-locales', seq, seq * 40, seq % 99 + 1, DATE('2025-01-01') + INTERVAL (seq % "
                 "300) DAY, "
                 "MAKETIME(8 + seq % 12, seq % 60, 0), seq % 6 + 1, IF(seq <= 600, IF(seq % 3 = 0, 'Norte', "
                 "'Centro'), "
                 "CONCAT('Sucursal-', LPAD(seq, 31, 'x'))) FROM seq_1_to_" +
                 QByteArray::number(kSites + 600 - 2) +
                 // The report counts a kiosk's rows when the kiosk is known to have sent some.
                 "; INSERT IGNORE INTO envios (kiosco) VALUES ('pagina-locales')");
    ASSERT_EQ(inserted.exitCode, 0) << inserted.err.toStdString();

    TestFolder folder;
    const QString page = folder.file(QStringLiteral("informe.html"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TZ"), QStringLiteral("<-03>3"));
    QElapsedTimer timer;
    timer.start();
    const Outcome base =
        run(QStringLiteral("python3"),
            {QStringLiteral("-c"), QLatin1String(kPeakMemory), QStringLiteral(TURNERO_INFORME_PROGRAM),
             QStringLiteral("--base"), QStringLiteral("--html"), page},
            env);
    const qint64 elapsed = timer.elapsed();
    ASSERT_EQ(base.exitCode, 0) << base.err.toStdString();
    static const QRegularExpression kPeak(QStringLiteral("maxrss (\\d+) cpu (\\d+)"));
    const auto peak = kPeak.match(base.err);
    const qint64 peakKb = peak.captured(1).toLongLong();
    const qint64 cpuMs = peak.captured(2).toLongLong();
    const qint64 pageBytes = QFileInfo(page).size();
    std::cout << "22000 sites: page " << pageBytes << " bytes, " << elapsed << " ms (" << cpuMs
              << " ms of processor time), peak " << peakKb << " KB\n";
    EXPECT_GT(pageBytes, 0);
    EXPECT_LT(pageBytes, 2'000'000);
#if defined(__SANITIZE_ADDRESS__)
    std::cout << "memory and time not judged: built with AddressSanitizer, which multiplies both\n";
#else
    EXPECT_GT(peakKb, 0) << base.err.toStdString();
    EXPECT_LT(peakKb, 100 * 1024);
    EXPECT_LT(cpuMs, 2'000);
    EXPECT_LT(elapsed, 20'000);
#endif

    // Counted from what the report says: the summary may still hold sites that other tests sent.
    const QString text = QString::fromUtf8(base.out);
    static const QRegularExpression kSiteCount(QStringLiteral("^Por local \\((\\d+) locales\\)$"),
                                               QRegularExpression::MultilineOption);
    const int sites = kSiteCount.match(text).captured(1).toInt();
    EXPECT_GE(sites, kSites) << text.left(2000).toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\n== Centro: 400 turnos"))) << text.left(4000).toStdString();
    static const QRegularExpression kRest(QStringLiteral("\n  y (\\d+) locales más: (\\d+) turnos"));
    const auto rest = kRest.match(text);
    EXPECT_EQ(rest.captured(1).toInt(), sites - 200);
    EXPECT_GE(rest.captured(2).toInt(), kSites - 200);

    const Check check = checkPage(page, QStringLiteral("pagina-22000-locales"));
    SKIP_WITHOUT_BROWSER(check);
    expectSoundPage(check, text);
    QFile file(page);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString html = QString::fromUtf8(file.readAll());
    // The table: 200 sites, Centro and Norte first, and one row for the rest; ten of them in full.
    EXPECT_EQ(html.count(QStringLiteral("<details>")), 10);
    EXPECT_EQ(html.count(QStringLiteral("data-otros=")), 1);
    static const QRegularExpression kRestRow(
        QStringLiteral("<tr data-otros=\"(\\d+)\"><td><b>Otros \\1 locales</b>"
                       "<br><span class=\"chico\">[^<]*</span></td>"
                       "<td class=\"n\">(\\d+)</td>"));
    const auto restRow = kRestRow.match(html);
    EXPECT_EQ(restRow.captured(1), rest.captured(1));
    EXPECT_EQ(restRow.captured(2), rest.captured(2));
    EXPECT_TRUE(html.contains(QStringLiteral("data-resumidos=\"%1\"").arg(sites - 10)));
    const qsizetype table =
        html.indexOf(QStringLiteral("<tbody>"), html.indexOf(QStringLiteral("data-locales")));
    EXPECT_EQ(html.indexOf(QStringLiteral("<tr><td class=\"partir\"><b>"), table),
              html.indexOf(QStringLiteral("<tr><td class=\"partir\"><b>Centro</b>"), table));
    EXPECT_EQ(
        html.mid(table, html.indexOf(QStringLiteral("</tbody>"), table) - table).count(QStringLiteral("<tr")),
        200 + 1);
}

// Invisible characters in kiosk names, failure texts and site labels as the database holds them (any
// bytes: the shared account or an older kiosk wrote them): the browser shows each as its mark, in the
// kiosk table, the list of failures and the rows left out, and none of them raw.
TEST_F(ReportPageFromBase, ShowsInvisibleCharactersAsMarks)
{
    const struct
    {
        char32_t codePoint;
        const char* mark;
    } cases[] = {
        {0x200b, "⟨U+200B⟩"}, {0x200d, "⟨U+200D⟩"}, {0x202e, "⟨U+202E⟩"},   {0x2028, "⟨U+2028⟩"},
        {0x00ad, "⟨U+00AD⟩"}, {0xfeff, "⟨U+FEFF⟩"}, {0xe0041, "⟨U+E0041⟩"}, {0x2066, "⟨U+2066⟩"},
    };
    // Built by hand: QString::fromUcs4 and fromUtf8 both drop a leading U+FEFF.
    const auto character = [](char32_t c) {
        if (!QChar::requiresSurrogates(c))
            return QString(QChar(char16_t(c)));
        const QChar pair[2] = {QChar(QChar::highSurrogate(c)), QChar(QChar::lowSurrogate(c))};
        return QString(pair, 2);
    };
    QByteArray sql =
        "INSERT INTO visitas (kiosco, linea, posicion, numero, fecha, hora, respuesta, local) VALUES "
        "('pagina-invisibles', 1, 0, 1, '2026-01-05', '10:00:00', 1, 'Centro');";
    int line = 1;
    for (const auto& c : cases) {
        const QByteArray hex = character(c.codePoint).toUtf8().toHex();
        ++line;
        sql += "INSERT INTO kioscos (kiosco, visto, papel, falla_numero, falla_texto, falla_hora) VALUES "
               "(CONCAT('caja-2', x'" +
               hex +
               "', ' bien'), UTC_TIMESTAMP(), 'ok', 53, "
               "CONCAT('Error 53: sin', x'" +
               hex +
               "', 'papel'), UTC_TIMESTAMP());"
               "INSERT INTO fallas (kiosco, linea, hora, numero, texto) VALUES (CONCAT('caja-2', x'" +
               hex + "', ' bien'), 1, UTC_TIMESTAMP(), 53, CONCAT('sin', x'" + hex +
               "', 'papel'));"
               "INSERT INTO visitas (kiosco, linea, posicion, numero, fecha, hora, respuesta, local) VALUES "
               "('pagina-invisibles', " +
               QByteArray::number(line) + ", 0, 1, '2026-01-0" + QByteArray::number(line % 9 + 1) +
               "', '10:00:00', 1, CONCAT('Cen', x'" + hex + "', 'tro'));";
    }
    sql += "INSERT IGNORE INTO envios (kiosco) VALUES ('pagina-invisibles');";
    const Outcome inserted = adminSql(sql);
    ASSERT_EQ(inserted.exitCode, 0) << inserted.err.toStdString();

    TestFolder folder;
    const QString page = folder.file(QStringLiteral("informe.html"));
    const Outcome base = report(page);
    ASSERT_EQ(base.exitCode, 0) << base.err.toStdString();
    const QString text = QString::fromUtf8(base.out);
    const Check check = checkPage(page, QStringLiteral("pagina-invisibles"));
    SKIP_WITHOUT_BROWSER(check);
    expectSoundPage(check, text);
    for (const QJsonValue& value : check.result[QStringLiteral("sizes")].toArray()) {
        const QJsonObject size = value.toObject();
        const std::string name = size[QStringLiteral("name")].toString().toStdString();
        const QString shown = size[QStringLiteral("text")].toString();
        QStringList kiosks;
        for (const QJsonValue& row : size[QStringLiteral("kiosks")].toArray())
            kiosks << row.toObject()[QStringLiteral("cells")].toArray()[0].toString();
        QStringList failures;
        for (const QJsonValue& row : size[QStringLiteral("failures")].toArray())
            failures << row.toArray()[1].toString() + QLatin1Char('|') + row.toArray()[2].toString();
        for (const auto& c : cases) {
            const QString hidden = character(c.codePoint);
            const QString mark = QString::fromUtf8(c.mark);
            EXPECT_FALSE(shown.contains(hidden)) << name << ' ' << c.mark;
            EXPECT_FALSE(text.contains(hidden)) << c.mark;
            EXPECT_TRUE(kiosks.contains(QStringLiteral("caja-2") + mark + QStringLiteral(" bien")))
                << name << ' ' << c.mark;
            EXPECT_TRUE(failures.contains(QStringLiteral("caja-2") + mark +
                                          QStringLiteral(" bien|Error 53: sin") + mark +
                                          QStringLiteral("papel")))
                << name << ' ' << c.mark << ' ' << failures.join(QLatin1Char('\n')).toStdString();
        }
        // The rows of invalid labels: the first five are named, in the page and in the text report.
        for (const auto& c : cases) {
            const QString label = QStringLiteral("«Cen") + QString::fromUtf8(c.mark) + QStringLiteral("tro»");
            EXPECT_EQ(shown.contains(label), text.contains(label)) << name << ' ' << c.mark;
        }
        EXPECT_GE(shown.count(QStringLiteral("«Cen⟨U+")), 5) << name;
    }
}

} // namespace
} // namespace turnero::test
