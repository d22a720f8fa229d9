#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

typedef struct _http_s http_t;

namespace turnero::printing {

// What CUPS says about a queue at one moment.
struct QueueState
{
    int state = 0; // IPP printer-state: 3 idle, 4 processing, 5 stopped
    bool accepting = true;
    QStringList reasons; // printer-state-reasons keywords ("media-empty-error")
    QString message;     // printer-state-message: the operator's or the backend's words
};

// Why `queue` in `state` cannot take a job, wholly in Spanish: CUPS's state, its reason keywords and its
// own stock messages translated, an unknown keyword quoted as a code; or nothing if it can take a job.
std::optional<QString> queueProblemText(const QString& queue, const QueueState& state);

// Every question to CUPS gives up after this many seconds: a CUPS that does not answer is a printer
// failure that says so, not a kiosk frozen on the thanks screen.
inline constexpr int kCupsTimeoutSeconds = 5;

// One CUPS queue, asked through libcups itself: Qt's print engine does not say whether CUPS took a
// job, and silently prints to the first queue it finds when there is no default one. Every question is
// asked afresh, because a queue changes state while the kiosk runs (paper runs out, a cable comes
// loose). Failures are Printer failures whose description names the queue and CUPS's reason.
class CupsQueue final
{
public:
    // The default destination by CUPS's own rules: LPDEST, PRINTER, lpoptions, then the server's
    // default. There being none, or the one named not existing, is a failure.
    static CupsQueue findDefault();

    // The queue's name as the operator knows it ("tickets", or "tickets/instance").
    QString name() const;

    // Why the queue cannot take a job now (stopped, rejecting jobs, gone), or nothing if it can.
    std::optional<QString> unreadyReason() const;

    // Throws the reason from unreadyReason(), if any.
    void requireReady() const;

    // Hands the PDF file at `path` to CUPS as one job and returns the job's id once CUPS has accepted
    // it; a refusal is a failure and leaves no job behind.
    int submitPdf(const QString& path, const QString& title) const;

    // Withdraws a job, for instance one left waiting on a queue that has just stopped.
    void cancel(int jobId) const noexcept;

private:
    class Session;

    CupsQueue(QByteArray name, QByteArray instance) : m_name(std::move(name)), m_instance(std::move(instance))
    {
    }

    QByteArray m_name;
    QByteArray m_instance;
};

} // namespace turnero::printing
