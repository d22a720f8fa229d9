#include "logreader.h"

#include "common/failure.h"
#include "posix/posix.h"

#include <QFile>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace turnero::informe {

namespace {

// The six labels differ in their first and third letters, and (first ^ third) & 15 tells them apart.
inline std::size_t answerSlot(const char* p)
{
    return static_cast<std::size_t>((static_cast<unsigned char>(p[0]) ^ static_cast<unsigned char>(p[2])) &
                                    15);
}

struct AnswerPattern
{
    BytePattern label; // with its comma; length 0: no label lands in this slot
    Answer answer = Answer::Local;
};

constexpr std::array<AnswerPattern, 16> answerPatterns()
{
    std::array<AnswerPattern, 16> patterns{};
    for (std::size_t i = 0; i < kAnswerCount; ++i) {
        const std::string_view label = kAnswerLabels[i];
        AnswerPattern pattern;
        pattern.answer = static_cast<Answer>(i);
        pattern.label.length = label.size() + 1;
        for (std::size_t at = 0; at < pattern.label.length; ++at) {
            const auto byte =
                static_cast<std::uint64_t>(static_cast<unsigned char>(at < label.size() ? label[at] : ','));
            std::uint64_t& word = at < 8 ? pattern.label.low : pattern.label.high;
            std::uint64_t& mask = at < 8 ? pattern.label.lowMask : pattern.label.highMask;
            word |= byte << (8 * (at % 8));
            mask |= std::uint64_t{0xFF} << (8 * (at % 8));
        }
        patterns[(static_cast<unsigned char>(label[0]) ^ static_cast<unsigned char>(label[2])) & 15] =
            pattern;
    }
    return patterns;
}

constexpr std::array<AnswerPattern, 16> kAnswerPatterns = answerPatterns();

// A second label in the same slot would overwrite the first: make sure none does.
constexpr bool everyLabelHasItsSlot()
{
    std::size_t filled = 0;
    for (const AnswerPattern& pattern : kAnswerPatterns)
        filled += pattern.label.length != 0 ? 1 : 0;
    return filled == kAnswerCount;
}
static_assert(everyLabelHasItsSlot());

inline unsigned digit(char c)
{
    return static_cast<unsigned>(static_cast<unsigned char>(c) - '0');
}

// One or two digits and a separator.
inline bool smallNumber(const char*& p, char separator, unsigned& value)
{
    value = digit(*p);
    if (value > 9)
        return false;
    ++p;
    if (digit(*p) <= 9)
        value = value * 10 + digit(*p++);
    return *p++ == separator;
}

} // namespace

void BytePattern::assign(const char* p, std::size_t count)
{
    *this = BytePattern();
    if (count > 16)
        return; // too long to compare in one go: never matches
    length = count;
    for (std::size_t at = 0; at < count; ++at) {
        std::uint64_t& word = at < 8 ? low : high;
        std::uint64_t& mask = at < 8 ? lowMask : highMask;
        word |= static_cast<std::uint64_t>(static_cast<unsigned char>(p[at])) << (8 * (at % 8));
        mask |= std::uint64_t{0xFF} << (8 * (at % 8));
    }
}

// The fast lane for the common case, a well-formed record. Each byte is looked at once and the line end
// is found on the way; the date and the site, which seldom change from one line to the next, are
// compared with the previous line's in one go instead of being read again. It may turn down a line that
// parseLine accepts (the caller then asks parseLine), but never accepts one that parseLine turns down.
// The caller guarantees that more than kMaxLineLength bytes follow `p`, so a record's reads (under 100
// bytes, and 16 at a time) need no bounds checks.
const char* LogReader::fastRecord(const char* p, Visit& visit)
{
    const bool negative = *p == '-';
    p += negative ? 1 : 0;
    unsigned number = digit(*p);
    if (number > 9)
        return nullptr;
    ++p;
    for (int i = 0; i < 4 && digit(*p) <= 9; ++i, ++p)
        number = number * 10 + digit(*p);
    if (*p++ != ',' || number > (negative ? 32768u : 32767u))
        return nullptr;
    visit.number = static_cast<std::int16_t>(negative ? -static_cast<int>(number) : static_cast<int>(number));

    if (m_lastDateText.matches(p)) {
        p += m_lastDateText.length;
    } else {
        const char* const start = p;
        unsigned day = 0;
        unsigned month = 0;
        if (!smallNumber(p, '/', day) || !smallNumber(p, '/', month))
            return nullptr;
        const unsigned y0 = digit(p[0]), y1 = digit(p[1]), y2 = digit(p[2]), y3 = digit(p[3]);
        if (y0 > 9 || y1 > 9 || y2 > 9 || y3 > 9 || p[4] != ',')
            return nullptr;
        p += 5;
        const auto year = static_cast<int>(y0 * 1000 + y1 * 100 + y2 * 10 + y3);
        if (!isValidDate(year, static_cast<int>(month), static_cast<int>(day)))
            return nullptr;
        m_lastDate = dateKey(year, static_cast<int>(month), static_cast<int>(day));
        m_lastDateText.assign(start, static_cast<std::size_t>(p - start));
    }
    visit.date = m_lastDate;

    unsigned hour = 0;
    if (!smallNumber(p, ':', hour))
        return nullptr;
    const unsigned m0 = digit(p[0]), m1 = digit(p[1]);
    if (m0 > 5 || m1 > 9 || p[2] != ',' || hour > 23)
        return nullptr;
    p += 3;
    visit.hour = static_cast<unsigned char>(hour);
    visit.minute = static_cast<unsigned char>(m0 * 10 + m1);

    // The answer label with its comma, found without a branch per label: the customers' answers come in
    // no order, and a mispredicted branch on every line would cost more than the rest of the line.
    const AnswerPattern& answer = kAnswerPatterns[answerSlot(p)];
    if (!answer.label.matches(p))
        return nullptr;
    visit.answer = answer.answer;
    p += answer.label.length;

    visit.site = p;
    if (m_lastSiteText.matches(p)) {
        visit.siteLength = m_lastSiteLength;
        return p + m_lastSiteText.length;
    }
    if (!isSiteStart(*p))
        return nullptr;
    const char* const limit = visit.site + kMaxSiteLength - 1;
    while (p < limit && isSiteCharacter(p[1]))
        ++p;
    ++p;
    visit.siteLength = static_cast<std::size_t>(p - visit.site);
    if (*p == '\r')
        ++p;
    if (*p != '\n')
        return nullptr;
    ++p;
    m_lastSiteLength = visit.siteLength;
    m_lastSiteText.assign(visit.site, static_cast<std::size_t>(p - visit.site));
    return p;
}

void LogReader::line(const char* text, std::size_t length)
{
    if (length > 0 && text[length - 1] == '\r')
        --length;
    if (m_firstLine) {
        m_firstLine = false;
        if (length >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0) {
            text += 3;
            length -= 3;
        }
    }
    Visit visit;
    const LineError error = parseLine(text, length, visit);
    if (error == LineError::None)
        m_statistics.addVisit(visit);
    else
        m_statistics.addBadLine(error, text, length);
}

void LogReader::keepPartial(const char* text, std::size_t length)
{
    m_partial = true;
    const std::size_t room = sizeof(m_carry) - m_carryLength;
    if (length > room) {
        m_partialTooLong = true;
        length = room;
    }
    std::memcpy(m_carry + m_carryLength, text, length);
    m_carryLength += length;
}

void LogReader::finishPartial()
{
    if (m_partialTooLong) {
        m_firstLine = false;
        m_statistics.addBadLine(LineError::TooLong, m_carry, m_carryLength);
    } else {
        line(m_carry, m_carryLength);
    }
    m_partial = false;
    m_partialTooLong = false;
    m_carryLength = 0;
}

void LogReader::feed(const char* data, std::size_t length)
{
    const char* p = data;
    const char* const end = data + length;
    if (m_partial && p < end) {
        const auto* newline = static_cast<const char*>(std::memchr(p, '\n', length));
        keepPartial(p, static_cast<std::size_t>((newline != nullptr ? newline : end) - p));
        if (newline == nullptr)
            return;
        finishPartial();
        p = newline + 1;
    }
    while (p < end) {
        // The first line may start with a byte order mark, which only line() knows to skip.
        if (!m_firstLine && end - p > static_cast<std::ptrdiff_t>(kMaxLineLength) + 1) {
            Visit visit;
            if (const char* next = fastRecord(p, visit)) {
                ++m_fastLines;
                m_statistics.addVisit(visit);
                p = next;
                continue;
            }
        }
        const auto* newline =
            static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        if (newline == nullptr) {
            keepPartial(p, static_cast<std::size_t>(end - p));
            return;
        }
        line(p, static_cast<std::size_t>(newline - p));
        p = newline + 1;
    }
}

void LogReader::finish()
{
    if (m_partial)
        finishPartial();
}

namespace {

[[noreturn]] void throwRead(const QString& path, int errnum)
{
    if (errnum == ENOENT) {
        throw Failure(FailureCode::FileNotFound,
                      QStringLiteral("No se encontró el registro de visitas \"%1\"").arg(path));
    }
    throw Failure(FailureCode::FileAccess, QStringLiteral("No se pudo leer el registro de visitas \"%1\": %2")
                                               .arg(path, systemErrorText(errnum)));
}

} // namespace

void LogReader::readFile(const QString& path, std::size_t bufferSize)
{
    // A log is a regular file, or standard input as "-". A symlink is not followed, and a FIFO or a device
    // (/dev/zero) is refused at once instead of being read until someone kills the report.
    const bool standardInput = path == QLatin1String("-");
    posix::UniqueFd owned;
    int fd = STDIN_FILENO;
    if (!standardInput) {
        struct stat st
        {
        };
        const int result = posix::openRegular(QFile::encodeName(path).toStdString(), O_RDONLY, 0, owned, st);
        if (result == posix::kNotRegularFile)
            throw Failure(FailureCode::FileAccess, QStringLiteral("No se puede leer el registro de visitas \"%1\": %2")
                                                       .arg(path, notRegularText(st.st_mode)));
        if (result != 0)
            throwRead(path, result);
        fd = owned.get();
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    }

    const std::unique_ptr<char[]> buffer(new char[bufferSize]);
    for (;;) {
        const ssize_t got = ::read(fd, buffer.get(), bufferSize);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throwRead(path, errno);
        }
        if (got == 0)
            break;
        feed(buffer.get(), static_cast<std::size_t>(got));
    }
    finish();
}

} // namespace turnero::informe
