/*
 * Checks the counter file numero.txt through the store's load, advance, save and cleanup
 * functions. loadCounter is driven by a table of file contents and locales, and each row expects
 * either a Numero or a Failure code whose description names the file. advance is checked for its
 * wrap at 99 and its overflow at 32767. saveCounter is checked for exact content, for leaving no
 * temporary file, and for keeping the old number when the write fails. removeUnfinishedSaves is
 * checked to delete only leftover copies of interrupted saves.
 */
#include "store/counterfile.h"
#include "testfolder.h"

#include <QLocale>
#include <gtest/gtest.h>
#include <optional>

using turnero::Failure;
using turnero::FailureCode;
using turnero::store::Numero;
using turnero::test::FileSizeLimit;
using turnero::test::TestFolder;

namespace {

// One row of the load table; the failure field is read only when value is nullopt.
struct LoadCase
{
    const char* name;
    std::optional<QByteArray> content; // nullopt: no file at all
    // Set as the default QLocale before loading, so it decides the decimal and grouping
    // separators.
    const char* locale;
    std::optional<Numero> value; // nullopt: a failure
    FailureCode failure;
};

void PrintTo(const LoadCase& c, std::ostream* os)
{
    *os << c.name;
}

class LoadCounter : public testing::TestWithParam<LoadCase>
{
protected:
    // Restores the C locale so that one row's locale cannot change how later rows or other tests
    // parse numbers.
    void TearDown() override { QLocale::setDefault(QLocale::c()); }
};

TEST_P(LoadCounter, GivesValueOrFailure)
{
    const LoadCase& c = GetParam();
    QLocale::setDefault(QLocale(QLatin1String(c.locale)));
    TestFolder folder;
    // Rows with no content write no file at all, which must give FileNotFound.
    if (c.content)
        folder.write(QStringLiteral("numero.txt"), *c.content);

    if (c.value) {
        EXPECT_EQ(turnero::store::loadCounter(folder.path()), *c.value);
        return;
    }
    // loadCounter must throw Failure here; if it returns normally, the test fails.
    try {
        turnero::store::loadCounter(folder.path());
        FAIL() << "no failure";
    } catch (const Failure& f) {
        EXPECT_EQ(f.code(), c.failure) << f.message().toStdString();
        // Whatever the code, the description must name numero.txt.
        EXPECT_TRUE(f.description().contains(QStringLiteral("numero.txt"))) << f.message().toStdString();
    }
}

// Rows that expect a value never read their failure field, so they carry kNone there.
const FailureCode kNone = FailureCode::Internal;

INSTANTIATE_TEST_SUITE_P(
    Table, LoadCounter,
    testing::Values(
        LoadCase{"BlanksAround", QByteArray(" 42 \r\n"), "C", 42, kNone},
        LoadCase{"Plain", QByteArray("98\r\n"), "C", 98, kNone},
        LoadCase{"NoLineEnd", QByteArray("37"), "C", 37, kNone},
        LoadCase{"Negative", QByteArray("-5\r\n"), "C", -5, kNone},
        LoadCase{"Largest", QByteArray("32767\r\n"), "C", 32767, kNone},
        LoadCase{"Smallest", QByteArray("-32768\r\n"), "C", -32768, kNone},
        LoadCase{"TooLarge", QByteArray("32768\r\n"), "C", std::nullopt, FailureCode::Overflow},
        LoadCase{"TooSmall", QByteArray("-32769\r\n"), "C", std::nullopt, FailureCode::Overflow},
        LoadCase{"RoundsPastLargest", QByteArray("32767.5"), "C", std::nullopt, FailureCode::Overflow},
        LoadCase{"Infinite", QByteArray("inf"), "C", std::nullopt, FailureCode::Overflow},
        LoadCase{"TieToEvenDown", QByteArray("12.5\r\n"), "en_US", 12, kNone},
        LoadCase{"TieToEvenUp", QByteArray("13.5\r\n"), "en_US", 14, kNone},
        LoadCase{"NegativeTie", QByteArray("-2.5"), "en_US", -2, kNone},
        LoadCase{"FractionRoundsUp", QByteArray("7.6"), "C", 8, kNone},
        LoadCase{"SpanishDecimalComma", QByteArray("12,5\r\n"), "es_AR", 12, kNone},
        LoadCase{"SpanishRejectsGrouping", QByteArray("1.234\r\n"), "es_AR", std::nullopt,
                 FailureCode::TypeMismatch},
        LoadCase{"Empty", QByteArray(""), "C", std::nullopt, FailureCode::InputPastEnd},
        LoadCase{"OnlyLineEnd", QByteArray("\r\n"), "C", std::nullopt, FailureCode::TypeMismatch},
        LoadCase{"OnlyBlanks", QByteArray("   \r\n"), "C", std::nullopt, FailureCode::TypeMismatch},
        LoadCase{"Letters", QByteArray("abc\r\n"), "C", std::nullopt, FailureCode::TypeMismatch},
        LoadCase{"NotANumber", QByteArray("nan"), "C", std::nullopt, FailureCode::TypeMismatch},
        LoadCase{"TrailingJunk", QByteArray("42x\r\n"), "C", std::nullopt, FailureCode::TypeMismatch},
        LoadCase{"SeveralLines", QByteArray("7\r\n8\r\nabc\r\n"), "C", 7, kNone},
        LoadCase{"LineFeedLines", QByteArray("7\n8\n"), "C", 7, kNone},
        LoadCase{"HugeLine", QByteArray(100000, ' ') + "5", "C", std::nullopt, FailureCode::TypeMismatch},
        LoadCase{"TenMegabytesOfDigits", QByteArray(10 << 20, '9'), "C", std::nullopt, FailureCode::Overflow},
        LoadCase{"HugeNumberAfterZeros", QByteArray(100, '0') + QByteArray(10000, '7'), "C", std::nullopt,
                 FailureCode::Overflow},
        LoadCase{"HugeLineOfZerosThenLetters", QByteArray(5000, '0') + "x", "C", std::nullopt,
                 FailureCode::TypeMismatch},
        LoadCase{"NoFile", std::nullopt, "C", std::nullopt, FailureCode::FileNotFound}),
    [](const testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.name); });

TEST(AdvanceCounter, WrapsOnlyAtNinetyNine)
{
    // Only 99 wraps, to 1; 0, values above 99 and negatives each go up by one, up to 32767.
    const std::pair<Numero, Numero> steps[] = {{98, 99}, {99, 1}, {0, 1},        {150, 151},
                                               {-5, -4}, {-1, 0}, {32766, 32767}};
    for (const auto& [from, to] : steps)
        EXPECT_EQ(turnero::store::advance(from), to) << "from " << from;
}

TEST(AdvanceCounter, OverflowsAtLargest)
{
    // The largest Numero has no next value, so advance must throw Overflow instead of wrapping.
    try {
        turnero::store::advance(32767);
        FAIL() << "no overflow";
    } catch (const Failure& f) {
        EXPECT_EQ(f.code(), FailureCode::Overflow);
    }
}

TEST(SaveCounter, FileHoldsExactlyTheNumberTextAndCrLf)
{
    TestFolder folder;
    // The save must replace all of these lines, not keep them after the new number.
    folder.write(QStringLiteral("numero.txt"), "7\r\n8\r\nsomething else that was here\r\n");
    turnero::store::saveCounter(folder.path(), 151);
    EXPECT_EQ(folder.read(QStringLiteral("numero.txt")), QByteArray("151\r\n"));
    turnero::store::saveCounter(folder.path(), -4);
    EXPECT_EQ(folder.read(QStringLiteral("numero.txt")), QByteArray("-4\r\n"));
    // Hidden is listed so that a dot-named temporary copy left over from the save would show up
    // here.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("numero.txt")})
        << "no temporary file may stay behind";
}

TEST(SaveCounter, CreatesMissingFileAndRoundTrips)
{
    TestFolder folder;
    // No numero.txt exists yet; the save creates it, and loadCounter reads back the same 99.
    turnero::store::saveCounter(folder.path(), 99);
    EXPECT_EQ(turnero::store::loadCounter(folder.path()), 99);
}

TEST(SaveCounter, FailedSaveKeepsThePreviousNumber)
{
    TestFolder folder;
    folder.write(QStringLiteral("numero.txt"), "41\r\n");
    {
        // The limit lasts only for this block, so the checks after it read the file without it.
        FileSizeLimit limit(2); // the new content "42\r\n" needs four bytes
        try {
            turnero::store::saveCounter(folder.path(), 42);
            FAIL() << "the save did not fail";
        } catch (const Failure& f) {
            EXPECT_EQ(f.code(), FailureCode::FileAccess);
            // The description names the full path of numero.txt, not just its name.
            EXPECT_TRUE(f.description().contains(folder.file(QStringLiteral("numero.txt"))))
                << f.message().toStdString();
        }
    }
    // The failed save must leave the old 41 in place, so the new content cannot have been written
    // into numero.txt itself.
    EXPECT_EQ(folder.read(QStringLiteral("numero.txt")), QByteArray("41\r\n"));
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 1)
        << "the temporary file must be removed";
}

TEST(SaveCounter, LeftoversOfInterruptedSavesAreRemoved)
{
    TestFolder folder;
    folder.write(QStringLiteral("numero.txt"), "8\r\n");
    // The two dot-prefixed copies with six-character suffixes have the shape of interrupted saves;
    // .numero.txt.keep and datos.txt do not, and must stay.
    folder.write(QStringLiteral(".numero.txt.a1B2c3"), "9");
    folder.write(QStringLiteral(".numero.txt.Zz9yY8"), "");
    folder.write(QStringLiteral(".numero.txt.keep"), "not ours");
    folder.write(QStringLiteral("datos.txt"), "8,1/1/2020,9:00,Radio,Zorodu\r\n");
    turnero::store::removeUnfinishedSaves(folder.path());
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden),
              (QStringList{QStringLiteral(".numero.txt.keep"), QStringLiteral("datos.txt"),
                           QStringLiteral("numero.txt")}));
    // The cleanup must not touch the counter itself.
    EXPECT_EQ(folder.read(QStringLiteral("numero.txt")), QByteArray("8\r\n"));
}

TEST(SaveCounter, UnwritablePlacesFailWithFileAccess)
{
    TestFolder folder;
    // A folder standing where the file should be cannot be replaced.
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("numero.txt")));
    EXPECT_THROW(turnero::store::saveCounter(folder.path(), 5), Failure);
    // A program folder that does not exist.
    try {
        // The folder given does not exist, so nothing can be written there, and the failure is
        // FileAccess.
        turnero::store::saveCounter(folder.file(QStringLiteral("missing")), 5);
        FAIL() << "no failure";
    } catch (const Failure& f) {
        EXPECT_EQ(f.code(), FailureCode::FileAccess);
    }
}

} // namespace
