// rastertoturnero: the CUPS filter of turnero's ESC/POS receipt printer queues.
//   rastertoturnero job-id user title copies options [file]
// Reads CUPS raster from `file` or standard input, writes ESC/POS to standard output; the queue's PPD
// comes in the PPD environment variable, as CUPS gives it. Copies arrive as pages from CUPS's own
// earlier filters, each printed and cut on its own. The job goes out whole or not at all: a job that
// fails halfway and is retried would otherwise print its first tickets twice.

#include "escpos.h"
#include "ppdsettings.h"

#include <cerrno>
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

} // namespace

int main(int argc, char** argv)
{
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
    if (!writeAll(STDOUT_FILENO, job))
        return fail(std::string("no se pudo escribir hacia la impresora: ") + std::strerror(errno));
    for (unsigned page = 1; page <= outcome.pages; ++page)
        std::fprintf(stderr, "PAGE: %u 1\n", page);
    return 0;
}
