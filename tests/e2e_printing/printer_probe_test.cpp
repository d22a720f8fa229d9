// A printer's reason left on the idle queue by the last job (the roll ran out while it printed) is asked
// again before it keeps the kiosk down: the real kiosk, the real ESC/POS filter and a backend that plays
// an ESC/POS printer answering its status queries from a state file (tests/escpos/escposprinter.cpp) on
// the private cupsd. Paper end after a ticket brings the failure screen; once paper is loaded the kiosk,
// restarted as its session does, comes up on the survey and the next answer prints one ticket. A queue
// on another driver with a stale reason is never sent a page.

#include "escposreader.h"
#include "kioskrunner.h"
#include "privatecupsd.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <gtest/gtest.h>
#include <sys/stat.h>

using turnero::test::CupsForTests;
using turnero::test::kCounter;
using turnero::test::KioskRunner;
using turnero::test::kLog;
using turnero::test::kRadioPixels;
using turnero::test::mustRun;
using turnero::test::run;
using turnero::test::waitUntil;

namespace {

const QString kQueue = QStringLiteral("sonda80");
const QString kProbeLine = QStringLiteral("se le manda una hoja en blanco");
constexpr int kJobMs = 30000; // a job through cupsd and its filters, with room for a loaded machine

// The queue's printer-state-reasons as `lpstat -l -p` lists them ("none" when there are none).
QString alerts(const QString& queue)
{
    const QString out =
        run(QStringLiteral("lpstat"), {QStringLiteral("-l"), QStringLiteral("-p"), queue}).output;
    for (const QString& line : out.split(QLatin1Char('\n'))) {
        const qsizetype at = line.indexOf(QStringLiteral("Alerts:"));
        if (at >= 0)
            return line.mid(at + 7).trimmed();
    }
    return QStringLiteral("<no Alerts line: %1>").arg(out);
}

bool jobsPending(const QString& queue)
{
    return !run(QStringLiteral("lpstat"), {QStringLiteral("-o"), queue}).output.trimmed().isEmpty();
}

// The kiosk's own receipt queue: turnero's 80 mm PPD and filter, on a usb: device as in a shop, whose
// printer (escposprinter) answers from the folder's "state" file and keeps each job as job-ID.prn.
class ProbedQueue : public turnero::test::OnTestDisplay<>
{
protected:
    void SetUp() override
    {
        OnTestDisplay::SetUp();
        if (HasFatalFailure())
            return;
        m_queue.make(QStringLiteral(TURNERO_ESCPOS_FILTER), QStringLiteral(TURNERO_ESCPOS_PRINTER));
        if (HasFatalFailure())
            return;
        CupsForTests::useIn(kiosk.environment(), kQueue);
        kiosk.folder().write(kCounter, "41\r\n");
    }
    void TearDown() override { m_queue.remove(); }

    void setState(const char* state) { m_queue.setState(state); }
    // The jobs the printer received, oldest first, as their bytes.
    QList<QByteArray> printed() const
    {
        QList<std::pair<int, QByteArray>> jobs;
        for (const QString& name :
             QDir(m_queue.folder()).entryList({QStringLiteral("job-*.prn")}, QDir::Files)) {
            QFile file(m_queue.file(name));
            if (file.open(QIODevice::ReadOnly))
                jobs.push_back({name.mid(4).chopped(4).toInt(), file.readAll()});
        }
        std::sort(jobs.begin(), jobs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        QList<QByteArray> bytes;
        for (const auto& job : jobs)
            bytes << job.second;
        return bytes;
    }
    // Jobs that asked the printer its state (each filter run asks), by the status query log.
    QStringList jobsThatAsked() const
    {
        QFile file(m_queue.file(QStringLiteral("queries")));
        QStringList jobs;
        if (file.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : file.readAll().split('\n')) {
                const QString job = QString::fromLatin1(line.split(' ').first());
                if (!job.isEmpty() && !jobs.contains(job))
                    jobs << job;
            }
        }
        return jobs;
    }
    static int tickets(const QByteArray& bytes)
    {
        const turnero::escposread::EscPosStream stream = turnero::escposread::readEscPos(bytes);
        EXPECT_TRUE(stream.error.isEmpty()) << stream.error.toStdString();
        return static_cast<int>(stream.tickets.size());
    }
    // From the page after a ticket back to the survey: a tap on each of the two screens before it.
    void backToTheSurvey()
    {
        ASSERT_TRUE(kiosk.waitForFocus(QStringLiteral("Form1"), 20000))
            << kiosk.standardError().toStdString();
        kiosk.click(QPoint(640, 400));
        ASSERT_TRUE(kiosk.waitForFocus(QStringLiteral("Form2"))) << kiosk.standardError().toStdString();
        kiosk.click(QPoint(640, 400));
        // Shown, if not focused for long: the failure screen may come over it.
        ASSERT_TRUE(kiosk.waitForScreen(QStringLiteral("Form3"))) << kiosk.standardError().toStdString();
    }

    // The kiosk's standard error so far: QProcess takes in what the pipe holds only in the event loop.
    QString logSoFar()
    {
        QCoreApplication::processEvents();
        return kiosk.standardError();
    }

    KioskRunner kiosk;
    turnero::test::EscPosStateQueue m_queue{kQueue};
};

TEST_F(ProbedQueue, PaperEndAfterATicketStopsTheKioskAndLoadedPaperBringsTheSurveyBack)
{
    // The roll runs out while the first ticket prints.
    setState("ready paper-end");
    kiosk.start();
    ASSERT_TRUE(kiosk.waitForScreen(QStringLiteral("Form3"))) << kiosk.standardError().toStdString();
    kiosk.click(kRadioPixels.center());
    ASSERT_TRUE(waitUntil([&] { return printed().size() == 1; }, kJobMs))
        << kiosk.standardError().toStdString();
    EXPECT_EQ(tickets(printed().at(0)), 1);
    ASSERT_TRUE(waitUntil([&] { return alerts(kQueue) == QStringLiteral("media-empty-error"); }, kJobMs))
        << alerts(kQueue).toStdString();
    setState("paper-end");

    // Back on the survey the printer is asked again, still has no paper, and the kiosk stops before an
    // answer.
    backToTheSurvey();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(kiosk.waitForErrorBox(kJobMs)) << kiosk.standardError().toStdString();
    EXPECT_EQ(kiosk.folder().read(kCounter), QByteArray("42\r\n"));
    EXPECT_EQ(kiosk.folder().read(kLog).count('\n'), 1);
    ASSERT_TRUE(waitUntil([&] { return !jobsPending(kQueue); }));
    // One probe, which printed nothing and asked the printer.
    const QList<QByteArray> afterProbe = printed();
    ASSERT_EQ(afterProbe.size(), 2) << kiosk.standardError().toStdString();
    EXPECT_TRUE(afterProbe.at(1).isEmpty()) << afterProbe.at(1).size() << " bytes reached the printer";
    EXPECT_EQ(jobsThatAsked().size(), 2) << jobsThatAsked().join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(logSoFar().count(kProbeLine), 1) << kiosk.standardError().toStdString();
    EXPECT_EQ(alerts(kQueue), QStringLiteral("media-empty-error"));
    kiosk.dismissErrorBox();
    ASSERT_TRUE(kiosk.waitForExit());
    EXPECT_NE(kiosk.exitCode(), 0);

    // The operator loads paper; the queue still says there is none.
    setState("ready");
    QThread::msleep(500);
    EXPECT_EQ(alerts(kQueue), QStringLiteral("media-empty-error"));

    // The session starts the kiosk again: it asks the printer before deciding and stays on the survey.
    const qsizetype logBefore = logSoFar().size();
    QElapsedTimer sinceStart;
    sinceStart.start();
    kiosk.start();
    ASSERT_TRUE(kiosk.waitForScreen(QStringLiteral("Form3"))) << kiosk.standardError().toStdString();
    ASSERT_TRUE(waitUntil([&] { return alerts(kQueue) == QStringLiteral("none"); }, kJobMs))
        << alerts(kQueue).toStdString() << kiosk.standardError().toStdString();
    ASSERT_TRUE(waitUntil(
        [&] { return logSoFar().mid(logBefore).contains(QStringLiteral("puede imprimir")); }, 10000))
        << kiosk.standardError().toStdString();
    EXPECT_LT(sinceStart.elapsed(), 15000);
    // Through more than one more look at the printer, with no failure.
    EXPECT_FALSE(kiosk.waitForErrorBox(4000)) << kiosk.standardError().toStdString();
    ASSERT_TRUE(kiosk.running()) << kiosk.standardError().toStdString();
    EXPECT_EQ(printed().size(), 3);

    kiosk.click(kRadioPixels.center());
    ASSERT_TRUE(waitUntil([&] { return printed().size() == 4; }, kJobMs))
        << kiosk.standardError().toStdString();
    ASSERT_TRUE(kiosk.waitForFocus(QStringLiteral("Form1"), 20000)) << kiosk.standardError().toStdString();
    ASSERT_TRUE(waitUntil([&] { return !jobsPending(kQueue); }));
    const QList<QByteArray> all = printed();
    ASSERT_EQ(all.size(), 4);
    EXPECT_TRUE(all.at(2).isEmpty());
    EXPECT_EQ(tickets(all.at(3)), 1);
    EXPECT_EQ(kiosk.folder().read(kCounter), QByteArray("43\r\n"));
    EXPECT_EQ(kiosk.folder().read(kLog).count('\n'), 2);
    EXPECT_EQ(logSoFar().mid(logBefore).count(kProbeLine), 1) << kiosk.standardError().toStdString();
    EXPECT_EQ(alerts(kQueue), QStringLiteral("none"));
}

// A customer who answers the moment a restarted kiosk shows the survey, before its first look at the
// printer (and the probe) has come back, gets a ticket once the printer says it has paper, not the
// failure of the reason the last job left.
TEST_F(ProbedQueue, AnAnswerRightAfterTheStartWaitsForThePrinterAndPrintsOnce)
{
    setState("ready paper-end");
    QTemporaryDir dir;
    const QString text = dir.filePath(QStringLiteral("prueba.txt"));
    QFile file(text);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("Prueba de turnero\n");
    file.close();
    mustRun(QStringLiteral("lp"), {QStringLiteral("-d"), kQueue, text});
    ASSERT_TRUE(waitUntil([&] { return printed().size() == 1 && !jobsPending(kQueue); }, kJobMs));
    ASSERT_EQ(alerts(kQueue), QStringLiteral("media-empty-error"));
    setState("ready");

    kiosk.start();
    ASSERT_TRUE(kiosk.waitForScreen(QStringLiteral("Form3"), 20000)) << kiosk.standardError().toStdString();
    kiosk.click(kRadioPixels.center());
    ASSERT_TRUE(waitUntil([&] { return printed().size() == 3; }, kJobMs))
        << kiosk.standardError().toStdString();
    ASSERT_TRUE(kiosk.waitForFocus(QStringLiteral("Form1"), 20000)) << kiosk.standardError().toStdString();
    EXPECT_FALSE(kiosk.waitForErrorBox(1000)) << logSoFar().toStdString();
    ASSERT_TRUE(waitUntil([&] { return !jobsPending(kQueue); }));
    const QList<QByteArray> all = printed();
    ASSERT_EQ(all.size(), 3);
    EXPECT_TRUE(all.at(1).isEmpty()) << "the probe went out before the ticket";
    EXPECT_EQ(tickets(all.at(2)), 1);
    EXPECT_EQ(kiosk.folder().read(kCounter), QByteArray("42\r\n"));
    EXPECT_EQ(kiosk.folder().read(kLog).count('\n'), 1);
    EXPECT_EQ(alerts(kQueue), QStringLiteral("none"));
}

// A printer on any other driver would print the blank page: a stale reason there stays the operator's to
// clear, and the kiosk sends nothing.
TEST(ProbeElsewhere, AQueueOnAnotherDriverGetsNoProbe)
{
    ASSERT_TRUE(turnero::test::XServer::instance().running());
    ASSERT_FALSE(CupsForTests::dir().isEmpty());
    QTemporaryDir folder;
    ::chmod(QFile::encodeName(folder.path()).constData(), 0777);
    CupsForTests::install(CupsForTests::Program::Backend, QStringLiteral(TURNERO_STATE_BACKEND),
                          QStringLiteral("estado"));
    if (HasFatalFailure())
        return;
    const QString queue = QStringLiteral("ajena");
    run(QStringLiteral("lpadmin"), {QStringLiteral("-x"), queue});
    mustRun(QStringLiteral("lpadmin"),
            {QStringLiteral("-p"), queue, QStringLiteral("-E"), QStringLiteral("-v"),
             QStringLiteral("estado:") + folder.path(), QStringLiteral("-m"), QStringLiteral("raw")});
    struct Remove
    {
        QString queue;
        ~Remove()
        {
            run(QStringLiteral("cancel"), {QStringLiteral("-a"), queue});
            run(QStringLiteral("lpadmin"), {QStringLiteral("-x"), queue});
        }
    } remove{queue};

    // A job through which the printer reports paper end; it ends and leaves the reason on the idle queue.
    QFile state(folder.filePath(QStringLiteral("state")));
    ASSERT_TRUE(state.open(QIODevice::WriteOnly));
    state.write("+media-empty-error\n");
    state.close();
    QFile job(folder.filePath(QStringLiteral("prueba.txt")));
    ASSERT_TRUE(job.open(QIODevice::WriteOnly));
    job.write("prueba\n");
    job.close();
    mustRun(QStringLiteral("lp"), {QStringLiteral("-d"), queue, job.fileName()});
    const auto jobFiles = [&] {
        return QDir(folder.path()).entryList({QStringLiteral("job-*")}, QDir::Files, QDir::Name);
    };
    ASSERT_TRUE(waitUntil([&] { return jobFiles().size() == 1 && !jobsPending(queue); }, kJobMs));
    ASSERT_EQ(alerts(queue), QStringLiteral("media-empty-error"));

    KioskRunner kiosk;
    CupsForTests::useIn(kiosk.environment(), queue);
    kiosk.folder().write(kCounter, "41\r\n");
    kiosk.start();
    ASSERT_TRUE(kiosk.waitForScreen(QStringLiteral("Form3"))) << kiosk.standardError().toStdString();
    ASSERT_TRUE(kiosk.waitForErrorBox(15000)) << kiosk.standardError().toStdString();
    // Room for a probe, had one gone, to reach the printer.
    QThread::msleep(2000);
    EXPECT_EQ(jobFiles().size(), 1) << jobFiles().join(QLatin1Char(' ')).toStdString();
    EXPECT_FALSE(jobsPending(queue));
    EXPECT_EQ(kiosk.folder().read(kCounter), QByteArray("41\r\n"));
    kiosk.dismissErrorBox();
    ASSERT_TRUE(kiosk.waitForExit());
    const QString err = kiosk.standardError();
    EXPECT_FALSE(err.contains(kProbeLine)) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("no usa el driver de turnero"))) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("sin papel"))) << err.toStdString();
}

} // namespace
