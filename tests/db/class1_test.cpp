/*
 * Checks the database connection holder Class1 and its free helpers against a private MariaDB
 * server: how connection strings are built, the Conectar/db/Cerrar lifecycle, how any password is
 * passed, which failure code each broken setup gives, and how passwords are masked in text. Every
 * server test derives from Class1Test, whose SetUp runs the test only when the PrivateServer
 * singleton is ready. Tests open connections through Conectar, query on the handle from db() with
 * queryNumber, and watch sessions end from a second connection. Settings reach Class1 through
 * environment variables set with ScopedEnv: TURNERO_DB_PWD, and ODBCINI and ODBCSYSINI for rows
 * that need edited data source files.
 */
#include "common/failure.h"
#include "db/class1.h"
#include "db/odbchandle.h"
#include "privateserver.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <sqlext.h>
#include <stdexcept>
#include <thread>

// Lets gtest show descriptions in its messages.
static std::ostream& operator<<(std::ostream& out, const QString& text)
{
    return out << text.toStdString();
}

namespace turnero::db {
namespace {

using test::PrivateServer;
using test::ScopedEnv;

// The password PasswordTest gives the server back after each case, and the one the failure rows
// pass when the login itself is not what should fail; no failure description may contain it.
constexpr char kRealPassword[] = "zepuktar";

// Runs a statement that yields one integer, the way any user of db() would: on the handle it hands out.
long long queryNumber(const Connection& connection, const char* sql)
{
    // A null handle is checked before any ODBC call so that nothing runs on a statement that was
    // never allocated.
    OdbcHandle statement(SQL_HANDLE_STMT, connection.handle());
    if (statement.isNull())
        throw std::runtime_error("no statement handle");
    // SQLExecDirect takes a non-const SQLCHAR pointer; the cast only adapts the type, and SQL_NTS
    // says the text ends at its null byte.
    auto* text = reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql));
    // A failed statement and a statement with no row both throw, with every diagnostic record of
    // the statement handle, one "SQLSTATE message" per line.
    if (!SQL_SUCCEEDED(SQLExecDirect(statement.get(), text, SQL_NTS)) ||
        !SQL_SUCCEEDED(SQLFetch(statement.get()))) {
        QString report;
        for (const DiagRecord& record : statement.diagnostics())
            report += record.sqlState + QLatin1Char(' ') + record.message + QLatin1Char('\n');
        throw std::runtime_error(std::string(sql) + ": " + report.toStdString());
    }
    // Column 1 is read as a signed 64-bit integer; a NULL result throws instead of returning 0, so
    // "SELECT NULL" is an error here.
    SQLBIGINT value = 0;
    SQLLEN indicator = 0;
    if (!SQL_SUCCEEDED(SQLGetData(statement.get(), 1, SQL_C_SBIGINT, &value, sizeof value, &indicator)) ||
        indicator == SQL_NULL_DATA)
        throw std::runtime_error(std::string(sql) + ": no value");
    return value;
}

// The server ends a session shortly after the client disconnects, not at once.
bool sessionEnds(const Connection& observer, long long id)
{
    // The count is 1 while the session with that id lives and 0 once it is gone; polling every 50
    // ms for up to 10 s makes about 200 queries before giving up. The observer must be another
    // open connection.
    const std::string sql =
        "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " + std::to_string(id);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (queryNumber(observer, sql.c_str()) != 0) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// The server's id for this session, the same number PROCESSLIST lists as ID, so sessionEnds can
// look it up.
long long connectionId(const Connection& connection)
{
    return queryNumber(connection, "SELECT CONNECTION_ID()");
}

class Class1Test : public testing::Test
{
protected:
    // A ready server lets the test run; otherwise the environment setting named in the message
    // turns the missing server into a failure, and FAIL returns from SetUp before the skip is
    // reached.
    void SetUp() override
    {
        const PrivateServer& server = PrivateServer::instance();
        if (server.ready())
            return;
        if (PrivateServer::required())
            FAIL() << "TURNERO_REQUIRE_SERVICES=1 but no MariaDB server: " << server.problem();
        GTEST_SKIP() << "no MariaDB server for the database tests: " << server.problem();
    }
};

// The second case shows the password put in braces with its closing brace doubled, so ";UID=root"
// stays inside the value instead of adding an attribute.
TEST(ConnectionString, ReachesTheDriverAsTheQueueSystemExpectsIt)
{
    EXPECT_EQ(connectionString(QStringLiteral("pw")),
              QStringLiteral("DSN=dorvani;UID=tarvinel;PWD={pw};DATABASE=dorvani;OPTION=18475"));
    EXPECT_EQ(connectionString(QStringLiteral("a}b;UID=root")),
              QStringLiteral("DSN=dorvani;UID=tarvinel;PWD={a}}b;UID=root};DATABASE=dorvani;OPTION=18475"));
}

// The programs' own accounts: the bounds, a password taken as it is (even "%1" in it), and the authority's
// file, when given, with the certificate and name check.
TEST(ConnectionString, AccountsCarryTheBoundsAndTheServersAuthority)
{
    // Every account string ends with the same bounds; the UID is braced as well, "%1" stays as
    // written, and SSLCA with SSLVERIFY=1 appears only when an authority file is passed, its path
    // braced and escaped like the password.
    const QString bounds =
        QStringLiteral(";DATABASE=dorvani;OPTION=18475;CONN_TIMEOUT=5;READ_TIMEOUT=10;WRITE_TIMEOUT=10");
    EXPECT_EQ(accountConnectionString("caja-1", QStringLiteral("a%1}b")),
              QStringLiteral("DSN=dorvani;UID={caja-1};PWD={a%1}}b}") + bounds);
    EXPECT_EQ(accountConnectionString("caja-1", QStringLiteral("pw"), QStringLiteral("/etc/a;b}.pem")),
              QStringLiteral("DSN=dorvani;UID={caja-1};PWD={pw}") + bounds +
                  QStringLiteral(";SSLCA={/etc/a;b}}.pem};SSLVERIFY=1"));
}

TEST_F(Class1Test, ConnectsRunsAStatementThroughDbAndCloses)
{
    Class1 class1;
    EXPECT_EQ(class1.db(), nullptr);

    class1.Conectar();
    const std::shared_ptr<Connection> connection = class1.db();
    ASSERT_NE(connection, nullptr);
    ASSERT_TRUE(connection->isOpen());
    EXPECT_EQ(queryNumber(*connection, "SELECT 1"), 1);
    EXPECT_EQ(queryNumber(*connection, "SELECT DATABASE() = 'dorvani' AND CURRENT_USER() LIKE 'tarvinel@%'"),
              1);
    // Bit 2048 of OPTION=18475 asks for the compressed protocol: seen on the server, the option got through.
    EXPECT_EQ(queryNumber(*connection, "SELECT VARIABLE_VALUE = 'ON' FROM information_schema.SESSION_STATUS "
                                       "WHERE VARIABLE_NAME = 'COMPRESSION'"),
              1);
    // The id is read while the connection is still open, so the session can be looked for after
    // Cerrar.
    const long long id = connectionId(*connection);

    // Cerrar closes the shared Connection itself, so the copy held by the test sees it closed as
    // well.
    class1.Cerrar();
    EXPECT_FALSE(connection->isOpen());
    EXPECT_EQ(class1.db(), connection) << "Cerrar keeps the closed object";

    // A separate Class1 gives an open connection from which to look up the first session in
    // PROCESSLIST.
    Class1 observer;
    observer.Conectar();
    EXPECT_TRUE(sessionEnds(*observer.db(), id)) << "session " << id << " still on the server after Cerrar";
}

// A second Conectar makes a new Connection with its own server session and only releases the old
// one.
TEST_F(Class1Test, ConectarTwiceLetsGoOfTheFirstConnection)
{
    Class1 class1;
    class1.Conectar();
    std::shared_ptr<Connection> first = class1.db();
    // The weak pointer watches without owning, so its expiring after first.reset() proves Class1
    // kept no other reference.
    const std::weak_ptr<Connection> firstWatch = first;
    const long long firstId = connectionId(*first);

    class1.Conectar();
    const std::shared_ptr<Connection> second = class1.db();
    ASSERT_NE(second, first);
    EXPECT_EQ(queryNumber(*second, "SELECT 1"), 1);
    EXPECT_NE(connectionId(*second), firstId);

    // Whoever still holds the first connection can go on using it: it is dropped, not closed.
    ASSERT_TRUE(first->isOpen());
    EXPECT_EQ(queryNumber(*first, "SELECT 2"), 2);

    // Dropping the last owner should end the old session, which sessionEnds checks from the second
    // connection.
    first.reset();
    EXPECT_TRUE(firstWatch.expired()) << "Class1 still holds the first connection";
    EXPECT_TRUE(sessionEnds(*second, firstId)) << "the dropped connection's session stayed on the server";
}

// Two different failures: Cerrar with no connection ever made gives ObjectNotSet and names the
// data source in quotes; Cerrar on one already closed gives ClosedObject.
TEST_F(Class1Test, CerrarWithoutAnOpenConnectionFails)
{
    Class1 class1;
    try {
        class1.Cerrar();
        ADD_FAILURE() << "Cerrar before Conectar did not fail";
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.code(), FailureCode::ObjectNotSet);
        EXPECT_TRUE(failure.description().contains(QStringLiteral("\"dorvani\""))) << failure.description();
    }

    class1.Conectar();
    class1.Cerrar();
    try {
        class1.Cerrar();
        ADD_FAILURE() << "a second Cerrar did not fail";
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.code(), FailureCode::ClosedObject);
        EXPECT_TRUE(failure.description().contains(QStringLiteral("objeto cerrado")))
            << failure.description();
    }
}

// Sets the queue database user's password on the private server, as its administrator would.
void setServerPassword(const QString& password)
{
    QString literal = password;
    literal.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('\''), QStringLiteral("\\'"));
    QProcess client;
    client.start(QStringLiteral("mariadb"),
                 test::adminClientArguments()
                     << QStringLiteral("-e")
                     << QStringLiteral("ALTER USER 'tarvinel'@'localhost' IDENTIFIED BY '%1'").arg(literal));
    // A client still running after 30 s or exiting nonzero throws with the client's error output.
    if (!client.waitForFinished(30000) || client.exitCode() != 0)
        throw std::runtime_error("ALTER USER failed: " + client.readAllStandardError().toStdString());
}

// One password row; name also becomes the instance name and what PrintTo shows.
struct PasswordCase
{
    const char* name;
    const char* password;
    // MariaDB's ODBC driver trims even a braced value: blanks at either end cannot reach the server, and
    // Conectar says so instead of reporting a refused login.
    bool reachesTheServer = true;
};

// Lets gtest print a row by its name in messages instead of its raw bytes.
void PrintTo(const PasswordCase& row, std::ostream* out)
{
    *out << row.name;
}

// Any password works, and nothing in it becomes a connection attribute: with the server's password set
// to each of these, Conectar logs in as the queue user, on the data source's own socket; the same password
// with one more character is refused without any piece of it in the description.
class PasswordTest : public Class1Test, public testing::WithParamInterface<PasswordCase>
{
protected:
    // Runs after every case, so later tests and the failure rows that pass kRealPassword log in
    // again.
    void TearDown() override { setServerPassword(QString::fromLatin1(kRealPassword)); }
};

// No piece of the password (split where a connection string would split it) is in the description.
void expectNoPieceOf(const QString& password, const Failure& failure)
{
    // Splits at the characters connection-string syntax gives meaning to, plus blanks:
    // "x;UID=root" gives x, UID and root. Pieces under four characters are not checked, so only
    // root is looked for here.
    for (const QString& piece : password.split(QRegularExpression(QStringLiteral("[;={} ]")), Qt::SkipEmptyParts)) {
        if (piece.size() >= 4) {
            EXPECT_FALSE(failure.description().contains(piece)) << failure.description();
        }
    }
}

TEST_P(PasswordTest, IsSentWhole)
{
    // The server gets the password first, so a correct login exists. Rows whose password cannot
    // reach the server must be refused by Conectar with DbSettingMissing before any login.
    const QString password = QString::fromUtf8(GetParam().password);
    setServerPassword(password);
    if (!GetParam().reachesTheServer) {
        const ScopedEnv setting("TURNERO_DB_PWD", password.toUtf8());
        Class1 class1;
        try {
            class1.Conectar();
            ADD_FAILURE() << "Conectar succeeded";
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.code(), FailureCode::DbSettingMissing) << failure.description();
            EXPECT_TRUE(failure.description().contains(QStringLiteral("espacios"))) << failure.description();
            expectNoPieceOf(password, failure);
        }
        return;
    }
    {
        const ScopedEnv setting("TURNERO_DB_PWD", password.toUtf8());
        Class1 class1;
        class1.Conectar();
        EXPECT_EQ(queryNumber(*class1.db(), "SELECT CURRENT_USER() LIKE 'tarvinel@%'"), 1);
        class1.Cerrar();
    }

    // One extra trailing character: the whole password logs in above, and this one must come back
    // as a refused login rather than any other failure.
    const QString wrong = password + QLatin1Char('Z');
    const ScopedEnv setting("TURNERO_DB_PWD", wrong.toUtf8());
    Class1 class1;
    try {
        class1.Conectar();
        ADD_FAILURE() << "a wrong password was accepted";
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.code(), FailureCode::DbLoginRefused) << failure.description();
        expectNoPieceOf(wrong, failure);
    }
}

// The lambda names each instance after the row's name, so names must be unique and made of
// letters, digits and underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(
    Class1, PasswordTest,
    testing::Values(PasswordCase{"AddsUid", "x;UID=root"}, PasswordCase{"AddsSocket", "x;SOCKET=/tmp/nadie.sock"},
                    PasswordCase{"OpeningBrace", "{abre"}, PasswordCase{"ClosingBrace", "cierra}"},
                    PasswordCase{"BracesAndEquals", "}}{{=a=b;c"},
                    PasswordCase{"BlanksInside", "con blancos; y {llaves}} adentro"},
                    PasswordCase{"BlanksAtBothEnds", "  blancos a los lados  ", false},
                    PasswordCase{"Everything", " ;{}= todo; junto} ", false}),
    [](const testing::TestParamInfo<PasswordCase>& info) { return std::string(info.param.name); });

// How a failing Conectar is set up: the password setting and the ODBC data source file.
enum class DataSources { Private, WithoutDorvani, DeadSocket };

struct ConnectFailureCase
{
    const char* name;
    // Left unset for the row that tests a missing setting; otherwise the bytes put in
    // TURNERO_DB_PWD.
    std::optional<QByteArray> password;
    DataSources sources;
    FailureCode code;
    // Searched for as a regular expression anywhere in the description, not matched whole.
    const char* says; // a pattern the description must match
};

void PrintTo(const ConnectFailureCase& row, std::ostream* out)
{
    *out << row.name;
}

// Copies of the private odbc.ini and odbcinst.ini in `folder`, with `dorvani` renamed away or its socket
// pointing nowhere. The server folder's odbc.ini is also the system DSN file there (ODBCSYSINI), so both
// variables must move to `folder`.
void writeOdbcFiles(DataSources sources, const QTemporaryDir& folder)
{
    // The driver file is copied unchanged; only odbc.ini is edited.
    const QString driversFile =
        QString::fromLocal8Bit(qgetenv("ODBCSYSINI")) + QStringLiteral("/odbcinst.ini");
    if (!QFile::copy(driversFile, folder.filePath(QStringLiteral("odbcinst.ini"))))
        throw std::runtime_error("cannot copy " + driversFile.toStdString());
    QFile original(QString::fromLocal8Bit(qgetenv("ODBCINI")));
    if (!original.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + original.fileName().toStdString());
    QString text = QString::fromUtf8(original.readAll());
    // WithoutDorvani renames the section so the data source lookup fails; every other setup
    // rewrites each SOCKET line to a file that is never created in the folder. Without a dot-all
    // option, .* stops at the end of its line.
    if (sources == DataSources::WithoutDorvani)
        text.replace(QStringLiteral("[dorvani]"), QStringLiteral("[otro]"));
    else
        text.replace(QRegularExpression(QStringLiteral("SOCKET\\s*=.*")),
                     QStringLiteral("SOCKET = ") + folder.filePath(QStringLiteral("nadie.sock")));
    QFile copy(folder.filePath(QStringLiteral("odbc.ini")));
    // A write of zero bytes also counts as failure, so an empty source file throws.
    if (!copy.open(QIODevice::WriteOnly) || copy.write(text.toUtf8()) <= 0 || !copy.flush())
        throw std::runtime_error("cannot write " + copy.fileName().toStdString());
}

// Runs Conectar as the row sets it up; returns what went otherwise than expected.
QStringList connectProblems(const ConnectFailureCase& row)
{
    QStringList problems;
    // Declared before the ScopedEnv objects, so the variables are restored before the folder and
    // its files are removed.
    const QTemporaryDir folder;
    if (!folder.isValid())
        return {QStringLiteral("no temporary folder")};
    // Optional so that only rows needing edited files redirect ODBC; private rows keep the
    // server's own files.
    std::optional<ScopedEnv> odbcIni;
    std::optional<ScopedEnv> odbcSysIni;
    if (row.sources != DataSources::Private) {
        writeOdbcFiles(row.sources, folder);
        odbcIni.emplace("ODBCINI", folder.filePath(QStringLiteral("odbc.ini")).toLocal8Bit());
        odbcSysIni.emplace("ODBCSYSINI", folder.path().toLocal8Bit());
    }
    const ScopedEnv password("TURNERO_DB_PWD", row.password);

    Class1 class1;
    try {
        class1.Conectar();
        // A successful Conectar is itself the only problem reported.
        return {QStringLiteral("Conectar succeeded")};
    } catch (const Failure& failure) {
        const QString description = failure.description();
        // Every mismatch is collected instead of stopping at the first, and the full description
        // is added once if any was found.
        if (failure.code() != row.code)
            problems << QStringLiteral("code %1 instead of %2").arg(failure.number()).arg(int(row.code));
        if (!description.contains(QStringLiteral("\"dorvani\"")))
            problems << QStringLiteral("the data source is not named");
        // The row's own password is skipped when empty, since an empty string is contained in any
        // text.
        if (description.contains(QLatin1String(kRealPassword)) ||
            (row.password && !row.password->isEmpty() &&
             description.contains(QString::fromLocal8Bit(*row.password))))
            problems << QStringLiteral("a password shows");
        if (!description.contains(QRegularExpression(QString::fromLatin1(row.says))))
            problems << QStringLiteral("no match for ") + QString::fromLatin1(row.says);
        if (!problems.isEmpty())
            problems << QStringLiteral("description: ") + description;
    }

    // A missing setting must stop Conectar before any Connection exists; other failures must leave
    // an unopened one, so Cerrar then gives ClosedObject rather than ObjectNotSet.
    if (row.code == FailureCode::DbSettingMissing) {
        if (class1.db())
            problems << QStringLiteral("a connection was created without the setting");
        return problems;
    }
    if (!class1.db() || class1.db()->isOpen())
        problems << QStringLiteral("conexion does not hold the unopened connection");
    try {
        class1.Cerrar();
        problems << QStringLiteral("Cerrar after a failed Conectar did not fail");
    } catch (const Failure& failure) {
        if (failure.code() != FailureCode::ClosedObject)
            problems << QStringLiteral("Cerrar after a failed Conectar: ") + failure.message();
    }
    return problems;
}

class ConnectFailureTest : public Class1Test, public testing::WithParamInterface<ConnectFailureCase>
{
};

TEST_P(ConnectFailureTest, FailsWithItsOwnNumberAndNoPassword)
{
    const ConnectFailureCase& row = GetParam();
    // Private rows leave the ODBC files alone and can run in this process.
    if (row.sources == DataSources::Private) {
        const QStringList problems = connectProblems(row);
        EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n'));
        return;
    }
    // unixODBC keeps what it read from odbc.ini for 20 s, keyed by the file's name rather than its path:
    // another ODBCINI only counts in a process that has not looked yet, so this case runs in a fresh one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child writes its problems to stderr and exits 0 only when there are none; std::_Exit
    // skips static destructors and atexit handlers, and the empty pattern matches any output.
    EXPECT_EXIT(
        {
            const QStringList problems = connectProblems(row);
            std::fputs(problems.join(QLatin1Char('\n')).toLocal8Bit().constData(), stderr);
            std::_Exit(problems.isEmpty() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// Each row expects its own code; its says pattern is a regular expression, as the .* in the
// refused login shows.
INSTANTIATE_TEST_SUITE_P(
    Class1, ConnectFailureTest,
    testing::Values(
        ConnectFailureCase{"PasswordUnset", std::nullopt, DataSources::Private, FailureCode::DbSettingMissing,
                           "TURNERO_DB_PWD"},
        ConnectFailureCase{"PasswordEmpty", QByteArray(""), DataSources::Private,
                           FailureCode::DbSettingMissing, "TURNERO_DB_PWD"},
        ConnectFailureCase{"WrongPassword", QByteArray("mal-Kx71"), DataSources::Private,
                           FailureCode::DbLoginRefused, "SQLSTATE 28000, error nativo 1045: .*Access denied"},
        ConnectFailureCase{"UnknownDataSource", QByteArray(kRealPassword), DataSources::WithoutDorvani,
                           FailureCode::DbDataSourceNotFound, "SQLSTATE IM002"},
        ConnectFailureCase{"ServerUnreachable", QByteArray(kRealPassword), DataSources::DeadSocket,
                           FailureCode::DbServerUnreachable, "error nativo 2002"}),
    [](const testing::TestParamInfo<ConnectFailureCase>& info) { return std::string(info.param.name); });

struct MaskCase
{
    const char* name;
    // The text given to maskPassword, with the password and the expected masked result beside it.
    const char* text;
    const char* password;
    const char* masked;
};

class MaskPasswordTest : public testing::TestWithParam<MaskCase>
{
};

TEST_P(MaskPasswordTest, HidesThePassword)
{
    const MaskCase& row = GetParam();
    EXPECT_EQ(maskPassword(QString::fromUtf8(row.text), QString::fromUtf8(row.password)),
              QString::fromUtf8(row.masked));
}

// By these rows, PWD and Password are masked in any case with blanks around the equals sign, a
// braced value up to its real closing brace, a value up to the semicolon or line end; the given
// password is replaced wherever it occurs, taken literally, not as a pattern; an empty password
// masks only keyword values, and keywords inside longer words stay.
INSTANTIATE_TEST_SUITE_P(
    Class1, MaskPasswordTest,
    testing::Values(
        MaskCase{"KeywordInConnectionString", "DSN=dorvani;UID=tarvinel;PWD=s3cr;DATABASE=dorvani", "",
                 "DSN=dorvani;UID=tarvinel;PWD=***;DATABASE=dorvani"},
        MaskCase{"KeywordAtTheEnd", "bad string UID=tarvinel;PWD=s3cr", "",
                 "bad string UID=tarvinel;PWD=***"},
        MaskCase{"KeywordAnyCaseWithBlanks", "pwd = s3cr ; Password=s3cr\nnext line", "",
                 "pwd = ***; Password=***\nnext line"},
        MaskCase{"BracedValueWithSemicolonAndEscapedBrace", "PWD={a;b}}c};DATABASE=x", "",
                 "PWD=***;DATABASE=x"},
        MaskCase{"DriverEchoesThePassword", "Access denied: 'zepuktar' rejected, zepuktar!", "zepuktar",
                 "Access denied: '***' rejected, ***!"},
        MaskCase{"BothForms", "PWD=zepuktar; value zepuktar", "zepuktar", "PWD=***; value ***"},
        MaskCase{"PasswordIsTakenLiterally", "a.b*c and axbbc", "a.b*c", "*** and axbbc"},
        MaskCase{"NothingToHide", "Access denied for user 'tarvinel'@'localhost' (using password: YES)",
                 "zepuktar", "Access denied for user 'tarvinel'@'localhost' (using password: YES)"},
        MaskCase{"EmptyPasswordMasksNoText", "SQLSTATE 08001", "", "SQLSTATE 08001"},
        MaskCase{"SimilarKeywordsStay", "SPWD=1;PWDX=2", "", "SPWD=1;PWDX=2"}),
    [](const testing::TestParamInfo<MaskCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace turnero::db
