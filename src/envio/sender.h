#pragma once

// turnero-envio: a kiosk's visit log ("datos.txt") flows line by line into the table `visitas` of the
// queue database, where the report finds every kiosk's visits together, and its health files (estado.txt,
// fallas.txt) into `kioscos` and `fallas`. Each well-formed line becomes one row keyed by (kiosk, line
// number). The kiosk logs in with its own account, which the server lets see and add only its own rows,
// through views of its own (packaging/sql/visitas.sql); a shop still on the shared account "tarvinel"
// writes the tables themselves until it moves.
// The database, not a file of our own, says how far a kiosk's log has been sent: its row in `envios`
// holds the last line covered, the byte after it and a digest of every byte before it. A run checks that
// digest against the log (else the log was replaced or cut short, and nothing is sent) and inserts the
// lines after it in batches; each batch locks that row, checks that no other sender got there first,
// and moves it on in the same transaction as the rows; after the commit, turnero_resumir folds them into
// the kiosk's own rows of the visits' summary. A run killed at any moment leaves whole batches or nothing,
// the primary key refuses a second copy of any line, and two senders of one kiosk take turns. Lines the
// report calls malformed are counted and named, never sent; a last line without its line end may still be
// being written and waits for the next run.

#include "db/connection.h"
#include "record/record.h"
#include "sendreport.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>

namespace turnero::envio {

inline constexpr char kKioskVariable[] = "TURNERO_KIOSCO";
inline constexpr std::size_t kMaxKioskLength = 64;

// The kiosk's name in the table: TURNERO_KIOSCO, else the host name. Letters, digits, '.', '-', '_'
// and blanks, starting with a letter or digit, at most 64: throws a Failure naming the setting otherwise.
QByteArray kioskIdentity();

// The database's SQL, as shipped in the package (packaging/sql/visitas.sql), for the administrator.
QByteArray tableSql();

// Where a kiosk's rows go: with its own account, its views (the table's name, "_", the MD5 of the kiosk's
// name in hex); with the shared account, the tables.
struct Targets
{
    QByteArray visits = "visitas";
    QByteArray resume = "envios";
    QByteArray kiosks = "kioscos";
    QByteArray failures = "fallas";
    bool ownAccount = false;
};
Targets ownTargets(const QByteArray& kiosk);
Targets sharedTargets();

// Rows go in as arrays of parameters (one round trip and one bulk command each), a few arrays to a
// transaction: with 20,000 rows a commit, each commit's flush, resume point and fold are paid seldom, and
// a sender of the same kiosk that waits for the lock still waits well under the server's lock timeout.
struct SendOptions
{
    std::size_t rowsPerArray = 5000;
    std::size_t arraysPerTransaction = 4;
};

// Sends the lines of the log at `path` that the table does not hold yet for `kiosk`. Throws a Failure
// naming the log (unreadable, replaced, cut short) or the data source (any database failure; the batch
// under way is rolled back). A lock wait or deadlock against another sender is tried again a few times.
SendReport sendLog(const db::Connection& connection, const QString& path, const QByteArray& kiosk,
                   const Targets& targets, const SendOptions& options = {});

} // namespace turnero::envio
