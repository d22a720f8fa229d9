// The real kiosk at start and at its first answer when something is wrong around it: a symlink, a FIFO or
// a device at one of its files, a second kiosk on the same data folder, a data folder setting that cannot
// be used, no display or another platform asked for, plugins planted beside the executable or named by a
// qt.conf or the environment. Each gives its numbered Spanish message at once (on the failure screen when
// the operator must act on it), never a hang or Qt's abort.

#include "kioskrunner.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using turnero::test::kCounter;
using turnero::test::KioskRunner;
using turnero::test::kLog;
using turnero::test::kRadioPixels;
using turnero::test::OnTestDisplay;

namespace {

class KioskStart : public OnTestDisplay<>
{
};

using Node = turnero::test::SpecialNode;

struct NodeCase
{
    const char* name;
    const char* file;
    Node node;
    const char* error;
    const char* says;
};

void PrintTo(const NodeCase& c, std::ostream* os)
{
    *os << c.name;
}

class KioskFileNode : public OnTestDisplay<testing::TestWithParam<NodeCase>>
{
};

TEST_P(KioskFileNode, GivesTheNumberedMessageNamingTheFileAtOnce)
{
    const NodeCase& c = GetParam();
    KioskRunner kiosk;
    QTemporaryDir elsewhere;
    const QString target = elsewhere.filePath(QStringLiteral("target"));
    const QString file = QLatin1String(c.file);
    if (file != kCounter)
        kiosk.folder().write(kCounter, "5\r\n");
    const auto planted = turnero::test::plantSpecialNode(kiosk.folder().file(file), c.node, target);
    if (planted == turnero::test::Planted::NeedsRoot)
        GTEST_SKIP() << "creating a device node needs root";
    ASSERT_EQ(planted, turnero::test::Planted::Yes);

    kiosk.start();
    if (file != kCounter) {
        ASSERT_TRUE(kiosk.waitForScreen(QStringLiteral("Form3"), 20000))
            << kiosk.standardError().toStdString();
        kiosk.clickCentre(kRadioPixels);
    }
    ASSERT_TRUE(kiosk.waitForErrorBox(20000)) << kiosk.standardError().toStdString();
    EXPECT_FALSE(QFile::exists(target)) << "the link was followed";
    kiosk.dismissErrorBox();
    ASSERT_TRUE(kiosk.waitForExit(10000));
    EXPECT_EQ(kiosk.exitCode(), 1);
    // The journal's story: the start, the failure, the operator's acceptance.
    const QString err = kiosk.standardError();
    EXPECT_TRUE(err.contains(QStringLiteral("turnero: kiosco de turnos; carpeta de datos")))
        << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("turnero: %1: ").arg(QLatin1String(c.error))))
        << err.toStdString();
    EXPECT_TRUE(err.contains(kiosk.folder().file(file))) << err.toStdString();
    EXPECT_TRUE(err.contains(QString::fromUtf8(c.says))) << err.toStdString();
    EXPECT_FALSE(err.contains(QStringLiteral("carpeta,"))) << err.toStdString();
    EXPECT_TRUE(err.contains(
        QStringLiteral("turnero: el operador aceptó el %1").arg(QString::fromLatin1(c.error).toLower())))
        << err.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Table, KioskFileNode,
    testing::Values(NodeCase{"CounterLink", "numero.txt", Node::Link, "Error 53", "enlace simbólico"},
                    NodeCase{"CounterFifo", "numero.txt", Node::Fifo, "Error 53", "FIFO"},
                    NodeCase{"CounterDevice", "numero.txt", Node::Device, "Error 53", "dispositivo"},
                    NodeCase{"LogLink", "datos.txt", Node::Link, "Error 75", "enlace simbólico"},
                    NodeCase{"LogFifo", "datos.txt", Node::Fifo, "Error 75", "FIFO"},
                    NodeCase{"LogDevice", "datos.txt", Node::Device, "Error 75", "dispositivo"}),
    [](const testing::TestParamInfo<NodeCase>& info) { return std::string(info.param.name); });

// Two kiosks on one data folder would hand out the same numbers: the second ends at once, without a
// window over the first, and the first goes on issuing numbers into the shared folder.
TEST_F(KioskStart, SecondKioskOnTheSameDataFolderEndsAtOnceAndTheFirstKeepsWorking)
{
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    QFile counter(data.filePath(kCounter));
    ASSERT_TRUE(counter.open(QIODevice::WriteOnly));
    counter.write("41\r\n");
    counter.close();

    KioskRunner first;
    KioskRunner second;
    for (KioskRunner* kiosk : {&first, &second})
        kiosk->environment().insert(QStringLiteral("TURNERO_CARPETA_DATOS"), data.path());
    first.start();
    ASSERT_TRUE(first.waitForScreen(QStringLiteral("Form3"), 20000)) << first.standardError().toStdString();

    second.start();
    ASSERT_TRUE(second.waitForExit(15000)) << "the second kiosk kept running";
    EXPECT_EQ(second.exitCode(), 1);
    const QString err = second.standardError();
    EXPECT_TRUE(err.contains(QStringLiteral("Error 55"))) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("\"%1\"").arg(data.path()))) << err.toStdString();
    EXPECT_FALSE(first.waitForErrorBox(500)) << "a message covers the first kiosk";

    first.clickCentre(kRadioPixels);
    ASSERT_TRUE(first.waitForScreen(QStringLiteral("Form4"), 20000)) << first.standardError().toStdString();
    QFile log(data.filePath(kLog));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly)) << "the answer did not reach the data folder";
    EXPECT_TRUE(log.readAll().startsWith("42,")) << "the first kiosk's answer";
    EXPECT_FALSE(first.folder().exists(kLog)) << "the log went to the program folder";
    EXPECT_TRUE(first.running());
    first.waitForExit(300); // reads what the kiosk wrote so far
    EXPECT_TRUE(first.standardError().contains(QStringLiteral("carpeta de datos \"%1\"").arg(data.path())))
        << first.standardError().toStdString();
}

// A data folder setting that cannot be used is the operator's to see, on the failure screen like any other
// failure: the session would otherwise restart a kiosk that never shows anything. Kept as a screenshot on
// the smallest and the largest kiosk screen.
struct ScreenSize
{
    int width;
    int height;
};

void PrintTo(const ScreenSize& s, std::ostream* os)
{
    *os << s.width << "x" << s.height;
}

class KioskDataFolderSetting : public testing::TestWithParam<ScreenSize>
{
};

TEST_P(KioskDataFolderSetting, RelativeFolderIsShownOnTheFailureScreenUntilAccepted)
{
    const ScreenSize size = GetParam();
    turnero::test::XServer& server = turnero::test::XServer::ofSize(QSize(size.width, size.height));
    ASSERT_TRUE(server.running());
    KioskRunner kiosk(server);
    kiosk.folder().write(kCounter, "5\r\n");
    kiosk.environment().insert(QStringLiteral("TURNERO_CARPETA_DATOS"), QStringLiteral("datos"));
    kiosk.start();
    ASSERT_TRUE(kiosk.waitForErrorBox(20000)) << kiosk.standardError().toStdString();
    EXPECT_TRUE(kiosk.visibleScreens().isEmpty()) << "a screen of the kiosk came up behind the failure";
    EXPECT_FALSE(kiosk.waitForExit(1500)) << "the failure screen did not wait for the operator";
    const QString shots = QStringLiteral(TURNERO_SCREENSHOT_DIR);
    QDir().mkpath(shots);
    const QString shot =
        QStringLiteral("%1/carpeta-relativa-%2x%3.png").arg(shots).arg(size.width).arg(size.height);
    EXPECT_TRUE(turnero::test::screenshot(server.display(), shot));

    kiosk.dismissErrorBox();
    ASSERT_TRUE(kiosk.waitForExit(10000));
    EXPECT_EQ(kiosk.exitCode(), 1);
    const QString err = kiosk.standardError();
    EXPECT_TRUE(err.contains(QStringLiteral("turnero: Error 53: La carpeta de datos \"datos\" (variable "
                                            "TURNERO_CARPETA_DATOS) no es una ruta absoluta")))
        << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("turnero: el operador aceptó el error 53"))) << err.toStdString();
    EXPECT_FALSE(kiosk.folder().exists(QStringLiteral("datos"))) << "a relative folder was used";
    EXPECT_EQ(kiosk.folder().read(kCounter), QByteArray("5\r\n"));
}

// A site label the report would refuse (TURNERO_LOCAL) is shown at the start, naming the setting, and never
// reaches the log.
TEST(KioskSiteSetting, ALabelTheReportWouldRefuseIsShownAtStartNamingTheSetting)
{
    turnero::test::XServer& server = turnero::test::XServer::ofSize(QSize(800, 480));
    ASSERT_TRUE(server.running());
    KioskRunner kiosk(server);
    kiosk.environment().insert(QStringLiteral("TURNERO_LOCAL"), QStringLiteral("=SUMA(A1)"));
    kiosk.start();
    ASSERT_TRUE(kiosk.waitForErrorBox(20000)) << kiosk.standardError().toStdString();
    EXPECT_TRUE(kiosk.visibleScreens().isEmpty()) << "a screen of the kiosk came up behind the failure";
    const QString shots = QStringLiteral(TURNERO_SCREENSHOT_DIR);
    QDir().mkpath(shots);
    EXPECT_TRUE(
        turnero::test::screenshot(server.display(), shots + QStringLiteral("/local-invalido-800x480.png")));
    kiosk.dismissErrorBox();
    ASSERT_TRUE(kiosk.waitForExit(10000));
    EXPECT_EQ(kiosk.exitCode(), 1);
    EXPECT_TRUE(kiosk.standardError().contains(
        QStringLiteral("turnero: Error 13: El local «=SUMA(A1)» (TURNERO_LOCAL, en turnero.env) no sirve")))
        << kiosk.standardError().toStdString();
    EXPECT_FALSE(kiosk.folder().exists(kLog));
}

INSTANTIATE_TEST_SUITE_P(Sizes, KioskDataFolderSetting,
                         testing::Values(ScreenSize{800, 480}, ScreenSize{1920, 1080}),
                         [](const testing::TestParamInfo<ScreenSize>& info) {
                             return std::to_string(info.param.width) + "x" +
                                    std::to_string(info.param.height);
                         });

// The package ships Qt's X platform alone, and the kiosk uses it whatever the environment asks for: a
// Wayland session or another platform never makes Qt abort (status 134, in English). Without an X server
// the kiosk says so in a numbered line.
enum class X { Given, Unset, NoServer };

struct DisplayCase
{
    const char* name;
    const char* platform; // QT_QPA_PLATFORM, nullptr: unset
    bool waylandSession;  // WAYLAND_DISPLAY and XDG_SESSION_TYPE=wayland
    X display;
};

void PrintTo(const DisplayCase& c, std::ostream* os)
{
    *os << c.name;
}

class KioskDisplay : public testing::TestWithParam<DisplayCase>
{
};

TEST_P(KioskDisplay, UsesTheXDisplayOrEndsWithANumberedLine)
{
    const DisplayCase& c = GetParam();
    KioskRunner kiosk;
    kiosk.folder().write(kCounter, "5\r\n");
    QProcessEnvironment& environment = kiosk.environment();
    if (c.platform)
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QLatin1String(c.platform));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("XDG_SESSION_TYPE"));
    if (c.waylandSession) {
        environment.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-0"));
        environment.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
    }
    if (c.display == X::Unset)
        environment.remove(QStringLiteral("DISPLAY"));
    else if (c.display == X::NoServer)
        environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":4093"));
    kiosk.start();

    if (c.display == X::Given) {
        ASSERT_TRUE(kiosk.waitForScreen(QStringLiteral("Form3"), 20000))
            << kiosk.standardError().toStdString();
        kiosk.waitForExit(300); // reads what the kiosk wrote so far
        if (c.platform) {
            EXPECT_TRUE(
                kiosk.standardError().contains(QStringLiteral("turnero: aviso: no se usa QT_QPA_PLATFORM=%1;")
                                                   .arg(QLatin1String(c.platform))))
                << kiosk.standardError().toStdString();
        }
        return;
    }
    ASSERT_TRUE(kiosk.waitForExit(15000));
    EXPECT_EQ(kiosk.exitCode(), 1) << "not a normal exit with status 1 (Qt's abort is a signal)";
    const QString err = kiosk.standardError();
    EXPECT_TRUE(err.contains(QStringLiteral("turnero: Error 480: No"))) << err.toStdString();
    EXPECT_FALSE(err.contains(QStringLiteral("could not connect"))) << err.toStdString();
    EXPECT_FALSE(err.contains(QStringLiteral("platform plugin"))) << err.toStdString();
}

// The kiosk PC's Xorg runs without -noreset: when the last client leaves (a kiosk that crashed or was
// accepted out), the server resets, and the next kiosk starts against a server in the middle of its reset.
// Its display check must neither be that last client itself nor give up on a server that takes clients
// again a moment later: every start comes up, none ends in Qt's abort (signal 6).
TEST(KioskOnAResettingServer, StartsEveryTimeAndNeverAborts)
{
    turnero::test::XServer& server = turnero::test::XServer::resetting();
    ASSERT_TRUE(server.running());
    // About one start in fifteen aborted before; the abort comes within the first few hundred ms.
    constexpr int kStarts = 80;
    int aborted = 0;
    int gaveUp = 0;
    for (int start = 0; start < kStarts; ++start) {
        KioskRunner kiosk(server);
        kiosk.folder().write(kCounter, "5\r\n");
        // Nothing to print on: the kiosk stays up on its failure screen, an X client like the survey.
        kiosk.environment().insert(QStringLiteral("CUPS_SERVER"), kiosk.folder().file(QStringLiteral("no-cups.sock")));
        kiosk.start();
        // No xdotool meanwhile: another client would keep the server from resetting.
        if (kiosk.waitForExit(400)) {
            const QString err = kiosk.standardError();
            if (kiosk.exitCode() == 1 && err.contains(QStringLiteral("Error 480")))
                ++gaveUp;
            else
                ++aborted;
            ADD_FAILURE() << "start " << start << " ended with " << kiosk.exitCode() << ": " << err.toStdString();
        }
        // Leaving the scope kills the kiosk, the server's last client: it resets now.
    }
    EXPECT_EQ(aborted, 0);
    EXPECT_EQ(gaveUp, 0);
}

INSTANTIATE_TEST_SUITE_P(Table, KioskDisplay,
                         testing::Values(DisplayCase{"Unset", nullptr, false, X::Unset},
                                         DisplayCase{"NoServer", nullptr, false, X::NoServer},
                                         DisplayCase{"WaylandSession", nullptr, true, X::Given},
                                         DisplayCase{"WaylandSessionWithoutX", nullptr, true, X::Unset},
                                         DisplayCase{"Wayland", "wayland", true, X::Given},
                                         DisplayCase{"WaylandWithoutX", "wayland", true, X::Unset},
                                         DisplayCase{"Eglfs", "eglfs", false, X::Given},
                                         DisplayCase{"EglfsNoServer", "eglfs", false, X::NoServer},
                                         DisplayCase{"Offscreen", "offscreen", false, X::Given},
                                         DisplayCase{"WaylandThenX", "wayland;xcb", false, X::Given},
                                         DisplayCase{"Unknown", "nada", false, X::Given}),
                         [](const testing::TestParamInfo<DisplayCase>& info) {
                             return std::string(info.param.name);
                         });

// Qt loads plugins from its own folder alone: not from plugins/ folders beside the executable, nor from a
// folder that a qt.conf there or an environment variable names. With QT_DEBUG_PLUGINS Qt says which
// folders it searched.
struct PluginCase
{
    const char* name;
    const char* variable;   // set to the planted folder (its platforms/ for the platform plugin path)
    const char* configFile; // written beside the executable, naming the planted folder
};

void PrintTo(const PluginCase& c, std::ostream* os)
{
    *os << c.name;
}

class KioskPlugins : public testing::TestWithParam<PluginCase>
{
};

TEST_P(KioskPlugins, AreSearchedOnlyInQtsOwnFolder)
{
    const PluginCase& c = GetParam();
    KioskRunner kiosk;
    kiosk.folder().write(kCounter, "5\r\n");
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    // Beside the executable, and in a folder of its own that the settings below name.
    for (const QString& folder : {kiosk.folder().path(), elsewhere.path()}) {
        ASSERT_TRUE(QDir(folder).mkpath(QStringLiteral("platforms")));
        QFile plugin(folder + QStringLiteral("/platforms/libqxcb.so"));
        ASSERT_TRUE(plugin.open(QIODevice::WriteOnly));
        plugin.write("not a plugin");
    }
    kiosk.environment().insert(QStringLiteral("QT_DEBUG_PLUGINS"), QStringLiteral("1"));
    kiosk.environment().remove(QStringLiteral("QT_PLUGIN_PATH"));
    kiosk.environment().remove(QStringLiteral("QT_QPA_PLATFORM_PLUGIN_PATH"));
    if (c.variable) {
        const QString variable = QLatin1String(c.variable);
        kiosk.environment().insert(variable, variable == QLatin1String("QT_QPA_PLATFORM_PLUGIN_PATH")
                                                 ? elsewhere.filePath(QStringLiteral("platforms"))
                                                 : elsewhere.path());
    }
    if (c.configFile)
        kiosk.folder().write(
            QLatin1String(c.configFile),
            QStringLiteral("[Paths]\nPrefix=%1\nPlugins=%1\n").arg(elsewhere.path()).toUtf8());
    kiosk.start();
    ASSERT_TRUE(kiosk.waitForScreen(QStringLiteral("Form3"), 20000)) << kiosk.standardError().toStdString();
    kiosk.waitForExit(500); // reads what the kiosk wrote so far
    const QString err = kiosk.standardError();
    EXPECT_TRUE(err.contains(QStringLiteral("checking directory path"))) << "QT_DEBUG_PLUGINS said nothing";
    for (const QString& folder : {kiosk.folder().path(), elsewhere.path()})
        EXPECT_FALSE(err.contains(QLatin1Char('"') + folder + QLatin1Char('/'))) << err.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Table, KioskPlugins,
    testing::Values(PluginCase{"BesideTheExecutable", nullptr, nullptr},
                    PluginCase{"QtConf", nullptr, "qt.conf"}, PluginCase{"Qt6Conf", nullptr, "qt6.conf"},
                    PluginCase{"PluginPath", "QT_PLUGIN_PATH", nullptr},
                    PluginCase{"PlatformPluginPath", "QT_QPA_PLATFORM_PLUGIN_PATH", nullptr}),
    [](const testing::TestParamInfo<PluginCase>& info) { return std::string(info.param.name); });

} // namespace
