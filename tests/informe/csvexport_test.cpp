/*
 * Checks the semicolon-separated summary that csvBytes makes from a ticket log, and that writeCsv
 * puts those bytes on disk. The log lines read number, date, time, answer, site. The tests cover
 * which per-site rows are cut for large databases, the exact bytes for a tiny log, the order of
 * site sections, the empty log, and how a write into a missing folder fails.
 */
#include "common/failure.h"
#include "fixture.h"
#include "informe/csvexport.h"
#include "informe/report.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace turnero::informe {
namespace {

using test::kFixtureLog;
using test::summarize;

// Past the first kSitesInFull sites (most tickets first) a site keeps only its Total row: every site is
// still there with its tickets, and the file stays small however many the database holds.
TEST(Csv, SitesPastTheFirstFewKeepOnlyTheirTotal)
{
    // Site s gets sites - s + 1 tickets, one for each visit from 0 to sites - s. With kSitesInFull
    // + 3 sites, Local0 has the most and the last site has 2. No two sites tie, so which sites
    // come first is unambiguous.
    QByteArray log;
    const int sites = int(kSitesInFull) + 3;
    for (int site = 0; site < sites; ++site) {
        for (int visit = 0; visit <= sites - site; ++visit) // Local0 has most, Local12 fewest
            log += "1,5/11/2018,9:05,Radio,Local" + QByteArray::number(site) + "\n";
    }
    const QString csv = QString::fromUtf8(csvBytes(summarize(log)));
    for (int site = 0; site < sites; ++site) {
        const QString label = QStringLiteral("Local%1").arg(site);
        // Every site keeps its Total row with its own count. All tickets share one date, so the
        // period starts and ends on 5/11/2018.
        EXPECT_TRUE(csv.contains(
            QStringLiteral("\nTotal;%1;del 5/11/2018 al 5/11/2018;%2;").arg(label).arg(sites - site + 1)))
            << label.toStdString();
        // Only the sites with the most tickets keep detail rows such as Hora. Because counts
        // strictly fall with the index, these are exactly Local0 up to Local(kSitesInFull - 1).
        EXPECT_EQ(csv.contains(QStringLiteral("\nHora;%1;9 h;").arg(label)), site < int(kSitesInFull))
            << label.toStdString();
    }
}

TEST(Csv, ExactBytesForASmallLog)
{
    // The third line has no site field, so it is not counted. It appears only as "Líneas con
    // errores;;;1", which leaves 2 tickets in the period.
    const Summary summary = summarize("1,5/11/2018,9:05,Radio,Zorodu\r\n"
                                      "2,6/11/2018,9:40,Local,Zorodu\r\n"
                                      "3,6/11/2018,9:41,Local\r\n");
    const QByteArray expected = "\xEF\xBB\xBF"
                                "Secci\xC3\xB3n;Local;Concepto;Turnos;Porcentaje\r\n"
                                "Total;Todos;del 5/11/2018 al 6/11/2018;2;100,0\r\n"
                                "Respuesta;Todos;Pas\xC3\xA9 por la puerta;1;50,0\r\n"
                                "Respuesta;Todos;Radio;1;50,0\r\n"
                                "Respuesta;Todos;Facebook;0;0,0\r\n"
                                "Respuesta;Todos;Instagram;0;0,0\r\n"
                                "Respuesta;Todos;Internet;0;0,0\r\n"
                                "Respuesta;Todos;Recomendaci\xC3\xB3n;0;0,0\r\n"
                                "Mes;Todos;noviembre de 2018;2;100,0\r\n"
                                "Respuesta por mes;Todos;noviembre de 2018: Pas\xC3\xA9 por la puerta;1;50,0\r\n"
                                "Respuesta por mes;Todos;noviembre de 2018: Facebook;0;0,0\r\n"
                                "Respuesta por mes;Todos;noviembre de 2018: Instagram;0;0,0\r\n"
                                "Respuesta por mes;Todos;noviembre de 2018: Internet;0;0,0\r\n"
                                "Respuesta por mes;Todos;noviembre de 2018: Radio;1;50,0\r\n"
                                "Respuesta por mes;Todos;noviembre de 2018: Recomendaci\xC3\xB3n;0;0,0\r\n"
                                "D\xC3\xAD"
                                "a de la semana;Todos;lunes;1;50,0\r\n"
                                "D\xC3\xAD"
                                "a de la semana;Todos;martes;1;50,0\r\n"
                                "D\xC3\xAD"
                                "a de la semana;Todos;mi\xC3\xA9rcoles;0;0,0\r\n"
                                "D\xC3\xAD"
                                "a de la semana;Todos;jueves;0;0,0\r\n"
                                "D\xC3\xAD"
                                "a de la semana;Todos;viernes;0;0,0\r\n"
                                "D\xC3\xAD"
                                "a de la semana;Todos;s\xC3\xA1"
                                "bado;0;0,0\r\n"
                                "D\xC3\xAD"
                                "a de la semana;Todos;domingo;0;0,0\r\n"
                                "Hora;Todos;0 h;0;0,0\r\n"
                                "Hora;Todos;1 h;0;0,0\r\n"
                                "Hora;Todos;2 h;0;0,0\r\n"
                                "Hora;Todos;3 h;0;0,0\r\n"
                                "Hora;Todos;4 h;0;0,0\r\n"
                                "Hora;Todos;5 h;0;0,0\r\n"
                                "Hora;Todos;6 h;0;0,0\r\n"
                                "Hora;Todos;7 h;0;0,0\r\n"
                                "Hora;Todos;8 h;0;0,0\r\n"
                                "Hora;Todos;9 h;2;100,0\r\n"
                                "Hora;Todos;10 h;0;0,0\r\n"
                                "Hora;Todos;11 h;0;0,0\r\n"
                                "Hora;Todos;12 h;0;0,0\r\n"
                                "Hora;Todos;13 h;0;0,0\r\n"
                                "Hora;Todos;14 h;0;0,0\r\n"
                                "Hora;Todos;15 h;0;0,0\r\n"
                                "Hora;Todos;16 h;0;0,0\r\n"
                                "Hora;Todos;17 h;0;0,0\r\n"
                                "Hora;Todos;18 h;0;0,0\r\n"
                                "Hora;Todos;19 h;0;0,0\r\n"
                                "Hora;Todos;20 h;0;0,0\r\n"
                                "Hora;Todos;21 h;0;0,0\r\n"
                                "Hora;Todos;22 h;0;0,0\r\n"
                                "Hora;Todos;23 h;0;0,0\r\n"
                                "D\xC3\xAD"
                                "a;Todos;5/11/2018;1;50,0\r\n"
                                "D\xC3\xAD"
                                "a;Todos;6/11/2018;1;50,0\r\n"
                                "L\xC3\xAD"
                                "neas con errores;;;1;\r\n"
                                "Fuera del per\xC3\xAD"
                                "odo;;;0;\r\n";
    // Comparing std::string values makes gtest print both texts when they differ.
    EXPECT_EQ(csvBytes(summary).toStdString(), expected.toStdString());
}

TEST(Csv, SitesFollowTheWholeAndAnEmptyLogHasNoPercentages)
{
    const QString sites = QString::fromUtf8(csvBytes(summarize(kFixtureLog)));
    const qsizetype all =
        sites.indexOf(QStringLiteral("\r\nTotal;Todos;del 5/11/2018 al 2/1/2019;8;100,0\r\n"));
    const qsizetype zorodu =
        sites.indexOf(QStringLiteral("\r\nTotal;Zorodu;del 5/11/2018 al 1/1/2019;6;75,0\r\n"));
    const qsizetype centro =
        sites.indexOf(QStringLiteral("\r\nTotal;Centro;del 2/1/2019 al 2/1/2019;2;25,0\r\n"));
    EXPECT_GE(all, 0);
    // The whole comes first, then the sites from most tickets to fewest.
    EXPECT_GT(zorodu, all);
    EXPECT_GT(centro, zorodu);
    // A site's answer percentages are against that site's own total: 1 of Centro's 2 tickets gives
    // 50,0.
    EXPECT_TRUE(sites.contains(QStringLiteral("\r\nRespuesta;Centro;Recomendación;1;50,0\r\n")));

    const QString empty = QString::fromUtf8(csvBytes(summarize(QByteArray())));
    // With no tickets, the period reads "sin turnos" and the percentage fields are left empty
    // rather than divided by zero. No dates exist, so there are no Día rows.
    EXPECT_TRUE(empty.contains(QStringLiteral("\r\nTotal;Todos;sin turnos;0;\r\n")));
    EXPECT_TRUE(empty.contains(QStringLiteral("\r\nRespuesta;Todos;Pasé por la puerta;0;\r\n")));
    EXPECT_TRUE(empty.contains(QStringLiteral("\r\nHora;Todos;23 h;0;\r\n")));
    EXPECT_FALSE(empty.contains(QStringLiteral("Día;")));
}

TEST(Csv, WritesTheFileOrNamesItInTheFailure)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const Summary summary = summarize(kFixtureLog);
    const QString path = folder.filePath(QStringLiteral("resumen.csv"));
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    // The old file is longer than anything written now. Matching bytes afterwards shows it was
    // replaced, with no stale tail left.
    old.write("un resumen anterior, más largo que nada de lo que se escribe ahora" + QByteArray(100000, 'x'));
    old.close();

    writeCsv(path, summary);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), csvBytes(summary));
    // After the write, the folder holds only the target file.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList{QStringLiteral("resumen.csv")});

    const QString missing = folder.filePath(QStringLiteral("no-existe/resumen.csv"));
    try {
        writeCsv(missing, summary);
        FAIL() << "wrote into a missing folder";
    } catch (const Failure& failure) {
        // A missing parent folder raises a Failure whose description names the path and says it
        // does not exist.
        EXPECT_TRUE(failure.description().contains(missing));
        EXPECT_TRUE(failure.description().contains(QStringLiteral("no existe")));
    }
}

} // namespace
} // namespace turnero::informe
