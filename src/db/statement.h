#pragma once

#include "db/connection.h"
#include "common/failure.h"
#include "db/odbchandle.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace turnero::db {

// One statement on an open Connection, for the programs that read and write the queue database (the
// sender and the report). Statement text is ASCII; values that come from outside the program go in as
// bound text parameters, never into the text. Failures name the data source and carry the driver's
// report with the password masked.
class Statement final
{
public:
    // Throws DbDriver when the driver cannot provide a statement handle.
    explicit Statement(const Connection& connection);
    ~Statement();
    Q_DISABLE_COPY_MOVE(Statement)

    // Binds `value` as the text of the `index`-th (1 to 8) '?' (from 1) for the executions that follow; the
    // Statement keeps its own copy.
    void bindText(int index, const QByteArray& value);

    // Runs `sql`. On failure returns false and leaves the driver's records in diagnostics().
    bool tryExecute(const QByteArray& sql);
    // Runs `sql`; throws the failure for `what` ("al enviar las visitas") when it fails.
    void execute(const QByteArray& sql, const QString& what);

    // The next row of the result; false at its end. Throws like execute().
    bool fetch(const QString& what);
    // Column `column` (from 1) of the current row; nullopt for NULL.
    std::optional<std::int64_t> integer(int column, const QString& what);
    std::optional<QByteArray> text(int column, const QString& what);

    // Arrays of parameters: a prepared statement run once for each row of column-wise arrays, all of them
    // in one round trip (the server takes them as one bulk command). The arrays belong to the caller and
    // must stay where they are, `capacity` rows each, while the statement is used; such a statement runs
    // nothing else.
    bool tryPrepare(const QByteArray& sql, std::size_t capacity);
    void bindIntegers(int index, const SQLBIGINT* values);
    void bindSmallIntegers(int index, const SQLSMALLINT* values);
    // `width` bytes for each row's text, of which `lengths` says how many are used. Dates and times go as
    // text too: with date and time structures the MariaDB driver (3.1) leaks 40 bytes a row in a bulk run.
    void bindTexts(int index, const char* values, std::size_t width, SQLLEN* lengths);
    // Runs the prepared statement for the first `rows` rows. True only when every row was taken (each
    // row's status, and the rows the server counts); otherwise diagnostics() say why.
    bool tryExecuteRows(std::size_t rows);

    std::vector<DiagRecord> diagnostics() const { return m_handle.diagnostics(); }

private:
    OdbcHandle m_handle;
    // Bound buffers: the driver reads them at each execution, so they stay put.
    std::array<QByteArray, 8> m_parameters;
    std::array<SQLLEN, 8> m_lengths{};
    std::vector<SQLUSMALLINT> m_rowStatus; // one per row of the arrays
    SQLULEN m_rowsProcessed = 0;
};

// Transactions on `connection`: with autocommit off every statement belongs to the open transaction
// until commit() or rollback(). Each throws the failure for `what` when the driver refuses.
void setAutocommit(const Connection& connection, bool on, const QString& what);
void commit(const Connection& connection, const QString& what);
// Never throws: it runs on the way out of a failure, and a lost connection rolls back by itself.
void rollback(const Connection& connection) noexcept;

// The failure for a statement or transaction step that failed with `records`: which data source, what
// was being done, the driver's report with the password masked, classified like a failed connection.
Failure statementFailure(const QString& what, const std::vector<DiagRecord>& records);

// True when `records` say that a row with the same unique key is already in the table.
bool isDuplicateKey(const std::vector<DiagRecord>& records);

} // namespace turnero::db
