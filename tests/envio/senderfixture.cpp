/*
 * Gives the sender tests their shared helpers: building logs together with the rows they should
 * produce, running the real sender program, running SQL as the administrator through the mariadb
 * client, and reading rows back through db::Statement. forgetKiosk puts a kiosk into a known empty
 * state before a test, and runSender and kioskEnvironment log in with the account it creates,
 * whose password kioskPassword derives from the name. The summary helpers turn summary tables and
 * raw visits into comparable texts keyed by hex-encoded kiosk and site. SenderTest's SetUp skips
 * or fails without a server, then opens the connection the helpers read through.
 */
#include "senderfixture.h"

#include "db/class1.h"
#include "db/statement.h"
#include "envio/sender.h"

#include <QByteArrayList>
#include <QProcess>
#include <algorithm>
#include <random>

namespace turnero::envio::test {

// Generates records from a seeded generator, so the same seed always gives the same log and the
// same expected rows.
void Log::addRecords(int count, const char* site, unsigned seed, QDate first)
{
    std::mt19937 random(seed);
    // Line numbers go on from the lines already in `bytes`, bad lines included.
    int line = lines();
    // Record numbers restart with each call and run 1 to 99, then 1 again.
    int number = 0;
    QDate day = first;
    // Each call's first record is at 9:00 or a few minutes after.
    int minuteOfDay = 9 * 60;
    for (int i = 0; i < count; ++i) {
        // Each record comes 0 to 8 minutes after the previous one.
        minuteOfDay += static_cast<int>(random() % 9);
        // At 21:00 or later, the clock moves to 9:00 to 9:29 and the day advances by one or two.
        if (minuteOfDay >= 21 * 60) {
            minuteOfDay = 9 * 60 + static_cast<int>(random() % 30);
            day = day.addDays(1 + static_cast<int>(random() % 2));
        }
        number = number == 99 ? 1 : number + 1;
        // An answer taken as the generator's value modulo record::kAnswerCount.
        const auto answer = static_cast<record::Answer>(random() % record::kAnswerCount);
        const QByteArray text = record::formatRecord(static_cast<std::int16_t>(number),
                                                     record::dateKey(day.year(), day.month(), day.day()),
                                                     minuteOfDay / 60, minuteOfDay % 60, answer, site);
        bytes += text;
        // The row is the line number, a comma, and the record without its last two bytes (the line
        // end); for example "3," followed by the record text.
        rows << QString::number(++line) + QLatin1Char(',') + QString::fromLatin1(text.chopped(2));
    }
}

void Log::addBadLine(const QByteArray& line)
{
    // Bad lines are never added to `rows`, but their line end still advances lines().
    bytes += line + "\r\n";
}

QByteArray kioskPassword(const QByteArray& kiosk)
{
    // Derived from the kiosk name, so the account forgetKiosk creates and the password runSender
    // uses always match.
    return "clave de " + kiosk + "!";
}

QProcessEnvironment kioskEnvironment(const QByteArray& kiosk)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TURNERO_KIOSCO"), QString::fromLatin1(kiosk));
    env.insert(QStringLiteral("TURNERO_DB_PWD"), QString::fromLatin1(kioskPassword(kiosk)));
    return env;
}

void startAdminSql(QProcess& client, const QString& sql, const QString& serverDir)
{
    // Gives "dorvani" as the client's database, so the SQL may name tables without a schema.
    client.start(QStringLiteral("mariadb"),
                 db::test::adminClientArguments(serverDir)
                     << QStringLiteral("--batch") << QStringLiteral("--skip-column-names")
                     << QStringLiteral("dorvani") << QStringLiteral("--execute=") + sql);
}

QString adminSql(const QString& sql, const QString& serverDir)
{
    QProcess client;
    startAdminSql(client, sql, serverDir);
    // After 60 s the client is killed, the test is failed, and empty text is returned.
    if (!client.waitForFinished(60'000)) {
        client.kill();
        client.waitForFinished(5'000);
        ADD_FAILURE() << "mariadb did not finish: " << sql.toStdString();
        return {};
    }
    // A failing statement fails the test, but whatever output it produced is still returned.
    if (client.exitStatus() != QProcess::NormalExit || client.exitCode() != 0)
        ADD_FAILURE() << sql.toStdString() << ": " << client.readAllStandardError().toStdString();
    return QString::fromUtf8(client.readAllStandardOutput());
}

SenderRun runSender(const QString& log, const QByteArray& kiosk, QProcessEnvironment env)
{
    // An empty environment means logging in with the kiosk's own account.
    if (env.isEmpty())
        env = kioskEnvironment(kiosk);
    // Always sets the kiosk name, even over a name in the caller's environment.
    env.insert(QStringLiteral("TURNERO_KIOSCO"), QString::fromLatin1(kiosk));
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(TURNERO_ENVIO_PROGRAM), {log});
    SenderRun run;
    // After 300 s the program is killed; exitCode stays -1 and err says so.
    if (!process.waitForFinished(300'000)) {
        process.kill();
        process.waitForFinished(5'000);
        run.err = QStringLiteral("turnero-envio did not finish in time");
        return run;
    }
    // A crash or kill reports -1, so it is never mistaken for exit code 0 or 1.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

QStringList storedRows(const db::Connection& connection, const QByteArray& kiosk)
{
    const QString step = QStringLiteral("reading the rows back");
    db::Statement statement(connection);
    statement.bindText(1, kiosk);
    // %e and %c print day and month without leading zeros, %Y four digits, and %k:%i the hour
    // unpadded: the form Log::rows uses.
    statement.execute("SELECT CONCAT_WS(',', linea, numero, DATE_FORMAT(fecha, '%e/%c/%Y'), "
                      "TIME_FORMAT(hora, '%k:%i'), respuesta, local) FROM visitas WHERE kiosco = ? "
                      "ORDER BY linea",
                      step);
    QStringList rows;
    while (statement.fetch(step))
        rows << QString::fromLatin1(statement.text(1, step).value_or("NULL"));
    return rows;
}

void forgetKiosk(const db::Connection&, const QByteArray& kiosk, const QByteArray& site)
{
    const QString name = QString::fromLatin1(kiosk);
    // Creates the kiosk's account bound to the site, then clears its visits, resets its resume
    // point in envios, and deletes its kioscos, fallas, mark and summary rows.
    adminSql(
        QStringLiteral("CALL turnero_alta_kiosco_local('%1', '%2', '%3'); DELETE FROM visitas WHERE "
                       "kiosco = '%1'; UPDATE envios SET linea = 0, posicion = 0, resumen = NULL, archivo = "
                       "NULL WHERE kiosco = '%1'; DELETE FROM kioscos WHERE kiosco = '%1'; "
                       "DELETE FROM fallas WHERE kiosco = '%1'; DELETE FROM resumen_marcas WHERE kiosco = '%1'; "
                       "DELETE FROM visitas_resumen WHERE kiosco = '%1';")
            .arg(name, QString::fromLatin1(kioskPassword(kiosk)), QString::fromLatin1(site)));
}

namespace {

// Runs `sql` and returns the first column of each row, with a missing value as "NULL".
QStringList texts(const db::Connection& connection, const QByteArray& sql)
{
    const QString step = QStringLiteral("reading the summary");
    db::Statement statement(connection);
    statement.execute(sql, step);
    QStringList rows;
    while (statement.fetch(step))
        rows << QString::fromLatin1(statement.text(1, step).value_or("NULL"));
    return rows;
}

} // namespace

QStringList summaryRows(const db::Connection& connection)
{
    // kiosco and local are hex-encoded, so rowsOf can pick out kiosks by prefix regardless of
    // their characters.
    QByteArray columns = "HEX(kiosco), HEX(local), anio, mes, visitas, hora_invalida, respuesta_invalida";
    // Day columns run d00 to d31, index 0 included; hour columns h00 to h23; answer columns r1 to
    // r6.
    for (int i = 0; i < 32; ++i)
        columns += ", d" + QByteArray::number(i).rightJustified(2, '0');
    for (int i = 0; i < 24; ++i)
        columns += ", h" + QByteArray::number(i).rightJustified(2, '0');
    for (int i = 1; i <= 6; ++i)
        columns += ", r" + QByteArray::number(i);
    return texts(connection,
                 "SELECT CONCAT_WS(','," + columns +
                     ") FROM visitas_resumen WHERE visitas <> 0 ORDER BY kiosco, local, anio, mes");
}

QStringList summaryAndUnfoldedRows(const db::Connection& connection)
{
    QByteArrayList counts = {"visitas", "hora_invalida", "respuesta_invalida"};
    for (int i = 0; i < 32; ++i)
        counts << "d" + QByteArray::number(i).rightJustified(2, '0');
    for (int i = 0; i < 24; ++i)
        counts << "h" + QByteArray::number(i).rightJustified(2, '0');
    for (int i = 1; i <= 6; ++i)
        counts << "r" + QByteArray::number(i);
    QByteArrayList sums;
    for (const QByteArray& count : counts)
        sums << "SUM(" + count + ")";
    // Each kiosk's visitas_cuentas rows count only above its mark's line; with no mark, IFNULL
    // makes that 0, so all of its rows count. The result is summed per kiosk, site and month.
    return texts(connection,
                 "SELECT CONCAT_WS(',', HEX(kiosco), HEX(local), anio, mes, " + sums.join(", ") +
                     ") FROM (SELECT kiosco, local, anio, mes, " + counts.join(", ") +
                     " FROM visitas_resumen UNION ALL SELECT c.kiosco, c.local, c.anio, c.mes, c." +
                     counts.join(", c.") +
                     " FROM visitas_cuentas AS c LEFT JOIN resumen_marcas AS m ON m.kiosco = c.kiosco "
                     "WHERE c.linea > IFNULL(m.linea, 0)) AS t GROUP BY kiosco, local, anio, mes HAVING "
                     "SUM(visitas) <> 0 "
                     "ORDER BY kiosco, local, anio, mes");
}

QStringList rowsOf(QStringList rows, const QList<QByteArray>& kiosks)
{
    // Keeps a row only if it starts with one of the kiosks' names in uppercase hex followed by a
    // comma; kiosk "ab" matches rows starting "6162,".
    rows.removeIf([&](const QString& row) {
        return std::none_of(kiosks.begin(), kiosks.end(), [&](const QByteArray& kiosk) {
            return row.startsWith(QString::fromLatin1(kiosk.toHex().toUpper() + ','));
        });
    });
    return rows;
}

QStringList recountedRows(const db::Connection& connection)
{
    // A row with a time outside the day counts as such; one with a good time and no answer as that; the
    // others by day, hour and answer.
    QByteArray columns =
        "HEX(kiosco), HEX(local), y, m, COUNT(*), SUM(NOT good_time), SUM(good_time AND answer = 0)";
    for (int i = 0; i < 32; ++i)
        columns += ", SUM(good AND day = " + QByteArray::number(i) + ")";
    for (int i = 0; i < 24; ++i)
        columns += ", SUM(good AND seconds >= " + QByteArray::number(i * 3600) + " AND seconds < " +
                   QByteArray::number((i + 1) * 3600) + ")";
    for (int i = 1; i <= 6; ++i)
        columns += ", SUM(good AND answer = " + QByteArray::number(i) + ")";
    return texts(
        connection,
        "SELECT CONCAT_WS(','," + columns +
            ") FROM (SELECT kiosco, local, YEAR(fecha) AS y, MONTH(fecha) AS m, DAYOFMONTH(fecha) AS day, "
            "TIME_TO_SEC(hora) AS seconds, respuesta + 0 AS answer, "
            "hora BETWEEN '00:00:00' AND '23:59:59' AS good_time, "
            "hora BETWEEN '00:00:00' AND '23:59:59' AND respuesta + 0 > 0 AS good FROM visitas) AS v "
            "GROUP BY kiosco, local, y, m ORDER BY kiosco, local, y, m");
}

void SenderTest::SetUp()
{
    const db::test::PrivateServer& server = db::test::PrivateServer::instance();
    if (!server.ready()) {
        // With services required, a missing server fails the test instead of skipping it.
        if (db::test::PrivateServer::required())
            FAIL() << "TURNERO_REQUIRE_SERVICES=1 but no MariaDB server: " << server.problem().toStdString();
        GTEST_SKIP() << "no MariaDB server: " << server.problem().toStdString();
    }
    connection = connect();
}

std::unique_ptr<db::Connection> SenderTest::connect() const
{
    auto opened = std::make_unique<db::Connection>();
    // A failed open records a failure but still returns the unopened connection.
    if (!opened->open(db::connectionString(qEnvironmentVariable(db::kPasswordVariable))))
        ADD_FAILURE() << "cannot connect to the private server";
    return opened;
}

} // namespace turnero::envio::test
