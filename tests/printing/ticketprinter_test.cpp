// Whole tickets through a private cupsd whose raw queue "tickets" keeps every job's PDF in a folder.
// TURNERO_TEST_CUPS_DIR names one already started by tests/services/cupsd.sh; otherwise the program
// starts its own and stops it at the end.

#include "common/failure.h"
#include "printing/cupsqueue.h"
#include "printing/ticketprinter.h"
#include "privatecupsd.h"
#include "stopprocess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPrinter>
#include <QTemporaryDir>
#include <QThread>
#include <cups/cups.h>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <signal.h>

using turnero::Failure;
using turnero::FailureCode;
using turnero::printing::printTicketOnDefaultPrinter;

namespace {

using turnero::test::CupsForTests;
using turnero::test::PrivateCupsd;
using turnero::test::run;
using turnero::test::waitUntil;

// Runs a CUPS command line tool against the private server and expects it to succeed.
void cups(const QString& program, const QStringList& arguments)
{
    const auto ran = run(program, arguments);
    ASSERT_TRUE(ran.finished && ran.exitCode == 0)
        << program.toStdString() << " " << arguments.join(QLatin1Char(' ')).toStdString() << ": "
        << ran.output.toStdString();
}

class CupsEnvironment : public testing::Environment
{
public:
    void SetUp() override { ASSERT_TRUE(CupsForTests::setUp()); }
    void TearDown() override { CupsForTests::tearDown(); }
};

const testing::Environment* const kCups = testing::AddGlobalTestEnvironment(new CupsEnvironment);

QStringList jobFiles()
{
    return CupsForTests::jobFiles();
}

QString waitingJobs()
{
    return CupsForTests::waitingJobs();
}

QImage logo()
{
    QImage image(834, 834, QImage::Format_Grayscale8);
    image.fill(0x60);
    return image;
}

class TicketPrinter : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(CupsForTests::dir().isEmpty());
        CupsForTests::removeJobFiles();
        ASSERT_EQ(waitingJobs(), QString());
    }
    void TearDown() override
    {
        // Whatever a test did, the next one finds the queue enabled, accepting and empty.
        qunsetenv("PRINTER");
        CupsForTests::resetQueue();
    }

    static QString textOf(const QString& jobFile)
    {
        return run(QStringLiteral("pdftotext"),
                   {CupsForTests::dir() + QStringLiteral("/jobs/") + jobFile, QStringLiteral("-")})
            .output;
    }

    static Failure expectPrinterFailure(const QString& number)
    {
        try {
            printTicketOnDefaultPrinter(number, logo());
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.code(), FailureCode::Printer) << failure.what();
            return failure;
        }
        ADD_FAILURE() << "the ticket was printed";
        return Failure(FailureCode::Internal, QString());
    }
};

TEST_F(TicketPrinter, OneCallIsOneAcceptedJobHoldingTheTicket)
{
    printTicketOnDefaultPrinter(QStringLiteral("42"), logo());

    ASSERT_TRUE(waitUntil([] { return !jobFiles().isEmpty(); })) << "no job reached the printer";
    ASSERT_TRUE(waitUntil([] { return waitingJobs().isEmpty(); })) << waitingJobs().toStdString();
    ASSERT_EQ(jobFiles().size(), 1) << jobFiles().join(QLatin1Char(' ')).toStdString();
    const QString text = textOf(jobFiles().first());
    EXPECT_TRUE(text.contains(QStringLiteral("Su número es:"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\n42\n"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Bienvenido a Tarvinel"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Instagram @tarvinel.mza"))) << text.toStdString();

    // The temporary PDF does not stay behind.
    EXPECT_TRUE(QDir::temp().entryList({QStringLiteral("turnero-ticket-*")}).isEmpty());

    // The same number again is a second, separate document.
    printTicketOnDefaultPrinter(QStringLiteral("42"), logo());
    ASSERT_TRUE(waitUntil([] { return jobFiles().size() == 2; }))
        << jobFiles().join(QLatin1Char(' ')).toStdString();
}

struct Refusal
{
    const char* name;
    std::function<void()> arrange;
    QStringList expected; // in the failure's description
    QString logOnly = {}; // in the log detail, never in the description
};

void PrintTo(const Refusal& refusal, std::ostream* os)
{
    *os << refusal.name;
}

class TicketPrinterRefusal : public TicketPrinter, public testing::WithParamInterface<Refusal>
{
};

TEST_P(TicketPrinterRefusal, FailsNamingPrinterAndReasonAndLeavesNoJob)
{
    GetParam().arrange();
    const Failure failure = expectPrinterFailure(QStringLiteral("17"));
    for (const QString& part : GetParam().expected)
        EXPECT_TRUE(failure.description().contains(part))
            << failure.what() << " lacks " << part.toStdString();
    if (!GetParam().logOnly.isEmpty()) {
        EXPECT_FALSE(failure.description().contains(GetParam().logOnly)) << failure.what();
        EXPECT_TRUE(failure.logDetail().contains(GetParam().logOnly)) << failure.logDetail().toStdString();
    }
    EXPECT_EQ(waitingJobs(), QString());
    // Give a job that CUPS might have taken the time to reach the backend.
    QThread::msleep(300);
    EXPECT_TRUE(jobFiles().isEmpty()) << jobFiles().join(QLatin1Char(' ')).toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Queue, TicketPrinterRefusal,
    testing::Values(
        Refusal{"stopped",
                [] {
                    cups(QStringLiteral("cupsdisable"),
                         {QStringLiteral("-r"), QStringLiteral("sin papel"), QStringLiteral("tickets")});
                },
                {QStringLiteral("«tickets»"), QStringLiteral("detenida"), QStringLiteral("en pausa")},
                QStringLiteral("sin papel")},
        Refusal{"rejecting",
                [] {
                    cups(QStringLiteral("cupsreject"),
                         {QStringLiteral("-r"), QStringLiteral("Rejecting jobs for maintenance"),
                          QStringLiteral("tickets")});
                },
                {QStringLiteral("«tickets»"), QStringLiteral("no acepta trabajos")},
                QStringLiteral("Rejecting jobs for maintenance")},
        // The queue looks ready; only the job's creation is refused, as with a quota or an access list.
        Refusal{"job_refused",
                [] {
                    cups(QStringLiteral("lpadmin"), {QStringLiteral("-p"), QStringLiteral("tickets"),
                                                     QStringLiteral("-u"), QStringLiteral("deny:root")});
                },
                {QStringLiteral("«tickets»"), QStringLiteral("CUPS no aceptó el ticket"),
                 QStringLiteral("CUPS no permite imprimir a este usuario")}},
        Refusal{"default_does_not_exist",
                [] { qputenv("PRINTER", "mostrador"); },
                {QStringLiteral("«mostrador»"), QStringLiteral("no existe"), QStringLiteral("PRINTER")}}),
    [](const testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// A receipt printer out of paper: its backend says so and CUPS stops the queue. The next ticket must
// fail with that reason instead of joining the stuck job; once paper is in and the queue enabled,
// tickets come out again.
TEST_F(TicketPrinter, QueueStoppedByThePrinterItselfFailsWithItsReasonUntilReenabled)
{
    const QString failFile = CupsForTests::dir() + QStringLiteral("/jobs/fail");
    QFile fail(failFile);
    ASSERT_TRUE(fail.open(QIODevice::WriteOnly));
    fail.write("media-empty-error");
    fail.close();
    try {
        // CUPS accepts this one; whether the queue has already stopped when it is re-checked is a race.
        printTicketOnDefaultPrinter(QStringLiteral("8"), logo());
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.code(), FailureCode::Printer);
    }
    ASSERT_TRUE(waitUntil([] {
        return run(QStringLiteral("lpstat"), {QStringLiteral("-p"), QStringLiteral("tickets")})
            .output.contains(QLatin1String("disabled"));
    })) << "the backend did not stop the queue";
    run(QStringLiteral("cancel"), {QStringLiteral("-a"), QStringLiteral("tickets")});

    const Failure failure = expectPrinterFailure(QStringLiteral("9"));
    EXPECT_TRUE(failure.description().contains(QStringLiteral("«tickets»"))) << failure.what();
    EXPECT_TRUE(failure.description().contains(QStringLiteral("sin papel"))) << failure.what();
    EXPECT_EQ(waitingJobs(), QString());
    EXPECT_TRUE(jobFiles().isEmpty());

    // Paper back and the queue enabled: the printer's paper-end reason stays on the queue until a job
    // goes through the backend, and with it no ticket is sent. A test print clears it.
    ASSERT_TRUE(QFile::remove(failFile));
    cups(QStringLiteral("cupsenable"), {QStringLiteral("tickets")});
    EXPECT_TRUE(expectPrinterFailure(QStringLiteral("10"))
                    .description()
                    .contains(QStringLiteral("no puede imprimir")));
    cups(QStringLiteral("lp"),
         {QStringLiteral("-d"), QStringLiteral("tickets"), QStringLiteral(TURNERO_THIS_FILE)});
    ASSERT_TRUE(waitUntil([] {
        return !QDir(CupsForTests::jobsDir()).entryList({QStringLiteral("job-*.prn")}, QDir::Files).isEmpty();
    })) << "the test print did not come out";
    printTicketOnDefaultPrinter(QStringLiteral("10"), logo());
    ASSERT_TRUE(waitUntil([] { return jobFiles().size() == 1; })) << "no ticket after the paper came back";
    for (const QString& name :
         QDir(CupsForTests::jobsDir()).entryList({QStringLiteral("job-*.prn")}, QDir::Files))
        QFile::remove(CupsForTests::jobsDir() + QLatin1Char('/') + name);
    EXPECT_TRUE(waitUntil([] {
        return !run(QStringLiteral("lpoptions"), {QStringLiteral("-p"), QStringLiteral("tickets")})
                    .output.contains(QLatin1String("media-empty"));
    })) << "the printer's reason stayed";
}

// A cupsd of its own that this process talks to until the end of the scope, and that a test can stop
// (SIGSTOP) to play a CUPS that has stopped answering; it is let go on again at the end.
class CupsdToStop
{
public:
    CupsdToStop() : m_ours(qgetenv("CUPS_SERVER"))
    {
        QFile pidFile(m_cupsd.dir() + QStringLiteral("/cupsd.pid"));
        if (m_cupsd.started() && pidFile.open(QIODevice::ReadOnly))
            m_pid = pidFile.readAll().trimmed().toInt();
        cupsSetServer(socket().constData());
    }
    ~CupsdToStop()
    {
        if (m_pid > 0)
            ::kill(m_pid, SIGCONT);
        cupsSetServer(m_ours.constData());
    }
    Q_DISABLE_COPY_MOVE(CupsdToStop)

    // Empty when the server did not start, with its log.
    std::string problem() { return m_pid > 0 ? std::string() : m_cupsd.log().toStdString(); }
    QByteArray socket() const { return (m_cupsd.dir() + QStringLiteral("/cups.sock")).toLocal8Bit(); }
    bool stop() const { return m_pid > 0 && turnero::test::stopProcess(m_pid); }
    void resume() const
    {
        if (m_pid > 0)
            ::kill(m_pid, SIGCONT);
    }

private:
    PrivateCupsd m_cupsd;
    pid_t m_pid = 0;
    QByteArray m_ours;
};

// A cupsd that stops answering (hung, swapped out, stopped): the ticket fails with the printer failure
// that says CUPS is not answering and names the server, within a bound, instead of the kiosk freezing
// for minutes and then blaming a missing default printer.
TEST_F(TicketPrinter, CupsThatStopsAnsweringFailsWithinABoundSayingSo)
{
    CupsdToStop cupsd;
    ASSERT_EQ(cupsd.problem(), "");

    ASSERT_TRUE(cupsd.stop());
    QElapsedTimer timer;
    timer.start();
    const Failure failure = expectPrinterFailure(QStringLiteral("4"));
    const qint64 elapsed = timer.elapsed();
    cupsd.resume();

    EXPECT_TRUE(failure.description().contains(QStringLiteral("CUPS no contesta"))) << failure.what();
    EXPECT_TRUE(failure.description().contains(QString::fromLocal8Bit(cupsd.socket()))) << failure.what();
    EXPECT_FALSE(failure.description().contains(QStringLiteral("predeterminada"))) << failure.what();
    // One exchange's deadline, in all; libcups's own wait is minutes.
    EXPECT_LT(elapsed, (turnero::printing::kCupsTimeoutSeconds + 2) * 1000)
        << "the failure took " << elapsed << " ms";
}

// CUPS answers the readiness check and then falls silent before the next question on the same
// connection: the page's paper, the queue's state asked again, the job. Each fails within the same
// deadline, saying that CUPS does not answer. (libcups's own lookups by queue name go on, when their
// answer is late, to list every destination with waits of a minute.)
struct SilentStep
{
    const char* name;
    std::function<void(const turnero::printing::CupsQueue&, turnero::printing::CupsConnection&)> ask;
};

void PrintTo(const SilentStep& step, std::ostream* os)
{
    *os << step.name;
}

class CupsSilentAfterReadiness : public TicketPrinter, public testing::WithParamInterface<SilentStep>
{
};

TEST_P(CupsSilentAfterReadiness, FailsWithinTheDeadlineSayingCupsDoesNotAnswer)
{
    CupsdToStop cupsd;
    ASSERT_EQ(cupsd.problem(), "");

    QElapsedTimer timer;
    timer.start();
    std::optional<Failure> failure;
    bool ready = false;
    bool stopped = false;
    try {
        turnero::printing::CupsConnection cups;
        const auto queue = turnero::printing::CupsQueue::findDefault(cups);
        queue.requireReady(cups);
        ready = true;
        stopped = cupsd.stop();
        if (stopped)
            GetParam().ask(queue, cups);
    } catch (const Failure& caught) {
        failure = caught;
    }
    const qint64 elapsed = timer.elapsed();
    cupsd.resume();

    ASSERT_TRUE(ready) << (failure ? failure->what() : "");
    ASSERT_TRUE(stopped) << "cupsd did not stop";
    ASSERT_TRUE(failure) << GetParam().name << ": a stopped CUPS answered";
    EXPECT_EQ(failure->code(), FailureCode::Printer);
    EXPECT_TRUE(failure->description().contains(QStringLiteral("CUPS no contesta"))) << failure->what();
    // The one deadline of the exchange, readiness check included; libcups's own wait is minutes.
    EXPECT_LT(elapsed, (turnero::printing::kCupsTimeoutSeconds + 2) * 1000)
        << "the failure took " << elapsed << " ms";
}

INSTANTIATE_TEST_SUITE_P(
    Steps, CupsSilentAfterReadiness,
    testing::Values(SilentStep{"page", [](const auto& queue, auto& cups) { queue.page(cups); }},
                    SilentStep{"state", [](const auto& queue, auto& cups) { queue.state(cups); }},
                    SilentStep{"job",
                               [](const auto& queue, auto& cups) {
                                   queue.submitPdf(cups, QByteArrayLiteral("%PDF-1.4\n%%EOF\n"),
                                                   QStringLiteral("Turno 1"));
                               }}),
    [](const testing::TestParamInfo<SilentStep>& info) { return std::string(info.param.name); });

// Qt would print on the first queue it finds; the kiosk prints only on the default one.
TEST_F(TicketPrinter, NoDefaultPrinterFailsAndPrintsNowhere)
{
    PrivateCupsd other({QStringLiteral("--no-default")});
    ASSERT_TRUE(other.started()) << other.log().toStdString();
    const QByteArray socket = (other.dir() + QStringLiteral("/cups.sock")).toLocal8Bit();
    const QByteArray ours = qgetenv("CUPS_SERVER");
    cupsSetServer(socket.constData());
    const Failure failure = expectPrinterFailure(QStringLiteral("3"));
    cupsSetServer(ours.constData());

    EXPECT_TRUE(failure.description().contains(QStringLiteral("No hay impresora predeterminada")))
        << failure.what();
    QThread::msleep(300);
    EXPECT_TRUE(QDir(other.dir() + QStringLiteral("/jobs")).entryList(QDir::Files).isEmpty());
}

TEST_F(TicketPrinter, UnreachableCupsFailsNamingTheServer)
{
    QTemporaryDir nowhere;
    ASSERT_TRUE(nowhere.isValid());
    const QByteArray socket = nowhere.filePath(QStringLiteral("cups.sock")).toLocal8Bit();
    const QByteArray ours = qgetenv("CUPS_SERVER");
    cupsSetServer(socket.constData());
    const Failure failure = expectPrinterFailure(QStringLiteral("3"));
    cupsSetServer(ours.constData());
    EXPECT_TRUE(failure.description().contains(QString::fromLocal8Bit(socket))) << failure.what();
}

// The PDF is laid out on the queue's own paper: a receipt printer's 80 mm roll from its PPD; a raw
// queue keeps the PDF's own page.
TEST_F(TicketPrinter, PdfTakesThePageOfTheQueuesDriver)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString ppd = dir.filePath(QStringLiteral("rollo.ppd"));
    QFile file(ppd);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"ppd(*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "ROLLO.PPD"
*Manufacturer: "Turnero"
*Product: "(Rollo)"
*ModelName: "Turnero Rollo 80"
*ShortNickName: "Turnero Rollo 80"
*NickName: "Turnero Rollo 80"
*PSVersion: "(3010.000) 0"
*LanguageLevel: "3"
*ColorDevice: False
*DefaultColorSpace: Gray
*FileSystem: False
*Throughput: "1"
*LandscapeOrientation: Plus90
*TTRasterizer: Type42
*cupsFilter: "application/vnd.cups-raster 0 -"
*OpenUI *PageSize/Media Size: PickOne
*OrderDependency: 10 AnySetup *PageSize
*DefaultPageSize: X80MMY200MM
*PageSize X80MMY200MM/80 x 200 mm: "<</PageSize[226.77 566.93]/ImagingBBox null>>setpagedevice"
*CloseUI: *PageSize
*OpenUI *PageRegion: PickOne
*OrderDependency: 10 AnySetup *PageRegion
*DefaultPageRegion: X80MMY200MM
*PageRegion X80MMY200MM/80 x 200 mm: "<</PageSize[226.77 566.93]/ImagingBBox null>>setpagedevice"
*CloseUI: *PageRegion
*DefaultImageableArea: X80MMY200MM
*ImageableArea X80MMY200MM/80 x 200 mm: "8.5 8.5 218.27 566.93"
*DefaultPaperDimension: X80MMY200MM
*PaperDimension X80MMY200MM/80 x 200 mm: "226.77 566.93"
*OpenUI *Resolution/Resolution: PickOne
*OrderDependency: 10 AnySetup *Resolution
*DefaultResolution: 203dpi
*Resolution 203dpi/203 dpi: "<</HWResolution[203 203]>>setpagedevice"
*CloseUI: *Resolution
)ppd");
    file.close();
    cups(QStringLiteral("lpadmin"),
         {QStringLiteral("-p"), QStringLiteral("rollo"), QStringLiteral("-E"), QStringLiteral("-v"),
          QStringLiteral("capture:") + dir.path(), QStringLiteral("-P"), ppd});

    struct Row
    {
        const char* queue;
        QSizeF points;
        QMarginsF margins;
        int resolution;
    };
    // The driver's paper with its unprintable edges (ImageableArea counts from the bottom left), and a
    // raw queue, which has no driver: the PDF defaults, A4 with Qt's 10-point margins at 1200 dpi.
    const Row rows[] = {
        {"rollo", {227, 567}, {8.5, 0, 8.5, 8.5}, 203},
        {"tickets", {595, 842}, {10, 10, 10, 10}, 1200},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.queue);
        const QString pdf = dir.filePath(QStringLiteral("t.pdf"));
        QPrinter printer(QPrinter::HighResolution);
        turnero::printing::setUpPdfPrinterFor(printer, QString::fromLatin1(row.queue), pdf);
        EXPECT_EQ(printer.outputFormat(), QPrinter::PdfFormat);
        EXPECT_EQ(printer.outputFileName(), pdf);
        EXPECT_EQ(printer.resolution(), row.resolution);
        const QPageLayout layout = printer.pageLayout();
        EXPECT_EQ(layout.fullRect(QPageLayout::Point).size(), row.points);
        const QMarginsF margins = layout.margins(QPageLayout::Point);
        EXPECT_NEAR(margins.left(), row.margins.left(), 0.01);
        EXPECT_NEAR(margins.top(), row.margins.top(), 0.01);
        EXPECT_NEAR(margins.right(), row.margins.right(), 0.01);
        EXPECT_NEAR(margins.bottom(), row.margins.bottom(), 0.01);
    }
    run(QStringLiteral("lpadmin"), {QStringLiteral("-x"), QStringLiteral("rollo")});
}

} // namespace
