/*
 * Tests LogReader feeding Statistics. The same bytes are fed whole, in pieces of every size from 1
 * to 40, and one byte at a time, and each reading must give the same figures; line ends, a byte
 * order mark and a missing last line end must not change them. Other tests check that an overlong
 * line is one bad line, that the fast lane and parseLine accept and reject the same lines, and
 * that readFile reports a missing file or a folder by throwing Failure.
 */
#include "common/failure.h"
#include "fixture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace turnero::informe {
namespace {

using test::kFixtureLog;
using test::summarize;

// What a reading must agree on, whatever the pieces the bytes came in.
void expectSameFigures(const Summary& actual, const Summary& expected, const std::string& context)
{
    // Compares the line count, the answer, hour and day counts, how many sites there are, and each
    // bad line's number, error and excerpt.
    EXPECT_EQ(actual.lines, expected.lines) << context;
    EXPECT_EQ(actual.all.answers, expected.all.answers) << context;
    EXPECT_EQ(actual.all.hours, expected.all.hours) << context;
    EXPECT_EQ(actual.all.days, expected.all.days) << context;
    EXPECT_EQ(actual.sites.size(), expected.sites.size()) << context;
    // ASSERT, so that the loop below never indexes past the shorter list.
    ASSERT_EQ(actual.badLines.size(), expected.badLines.size()) << context;
    for (std::size_t i = 0; i < actual.badLines.size(); ++i) {
        EXPECT_EQ(actual.badLines[i].number, expected.badLines[i].number) << context;
        EXPECT_EQ(actual.badLines[i].error, expected.badLines[i].error) << context;
        EXPECT_EQ(actual.badLines[i].excerpt, expected.badLines[i].excerpt) << context;
    }
}

// Lines cut by the end of a read buffer, even between CR and LF, read as if whole.
TEST(LogReader, PiecesOfAnySizeGiveTheSameFigures)
{
    const Summary whole = summarize(kFixtureLog);
    // The fixture has nine lines, one of them bad, so eight tickets.
    ASSERT_EQ(whole.all.total, 8u);
    ASSERT_EQ(whole.lines, 9u);
    for (std::size_t piece = 1; piece <= 40; ++piece) {
        Statistics statistics;
        LogReader reader(statistics);
        for (qsizetype at = 0; at < kFixtureLog.size(); at += static_cast<qsizetype>(piece)) {
            // The last piece is cut to what is left, so pieces that do not divide the log evenly
            // still end at its last byte.
            reader.feed(kFixtureLog.constData() + at,
                        static_cast<std::size_t>(std::min<qsizetype>(piece, kFixtureLog.size() - at)));
        }
        reader.finish();
        expectSameFigures(statistics.summary(), whole, "pieces of " + std::to_string(piece));
    }
}

TEST(LogReader, LineEndsAByteOrderMarkAndAMissingLastLineEnd)
{
    QByteArray lf = kFixtureLog;
    lf.replace("\r\n", "\n");
    QByteArray unterminated = kFixtureLog;
    // Drops the final CR LF, so the last record ends at the end of the data.
    unterminated.chop(2);
    const QByteArray bom = "\xEF\xBB\xBF" + kFixtureLog;
    const Summary expected = summarize(kFixtureLog);
    expectSameFigures(summarize(lf), expected, "LF");
    expectSameFigures(summarize(unterminated), expected, "no last line end");
    expectSameFigures(summarize(bom), expected, "byte order mark");

    // A mark anywhere but at the start is damage, not decoration.
    const Summary inside = summarize("1,5/11/2018,9:05,Radio,Zorodu\n\xEF\xBB\xBF"
                                     "2,5/11/2018,9:05,Radio,Zorodu\n");
    // The mark before the second record makes that line bad, so only the first one counts.
    EXPECT_EQ(inside.all.total, 1u);
    EXPECT_EQ(inside.badLineCount, 1u);
}

TEST(LogReader, AnOverlongLineIsOneBadLineAndTheNextLineStillCounts)
{
    const QByteArray log =
        "1,5/11/2018,9:05,Radio,Zorodu\n" + QByteArray(5000, 'x') + "\n2,5/11/2018,9:07,Local,Zorodu\n";
    // Pieces of 7 and 100 bytes split the long line over many feeds; 65536 bytes hold the whole
    // log in one.
    for (const std::size_t piece : {std::size_t(7), std::size_t(100), std::size_t(1) << 16}) {
        Statistics statistics;
        LogReader reader(statistics);
        for (qsizetype at = 0; at < log.size(); at += static_cast<qsizetype>(piece))
            reader.feed(log.constData() + at,
                        static_cast<std::size_t>(std::min<qsizetype>(piece, log.size() - at)));
        reader.finish();
        const Summary summary = statistics.summary();
        EXPECT_EQ(summary.all.total, 2u) << piece;
        EXPECT_EQ(summary.lines, 3u) << piece;
        ASSERT_EQ(summary.badLines.size(), 1u) << piece;
        // Bad lines are numbered from 1, so the long line is number 2.
        EXPECT_EQ(summary.badLines[0].number, 2u) << piece;
        EXPECT_EQ(summary.badLines[0].error, LineError::TooLong) << piece;
    }
}

// Inside a large buffer most records take the fast lane; read a byte at a time, every line goes through
// parseLine. The two must agree on every line, above all on the ones the fast lane's shortcuts (the
// previous line's date and site, the answer table) could let through.
TEST(LogReader, TheFastLaneAgreesWithParseLine)
{
    // Each entry differs from a good record by one byte or one field, or runs two records
    // together, so that a shortcut which checks too little would accept it.
    const char* const tricky[] = {
        "1,5/11/2018,9:05,Radio,Zorodu",
        "2,5/11/2018,9:05,Radio,Zorodu ",
        "3,5/11/2018,9:05,Radio,Zorodu\r",
        "4,5/11/2018,9:05,Radio,Zorodu,",
        "5,5/11/2018,9:05,Radio,Zorodux",
        "6,5/11/2018,9:05,Radio,Zorod",
        "7,5/11/20189,9:05,Radio,Zorodu",
        "8,5/11/2018 ,9:05,Radio,Zorodu",
        "9,05/11/2018,9:05,Radio,Zorodu",
        "10,29/2/2019,9:05,Radio,Zorodu",
        "11,29/2/2020,9:05,Radio,Zorodu",
        "12,29/2/2020,24:00,Radio,Zorodu",
        "13,29/2/2020,9:60,Radio,Zorodu",
        "14,29/2/2020,09:05,Radio,Zorodu",
        "15,29/2/2020,9:05,Radi,Zorodu",
        "16,29/2/2020,9:05,Radioo,Zorodu",
        "17,29/2/2020,9:05,Intxrnet,Zorodu",
        "18,29/2/2020,9:05,Recomendacio,Zorodu",
        "19,29/2/2020,9:05,Recomendacion,Zorodu",
        "20,29/2/2020,9:05,Ilstagram,Zorodu",
        "-32768,29/2/2020,9:05,Local,Zorodu",
        "32768,29/2/2020,9:05,Local,Zorodu",
        "000001,29/2/2020,9:05,Local,Zorodu",
        "21,29/2/2020,9:05,Local,Sucursal-Norte.2",
        "22,29/2/2020,9:05,Local,_Sucursal",
        "23,29/2/2020,9:05,Local,abcdefghijabcdefghijabcdefghijabcdefghij",
        "24,29/2/2020,9:05,Local,abcdefghijabcdefghijabcdefghijabcdefghijk",
        "25,29/2/2020,9:05,Local,Zorodu26,29/2/2020,9:06,Local,Zorodu",
        "",
    };
    QByteArray log;
    const QByteArray good = "0,5/11/2018,9:05,Radio,Zorodu\r\n";
    for (const char* line : tricky) {
        for (const char* end : {"\r\n", "\n"}) {
            // Each tricky line follows a good one, with both line ends, and ten good lines follow
            // it before the next case.
            log += good + line + end;
            // Twice, so that the second copy meets the caches the first one may have filled.
            log += QByteArray(line) + end + QByteArray(line) + end;
            for (int i = 0; i < 10; ++i)
                log += good;
        }
    }

    Statistics fastStatistics;
    LogReader fast(fastStatistics);
    fast.feed(log.constData(), static_cast<std::size_t>(log.size()));
    fast.finish();
    Statistics slowStatistics;
    LogReader slow(slowStatistics);
    // One byte per feed never holds a whole line, which is why the slow reader counts no fast
    // lines below.
    for (const char& byte : log)
        slow.feed(&byte, 1);
    slow.finish();
    EXPECT_EQ(slow.fastLines(), 0u);
    EXPECT_GT(fast.fastLines(), 0u);

    const Summary fastSummary = fastStatistics.summary();
    const Summary slowSummary = slowStatistics.summary();
    expectSameFigures(fastSummary, slowSummary, "fast and slow lanes");
    EXPECT_EQ(fastSummary.badLineCount, slowSummary.badLineCount);
    ASSERT_EQ(fastSummary.sites.size(), slowSummary.sites.size());
    for (std::size_t i = 0; i < fastSummary.sites.size(); ++i) {
        EXPECT_EQ(fastSummary.sites[i].site, slowSummary.sites[i].site);
        EXPECT_EQ(fastSummary.sites[i].total, slowSummary.sites[i].total);
    }

    // And each line on its own agrees with parseLine.
    for (const char* line : tricky) {
        const std::string text = line;
        Visit visit;
        // parseLine alone decides whether the line should be bad.
        const bool accepted = parseLine(text.data(), text.size(), visit) == LineError::None;
        Statistics statistics;
        LogReader reader(statistics);
        // Only the tricky line can be bad here, so the bad-line count is 0 or 1.
        const QByteArray one = good + line + "\r\n" + good.repeated(10);
        reader.feed(one.constData(), static_cast<std::size_t>(one.size()));
        reader.finish();
        EXPECT_EQ(statistics.summary().badLineCount, accepted ? 0u : 1u) << line;
    }
}

TEST(LogReader, ReadsAFileInSmallBuffersAndNamesAMissingOne)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("datos.txt"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(kFixtureLog);
    file.close();

    Statistics statistics;
    LogReader reader(statistics);
    // 13 is passed as the buffer size, small enough that records are split between reads.
    reader.readFile(path, 13);
    expectSameFigures(statistics.summary(), summarize(kFixtureLog), "file");

    const QString missing = folder.filePath(QStringLiteral("no-existe.txt"));
    try {
        Statistics other;
        // FAIL below is reached only if readFile returns instead of throwing.
        LogReader(other).readFile(missing);
        FAIL() << "a missing file was read";
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.code(), FailureCode::FileNotFound);
        EXPECT_TRUE(failure.description().contains(missing)) << failure.description().toStdString();
    }
    try {
        Statistics other;
        // A folder path exists, so it is reported as an access failure, not as a missing file.
        LogReader(other).readFile(folder.path());
        FAIL() << "a folder was read as a log";
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.code(), FailureCode::FileAccess);
        EXPECT_TRUE(failure.description().contains(QStringLiteral("carpeta")));
    }
}

} // namespace
} // namespace turnero::informe
