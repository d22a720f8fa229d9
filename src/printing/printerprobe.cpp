/*
 * Decides whether a look at the default printer can be trusted as it stands or needs a blank probe
 * page first. look() takes the plain check from the injected Look, and only when the queue is
 * blocked by nothing but printer-reported reasons and runs turnero's driver does it call probe().
 * probe() confirms on its own connection that the default queue is unchanged and idle, stamps
 * m_lastProbe, submits blankPagePdf(), and waitForJob() polls until the job ends, the wait runs
 * out or interrupt() is set. look() then looks again and returns that second check.
 */
#include "printerprobe.h"

#include "common/failure.h"

#include <QList>
#include <thread>

namespace turnero::printing {

namespace {

using std::chrono::steady_clock;

// IPP's printer-state of a queue that CUPS has stopped.
constexpr int kPrinterStateStopped = 5;

// The reasons turnero's filter sets from the printer's own answers, which stop the kiosk.
bool printerReported(const QString& reason)
{
    // Any stopping reason outside these four means something other than the printer's own report
    // blocks the queue.
    return reason == QLatin1String("media-empty-error") || reason == QLatin1String("media-needed-error") ||
           reason == QLatin1String("cover-open-error") || reason == QLatin1String("offline-report");
}

bool stopsTickets(const QString& reason)
{
    // For example "media-empty-error" and "offline-report" stop tickets, while "media-low-report"
    // does not.
    return reason.endsWith(QLatin1String("-error")) || reason == QLatin1String("offline-report");
}

QString reasonList(const std::optional<QueueState>& state)
{
    QStringList reasons;
    if (state) {
        for (const QString& reason : state->reasons) {
            // Dropping empty entries and "none" lets a state with no real reason log as "ningún
            // motivo".
            if (!reason.isEmpty() && reason != QLatin1String("none"))
                reasons << reason;
        }
    }
    return reasons.isEmpty() ? QStringLiteral("ningún motivo") : reasons.join(QLatin1Char(','));
}

qint64 seconds(std::chrono::milliseconds duration)
{
    return std::chrono::duration_cast<std::chrono::seconds>(duration).count();
}

} // namespace

bool blockedOnlyByPrinterReport(const QueueState& state)
{
    // A stopped or refusing queue is blocked by CUPS itself, so no probe is sent.
    if (state.state == kPrinterStateStopped || !state.accepting)
        return false;
    bool blocked = false;
    // Reasons that do not stop tickets are skipped, the first foreign stopping reason answers
    // false, and true needs at least one stopping reason: {"media-empty-error",
    // "media-low-report"} gives true.
    for (const QString& reason : state.reasons) {
        if (!stopsTickets(reason))
            continue;
        if (!printerReported(reason))
            return false;
        blocked = true;
    }
    return blocked;
}

bool isTurneroDriver(const QString& makeAndModel)
{
    return makeAndModel.contains(QLatin1String("turnero"), Qt::CaseInsensitive);
}

const QByteArray& blankPagePdf()
{
    // Built once, on the first call, by the static's initialiser.
    static const QByteArray pdf = [] {
        // 80 x 200 mm, a receipt queue's own page; the size hardly matters, as nothing is drawn.
        const char* const objects[] = {
            "<< /Type /Catalog /Pages 2 0 R >>",
            "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 227 567] /Resources << >> /Contents 4 0 R >>",
            "<< /Length 0 >>\nstream\n\nendstream",
        };
        QByteArray out = "%PDF-1.4\n";
        QList<qsizetype> offsets;
        // Each object's byte offset is recorded before it is written, for the xref table; objects
        // are numbered 1 to 4.
        for (int i = 0; i < 4; ++i) {
            offsets << out.size();
            out += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
        }
        const qsizetype xref = out.size();
        // Five entries: the free head, object 0, and the four objects.
        out += "xref\n0 5\n0000000000 65535 f \n";
        for (const qsizetype offset : offsets)
            out += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
        out += "trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
        return out;
    }();
    return pdf;
}

PrinterProbe::PrinterProbe(Log log, std::chrono::milliseconds spacing, std::chrono::milliseconds wait,
                           Look look)
    : m_log(std::move(log)), m_spacing(spacing), m_wait(wait), m_look(std::move(look))
{
}

std::chrono::milliseconds PrinterProbe::longestProbe() const
{
    // One exchange to send it, the wait for its job, and the look after it.
    return 2 * std::chrono::milliseconds(std::chrono::seconds(kCupsTimeoutSeconds)) + m_wait;
}

PrinterCheck PrinterProbe::look()
{
    PrinterCheck check = m_look();
    // No problem, no state, or any other blocker returns the plain look untouched.
    if (!check.problem || !check.state || !blockedOnlyByPrinterReport(*check.state))
        return check;
    if (!isTurneroDriver(check.state->makeAndModel)) {
        // Another driver would print the blank page: paper wasted at every look.
        if (m_notOursLogged != check.queue) {
            m_log(
                QStringLiteral("la impresora «%1» informa %2, pero no usa el driver de turnero («%3»): no se "
                               "le manda ninguna consulta de estado")
                    .arg(check.queue, reasonList(check.state), check.state->makeAndModel));
            m_notOursLogged = check.queue;
        }
        return check;
    }
    // m_lastProbe is set only once a probe is about to go, so a probe skipped for a changed
    // default or busy queue does not start the spacing.
    if (m_lastProbe && steady_clock::now() - *m_lastProbe < m_spacing)
        return check;

    bool sent = false;
    // A failed probe is logged and the first look returned, keeping look() from throwing.
    try {
        sent = probe(check);
    } catch (const Failure& failure) {
        m_log(QStringLiteral("no se pudo mandar la consulta de estado a la impresora «%1»: %2")
                  .arg(check.queue, failure.message()));
    } catch (const std::exception& e) {
        m_log(QStringLiteral("no se pudo mandar la consulta de estado a la impresora «%1»: %2")
                  .arg(check.queue, QString::fromLocal8Bit(e.what())));
    }
    // A kiosk on its way out does not wait for one more answer.
    if (sent && !m_interrupted) {
        // This second look replaces the first and is the answer.
        check = m_look();
        m_log(check.problem ? QStringLiteral("después de la consulta, la impresora «%1» sigue sin poder "
                                             "imprimir: %2")
                                  .arg(check.queue, reasonList(check.state))
                            : QStringLiteral("después de la consulta, la impresora «%1» puede imprimir (%2)")
                                  .arg(check.queue, reasonList(check.state)));
    }
    return check;
}

bool PrinterProbe::probe(const PrinterCheck& check)
{
    CupsConnection cups;
    const CupsQueue queue = CupsQueue::findDefault(cups);
    // The default changed since the look: the next look is about the new one.
    if (queue.name() != check.queue)
        return false;
    // A job under way asks the printer by itself, and a probe behind it would only wait.
    if (queue.hasUnfinishedJobs(cups))
        return false;
    m_lastProbe = steady_clock::now();
    const int jobId = queue.submitPdf(cups, blankPagePdf(), QString::fromUtf8(kProbeTitle));
    m_log(QStringLiteral("la impresora «%1» sigue informando %2 desde un trabajo anterior: se le manda una "
                         "hoja en blanco (trabajo %3, no imprime nada) para que diga su estado actual")
              .arg(check.queue, reasonList(check.state))
              .arg(jobId));
    // The wait opens its own connection with the m_wait budget, as `cups` has already spent part
    // of its five seconds.
    waitForJob(queue, jobId);
    return true;
}

void PrinterProbe::waitForJob(const CupsQueue& queue, int jobId)
{
    constexpr auto kStep = std::chrono::milliseconds(200);
    const auto deadline = steady_clock::now() + m_wait;
    try {
        CupsConnection cups(m_wait);
        while (!m_interrupted) {
            if (queue.jobEnded(cups, jobId))
                return;
            // Stops rather than sleep past the deadline: with 8000 ms, the last poll comes when
            // under 200 ms remain.
            if (steady_clock::now() + kStep >= deadline)
                break;
            std::this_thread::sleep_for(kStep);
        }
    } catch (const Failure& failure) {
        // The failure is only logged; probe() still returns true, so look() looks again.
        m_log(QStringLiteral("no se supo si terminó la consulta de estado (trabajo %1): %2")
                  .arg(jobId)
                  .arg(failure.message()));
        return;
    }
    // An interrupted wait ends silently, as the kiosk is leaving.
    if (!m_interrupted)
        m_log(QStringLiteral(
                  "la consulta de estado (trabajo %1) no terminó en %2 s; se mira la impresora igual")
                  .arg(jobId)
                  .arg(seconds(m_wait)));
}

} // namespace turnero::printing
