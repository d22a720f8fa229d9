#pragma once

#include <QString>
#include <QtGlobal>
#include <sql.h>
#include <vector>

namespace turnero::db {

// One record of what the driver manager or the driver said about the last call on a handle.
struct DiagRecord
{
    QString sqlState;
    int nativeError = 0;
    QString message;
};

// Owns one ODBC handle and frees it when it goes out of scope. A connection handle must already be
// disconnected by then: the driver manager refuses to free a connected one.
class OdbcHandle final
{
public:
    // Allocates a handle of `type` under `parent` (SQL_NULL_HANDLE for an environment); on failure the
    // handle stays null and the parent's diagnostics say why.
    OdbcHandle(SQLSMALLINT type, SQLHANDLE parent);
    ~OdbcHandle();
    Q_DISABLE_COPY_MOVE(OdbcHandle)

    bool isNull() const { return m_handle == SQL_NULL_HANDLE; }
    SQLHANDLE get() const { return m_handle; }
    SQLSMALLINT type() const { return m_type; }

    // Every record the last call on this handle left behind, in the order the driver gave them.
    std::vector<DiagRecord> diagnostics() const;

private:
    SQLSMALLINT m_type;
    SQLHANDLE m_handle = SQL_NULL_HANDLE;
};

// Reads the diagnostic records of any handle, also one not owned by an OdbcHandle.
std::vector<DiagRecord> readDiagnostics(SQLSMALLINT type, SQLHANDLE handle);

} // namespace turnero::db
