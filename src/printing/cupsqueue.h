#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace turnero::printing {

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
    CupsQueue(QByteArray name, QByteArray instance) : m_name(std::move(name)), m_instance(std::move(instance))
    {
    }

    QByteArray m_name;
    QByteArray m_instance;
};

} // namespace turnero::printing
