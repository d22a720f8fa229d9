#include "statement.h"

#include "db/class1.h"

#include <algorithm>
#include <sqlext.h>

namespace turnero::db {

Statement::Statement(const Connection& connection) : m_handle(SQL_HANDLE_STMT, connection.handle())
{
    if (m_handle.isNull())
        throw statementFailure(QStringLiteral("al preparar una consulta"), connection.diagnostics());
}

Statement::~Statement()
{
    SQLFreeStmt(m_handle.get(), SQL_CLOSE);
}

void Statement::bindText(int index, const QByteArray& value)
{
    const auto slot = static_cast<std::size_t>(index - 1);
    if (index < 1 || slot >= m_parameters.size())
        throw Failure(FailureCode::Internal, QStringLiteral("Parámetro %1 fuera de rango.").arg(index));
    m_parameters[slot] = value;
    m_lengths[slot] = static_cast<SQLLEN>(value.size());
    SQLBindParameter(m_handle.get(), static_cast<SQLUSMALLINT>(index), SQL_PARAM_INPUT, SQL_C_CHAR,
                     SQL_VARCHAR, static_cast<SQLULEN>(std::max<qsizetype>(value.size(), 1)), 0,
                     m_parameters[slot].data(), m_lengths[slot], &m_lengths[slot]);
}

bool Statement::tryExecute(const QByteArray& sql)
{
    SQLFreeStmt(m_handle.get(), SQL_CLOSE);
    auto* text = reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.constData()));
    const SQLRETURN rc = SQLExecDirect(m_handle.get(), text, static_cast<SQLINTEGER>(sql.size()));
    return SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA;
}

void Statement::execute(const QByteArray& sql, const QString& what)
{
    if (!tryExecute(sql))
        throw statementFailure(what, diagnostics());
}

bool Statement::fetch(const QString& what)
{
    const SQLRETURN rc = SQLFetch(m_handle.get());
    if (rc == SQL_NO_DATA)
        return false;
    if (!SQL_SUCCEEDED(rc))
        throw statementFailure(what, diagnostics());
    return true;
}

std::optional<std::int64_t> Statement::integer(int column, const QString& what)
{
    SQLBIGINT value = 0;
    SQLLEN indicator = 0;
    if (!SQL_SUCCEEDED(SQLGetData(m_handle.get(), static_cast<SQLUSMALLINT>(column), SQL_C_SBIGINT, &value,
                                  sizeof value, &indicator)))
        throw statementFailure(what, diagnostics());
    if (indicator == SQL_NULL_DATA)
        return std::nullopt;
    return value;
}

std::optional<QByteArray> Statement::text(int column, const QString& what)
{
    // The columns read here are short (a site label, a kiosk name): one buffer is enough.
    char buffer[256] = {};
    SQLLEN indicator = 0;
    const SQLRETURN rc = SQLGetData(m_handle.get(), static_cast<SQLUSMALLINT>(column), SQL_C_BINARY, buffer,
                                    sizeof buffer, &indicator);
    if (!SQL_SUCCEEDED(rc))
        throw statementFailure(what, diagnostics());
    if (indicator == SQL_NULL_DATA)
        return std::nullopt;
    const auto length = indicator == SQL_NO_TOTAL || indicator >= SQLLEN(sizeof buffer)
                            ? qsizetype(sizeof buffer)
                            : qsizetype(indicator);
    return QByteArray(buffer, length);
}

void setAutocommit(const Connection& connection, bool on, const QString& what)
{
    const auto value = on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF;
    if (!SQL_SUCCEEDED(SQLSetConnectAttr(connection.handle(), SQL_ATTR_AUTOCOMMIT,
                                         reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(value)), 0)))
        throw statementFailure(what, connection.diagnostics());
}

void commit(const Connection& connection, const QString& what)
{
    if (!SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, connection.handle(), SQL_COMMIT)))
        throw statementFailure(what, connection.diagnostics());
}

void rollback(const Connection& connection) noexcept
{
    SQLEndTran(SQL_HANDLE_DBC, connection.handle(), SQL_ROLLBACK);
}

bool isDuplicateKey(const std::vector<DiagRecord>& records)
{
    for (const DiagRecord& record : records) {
        if (record.nativeError == 1062)
            return true;
    }
    return false;
}

} // namespace turnero::db
