#pragma once

#include "db/connection.h"
#include "db/statement.h"
#include "loglines.h"
#include "record/record.h"
#include "resumepoint.h"
#include "sender.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <string>
#include <vector>

namespace turnero::envio {

// "al enviar las visitas": the step a failure while sending names.
QString sendingStep();

// Another sender of the same kiosk moved the resume point (or stored the same lines) first: start again
// from what the table holds now. `progress` says the table moved on, which cannot go on for ever.
struct Conflict
{
    bool progress = false;
    std::uint64_t stored = 0; // rows this attempt had committed before it
};

// The server gave up waiting for a lock (another sender holds it) or broke a deadlock: try again.
struct LockTimeout
{
    Failure failure;
    std::uint64_t stored = 0;
};

// The server gave up waiting for a lock or broke a deadlock (1205, 1213, SQLSTATE 40001).
bool isLockTimeout(const std::vector<db::DiagRecord>& records);

// The account may not run the summary's procedure (the shared account with its old grants), or the
// database has none yet.
bool isFoldRefused(const std::vector<db::DiagRecord>& records);

// Rows go in as arrays of parameters, a few thousand at a time, committed every few arrays together
// with the kiosk's resume point: the server takes each array as one command and parses no values. Every
// value is one the record's parser accepted (numbers, a valid date and time, one of six labels, a site
// label of letters, digits, blanks, '.', '-' and '_'); the kiosk's checked identity and the digits and hex
// the program made are the only text put into statements.
class Batch final
{
public:
    Batch(const db::Connection& connection, const QByteArray& kiosk, const Targets& targets,
          const ResumePoint& resume, LogLines& log, const SendOptions& options);

    // Every complete line passes here, sent or not, so that a commit covers it.
    void reached(std::uint64_t number, std::uint64_t end);

    void add(std::uint64_t number, std::uint64_t offset, const record::Visit& visit);

    std::uint64_t stored() const { return m_stored; }
    // The account could not fold its rows into the summary: the report counts them from the rows.
    bool foldRefused() const { return m_foldRefused; }

    // Sends what is pending and commits, the resume point moved to the last complete line; returns how
    // many rows this batch stored in all.
    std::uint64_t finish();

private:
    // The insert is prepared once, on the first row, and its arrays bound: the same buffers serve every
    // array of the run.
    void prepare();

    [[noreturn]] void fail(const std::vector<db::DiagRecord>& records);

    // The kiosk's own account takes only rows of its site (its view's CHECK OPTION): the owner is told
    // which label the log holds, and who can change what.
    [[noreturn]] void failInsert(const std::vector<db::DiagRecord>& records);

    // Opens the transaction by locking the kiosk's resume point: another sender of the kiosk waits here
    // until this one commits, and then sees that the point moved and starts again from there.
    void begin();

    void flush(bool last);

    // The rows just committed (and any other of the kiosk's not counted yet) go into the summary, in the
    // procedure's own short transaction: it commits, so no lock of the fold outlives the call. Killed
    // before it, the rows stay above the kiosk's mark, where the report counts them all the same and the
    // next fold finds them.
    void fold();

    const db::Connection& m_connection;
    db::Statement m_statement;
    db::Statement m_insert;
    bool m_prepared = false;
    std::vector<SQLBIGINT> m_lines;
    std::vector<SQLBIGINT> m_offsets;
    std::vector<SQLSMALLINT> m_numbers;
    std::vector<char> m_dates; // "2018-11-05"
    std::vector<SQLLEN> m_dateLengths;
    std::vector<char> m_times; // "09:05"
    std::vector<SQLLEN> m_timeLengths;
    std::vector<char> m_answers;
    std::vector<SQLLEN> m_answerLengths;
    std::vector<char> m_sites;
    std::vector<SQLLEN> m_siteLengths;
    std::string m_kiosk;
    Targets m_targets;
    bool m_keepsResume;
    LogLines& m_log;
    SendOptions m_options;
    bool m_open = false;
    std::uint64_t m_committedLine;
    std::uint64_t m_line = 0;
    std::uint64_t m_end = 0;
    std::size_t m_rows = 0;
    std::size_t m_arrays = 0;
    std::uint64_t m_pending = 0;
    std::uint64_t m_stored = 0;
    bool m_foldRefused = false;
};

} // namespace turnero::envio
