// A full, read-only or broken program folder: every answer ends in the fatal file message (Error 75
// naming the file), and each of the two files holds either what it held before or its complete new
// content, so the next start continues without a gap or a torn line. Through the real binary, on a small
// tmpfs that the test fills up (or, without root, with the file size limit standing in for a full disk).

#include "kioskrunner.h"
#include "privatemount.h"
#include "store/counterfile.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <optional>
#include <sys/statvfs.h>
#include <unistd.h>

using turnero::test::kCounter;
using turnero::test::KioskRunner;
using turnero::test::kLog;
using turnero::test::kRadioPixels;
using turnero::test::TmpfsMount;

namespace {

// A well-formed log of exactly `size` bytes: records of 31 to 42 bytes, so that its end can be put at a
// chosen place in a memory page of the tmpfs.
QByteArray logOfSize(qsizetype size)
{
    const auto reachable = [](qsizetype n) {
        for (qsizetype k = 0; 31 * k <= n; ++k) {
            if (n <= 42 * k)
                return true;
        }
        return n == 0;
    };
    struct Label
    {
        int extra;
        const char* text;
    };
    const Label labels[] = {{8, "Recomendacion"}, {4, "Instagram"}, {3, "Facebook"}, {0, "Local"}};
    QByteArray log;
    int number = 10;
    while (log.size() < size) {
        const qsizetype left = size - log.size();
        int length = 42;
        while (!reachable(left - length))
            --length;
        // "NN,5/3/2019,9:00,Local,Zorodu\r\n" is 31 bytes; a longer label and two-digit day, month and
        // hour make up the rest.
        int extra = length - 31;
        const Label* label = labels;
        while (label->extra > extra)
            ++label;
        extra -= label->extra;
        const QByteArray record = QStringLiteral("%1,%2/%3/2019,%4:00,%5,Zorodu\r\n")
                                      .arg(number)
                                      .arg(extra >= 1 ? 15 : 5)
                                      .arg(extra >= 2 ? 11 : 3)
                                      .arg(extra >= 3 ? 13 : 9)
                                      .arg(QLatin1String(label->text))
                                      .toLatin1();
        Q_ASSERT(record.size() == length);
        log += record;
        number = number == 99 ? 10 : number + 1;
    }
    return log;
}

enum class Trouble {
    FullRecordCrossesPage, // the record's first bytes fit in the log's last page, the rest does not
    FullNoRoomForRecord,
    FullNoRoomForCounter, // the record fits in the log's last page; the counter's new file does not
    NoFreeInodes,         // the counter's new file cannot even be created
    ReadOnly,
    LogIsFolder,
};

struct DiskCase
{
    const char* name;
    Trouble trouble;
    const char* failingFile;
    bool recordWritten;
};

void PrintTo(const DiskCase& c, std::ostream* os)
{
    *os << c.name;
}

class BadDisk : public turnero::test::OnTestDisplay<testing::TestWithParam<DiskCase>>
{
protected:
    // The executable and its pictures, again, on the mounted file system.
    void copyProgram()
    {
        const QDir built(QStringLiteral(TURNERO_BUILD_PROGRAM_DIR));
        for (const QString& name :
             built.entryList({QStringLiteral("turnero"), QStringLiteral("*.jpg")}, QDir::Files)) {
            const QString target = kiosk.folder().file(name);
            ASSERT_TRUE(QFile::copy(built.filePath(name), target)) << name.toStdString();
            QFile::setPermissions(target, QFile::permissions(built.filePath(name)));
        }
    }

    qint64 programBytes() const
    {
        qint64 total = 0;
        const QDir built(QStringLiteral(TURNERO_BUILD_PROGRAM_DIR));
        for (const QFileInfo& info :
             built.entryInfoList({QStringLiteral("turnero"), QStringLiteral("*.jpg")}, QDir::Files))
            total += info.size();
        return total;
    }

    QStringList strayFiles()
    {
        return QDir(kiosk.folder().path())
            .entryList({QStringLiteral(".numero.txt*"), QStringLiteral(".datos.txt*")},
                       QDir::Files | QDir::Hidden);
    }

    KioskRunner kiosk;
    std::optional<TmpfsMount> mount;
};

TEST_P(BadDisk, AnswerEndsInFileErrorAndNeitherFileIsTorn)
{
    const DiskCase& c = GetParam();
    const qsizetype page = ::sysconf(_SC_PAGESIZE);
    std::optional<turnero::test::FileSizeLimit> sizeLimit;

    QByteArray log = "41,5/3/2019,9:00,Radio,Zorodu\r\n";
    switch (c.trouble) {
    case Trouble::FullRecordCrossesPage:
        log = logOfSize(2 * page - 10);
        break;
    case Trouble::FullNoRoomForRecord:
        log = logOfSize(2 * page);
        break;
    case Trouble::FullNoRoomForCounter:
    case Trouble::NoFreeInodes:
        log = logOfSize(2 * page - 100);
        break;
    default:
        break;
    }

    if (c.trouble != Trouble::LogIsFolder) {
        if (turnero::test::havePrivateMounts()) {
            const qint64 inodes = c.trouble == Trouble::NoFreeInodes ? 32 : 0;
            mount.emplace(kiosk.folder().path(), (programBytes() / page + 64) * page, inodes);
            ASSERT_TRUE(mount->mounted()) << mount->error().toStdString();
            copyProgram();
        } else if (c.trouble == Trouble::FullRecordCrossesPage || c.trouble == Trouble::FullNoRoomForRecord) {
            // Without root the file size limit, inherited by the kiosk, stands in for the full disk.
        } else {
            GTEST_SKIP() << "a full, read-only or inode-less folder needs a private tmpfs, and there is no "
                            "private mount namespace: "
                         << turnero::test::privateMountProblem().toStdString();
        }
    }

    kiosk.folder().write(kCounter, "41\r\n");
    if (c.trouble == Trouble::LogIsFolder)
        ASSERT_TRUE(QDir(kiosk.folder().path()).mkdir(kLog));
    else
        kiosk.folder().write(kLog, log);
    if (c.trouble != Trouble::LogIsFolder) {
        ASSERT_EQ(kiosk.folder().read(kLog).size(), log.size());
    }

    switch (c.trouble) {
    case Trouble::FullRecordCrossesPage:
    case Trouble::FullNoRoomForRecord:
    case Trouble::FullNoRoomForCounter:
        if (mount) {
            ASSERT_GT(turnero::test::fillFileSystem(kiosk.folder().path(), QStringLiteral("relleno")), 0);
            struct statvfs fs
            {
            };
            ASSERT_EQ(::statvfs(QFile::encodeName(kiosk.folder().path()).constData(), &fs), 0);
            ASSERT_EQ(fs.f_bavail, 0u) << "the tmpfs is not full";
        } else
            sizeLimit.emplace(
                static_cast<rlim_t>(log.size() + (c.trouble == Trouble::FullRecordCrossesPage ? 10 : 0)));
        break;
    case Trouble::NoFreeInodes: {
        for (int i = 0; i < 64; ++i) {
            QFile f(kiosk.folder().file(QStringLiteral("vacio%1").arg(i)));
            if (!f.open(QIODevice::WriteOnly))
                break;
        }
        QFile one_more(kiosk.folder().file(QStringLiteral("uno-mas")));
        ASSERT_FALSE(one_more.open(QIODevice::WriteOnly)) << "the tmpfs still has inodes";
        break;
    }
    case Trouble::ReadOnly:
        ASSERT_TRUE(mount->remountReadOnly());
        break;
    case Trouble::LogIsFolder:
        break;
    }

    kiosk.start();
    sizeLimit.reset();
    ASSERT_TRUE(kiosk.waitForScreen(QStringLiteral("Form3"))) << kiosk.standardError().toStdString();
    kiosk.click(kRadioPixels.center());
    ASSERT_TRUE(kiosk.waitForErrorBox()) << kiosk.standardError().toStdString();

    // What the files hold while the message is up is what the next start finds.
    EXPECT_EQ(kiosk.folder().read(kCounter), QByteArray("41\r\n"));
    if (c.trouble != Trouble::LogIsFolder) {
        const QByteArray after = kiosk.folder().read(kLog);
        if (c.recordWritten) {
            ASSERT_TRUE(after.startsWith(log)) << "the log's old lines changed";
            const QRegularExpression record(
                QStringLiteral("^42,\\d{1,2}/\\d{1,2}/\\d{4},\\d{1,2}:\\d\\d,Radio,Zorodu\r\n$"));
            EXPECT_TRUE(record.match(QString::fromLatin1(after.mid(log.size()))).hasMatch())
                << "new bytes: " << after.mid(log.size()).toStdString();
        } else {
            EXPECT_EQ(after.size(), log.size());
            EXPECT_TRUE(after == log) << "the log changed";
        }
    }
    EXPECT_EQ(strayFiles(), QStringList()) << "temporary files left in the program folder";
    EXPECT_EQ(turnero::store::loadCounter(kiosk.folder().path()), 41) << "the next start must issue 42 again";

    kiosk.dismissErrorBox();
    ASSERT_TRUE(kiosk.waitForExit());
    EXPECT_NE(kiosk.exitCode(), 0);
    const QString err = kiosk.standardError();
    EXPECT_TRUE(err.contains(QStringLiteral("Error 75"))) << err.toStdString();
    EXPECT_TRUE(err.contains(kiosk.folder().file(QLatin1String(c.failingFile)))) << err.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Folder, BadDisk,
    testing::Values(DiskCase{"full_record_crosses_page", Trouble::FullRecordCrossesPage, "datos.txt", false},
                    DiskCase{"full_no_room_for_record", Trouble::FullNoRoomForRecord, "datos.txt", false},
                    DiskCase{"full_no_room_for_counter", Trouble::FullNoRoomForCounter, "numero.txt", true},
                    DiskCase{"no_free_inodes", Trouble::NoFreeInodes, "numero.txt", true},
                    DiskCase{"read_only", Trouble::ReadOnly, "datos.txt", false},
                    DiskCase{"log_is_a_folder", Trouble::LogIsFolder, "datos.txt", false}),
    [](const testing::TestParamInfo<DiskCase>& info) { return std::string(info.param.name); });

} // namespace
