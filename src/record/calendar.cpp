/*
 * Turns packed dates and month and weekday numbers into the Spanish texts the kiosk and its owner
 * use.
 */
#include "calendar.h"

namespace turnero::record {

QString dateText(DateKey key)
{
    // No padding: key 20181105 gives "5/11/2018", which parseDate reads back.
    return QStringLiteral("%1/%2/%3").arg(keyDay(key)).arg(keyMonth(key)).arg(keyYear(key));
}

QString monthText(int year, int month)
{
    static const char* const kMonths[] = {"enero",      "febrero", "marzo",     "abril",
                                          "mayo",       "junio",   "julio",     "agosto",
                                          "septiembre", "octubre", "noviembre", "diciembre"};
    // Callers check their dates; a month out of range still never reads past the table.
    if (month < 1 || month > 12)
        return QStringLiteral("mes %1 de %2").arg(month).arg(year);
    // kMonths starts at enero, so month 11 reads index 10, noviembre.
    return QStringLiteral("%1 de %2").arg(QLatin1String(kMonths[month - 1])).arg(year);
}

QString weekdayName(int weekday)
{
    static const QString kNames[] = {QStringLiteral("lunes"),     QStringLiteral("martes"),
                                     QStringLiteral("miércoles"), QStringLiteral("jueves"),
                                     QStringLiteral("viernes"),   QStringLiteral("sábado"),
                                     QStringLiteral("domingo")};
    // Takes weekday()'s numbering, 0 for Monday; any other number gives an empty string.
    return weekday >= 0 && weekday < 7 ? kNames[weekday] : QString();
}

} // namespace turnero::record
