#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <bitset>
#include <cstdint>
#include <optional>
#include <vector>

namespace turnero::informe {

// The hours of the week (Monday 0 h is 0, Sunday 23 h is 167) in which a kiosk usually gives tickets.
using WeekHours = std::bitset<7 * 24>;

// A kiosk longer than this without a sign of life during its usual hours is taken for down: the kiosk
// sends its health at least every few minutes while it runs.
inline constexpr std::int64_t kSilenceSeconds = 15 * 60;

// How a kiosk looks to the owner: something to act on now, something to watch, or nothing.
enum class KioskLevel { Alert, Warning, Ok };

// One row of the table `kioscos`, as the kiosk last sent it. Times are UTC.
struct KioskState
{
    QByteArray name;
    QDateTime seen;
    QDateTime started;    // invalid: unknown
    QDateTime lastTicket; // invalid: none yet
    QByteArray printer;
    QByteArray reasons; // CUPS printer-state-reasons keywords joined by ','
    bool stopped = false;
    QByteArray paper; // ok | poco | sin | desconocido
    std::optional<std::int64_t> failureNumber;
    QByteArray failureText;
    QDateTime failureTime;
    QByteArray version;
    std::optional<std::int64_t> clockOffset; // its clock less the server's, in seconds, at its last send
    WeekHours usualHours;                    // from its visits of the last weeks, in local time

    // Filled in by assessKiosks().
    KioskLevel level = KioskLevel::Ok;
    QStringList problems; // in Spanish, most urgent first
    bool silent = false;
};

// One line of the table `fallas`. Times are UTC: `time` when the server received it (what the list
// orders by), `kioskTime` what the kiosk's clock said.
struct KioskFailure
{
    QByteArray kiosk;
    QDateTime time;
    QDateTime kioskTime;
    std::int64_t number = 0;
    QByteArray text;
};

// The kiosks' health as the page shows it.
struct KioskHealth
{
    enum class Status { Read, TablesMissing, Unreadable };
    Status status = Status::Read;
    QString problem; // why the tables could not be read, in Spanish
    QDateTime now;   // UTC, by the database server's clock, which also stamped `seen`
    std::vector<KioskState> kiosks;
    std::vector<KioskFailure> recentFailures; // newest first, at most kFailuresPerKiosk of each kiosk
};

// A kiosk's clock further than this from the server's is marked: it dates every visit wrongly.
inline constexpr std::int64_t kClockToleranceSeconds = 5 * 60;
// "Últimas fallas" shows at most this many of one kiosk: none can fill the list.
inline constexpr int kFailuresPerKiosk = 3;

// "3 días adelantado", "7 min atrasado", "bien (+2 s)": a clock offset for the owner.
QString clockOffsetText(std::int64_t seconds);

// The printer's state reasons in Spanish words: "sin papel, tapa abierta"; "lista" for "none" or nothing.
// A keyword this does not know is named as it is, in quotes.
QString printerStateText(const QByteArray& reasons);
// "con papel", "poco papel", "sin papel", "no se sabe".
QString paperText(const QByteArray& paper);
// True for a reason that keeps the printer from printing (a "-error", or the printer off line).
bool isStoppingReason(const QByteArray& keyword);

// Seconds between `from` and `to` (UTC) that fall in `hours`, counted in local time, up to `limit`.
std::int64_t secondsInHours(const QDateTime& from, const QDateTime& to, const WeekHours& hours,
                            std::int64_t limit);

// Marks each kiosk (silent in its usual hours for kSilenceSeconds, queue stopped, out of paper or the
// printer reporting an error: an alert; little paper or a printer warning: a warning) and orders them:
// alerts first, then warnings, then the rest, each group by name. A kiosk with no usual hours of its own
// (no visits lately) is judged by the hours of all the kiosks together.
void assessKiosks(KioskHealth& health);

// "hace 7 min", "hace 2 h 5 min", "hace 3 días": how old a time is, for a glance.
QString ageText(std::int64_t seconds);

} // namespace turnero::informe
