#include "senderfixture.h"
#include "testfolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <thread>
#include <unistd.h>

// A restore puts back the whole database: this binary gets a MariaDB server of its own (main, below),
// never the suite's shared one, and points every connection of its own and of the senders at it.

namespace turnero::envio::test {
namespace {

using turnero::test::TestFolder;

const QString kLogName = QStringLiteral("datos.txt");

// Why this binary has no server of its own, when it has none.
QString& serverProblem()
{
    static QString problem;
    return problem;
}

std::string show(const SenderRun& run)
{
    return QStringLiteral("status %1\nstdout: %2\nstderr: %3")
        .arg(run.exitCode)
        .arg(run.out, run.err)
        .toStdString();
}

// The shipped script with the settings a shop writes in respaldo.env, and root's credentials file.
class BackupTest : public SenderTest
{
protected:
    void SetUp() override
    {
        if (!serverProblem().isEmpty()) {
            if (db::test::PrivateServer::required())
                FAIL() << serverProblem().toStdString();
            GTEST_SKIP() << serverProblem().toStdString();
        }
        SenderTest::SetUp();
        ASSERT_TRUE(m_work.isValid());
        QFile credentials(m_work.filePath(QStringLiteral("respaldo.cnf")));
        ASSERT_TRUE(credentials.open(QIODevice::WriteOnly));
        credentials.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        credentials.write("[client]\nuser=root\nsocket=" +
                          QFile::encodeName(db::test::PrivateServer::instance().dir()) + "/mysqld.sock\n");
    }

    SenderRun runBackup(const QStringList& arguments = {}) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TURNERO_RESPALDO_AJUSTES"),
                   m_work.filePath(QStringLiteral("sin-ajustes")));
        env.insert(QStringLiteral("TURNERO_RESPALDO_CARPETA"), folder());
        env.insert(QStringLiteral("TURNERO_RESPALDO_CREDENCIALES"),
                   m_work.filePath(QStringLiteral("respaldo.cnf")));
        env.insert(QStringLiteral("TURNERO_RESPALDO_BASE"), QStringLiteral("dorvani"));
        env.insert(QStringLiteral("TURNERO_RESPALDO_SERVIDOR"), QString());
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(QStringLiteral("bash"),
                      QStringList{QStringLiteral(TURNERO_RESPALDO_PROGRAM)} + arguments);
        SenderRun run;
        if (!process.waitForFinished(300'000)) {
            process.kill();
            process.waitForFinished(5'000);
            run.err = QStringLiteral("turnero-respaldo did not finish in time");
            return run;
        }
        run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        run.out = QString::fromUtf8(process.readAllStandardOutput());
        run.err = QString::fromUtf8(process.readAllStandardError());
        return run;
    }

    QString folder() const { return m_work.filePath(QStringLiteral("respaldos")); }

private:
    QTemporaryDir m_work;
};

// Kiosks send, a backup is made while one of them is in the middle of a long send, more lines are sent,
// the server goes back to the backup with the documented command, and one more pass of every kiosk sends
// exactly what the server lost: every line once, and the summary equal to a recount.
TEST_F(BackupTest, RestoreOfAnOlderBackupThenEachKioskSendsWhatWasLostOnce)
{
    struct Kiosk
    {
        QByteArray name;
        const char* site;
        int firstLines;
        int laterLines;
        TestFolder folder;
        Log log;
        qsizetype restored = 0;
    };
    // The last one sends while the backup reads: the backup must hold it as it stood at one instant.
    Kiosk kiosks[3] = {{"caja-1", "Zorodu", 300, 40, {}, {}},
                       {"Sucursal Centro.2", "Centro", 250, 1, {}, {}},
                       {"grande", "Zorodu", 200'000, 500, {}, {}}};
    Kiosk& busy = kiosks[2];
    for (unsigned k = 0; k < 3; ++k) {
        forgetKiosk(*connection, kiosks[k].name, kiosks[k].site);
        kiosks[k].log.addRecords(kiosks[k].firstLines, kiosks[k].site, k + 1);
        kiosks[k].folder.write(kLogName, kiosks[k].log.bytes);
    }
    for (Kiosk* kiosk : {&kiosks[0], &kiosks[1]}) {
        const SenderRun run = runSender(kiosk->folder.file(kLogName), kiosk->name);
        ASSERT_EQ(run.exitCode, 0) << show(run);
    }

    QProcess sender;
    sender.setProcessEnvironment(kioskEnvironment(busy.name));
    sender.start(QStringLiteral(TURNERO_ENVIO_PROGRAM), {busy.folder.file(kLogName)});
    ASSERT_TRUE(sender.waitForStarted(30'000));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (adminSql(QStringLiteral("SELECT COUNT(*) FROM visitas WHERE kiosco = 'grande'")).trimmed() ==
               u"0" &&
           sender.state() == QProcess::Running && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const SenderRun backup = runBackup();
    ASSERT_TRUE(sender.waitForFinished(300'000));
    ASSERT_EQ(backup.exitCode, 0) << show(backup);
    ASSERT_EQ(sender.exitCode(), 0) << sender.readAllStandardError().toStdString();
    const QStringList files = QDir(folder()).entryList({QStringLiteral("dorvani-*.sql.gz")}, QDir::Files);
    ASSERT_EQ(files.size(), 1) << show(backup);
    EXPECT_EQ(QFileInfo(folder()).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::ExeOther), 0);

    // Later lines reach the server, and then it loses them.
    for (unsigned k = 0; k < 3; ++k) {
        kiosks[k].log.addRecords(kiosks[k].laterLines, kiosks[k].site, k + 20, QDate(2031, 6, 1));
        kiosks[k].folder.write(kLogName, kiosks[k].log.bytes);
        const SenderRun run = runSender(kiosks[k].folder.file(kLogName), kiosks[k].name);
        ASSERT_EQ(run.exitCode, 0) << show(run);
        ASSERT_EQ(storedRows(*connection, kiosks[k].name), kiosks[k].log.rows);
    }
    // A kiosk's session open when the restore begins is ended: nothing of it may land in a half-restored
    // database.
    QProcess session;
    QProcessEnvironment sessionEnv = QProcessEnvironment::systemEnvironment();
    sessionEnv.insert(QStringLiteral("MYSQL_PWD"), QString::fromLatin1(kioskPassword(kiosks[0].name)));
    session.setProcessEnvironment(sessionEnv);
    session.start(QStringLiteral("mariadb"),
                  {QStringLiteral("--no-defaults"),
                   QStringLiteral("--socket=") + db::test::PrivateServer::instance().dir() +
                       QStringLiteral("/mysqld.sock"),
                   QStringLiteral("--user=caja-1"), QStringLiteral("--execute=SELECT SLEEP(120)")});
    ASSERT_TRUE(session.waitForStarted(30'000));
    const auto opened = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (
        adminSql(QStringLiteral("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE USER = 'caja-1'"))
                .trimmed() != u"1" &&
        session.state() == QProcess::Running && std::chrono::steady_clock::now() < opened)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(session.state(), QProcess::Running) << session.readAllStandardError().toStdString();

    connection.reset(); // the restore ends no session but the kiosks'; this one need not be open meanwhile
    const SenderRun restore =
        runBackup({QStringLiteral("--restaurar"), folder() + QLatin1Char('/') + files[0]});
    ASSERT_EQ(restore.exitCode, 0) << show(restore);
    EXPECT_TRUE(restore.out.contains(QStringLiteral("3 kioscos pueden volver a enviar"))) << show(restore);
    EXPECT_TRUE(session.waitForFinished(10'000)) << "the restore left a kiosk's session open";
    EXPECT_NE(session.exitCode(), 0);
    session.kill();
    session.waitForFinished(5'000);
    connection = connect();

    // The server is as the backup found it: the first lines of each kiosk, the busy one part way, and a
    // summary that matches its rows.
    for (Kiosk& kiosk : kiosks) {
        const QStringList rows = storedRows(*connection, kiosk.name);
        kiosk.restored = rows.size();
        EXPECT_EQ(rows, kiosk.log.rows.mid(0, rows.size())) << kiosk.name.toStdString();
        if (&kiosk != &busy) {
            EXPECT_EQ(rows.size(), kiosk.firstLines) << kiosk.name.toStdString();
        }
    }
    EXPECT_GT(busy.restored, 0);
    EXPECT_LT(busy.restored, busy.firstLines) << "the backup was not made while the busy kiosk was sending";
    EXPECT_EQ(summaryRows(*connection), recountedRows(*connection));

    for (Kiosk& kiosk : kiosks) {
        const SenderRun run = runSender(kiosk.folder.file(kLogName), kiosk.name);
        ASSERT_EQ(run.exitCode, 0) << show(run);
        const qsizetype lines = kiosk.log.rows.size();
        EXPECT_TRUE(run.out.contains(QStringLiteral("%1 líneas, %2 ya estaban en la base, %3 enviadas")
                                         .arg(lines)
                                         .arg(kiosk.restored)
                                         .arg(lines - kiosk.restored)))
            << show(run);
        // Its own account as before: nothing lost on the way (such as its right to fold into the summary).
        EXPECT_FALSE(run.out.contains(QStringLiteral("Aviso"))) << show(run);
        EXPECT_EQ(storedRows(*connection, kiosk.name), kiosk.log.rows) << kiosk.name.toStdString();
    }
    EXPECT_EQ(adminSql(QStringLiteral("SELECT COUNT(*) FROM visitas")).trimmed().toLongLong(),
              kiosks[0].log.rows.size() + kiosks[1].log.rows.size() + busy.log.rows.size());
    const QStringList summary = summaryRows(*connection);
    EXPECT_FALSE(summary.isEmpty());
    EXPECT_EQ(summary, recountedRows(*connection));
}

} // namespace
} // namespace turnero::envio::test

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    // A short path: the server's socket lives in it.
    QTemporaryDir dir(QStringLiteral("/tmp/turnero-respaldo-db-XXXXXX"));
    const QString script = QStringLiteral(TURNERO_MARIADB_SCRIPT);
    const auto runScript = [&](const char* command) {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Should this process die before the end, the script's watchdog stops the server.
        env.insert(QStringLiteral("TURNERO_MARIADB_OWNER_PID"), QString::number(::getpid()));
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral("bash"), {script, QLatin1String(command), dir.path()});
        if (!process.waitForFinished(120'000)) {
            process.kill();
            process.waitForFinished(5'000);
            return QStringLiteral("mariadb.sh %1 did not finish in time").arg(QLatin1String(command));
        }
        return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0
                   ? QString()
                   : QStringLiteral("mariadb.sh %1: %2")
                         .arg(QLatin1String(command), QString::fromLocal8Bit(process.readAll()));
    };
    QString& problem = turnero::envio::test::serverProblem();
    problem = dir.isValid() ? runScript("start") : QStringLiteral("cannot create a temporary folder");
    if (problem.isEmpty()) {
        // Every value that names the suite's server is replaced, for this process and its children.
        qputenv("TURNERO_TEST_MARIADB_DIR", dir.path().toLocal8Bit());
        qputenv("ODBCSYSINI", dir.path().toLocal8Bit());
        qputenv("ODBCINI", (dir.path() + QStringLiteral("/odbc.ini")).toLocal8Bit());
        qputenv("TURNERO_DB_PWD", "zepuktar");
    } else {
        // The shared environment would find the suite's server: it must not.
        qputenv("TURNERO_TEST_MARIADB_DIR", dir.path().toLocal8Bit());
    }
    const int status = RUN_ALL_TESTS();
    if (problem.isEmpty()) {
        const QString stopped = runScript("stop");
        if (!stopped.isEmpty()) {
            fprintf(stderr, "%s\n", stopped.toLocal8Bit().constData());
            return 1;
        }
    }
    return status;
}
