/*
 * Writes and reads the visit log's lines straight from their bytes. parseLine counts commas first,
 * sorting a line without exactly four into Empty, Joined or FieldCount; it then checks the fields
 * from left to right and returns the error of the first one that fails. Each field reader works
 * between two comma pointers and rejects bytes left over at the field's end. For valid inputs,
 * formatRecord writes the layout that parseLine accepts, and lineErrorText gives each error its
 * Spanish text for the report.
 */
#include "record.h"

#include <array>
#include <cstring>

namespace turnero::record {

namespace {

// Every line of a large log passes through here, so fields are read from the bytes directly: no QString,
// no QDate, no allocation.

inline bool isDigit(char c)
{
    // Bytes below '0' wrap to large unsigned values, so one comparison checks both bounds: '/'
    // gives 255.
    return static_cast<unsigned char>(c - '0') < 10;
}

// Reads between `minDigits` and `maxDigits` decimal digits; more digits than that is an error, not a stop.
inline bool readDigits(const char*& p, const char* end, int minDigits, int maxDigits, int& value)
{
    int count = 0;
    int result = 0;
    while (p < end && isDigit(*p)) {
        // The count is checked before the digit is added, so the value never passes 99999 and
        // cannot overflow an int.
        if (++count > maxDigits)
            return false;
        result = result * 10 + (*p - '0');
        ++p;
    }
    value = result;
    // `p` is left on the first non-digit, so the caller checks the separator or the field's end.
    return count >= minDigits;
}

inline bool parseNumber(const char* p, const char* end, std::int16_t& number)
{
    // Only a minus sign is read; "+5" fails as a non-digit.
    const bool negative = p < end && *p == '-';
    if (negative)
        ++p;
    int value = 0;
    if (!readDigits(p, end, 1, 5, value) || p != end)
        return false;
    // 32768 is allowed only when negative: "-32768" fits an int16 but "32768" does not.
    if (value > (negative ? 32768 : 32767))
        return false;
    number = static_cast<std::int16_t>(negative ? -value : value);
    return true;
}

inline bool parseTime(const char* p, const char* end, Visit& visit)
{
    int hour = 0;
    int minute = 0;
    // One or two hour digits but exactly two minute digits: "9:05" passes, "9:5" and "9:005" fail.
    if (!readDigits(p, end, 1, 2, hour) || p == end || *p++ != ':')
        return false;
    if (!readDigits(p, end, 2, 2, minute) || p != end)
        return false;
    if (hour > 23 || minute > 59)
        return false;
    visit.hour = static_cast<unsigned char>(hour);
    visit.minute = static_cast<unsigned char>(minute);
    return true;
}

inline bool parseAnswer(const char* p, std::size_t length, Answer& answer)
{
    const auto is = [&](Answer candidate) {
        const std::string_view label = kAnswerLabels[static_cast<std::size_t>(candidate)];
        if (label.size() != length || std::memcmp(label.data(), p, length) != 0)
            return false;
        answer = candidate;
        return true;
    };
    // Length picks the candidates, so memcmp only compares labels of the same size; "Local" and
    // "Radio" both have 5.
    switch (length) {
    case 5:
        return is(Answer::Local) || is(Answer::Radio);
    case 8:
        return is(Answer::Facebook) || is(Answer::Internet);
    case 9:
        return is(Answer::Instagram);
    case 13:
        return is(Answer::Recomendacion);
    default:
        return false;
    }
}

bool isBlank(const char* p, const char* end)
{
    for (; p < end; ++p) {
        if (*p != ' ' && *p != '\t')
            return false;
    }
    return true;
}

// A log whose last line lacked its line end gets the next record glued to it:
// "37,5/11/2018,9:05,Radio,Zorodu38,5/11/2018,9:07,Local,Zorodu". Such a line has 4n+1 fields, and at
// each seam a field that ends in the next record's number is followed by a date.
bool looksJoined(const char* line, const char* end, int commas)
{
    // n glued records give 4n commas, so fewer than 8 cannot be two records.
    if (commas < 8 || commas % 4 != 0)
        return false;
    const char* fieldStart = line;
    int field = 0;
    for (const char* p = line;; ++p) {
        if (p == end || *p == ',') {
            // Fields 4, 8 and so on, except the last, are seams such as "Zorodu38" and must end in
            // a digit.
            if (field >= 4 && field % 4 == 0 && field < commas) {
                if (p == fieldStart || !isDigit(p[-1]))
                    return false;
            }
            // Fields 5, 9 and so on follow a seam and must hold a '/'. In the example, field 4
            // ends in '8', field 5 holds a '/', and field 8 is the last, so the line counts as
            // joined.
            if (field >= 5 && field % 4 == 1) {
                if (std::memchr(fieldStart, '/', static_cast<std::size_t>(p - fieldStart)) == nullptr)
                    return false;
            }
            if (p == end)
                return true;
            fieldStart = p + 1;
            ++field;
        }
    }
}

} // namespace

bool isValidSiteLabel(const char* label, std::size_t length)
{
    // The length is checked first, so an empty label never reads *label. A label may end in
    // blanks.
    if (length == 0 || length > kMaxSiteLength || !isSiteStart(*label))
        return false;
    for (std::size_t i = 1; i < length; ++i) {
        if (!isSiteCharacter(label[i]))
            return false;
    }
    return true;
}

QByteArray formatRecord(std::int16_t number, DateKey date, int hour, int minute, Answer answer,
                        std::string_view site)
{
    QByteArray line = QByteArray::number(number);
    line += ',';
    line += QByteArray::number(keyDay(date)) + '/' + QByteArray::number(keyMonth(date)) + '/';
    // Four digits, as QDate's "yyyy" gives them.
    line += QByteArray::number(keyYear(date)).rightJustified(4, '0');
    line += ',';
    // The hour is unpadded and the minute is padded: 9 and 5 give "9:05".
    line += QByteArray::number(hour) + ':' + QByteArray::number(minute).rightJustified(2, '0');
    line += ',';
    const std::string_view label = answerLabel(answer);
    line.append(label.data(), static_cast<qsizetype>(label.size()));
    line += ',';
    line.append(site.data(), static_cast<qsizetype>(site.size()));
    line += "\r\n";
    return line;
}

LineError parseLine(const char* line, std::size_t length, Visit& visit)
{
    // Checked before the comma scan, so an overlong line is never scanned.
    if (length > kMaxLineLength)
        return LineError::TooLong;
    const char* const end = line + length;
    const char* comma[4] = {};
    int commas = 0;
    for (const char* p = line; p < end; ++p) {
        if (*p == ',') {
            // Only the first four commas are kept, but all are counted, so looksJoined gets the
            // true total.
            if (commas < 4)
                comma[commas] = p;
            ++commas;
        }
    }
    // Blankness is asked only here: a blank line has no commas.
    if (commas != 4) {
        if (isBlank(line, end))
            return LineError::Empty;
        return looksJoined(line, end, commas) ? LineError::Joined : LineError::FieldCount;
    }

    if (!parseNumber(line, comma[0], visit.number))
        return LineError::Number;
    // 0 can never be a valid key, since year 1 already gives 10101.
    visit.date = parseDate(comma[0] + 1, static_cast<std::size_t>(comma[1] - comma[0] - 1));
    if (visit.date == 0)
        return LineError::Date;
    if (!parseTime(comma[1] + 1, comma[2], visit))
        return LineError::Time;
    if (!parseAnswer(comma[2] + 1, static_cast<std::size_t>(comma[3] - comma[2] - 1), visit.answer))
        return LineError::Answer;
    if (!isValidSiteLabel(comma[3] + 1, static_cast<std::size_t>(end - comma[3] - 1)))
        return LineError::Site;
    visit.site = comma[3] + 1;
    visit.siteLength = static_cast<std::size_t>(end - visit.site);
    return LineError::None;
}

DateKey parseDate(const char* text, std::size_t length)
{
    const char* p = text;
    const char* const end = text + length;
    int day = 0;
    int month = 0;
    int year = 0;
    // "5/11/2018" passes; "5/11/18" fails on its year digits, and "31/2/2018" fails isValidDate.
    if (!readDigits(p, end, 1, 2, day) || p == end || *p++ != '/')
        return 0;
    if (!readDigits(p, end, 1, 2, month) || p == end || *p++ != '/')
        return 0;
    if (!readDigits(p, end, 4, 4, year) || p != end)
        return 0;
    return isValidDate(year, month, day) ? dateKey(year, month, day) : 0;
}

QString lineErrorText(LineError error)
{
    switch (error) {
    case LineError::None:
        return QStringLiteral("línea correcta");
    case LineError::Empty:
        return QStringLiteral("línea vacía");
    case LineError::FieldCount:
        return QStringLiteral("no tiene los cinco campos (número, fecha, hora, respuesta, local)");
    case LineError::Joined:
        return QStringLiteral("dos o más registros unidos en una sola línea (falta un salto de línea)");
    case LineError::Number:
        return QStringLiteral("el número de turno no es un entero de -32768 a 32767");
    case LineError::Date:
        return QStringLiteral("la fecha no es una fecha válida D/M/AAAA");
    case LineError::Time:
        return QStringLiteral("la hora no es una hora válida H:MM (0:00 a 23:59)");
    case LineError::Answer:
        return QStringLiteral("respuesta desconocida");
    case LineError::Site:
        return QStringLiteral("el nombre del local está vacío o tiene caracteres no admitidos");
    case LineError::TooLong:
        return QStringLiteral("línea demasiado larga para ser un registro");
    case LineError::TooManySites:
        return QStringLiteral("demasiados locales distintos en el registro");
    }
    // Reached only by a value outside the enumerators, such as a cast integer.
    return {};
}

} // namespace turnero::record
