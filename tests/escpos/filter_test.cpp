// The ESC/POS filter as cupsd runs it: the real program with a shipped PPD in PPD, the job's options
// in argv[5] and a CUPS raster file made here with libcups; its output read back as paper.

#include "escposreader.h"
#include "rasterfile.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace turnero::escposread;
using namespace turnero::test;

namespace {

const QString kPpd80 = QStringLiteral(TURNERO_PPD_DIR "/turnero-escpos-80mm.ppd");
const QString kPpd58 = QStringLiteral(TURNERO_PPD_DIR "/turnero-escpos-58mm.ppd");
constexpr int kMarginDots = 24; // 3 mm at 203 dpi

struct Filtered
{
    int status = -1;
    QByteArray out;
    QString err;
};

Filtered runFilter(const QString& ppd, const QString& options, const QString& raster)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (ppd.isEmpty())
        env.remove(QStringLiteral("PPD"));
    else
        env.insert(QStringLiteral("PPD"), ppd);
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(TURNERO_ESCPOS_FILTER),
                  {QStringLiteral("7"), QStringLiteral("kiosk"), QStringLiteral("Turno 42"),
                   QStringLiteral("1"), options, raster});
    Filtered result;
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished(5000);
        ADD_FAILURE() << "the filter did not finish";
        return result;
    }
    result.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

class Filter : public testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    QString path(const char* name) const { return m_dir.filePath(QString::fromLatin1(name)); }
    QTemporaryDir m_dir;
};

// Every printed dot is the raster's, line for line from the top of the page.
void expectSameDots(const QImage& printed, const Page& page)
{
    for (int y = 0; y < printed.height(); ++y) {
        for (int x = 0; x < printed.width(); ++x) {
            const bool want = unsigned(x) < page.width && page.ink(unsigned(x), unsigned(y));
            if ((qGray(printed.pixel(x, y)) < 128) != want) {
                ADD_FAILURE() << "dot " << x << "," << y << " should be " << (want ? "black" : "white");
                return;
            }
        }
    }
}

struct OptionRow
{
    const char* options;
    int feedDots;
    EscPosCut cut;
};

void PrintTo(const OptionRow& row, std::ostream* os)
{
    *os << "options \"" << row.options << "\"";
}

class FilterOptions : public Filter, public testing::WithParamInterface<OptionRow>
{
};

// One page inked from line 10 to 99 of 400: it prints 100 lines plus 3 mm, then feeds and cuts as the
// options (or the PPD's defaults: partial cut after 15 mm) say.
TEST_P(FilterOptions, PrintsThePageUpToItsInkThenFeedsAndCuts)
{
    const Page page = inkedLines(10, 99);
    writeRaster(path("job.ras"), {page});
    const Filtered filtered = runFilter(kPpd80, QString::fromLatin1(GetParam().options), path("job.ras"));
    ASSERT_EQ(filtered.status, 0) << filtered.err.toStdString();

    const EscPosStream stream = readEscPos(filtered.out);
    ASSERT_TRUE(stream.error.isEmpty()) << stream.error.toStdString();
    EXPECT_TRUE(stream.initialised);
    EXPECT_EQ(stream.width, 576);
    ASSERT_EQ(stream.tickets.size(), 1u);
    const EscPosTicket& ticket = stream.tickets.front();
    EXPECT_EQ(ticket.image.height(), 100 + kMarginDots);
    EXPECT_EQ(ticket.feedAfterImage, GetParam().feedDots);
    EXPECT_EQ(ticket.cut, GetParam().cut);
    expectSameDots(ticket.image, page);
}

INSTANTIATE_TEST_SUITE_P(Options, FilterOptions,
                         testing::Values(OptionRow{"", 120, EscPosCut::Partial},
                                         OptionRow{"TurneroCut=Full TurneroFeed=5mm", 40, EscPosCut::Full},
                                         OptionRow{"TurneroCut=None TurneroFeed=0mm", 0, EscPosCut::None},
                                         // More than one ESC J can take (255 dots) goes as several.
                                         OptionRow{"TurneroFeed=25mm", 200, EscPosCut::Partial},
                                         // A value the PPD does not offer leaves the PPD's default.
                                         OptionRow{"TurneroCut=Sideways TurneroFeed=9999mm", 120,
                                                   EscPosCut::Partial}),
                         [](const testing::TestParamInfo<OptionRow>& info) {
                             std::string name = *info.param.options ? info.param.options : "defaults";
                             for (char& c : name)
                                 c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

// Copies reach the filter as pages: each is printed and cut on its own, in bands that small printer
// buffers take; a compressed raster reads the same.
TEST_F(Filter, EveryPageIsItsOwnTicketInBoundedBands)
{
    const Page first = inkedLines(0, 299);
    const Page last = inkedLines(390, 399);
    writeRaster(path("job.ras"), {first, last}, CUPS_RASTER_WRITE_COMPRESSED);
    const Filtered filtered = runFilter(kPpd80, QStringLiteral("TurneroCut=Full"), path("job.ras"));
    ASSERT_EQ(filtered.status, 0) << filtered.err.toStdString();
    EXPECT_EQ(filtered.err.count(QStringLiteral("PAGE: ")), 2);

    const EscPosStream stream = readEscPos(filtered.out);
    ASSERT_TRUE(stream.error.isEmpty()) << stream.error.toStdString();
    EXPECT_LE(stream.tallestBand, 128);
    ASSERT_EQ(stream.tickets.size(), 2u);
    EXPECT_EQ(stream.tickets[0].image.height(), 300 + kMarginDots);
    expectSameDots(stream.tickets[0].image, first);
    // Ink down to the page's last line: the page is printed whole, and no further.
    EXPECT_EQ(stream.tickets[1].image.height(), 400);
    expectSameDots(stream.tickets[1].image, last);
    for (const EscPosTicket& ticket : stream.tickets) {
        EXPECT_EQ(ticket.cut, EscPosCut::Full);
        EXPECT_EQ(ticket.feedAfterImage, 120);
    }
}

struct BlankRow
{
    const char* name;
    std::vector<bool> inked; // the job's pages in order: inked or blank
    const char* logged;      // the blank pages the log line names, or "" for no line
};

void PrintTo(const BlankRow& row, std::ostream* out)
{
    *out << row.name;
}

class FilterBlankPages : public Filter, public testing::WithParamInterface<BlankRow>
{
};

// A page with no ink comes out as nothing at all: no feed, no cut, no page for CUPS's accounting, and
// one line in CUPS's log. A job of blank pages only prints nothing and still ends well.
TEST_P(FilterBlankPages, AreSkippedWithoutFeedOrCut)
{
    std::vector<Page> pages;
    std::vector<Page> inked;
    for (const bool ink : GetParam().inked) {
        // Only the bits past the width are set on a blank page: they are not the page's.
        Page page =
            ink ? inkedLines(20 + 10 * unsigned(pages.size()), 60, 380, 200) : inkedLines(1, 0, 380, 200);
        page.padding = 0xff;
        pages.push_back(page);
        if (ink)
            inked.push_back(page);
    }
    writeRaster(path("job.ras"), pages);
    const Filtered filtered = runFilter(kPpd80, QStringLiteral("TurneroCut=Full"), path("job.ras"));
    ASSERT_EQ(filtered.status, 0) << filtered.err.toStdString();
    EXPECT_EQ(filtered.err.count(QStringLiteral("PAGE: ")), int(inked.size())) << filtered.err.toStdString();
    const QString logged = QString::fromUtf8(GetParam().logged);
    EXPECT_EQ(filtered.err.count(QStringLiteral("en blanco")), logged.isEmpty() ? 0 : 1)
        << filtered.err.toStdString();
    if (!logged.isEmpty()) {
        EXPECT_TRUE(
            filtered.err.contains(QStringLiteral("sin avance ni corte: ") + logged + QLatin1Char('\n')))
            << filtered.err.toStdString();
    }

    if (inked.empty()) {
        EXPECT_TRUE(filtered.out.isEmpty()) << filtered.out.size() << " bytes went to the printer";
        return;
    }
    const EscPosStream stream = readEscPos(filtered.out);
    ASSERT_TRUE(stream.error.isEmpty()) << stream.error.toStdString();
    EXPECT_TRUE(stream.initialised);
    ASSERT_EQ(stream.tickets.size(), inked.size());
    for (std::size_t i = 0; i < inked.size(); ++i) {
        EXPECT_EQ(stream.tickets[i].cut, EscPosCut::Full);
        EXPECT_EQ(stream.tickets[i].feedAfterImage, 120);
        ASSERT_FALSE(stream.tickets[i].image.isNull());
        expectSameDots(stream.tickets[i].image, inked[i]);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, FilterBlankPages,
    testing::Values(BlankRow{"oneBlank", {false}, "1"},
                    BlankRow{"allBlank", {false, false, false}, "1, 2, 3"},
                    BlankRow{"blankBetweenTwoTickets", {true, false, true}, "2"},
                    BlankRow{"blankFirstAndLast", {false, true, true, false}, "1, 4"},
                    BlankRow{"noneBlank", {true, true}, ""},
                    // A runaway job of blank pages is summed up in its line, not listed.
                    BlankRow{"manyBlank", std::vector<bool>(25, false), "1, 2, 3, 4, 5, 6, 7, 8, 9, 10, …"}),
    [](const testing::TestParamInfo<BlankRow>& info) { return std::string(info.param.name); });

// A width that is not a whole number of bytes: whatever the last byte carries past the width is not
// printed, and a page narrower than the head prints at its own width.
TEST_F(Filter, BitsPastThePageWidthAreNeverPrinted)
{
    Page page = inkedLines(0, 49, 379, 60);
    page.padding = 0xff;
    writeRaster(path("job.ras"), {page});
    const Filtered filtered = runFilter(kPpd58, {}, path("job.ras"));
    ASSERT_EQ(filtered.status, 0) << filtered.err.toStdString();
    const EscPosStream stream = readEscPos(filtered.out);
    ASSERT_TRUE(stream.error.isEmpty()) << stream.error.toStdString();
    ASSERT_EQ(stream.tickets.size(), 1u);
    EXPECT_EQ(stream.width, 384);
    EXPECT_LE(inkedColumns(stream.tickets[0].image).second, 378);
    expectSameDots(stream.tickets[0].image, page);
}

struct BadRow
{
    const char* name;
    std::function<void(const QString& path)> make;
    const char* ppd;     // "80", "58" or "" for none
    const char* because; // a word the ERROR: line must hold
};

void PrintTo(const BadRow& row, std::ostream* os)
{
    *os << row.name;
}

class FilterRefuses : public Filter, public testing::WithParamInterface<BadRow>
{
};

// A raster the printer cannot print as drawn ends the job with a reason and prints nothing at all.
TEST_P(FilterRefuses, WithAnErrorLineAndNothingPrinted)
{
    GetParam().make(path("job.ras"));
    const QString ppd = QLatin1String(GetParam().ppd) == QLatin1String("58")   ? kPpd58
                        : QLatin1String(GetParam().ppd) == QLatin1String("80") ? kPpd80
                                                                               : QString();
    const Filtered filtered = runFilter(ppd, {}, path("job.ras"));
    EXPECT_NE(filtered.status, 0);
    EXPECT_TRUE(filtered.out.isEmpty()) << filtered.out.size() << " bytes went to the printer";
    EXPECT_TRUE(filtered.err.contains(QStringLiteral("ERROR: rastertoturnero: ")) &&
                filtered.err.contains(QString::fromUtf8(GetParam().because)))
        << filtered.err.toStdString();
}

Page changed(std::function<void(cups_page_header2_t&)> change)
{
    Page page = inkedLines(0, 49, 576, 100);
    page.change = std::move(change);
    return page;
}

void truncateBy(const QString& path, qint64 bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.resize(file.size() - bytes));
}

INSTANTIATE_TEST_SUITE_P(
    BadInputs, FilterRefuses,
    testing::Values(
        BadRow{"colour",
               [](const QString& p) {
                   writeRaster(p, {changed([](cups_page_header2_t& h) {
                                   h.cupsColorSpace = CUPS_CSPACE_RGB;
                                   h.cupsBitsPerColor = 8;
                                   h.cupsBitsPerPixel = 24;
                                   h.cupsBytesPerLine = 3 * 576;
                               })});
               },
               "80", "negro"},
        BadRow{"eightBit",
               [](const QString& p) {
                   writeRaster(p, {changed([](cups_page_header2_t& h) {
                                   h.cupsBitsPerColor = 8;
                                   h.cupsBitsPerPixel = 8;
                                   h.cupsBytesPerLine = 576;
                               })});
               },
               "80", "8 bits"},
        BadRow{"tooWideFor58", [](const QString& p) { writeRaster(p, {inkedLines(0, 9, 576, 20)}); }, "58",
               "cabezal tiene 384"},
        BadRow{"tooWideFor80", [](const QString& p) { writeRaster(p, {inkedLines(0, 9, 577, 20)}); }, "80",
               "cabezal tiene 576"},
        BadRow{"otherResolution",
               [](const QString& p) {
                   writeRaster(p, {changed([](cups_page_header2_t& h) { h.HWResolution[1] = 300; })});
               },
               "80", "203"},
        BadRow{"bytesPerLineDisagree",
               [](const QString& p) {
                   writeRaster(p, {changed([](cups_page_header2_t& h) { h.cupsBytesPerLine = 73; })});
               },
               "80", "bytes"},
        BadRow{"absurdlyLong",
               [](const QString& p) {
                   writeRaster(p, {changed([](cups_page_header2_t& h) { h.cupsHeight = 100000; })});
               },
               "80", "alto"},
        BadRow{"truncated",
               [](const QString& p) {
                   writeRaster(p, {inkedLines(0, 99, 576, 100)});
                   truncateBy(p, 72 * 30);
               },
               "80", "se corta"},
        // The first page is whole, the second cut short: nothing of the job may come out.
        BadRow{"secondPageTruncated",
               [](const QString& p) {
                   writeRaster(p, {inkedLines(0, 9, 576, 20), inkedLines(0, 99, 576, 100)});
                   truncateBy(p, 72 * 30);
               },
               "80", "página 2"},
        BadRow{"empty",
               [](const QString& p) {
                   QFile f(p);
                   ASSERT_TRUE(f.open(QIODevice::WriteOnly));
               },
               "80", "trama"},
        BadRow{"notRaster",
               [](const QString& p) {
                   QFile f(p);
                   ASSERT_TRUE(f.open(QIODevice::WriteOnly));
                   f.write("%PDF-1.4 this is not a raster\n");
               },
               "80", "trama"},
        BadRow{"noPpd", [](const QString& p) { writeRaster(p, {inkedLines(0, 9, 576, 20)}); }, "", "PPD"}),
    [](const testing::TestParamInfo<BadRow>& info) { return std::string(info.param.name); });

} // namespace
