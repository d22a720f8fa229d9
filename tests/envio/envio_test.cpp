/*
 * Runs the built sender program as a child process against a MariaDB test server and checks both
 * what it prints and the rows it leaves in `visitas`. Most tests reset their kiosk with
 * forgetKiosk, write a log built with Log into a TestFolder, run the program through runSender and
 * compare storedRows with the rows that Log expects. The cases cover malformed and unfinished
 * lines, years below a thousand, logs replaced or cut short after a send, a wrong password, and
 * SIGKILL at random moments. The outage case starts a server of its own through the MariaDB
 * script, and then stops and resumes it while the sender is working.
 */
#include "senderfixture.h"
#include "testfolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <csignal>
#include <random>
#include <thread>

namespace turnero::envio::test {
namespace {

using turnero::test::TestFolder;

// The log file's name inside each test folder; the sender is always given its full path.
const QString kLogName = QStringLiteral("datos.txt");

// Formats a run's exit status, stdout and stderr, so that a failing assertion shows what the
// sender said.
std::string show(const SenderRun& run)
{
    return QStringLiteral("status %1\nstdout: %2\nstderr: %3").arg(run.exitCode).arg(run.out, run.err).toStdString();
}

TEST_F(SenderTest, TwoKiosksEachLineOnceMalformedLinesCountedNeverSent)
{
    // One kiosk's account name, site, folder and the log expected for it; both kiosks go through
    // the same steps.
    struct Kiosk
    {
        QByteArray name;
        const char* site;
        TestFolder folder;
        Log log;
    };
    // The second kiosk name holds a space and a dot; each kiosk is checked to hold only its own
    // rows.
    Kiosk kiosks[2] = {{"caja-1", "Zorodu", {}, {}}, {"Sucursal Centro.2", "Centro", {}, {}}};
    for (unsigned k = 0; k < 2; ++k) {
        Kiosk& kiosk = kiosks[k];
        forgetKiosk(*connection, kiosk.name, kiosk.site);
        kiosk.log.addRecords(40, kiosk.site, k + 1);
        kiosk.log.addBadLine("41,5/11/2018,9:05,Television,Zorodu");
        kiosk.log.addBadLine("");
        // Record numbers restart at 1 in each addRecords call, while line numbers go on from the
        // 42 lines already there, to 43, 44 and 45.
        kiosk.log.addRecords(3, kiosk.site, k + 10, QDate(2019, 2, 28));
        kiosk.log.addBadLine("1,31/2/2019,9:05,Radio,Zorodu");
        kiosk.folder.write(kLogName, kiosk.log.bytes);
    }
    for (Kiosk& kiosk : kiosks) {
        // Without an environment, runSender logs in with the kiosk's own account.
        const SenderRun run = runSender(kiosk.folder.file(kLogName), kiosk.name);
        ASSERT_EQ(run.exitCode, 0) << show(run);
        // 40 + 1 + 1 + 3 + 1 = 46 lines, of which 43 records are sent; the unknown answer, the
        // empty line and the invalid date are the 3 refused.
        EXPECT_TRUE(run.out.contains(QStringLiteral("46 líneas, 0 ya estaban en la base, 43 enviadas"))) << show(run);
        EXPECT_TRUE(run.out.contains(QStringLiteral("Líneas con errores, no enviadas: 3"))) << show(run);
        EXPECT_TRUE(run.out.contains(QStringLiteral("línea 41: respuesta desconocida"))) << show(run);
        EXPECT_TRUE(run.out.contains(QStringLiteral("línea 46: la fecha no es una fecha válida"))) << show(run);
    }
    for (const Kiosk& kiosk : kiosks) {
        const QStringList rows = storedRows(*connection, kiosk.name);
        // Rows are compared in order with the Log's rows, whose line numbers count the bad lines
        // too.
        ASSERT_EQ(rows.size(), 43);
        for (qsizetype i = 0; i < rows.size(); ++i)
            EXPECT_EQ(rows[i], kiosk.log.rows[i]) << kiosk.name.toStdString() << " row " << i;
    }

    // Nothing new: nothing sent. A line still being written waits until its line end arrives.
    Kiosk& first = kiosks[0];
    // The appended record has no line end yet, so the file ends in the middle of a line.
    QByteArray grown = first.log.bytes + "44,9/3/2019,10:15,Instagram,Zor";
    first.folder.write(kLogName, grown);
    SenderRun run = runSender(first.folder.file(kLogName), first.name);
    ASSERT_EQ(run.exitCode, 0) << show(run);
    // The unfinished line is neither sent nor counted as an error.
    EXPECT_TRUE(run.out.contains(QStringLiteral("0 enviadas"))) << show(run);
    EXPECT_TRUE(run.out.contains(QStringLiteral("La última línea todavía no termina"))) << show(run);
    // Completing the same line with its ending lets the next run send it.
    first.folder.write(kLogName, grown + "odu\r\n");
    run = runSender(first.folder.file(kLogName), first.name);
    ASSERT_EQ(run.exitCode, 0) << show(run);
    EXPECT_TRUE(run.out.contains(QStringLiteral("1 enviadas"))) << show(run);
    const QStringList rows = storedRows(*connection, first.name);
    ASSERT_EQ(rows.size(), 44);
    // The line number is 47 because the file already held 46 lines; the 44 after it is the
    // record's own number field.
    EXPECT_EQ(rows.back(), QStringLiteral("47,44,9/3/2019,10:15,Instagram,Zorodu"));
}

// A year written with leading zeros is that year, not one the server would take for a two-digit year
// of this century or the last.
TEST_F(SenderTest, YearsBeforeAThousandKeepTheirCentury)
{
    // A fresh kiosk, so the four rows are the only ones it holds.
    const QByteArray kiosk = "siglos";
    forgetKiosk(*connection, kiosk);
    TestFolder folder;
    Log log;
    // Year 99; the assertion below shows that the log writes it with leading zeros as 0099.
    log.addRecords(2, "Zorodu", 1, QDate(99, 3, 1));
    log.addRecords(2, "Zorodu", 2, QDate(999, 12, 30));
    folder.write(kLogName, log.bytes);
    // Guards the premise: without four-digit padding in the log, the test would not exercise a
    // short year.
    ASSERT_TRUE(log.bytes.contains("/3/0099,")) << log.bytes.toStdString();
    const SenderRun run = runSender(folder.file(kLogName), kiosk);
    ASSERT_EQ(run.exitCode, 0) << show(run);
    // storedRows formats the year with %Y, so equality means the stored years are 99 and 999.
    EXPECT_EQ(storedRows(*connection, kiosk), log.rows);
}

// A replaced or shortened log must not be sent over what the table holds: the run says so, sends
// nothing and fails, until the original is back. A log that only grew is sent on.
TEST_F(SenderTest, ReplacedOrTruncatedLogIsRefusedAndNamed)
{
    // One kiosk for the whole test; its first run sends the 20 original lines, and every case is
    // judged against them.
    const QByteArray kiosk = "reemplazo";
    Log original;
    original.addRecords(20, "Zorodu", 7);
    TestFolder folder;
    const QString path = folder.file(kLogName);

    struct Case
    {
        const char* name;
        // Holds the bytes the case writes, and `says` holds the reason the error must give.
        QByteArray bytes; // empty: the log is missing
        const char* says;
    };
    QByteArray edited = original.bytes;
    // ",Zorodu" is 7 bytes, so the last site becomes ",Zorodo" at the same length; only the
    // content of the last sent line differs.
    edited.replace(edited.lastIndexOf(",Zorodu"), 7, ",Zorodo");
    QByteArray shifted = original.bytes;
    // The first line's number field, up to its first comma, becomes "100": the first line gets
    // longer and every later line moves.
    shifted.replace(0, shifted.indexOf(','), "100");
    // Same length, same last line at the same place: only the digest of the sent part tells.
    QByteArray earlier = original.bytes;
    // Turns the first site's first letter into X, without changing lengths or the last line.
    earlier[earlier.indexOf(",Zorodu")+1] = 'X';
    const Case cases[] = {
        {"cut short", original.bytes.left(original.bytes.indexOf("\r\n") + 2), "solo 1 líneas completas"},
        {"missing", QByteArray(), "solo 0 líneas completas"},
        {"last sent line changed", edited, "sus primeras 20 líneas ya no son las que se enviaron"},
        {"an earlier line grew", shifted, "sus primeras 20 líneas ya no son las que se enviaron"},
        {"an earlier line changed, the last one matches", earlier + "21,1/1/2031,9:00,Radio,Zorodu\r\n",
         "sus primeras 20 líneas ya no son las que se enviaron"},
        {"another kiosk's log", [] {
             Log other;
             other.addRecords(25, "Zorodu", 99);
             return other.bytes;
         }(), "sus primeras 20 líneas ya no son las que se enviaron"},
    };

    // Reset, then one good send; from here on the table must keep exactly `original.rows`.
    forgetKiosk(*connection, kiosk);
    folder.write(kLogName, original.bytes);
    ASSERT_EQ(runSender(path, kiosk).exitCode, 0);
    for (const Case& c : cases) {
        // Removed before each case so that the "missing" case, which writes nothing, finds no
        // file.
        QFile::remove(path);
        if (!c.bytes.isEmpty())
            folder.write(kLogName, c.bytes);
        const SenderRun run = runSender(path, kiosk);
        // Each refusal must fail the run, explain itself in stderr, name the file's path and leave
        // the table untouched.
        EXPECT_EQ(run.exitCode, 1) << c.name << show(run);
        EXPECT_TRUE(run.err.contains(QStringLiteral("fue reemplazado o acortado"))) << c.name << show(run);
        EXPECT_TRUE(run.err.contains(QString::fromUtf8(c.says))) << c.name << show(run);
        EXPECT_TRUE(run.err.contains(path)) << c.name << show(run);
        EXPECT_EQ(storedRows(*connection, kiosk), original.rows) << c.name;
    }

    Log grown = original;
    grown.addRecords(5, "Zorodu", 8, QDate(2020, 1, 1));
    folder.write(kLogName, grown.bytes);
    const SenderRun run = runSender(path, kiosk);
    ASSERT_EQ(run.exitCode, 0) << show(run);
    // A log that only grew is accepted after all the refusals, and just the new lines are added.
    EXPECT_EQ(storedRows(*connection, kiosk), grown.rows);
}

TEST_F(SenderTest, WrongPasswordFailsNamingTheDataSourceNeverThePassword)
{
    TestFolder folder;
    Log log;
    log.addRecords(3, "Zorodu", 3);
    folder.write(kLogName, log.bytes);
    const QByteArray kiosk = "clave-mala";
    forgetKiosk(*connection, kiosk);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A wrong password replaces the kiosk's own; it must not log in.
    env.insert(QStringLiteral("TURNERO_DB_PWD"), QStringLiteral("Secreto-Equivocado-77"));
    // This environment is not empty, so runSender keeps this password and only adds the kiosk
    // name.
    const SenderRun run = runSender(folder.file(kLogName), kiosk, env);
    EXPECT_EQ(run.exitCode, 1) << show(run);
    EXPECT_TRUE(run.err.contains(QStringLiteral("Error 3752"))) << show(run);
    // The error names the data source in quotes.
    EXPECT_TRUE(run.err.contains(QStringLiteral("\"dorvani\""))) << show(run);
    // Neither piece of the wrong password, nor the other listed word, may appear in either stream,
    // in any case.
    for (const char* piece : {"Secreto", "Equivocado", "zepuktar"}) {
        EXPECT_FALSE(run.err.contains(QLatin1String(piece), Qt::CaseInsensitive)) << show(run);
        EXPECT_FALSE(run.out.contains(QLatin1String(piece), Qt::CaseInsensitive)) << show(run);
    }
    // A failed login stores nothing.
    EXPECT_TRUE(storedRows(*connection, kiosk).isEmpty());
}

// SIGKILL at random moments while the kiosk keeps appending: afterwards one clean run, and the table
// holds every line exactly once.
TEST_F(SenderTest, KillLoopThenCleanRunLeavesEveryLineExactlyOnce)
{
    const QByteArray kiosk = "matar";
    forgetKiosk(*connection, kiosk);
    TestFolder folder;
    const QString path = folder.file(kLogName);
    Log log;
    // A large log, so a run is still sending at many of the random kill moments.
    log.addRecords(60'000, "Zorodu", 11);
    folder.write(kLogName, log.bytes);

    const QProcessEnvironment env = kioskEnvironment(kiosk);
    // A fixed seed gives the same sequence of waits on every test run.
    std::mt19937 random(20181105);
    int killsDuringSend = 0;
    int rounds = 0;
    QDate nextDay(2030, 1, 1);
    // Ends after 50 kills that hit a running sender, or after 400 rounds; the expectation below
    // demands the 50.
    while (killsDuringSend < 50 && rounds < 400) {
        ++rounds;
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(TURNERO_ENVIO_PROGRAM), {path});
        ASSERT_TRUE(process.waitForStarted(30'000));
        // Waits between 0 and 249,999 microseconds before deciding whether to kill.
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 250'000));
        // Only a sender that is still running is killed and counted.
        if (process.state() == QProcess::Running) {
            ::kill(static_cast<pid_t>(process.processId()), SIGKILL);
            ++killsDuringSend;
        }
        ASSERT_TRUE(process.waitForFinished(60'000));
        // A killed process ends with CrashExit; a normal exit means the run finished on its own
        // and must have succeeded.
        if (process.exitStatus() == QProcess::NormalExit) {
            ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
            // Everything was sent before the kill came: the kiosk issues more tickets.
            log.addRecords(20'000, "Zorodu", static_cast<unsigned>(rounds), nextDay);
            nextDay = nextDay.addYears(1);
            folder.write(kLogName, log.bytes);
        }
    }
    EXPECT_EQ(killsDuringSend, 50) << "in " << rounds << " rounds";

    // One uninterrupted run must send whatever the killed runs left behind.
    const SenderRun run = runSender(path, kiosk);
    ASSERT_EQ(run.exitCode, 0) << show(run);
    const QStringList rows = storedRows(*connection, kiosk);
    // Equal count and order against the Log's rows means no line is missing or stored twice.
    ASSERT_EQ(rows.size(), log.rows.size());
    for (qsizetype i = 0; i < rows.size(); ++i)
        ASSERT_EQ(rows[i], log.rows[i]) << "row " << i;
}

// A server of its own, stopped while the sender sends and started again: the sender fails with a message
// naming the data source, and the next runs send the rest, nothing twice.
TEST(SenderOutage, ServerStoppedHalfwayThenStarted)
{
    // This test needs the shared server only to know that MariaDB can run here; it starts its own.
    if (!db::test::PrivateServer::instance().ready())
        GTEST_SKIP() << "no MariaDB server";
    // The private server's data and ODBC files live in this temporary folder.
    QTemporaryDir dir(QStringLiteral("/tmp/turnero-outage-XXXXXX"));
    ASSERT_TRUE(dir.isValid());
    // Runs the MariaDB script with a command (start, halt, resume, stop) on the folder, passing
    // this process's id; it succeeds only if the script finishes within 120 s with exit code 0,
    // and otherwise prints the script's output.
    const auto script = [&](const char* command) {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TURNERO_MARIADB_OWNER_PID"), QString::number(QCoreApplication::applicationPid()));
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral("bash"), {QStringLiteral(TURNERO_MARIADB_SCRIPT), QLatin1String(command), dir.path()});
        const bool done = process.waitForFinished(120'000) && process.exitCode() == 0;
        EXPECT_TRUE(done) << command << ": " << process.readAll().toStdString();
        return done;
    };
    ASSERT_TRUE(script("start"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Points the ODBC driver manager at the files in the folder, so "dorvani" resolves to this
    // private server.
    env.insert(QStringLiteral("ODBCSYSINI"), dir.path());
    env.insert(QStringLiteral("ODBCINI"), dir.path() + QStringLiteral("/odbc.ini"));

    TestFolder folder;
    const QString path = folder.file(kLogName);
    Log log;
    // 400,000 records, so the send is still going when the server is halted.
    log.addRecords(400'000, "Zorodu", 5);
    folder.write(kLogName, log.bytes);
    const QByteArray kiosk = "corte";

    QProcess sender;
    QProcessEnvironment senderEnv = env;
    // The kiosk name is set here; the rest of the login comes from the environment.
    senderEnv.insert(QStringLiteral("TURNERO_KIOSCO"), QString::fromLatin1(kiosk));
    sender.setProcessEnvironment(senderEnv);
    sender.start(QStringLiteral(TURNERO_ENVIO_PROGRAM), {path});
    ASSERT_TRUE(sender.waitForStarted(30'000));
    // Stop the server once the first batches are in, asking it through its own client.
    const auto storedCount = [&] {
        QProcess client;
        client.start(
            QStringLiteral("mariadb"),
            db::test::adminClientArguments(dir.path())
                << QStringLiteral("--batch") << QStringLiteral("--skip-column-names")
                << QStringLiteral("--execute=SELECT COUNT(*) FROM dorvani.visitas WHERE kiosco = 'corte'"));
        client.waitForFinished(30'000);
        return client.readAllStandardOutput().trimmed().toLongLong();
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // Polls every 50 ms until the first rows are stored, the sender ends, or 120 s pass.
    while (storedCount() == 0 && sender.state() == QProcess::Running && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(script("halt"));
    ASSERT_TRUE(sender.waitForFinished(120'000));
    SenderRun halted{sender.exitCode(), QString::fromUtf8(sender.readAllStandardOutput()),
               QString::fromUtf8(sender.readAllStandardError())};
    EXPECT_EQ(sender.exitStatus(), QProcess::NormalExit);
    // Exit code 1 is expected; the note covers a sender that finished before the halt.
    EXPECT_EQ(halted.exitCode, 1) << show(halted) << " (the sender finished before the server stopped?)";
    EXPECT_TRUE(halted.err.contains(QStringLiteral("\"dorvani\""))) << show(halted);

    // While the server is down, each run fails the same way, naming the data source, never the password.
    const SenderRun down = runSender(path, kiosk, env);
    EXPECT_EQ(down.exitCode, 1) << show(down);
    // A distinct error number for a server that cannot be reached.
    EXPECT_TRUE(down.err.contains(QStringLiteral("Error 3753"))) << show(down);
    EXPECT_TRUE(down.err.contains(QStringLiteral("\"dorvani\""))) << show(down);
    EXPECT_FALSE(down.err.contains(QStringLiteral("zepuktar"))) << show(down);

    ASSERT_TRUE(script("resume"));
    const SenderRun again = runSender(path, kiosk, env);
    ASSERT_EQ(again.exitCode, 0) << show(again);
    // The run must find some lines already stored, so it resumed instead of starting over.
    EXPECT_FALSE(again.out.contains(QStringLiteral(" 0 ya estaban en la base"))) << show(again);
    // Read back through the server's own client: this process's ODBC files name the shared server.
    EXPECT_GT(storedCount(), 0);
    QProcess client;
    client.start(QStringLiteral("mariadb"),
                 db::test::adminClientArguments(dir.path())
                     << QStringLiteral("--batch") << QStringLiteral("--skip-column-names")
                     << QStringLiteral(
                            "--execute=SELECT CONCAT_WS(',', linea, numero, DATE_FORMAT(fecha, '%e/%c/%Y'), "
                            "TIME_FORMAT(hora, '%k:%i'), respuesta, local) FROM dorvani.visitas "
                            "WHERE kiosco = 'corte' ORDER BY linea"));
    ASSERT_TRUE(client.waitForFinished(120'000));
    // One row per output line, in the same "LINE,NUMBER,D/M/YYYY,H:MM,ANSWER,SITE" form as
    // storedRows.
    const QStringList rows = QString::fromLatin1(client.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(rows.size(), log.rows.size()) << client.readAllStandardError().toStdString();
    // Equal to the Log's rows in order: every line is stored once, none lost and none repeated.
    EXPECT_EQ(rows, log.rows);
    // Stops the private server; its result is only reported.
    script("stop");
}

} // namespace
} // namespace turnero::envio::test
