#pragma once

#include "posix/posix.h"
#include "record/record.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>

namespace turnero::envio {

// The failure for a log that could not be read: its path and the system's reason.
[[noreturn]] void throwRead(const QString& path, int errnum);

// Cuts the log into complete lines, numbered from 1, each with the offset of its first byte and of the
// byte after its line end, and keeps a digest of the bytes read so far. Reads only up to the size the log
// had when it was opened: what the kiosk appends meanwhile is for the next run.
class LogLines final
{
public:
    // A missing log is an empty one: the kiosk has not issued a ticket yet.
    explicit LogLines(const QString& path);

    const QByteArray& identity() const { return m_identity; }
    std::uint64_t size() const { return m_size; }

    // Whether a line end follows `from`: a complete line waits there.
    bool lineEndAfter(std::uint64_t from);

    // The digest of bytes [0, end), read again from the file (from the page cache, in practice) so that
    // it never depends on how the lines were cut into chunks. `end` only grows from call to call.
    QByteArray digestThrough(std::uint64_t end);

    // Calls line(number, offset, end, text, length) for each complete line, without its CR LF (and
    // without a byte order mark before the first); a line too long to be a record comes with length
    // kMaxLineLength + 1 and only its start. Returns whether unfinished bytes follow the last line end.
    template <typename Function> bool forEach(Function&& line);

private:
    QString m_path;
    posix::UniqueFd m_fd;
    std::uint64_t m_size = 0;
    QByteArray m_identity;
    QCryptographicHash m_hash;
    std::uint64_t m_hashed = 0; // bytes [0, m_hashed) are in m_hash
    std::unique_ptr<char[]> m_hashBuffer;
};

template <typename Function> bool LogLines::forEach(Function&& line)
{
    if (m_fd.get() < 0)
        return false;
    constexpr std::size_t kChunk = 1 << 20;
    const std::unique_ptr<char[]> buffer(new char[kChunk]);
    std::string carry; // the start of a line cut by the end of a chunk, at most a record's worth
    bool carryTooLong = false;
    std::uint64_t number = 0;
    std::uint64_t lineStart = 0;
    std::uint64_t position = 0;
    const auto deliver = [&](const char* text, std::size_t length, bool tooLong, std::uint64_t end) {
        ++number;
        if (length > 0 && text[length - 1] == '\r')
            --length;
        if (number == 1 && length >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0) {
            text += 3;
            length -= 3;
        }
        line(number, lineStart, end, text, tooLong ? record::kMaxLineLength + 1 : length);
    };
    while (position < m_size) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, m_size - position));
        const ssize_t got = ::pread(m_fd.get(), buffer.get(), want, static_cast<off_t>(position));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throwRead(m_path, errno);
        }
        if (got == 0)
            break; // cut short while being read: the rest waits for the next run
        const char* p = buffer.get();
        const char* const end = p + got;
        while (p < end) {
            const auto* newline = static_cast<const char*>(std::memchr(p, '\n', std::size_t(end - p)));
            const char* const stop = newline != nullptr ? newline : end;
            const std::uint64_t lineEnd =
                newline != nullptr ? position + static_cast<std::uint64_t>(newline + 1 - buffer.get()) : 0;
            if (!carry.empty() || carryTooLong || newline == nullptr) {
                const std::size_t room = record::kMaxLineLength + 2 - carry.size();
                const auto piece = static_cast<std::size_t>(stop - p);
                carry.append(p, std::min(piece, room));
                carryTooLong = carryTooLong || piece > room;
                if (newline != nullptr) {
                    deliver(carry.data(), carry.size(), carryTooLong, lineEnd);
                    carry.clear();
                    carryTooLong = false;
                }
            } else {
                const auto length = static_cast<std::size_t>(stop - p);
                deliver(p, std::min(length, record::kMaxLineLength + 2), length > record::kMaxLineLength + 1,
                        lineEnd);
            }
            if (newline != nullptr)
                lineStart = lineEnd;
            p = stop + (newline != nullptr ? 1 : 0);
        }
        position += static_cast<std::uint64_t>(got);
    }
    return !carry.empty() || carryTooLong;
}

} // namespace turnero::envio
