// The kiosk's health files as turnero-envio reads them: "estado.txt" whole and in order, its last
// ticket carried over a restart, "fallas.txt" one clean line per failure however wild the description,
// and a folder that cannot be written told to the log instead of stopping the kiosk.

#include "store/kioskhealth.h"
#include "testfolder.h"

#include <QDir>
#include <QTimeZone>
#include <gtest/gtest.h>

using turnero::Failure;
using turnero::FailureCode;
using turnero::store::KioskHealth;
using turnero::store::PrinterHealth;
using turnero::test::FixedClock;
using turnero::test::kFailures;
using turnero::test::kState;
using turnero::test::TestFolder;

namespace {

class Health : public testing::Test
{
protected:
    KioskHealth make() { return KioskHealth(folder.path(), QStringLiteral("0.3.0"), clock, log()); }
    KioskHealth::Log log()
    {
        return [this](const QString& line) { logged << line; };
    }

    TestFolder folder;
    // 09:05 in Argentina is 12:05 UTC.
    FixedClock clock{QDateTime(QDate(2026, 12, 13), QTime(9, 5, 12), QTimeZone(-3 * 3600))};
    QStringList logged;
};

TEST_F(Health, StateFileHoldsEveryKeyInUtcAndFollowsThePrinter)
{
    KioskHealth health = make();
    health.heartbeat();
    EXPECT_EQ(folder.read(kState), QByteArray("version=0.3.0\n"
                                              "inicio=2026-12-13T12:05:12Z\n"
                                              "latido=2026-12-13T12:05:12Z\n"
                                              "ultimo_ticket=\n"
                                              "impresora=\n"
                                              "estado_impresora=\n"
                                              "impresora_detenida=0\n"
                                              "papel=desconocido\n"));

    PrinterHealth printer;
    printer.queue = QStringLiteral("tickets");
    printer.known = true;
    printer.reasons = {QStringLiteral("media-low-warning"), QStringLiteral("cover-open-report")};
    printer.paper = QStringLiteral("poco");
    clock.set(clock.now().addSecs(60));
    health.setPrinter(printer);
    health.ticketPrinted();
    const QByteArray state = folder.read(kState);
    EXPECT_TRUE(state.contains("\nlatido=2026-12-13T12:06:12Z\n")) << state.toStdString();
    EXPECT_TRUE(state.contains("\nultimo_ticket=2026-12-13T12:06:12Z\n")) << state.toStdString();
    EXPECT_TRUE(state.contains("\nimpresora=tickets\nestado_impresora=media-low-warning,cover-open-report\n"))
        << state.toStdString();
    EXPECT_TRUE(state.endsWith("\nimpresora_detenida=0\npapel=poco\n")) << state.toStdString();

    // CUPS not answering: the printer's name stays, its state becomes unknown.
    health.setPrinter(PrinterHealth{});
    EXPECT_TRUE(folder.read(kState).contains("\nimpresora=tickets\nestado_impresora=\n"))
        << folder.read(kState).toStdString();
    EXPECT_TRUE(folder.read(kState).endsWith("papel=desconocido\n"));
    EXPECT_TRUE(logged.isEmpty()) << logged.join(QLatin1Char('\n')).toStdString();
    // Nothing of the durable replace stays behind.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{kState});
}

TEST_F(Health, LastTicketCarriesOverARestart)
{
    make().ticketPrinted();
    clock.set(clock.now().addDays(1));
    KioskHealth next = make();
    next.heartbeat();
    const QByteArray state = folder.read(kState);
    EXPECT_TRUE(state.contains("\ninicio=2026-12-14T12:05:12Z\n")) << state.toStdString();
    EXPECT_TRUE(state.contains("\nultimo_ticket=2026-12-13T12:05:12Z\n")) << state.toStdString();
}

TEST_F(Health, EachFailureIsOneCleanLine)
{
    KioskHealth health = make();
    health.recordFailure(
        Failure(FailureCode::Printer, QStringLiteral("La impresora «tickets»\tno\r\npuede")));
    // Over 600 bytes of two-byte letters, the 500th byte inside one: cut before that letter.
    health.recordFailure(Failure(FailureCode::FileAccess, QStringLiteral("x") + QString(300, QChar(0x00F1))));
    const QList<QByteArray> lines = folder.read(kFailures).split('\n');
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], QByteArray("2026-12-13T12:05:12Z\t482\tError 482: La impresora «tickets» no  puede"));
    const QList<QByteArray> fields = lines[1].split('\t');
    ASSERT_EQ(fields.size(), 3);
    EXPECT_EQ(fields[1], QByteArray("75"));
    EXPECT_LE(fields[2].size(), 500);
    EXPECT_GE(fields[2].size(), 499);
    EXPECT_TRUE(QString::fromUtf8(fields[2]).endsWith(QChar(0x00F1))) << "cut inside a letter";
    EXPECT_TRUE(lines[2].isEmpty());
}

TEST_F(Health, AFolderThatCannotBeWrittenIsLoggedAndNothingMore)
{
    // A folder in place of each file: neither can be written.
    ASSERT_TRUE(QDir(folder.path()).mkdir(kState));
    ASSERT_TRUE(QDir(folder.path()).mkdir(kFailures));
    KioskHealth health = make();
    EXPECT_NO_THROW(health.heartbeat());
    EXPECT_NO_THROW(health.recordFailure(Failure(FailureCode::Printer, QStringLiteral("sin papel"))));
    ASSERT_EQ(logged.size(), 2);
    EXPECT_TRUE(logged[0].contains(QStringLiteral("estado.txt"))) << logged[0].toStdString();
    EXPECT_TRUE(logged[1].contains(QStringLiteral("fallas.txt"))) << logged[1].toStdString();
    EXPECT_TRUE(logged[1].contains(QStringLiteral("carpeta"))) << logged[1].toStdString();
}

} // namespace
