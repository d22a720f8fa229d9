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
    // DbLoginRefused, DbServerUnreachable or DbDriver; after a failed open the unopened connection stays.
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

// Driver text with every PWD=/PASSWORD= value and every occurrence of `password` itself replaced, so that
// it can be shown or logged.
QString maskPassword(QString text, const QString& password);

} // namespace turnero::db
