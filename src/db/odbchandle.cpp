/*
 * Allocates and frees raw ODBC handles, and turns a handle's diagnostic records into DiagRecord
 * values. OdbcHandle allocates in its constructor and frees in its destructor only when the
 * allocation succeeded. diagnostics() and the free function readDiagnostics share one reader,
 * which walks the records from 1 until the driver manager reports none left.
 */
#include "odbchandle.h"

#include <sqlext.h>
#include <sqlucode.h>

namespace turnero::db {

// The driver manager's wide characters are UTF-16 code units, the same as QString's.
static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "unixODBC must be built with 16-bit SQLWCHAR");

OdbcHandle::OdbcHandle(SQLSMALLINT type, SQLHANDLE parent) : m_type(type)
{
    SQLHANDLE handle = SQL_NULL_HANDLE;
    // On failure the handle stays SQL_NULL_HANDLE, so isNull() reports it and the destructor skips
    // the free.
    const SQLRETURN rc = SQLAllocHandle(type, parent, &handle);
    if (SQL_SUCCEEDED(rc))
        m_handle = handle;
}

OdbcHandle::~OdbcHandle()
{
    if (m_handle != SQL_NULL_HANDLE)
        SQLFreeHandle(m_type, m_handle);
}

std::vector<DiagRecord> OdbcHandle::diagnostics() const
{
    return readDiagnostics(m_type, m_handle);
}

std::vector<DiagRecord> readDiagnostics(SQLSMALLINT type, SQLHANDLE handle)
{
    std::vector<DiagRecord> records;
    if (handle == SQL_NULL_HANDLE)
        return records;
    // Record numbers start at 1, and the loop stops at the first number the driver manager
    // refuses, which after the last record is SQL_NO_DATA.
    for (SQLSMALLINT number = 1;; ++number) {
        SQLWCHAR state[6] = {};
        SQLINTEGER nativeError = 0;
        SQLWCHAR text[1024] = {};
        SQLSMALLINT textLength = 0;
        const SQLRETURN rc = SQLGetDiagRecW(type, handle, number, state, &nativeError, text,
                                            SQLSMALLINT(sizeof text / sizeof text[0]), &textLength);
        if (!SQL_SUCCEEDED(rc))
            break;
        DiagRecord record;
        // A SQLSTATE is five characters plus a terminator, so exactly 5 code units are taken.
        record.sqlState = QString::fromUtf16(reinterpret_cast<const char16_t*>(state), 5);
        record.nativeError = int(nativeError);
        // A longer message comes back truncated to the buffer, still terminated.
        record.message = QString::fromUtf16(reinterpret_cast<const char16_t*>(text)).trimmed();
        records.push_back(std::move(record));
    }
    return records;
}

} // namespace turnero::db
