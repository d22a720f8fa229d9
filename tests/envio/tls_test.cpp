// TLS between the kiosks and the queue database, on a private MariaDB of its own that listens on a
// 127.0.0.1 port (a kiosk in a branch reaches the server over the network, not a socket). The server's
// certificate and the authorities are made here with openssl; the server is given another certificate
// with FLUSH SSL, as an impostor or a misnamed server would present.
#include "common/failure.h"
#include "db/class1.h"
#include "db/statement.h"
#include "senderfixture.h"
#include "testfolder.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace turnero::envio::test {
namespace {

using db::test::PrivateServer;
using db::test::ScopedEnv;
using turnero::test::TestFolder;

// The kiosk account that SetUpTestSuite creates and that runSender logs in as.
const QByteArray kKiosk = "caja-tls";
// The owner account the report logs in with.
const QByteArray kOwner = "dueno-tls";
const QString kOwnerPassword = QStringLiteral("clave del dueno tls");
// The password runClass1 puts in TURNERO_DB_PWD; error output is checked never to contain it.
const QString kTarvinelPassword = QStringLiteral("zepuktar");

// Runs a tool with stdout and stderr merged, reading stdin from `input` when one is given; it
// succeeds only with exit code 0 within 120 s, and `output` always receives the text or a timeout
// note.
bool runTool(const QString& program, const QStringList& arguments, QString* output,
             const QString& input = QString())
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (!input.isEmpty())
        process.setStandardInputFile(input);
    process.start(program, arguments);
    if (!process.waitForFinished(120'000)) {
        process.kill();
        process.waitForFinished(5'000);
        *output = program + QStringLiteral(" did not finish in time");
        return false;
    }
    *output = QString::fromLocal8Bit(process.readAll());
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// A port nobody listens on now: the kernel's pick for a socket bound to port 0.
int freePort()
{
    // Binds to loopback only; closing the socket frees the port again for the server.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    // Stays 0 if bind or getsockname fails.
    return port;
}

// A program's result; the status is -1 for a timeout or a crash, and only stderr is kept.
struct ProgramRun
{
    int exitCode = -1;
    QString err;
};

// Runs one private TLS server for the whole suite; static members share its folder, port and setup
// outcome between the tests.
class ServerCertificateTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_problem.clear();
        s_missing.clear();
        // A missing tool sets s_missing, which makes every test skip, even when services are
        // required.
        for (const char* tool : {"openssl", "mariadbd", "mariadb-install-db", "mariadb"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
                s_missing = QStringLiteral("%1 is not installed (scripts/install-deps test installs it)")
                                .arg(QString::fromLatin1(tool));
                return;
            }
        }
        // The server's folder; the start script writes the server's authority and certificate
        // under tls/ there.
        s_server = new QTemporaryDir(QStringLiteral("/tmp/turnero-tls-XXXXXX"));
        s_files = new TestFolder;
        QString output;
        bool started = false;
        // The port is free when picked; another program may take it before the server does.
        for (int attempt = 0; attempt < 3 && !started; ++attempt) {
            // A new port on each attempt.
            s_port = freePort();
            QProcess script;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("TURNERO_MARIADB_PORT"), QString::number(s_port));
            env.insert(QStringLiteral("TURNERO_MARIADB_OWNER_PID"), QString::number(::getpid()));
            script.setProcessEnvironment(env);
            script.setProcessChannelMode(QProcess::MergedChannels);
            script.start(QStringLiteral("bash"),
                         {QStringLiteral(TURNERO_MARIADB_SCRIPT), QStringLiteral("start"), s_server->path()});
            started = script.waitForFinished(120'000) && script.exitStatus() == QProcess::NormalExit &&
                      script.exitCode() == 0;
            output = QString::fromLocal8Bit(script.readAll());
            QString stopped;
            // A failed start is stopped before the next attempt, so no half-started server keeps
            // the folder.
            if (!started)
                runTool(QStringLiteral("bash"),
                        {QStringLiteral(TURNERO_MARIADB_SCRIPT), QStringLiteral("stop"), s_server->path()},
                        &stopped);
        }
        if (!started) {
            // s_problem makes each test fail when services are required, and skip otherwise.
            s_problem = QStringLiteral("could not start a MariaDB server with TLS: ") + output;
            return;
        }
        // The kiosks' own entry names no certificate: TURNERO_DB_CA alone must make the programs check it.
        const QByteArray entry =
            "[dorvani]\nDriver = MariaDB Unicode\nSERVER = 127.0.0.1\nPORT = " + QByteArray::number(s_port) +
            "\nDATABASE = dorvani\nCONN_TIMEOUT = 5\nREAD_TIMEOUT = 10\nWRITE_TIMEOUT = 10\n";
        // plain.ini is the entry the sender and the report get through ODBCINI.
        s_files->write(QStringLiteral("plain.ini"), entry);
        // Class1's string never changes: its check comes from the entry, as the README shows.
        s_files->write(QStringLiteral("class1.ini"),
                       entry + "SSLCA = " + tls(QStringLiteral("ca.pem")).toLocal8Bit() +
                           "\nSSLVERIFY = 1\n");
        // Must come after the server starts, because one certificate is signed with the server's
        // authority and the server's own files are copied.
        if (!makeCertificates(&output)) {
            s_problem = QStringLiteral("openssl could not make the test certificates: ") + output;
            return;
        }
        // Creates the kiosk and owner accounts, then logs every statement to generalLog(), where
        // the tests look for logins.
        adminSql(QStringLiteral("CALL turnero_alta_kiosco('%1', '%2'); CALL turnero_alta_dueno('%3', '%4');"
                                "SET GLOBAL general_log_file = '%5'; SET GLOBAL general_log = 1;")
                     .arg(QString::fromLatin1(kKiosk), QString::fromLatin1(kioskPassword(kKiosk)),
                          QString::fromLatin1(kOwner), kOwnerPassword, generalLog()),
                 s_server->path());
    }

    static void TearDownTestSuite()
    {
        // The server is stopped only if its folder was made; deleting after a skip is a no-op on
        // null.
        if (s_server) {
            QString output;
            if (!runTool(QStringLiteral("bash"),
                         {QStringLiteral(TURNERO_MARIADB_SCRIPT), QStringLiteral("stop"), s_server->path()},
                         &output))
                ADD_FAILURE() << "stopping the TLS server failed: " << output.toStdString();
        }
        delete s_files;
        delete s_server;
        s_files = nullptr;
        s_server = nullptr;
    }

    void SetUp() override
    {
        if (!s_missing.isEmpty())
            GTEST_SKIP() << s_missing.toStdString();
        if (!s_problem.isEmpty()) {
            if (PrivateServer::required())
                FAIL() << s_problem.toStdString();
            GTEST_SKIP() << s_problem.toStdString();
        }
    }

    void TearDown() override
    {
        // After each test, the server goes back to its own certificate, so a test that swapped it
        // leaves nothing for the next one.
        if (s_problem.isEmpty() && s_missing.isEmpty())
            presentCertificate(QStringLiteral("server"));
    }

    // A file in the server's tls folder.
    static QString tls(const QString& name) { return s_server->path() + QStringLiteral("/tls/") + name; }
    static QString generalLog() { return s_server->path() + QStringLiteral("/general.log"); }

    // A second authority with a certificate for this server's names, and one from the server's own
    // authority for another name.
    static bool makeCertificates(QString* output)
    {
        // Keys are P-256, unencrypted (-nodes), and certificates last 2 days.
        const QString openssl = QStringLiteral("openssl");
        const QString dir = s_files->path() + QLatin1Char('/');
        const QStringList ec = {QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                                QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
        s_files->write(QStringLiteral("local.ext"), "subjectAltName=DNS:localhost,IP:127.0.0.1\n");
        s_files->write(QStringLiteral("other.ext"), "subjectAltName=DNS:base.otra-sucursal.example\n");
        // Makes a key and request for `name`, then has caCert and caKey sign it with the
        // extensions file's subjectAltName.
        const auto sign = [&](const QString& name, const QString& subject, const QString& caCert,
                              const QString& caKey, const QString& extensions) {
            return runTool(openssl,
                           QStringList{QStringLiteral("req")} + ec +
                               QStringList{QStringLiteral("-subj"), subject, QStringLiteral("-keyout"),
                                           dir + name + QStringLiteral("-key.pem"), QStringLiteral("-out"),
                                           dir + name + QStringLiteral(".csr")},
                           output) &&
                   runTool(openssl,
                           {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                            dir + name + QStringLiteral(".csr"), QStringLiteral("-CA"), caCert,
                            QStringLiteral("-CAkey"), caKey, QStringLiteral("-CAcreateserial"),
                            QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-extfile"),
                            dir + extensions, QStringLiteral("-out"), dir + name + QStringLiteral(".pem")},
                           output);
        };
        // The second authority signs itself first, because "impostor" is signed with it; the last
        // two copies keep the server's own pair as "server" for presentCertificate.
        return runTool(openssl,
                       QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ec +
                           QStringList{QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                                       QStringLiteral("/CN=Otra autoridad"), QStringLiteral("-keyout"),
                                       dir + QStringLiteral("otra-ca-key.pem"), QStringLiteral("-out"),
                                       dir + QStringLiteral("otra-ca.pem")},
                       output) &&
               sign(QStringLiteral("impostor"), QStringLiteral("/CN=localhost"),
                    dir + QStringLiteral("otra-ca.pem"), dir + QStringLiteral("otra-ca-key.pem"),
                    QStringLiteral("local.ext")) &&
               sign(QStringLiteral("otro-nombre"), QStringLiteral("/CN=base.otra-sucursal.example"),
                    tls(QStringLiteral("ca.pem")), tls(QStringLiteral("ca-key.pem")),
                    QStringLiteral("other.ext")) &&
               QFile::copy(tls(QStringLiteral("server.pem")), dir + QStringLiteral("server.pem")) &&
               QFile::copy(tls(QStringLiteral("server-key.pem")), dir + QStringLiteral("server-key.pem"));
    }

    // The server presents the certificate `name` (made above) from its next connection on.
    static void presentCertificate(const QString& name)
    {
        for (const char* suffix : {".pem", "-key.pem"}) {
            const QString target = tls(QStringLiteral("server") + QLatin1String(suffix));
            // QFile::copy does not overwrite, so the old file is removed first.
            QFile::remove(target);
            ASSERT_TRUE(QFile::copy(s_files->file(name + QLatin1String(suffix)), target))
                << target.toStdString();
        }
        // Makes the server reload its certificate and key for new connections.
        adminSql(QStringLiteral("FLUSH SSL"), s_server->path());
    }

    static QProcessEnvironment programEnvironment(const QByteArray& user, const QString& password,
                                                  const QString& ca)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The plain entry, so only TURNERO_DB_CA can make the programs check the server.
        env.insert(QStringLiteral("ODBCINI"), s_files->file(QStringLiteral("plain.ini")));
        env.insert(QStringLiteral("TURNERO_KIOSCO"), QString::fromLatin1(kKiosk));
        env.insert(QStringLiteral("TURNERO_DB_USUARIO"), QString::fromLatin1(user));
        env.insert(QStringLiteral("TURNERO_DB_PWD"), password);
        // Removed first, so that an inherited value never applies; it is set only when `ca` is not
        // empty.
        env.remove(QStringLiteral("TURNERO_DB_CA"));
        if (!ca.isEmpty())
            env.insert(QStringLiteral("TURNERO_DB_CA"), ca);
        return env;
    }

    static ProgramRun runProgram(const QString& program, const QStringList& arguments,
                                 const QProcessEnvironment& env)
    {
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(program, arguments);
        ProgramRun run;
        // After 120 s the program is killed and its status stays -1.
        if (!process.waitForFinished(120'000)) {
            process.kill();
            process.waitForFinished(5'000);
            run.err = program + QStringLiteral(" did not finish in time");
            return run;
        }
        run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        run.err = QString::fromUtf8(process.readAllStandardError());
        return run;
    }

    static ProgramRun runSender(const QString& ca, const QString& password = QString())
    {
        // A fresh folder with the same 5 records (seed 27) on every call; the kiosk's stored state
        // in the table carries over.
        TestFolder kiosk;
        Log log;
        log.addRecords(5, "Zorodu", 27);
        kiosk.write(QStringLiteral("datos.txt"), log.bytes);
        return runProgram(
            QStringLiteral(TURNERO_ENVIO_PROGRAM), {kiosk.file(QStringLiteral("datos.txt"))},
            programEnvironment(
                kKiosk, password.isEmpty() ? QString::fromLatin1(kioskPassword(kKiosk)) : password, ca));
    }

    static ProgramRun runReport(const QString& ca)
    {
        return runProgram(QStringLiteral(TURNERO_INFORME_PROGRAM), {QStringLiteral("--base")},
                          programEnvironment(kOwner, kOwnerPassword, ca));
    }

    // Class1 in this process, through the entry that names the authority.
    static ProgramRun runClass1()
    {
        ProgramRun run;
        // Class1 reads its password from the environment, set for this scope only; the data source
        // comes from the ODBCINI the test set.
        ScopedEnv password("TURNERO_DB_PWD", kTarvinelPassword.toLatin1());
        try {
            db::Class1 class1;
            class1.Conectar();
            const QString step = QStringLiteral("asking for the cipher");
            db::Statement statement(*class1.db());
            statement.execute("SHOW SESSION STATUS LIKE 'Ssl_cipher'", step);
            // Column 2 of the status row is the cipher: 0 means TLS was in use, and 2 means
            // connected without it.
            run.exitCode =
                statement.fetch(step) && !statement.text(2, step).value_or(QByteArray()).isEmpty() ? 0 : 2;
            if (run.exitCode != 0)
                run.err = QStringLiteral("Class1 connected without TLS");
        } catch (const Failure& failure) {
            // A failure to connect is 1, carrying Class1's message.
            run.exitCode = 1;
            run.err = failure.message();
        }
        return run;
    }

    static QString logText()
    {
        QFile file(generalLog());
        // Empty text if the log cannot be opened.
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    static int storedVisits()
    {
        // Counted through the admin client, which does not depend on the programs' TLS settings.
        return adminSql(QStringLiteral("SELECT COUNT(*) FROM visitas WHERE kiosco = '%1'")
                            .arg(QString::fromLatin1(kKiosk)),
                        s_server->path())
            .trimmed()
            .toInt();
    }

    static inline QTemporaryDir* s_server = nullptr;
    static inline TestFolder* s_files = nullptr;
    static inline QString s_problem;
    static inline QString s_missing;
    static inline int s_port = 0;
};

std::string show(const ProgramRun& run)
{
    return QStringLiteral("status %1, stderr: %2").arg(run.exitCode).arg(run.err).toStdString();
}

// The kiosk names its authority; the sender, the report and Class1 check the server's certificate with
// it and go through; the server sees each of them log in over TLS.
TEST_F(ServerCertificateTest, ServerSignedByTheKiosksAuthorityIsTrusted)
{
    // Class1 runs in this process, so its entry is set here; the child programs still get
    // plain.ini.
    ScopedEnv entry("ODBCINI", s_files->file(QStringLiteral("class1.ini")).toLocal8Bit());
    const int stored = storedVisits();
    const ProgramRun sent = runSender(tls(QStringLiteral("ca.pem")));
    ASSERT_EQ(sent.exitCode, 0) << show(sent);
    // All five records of the fresh log reached the table.
    EXPECT_EQ(storedVisits(), stored + 5);
    const ProgramRun report = runReport(tls(QStringLiteral("ca.pem")));
    EXPECT_EQ(report.exitCode, 0) << show(report);
    const ProgramRun class1 = runClass1();
    EXPECT_EQ(class1.exitCode, 0) << show(class1);
    const QString log = logText();
    // db::kSharedAccount is the account Class1 logs in with; each account's line in the general
    // log must say SSL/TLS.
    for (const QByteArray& account : {kKiosk, kOwner, QByteArray(db::kSharedAccount)}) {
        EXPECT_TRUE(log.contains(
            QStringLiteral("%1@localhost on dorvani using SSL/TLS").arg(QString::fromLatin1(account))))
            << account.toStdString() << "\n"
            << log.toStdString();
    }
}

// A server that cannot prove itself (a certificate from another authority, or for another name) gets
// nothing: every program stops at the certificate with the Spanish message naming the data source, and
// the server never sees a login, right or wrong.
TEST_F(ServerCertificateTest, ServerThatCannotProveItselfGetsNoLogin)
{
    ScopedEnv entry("ODBCINI", s_files->file(QStringLiteral("class1.ini")).toLocal8Bit());
    const int stored = storedVisits();
    const QString before = logText();
    // "impostor" comes from the other authority for this server's names; "otro-nombre" comes from
    // the right authority for a different name.
    for (const QString& certificate : {QStringLiteral("impostor"), QStringLiteral("otro-nombre")}) {
        SCOPED_TRACE(certificate.toStdString());
        presentCertificate(certificate);
        // The three programs run in order while the struct is built, each against the certificate
        // just presented.
        const struct
        {
            const char* name;
            ProgramRun run;
            QString password;
        } runs[] = {
            {"turnero-envio", runSender(tls(QStringLiteral("ca.pem"))),
             QString::fromLatin1(kioskPassword(kKiosk))},
            {"turnero-informe --base", runReport(tls(QStringLiteral("ca.pem"))), kOwnerPassword},
            {"Class1", runClass1(), kTarvinelPassword},
        };
        for (const auto& one : runs) {
            EXPECT_NE(one.run.exitCode, 0) << one.name << ": " << show(one.run);
            EXPECT_TRUE(
                one.run.err.contains(QStringLiteral("Error 3756: No se pudo conectar con el origen de datos "
                                                    "\"dorvani\"")))
                << one.name << ": " << show(one.run);
            EXPECT_TRUE(
                one.run.err.contains(QStringLiteral("no se aceptó el certificado del servidor (lo firmó otra "
                                                    "autoridad que la que conoce este equipo, es para otro "
                                                    "nombre o está vencido)")))
                << one.name << ": " << show(one.run);
            // Each program's error must not contain the password it was given.
            EXPECT_FALSE(one.run.err.contains(one.password)) << one.name << ": " << show(one.run);
        }
    }
    // Read before the count below, whose statement names the kiosk.
    const QString during = logText().mid(before.size());
    // No account name in the new part of the log means no login was attempted.
    for (const QByteArray& account : {kKiosk, kOwner, QByteArray(db::kSharedAccount)})
        EXPECT_FALSE(during.contains(QString::fromLatin1(account))) << during.toStdString();
    // No rows were stored by any of the refused runs.
    EXPECT_EQ(storedVisits(), stored);
}

// The accounts the procedures make, and those they made before TLS was required once visitas.sql runs
// again, are refused without TLS; the same account gets in with it.
TEST_F(ServerCertificateTest, ProcedureAccountsNeedTls)
{
    // An account as an earlier visitas.sql made it: no TLS asked for.
    const QByteArray older = "caja-anterior";
    // The account is created without REQUIRE SSL and registered in cuentas as a kiosk.
    adminSql(QStringLiteral(
                 "CREATE USER '%1'@'%' IDENTIFIED BY '%2'; INSERT INTO cuentas (usuario, tipo) VALUES ('%1', 'kiosco');")
                 .arg(QString::fromLatin1(older), QString::fromLatin1(kioskPassword(older))),
             s_server->path());
    const QString mysql = QStringLiteral("mariadb");
    // Logs in with the mariadb client over TCP, ignoring option files; with TLS it verifies the
    // server against ca.pem, and without TLS it sends --skip-ssl.
    const auto login = [&](const QByteArray& user, const QString& password, bool tlsOn) {
        QString output;
        QStringList arguments = {QStringLiteral("--no-defaults"),
                                 QStringLiteral("--protocol=TCP"),
                                 QStringLiteral("--host=127.0.0.1"),
                                 QStringLiteral("--port=%1").arg(s_port),
                                 QStringLiteral("--user=") + QString::fromLatin1(user),
                                 QStringLiteral("--password=") + password,
                                 QStringLiteral("--execute=SELECT 1")};
        if (tlsOn)
            arguments << QStringLiteral("--ssl-ca=") + tls(QStringLiteral("ca.pem"))
                      << QStringLiteral("--ssl-verify-server-cert");
        else
            arguments << QStringLiteral("--skip-ssl");
        return runTool(mysql, arguments, &output);
    };
    EXPECT_TRUE(login(older, QString::fromLatin1(kioskPassword(older)), false))
        << "the older account needs no TLS yet";

    QString output;
    // Runs visitas.sql again as the administrator, fed on stdin.
    ASSERT_TRUE(runTool(mysql, db::test::adminClientArguments(s_server->path()) << QStringLiteral("dorvani"),
                        &output, QStringLiteral(TURNERO_VISITAS_SQL)))
        << output.toStdString();

    const struct
    {
        QByteArray user;
        QString password;
    } accounts[] = {{kKiosk, QString::fromLatin1(kioskPassword(kKiosk))},
                    {kOwner, kOwnerPassword},
                    {older, QString::fromLatin1(kioskPassword(older))}};
    for (const auto& account : accounts) {
        // After the script, every account is refused in clear and accepted with TLS.
        EXPECT_FALSE(login(account.user, account.password, false)) << account.user.toStdString();
        EXPECT_TRUE(login(account.user, account.password, true)) << account.user.toStdString();
    }

    // The programs without an authority: the kiosk's account refuses them (and the shared one has another
    // password), so nothing goes in clear.
    const int stored = storedVisits();
    // An empty `ca` leaves TURNERO_DB_CA unset, and plain.ini names no authority.
    const ProgramRun plain = runSender(QString());
    EXPECT_EQ(plain.exitCode, 1) << show(plain);
    // The same error number as a wrong password.
    EXPECT_TRUE(plain.err.contains(QStringLiteral("Error 3752"))) << show(plain);
    EXPECT_EQ(storedVisits(), stored);
}

// A TURNERO_DB_CA that is no certificate is the setting's fault, said before any connection, not a
// refused server.
TEST_F(ServerCertificateTest, AuthoritySettingThatIsNoCertificate)
{
    const struct
    {
        QString path;
        const char* why;
    } cases[] = {
        {s_files->file(QStringLiteral("no-existe.pem")), "no existe"},
        {s_files->path(), "no es un archivo común sino una carpeta"},
        {tls(QStringLiteral("ca-key.pem")), "no es un certificado en formato PEM"},
    };
    const QString before = logText();
    for (const auto& one : cases) {
        const ProgramRun run = runSender(one.path);
        EXPECT_EQ(run.exitCode, 1) << show(run);
        // The message names the variable and quotes the path it holds.
        EXPECT_TRUE(
            run.err.contains(QStringLiteral("Error 3750: El certificado de la autoridad que firma el del "
                                            "servidor del origen de datos \"dorvani\" (variable "
                                            "TURNERO_DB_CA, «%1») no se puede usar: ")
                                 .arg(one.path)))
            << show(run);
        EXPECT_TRUE(run.err.contains(QString::fromUtf8(one.why))) << show(run);
    }
    // The kiosk is absent from the new part of the log: the setting is refused before any
    // connection.
    EXPECT_FALSE(logText().mid(before.size()).contains(QString::fromLatin1(kKiosk)));
}

} // namespace
} // namespace turnero::envio::test
