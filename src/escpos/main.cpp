// rastertoturnero: the CUPS filter of turnero's ESC/POS receipt printer queues.
//   rastertoturnero job-id user title copies options [file]
// Reads CUPS raster from `file` or standard input, writes ESC/POS to standard output; the queue's PPD
// comes in the PPD environment variable, as CUPS gives it. Copies arrive as pages from CUPS's own
// earlier filters, each printed and cut on its own; a page with no ink is not printed. The job goes out
// whole or not at all: a job that fails halfway and is retried would otherwise print its first tickets
// twice.
//
// Before and after the job the filter asks the printer its state over CUPS's back channel and sets or
// clears the queue's printer-state-reasons (STATE: lines) for paper near end, paper end, cover open and
// offline. While the printer says it cannot print, nothing of the job is sent: the filter asks again
// every few seconds and sends the job once the printer is ready, so a ticket is neither lost nor
// printed twice. A cancelled job (SIGTERM from cupsd) ends there, with nothing printed. A printer that
// does not answer (no back channel, or a backend that passes nothing back) gets the job at once and
// its reasons are left as they are. A job of blank pages prints nothing but is still checked: it is the
// way to refresh the queue's reasons without printing.

#include "escpos.h"
#include "ppdsettings.h"
#include "printerlink.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace turnero::escpos;

constexpr char kName[] = "rastertoturnero";
// A job's printer bytes are held until its last page has been read: a ticket is some 40 KiB, so this
// allows a thousand and more, and stops a runaway job from eating the machine's memory.
constexpr std::size_t kMaxJobBytes = 64u << 20;
// The blank pages named in the log line; a runaway job of blank pages is summed up, not listed.
constexpr std::size_t kBlankPagesNamed = 10;

volatile std::sig_atomic_t g_cancelled = 0;

extern "C" void onCancel(int)
{
    g_cancelled = 1;
}

int fail(const std::string& why)
{
    std::fprintf(stderr, "ERROR: %s: %s\n", kName, why.c_str());
    return 1;
}

bool writeAll(int fd, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

const char* const kOurReasons[] = {kReasonMediaLow, kReasonMediaEmpty, kReasonCoverOpen, kReasonOffline};

// Words for the operator (CUPS shows INFO: as the queue's message in `lpstat -p`).
std::string describe(const PrinterStatus& status)
{
    if (status.paperEnd)
        return "la impresora no tiene papel";
    if (status.coverOpen)
        return "la impresora tiene la tapa abierta";
    if (status.offline)
        return "la impresora está fuera de línea";
    if (status.paperNearEnd)
        return "al rollo de la impresora le queda poco papel";
    return "la impresora está lista";
}

// Tells CUPS which of our reasons hold: all four the first time (a reason left by an earlier job may no
// longer hold), then only what changed, so that a held job's checks do not flood the log.
class ReasonReporter
{
public:
    void report(const PrinterStatus& status)
    {
        const std::vector<std::string> now = status.reasons();
        if (m_reported && now == m_last)
            return;
        std::string add;
        std::string remove;
        for (const char* reason : kOurReasons) {
            const bool holds = std::find(now.begin(), now.end(), reason) != now.end();
            const bool held = std::find(m_last.begin(), m_last.end(), reason) != m_last.end();
            if (holds && (!m_reported || !held))
                add += std::string(add.empty() ? "" : ",") + reason;
            else if (!holds && (!m_reported || held))
                remove += std::string(remove.empty() ? "" : ",") + reason;
        }
        if (!remove.empty())
            std::fprintf(stderr, "STATE: -%s\n", remove.c_str());
        if (!add.empty())
            std::fprintf(stderr, "STATE: +%s\n", add.c_str());
        std::fprintf(stderr, "INFO: %s: %s\n", kName, describe(status).c_str());
        m_reported = true;
        m_last = now;
    }

private:
    bool m_reported = false;
    std::vector<std::string> m_last;
};

void logBlankPages(const std::vector<unsigned>& pages)
{
    if (pages.empty())
        return;
    std::string named;
    for (std::size_t i = 0; i < pages.size() && i < kBlankPagesNamed; ++i)
        named += (i == 0 ? "" : ", ") + std::to_string(pages[i]);
    if (pages.size() > kBlankPagesNamed)
        named += ", …";
    std::fprintf(stderr, "INFO: %s: %zu página(s) en blanco no se imprimen, sin avance ni corte: %s\n", kName,
                 pages.size(), named.c_str());
}

// Waits, asking again every few seconds, until the printer can print; false if the job was cancelled
// meanwhile. Silence while waiting is not taken for "ready": a printer that said it cannot print and
// then stops answering (switched off to change the roll) must not be sent the job blind.
bool waitUntilPrinterCanPrint(PrinterLink& link, ReasonReporter& reporter, PrinterStatus status)
{
    // WARNING: lines reach CUPS's log at Debian's default LogLevel (warn); INFO: and DEBUG: do not.
    std::fprintf(stderr, "WARNING: %s: %s; el trabajo espera y se imprime cuando la impresora esté lista\n",
                 kName, describe(status).c_str());
    while (!status.canPrint()) {
        link.pause(kHeldJobRecheck);
        if (g_cancelled)
            return false;
        const std::optional<PrinterStatus> now = link.ask();
        if (g_cancelled)
            return false;
        if (!now) {
            std::fprintf(stderr, "DEBUG: %s: la impresora no contesta; el trabajo sigue esperando\n", kName);
            continue;
        }
        std::fprintf(stderr, "DEBUG: %s: el trabajo espera: %s\n", kName, describe(*now).c_str());
        reporter.report(*now);
        status = *now;
    }
    std::fprintf(stderr, "INFO: %s: la impresora está lista; se imprime el trabajo que esperaba\n", kName);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    // Without SA_RESTART, so that a wait for the printer ends as soon as CUPS cancels the job.
    struct sigaction cancel = {};
    cancel.sa_handler = onCancel;
    sigemptyset(&cancel.sa_mask);
    ::sigaction(SIGTERM, &cancel, nullptr);
    // A backend that ends early is a write error with a reason, not a silent death.
    std::signal(SIGPIPE, SIG_IGN);

    if (argc < 6 || argc > 7)
        return fail("uso: rastertoturnero trabajo usuario título copias opciones [archivo]");

    std::string error;
    const std::optional<Settings> settings = readSettings(std::getenv("PPD"), argv[5], error);
    if (!settings)
        return fail(error);

    int fd = STDIN_FILENO;
    if (argc == 7) {
        fd = ::open(argv[6], O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return fail(std::string("no se pudo abrir ") + argv[6] + ": " + std::strerror(errno));
    }
    cups_raster_t* raster = cupsRasterOpen(fd, CUPS_RASTER_READ);
    if (raster == nullptr)
        return fail("no se pudo abrir la trama CUPS");

    std::string job;
    bool tooLarge = false;
    const Outcome outcome = convertRaster(raster, *settings, [&](const std::string& bytes) {
        tooLarge = job.size() + bytes.size() > kMaxJobBytes;
        if (!tooLarge)
            job += bytes;
        return !tooLarge;
    });
    cupsRasterClose(raster);
    if (fd != STDIN_FILENO)
        ::close(fd);
    if (tooLarge)
        return fail("el trabajo pasa de " + std::to_string(kMaxJobBytes >> 20) + " MiB para la impresora");
    if (!outcome.ok)
        return fail(outcome.error);
    logBlankPages(outcome.blankPages);

    PrinterLink link(STDOUT_FILENO, g_cancelled);
    ReasonReporter reporter;
    const std::optional<PrinterStatus> before = link.ask();
    if (before)
        reporter.report(*before);
    // Blank pages only: nothing to print and nothing to wait for. Such a job is how the queue's reasons
    // are brought up to date without printing, for instance once paper is loaded after a job that
    // found the roll empty (the kiosk sends no ticket while the queue says so).
    if (job.empty())
        return 0;
    if (before) {
        if (!before->canPrint() && !waitUntilPrinterCanPrint(link, reporter, *before)) {
            std::fprintf(stderr,
                         "WARNING: %s: trabajo cancelado mientras esperaba a la impresora; no se imprimió\n",
                         kName);
            return 0;
        }
    } else if (link.hasBackChannel() && !g_cancelled) {
        std::fprintf(stderr, "DEBUG: %s: la impresora no contestó su estado; se imprime sin consultarlo\n",
                     kName);
    }
    if (g_cancelled) {
        std::fprintf(stderr, "INFO: %s: trabajo cancelado; no se imprimió\n", kName);
        return 0;
    }
    if (!writeAll(STDOUT_FILENO, job))
        return fail(std::string("no se pudo escribir hacia la impresora: ") + std::strerror(errno));
    for (unsigned page = 1; page <= outcome.pages; ++page)
        std::fprintf(stderr, "PAGE: %u 1\n", page);
    // What the job left: a roll that ran low or out while printing it shows on the queue until the
    // next check finds paper again.
    if (before) {
        if (const std::optional<PrinterStatus> after = link.ask())
            reporter.report(*after);
    }
    return 0;
}
