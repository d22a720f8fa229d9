#pragma once

#include "informe/logreader.h"
#include "informe/statistics.h"

#include <QByteArray>

namespace turnero::informe::test {

// Eight tickets over two sites and a new year, with one bad line (line 5) among them and both line ends.
// 5/11/2018 and 31/12/2018 are Mondays, 6/11/2018 and 1/1/2019 Tuesdays, 2/1/2019 a Wednesday.
inline const QByteArray kFixtureLog = QByteArrayLiteral("1,5/11/2018,9:05,Radio,Zorodu\r\n"
                                                        "2,5/11/2018,9:40,Local,Zorodu\r\n"
                                                        "3,5/11/2018,13:00,Local,Zorodu\n"
                                                        "4,6/11/2018,13:10,Facebook,Zorodu\r\n"
                                                        "5,32/1/2019,10:00,Radio,Zorodu\r\n"
                                                        "6,31/12/2018,18:30,Local,Zorodu\r\n"
                                                        "7,1/1/2019,10:00,Radio,Zorodu\r\n"
                                                        "8,2/1/2019,13:59,Recomendacion,Centro\r\n"
                                                        "9,2/1/2019,13:05,Local,Centro\r\n");

inline Summary summarize(const QByteArray& log, DateKey from = 0, DateKey to = 0)
{
    Statistics statistics(from, to);
    LogReader reader(statistics);
    reader.feed(log.constData(), static_cast<std::size_t>(log.size()));
    reader.finish();
    return statistics.summary();
}

} // namespace turnero::informe::test
