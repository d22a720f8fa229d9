// Whole tickets through a private cupsd whose raw queue "tickets" keeps every job's PDF in a folder.
// TURNERO_TEST_CUPS_DIR names one already started by tests/services/cupsd.sh; otherwise the program
// starts its own and stops it at the end.

#include "common/failure.h"
#include "printing/ticketprinter.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPrinter>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <cstdlib>
#include <cups/cups.h>
#include <functional>
#include <gtest/gtest.h>

using turnero::Failure;
using turnero::FailureCode;
using turnero::printing::printTicketOnDefaultPrinter;

namespace {

struct Ran
{
    bool finished = false;
    int exitCode = -1;
    QString output;
};

Ran run(const QString& program, const QStringList& arguments, int timeoutMs = 30000)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    Ran ran;
    ran.finished = process.waitForFinished(timeoutMs);
    if (!ran.finished) {
        process.kill();
        process.waitForFinished(5000);
    }
    ran.exitCode = process.exitCode();
    ran.output = QString::fromLocal8Bit(process.readAll());
    return ran;
}

// Runs a CUPS command line tool against the private server and expects it to succeed.
void cups(const QString& program, const QStringList& arguments)
{
    const Ran ran = run(program, arguments);
    ASSERT_TRUE(ran.finished && ran.exitCode == 0)
        << program.toStdString() << " " << arguments.join(QLatin1Char(' ')).toStdString() << ": "
        << ran.output.toStdString();
}

// Sets the variables of a cupsd.sh env file ("export NAME=value" lines) in this process.
bool loadEnvFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (!line.startsWith("export "))
            continue;
        const QByteArray assignment = line.mid(7);
        const qsizetype equals = assignment.indexOf('=');
        if (equals > 0)
            qputenv(assignment.left(equals).constData(), assignment.mid(equals + 1));
    }
    return true;
}

// A private cupsd started with tests/services/cupsd.sh and stopped with it, even when a test failed.
class PrivateCupsd
{
public:
    explicit PrivateCupsd(const QStringList& options = {})
        : m_parent(QDir::tempPath() + QStringLiteral("/tc-XXXXXX"))
    {
        m_parent.setAutoRemove(true);
        if (!m_parent.isValid())
            return;
        m_dir = m_parent.filePath(QStringLiteral("c"));
        const Ran ran = run(QStringLiteral(TURNERO_CUPSD_SCRIPT),
                            QStringList{QStringLiteral("start"), m_dir} + options, 60000);
        m_started = ran.finished && ran.exitCode == 0;
        m_log = ran.output;
    }
    ~PrivateCupsd()
    {
        if (m_parent.isValid())
            run(QStringLiteral(TURNERO_CUPSD_SCRIPT), {QStringLiteral("stop"), m_dir}, 30000);
    }
    Q_DISABLE_COPY_MOVE(PrivateCupsd)

    bool started() const { return m_started; }
    const QString& dir() const { return m_dir; }
    const QString& log() const { return m_log; }

private:
    QTemporaryDir m_parent;
    QString m_dir;
    QString m_log;
    bool m_started = false;
};

class CupsEnvironment : public testing::Environment
{
public:
    void SetUp() override
    {
        // The machine's own choices of printer must not leak into the tests.
        qunsetenv("LPDEST");
        qunsetenv("PRINTER");
        QString dir = qEnvironmentVariable("TURNERO_TEST_CUPS_DIR");
        if (dir.isEmpty()) {
            m_cupsd = std::make_unique<PrivateCupsd>();
            ASSERT_TRUE(m_cupsd->started()) << m_cupsd->log().toStdString();
            dir = m_cupsd->dir();
        }
        ASSERT_TRUE(loadEnvFile(dir + QStringLiteral("/env"))) << "no env file in " << dir.toStdString();
        s_dir = dir;
    }
    void TearDown() override { m_cupsd.reset(); }

    static QString s_dir;

private:
    std::unique_ptr<PrivateCupsd> m_cupsd;
};
QString CupsEnvironment::s_dir;

const testing::Environment* const kCups = testing::AddGlobalTestEnvironment(new CupsEnvironment);

QStringList jobFiles()
{
    return QDir(CupsEnvironment::s_dir + QStringLiteral("/jobs"))
        .entryList({QStringLiteral("job-*.pdf")}, QDir::Files, QDir::Name);
}

// Waits, at most `timeoutMs`, until `done` holds.
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.hasExpired(timeoutMs))
            return false;
        QThread::msleep(50);
    }
    return true;
}

// Jobs that CUPS still holds, printed or not.
QString waitingJobs()
{
    return run(QStringLiteral("lpstat"), {QStringLiteral("-o")}).output.trimmed();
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
        ASSERT_FALSE(CupsEnvironment::s_dir.isEmpty());
        for (const QString& name : jobFiles())
            QFile::remove(CupsEnvironment::s_dir + QStringLiteral("/jobs/") + name);
        ASSERT_EQ(waitingJobs(), QString());
    }
    void TearDown() override
    {
        // Whatever a test did, the next one finds the queue enabled, accepting and empty.
        QFile::remove(CupsEnvironment::s_dir + QStringLiteral("/jobs/fail"));
        qunsetenv("PRINTER");
        run(QStringLiteral("cancel"), {QStringLiteral("-a"), QStringLiteral("tickets")});
        run(QStringLiteral("cupsenable"), {QStringLiteral("tickets")});
        run(QStringLiteral("cupsaccept"), {QStringLiteral("tickets")});
        run(QStringLiteral("lpadmin"), {QStringLiteral("-p"), QStringLiteral("tickets"), QStringLiteral("-u"),
                                        QStringLiteral("allow:all")});
    }

    static QString textOf(const QString& jobFile)
    {
        return run(QStringLiteral("pdftotext"),
                   {CupsEnvironment::s_dir + QStringLiteral("/jobs/") + jobFile, QStringLiteral("-")})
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
};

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
                {QStringLiteral("«tickets»"), QStringLiteral("detenida"), QStringLiteral("paused"),
                 QStringLiteral("sin papel")}},
        Refusal{"rejecting",
                [] {
                    cups(QStringLiteral("cupsreject"),
                         {QStringLiteral("-r"), QStringLiteral("mantenimiento"), QStringLiteral("tickets")});
                },
                {QStringLiteral("«tickets»"), QStringLiteral("no acepta trabajos"),
                 QStringLiteral("mantenimiento")}},
        // The queue looks ready; only the job's creation is refused, as with a quota or an access list.
        Refusal{"job_refused",
                [] {
                    cups(QStringLiteral("lpadmin"), {QStringLiteral("-p"), QStringLiteral("tickets"),
                                                     QStringLiteral("-u"), QStringLiteral("deny:root")});
                },
                {QStringLiteral("«tickets»"), QStringLiteral("CUPS no aceptó el ticket")}},
        Refusal{"default_does_not_exist",
                [] { qputenv("PRINTER", "mostrador"); },
                {QStringLiteral("«mostrador»"), QStringLiteral("no existe"), QStringLiteral("PRINTER")}}),
    [](const testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// A receipt printer out of paper: its backend says so and CUPS stops the queue. The next ticket must
// fail with that reason instead of joining the stuck job; once paper is in and the queue enabled,
// tickets come out again.
TEST_F(TicketPrinter, QueueStoppedByThePrinterItselfFailsWithItsReasonUntilReenabled)
{
    const QString failFile = CupsEnvironment::s_dir + QStringLiteral("/jobs/fail");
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
    EXPECT_TRUE(failure.description().contains(QStringLiteral("media-empty"))) << failure.what();
    EXPECT_EQ(waitingJobs(), QString());
    EXPECT_TRUE(jobFiles().isEmpty());

    ASSERT_TRUE(QFile::remove(failFile));
    cups(QStringLiteral("cupsenable"), {QStringLiteral("tickets")});
    printTicketOnDefaultPrinter(QStringLiteral("10"), logo());
    ASSERT_TRUE(waitUntil([] { return jobFiles().size() == 1; })) << "no ticket after the paper came back";
    EXPECT_TRUE(waitUntil([] {
        return !run(QStringLiteral("lpoptions"), {QStringLiteral("-p"), QStringLiteral("tickets")})
                    .output.contains(QLatin1String("media-empty"));
    })) << "the printer's reason stayed";
}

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

// The PDF is laid out on the queue's own paper: a receipt printer's 80 mm roll from its PPD.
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

    QPrinter printer(QPrinter::HighResolution);
    turnero::printing::setUpPdfPrinterFor(printer, QStringLiteral("rollo"),
                                          dir.filePath(QStringLiteral("t.pdf")));
    run(QStringLiteral("lpadmin"), {QStringLiteral("-x"), QStringLiteral("rollo")});

    EXPECT_EQ(printer.outputFormat(), QPrinter::PdfFormat);
    EXPECT_EQ(printer.outputFileName(), dir.filePath(QStringLiteral("t.pdf")));
    EXPECT_EQ(printer.resolution(), 203);
    const QPageLayout layout = printer.pageLayout();
    EXPECT_NEAR(layout.fullRect(QPageLayout::Millimeter).width(), 80, 0.5);
    EXPECT_NEAR(layout.fullRect(QPageLayout::Millimeter).height(), 200, 0.5);
    // At least the driver's unprintable 8.5 points at each side.
    EXPECT_GE(layout.margins(QPageLayout::Point).left(), 8.0);
    EXPECT_GE(layout.margins(QPageLayout::Point).right(), 8.0);
}

} // namespace
