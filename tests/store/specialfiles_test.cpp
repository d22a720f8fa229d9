// Whatever stands at "numero.txt" or "datos.txt" instead of a regular file (a symlink planted by someone
// who may write the data folder, a FIFO, a device) is refused at once with the numbered failure that names
// the file and says what is there; nothing is followed, nothing blocks, and a link's target is untouched.

#include "store/counterfile.h"
#include "store/visitlog.h"
#include "testfolder.h"

#include <QFile>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using turnero::Failure;
using turnero::FailureCode;
using turnero::test::FixedClock;
using turnero::test::TestFolder;

namespace {

enum class Node { LinkToFile, DanglingLink, Fifo, Device };

turnero::test::SpecialNode kindOf(Node node)
{
    using turnero::test::SpecialNode;
    return node == Node::Fifo ? SpecialNode::Fifo : node == Node::Device ? SpecialNode::Device : SpecialNode::Link;
}

struct SpecialCase
{
    const char* name;
    const char* file;
    Node node;
    // The store call that meets the node, and the failure it must give.
    std::function<void(const QString& folder)> call;
    FailureCode failure;
    const char* says; // a piece of the description
};

void PrintTo(const SpecialCase& c, std::ostream* os)
{
    *os << c.name;
}

void loadCounter(const QString& folder)
{
    turnero::store::loadCounter(folder);
}

void appendVisit(const QString& folder)
{
    const FixedClock clock(QDateTime(QDate(2024, 3, 5), QTime(9, 5)));
    turnero::store::appendVisit(folder, clock, 7, turnero::record::Answer::Radio);
}

class SpecialFiles : public testing::TestWithParam<SpecialCase>
{
};

TEST_P(SpecialFiles, AreRefusedAtOnceNamingTheFile)
{
    const SpecialCase& c = GetParam();
    TestFolder folder;
    TestFolder elsewhere;
    if (c.node == Node::LinkToFile)
        elsewhere.write(QStringLiteral("target"), "5\r\n");
    const auto planted = turnero::test::plantSpecialNode(folder.file(QLatin1String(c.file)), kindOf(c.node),
                                                         elsewhere.file(QStringLiteral("target")));
    if (planted == turnero::test::Planted::NeedsRoot)
        GTEST_SKIP() << "creating a device node needs root";
    ASSERT_EQ(planted, turnero::test::Planted::Yes);

    // A FIFO or a device that blocked the call would hang the test: the alarm ends it instead.
    ::alarm(20);
    try {
        c.call(folder.path());
        ::alarm(0);
        FAIL() << "no failure";
    } catch (const Failure& f) {
        ::alarm(0);
        EXPECT_EQ(f.code(), c.failure) << f.message().toStdString();
        EXPECT_TRUE(f.description().contains(folder.file(QLatin1String(c.file)))) << f.message().toStdString();
        EXPECT_TRUE(f.description().contains(QString::fromUtf8(c.says))) << f.message().toStdString();
        EXPECT_FALSE(f.description().contains(QStringLiteral("carpeta"))) << f.message().toStdString();
    }
    if (c.node == Node::LinkToFile) {
        EXPECT_EQ(elsewhere.read(QStringLiteral("target")), "5\r\n");
    } else if (c.node == Node::DanglingLink) {
        EXPECT_FALSE(elsewhere.exists(QStringLiteral("target"))) << "the link was followed";
    }
}

const char* const kLink = "enlace simbólico";
const char* const kFifo = "FIFO";
const char* const kDevice = "dispositivo de caracteres";

INSTANTIATE_TEST_SUITE_P(
    Table, SpecialFiles,
    testing::Values(
        SpecialCase{"CounterLink", "numero.txt", Node::LinkToFile, loadCounter, FailureCode::FileNotFound, kLink},
        SpecialCase{"CounterDanglingLink", "numero.txt", Node::DanglingLink, loadCounter,
                    FailureCode::FileNotFound, kLink},
        SpecialCase{"CounterFifo", "numero.txt", Node::Fifo, loadCounter, FailureCode::FileNotFound, kFifo},
        SpecialCase{"CounterDevice", "numero.txt", Node::Device, loadCounter, FailureCode::FileNotFound,
                    kDevice},
        SpecialCase{"LogLink", "datos.txt", Node::LinkToFile, appendVisit, FailureCode::FileAccess, kLink},
        SpecialCase{"LogDanglingLink", "datos.txt", Node::DanglingLink, appendVisit, FailureCode::FileAccess,
                    kLink},
        SpecialCase{"LogFifo", "datos.txt", Node::Fifo, appendVisit, FailureCode::FileAccess, kFifo},
        SpecialCase{"LogDevice", "datos.txt", Node::Device, appendVisit, FailureCode::FileAccess, kDevice}),
    [](const testing::TestParamInfo<SpecialCase>& info) { return std::string(info.param.name); });

TEST(SaveCounter, ReplacesALinkAtTheCounterWithoutWritingItsTarget)
{
    TestFolder folder;
    TestFolder elsewhere;
    elsewhere.write(QStringLiteral("target"), "untouched");
    ASSERT_EQ(::symlink(QFile::encodeName(elsewhere.file(QStringLiteral("target"))).constData(),
                        QFile::encodeName(folder.file(QStringLiteral("numero.txt"))).constData()),
              0);
    turnero::store::saveCounter(folder.path(), 8);
    EXPECT_EQ(elsewhere.read(QStringLiteral("target")), "untouched");
    EXPECT_EQ(folder.read(QStringLiteral("numero.txt")), "8\r\n");
}

} // namespace
