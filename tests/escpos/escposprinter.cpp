// A CUPS backend that plays an ESC/POS receipt printer answering the real-time status queries
// (DLE EOT 1, 2, 4) on CUPS's back channel, so that tests can drive the filter's checks of the printer
// through the private cupsd. Tests install it as that cupsd's "usb" backend: cupsd treats a usb: queue
// as it treats a shop's USB printer (it drops offline-report at the end of every job on any other
// device). Its device URI names a folder (usb:/some/folder):
// - "state" (written by the test) holds the printer's state: ready, near-end, paper-end, cover-open,
//   offline or silent (never answers). A second word is the state once the job's own bytes have
//   arrived ("ready paper-end": the roll runs out while printing this job). No file is "ready".
// - ".job-ID.partial" grows with the job's bytes as they arrive (the queries taken out, as a printer
//   consumes them); at the end it becomes "job-ID.prn".
// - "queries" gets one line per query answered: job id, query, answer in hex, or "-" for none.
// The job's stream is followed command by command, so that a DLE EOT inside bit-image data is data.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cups/sidechannel.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

std::string g_folder;
std::string g_job;
int g_out = -1;
bool g_jobBytesSeen = false;

std::string readState()
{
    std::string text;
    if (FILE* file = std::fopen((g_folder + "/state").c_str(), "r")) {
        char buffer[128] = {};
        text = std::fgets(buffer, sizeof buffer, file) != nullptr ? buffer : "";
        std::fclose(file);
    }
    char before[64] = "ready";
    char after[64] = "";
    std::sscanf(text.c_str(), "%63s %63s", before, after);
    return g_jobBytesSeen && after[0] != '\0' ? after : before;
}

// The status byte a printer in `state` answers to DLE EOT `query`; -1 for none.
int answerFor(const std::string& state, unsigned char query)
{
    unsigned char printer = 0x12, offlineCause = 0x12, rollPaper = 0x12;
    if (state == "silent")
        return -1;
    if (state == "near-end") {
        rollPaper |= 0x0c;
    } else if (state == "paper-end") {
        printer |= 0x08;
        offlineCause |= 0x20;
        rollPaper |= 0x0c | 0x60;
    } else if (state == "cover-open") {
        printer |= 0x08;
        offlineCause |= 0x04;
    } else if (state == "offline") {
        printer |= 0x08;
    }
    switch (query) {
    case 1:
        return printer;
    case 2:
        return offlineCause;
    case 4:
        return rollPaper;
    default:
        return -1;
    }
}

void logQuery(unsigned char query, int answer)
{
    if (FILE* file = std::fopen((g_folder + "/queries").c_str(), "a")) {
        if (answer < 0)
            std::fprintf(file, "%s %u -\n", g_job.c_str(), query);
        else
            std::fprintf(file, "%s %u %02x\n", g_job.c_str(), query, answer);
        std::fclose(file);
    }
}

void keep(const unsigned char* bytes, std::size_t size)
{
    g_jobBytesSeen = true;
    while (size > 0) {
        const ssize_t wrote = ::write(g_out, bytes, size);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0) {
            std::fprintf(stderr, "ERROR: escposprinter: cannot keep the job: %s\n", std::strerror(errno));
            std::_Exit(1);
        }
        bytes += wrote;
        size -= static_cast<std::size_t>(wrote);
    }
}

// Follows the stream: a command is gathered whole, then kept (or, for DLE EOT, answered).
class Stream
{
public:
    void feed(const unsigned char* bytes, std::size_t size)
    {
        for (std::size_t i = 0; i < size; ++i) {
            if (m_imageLeft > 0) {
                const std::size_t run = std::min<std::size_t>(m_imageLeft, size - i);
                keep(bytes + i, run);
                m_imageLeft -= run;
                i += run - 1;
                continue;
            }
            m_command += static_cast<char>(bytes[i]);
            step();
        }
    }
    void finish()
    {
        if (!m_command.empty())
            keep(reinterpret_cast<const unsigned char*>(m_command.data()), m_command.size());
        m_command.clear();
    }

private:
    void step()
    {
        const auto at = [&](std::size_t i) { return static_cast<unsigned char>(m_command[i]); };
        const std::size_t n = m_command.size();
        std::size_t whole = 0; // the command's length once known and complete
        switch (at(0)) {
        case 0x10: // DLE EOT n
            if (n >= 2 && at(1) != 0x04) {
                whole = n;
            } else if (n == 3) {
                const int answer = answerFor(readState(), at(2));
                logQuery(at(2), answer);
                if (answer >= 0) {
                    const char byte = static_cast<char>(answer);
                    cupsBackChannelWrite(&byte, 1, 1.0);
                }
                m_command.clear();
                return;
            }
            break;
        case 0x1b: // ESC @, ESC J n
            if (n >= 2 && at(1) == '@')
                whole = 2;
            else if (n == 3 || (n == 2 && at(1) != 'J'))
                whole = n;
            break;
        case 0x1d: // GS V m, GS v 0 m xL xH yL yH data
            if (n == 3 && at(1) == 'V') {
                whole = 3;
            } else if (n == 8 && at(1) == 'v') {
                m_imageLeft = static_cast<std::size_t>(at(4) | at(5) << 8) * (at(6) | at(7) << 8);
                whole = 8;
            } else if (n == 2 && at(1) != 'V' && at(1) != 'v') {
                whole = 2;
            }
            break;
        default:
            whole = 1;
        }
        if (whole > 0) {
            keep(reinterpret_cast<const unsigned char*>(m_command.data()), whole);
            m_command.clear();
        }
    }

    std::string m_command;
    std::size_t m_imageLeft = 0;
};

} // namespace

int main(int argc, char** argv)
{
    const char* slash = std::strrchr(argv[0], '/');
    const std::string scheme = slash != nullptr ? slash + 1 : argv[0];
    if (argc == 1) {
        std::printf("direct %s \"Unknown\" \"Turnero test ESC/POS printer with status\"\n", scheme.c_str());
        return 0;
    }
    if (argc < 6 || argc > 7) {
        std::fputs("ERROR: usage: escposprinter job-id user title copies options [file]\n", stderr);
        return 1;
    }
    const char* uri = std::getenv("DEVICE_URI");
    // cupsd passes the device URI as argv[0]: the scheme is the one the backend was installed as.
    const char* colon = uri != nullptr ? std::strchr(uri, ':') : nullptr;
    if (colon == nullptr || colon[1] != '/') {
        std::fputs("ERROR: escposprinter: no device URI naming a folder\n", stderr);
        return 1;
    }
    g_folder = colon + 1;
    g_job = argv[1];
    const int in = argc == 7 ? ::open(argv[6], O_RDONLY | O_CLOEXEC) : STDIN_FILENO;
    const std::string partial = g_folder + "/.job-" + g_job + ".partial";
    g_out = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (in < 0 || g_out < 0) {
        std::fprintf(stderr, "ERROR: escposprinter: %s: %s\n", partial.c_str(), std::strerror(errno));
        return 1;
    }
    Stream stream;
    unsigned char buffer[8192];
    for (;;) {
        const ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            std::fprintf(stderr, "ERROR: escposprinter: reading the job: %s\n", std::strerror(errno));
            return 1;
        }
        if (got == 0)
            break;
        stream.feed(buffer, static_cast<std::size_t>(got));
    }
    stream.finish();
    ::close(g_out);
    const std::string done = g_folder + "/job-" + g_job + ".prn";
    if (std::rename(partial.c_str(), done.c_str()) != 0)
        return 1;
    std::fprintf(stderr, "INFO: escposprinter: kept job %s\n", g_job.c_str());
    return 0;
}
