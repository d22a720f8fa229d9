/*
 * Tests the visit log writer. visitRecord turns a number, a time and a survey answer into one CSV
 * line, and appendVisit adds such a line to the log in a program folder at the time a fixed clock
 * gives. The cases check the exact bytes and that existing content is kept. They check that an
 * unterminated last line gets its own line break first, and that a failed open or a write cut
 * short by a file size limit throws Failure and leaves the log as it was, or absent. They also
 * check that TURNERO_LOCAL supplies the site field or is refused. Each case uses a fresh
 * TestFolder, so no log carries over between cases.
 */
#include "store/visitlog.h"
#include "testfolder.h"

#include <QDir>
#include <gtest/gtest.h>

using turnero::Failure;
using turnero::FailureCode;
using turnero::record::Answer;
using turnero::test::FixedClock;
using turnero::test::kLog;
using turnero::test::TestFolder;

namespace {

// Builds a local QDateTime from calendar parts; seconds default to 0 because records show only
// hours and minutes.
QDateTime at(int y, int mo, int d, int h, int mi, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s));
}

TEST(VisitRecord, NoLeadingZerosButTwoDigitMinutes)
{
    struct Case
    {
        QDateTime when;
        qint16 number;
        turnero::record::Answer answer;
        QByteArray line;
    };
    // Minutes keep their leading zero but hours, day and month do not, as in "5/11/2018,9:05";
    // 23:59:59 loses its seconds, and a negative number is written with its sign.
    const Case cases[] = {
        {at(2018, 11, 5, 9, 5), 37, Answer::Radio, "37,5/11/2018,9:05,Radio,Zorodu\r\n"},
        {at(2019, 3, 5, 13, 0), 99, Answer::Local, "99,5/3/2019,13:00,Local,Zorodu\r\n"},
        {at(2020, 12, 31, 23, 59, 59), 1, Answer::Recomendacion,
         "1,31/12/2020,23:59,Recomendacion,Zorodu\r\n"},
        {at(2021, 1, 1, 0, 0), -4, Answer::Facebook, "-4,1/1/2021,0:00,Facebook,Zorodu\r\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(turnero::store::visitRecord(c.number, c.when, c.answer), c.line);
}

TEST(AppendVisit, CreatesMissingLogWithOneLine)
{
    TestFolder folder;
    const FixedClock clock(at(2019, 3, 5, 9, 5));
    turnero::store::appendVisit(folder.path(), clock, 12, Answer::Internet);
    EXPECT_EQ(folder.read(kLog), QByteArray("12,5/3/2019,9:05,Internet,Zorodu\r\n"));
}

TEST(AppendVisit, KeepsEveryExistingByteAndStartsRecordsOnTheirOwnLine)
{
    struct Case
    {
        const char* name;
        QByteArray before;
        QByteArray separator; // what must come between the old bytes and the record
    };
    // The separator is CR LF whenever the old bytes end in neither LF nor CR LF; a lone trailing
    // CR as in "x\r" counts as unterminated, so a full CR LF follows it.
    const Case cases[] = {
        {"ends with CR LF", "1,5/3/2019,9:00,Radio,Zorodu\r\n", ""},
        {"ends with LF", "1,5/3/2019,9:00,Radio,Zorodu\n", ""},
        {"last line cut short", "1,5/3/2019,9:00,Radio,Zorodu\r\n2,5/3/2019,9:01,Lo", "\r\n"},
        {"ends with CR only", "x\r", "\r\n"},
        {"empty", "", ""},
    };
    const FixedClock clock(at(2019, 3, 5, 9, 5));
    for (const Case& c : cases) {
        TestFolder folder;
        folder.write(kLog, c.before);
        turnero::store::appendVisit(folder.path(), clock, 3, Answer::Local);
        EXPECT_EQ(folder.read(kLog), c.before + c.separator + "3,5/3/2019,9:05,Local,Zorodu\r\n") << c.name;
    }
}

TEST(AppendVisit, UnopenableLogIsFileAccessFailure)
{
    TestFolder folder;
    // A directory with the log's name makes opening the log fail, which must surface as FileAccess
    // with the log's full path in the description.
    ASSERT_TRUE(QDir(folder.path()).mkdir(kLog));
    const FixedClock clock(at(2019, 3, 5, 9, 5));
    try {
        turnero::store::appendVisit(folder.path(), clock, 3, Answer::Local);
        FAIL() << "no failure";
    } catch (const Failure& f) {
        EXPECT_EQ(f.code(), FailureCode::FileAccess);
        EXPECT_TRUE(f.description().contains(folder.file(kLog))) << f.message().toStdString();
    }
}

TEST(AppendVisit, FailedWriteLeavesNoPartialRecord)
{
    TestFolder folder;
    const QByteArray before = "1,5/3/2019,9:00,Radio,Zorodu\r\n";
    folder.write(kLog, before);
    const FixedClock clock(at(2019, 3, 5, 9, 5));

    {
        // Only 10 bytes past the existing content may be written, so just part of the 30-byte
        // record "2,5/3/2019,9:05,Radio,Zorodu\r\n" fits and the append must fail.
        turnero::test::FileSizeLimit limit(
            static_cast<rlim_t>(before.size() + 10)); // part of the record only
        EXPECT_THROW(turnero::store::appendVisit(folder.path(), clock, 2, Answer::Radio), Failure);
    }

    // Once the limit is lifted, the log must hold exactly its earlier bytes, with no fragment of
    // the failed record at its end.
    EXPECT_EQ(folder.read(kLog), before);

    // A log that the failed append would have created is not left behind empty.
    TestFolder empty;
    {
        // With no log yet and a 10-byte limit, the append fails and must not leave behind a log it
        // created.
        turnero::test::FileSizeLimit limit(10);
        EXPECT_THROW(turnero::store::appendVisit(empty.path(), clock, 2, Answer::Radio), Failure);
    }
    EXPECT_FALSE(empty.exists(kLog));
}

} // namespace

// TURNERO_LOCAL names the site each record carries; a label the report would refuse is a failure naming
// the setting, and nothing is written.
TEST(SiteLabel, TheSettingGoesIntoEveryRecordAndABadOneIsRefusedNamingIt)
{
    // Puts back TURNERO_LOCAL's earlier value, or its absence, when the test ends, even after a
    // failed assertion, so later tests see the environment unchanged.
    struct Restore
    {
        QByteArray saved = qgetenv("TURNERO_LOCAL");
        bool was = qEnvironmentVariableIsSet("TURNERO_LOCAL");
        ~Restore() { was ? qputenv("TURNERO_LOCAL", saved) : qunsetenv("TURNERO_LOCAL"); }
    } restore;
    const FixedClock clock(at(2019, 3, 5, 9, 5));
    struct Good
    {
        const char* setting; // nullptr: unset
        const char* site;
    };
    // Unset and empty both give the default site "Zorodu"; ASCII letters, digits, inner spaces,
    // '.', '_' and a '-' that is not first pass through unchanged, up to 40 characters.
    for (const Good& c :
         {Good{nullptr, "Zorodu"}, Good{"", "Zorodu"}, Good{"Centro", "Centro"},
          Good{"Sucursal 2.b_x-", "Sucursal 2.b_x-"},
          Good{"L234567890123456789012345678901234567890", "L234567890123456789012345678901234567890"}}) {
        c.setting ? qputenv("TURNERO_LOCAL", c.setting) : qunsetenv("TURNERO_LOCAL");
        TestFolder folder;
        turnero::store::appendVisit(folder.path(), clock, 3, Answer::Local);
        EXPECT_EQ(folder.read(kLog), QByteArray("3,5/3/2019,9:05,Local,") + c.site + "\r\n")
            << (c.setting ? c.setting : "(unset)");
    }
    // Refused: a leading '=', space or '-', a ';', a non-ASCII letter, a line break, and 41
    // characters; each must fail with TypeMismatch, a one-line message naming the setting, and no
    // log file.
    for (const char* bad : {"=SUMA(A1)", "a;b", " Centro", "-Centro", "Ñandú", "Centro\r\nx",
                            "L2345678901234567890123456789012345678901"}) {
        qputenv("TURNERO_LOCAL", bad);
        TestFolder folder;
        try {
            turnero::store::appendVisit(folder.path(), clock, 3, Answer::Local);
            ADD_FAILURE() << bad << ": written";
        } catch (const Failure& f) {
            EXPECT_EQ(f.code(), FailureCode::TypeMismatch) << bad;
            EXPECT_TRUE(f.message().contains(QStringLiteral("TURNERO_LOCAL"))) << f.message().toStdString();
            EXPECT_FALSE(f.message().contains(QLatin1Char('\n'))) << f.message().toStdString();
        }
        EXPECT_FALSE(folder.exists(kLog)) << bad;
    }
}
