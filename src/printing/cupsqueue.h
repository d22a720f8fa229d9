#pragma once

#include "common/failure.h"

#include <QByteArray>
#include <QMarginsF>
#include <QSize>
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>

typedef struct _http_s http_t;

namespace turnero::printing {

// What CUPS says about a queue at one moment.
struct QueueState
{
    int state = 0; // IPP printer-state: 3 idle, 4 processing, 5 stopped
    bool accepting = true;
    QStringList reasons;  // printer-state-reasons keywords ("media-empty-error")
    QString message;      // printer-state-message: the operator's or the backend's own words
    QString makeAndModel; // printer-make-and-model: the driver's name for the printer (the PPD's NickName)
};

// The page that a queue's driver (its PPD) prints by default, with the defaults saved on the queue
// (lpadmin -o): what the ticket is laid out on.
struct QueuePage
{
    QString paperName;     // the driver's text for its default paper ("Roll 80 mm (72 x 200 mm)")
    QSize paperPoints;     // that paper in points, rounded; empty when the queue has no driver (raw)
    QMarginsF unprintable; // points at each edge that the printer cannot reach on that paper
    int resolution = 0;    // the finest dots per inch that the driver offers; 0 when it names none
};

// Why no ticket can be printed on `queue` in `state`, wholly in Spanish: the queue stopped or not
// accepting jobs, or the printer reporting a reason that ends in -error or offline-report. CUPS's
// reason keywords and its stock messages are translated and an unknown keyword is quoted as a code;
// any other free text (the printer-state-message) never appears here. Nothing if a ticket can print.
std::optional<QString> queueProblemText(const QString& queue, const QueueState& state);

// The same as a Printer failure, with the printer-state-message for the log only and advice that
// fits the reason (load paper, close the cover, switch the printer on).
std::optional<Failure> queueProblem(const QString& queue, const QueueState& state);

// The paper as the printer reports it through the reasons.
enum class Paper { Ok, Low, Out, Unknown };
Paper paperState(const std::optional<QueueState>& state);
// "ok", "poco", "sin", "desconocido".
const char* paperWord(Paper paper);

// Every exchange with CUPS ends within this many seconds in all, however slowly CUPS answers: a CUPS
// that does not answer is a printer failure that says so, not a kiosk frozen on the thanks screen.
inline constexpr int kCupsTimeoutSeconds = 5;

// One connection to CUPS for one exchange (a few questions in a row), with a total deadline: every wait
// for CUPS checks it, so a server that trickles its answer a byte at a time fails like a silent one.
// libcups's shared default connection would wait for minutes. Safe to use on any thread, one thread
// at a time.
class CupsConnection final
{
public:
    // Throws the "CUPS no contesta" failure if the server cannot be reached in time.
    explicit CupsConnection(std::chrono::milliseconds budget = std::chrono::seconds(kCupsTimeoutSeconds));
    ~CupsConnection();
    Q_DISABLE_COPY_MOVE(CupsConnection)

    http_t* http() const { return m_http; }
    bool timedOut() const { return m_timedOut; }

    // The failure for a request that went wrong: CUPS's silence if that was it, else `description`
    // with CUPS's own status in Spanish.
    Failure failure(const QString& description) const;

    // "CUPS no contesta en «server» ...".
    static Failure notAnswering();

private:
    static int keepWaiting(http_t* http, void* self);

    http_t* m_http = nullptr;
    std::chrono::steady_clock::time_point m_deadline;
    bool m_timedOut = false;
};

// One CUPS queue, asked through libcups itself: Qt's print engine does not say whether CUPS took a
// job, and silently prints to the first queue it finds when there is no default one. Every question is
// asked afresh, because a queue changes state while the kiosk runs (paper runs out, a cable comes
// loose). Failures are Printer failures whose description names the queue and CUPS's reason.
class CupsQueue final
{
public:
    // The default destination by CUPS's own rules: LPDEST, PRINTER, lpoptions, then the server's
    // default. There being none, or the one named not existing, is a failure.
    static CupsQueue findDefault(CupsConnection& cups);
    // The queue called `name` ("tickets" or "tickets/instance"), whether it exists or not.
    static CupsQueue named(const QString& name);

    // The queue's name as the operator knows it ("tickets", or "tickets/instance").
    QString name() const;

    // The queue's state now; "CUPS no contesta" or the queue having gone is a failure.
    QueueState state(CupsConnection& cups) const;

    // Throws queueProblem() for the state now, if there is one.
    void requireReady(CupsConnection& cups) const;

    // The page of the queue's driver, fetched over `cups` within its deadline ("CUPS no contesta"
    // otherwise). A queue without a driver, or whose driver CUPS does not hand over, gives an empty
    // page: the caller keeps its own defaults, as Qt does.
    QueuePage page(CupsConnection& cups) const;

    // Hands `pdf` to CUPS as one job and returns the job's id once CUPS has accepted it; a refusal is
    // a failure and leaves no job behind.
    int submitPdf(CupsConnection& cups, const QByteArray& pdf, const QString& title) const;

    // Whether the queue holds a job not yet completed (pending, held or printing), anyone's.
    bool hasUnfinishedJobs(CupsConnection& cups) const;

    // Whether job `jobId` of this queue has ended (completed, cancelled, aborted or gone).
    bool jobEnded(CupsConnection& cups, int jobId) const;

    // Whether job `jobId` has been printed: completed, or gone from a server that keeps no history of
    // ended jobs (one that we did not cancel ends that way once it has printed).
    bool jobDone(CupsConnection& cups, int jobId) const;

    // Withdraws a job, for instance one left waiting on a queue that has just stopped; on a connection
    // of its own, and not at all once CUPS has stopped answering.
    void cancel(int jobId) const noexcept;

private:
    CupsQueue(QByteArray name, QByteArray instance) : m_name(std::move(name)), m_instance(std::move(instance))
    {
    }

    QByteArray m_name;
    QByteArray m_instance;
};

// What the kiosk learns about its default printer in one look.
struct PrinterCheck
{
    QString queue;                   // empty when there is no default printer or CUPS did not say
    bool answered = false;           // CUPS answered, if only to say that there is no default printer
    std::optional<QueueState> state; // nothing when it could not be asked
    std::optional<Failure> problem;  // why no ticket can be printed now
};

// Looks at the default printer over a connection of its own, within kCupsTimeoutSeconds in all. Never
// throws; meant for a thread other than the screens'.
PrinterCheck checkDefaultPrinter();

} // namespace turnero::printing
