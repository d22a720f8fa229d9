// Power cuts and crashes at any moment of an answer: the real kiosk, printing on a private cupsd, is
// killed with SIGKILL at a random time after a tap (during the log append, the counter save, the pause
// or the print), started again, and tapped again, a hundred times over. After every kill both files
// must be whole and agree with each other, and at the end every ticket that came out of the printer must
// be in the log.
//
// The run is random but replayable: it prints its seed, and TURNERO_KILL_SEED=<seed> repeats it
// (TURNERO_KILL_COUNT changes the number of kills).

#include "kioskrunner.h"
#include "privatecupsd.h"
#include "store/counterfile.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>
#include <random>

using turnero::store::Numero;
using turnero::test::CupsForTests;
using turnero::test::kCounter;
using turnero::test::KioskRunner;
using turnero::test::kLog;
using turnero::test::kSurveyAnswers;
using turnero::test::SurveyAnswer;

namespace {

// The pause before the ticket is 1 s and printing takes a few tenths more: kills spread over this span
// after the tap land in every step of an answer. The log append and the counter save take only
// milliseconds right after the tap, so a share of the kills is aimed there, at microsecond steps.
constexpr int kMaxKillDelayUs = 1500 * 1000;
constexpr int kEarlyKillDelayUs = 6 * 1000;
constexpr double kEarlyShare = 0.3;

const QRegularExpression kCounterContent(QStringLiteral("^(-?[0-9]+)\r\n$"));
const QRegularExpression kRecord(QStringLiteral(
    "^(-?[0-9]+),([1-9]|[12][0-9]|3[01])/([1-9]|1[0-2])/[0-9]{4},([0-9]|1[0-9]|2[0-3]):[0-5][0-9],"
    "(Local|Facebook|Instagram|Internet|Radio|Recomendacion),Zorodu$"));

// The log's records split at CR LF; nullopt (and a message) if any line is not a whole record.
std::optional<QList<Numero>> recordNumbers(const QByteArray& log, std::string& problem)
{
    QList<Numero> numbers;
    if (log.isEmpty())
        return numbers;
    if (!log.endsWith("\r\n")) {
        problem = "the log does not end with CR LF (torn last line): ..." + log.right(40).toStdString();
        return std::nullopt;
    }
    QList<QByteArray> lines = log.split('\n');
    lines.removeLast(); // after the final LF
    for (QByteArray line : lines) {
        if (!line.endsWith('\r')) {
            problem = "a line without CR: " + line.toStdString();
            return std::nullopt;
        }
        line.chop(1);
        const QRegularExpressionMatch m = kRecord.match(QString::fromLatin1(line));
        if (!m.hasMatch()) {
            problem = "not a whole record: " + line.toStdString();
            return std::nullopt;
        }
        numbers.append(static_cast<Numero>(m.captured(1).toInt()));
    }
    return numbers;
}

// A kiosk process of our own, for its pid: kill -9 and a search for its own windows.
class Kiosk
{
public:
    explicit Kiosk(KioskRunner& runner)
    {
        m_process.setProcessEnvironment(runner.environment());
        m_process.setWorkingDirectory(runner.folder().path());
        m_process.start(runner.folder().file(QStringLiteral("turnero")), {});
    }
    ~Kiosk() { kill(); }

    bool started() { return m_process.waitForStarted(5000); }
    bool surveyMapped()
    {
        return turnero::test::xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                       QStringLiteral("--pid"), QString::number(m_process.processId()),
                                       QStringLiteral("--name"), QStringLiteral("^turnero - Form3$")})
            .has_value();
    }
    bool running() const { return m_process.state() == QProcess::Running; }
    std::string standardError() { return m_process.readAllStandardError().toStdString(); }
    void kill()
    {
        if (m_process.state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(m_process.processId()), SIGKILL);
            m_process.waitForFinished(5000);
        }
    }

private:
    QProcess m_process;
};

class KilledKiosk : public turnero::test::OnTestDisplay<>
{
};

TEST_F(KilledKiosk, LosesNothingAndLeavesBothFilesWhole)
{
    ASSERT_FALSE(CupsForTests::dir().isEmpty());
    CupsForTests::resetQueue();
    CupsForTests::removeJobFiles();

    const unsigned seed = qEnvironmentVariableIsSet("TURNERO_KILL_SEED")
                              ? qEnvironmentVariable("TURNERO_KILL_SEED").toUInt()
                              : std::random_device{}();
    const int kills = qEnvironmentVariableIsSet("TURNERO_KILL_COUNT")
                          ? qEnvironmentVariableIntValue("TURNERO_KILL_COUNT")
                          : 100;
    std::printf("kill test: seed %u (replay with TURNERO_KILL_SEED=%u), %d kills\n", seed, seed, kills);
    std::fflush(stdout);
    std::mt19937 random(seed);
    std::bernoulli_distribution early(kEarlyShare);
    std::uniform_int_distribution<int> earlyDelayOf(0, kEarlyKillDelayUs);
    std::uniform_int_distribution<int> delayOf(0, kMaxKillDelayUs);
    std::uniform_int_distribution<int> answerOf(0, 5);

    KioskRunner runner; // the private program folder and the environment
    QProcessEnvironment& env = runner.environment();
    CupsForTests::useIn(env);
    // A kiosk killed while printing leaves its ticket's temporary PDF behind; keep those out of /tmp.
    const QTemporaryDir kioskTemp(QDir::tempPath() + QStringLiteral("/turnero-kill-tmp-XXXXXX"));
    ASSERT_TRUE(kioskTemp.isValid());
    env.insert(QStringLiteral("TMPDIR"), kioskTemp.path());
    // Close to the wrap, so that 99 to 1 happens within the run.
    runner.folder().write(kCounter, "95\r\n");
    runner.folder().write(kLog, "95,5/3/2019,9:00,Radio,Zorodu\r\n");

    int made = 0, checked = 0, faults = 0;
    int beforeLog = 0, betweenLogAndCounter = 0, afterCounter = 0, inPrintWindow = 0;
    int repeatsExpected = 0;
    QElapsedTimer elapsed;
    elapsed.start();
    const auto fault = [&](int kill, int delayUs, const std::string& what) {
        ++faults;
        ADD_FAILURE() << "kill " << kill << " (" << delayUs / 1000.0 << " ms after the tap, seed " << seed
                      << "): " << what;
    };

    for (int i = 0; i < kills; ++i) {
        const QByteArray counterBefore = runner.folder().read(kCounter);
        const QByteArray logBefore = runner.folder().read(kLog);
        const Numero startNumber = static_cast<Numero>(
            kCounterContent.match(QString::fromLatin1(counterBefore)).captured(1).toInt());
        const int delayUs = early(random) ? earlyDelayOf(random) : delayOf(random);
        const SurveyAnswer& answer = kSurveyAnswers[answerOf(random)];

        {
            Kiosk kiosk(runner);
            ASSERT_TRUE(kiosk.started()) << "kill " << i;
            QDeadlineTimer deadline(20000);
            while (!kiosk.surveyMapped() && kiosk.running() && !deadline.hasExpired())
                QThread::msleep(20);
            if (!kiosk.running() || deadline.hasExpired()) {
                fault(i, delayUs,
                      "the kiosk did not come back to the survey after the previous kill: " +
                          kiosk.standardError());
                break;
            }
            // The tap goes out while the clock runs: xdotool's own start-up takes some milliseconds, and
            // waiting for it first would let every answer reach the disk before the earliest kill.
            QProcess tap;
            QProcessEnvironment tapEnv = QProcessEnvironment::systemEnvironment();
            tapEnv.insert(QStringLiteral("DISPLAY"), turnero::test::XServer::instance().display());
            tap.setProcessEnvironment(tapEnv);
            tap.start(QStringLiteral("xdotool"),
                      {QStringLiteral("mousemove"), QString::number(answer.pixels.center().x()),
                       QString::number(answer.pixels.center().y()), QStringLiteral("click"),
                       QStringLiteral("1")});
            QThread::usleep(static_cast<unsigned long>(delayUs));
            kiosk.kill();
            if (!tap.waitForFinished(5000))
                tap.kill();
            ++made;
        }

        // Both files, as the next start will find them.
        const QByteArray counter = runner.folder().read(kCounter);
        const QByteArray log = runner.folder().read(kLog);
        checked += 2;
        const QRegularExpressionMatch c = kCounterContent.match(QString::fromLatin1(counter));
        if (!c.hasMatch()) {
            fault(i, delayUs, "numero.txt is not one number and CR LF: \"" + counter.toStdString() + "\"");
            break;
        }
        const Numero saved = static_cast<Numero>(c.captured(1).toInt());
        std::string problem;
        if (!log.startsWith(logBefore)) {
            fault(i, delayUs, "the log's earlier lines changed");
            break;
        }
        const auto added = recordNumbers(log.mid(logBefore.size()), problem);
        if (!added || added->size() > 1) {
            fault(i, delayUs, added ? "more than one record for one tap" : problem);
            break;
        }
        const Numero issued = turnero::store::advance(startNumber);
        if (added->isEmpty()) {
            ++beforeLog;
            if (saved != startNumber)
                fault(i, delayUs, "the counter moved on without a record in the log");
        } else if (added->first() != issued) {
            fault(i, delayUs,
                  "the record has number " + std::to_string(added->first()) + ", not " +
                      std::to_string(issued));
        } else if (saved == startNumber) {
            // Killed between the append and the save: the next start issues this number again.
            ++betweenLogAndCounter;
            ++repeatsExpected;
        } else if (saved == issued) {
            ++afterCounter;
            if (delayUs >= 1000 * 1000)
                ++inPrintWindow;
        } else {
            fault(i, delayUs,
                  "the counter holds " + std::to_string(saved) + " after issuing " + std::to_string(issued));
        }
    }

    // The whole log: whole records, each number the one after the last, a number repeated only where a
    // kill fell between the append and the save.
    std::string problem;
    const auto numbers = recordNumbers(runner.folder().read(kLog), problem);
    ASSERT_TRUE(numbers) << problem;
    int repeats = 0;
    for (qsizetype k = 1; k < numbers->size(); ++k) {
        const Numero prev = numbers->at(k - 1), next = numbers->at(k);
        if (next == prev)
            ++repeats;
        else if (next != turnero::store::advance(prev))
            fault(-1, 0, "the log jumps from " + std::to_string(prev) + " to " + std::to_string(next));
    }
    // The last of those repeats may still be ahead, if the very last kill fell between append and save.
    const int lastIsPending =
        numbers->size() > 0 && turnero::store::loadCounter(runner.folder().path()) != numbers->last();
    EXPECT_EQ(repeats, repeatsExpected - lastIsPending);

    // Every ticket that was printed carries a number that is in the log.
    const QStringList tickets = CupsForTests::jobFiles();
    int ticketsInLog = 0;
    for (const QString& job : tickets) {
        const auto text =
            turnero::test::run(QStringLiteral("pdftotext"),
                               {CupsForTests::jobsDir() + QLatin1Char('/') + job, QStringLiteral("-")});
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("Su número es:\\s*(-?[0-9]+)\\s")).match(text.output);
        if (m.hasMatch() && numbers->contains(static_cast<Numero>(m.captured(1).toInt())))
            ++ticketsInLog;
        else
            fault(-1, 0,
                  "printed ticket " + job.toStdString() + " is not in the log: " + text.output.toStdString());
    }
    CupsForTests::resetQueue();
    CupsForTests::removeJobFiles();

    const QStringList stray =
        QDir(runner.folder().path()).entryList({QStringLiteral(".numero.txt.*")}, QDir::Files | QDir::Hidden);
    std::printf("kill test: %d kills in %.0f s, %d files checked, %d faults\n"
                "  killed before the log line: %d, between log line and counter: %d, after the counter: %d "
                "(%d of them 1 s or more after the tap, in the print)\n"
                "  records in the log: %lld, numbers issued twice after a kill: %d, tickets printed: %lld "
                "(all in the log: %s), temporary counter files left by kills: %lld\n",
                made, elapsed.elapsed() / 1000.0, checked, faults, beforeLog, betweenLogAndCounter,
                afterCounter, inPrintWindow, static_cast<long long>(numbers->size()), repeats,
                static_cast<long long>(tickets.size()), ticketsInLog == tickets.size() ? "yes" : "no",
                static_cast<long long>(stray.size()));
    EXPECT_EQ(made, kills);
    EXPECT_EQ(faults, 0);
    // A run where the taps never got through would prove nothing.
    EXPECT_GE(afterCounter, kills / 3) << "too few answers were saved before the kill";
    EXPECT_GE(tickets.size(), kills / 10) << "too few tickets were printed before the kill";
}

} // namespace
