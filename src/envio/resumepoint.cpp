/*
 * Reads what the database already holds of a kiosk's log: its resume row, and its last stored
 * visit, which sameRecord compares field by field with a line of the log. The kiosk's own account
 * and the shared account take different paths. The own account must find its resume row and reads
 * the last visit through a procedure. The shared account creates a missing resume row and
 * tolerates a database that lacks the table or refuses access to it.
 */
#include "resumepoint.h"

#include "common/failure.h"
#include "db/class1.h"
#include "db/statement.h"

namespace turnero::envio {

namespace {

using record::LineError;
using record::Visit;

// True when any diagnostic record carries one of the three native error codes the callers treat as
// a table that is missing or not reachable.
bool isMissingOrDenied(const std::vector<db::DiagRecord>& records)
{
    for (const db::DiagRecord& record : records) {
        if (record.nativeError == 1146 || record.nativeError == 1142 || record.nativeError == 1143)
            return true;
    }
    return false;
}

} // namespace

ResumePoint readResume(const db::Connection& connection, const QByteArray& kiosk, const Targets& targets)
{
    const QString step = QStringLiteral("al consultar lo ya enviado");
    ResumePoint resume;
    {
        db::Statement statement(connection);
        statement.bindText(1, kiosk);
        if (!statement.tryExecute("SELECT linea, posicion, resumen, archivo FROM " + targets.resume +
                                  " WHERE kiosco = ?")) {
            const auto records = statement.diagnostics();
            // A database from before the resume point, reached with the shared account: sent as before.
            if (!targets.ownAccount && isMissingOrDenied(records))
                return resume;
            throw db::statementFailure(step, records);
        }
        if (statement.fetch(step)) {
            resume.available = true;
            // A NULL column reads as 0 or as empty bytes, the same as a freshly inserted row.
            resume.line = std::uint64_t(statement.integer(1, step).value_or(0));
            resume.end = std::uint64_t(statement.integer(2, step).value_or(0));
            resume.digest = statement.text(3, step).value_or(QByteArray());
            resume.file = statement.text(4, step).value_or(QByteArray());
            return resume;
        }
    }
    // Reached when no row was fetched: the own account's row must already exist, because the
    // account cannot create it here.
    if (targets.ownAccount)
        throw Failure(
            FailureCode::DbDriver,
            QStringLiteral("El origen de datos \"%1\" no tiene el punto de envío del kiosco \"%2\": el "
                           "administrador de la base debe volver a crear su cuenta con "
                           "turnero_alta_kiosco.")
                .arg(QLatin1String(db::kDataSource), QString::fromLatin1(kiosk)));
    db::Statement insert(connection);
    insert.bindText(1, kiosk);
    if (!insert.tryExecute("INSERT IGNORE INTO " + targets.resume + " (kiosco) VALUES (?)")) {
        if (isMissingOrDenied(insert.diagnostics()))
            return resume;
        throw db::statementFailure(step, insert.diagnostics());
    }
    // Committed at once, so the new row does not stay inside an open transaction.
    db::commit(connection, step);
    resume.available = true;
    return resume;
}

std::optional<LastRow> lastRow(const db::Connection& connection, const QByteArray& kiosk,
                               const Targets& targets)
{
    const QString step = QStringLiteral("al consultar lo ya enviado");
    db::Statement statement(connection);
    statement.bindText(1, kiosk);
    // A kiosk's own account may not read its visits (a locking read of them could hold up its neighbours
    // in the key): a procedure reads the last one for it.
    statement.execute(
        targets.ownAccount
            ? QByteArray("CALL turnero_ultima_visita(?)")
            : "SELECT linea, posicion, numero, YEAR(fecha), MONTH(fecha), DAY(fecha), HOUR(hora), "
              "MINUTE(hora), respuesta + 0, local FROM " +
                  targets.visits + " WHERE kiosco = ? ORDER BY linea DESC LIMIT 1",
        step);
    if (!statement.fetch(step))
        return std::nullopt;
    // Every numeric column treats NULL as 0.
    const auto column = [&](int index) { return statement.integer(index, step).value_or(0); };
    LastRow row;
    row.line = static_cast<std::uint64_t>(column(1));
    row.offset = static_cast<std::uint64_t>(column(2));
    row.visit.number = static_cast<std::int16_t>(column(3));
    row.visit.date = record::dateKey(int(column(4)), int(column(5)), int(column(6)));
    row.visit.hour = static_cast<unsigned char>(column(7));
    row.visit.minute = static_cast<unsigned char>(column(8));
    // Column 9 is taken as counting from 1 and is shifted down by one before it becomes a
    // record::Answer, so 1 becomes 0.
    row.visit.answer = static_cast<record::Answer>(column(9) - 1);
    row.site = statement.text(10, step).value_or(QByteArray());
    return row;
}

bool sameRecord(const LastRow& stored, std::uint64_t offset, const char* text, std::size_t length)
{
    Visit visit;
    // A line that does not parse never matches, whatever the stored row holds.
    if (record::parseLine(text, length, visit) != LineError::None)
        return false;
    // The offset must match as well, so an identical visit found at a different place in the log
    // is not the stored row.
    return offset == stored.offset && visit.number == stored.visit.number &&
           visit.date == stored.visit.date && visit.hour == stored.visit.hour &&
           visit.minute == stored.visit.minute && visit.answer == stored.visit.answer &&
           QByteArray::fromRawData(visit.site, qsizetype(visit.siteLength)) == stored.site;
}

} // namespace turnero::envio
