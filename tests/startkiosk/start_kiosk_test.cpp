// scripts/start-kiosk (the last step of scripts/run-kiosk) on a machine with no print server: CUPS_SERVER
// names a socket where nothing listens. The script starts a print server of its own with a queue on the
// 80 mm model and the freshly built filter, the real kiosk runs on the test display, a customer taps
// "Radio", and the ticket appears in BUILD/tickets as a picture that holds the logged number. The server
// ends with the kiosk, also when the script is killed outright, and the next run clears what is left.
// On a machine whose default printer can print (the tests' private cupsd plays the machine's), the kiosk
// prints there as it always did.

#include "kioskrunner.h"
#include "privatecupsd.h"
#include "ticketreference.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>

using namespace turnero::test;

namespace {

// The tests' private cupsd plays the machine's own CUPS where a test gives the machine a printer.
// The first program that these tests need and the machine lacks, or nothing.
const char* missingProgram()
{
    for (const char* program : {"cupsd", "setpriv", "flock", "pdftoppm", "xdotool"}) {
        if (QStandardPaths::findExecutable(QLatin1String(program),
                                           {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin"),
                                            QStringLiteral("/sbin"), QStringLiteral("/bin")})
                .isEmpty())
            return program;
    }
    return nullptr;
}

// Without cupsd every test is skipped, saying so, rather than failing here.
class CupsEnvironment : public testing::Environment
{
public:
    void SetUp() override
    {
        if (!missingProgram())
            ASSERT_TRUE(CupsForTests::setUp());
    }
    void TearDown() override { CupsForTests::tearDown(); }
};

const testing::Environment* const kCups = testing::AddGlobalTestEnvironment(new CupsEnvironment);

const QString kBuild = QStringLiteral(TURNERO_BUILD_DIR);
const QString kServers = kBuild + QStringLiteral("/cupsd");
const QString kTickets = kBuild + QStringLiteral("/tickets");

QStringList ticketPictures()
{
    return QDir(kTickets).entryList({QStringLiteral("ticket-*.png")}, QDir::Files, QDir::Name);
}

QString readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The pid of the cupsd that a server folder's run started, or 0.
pid_t cupsdOf(const QString& server)
{
    return pid_t(readFile(server + QStringLiteral("/runtime/cupsd.pid")).trimmed().toInt());
}

// Running, not a zombie that nobody has reaped yet (the server's parent, the script, may be gone).
bool alive(pid_t pid)
{
    if (pid <= 0)
        return false;
    const QString stat = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
    const qsizetype state = stat.lastIndexOf(QLatin1Char(')')) + 2;
    return !stat.isEmpty() && state < stat.size() && stat.at(state) != QLatin1Char('Z');
}

class StartKiosk : public OnTestDisplay<>
{
protected:
    void SetUp() override
    {
        if (const char* program = missingProgram())
            GTEST_SKIP() << "needs " << program << " (scripts/install-deps test installs it)";
        OnTestDisplay<>::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(m_dir.isValid());
        QDir().mkpath(data());
        QFile counter(data() + QStringLiteral("/numero.txt"));
        ASSERT_TRUE(counter.open(QIODevice::WriteOnly));
        counter.write("41\r\n");
    }

    void TearDown() override
    {
        if (m_script.state() != QProcess::NotRunning) {
            m_script.terminate();
            m_script.waitForFinished(30000);
        }
        for (const QString& name : ticketPictures()) {
            if (!m_ticketsBefore.contains(name))
                QFile::remove(kTickets + QLatin1Char('/') + name);
        }
    }

    QString data() const { return m_dir.filePath(QStringLiteral("data")); }

    // Starts the script as a newcomer would on a machine whose CUPS does not answer, or whose default
    // printer is `queue` on the tests' private cupsd, and waits for the survey.
    void start(const QString& queue = {})
    {
        m_ticketsBefore = ticketPictures();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), XServer::instance().display());
        environment.insert(QStringLiteral("TURNERO_CARPETA_DATOS"), data());
        if (queue.isEmpty()) {
            environment.insert(QStringLiteral("CUPS_SERVER"),
                               m_dir.filePath(QStringLiteral("nowhere/cups.sock")));
            environment.insert(QStringLiteral("CUPS_SERVERROOT"), m_dir.path());
            environment.remove(QStringLiteral("LPDEST"));
            environment.remove(QStringLiteral("PRINTER"));
        } else {
            CupsForTests::useIn(environment, queue);
        }
        environment.remove(QStringLiteral("QT_QPA_PLATFORM")); // this program's own, not the kiosk's
        m_script.setProcessEnvironment(environment);
        // To a file: nothing here reads the pipes while the script runs.
        m_script.setProcessChannelMode(QProcess::MergedChannels);
        m_script.setStandardOutputFile(m_dir.filePath(QStringLiteral("script.log")), QIODevice::Append);
        m_script.start(QStringLiteral(TURNERO_SOURCE_DIR "/scripts/start-kiosk"), {kBuild});
        ASSERT_TRUE(m_script.waitForStarted(5000));
        ASSERT_TRUE(waitUntil([] { return survey(); }, 45000))
            << "no survey; the script says: " << output().toStdString();
    }

    static bool survey()
    {
        const auto ids = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                  QStringLiteral("--name"), QStringLiteral("^turnero - Form3$")});
        return ids && !ids->trimmed().isEmpty();
    }

    QString server() const { return kServers + QStringLiteral("/run.%1").arg(m_script.processId()); }

    QString output() const { return readFile(m_dir.filePath(QStringLiteral("script.log"))); }

    QTemporaryDir m_dir;
    QProcess m_script;
    QStringList m_ticketsBefore;
};

// A tap gives its line and its ticket, the terminal says where the tickets go, and the server ends with
// the script.
TEST_F(StartKiosk, WithoutCupsTheTicketIsAPictureInTheBuild)
{
    start();
    if (HasFatalFailure())
        return;
    const pid_t cupsd = cupsdOf(server());
    EXPECT_TRUE(alive(cupsd)) << server().toStdString();
    EXPECT_TRUE(output().contains(QStringLiteral("CUPS no contesta"))) << output().toStdString();
    EXPECT_TRUE(output().contains(QStringLiteral("cada ticket queda como imagen en %1/").arg(kTickets)))
        << output().toStdString();

    const QSize size = XServer::instance().size();
    ASSERT_TRUE(
        xdotool({QStringLiteral("mousemove"), QString::number(onDisplay(kRadioPixels, size).center().x()),
                 QString::number(onDisplay(kRadioPixels, size).center().y()), QStringLiteral("click"),
                 QStringLiteral("1")}));
    const QString log = data() + QStringLiteral("/datos.txt");
    ASSERT_TRUE(waitUntil([&] { return readFile(log).contains(QStringLiteral("\r\n")); }, 10000));
    EXPECT_TRUE(readFile(log).startsWith(QStringLiteral("42,"))) << readFile(log).toStdString();
    EXPECT_TRUE(readFile(log).contains(QStringLiteral(",Radio,"))) << readFile(log).toStdString();

    QStringList fresh;
    const bool printed = waitUntil(
        [&] {
            fresh.clear();
            for (const QString& name : ticketPictures()) {
                if (!m_ticketsBefore.contains(name))
                    fresh << name;
            }
            return !fresh.isEmpty();
        },
        30000);
    ASSERT_TRUE(printed) << "no ticket in " << kTickets.toStdString() << "; server log: "
                         << readFile(server() + QStringLiteral("/runtime/log/error_log")).toStdString();
    ASSERT_EQ(fresh.size(), 1) << fresh.join(QLatin1Char(' ')).toStdString();
    const QImage picture(kTickets + QLatin1Char('/') + fresh.first());
    ASSERT_FALSE(picture.isNull()) << fresh.first().toStdString() << " is not a picture";
    EXPECT_EQ(picture.width(), 576); // the 80 mm model's head

    // It is the ticket of number 42: the same as that ticket's PDF, and clearly closer to it than to the
    // tickets of its neighbours, whose last digit alone differs; all made for the server's own queue.
    qputenv("CUPS_SERVER", QFile::encodeName(server() + QStringLiteral("/runtime/cups.sock")));
    qputenv("CUPS_SERVERROOT", QFile::encodeName(m_dir.path()));
    const QImage logo(QStringLiteral(TURNERO_SOURCE_DIR "/assets/logo.jpg"));
    const auto differenceTo = [&](const char* number) {
        QTemporaryDir folder;
        return compareCells(
            picture, referenceTicket(QStringLiteral("tickets"), QLatin1String(number), logo, folder.path()));
    };
    const CellDifference toOurs = differenceTo("42");
    EXPECT_LT(toOurs.share(), 0.02) << toOurs.different << " of " << toOurs.cells << " cells differ";
    for (const char* neighbour : {"41", "43"}) {
        const CellDifference toNeighbour = differenceTo(neighbour);
        EXPECT_GT(toNeighbour.different, 2 * toOurs.different + 5)
            << "cells that differ from 42: " << toOurs.different << ", from " << neighbour << ": "
            << toNeighbour.different;
    }

    m_script.terminate();
    ASSERT_TRUE(m_script.waitForFinished(30000));
    EXPECT_FALSE(survey());
    EXPECT_FALSE(alive(cupsd));
    EXPECT_FALSE(QFileInfo::exists(server()));
}

// Killed outright, the script cannot clean up: the kiosk and the server still end (parent-death signal),
// and the next run removes the folder left behind before it starts its own server.
TEST_F(StartKiosk, AKilledRunLeavesNothingRunningAndTheNextClearsItsFolder)
{
    start();
    if (HasFatalFailure())
        return;
    const QString killed = server();
    const pid_t cupsd = cupsdOf(killed);
    ASSERT_TRUE(alive(cupsd));
    ::kill(pid_t(m_script.processId()), SIGKILL);
    ASSERT_TRUE(m_script.waitForFinished(5000));
    EXPECT_TRUE(waitUntil([&] { return !alive(cupsd) && !survey(); }, 15000))
        << "cupsd " << (alive(cupsd) ? "still runs" : "ended") << ", survey "
        << (survey() ? "still shown" : "gone");
    EXPECT_TRUE(QFileInfo::exists(killed));

    start();
    if (HasFatalFailure())
        return;
    EXPECT_FALSE(QFileInfo::exists(killed));
    EXPECT_TRUE(alive(cupsdOf(server())));
}

struct PrinterRow
{
    const char* name;
    const char* change; // what the machine's default printer went through: a CUPS command, or nothing
    const char* why;    // what the script says then, or nothing when the kiosk prints there
};

void PrintTo(const PrinterRow& row, std::ostream* out)
{
    *out << row.name;
}

class StartKioskOnAPrinter : public StartKiosk, public testing::WithParamInterface<PrinterRow>
{
protected:
    void TearDown() override
    {
        StartKiosk::TearDown();
        run(QStringLiteral("lpadmin"), {QStringLiteral("-x"), kQueue});
    }
    static inline const QString kQueue = QStringLiteral("machines");
};

// A default printer that can print is the kiosk's, as it always was; one that cannot gets the script's
// own server in its place, and the script says why.
TEST_P(StartKioskOnAPrinter, OnlyAPrinterThatCannotPrintGetsTheOwnServer)
{
    const PrinterRow row = GetParam();
    CupsForTests::makeQueue(kQueue, QStringLiteral("capture"), QStringLiteral("raw"));
    if (HasFatalFailure())
        return;
    if (*row.change)
        mustRun(QLatin1String(row.change), {kQueue});
    start(kQueue);
    if (HasFatalFailure())
        return;
    if (!*row.why) {
        EXPECT_FALSE(QFileInfo::exists(server())) << output().toStdString();
        EXPECT_FALSE(output().contains(QStringLiteral("servidor de impresión propio")))
            << output().toStdString();
        const QSize size = XServer::instance().size();
        const QPoint radio = onDisplay(kRadioPixels, size).center();
        ASSERT_TRUE(xdotool({QStringLiteral("mousemove"), QString::number(radio.x()),
                             QString::number(radio.y()), QStringLiteral("click"), QStringLiteral("1")}));
        EXPECT_TRUE(waitUntil(
            [] {
                return !QDir(CupsForTests::queueFolder(kQueue))
                            .entryList({QStringLiteral("job-*.pdf")})
                            .isEmpty();
            },
            20000))
            << "no job on the machine's printer";
    } else {
        EXPECT_TRUE(alive(cupsdOf(server()))) << output().toStdString();
        EXPECT_TRUE(output().contains(QString::fromUtf8(row.why))) << output().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, StartKioskOnAPrinter,
    testing::Values(PrinterRow{"ready", "", ""},
                    PrinterRow{"stopped", "cupsdisable", "«machines» está detenida"},
                    PrinterRow{"rejecting", "cupsreject", "«machines» no acepta trabajos"}),
    [](const testing::TestParamInfo<PrinterRow>& info) { return std::string(info.param.name); });

} // namespace
