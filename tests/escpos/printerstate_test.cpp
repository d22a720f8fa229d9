// The printer's own state through the private cupsd: a receipt queue on the shipped 80 mm PPD whose
// backend (escposprinter.cpp) plays a printer that answers the filter's status queries from a state the
// test sets, on a usb: device as in a shop. Jobs are raster files made here, so that they go straight to the
// real filter. The queue's printer-state-reasons are read with libcups, as the kiosk reads them; what reached
// the printer is read back with the ESC/POS reader.

#include "escposreader.h"
#include "privatecupsd.h"
#include "rasterfile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>
#include <cstring>
#include <cups/cups.h>
#include <gtest/gtest.h>

using namespace turnero::escposread;
using namespace turnero::test;

namespace {

const QString kQueue = QStringLiteral("estado80");
const QStringList kOurReasons = {QStringLiteral("media-low-warning"), QStringLiteral("media-empty-error"),
                                 QStringLiteral("cover-open-error"), QStringLiteral("offline-report")};
// The filter checks a printer that cannot print every 3 s, each check bounded by 2 s.
constexpr int kHeldRecheckMs = 3000;
constexpr int kJobMs = 30000; // a ticket job through cupsd, with room for a loaded machine

// The queue's printer-state-reasons, as the kiosk asks for them.
QStringList stateReasons()
{
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0, "/printers/%s",
                     kQueue.toUtf8().constData());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 "printer-state-reasons");
    ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
    QStringList reasons;
    if (response == nullptr) {
        ADD_FAILURE() << "no answer from cupsd: " << cupsLastErrorString();
        return reasons;
    }
    if (ipp_attribute_t* attribute = ippFindAttribute(response, "printer-state-reasons", IPP_TAG_KEYWORD)) {
        for (int i = 0; i < ippGetCount(attribute); ++i)
            reasons << QString::fromUtf8(ippGetString(attribute, i, nullptr));
    }
    ippDelete(response);
    return reasons;
}

// Ours among the queue's reasons, sorted; CUPS's own (none, paused, ...) left out.
QStringList ourReasons()
{
    QStringList ours;
    for (const QString& reason : stateReasons()) {
        if (kOurReasons.contains(reason))
            ours << reason;
    }
    ours.sort();
    return ours;
}

QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

class PrinterState : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(CupsForTests::dir().isEmpty());
        ASSERT_TRUE(m_dir.isValid());
        // A fresh queue each time: printer-state-reasons start empty.
        m_queue.make(QStringLiteral(TURNERO_ESCPOS_FILTER), QStringLiteral(TURNERO_ESCPOS_PRINTER),
                     {QStringLiteral("TurneroCut-default=Full")});
        if (HasFatalFailure())
            return;
        m_ticket = m_dir.filePath(QStringLiteral("ticket.ras"));
        m_page = inkedLines(10, 120, 576, 300);
        writeRaster(m_ticket, {m_page});
    }
    void TearDown() override { m_queue.remove(); }

    void setState(const char* state) { m_queue.setState(state); }

    // Sends a raster file as it is; returns the job's id.
    int submit(const QString& raster)
    {
        const Ran ran = run(QStringLiteral("lp"),
                            {QStringLiteral("-d"), kQueue, QStringLiteral("-o"),
                             QStringLiteral("document-format=application/vnd.cups-raster"), raster});
        const QRegularExpressionMatch id =
            QRegularExpression(QStringLiteral("request id is \\S+-(\\d+)")).match(ran.output);
        EXPECT_TRUE(ran.finished && ran.exitCode == 0 && id.hasMatch()) << ran.output.toStdString();
        return id.hasMatch() ? id.captured(1).toInt() : -1;
    }

    QStringList printedJobs() const
    {
        return QDir(m_queue.folder()).entryList({QStringLiteral("job-*.prn")}, QDir::Files, QDir::Name);
    }
    QByteArray printed(int job) const
    {
        QFile file(m_queue.file(QStringLiteral("job-%1.prn").arg(job)));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // The job's bytes that have reached the printer so far.
    qint64 arrivedSoFar(int job) const
    {
        return QFileInfo(m_queue.file(QStringLiteral(".job-%1.partial").arg(job))).size() +
               QFileInfo(m_queue.file(QStringLiteral("job-%1.prn").arg(job))).size();
    }
    // The status queries of `job` as "n answer" ("-" for none), in order.
    QStringList queries(int job) const
    {
        QFile file(m_queue.file(QStringLiteral("queries")));
        QStringList mine;
        if (!file.open(QIODevice::ReadOnly))
            return mine;
        const QString prefix = QString::number(job) + QLatin1Char(' ');
        for (const QString& line : QString::fromLatin1(file.readAll()).split(QLatin1Char('\n'))) {
            if (line.startsWith(prefix))
                mine << line.mid(prefix.size());
        }
        return mine;
    }
    bool jobsPending() const
    {
        return !run(QStringLiteral("lpstat"), {QStringLiteral("-o"), kQueue}).output.trimmed().isEmpty();
    }
    bool waitForPrinted(int job) const
    {
        return waitUntil(
                   [&] { return QFileInfo::exists(m_queue.file(QStringLiteral("job-%1.prn").arg(job))); },
                   kJobMs) &&
               waitUntil([&] { return !jobsPending(); }, kJobMs);
    }
    bool waitForReasons(const QStringList& reasons, int ms = kJobMs) const
    {
        return waitUntil([&] { return ourReasons() == sorted(reasons); }, ms);
    }

    // The bytes are exactly one ticket: the page as drawn, cut once.
    void expectOneTicket(const QByteArray& bytes) const
    {
        const EscPosStream stream = readEscPos(bytes);
        ASSERT_TRUE(stream.error.isEmpty()) << stream.error.toStdString();
        EXPECT_TRUE(stream.initialised);
        ASSERT_EQ(stream.tickets.size(), 1u);
        EXPECT_EQ(stream.tickets[0].cut, EscPosCut::Full);
        EXPECT_EQ(stream.tickets[0].image.height(), 121 + 24);
        EXPECT_EQ(lastInkedLine(stream.tickets[0].image), 120);
    }

    QTemporaryDir m_dir;
    EscPosStateQueue m_queue{kQueue};
    QString m_ticket;
    Page m_page;
};

struct StateRow
{
    const char* state;
    QStringList reasons; // ours on the queue while the printer is in that state
    bool canPrint;
};

void PrintTo(const StateRow& row, std::ostream* out)
{
    *out << row.state;
}

class PrinterStates : public PrinterState, public testing::WithParamInterface<StateRow>
{
};

// The queue's reasons follow what the printer says. A printer that can print gets the job at once.
// One that cannot gets nothing of it while the filter keeps asking; once the printer is ready the job
// prints exactly once and the reason is cleared.
TEST_P(PrinterStates, ReasonsFollowThePrinterAndAHeldJobPrintsOnceWhenItIsReady)
{
    const StateRow row = GetParam();
    setState(row.state);
    const int job = submit(m_ticket);
    ASSERT_GT(job, 0);
    if (row.canPrint) {
        ASSERT_TRUE(waitForPrinted(job)) << CupsForTests::waitingJobs().toStdString();
        expectOneTicket(printed(job));
        EXPECT_EQ(ourReasons(), row.reasons);
        // Asked before the job and after it.
        const QString roll = row.reasons.isEmpty() ? QStringLiteral("4 12") : QStringLiteral("4 1e");
        EXPECT_EQ(queries(job), QStringList({QStringLiteral("1 12"), QStringLiteral("2 12"), roll,
                                             QStringLiteral("1 12"), QStringLiteral("2 12"), roll}));
        return;
    }

    ASSERT_TRUE(waitForReasons(row.reasons)) << stateReasons().join(QLatin1Char(' ')).toStdString();
    // Held through at least two more checks: asked again, nothing of the job sent, still queued.
    const qsizetype asked = queries(job).size();
    QThread::msleep(2 * kHeldRecheckMs + 1500);
    EXPECT_GE(queries(job).size(), asked + 6) << queries(job).join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(arrivedSoFar(job), 0) << "the printer got bytes of a held job";
    EXPECT_TRUE(jobsPending());
    EXPECT_EQ(ourReasons(), row.reasons);

    setState("ready");
    ASSERT_TRUE(waitForPrinted(job)) << CupsForTests::waitingJobs().toStdString();
    expectOneTicket(printed(job));
    EXPECT_EQ(printedJobs(), QStringList{QStringLiteral("job-%1.prn").arg(job)});
    EXPECT_EQ(ourReasons(), QStringList());
}

INSTANTIATE_TEST_SUITE_P(
    Table, PrinterStates,
    testing::Values(StateRow{"ready", {}, true},
                    StateRow{"near-end", {QStringLiteral("media-low-warning")}, true},
                    StateRow{"paper-end", {QStringLiteral("media-empty-error")}, false},
                    StateRow{"cover-open", {QStringLiteral("cover-open-error")}, false},
                    StateRow{"offline", {QStringLiteral("offline-report")}, false}),
    [](const testing::TestParamInfo<StateRow>& info) {
        return QString::fromLatin1(info.param.state).remove(QLatin1Char('-')).toStdString();
    });

// A printer that never answers prints as it did before the filter asked: at once, after one bounded
// query, with the queue's reasons left as they were.
TEST_F(PrinterState, SilentPrinterPrintsAsBeforeAndLeavesTheReasons)
{
    setState("near-end");
    const int first = submit(m_ticket);
    ASSERT_TRUE(waitForPrinted(first));
    ASSERT_EQ(ourReasons(), QStringList{QStringLiteral("media-low-warning")});

    setState("silent");
    QElapsedTimer timer;
    timer.start();
    const int job = submit(m_ticket);
    ASSERT_TRUE(waitForPrinted(job)) << CupsForTests::waitingJobs().toStdString();
    // The one query's bound (1 s) and the job's own time, with room for a loaded machine.
    EXPECT_LT(timer.elapsed(), 15000);
    EXPECT_EQ(printed(job), printed(first));
    expectOneTicket(printed(job));
    EXPECT_EQ(queries(job), QStringList{QStringLiteral("1 -")});
    EXPECT_EQ(ourReasons(), QStringList{QStringLiteral("media-low-warning")});
}

struct AfterRow
{
    const char* state; // "ready X": the printer gets to X while printing the job
    QStringList reasons;
};

void PrintTo(const AfterRow& row, std::ostream* out)
{
    *out << row.state;
}

class ReasonFoundAfterTheJob : public PrinterState, public testing::WithParamInterface<AfterRow>
{
};

// A roll that runs low or out (or a printer that goes offline) while a ticket prints shows on the
// queue after the job has ended, and stays there with the queue idle (the kiosk reads it while the
// survey shows) until the next job's check finds the printer ready. cupsd itself keeps these reasons
// on an idle queue, except offline-report on a device that is not usb: (it drops that one when a job
// ends).
TEST_P(ReasonFoundAfterTheJob, StaysOnTheIdleQueueUntilTheNextCheck)
{
    setState(GetParam().state);
    const int job = submit(m_ticket);
    ASSERT_TRUE(waitForPrinted(job)) << CupsForTests::waitingJobs().toStdString();
    expectOneTicket(printed(job));
    EXPECT_EQ(ourReasons(), GetParam().reasons);
    QThread::msleep(3000);
    EXPECT_FALSE(jobsPending());
    EXPECT_EQ(ourReasons(), GetParam().reasons);

    setState("ready");
    const int next = submit(m_ticket);
    ASSERT_TRUE(waitForPrinted(next)) << CupsForTests::waitingJobs().toStdString();
    expectOneTicket(printed(next));
    EXPECT_EQ(ourReasons(), QStringList());
}

INSTANTIATE_TEST_SUITE_P(Table, ReasonFoundAfterTheJob,
                         testing::Values(AfterRow{"ready near-end", {QStringLiteral("media-low-warning")}},
                                         AfterRow{"ready paper-end", {QStringLiteral("media-empty-error")}},
                                         AfterRow{"ready cover-open", {QStringLiteral("cover-open-error")}},
                                         AfterRow{"ready offline", {QStringLiteral("offline-report")}}),
                         [](const testing::TestParamInfo<AfterRow>& info) {
                             return QString::fromLatin1(info.param.state)
                                 .remove(QLatin1Char('-'))
                                 .replace(QLatin1Char(' '), QLatin1Char('_'))
                                 .toStdString();
                         });

// CUPS cancels a job that waits for paper: it ends at once, nothing of it is ever printed (not even
// when paper comes back), and the printer's reason stays, since the printer still has no paper.
TEST_F(PrinterState, CancelledWhileHeldPrintsNothing)
{
    setState("paper-end");
    const int job = submit(m_ticket);
    ASSERT_GT(job, 0);
    ASSERT_TRUE(waitForReasons({QStringLiteral("media-empty-error")}));
    mustRun(QStringLiteral("cancel"), {QStringLiteral("%1-%2").arg(kQueue).arg(job)});
    EXPECT_TRUE(waitUntil([&] { return !jobsPending(); }, 10000))
        << CupsForTests::waitingJobs().toStdString();

    setState("ready");
    QThread::msleep(kHeldRecheckMs + 1000);
    // The backend may still close the job's (empty) stream as a finished job: no bytes is no paper.
    EXPECT_EQ(arrivedSoFar(job), 0);
    EXPECT_LE(printedJobs().size(), 1) << printedJobs().join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(ourReasons(), QStringList{QStringLiteral("media-empty-error")});
    QFile log(CupsForTests::dir() + QStringLiteral("/log/error_log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains("trabajo cancelado mientras esperaba a la impresora"));
}

// A job of blank pages only prints nothing and is never held, but it still asks the printer: it is how
// the queue's reasons are brought up to date without printing (paper loaded after a job found none).
TEST_F(PrinterState, BlankJobPrintsNothingAndRefreshesTheReasons)
{
    const QString blank = m_dir.filePath(QStringLiteral("blank.ras"));
    writeRaster(blank, {inkedLines(1, 0, 576, 300), inkedLines(1, 0, 576, 300)});
    for (const char* state : {"paper-end", "ready"}) {
        setState(state);
        const int job = submit(blank);
        ASSERT_TRUE(waitForPrinted(job)) << state << ": " << CupsForTests::waitingJobs().toStdString();
        EXPECT_TRUE(printed(job).isEmpty()) << state;
        EXPECT_EQ(queries(job).size(), 3) << state;
        EXPECT_EQ(ourReasons(), std::strcmp(state, "ready") == 0
                                    ? QStringList()
                                    : QStringList{QStringLiteral("media-empty-error")});
    }
}

} // namespace
