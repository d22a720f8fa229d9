#include "connection.h"

#include "common/failure.h"
#include "db/class1.h"

#include <sqlext.h>
#include <sqlucode.h>

namespace turnero::db {

namespace {

OdbcHandle& requireEnvironment(OdbcHandle& env)
{
    if (env.isNull())
        throw Failure(FailureCode::DbDriver,
                      QStringLiteral("El administrador de controladores ODBC no pudo crear un entorno."));
    const SQLRETURN rc =
        SQLSetEnvAttr(env.get(), SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    if (!SQL_SUCCEEDED(rc))
        throw Failure(
            FailureCode::DbDriver,
            QStringLiteral("El administrador de controladores ODBC no acepta la versión 3 de ODBC."));
    return env;
}

} // namespace

Connection::Connection()
    : m_env(SQL_HANDLE_ENV, SQL_NULL_HANDLE), m_dbc(SQL_HANDLE_DBC, requireEnvironment(m_env).get())
{
    if (m_dbc.isNull())
        throw Failure(FailureCode::DbDriver,
                      QStringLiteral("El administrador de controladores ODBC no pudo crear una conexión."));
}

Connection::~Connection()
{
    if (!m_open)
        return;
    // A transaction left open makes the first disconnect fail; the connection must still end.
    if (!SQL_SUCCEEDED(SQLDisconnect(m_dbc.get()))) {
        SQLEndTran(SQL_HANDLE_DBC, m_dbc.get(), SQL_ROLLBACK);
        SQLDisconnect(m_dbc.get());
    }
}

bool Connection::open(const QString& connectionString)
{
    // Bounds that do not touch the connection string. Connector/ODBC 3.1 ignores both (it takes its
    // timeouts only from the string or the data source's entry in odbc.ini, where the README puts them);
    // drivers that honour them get them here.
    SQLSetConnectAttr(m_dbc.get(), SQL_ATTR_LOGIN_TIMEOUT,
                      reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(kLoginSeconds)), 0);
    SQLSetConnectAttr(m_dbc.get(), SQL_ATTR_CONNECTION_TIMEOUT,
                      reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(kReadSeconds)), 0);
    auto* text = reinterpret_cast<SQLWCHAR*>(const_cast<ushort*>(connectionString.utf16()));
    const SQLRETURN rc =
        SQLDriverConnectW(m_dbc.get(), nullptr, text, SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    m_open = SQL_SUCCEEDED(rc);
    return m_open;
}

bool Connection::close()
{
    if (!SQL_SUCCEEDED(SQLDisconnect(m_dbc.get())))
        return false;
    m_open = false;
    return true;
}

} // namespace turnero::db
