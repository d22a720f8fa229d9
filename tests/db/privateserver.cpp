/*
 * Brings up the MariaDB server the database tests use, once per test program, as a gtest global
 * environment. instance() creates the single PrivateServer and registers it, so gtest calls SetUp
 * before the first test and TearDown after the last. SetUp either adopts the folder
 * TURNERO_TEST_MARIADB_DIR names or makes a temporary folder and runs the helper script with
 * "start" in it. It then exports the ODBC variables so later connections and child processes reach
 * that server. Only a server this process started is stopped again, by the same script with
 * "stop".
 */
#include "privateserver.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <cstdlib>
#include <unistd.h>

namespace turnero::db::test {

namespace {

// Limit for one run of the helper script; past it the script is killed and the run counts as
// failed.
constexpr int kScriptTimeoutMs = 120'000;

void setIfUnset(const char* name, const QString& value)
{
    if (!qEnvironmentVariableIsSet(name))
        qputenv(name, value.toLocal8Bit());
}

} // namespace

ScopedEnv::ScopedEnv(const char* name, std::optional<QByteArray> value) : m_name(name)
{
    // Remembers whether the variable existed, so the destructor can tell restoring a value from
    // removing the variable; a nullopt value unsets it for the object's lifetime.
    if (qEnvironmentVariableIsSet(name))
        m_saved = qgetenv(name);
    if (value)
        qputenv(name, *value);
    else
        qunsetenv(name);
}

ScopedEnv::~ScopedEnv()
{
    // Puts back the state from before construction, whatever value was set in between.
    if (m_saved)
        qputenv(m_name.constData(), *m_saved);
    else
        qunsetenv(m_name.constData());
}

QStringList adminClientArguments(const QString& serverDir)
{
    // An empty argument means the shared server; its socket sits in the same folder as odbc.ini.
    const QString dir = serverDir.isEmpty() ? PrivateServer::instance().dir() : serverDir;
    return {QStringLiteral("--no-defaults"), QStringLiteral("--default-character-set=utf8mb4"),
            QStringLiteral("--socket=") + dir + QStringLiteral("/mysqld.sock"),
            QStringLiteral("--user=root")};
}

PrivateServer& PrivateServer::instance()
{
    // A function-local static is initialised once, so the object is created and added to gtest
    // only on the first call.
    static PrivateServer* server = [] {
        auto* created = new PrivateServer;
        testing::AddGlobalTestEnvironment(created); // gtest owns it from here
        return created;
    }();
    return *server;
}

// Registers the environment before main() runs the tests.
[[maybe_unused]] static PrivateServer& registered = PrivateServer::instance();

bool PrivateServer::required()
{
    // Only the exact value "1" counts; unset or anything else lets the tests skip when no server
    // is there.
    return qgetenv("TURNERO_REQUIRE_SERVICES") == "1";
}

void PrivateServer::SetUp()
{
    const QString given = qEnvironmentVariable("TURNERO_TEST_MARIADB_DIR");
    // An outside server: no script runs and m_ownServer stays false, so TearDown leaves it
    // running.
    if (!given.isEmpty()) {
        m_dir = given;
    } else {
        // A short path: the server's socket lives in it.
        m_folder = std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/turnero-db-XXXXXX"));
        // On any early return m_ready stays false and m_problem carries the reason into the tests'
        // skip or failure message.
        if (!m_folder->isValid()) {
            m_problem = QStringLiteral("cannot create a temporary folder: ") + m_folder->errorString();
            return;
        }
        m_dir = m_folder->path(); // the script's own folder: its watchdog removes it all
        // Set before the script runs, so a start that fails partway still gets "stop" in TearDown.
        m_ownServer = true;
        QString output;
        if (!runScript(QStringLiteral("start"), &output)) {
            m_problem = QStringLiteral("could not start a private MariaDB server: ") + output;
            return;
        }
    }
    // Checked in both branches: a given folder must already hold odbc.ini, and a started server
    // must have written one.
    if (!QFileInfo::exists(m_dir + QStringLiteral("/odbc.ini"))) {
        m_problem = m_dir + QStringLiteral(" holds no odbc.ini");
        return;
    }
    // Values sourced from the folder's env file stay; the rest follow the folder's layout. Child
    // processes of the tests find the same server through them.
    setIfUnset("TURNERO_TEST_MARIADB_DIR", m_dir);
    setIfUnset("ODBCSYSINI", m_dir);
    setIfUnset("ODBCINI", m_dir + QStringLiteral("/odbc.ini"));
    setIfUnset("TURNERO_DB_PWD", QStringLiteral("zepuktar"));
    // Set last, only once every variable is in place.
    m_ready = true;
}

void PrivateServer::TearDown()
{
    if (!m_ownServer)
        return;
    QString output;
    if (!runScript(QStringLiteral("stop"), &output))
        ADD_FAILURE() << "stopping the private MariaDB server failed: " << output.toStdString();
    // The temporary folder goes only after the stop has run on it.
    m_folder.reset();
}

bool PrivateServer::runScript(const QString& command, QString* output)
{
    QProcess script;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Should this process die without TearDown, the script's watchdog stops the server.
    env.insert(QStringLiteral("TURNERO_MARIADB_OWNER_PID"), QString::number(::getpid()));
    script.setProcessEnvironment(env);
    // Merged channels put the script's error output into the failure message too.
    script.setProcessChannelMode(QProcess::MergedChannels);
    script.start(QStringLiteral("bash"), {QStringLiteral(TURNERO_MARIADB_SCRIPT), command, m_dir});
    if (!script.waitForFinished(kScriptTimeoutMs)) {
        // Killed and waited for, so no script process outlives a timeout; the output then holds a
        // timeout message instead.
        script.kill();
        script.waitForFinished(5'000);
        *output = QStringLiteral("mariadb.sh %1 did not finish in time").arg(command);
        return false;
    }
    *output = QString::fromLocal8Bit(script.readAll());
    // Success needs a normal exit with code 0; a crash or kill is a failure even when its code is
    // 0.
    return script.exitStatus() == QProcess::NormalExit && script.exitCode() == 0;
}

} // namespace turnero::db::test
