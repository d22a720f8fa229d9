#include "printerlink.h"

#include <cerrno>
#include <cups/sidechannel.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace turnero::escpos {

namespace {

constexpr int kBackChannelFd = 3; // CUPS_BC_FD

using Clock = std::chrono::steady_clock;

// Waits until the back channel has data or `deadline` passes; false on timeout or cancel.
bool readable(Clock::time_point deadline, const volatile std::sig_atomic_t& stop)
{
    while (!stop) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() < 0)
            return false;
        pollfd channel{kBackChannelFd, POLLIN, 0};
        const int ready = ::poll(&channel, 1, static_cast<int>(left.count()));
        if (ready > 0)
            return true;
        if (ready == 0 || errno != EINTR)
            return false;
    }
    return false;
}

bool writeAll(int fd, const char* bytes, std::size_t size)
{
    while (size > 0) {
        const ssize_t wrote = ::write(fd, bytes, size);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        bytes += wrote;
        size -= static_cast<std::size_t>(wrote);
    }
    return true;
}

} // namespace

PrinterLink::PrinterLink(int out, const volatile std::sig_atomic_t& stop) : m_out(out), m_stop(stop)
{
    struct stat channel = {};
    m_backChannel =
        ::fstat(kBackChannelFd, &channel) == 0 && (S_ISFIFO(channel.st_mode) || S_ISSOCK(channel.st_mode));
}

void PrinterLink::drain()
{
    char stale[64];
    pollfd channel{kBackChannelFd, POLLIN, 0};
    while (::poll(&channel, 1, 0) > 0) {
        if (cupsBackChannelRead(stale, sizeof stale, 0.0) <= 0) {
            m_backChannel = false;
            return;
        }
    }
}

std::optional<unsigned char> PrinterLink::readAnswer(std::chrono::milliseconds wait)
{
    const Clock::time_point deadline = Clock::now() + wait;
    // Only read once poll() says there is data: libcups 2.4's cupsBackChannelRead goes on to a blocking
    // read when its own timeout expires on an open pipe, which would hang the job on a silent printer.
    while (readable(deadline, m_stop)) {
        char byte = 0;
        const ssize_t got = cupsBackChannelRead(&byte, 1, 0.0);
        if (got <= 0) {
            m_backChannel = false; // the backend closed it, or it broke: no answer will come
            return std::nullopt;
        }
        if (isStatusByte(static_cast<unsigned char>(byte)))
            return static_cast<unsigned char>(byte);
    }
    return std::nullopt;
}

std::optional<PrinterStatus> PrinterLink::ask()
{
    if (!m_backChannel || m_stop)
        return std::nullopt;
    // Late answers to an earlier check, or bytes a printer sent of its own, would be taken for this
    // check's answers.
    drain();
    unsigned char answers[sizeof kStatusQueries] = {};
    for (std::size_t i = 0; i < sizeof kStatusQueries; ++i) {
        const char query[] = {0x10, 0x04, static_cast<char>(kStatusQueries[i])}; // DLE EOT n
        if (!m_backChannel || !writeAll(m_out, query, sizeof query))
            return std::nullopt;
        const std::optional<unsigned char> answer = readAnswer(i == 0 ? kFirstAnswerWait : kNextAnswerWait);
        if (!answer)
            return std::nullopt;
        answers[i] = *answer;
    }
    return decodeStatus(answers[0], answers[1], answers[2]);
}

void PrinterLink::pause(std::chrono::milliseconds wait) const
{
    const Clock::time_point deadline = Clock::now() + wait;
    while (!m_stop) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return;
        ::poll(nullptr, 0, static_cast<int>(left.count()));
    }
}

} // namespace turnero::escpos
