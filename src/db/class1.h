#pragma once

// db/ is the kiosk's only way into the shop's queue database: Class1 opens one connection to the ODBC
// data source "dorvani" with a fixed connection string, hands that connection out to whoever wants to
// run statements on it, and closes it. The password is the one part of the string that is not fixed: it
// comes from the environment variable TURNERO_DB_PWD and goes nowhere but to the driver; whatever the
// driver reports back reaches a Failure only with the password masked. No screen uses this folder.

#include "db/connection.h"

#include <QString>
#include <QtGlobal>
#include <memory>

namespace turnero::db {

inline constexpr char kDataSource[] = "dorvani";
inline constexpr char kPasswordVariable[] = "TURNERO_DB_PWD";

class Class1 final
{
public:
    Class1() = default;
    Q_DISABLE_COPY_MOVE(Class1)

    // Opens a new connection and keeps it in place of the one held before, which is only let go: it
    // ends when no one else holds it any more. Throws DbSettingMissing, DbDataSourceNotFound,
    // DbServerCertificate, DbLoginRefused, DbServerUnreachable or DbDriver; after a failed open the
    // unopened connection stays.
    void Conectar();

    // The connection last made by Conectar, open or not; empty before the first Conectar.
    std::shared_ptr<Connection> db() const { return conexion; }

    // Closes the connection but keeps it, so db() still returns it. Throws ObjectNotSet before the first
    // Conectar, ClosedObject when it is not open.
    void Cerrar();

private:
    std::shared_ptr<Connection> conexion;
};

// The connection string exactly as the driver receives it.
QString connectionString(const QString& password);

// Every connection waits at most this long for the server to accept it, and every exchange on it at most
// kReadSeconds for an answer: a server that does not answer (stopped, a dead network) ends in the
// numbered failure naming the data source, never in a hang. The programs' own connection strings carry
// the driver's CONN_TIMEOUT, READ_TIMEOUT and WRITE_TIMEOUT; Class1's string stays as the queue system
// has it, and gets SQL_ATTR_LOGIN_TIMEOUT and SQL_ATTR_CONNECTION_TIMEOUT instead (see Connection::open).
inline constexpr int kLoginSeconds = 5;
inline constexpr int kReadSeconds = 10;

// The account that turnero-informe --base logs in with: TURNERO_DB_USUARIO, else the shared "tarvinel".
inline constexpr char kUserVariable[] = "TURNERO_DB_USUARIO";
inline constexpr char kSharedAccount[] = "tarvinel";

// The certificate of the authority that signs the database server's (PEM), for the programs that log in
// with an account of their own. With it the driver checks the server's certificate and its name (SSLCA,
// SSLVERIFY=1) before any part of the login goes out; without it the data source's entry in odbc.ini
// decides, as it does for Class1, whose connection string stays as it is.
inline constexpr char kCaVariable[] = "TURNERO_DB_CA";

// The connection string of the programs that log in with an account of their own (a kiosk's, the
// owner's): Class1's, with another user and the bounds above, and, when `caFile` is given, the
// certificate check.
QString accountConnectionString(const QByteArray& user, const QString& password,
                                const QString& caFile = QString());

// Opens a connection to the data source as `user` with the password of TURNERO_DB_PWD, the certificate
// of TURNERO_DB_CA and the bounds above. Throws like Class1::Conectar; the description names the
// account. A TURNERO_DB_CA that names no readable PEM certificate is DbSettingMissing, before any
// connection.
std::shared_ptr<Connection> connectAccount(const QByteArray& user);

// Driver text with every PWD=/PASSWORD= value and every occurrence of `password` itself replaced, so that
// it can be shown or logged.
QString maskPassword(QString text, const QString& password);

} // namespace turnero::db
