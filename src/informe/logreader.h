#pragma once

#include "lineparser.h"
#include "statistics.h"

#include <QString>
#include <cstddef>

namespace turnero::informe {

// Cuts a stream of log bytes into lines and hands each line, parsed, to Statistics. Lines end with LF or
// CR LF; the last one may have no line end; a UTF-8 byte order mark that an editor put before the first
// line is skipped. Complete lines are parsed where they lie in the caller's buffer; only a line cut by
// the end of a buffer is copied, and never more than a record's worth of it.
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

    static constexpr std::size_t kDefaultBufferSize = 1 << 20;

private:
    void line(const char* text, std::size_t length);
    void keepPartial(const char* text, std::size_t length);
    void finishPartial();

    Statistics& m_statistics;
    bool m_firstLine = true;
    bool m_partial = false; // m_carry holds the start of a line whose end has not arrived yet
    bool m_partialTooLong = false;
    std::size_t m_carryLength = 0;
    char m_carry[kMaxLineLength + 1] = {}; // a record and its CR
};

} // namespace turnero::informe
