/*
 * Runs SQL on a Connection's statement handle in two modes. The first is single statements with up
 * to eight bound text parameters, read back row by row through fetch(), integer() and text(). The
 * second is a prepared statement bound to caller-owned column arrays, which tryExecuteRows() sends
 * in one execution. Each try* method first closes any open cursor, and on failure returns false
 * with the records left in diagnostics(); the throwing forms turn those records into a Failure
 * through statementFailure. Free functions drive the connection's transaction, and rollback
 * ignores its own result.
 */
#include "statement.h"

#include "db/class1.h"

#include <algorithm>
#include <sqlext.h>

namespace turnero::db {

// The handle is allocated under the connection's handle, so when allocation fails the records sit
// on the connection, not on the statement.
Statement::Statement(const Connection& connection) : m_handle(SQL_HANDLE_STMT, connection.handle())
{
    if (m_handle.isNull())
        throw statementFailure(QStringLiteral("al preparar una consulta"), connection.diagnostics());
}

Statement::~Statement()
{
    // A CALL leaves its procedure's status (and any further result) behind its rows: read to the end, so
    // that the connection's next statement finds the server ready for it. Each step is bounded by the
    // connection's answer timeout, and there are only a few.
    for (int result = 0; result < 16 && SQL_SUCCEEDED(SQLMoreResults(m_handle.get())); ++result) {
    }
    // After draining at most 16 further results, the cursor is closed; the handle itself is freed
    // afterwards by m_handle's destructor.
    SQLFreeStmt(m_handle.get(), SQL_CLOSE);
}

void Statement::bindText(int index, const QByteArray& value)
{
    // Parameters count from 1, so index 3 lands in slot 2; the checks reject 0 and anything past
    // the eight slots.
    const auto slot = static_cast<std::size_t>(index - 1);
    if (index < 1 || slot >= m_parameters.size())
        throw Failure(FailureCode::Internal, QStringLiteral("Parámetro %1 fuera de rango.").arg(index));
    // The driver reads the copy in m_parameters at execution, so the caller's array may change or
    // go away after this call.
    m_parameters[slot] = value;
    m_lengths[slot] = static_cast<SQLLEN>(value.size());
    // The column size is at least 1 so that empty text still binds. The length buffer says how
    // many bytes are real, for example 0 for empty text.
    SQLBindParameter(m_handle.get(), static_cast<SQLUSMALLINT>(index), SQL_PARAM_INPUT, SQL_C_CHAR,
                     SQL_VARCHAR, static_cast<SQLULEN>(std::max<qsizetype>(value.size(), 1)), 0,
                     m_parameters[slot].data(), m_lengths[slot], &m_lengths[slot]);
}

bool Statement::tryExecute(const QByteArray& sql)
{
    // Closing first lets the same Statement run again after a query whose rows were not all
    // fetched.
    SQLFreeStmt(m_handle.get(), SQL_CLOSE);
    auto* text = reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.constData()));
    const SQLRETURN rc = SQLExecDirect(m_handle.get(), text, static_cast<SQLINTEGER>(sql.size()));
    // SQL_NO_DATA counts as success, because an UPDATE or DELETE that matched no row ends that
    // way.
    return SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA;
}

bool Statement::tryPrepare(const QByteArray& sql, std::size_t capacity)
{
    SQLFreeStmt(m_handle.get(), SQL_CLOSE);
    // Drops earlier bindings, so a re-prepared statement starts with none and the caller binds
    // again.
    SQLFreeStmt(m_handle.get(), SQL_RESET_PARAMS);
    // Sized for the largest batch and at least one row. The driver writes each row's status here
    // through the pointer set below, so the vector is not reassigned again until the next
    // tryPrepare.
    m_rowStatus.assign(std::max<std::size_t>(capacity, 1), SQL_PARAM_UNUSED);
    SQLHSTMT handle = m_handle.get();
    // Column-wise binding: each bound pointer starts an array with one element per row, and
    // element i of every array makes row i.
    if (!SQL_SUCCEEDED(SQLSetStmtAttr(handle, SQL_ATTR_PARAM_BIND_TYPE,
                                      reinterpret_cast<SQLPOINTER>(SQLULEN(SQL_PARAM_BIND_BY_COLUMN)), 0)) ||
        !SQL_SUCCEEDED(SQLSetStmtAttr(handle, SQL_ATTR_PARAM_STATUS_PTR, m_rowStatus.data(), 0)) ||
        !SQL_SUCCEEDED(SQLSetStmtAttr(handle, SQL_ATTR_PARAMS_PROCESSED_PTR, &m_rowsProcessed, 0)))
        return false;
    auto* text = reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.constData()));
    return SQL_SUCCEEDED(SQLPrepare(handle, text, static_cast<SQLINTEGER>(sql.size())));
}

void Statement::bindIntegers(int index, const SQLBIGINT* values)
{
    // Fixed-size integers need no per-row length array.
    SQLBindParameter(m_handle.get(), static_cast<SQLUSMALLINT>(index), SQL_PARAM_INPUT, SQL_C_SBIGINT,
                     SQL_BIGINT, 0, 0, const_cast<SQLBIGINT*>(values), 0, nullptr);
}

void Statement::bindSmallIntegers(int index, const SQLSMALLINT* values)
{
    SQLBindParameter(m_handle.get(), static_cast<SQLUSMALLINT>(index), SQL_PARAM_INPUT, SQL_C_SSHORT,
                     SQL_SMALLINT, 0, 0, const_cast<SQLSMALLINT*>(values), 0, nullptr);
}

void Statement::bindTexts(int index, const char* values, std::size_t width, SQLLEN* lengths)
{
    // Row i's text starts at values + i*width and lengths[i] gives its used bytes, so rows need no
    // terminator.
    SQLBindParameter(m_handle.get(), static_cast<SQLUSMALLINT>(index), SQL_PARAM_INPUT, SQL_C_CHAR,
                     SQL_VARCHAR, static_cast<SQLULEN>(width), 0, const_cast<char*>(values),
                     static_cast<SQLLEN>(width), lengths);
}

bool Statement::tryExecuteRows(std::size_t rows)
{
    // Zero rows, or more than the prepared capacity, would make the driver read past the bound
    // arrays or the status array.
    if (rows == 0 || rows > m_rowStatus.size())
        return false;
    SQLFreeStmt(m_handle.get(), SQL_CLOSE);
    // Resetting the statuses keeps stale values from an earlier batch from passing the check
    // below.
    std::fill(m_rowStatus.begin(), m_rowStatus.end(), SQL_PARAM_UNUSED);
    m_rowsProcessed = 0;
    // PARAMSET_SIZE tells the driver how many rows of each bound array this execution sends.
    if (!SQL_SUCCEEDED(SQLSetStmtAttr(m_handle.get(), SQL_ATTR_PARAMSET_SIZE,
                                      reinterpret_cast<SQLPOINTER>(SQLULEN(rows)), 0)))
        return false;
    const SQLRETURN rc = SQLExecute(m_handle.get());
    if (!SQL_SUCCEEDED(rc))
        return false;
    // A driver may report a row it could not store as a warning on the whole array: each row must say
    // it went in, and the server must have counted every one of them.
    SQLLEN counted = -1;
    // For example, with rows 500 and a row count of 499, the call returns false even though
    // SQLExecute succeeded.
    if (m_rowsProcessed != rows || !SQL_SUCCEEDED(SQLRowCount(m_handle.get(), &counted)) ||
        counted != SQLLEN(rows))
        return false;
    // Only the first `rows` statuses are checked; a single error or still-unused entry fails the
    // whole run.
    return std::all_of(m_rowStatus.begin(), m_rowStatus.begin() + std::ptrdiff_t(rows),
                       [](SQLUSMALLINT status) {
                           return status == SQL_PARAM_SUCCESS || status == SQL_PARAM_SUCCESS_WITH_INFO;
                       });
}

void Statement::execute(const QByteArray& sql, const QString& what)
{
    if (!tryExecute(sql))
        throw statementFailure(what, diagnostics());
}

bool Statement::fetch(const QString& what)
{
    const SQLRETURN rc = SQLFetch(m_handle.get());
    // The end of the result is not an error: fetch returns false and the caller stops.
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
    // The column is converted to a signed 64-bit value, and the indicator is set to SQL_NULL_DATA
    // for a NULL.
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
    // Read as binary, so the bytes come back unconverted and no terminator takes space in the
    // buffer.
    const SQLRETURN rc = SQLGetData(m_handle.get(), static_cast<SQLUSMALLINT>(column), SQL_C_BINARY, buffer,
                                    sizeof buffer, &indicator);
    if (!SQL_SUCCEEDED(rc))
        throw statementFailure(what, diagnostics());
    if (indicator == SQL_NULL_DATA)
        return std::nullopt;
    // When the total is unknown or is longer than the buffer, the result is the 256 bytes held.
    // For example, an indicator of 300 yields 256 bytes.
    const auto length = indicator == SQL_NO_TOTAL || indicator >= SQLLEN(sizeof buffer)
                            ? qsizetype(sizeof buffer)
                            : qsizetype(indicator);
    return QByteArray(buffer, length);
}

void setAutocommit(const Connection& connection, bool on, const QString& what)
{
    const auto value = on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF;
    // Autocommit is a connection attribute, so it governs every statement on that connection.
    if (!SQL_SUCCEEDED(SQLSetConnectAttr(connection.handle(), SQL_ATTR_AUTOCOMMIT,
                                         reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(value)), 0)))
        throw statementFailure(what, connection.diagnostics());
}

void commit(const Connection& connection, const QString& what)
{
    // Ending the transaction on the connection handle commits the work of all its statements
    // together.
    if (!SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, connection.handle(), SQL_COMMIT)))
        throw statementFailure(what, connection.diagnostics());
}

void rollback(const Connection& connection) noexcept
{
    // The result is ignored, because rollback runs while another failure is already on its way
    // out.
    SQLEndTran(SQL_HANDLE_DBC, connection.handle(), SQL_ROLLBACK);
}

bool isDuplicateKey(const std::vector<DiagRecord>& records)
{
    for (const DiagRecord& record : records) {
        // Any one matching record in the list is enough.
        if (record.nativeError == 1062)
            return true;
    }
    return false;
}

} // namespace turnero::db
