#pragma once

#include "db/odbchandle.h"

#include <QString>
#include <QtGlobal>
#include <sql.h>
#include <vector>

namespace turnero::db {

// One ODBC connection with its own environment. Statements are run directly on handle(); they must be
// freed before the connection goes away. Destroying an open connection disconnects it, so dropping the
// last reference is enough to end the session on the server.
class Connection final
{
public:
    // Throws DbDriver when the driver manager cannot provide the handles.
    Connection();
    ~Connection();
    Q_DISABLE_COPY_MOVE(Connection)

    SQLHDBC handle() const { return m_dbc.get(); }
    bool isOpen() const { return m_open; }

    // The connection string goes to the driver as it is, and the driver is never asked to prompt for
    // missing values nor to hand back the completed string (it would carry the password in clear).
    // On failure diagnostics() says why.
    bool open(const QString& connectionString);
    bool close();

    std::vector<DiagRecord> diagnostics() const { return m_dbc.diagnostics(); }

private:
    OdbcHandle m_env;
    OdbcHandle m_dbc; // after m_env: freed before it
    bool m_open = false;
};

} // namespace turnero::db
