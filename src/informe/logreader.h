#pragma once

#include "answers.h"
#include "statistics.h"

#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace turnero::informe {

// Up to 16 bytes that the fast lane compares with the log in two 8-byte loads. It reads 16 bytes
// whatever its length, so the caller must have them.
struct BytePattern
{
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    std::uint64_t lowMask = 0;
    std::uint64_t highMask = 0;
    std::size_t length = 0; // 0 never matches

    bool matches(const char* p) const
    {
        std::uint64_t first = 0;
        std::uint64_t second = 0;
        std::memcpy(&first, p, 8);
        std::memcpy(&second, p + 8, 8);
        return length != 0 && (((first ^ low) & lowMask) | ((second ^ high) & highMask)) == 0;
    }
    void assign(const char* p, std::size_t count);
};

// Cuts a stream of log bytes into lines and hands each line, parsed, to Statistics. Lines end with LF or
// CR LF; the last one may have no line end; a UTF-8 byte order mark that an editor put before the first
// line is skipped. Complete lines are parsed where they lie in the caller's buffer; only a line cut by
// the end of a buffer is copied, and never more than a record's worth of it. Well-formed records take a
// fast lane (fastRecord); anything it turns down goes to parseLine, which has the last word and the
// reason why a line is bad.
class LogReader final
{
public:
    explicit LogReader(Statistics& statistics) : m_statistics(statistics) {}
    Q_DISABLE_COPY_MOVE(LogReader)

    // The next bytes of the log; a piece may end anywhere, even inside a CR LF.
    void feed(const char* data, std::size_t length);
    // Counts the last line when the log does not end with a line end.
    void finish();

    // Feeds the whole file at `path` ("-" reads standard input) in pieces of `bufferSize` bytes, then
    // finishes. Throws Failure naming the file when it is missing or cannot be read.
    void readFile(const QString& path, std::size_t bufferSize = kDefaultBufferSize);

    static constexpr std::size_t kDefaultBufferSize = 1 << 18;

    // How many records took the fast lane: the rest went through parseLine. For the tests, which must
    // see both lanes agree.
    std::uint64_t fastLines() const { return m_fastLines; }

private:
    const char* fastRecord(const char* p, Visit& visit);
    void line(const char* text, std::size_t length);
    void keepPartial(const char* text, std::size_t length);
    void finishPartial();

    Statistics& m_statistics;
    bool m_firstLine = true;
    // The fast lane's memory of the previous record: its date, as text and as a date, and its site with
    // the line end.
    DateKey m_lastDate = 0;
    BytePattern m_lastDateText;
    BytePattern m_lastSiteText;
    std::size_t m_lastSiteLength = 0;
    std::uint64_t m_fastLines = 0;
    bool m_partial = false; // m_carry holds the start of a line whose end has not arrived yet
    bool m_partialTooLong = false;
    std::size_t m_carryLength = 0;
    char m_carry[kMaxLineLength + 1] = {}; // a record and its CR
};

} // namespace turnero::informe
