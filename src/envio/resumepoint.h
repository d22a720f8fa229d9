#pragma once

// How far the database holds a kiosk's log: its resume point in `envios`, and the last row it stored.

#include "db/connection.h"
#include "record/record.h"
#include "sender.h"

#include <QByteArray>
#include <cstdint>
#include <optional>

namespace turnero::envio {

// The row the table holds for the kiosk's highest line.
struct LastRow
{
    std::uint64_t line = 0;
    std::uint64_t offset = 0;
    record::Visit visit;
    QByteArray site;
};

// The kiosk's row in `envios`: lines 1..line are covered, bytes [0, end) hold them, `digest` is theirs.
struct ResumePoint
{
    bool available = false; // the shared account on a database without `envios` keeps none
    std::uint64_t line = 0;
    std::uint64_t end = 0;
    QByteArray digest;
    QByteArray file;
};

// The kiosk's resume point; the shared account makes its row when missing, and on a database from before
// `envios` has none (`available` false). Throws a Failure naming the data source.
ResumePoint readResume(const db::Connection& connection, const QByteArray& kiosk, const Targets& targets);

// The kiosk's row with the highest line, if any: its own account asks turnero_ultima_visita for it.
std::optional<LastRow> lastRow(const db::Connection& connection, const QByteArray& kiosk,
                               const Targets& targets);

// Whether the log's line at `offset` (`text`, `length`) is the stored row, field by field.
bool sameRecord(const LastRow& stored, std::uint64_t offset, const char* text, std::size_t length);

} // namespace turnero::envio
