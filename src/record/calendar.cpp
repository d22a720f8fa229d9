#include "calendar.h"

namespace turnero::record {

QString dateText(DateKey key)
{
    return QStringLiteral("%1/%2/%3").arg(keyDay(key)).arg(keyMonth(key)).arg(keyYear(key));
}

QString monthText(int year, int month)
{
    static const char* const kMonths[] = {"enero",      "febrero", "marzo",     "abril",
                                          "mayo",       "junio",   "julio",     "agosto",
                                          "septiembre", "octubre", "noviembre", "diciembre"};
    return QStringLiteral("%1 de %2").arg(QLatin1String(kMonths[month - 1])).arg(year);
}

QString weekdayName(int weekday)
{
    static const QString kNames[] = {QStringLiteral("lunes"),     QStringLiteral("martes"),
                                     QStringLiteral("miércoles"), QStringLiteral("jueves"),
                                     QStringLiteral("viernes"),   QStringLiteral("sábado"),
                                     QStringLiteral("domingo")};
    return kNames[weekday];
}

} // namespace turnero::record
