// Whole tickets on receipt printer queues of the private cupsd: the shipped PPD, CUPS's own raster
// step, the real ESC/POS filter and the capture backend. The kiosk's own printing code sends the
// ticket; the captured bytes are read back as paper and compared with the ticket's PDF rendered by
// pdftoppm at the head's 203 dpi.

#include "common/failure.h"
#include "escposreader.h"
#include "printing/ticketprinter.h"
#include "privatecupsd.h"
#include "ticketreference.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace turnero::escposread;
using namespace turnero::test;
using turnero::Failure;
using turnero::FailureCode;

namespace {

constexpr int kMarginDots = 24; // 3 mm at 203 dpi: the paper the filter keeps below the last ink

class CupsEnvironment : public testing::Environment
{
public:
    void SetUp() override { ASSERT_TRUE(CupsForTests::setUp()); }
    void TearDown() override { CupsForTests::tearDown(); }
};

const testing::Environment* const kCups = testing::AddGlobalTestEnvironment(new CupsEnvironment);

// The freshly built filter, where the private cupsd runs filters from.
void installFilter()
{
    CupsForTests::install(CupsForTests::Program::Filter, QStringLiteral(TURNERO_ESCPOS_FILTER),
                          QStringLiteral("rastertoturnero"));
}

QString modelFor(int roll)
{
    return QStringLiteral("turnero/turnero-escpos-%1mm.ppd").arg(roll);
}

// A queue "escposNN" on the NN mm model with the given default options, capturing into its own
// folder, made the default printer of this process.
QString makeQueue(int roll, const QStringList& defaults)
{
    const QString name = QStringLiteral("escpos%1").arg(roll);
    CupsForTests::makeQueue(name, QStringLiteral("capture"), modelFor(roll), defaults);
    qputenv("PRINTER", name.toUtf8());
    return name;
}

// The printer bytes of the queue's first finished job.
QByteArray capturedBytes(const QString& queue)
{
    const QDir folder(CupsForTests::dir() + QStringLiteral("/") + queue);
    QByteArray bytes;
    const bool arrived = waitUntil(
        [&] {
            const QStringList jobs = folder.entryList({QStringLiteral("job-*.prn")}, QDir::Files);
            if (jobs.isEmpty())
                return false;
            QFile file(folder.filePath(jobs.first()));
            if (!file.open(QIODevice::ReadOnly))
                return false;
            bytes = file.readAll();
            return true;
        },
        60000);
    EXPECT_TRUE(arrived) << "no job reached the printer; jobs waiting: "
                         << CupsForTests::waitingJobs().toStdString();
    return bytes;
}

QImage shopLogo()
{
    QImage logo(QStringLiteral(TURNERO_LOGO));
    EXPECT_FALSE(logo.isNull());
    return logo;
}

// Compares two renderings of the same ticket: the same in all but a few cells, and nothing of the ticket
// lost below the printed paper.
void expectSameTicket(const QImage& printed, const QImage& reference)
{
    const CellDifference difference = compareCells(printed, reference);
    EXPECT_LT(difference.share(), 0.02)
        << difference.different << " of " << difference.cells << " cells differ";
    // Nothing of the ticket is lost below the printed paper.
    QImage below =
        reference.copy(0, printed.height(), reference.width(), reference.height() - printed.height());
    EXPECT_EQ(lastInkedLine(below), -1) << "the PDF has ink below the printed paper";
}

struct TicketRow
{
    int roll;
    int dots;
    const char* defaults; // the queue's default options, as a shop would set them with lpadmin
    EscPosCut cut;
    int feedDots;
};

std::string cutName(EscPosCut cut)
{
    return cut == EscPosCut::None ? "nocut" : cut == EscPosCut::Full ? "fullcut" : "partialcut";
}

void PrintTo(const TicketRow& row, std::ostream* os)
{
    *os << row.roll << " mm roll, queue defaults \"" << row.defaults << "\"";
}

class ReceiptQueue : public testing::TestWithParam<TicketRow>
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(CupsForTests::dir().isEmpty());
        ASSERT_TRUE(m_dir.isValid());
        installFilter();
    }
    void TearDown() override { qunsetenv("PRINTER"); }
    QTemporaryDir m_dir;
};

// The kiosk's ticket on an 80 mm and a 58 mm roll: as wide as the head, the same as its PDF, nothing
// cut off at either side, a short tail of paper, and the cut the queue's options chose.
TEST_P(ReceiptQueue, TicketComesOutAsItsPdfOnTheRollWithTheChosenCut)
{
    const TicketRow row = GetParam();
    const QString queue =
        makeQueue(row.roll, QString::fromLatin1(row.defaults).split(QLatin1Char(' '), Qt::SkipEmptyParts));
    turnero::printing::printTicketOnDefaultPrinter(QStringLiteral("42"), shopLogo());
    const QByteArray bytes = capturedBytes(queue);
    ASSERT_FALSE(bytes.isEmpty());

    const EscPosStream stream = readEscPos(bytes);
    ASSERT_TRUE(stream.error.isEmpty()) << stream.error.toStdString();
    EXPECT_TRUE(stream.initialised);
    EXPECT_EQ(stream.width, row.dots);
    ASSERT_EQ(stream.tickets.size(), 1u);
    const EscPosTicket& ticket = stream.tickets.front();
    ASSERT_FALSE(ticket.image.isNull());
    const QString picture = qEnvironmentVariable("TURNERO_ESCPOS_PICTURES", m_dir.path()) +
                            QStringLiteral("/ticket-%1mm.png").arg(row.roll);
    ticket.image.convertToFormat(QImage::Format_Grayscale8).save(picture);

    // Centred, with white on both sides: nothing is cut off at the right edge.
    const auto [left, right] = inkedColumns(ticket.image);
    // The ticket spans the roll: the widest line starts within 1 mm of the head's left end.
    EXPECT_GE(left, 1);
    EXPECT_LE(left, 8);
    EXPECT_LE(right, row.dots - 2);
    // The greeting is some 60 to 77 mm wide at 18 points bold, depending on the face: wider than a
    // 58 mm roll's 48 mm, so there the whole ticket shrinks and is centred.
    if (row.roll == 58) {
        EXPECT_NEAR(left, row.dots - 1 - right, 8) << "ink from " << left << " to " << right;
    }

    // The paper stops 3 mm below the last ink, then feeds to the cutter.
    const int tail = ticket.image.height() - 1 - lastInkedLine(ticket.image);
    EXPECT_LE(tail, kMarginDots);
    EXPECT_EQ(ticket.feedAfterImage, row.feedDots);
    EXPECT_EQ(ticket.cut, row.cut);
    if (row.cut == EscPosCut::None)
        EXPECT_FALSE(bytes.right(3).startsWith("\x1d\x56"));
    else
        EXPECT_EQ(bytes.right(3), QByteArray("\x1d\x56", 2) + char(row.cut == EscPosCut::Full ? 0 : 1));

    const QImage reference = referenceTicket(queue, QStringLiteral("42"), shopLogo(), m_dir.path());
    ASSERT_FALSE(reference.isNull());
    EXPECT_NEAR(reference.width(), row.dots, 1);
    expectSameTicket(ticket.image, reference);
}

INSTANTIATE_TEST_SUITE_P(Rolls, ReceiptQueue,
                         testing::Values(TicketRow{80, 576, "", EscPosCut::Partial, 120},
                                         TicketRow{80, 576, "TurneroCut-default=Full TurneroFeed-default=5mm",
                                                   EscPosCut::Full, 40},
                                         TicketRow{58, 384,
                                                   "TurneroCut-default=None TurneroFeed-default=10mm",
                                                   EscPosCut::None, 80}),
                         [](const testing::TestParamInfo<TicketRow>& info) {
                             return "roll" + std::to_string(info.param.roll) + "_" +
                                    cutName(info.param.cut) + "_feed" + std::to_string(info.param.feedDots);
                         });

// Both models are listed as on a shop's machine; copies each come out as a ticket with its own cut;
// the kiosk's checks of the queue's state hold on a driver queue as on a raw one.
TEST(ReceiptQueueJobs, ModelsListedCopiesCutAndStoppedQueueRefused)
{
    ASSERT_FALSE(CupsForTests::dir().isEmpty());
    installFilter();
    const Ran models = run(QStringLiteral("lpinfo"), {QStringLiteral("-m")});
    EXPECT_TRUE(
        models.output.contains(modelFor(80) + QStringLiteral(" Generic ESC/POS 80 mm receipt printer")) &&
        models.output.contains(modelFor(58) + QStringLiteral(" Generic ESC/POS 58 mm receipt printer")))
        << models.output.toStdString();

    const QString queue = makeQueue(80, {QStringLiteral("TurneroCut-default=Full")});
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_FALSE(referenceTicket(queue, QStringLiteral("7"), shopLogo(), dir.path()).isNull());
    mustRun(QStringLiteral("lp"), {QStringLiteral("-d"), queue, QStringLiteral("-n"), QStringLiteral("2"),
                                   dir.filePath(QStringLiteral("ticket.pdf"))});
    const EscPosStream stream = readEscPos(capturedBytes(queue));
    ASSERT_TRUE(stream.error.isEmpty()) << stream.error.toStdString();
    ASSERT_EQ(stream.tickets.size(), 2u);
    for (const EscPosTicket& ticket : stream.tickets) {
        EXPECT_EQ(ticket.cut, EscPosCut::Full);
        EXPECT_GT(ticket.image.height(), 200);
    }

    for (const char* stop : {"cupsreject", "cupsdisable"}) {
        mustRun(QString::fromLatin1(stop), {queue});
        try {
            turnero::printing::printTicketOnDefaultPrinter(QStringLiteral("8"), shopLogo());
            ADD_FAILURE() << "printed on a queue after " << stop;
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.code(), FailureCode::Printer);
            EXPECT_TRUE(failure.description().contains(queue)) << failure.what();
        }
        mustRun(QStringLiteral("cupsaccept"), {queue});
        mustRun(QStringLiteral("cupsenable"), {queue});
    }
    qunsetenv("PRINTER");
}

} // namespace
