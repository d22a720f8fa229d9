// The real kiosk at start and at its first answer when something is wrong around it: a symlink, a FIFO or
// a device at one of its files, a second kiosk on the same data folder, no display, a plugin planted
// beside the executable. Each gives its numbered Spanish line at once, never a hang or Qt's abort.

#include "kioskrunner.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using turnero::test::KioskRunner;
using turnero::test::kRadioPixels;

namespace {

const QString kCounter = QStringLiteral("numero.txt");
const QString kLog = QStringLiteral("datos.txt");

class KioskStart : public testing::Test
{
protected:
    void SetUp() override
    {
        if (!turnero::test::XServer::instance().running())
            GTEST_FAIL() << "no X server for the end-to-end tests";
    }
};

enum class Node { Link, Fifo, Device };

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

class KioskFileNode : public testing::TestWithParam<NodeCase>
{
protected:
    void SetUp() override
    {
        if (!turnero::test::XServer::instance().running())
            GTEST_FAIL() << "no X server for the end-to-end tests";
    }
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
    const QByteArray path = QFile::encodeName(kiosk.folder().file(file));
    switch (c.node) {
    case Node::Link:
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), path.constData()), 0);
        break;
    case Node::Fifo:
        ASSERT_EQ(::mkfifo(path.constData(), 0644), 0);
        break;
    case Node::Device:
        if (::mknod(path.constData(), S_IFCHR | 0666, makedev(1, 3)) != 0)
            GTEST_SKIP() << "creating a device node needs root";
        break;
    }

    kiosk.start();
    if (file != kCounter) {
        ASSERT_TRUE(kiosk.waitForScreen(QStringLiteral("Form3"), 20000)) << kiosk.standardError().toStdString();
        kiosk.clickCentre(kRadioPixels);
    }
    ASSERT_TRUE(kiosk.waitForErrorBox(20000)) << kiosk.standardError().toStdString();
    EXPECT_FALSE(QFile::exists(target)) << "the link was followed";
    kiosk.dismissErrorBox();
    ASSERT_TRUE(kiosk.waitForExit(10000));
    EXPECT_EQ(kiosk.exitCode(), 1);
    // The journal's story: the start, the failure, the operator's acceptance.
    const QString err = kiosk.standardError();
    EXPECT_TRUE(err.contains(QStringLiteral("turnero: kiosco de turnos; carpeta de datos"))) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("turnero: %1: ").arg(QLatin1String(c.error)))) << err.toStdString();
    EXPECT_TRUE(err.contains(kiosk.folder().file(file))) << err.toStdString();
    EXPECT_TRUE(err.contains(QString::fromUtf8(c.says))) << err.toStdString();
    EXPECT_FALSE(err.contains(QStringLiteral("carpeta,"))) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("turnero: el operador aceptó el %1").arg(QString::fromLatin1(c.error).toLower())))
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

TEST_F(KioskStart, RelativeDataFolderIsRefused)
{
    KioskRunner kiosk;
    kiosk.folder().write(kCounter, "5\r\n");
    kiosk.environment().insert(QStringLiteral("TURNERO_CARPETA_DATOS"), QStringLiteral("datos"));
    kiosk.start();
    ASSERT_TRUE(kiosk.waitForExit(15000));
    EXPECT_EQ(kiosk.exitCode(), 1);
    EXPECT_TRUE(kiosk.standardError().contains(QStringLiteral("Error 53: La carpeta de datos \"datos\"")))
        << kiosk.standardError().toStdString();
}

struct DisplayCase
{
    const char* name;
    const char* display; // nullptr: no DISPLAY at all
};

void PrintTo(const DisplayCase& c, std::ostream* os)
{
    *os << c.name;
}

class KioskWithoutDisplay : public testing::TestWithParam<DisplayCase>
{
};

TEST_P(KioskWithoutDisplay, EndsWithANumberedLineInsteadOfQtsAbort)
{
    KioskRunner kiosk;
    kiosk.folder().write(kCounter, "5\r\n");
    kiosk.environment().remove(QStringLiteral("WAYLAND_DISPLAY"));
    if (GetParam().display)
        kiosk.environment().insert(QStringLiteral("DISPLAY"), QLatin1String(GetParam().display));
    else
        kiosk.environment().remove(QStringLiteral("DISPLAY"));
    kiosk.start();
    ASSERT_TRUE(kiosk.waitForExit(15000));
    EXPECT_EQ(kiosk.exitCode(), 1) << "not a normal exit with status 1 (Qt's abort is a signal)";
    const QString err = kiosk.standardError();
    EXPECT_TRUE(err.contains(QStringLiteral("turnero: Error 480: No"))) << err.toStdString();
    EXPECT_FALSE(err.contains(QStringLiteral("could not connect"))) << err.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Table, KioskWithoutDisplay,
                         testing::Values(DisplayCase{"Unset", nullptr}, DisplayCase{"NoServer", ":4093"}),
                         [](const testing::TestParamInfo<DisplayCase>& info) { return std::string(info.param.name); });

// Qt searches plugins/ folders beside the executable unless told not to; with QT_DEBUG_PLUGINS it says
// which folders it searched.
TEST_F(KioskStart, NoPluginIsSearchedBesideTheExecutable)
{
    KioskRunner kiosk;
    kiosk.folder().write(kCounter, "5\r\n");
    QDir(kiosk.folder().path()).mkpath(QStringLiteral("platforms"));
    kiosk.folder().write(QStringLiteral("platforms/libqxcb.so"), "not a plugin");
    kiosk.environment().insert(QStringLiteral("QT_DEBUG_PLUGINS"), QStringLiteral("1"));
    kiosk.environment().insert(QStringLiteral("QT_PLUGIN_PATH"), kiosk.folder().path());
    kiosk.start();
    ASSERT_TRUE(kiosk.waitForScreen(QStringLiteral("Form3"), 20000)) << kiosk.standardError().toStdString();
    kiosk.waitForExit(500); // reads what the kiosk wrote so far
    const QString err = kiosk.standardError();
    EXPECT_TRUE(err.contains(QStringLiteral("checking directory path"))) << "QT_DEBUG_PLUGINS said nothing";
    EXPECT_FALSE(err.contains(kiosk.folder().path() + QStringLiteral("/platforms"))) << err.toStdString();
}

} // namespace
