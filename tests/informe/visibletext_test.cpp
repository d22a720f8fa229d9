#include "fixture.h"
#include "informe/htmlreport.h"
#include "informe/report.h"
#include "informe/visibletext.h"

#include <gtest/gtest.h>

namespace turnero::informe {
namespace {

// One code point as a string; QString::fromUcs4 would drop a leading U+FEFF as a byte order mark.
QString codePoints(char32_t c)
{
    if (!QChar::requiresSurrogates(c))
        return QString(QChar(char16_t(c)));
    const QChar pair[2] = {QChar(QChar::highSurrogate(c)), QChar(QChar::lowSurrogate(c))};
    return QString(pair, 2);
}

// Code points that show as nothing, as a blank of another width or as something else than themselves,
// with the mark each must become. Line ends and tabs too: in the text report a line break inside a kiosk's
// name would start a line of its own.
const struct
{
    char32_t codePoint;
    const char* mark;
} kInvisible[] = {
    {0x200b, "⟨U+200B⟩"},                         // zero-width space
    {0x200c, "⟨U+200C⟩"},                         // zero-width non-joiner
    {0x200d, "⟨U+200D⟩"},                         // zero-width joiner
    {0x2060, "⟨U+2060⟩"},                         // word joiner
    {0x2062, "⟨U+2062⟩"},                         // invisible times
    {0x00ad, "⟨U+00AD⟩"},                         // soft hyphen
    {0xfeff, "⟨U+FEFF⟩"},                         // byte order mark
    {0x180e, "⟨U+180E⟩"},                         // Mongolian vowel separator
    {0x200e, "⟨U+200E⟩"},                         // left-to-right mark
    {0x200f, "⟨U+200F⟩"},                         // right-to-left mark
    {0x061c, "⟨U+061C⟩"},                         // Arabic letter mark
    {0x202e, "⟨U+202E⟩"},                         // right-to-left override
    {0x2066, "⟨U+2066⟩"},                         // left-to-right isolate
    {0x2069, "⟨U+2069⟩"},                         // pop directional isolate
    {0x2028, "⟨U+2028⟩"},                         // line separator
    {0x2029, "⟨U+2029⟩"},                         // paragraph separator
    {0x00a0, "⟨U+00A0⟩"},                         // no-break space
    {0x200a, "⟨U+200A⟩"},                         // hair space
    {0x3000, "⟨U+3000⟩"},                         // ideographic space
    {0x3164, "⟨U+3164⟩"},                         // Hangul filler
    {0x115f, "⟨U+115F⟩"},                         // Hangul choseong filler
    {0x2800, "⟨U+2800⟩"},                         // braille pattern blank
    {0x034f, "⟨U+034F⟩"},                         // combining grapheme joiner
    {0xfe0f, "⟨U+FE0F⟩"},                         // variation selector 16
    {0xe0100, "⟨U+E0100⟩"},                       // variation selector 17, beyond the first plane
    {0xe0041, "⟨U+E0041⟩"},                       // tag letter A
    {0xe007f, "⟨U+E007F⟩"},                       // cancel tag
    {0xe000, "⟨U+E000⟩"},                         // private use
    {0xf0000, "⟨U+F0000⟩"},                       // private use, plane 15
    {0x0378, "⟨U+0378⟩"},                         // unassigned
    {0x001b, "⟨U+001B⟩"},                         // escape
    {0x0000, "⟨U+0000⟩"},   {0x007f, "⟨U+007F⟩"}, // delete
    {0x0085, "⟨U+0085⟩"},                         // next line, a C1 control
    {0x0009, "⟨U+0009⟩"},   {0x000a, "⟨U+000A⟩"}, {0x000d, "⟨U+000D⟩"},
};

TEST(VisibleText, MarksEveryInvisibleCodePointAndKeepsTheRest)
{
    for (const auto& c : kInvisible) {
        const QString in = QStringLiteral("caja-2") + codePoints(c.codePoint) + QStringLiteral(" bien");
        EXPECT_EQ(visibleText(in),
                  QStringLiteral("caja-2") + QString::fromUtf8(c.mark) + QStringLiteral(" bien"))
            << std::hex << unsigned(c.codePoint);
    }
    // What shows as itself stays: accents precomposed or combining, emoji beyond the first plane, other
    // scripts, the blank, the replacement character, our own quotes.
    for (const QString& shown :
         {QStringLiteral("ñandú"), QStringLiteral("e\u0301"), codePoints(0x1f600), QStringLiteral("한국 بيت"),
          QStringLiteral("«caja 2»"), QStringLiteral("\uFFFD"), QString()}) {
        EXPECT_EQ(visibleText(shown), shown) << shown.toStdString();
    }
    // A lone half of a surrogate pair is no character at all.
    EXPECT_EQ(visibleText(QString(QChar(0xd800)) + QStringLiteral("x")), QStringLiteral("⟨U+D800⟩x"));
    // Bytes that are not UTF-8 show as U+FFFD, which is visible.
    EXPECT_EQ(visibleBytes(QByteArray("caja\xff\xe2\x80\x8b")), QStringLiteral("caja\uFFFD⟨U+200B⟩"));
}

// Each invisible code point inside a site label of the log, a kiosk's name and a failure text, through the
// text report and the page: it shows as its mark and is nowhere in either output.
TEST(VisibleText, EveryOutputShowsTheMarksInstead)
{
    for (const auto& c : kInvisible) {
        const QString hidden = codePoints(c.codePoint);
        const QString mark = QString::fromUtf8(c.mark);
        const QByteArray raw = hidden.toUtf8();
        // A label with such a character is not a valid one: the line is left out and its excerpt shown.
        // (A line feed ends the line instead, and is left to the other texts.)
        const bool inLog = c.codePoint != 0x0a;
        const Summary summary = test::summarize("1,5/11/2018,9:05,Radio,Centro\n2,5/11/2018,9:06,Radio,Cen" +
                                                (inLog ? raw : QByteArray("\x01")) + "tro\n");
        ASSERT_EQ(summary.badLineCount, 1u);

        KioskHealth health;
        health.now = QDateTime(QDate(2026, 12, 9), QTime(13, 0), Qt::UTC);
        KioskState kiosk;
        kiosk.name = "caja-2" + raw + " bien";
        kiosk.seen = health.now;
        kiosk.printer = "tickets" + raw;
        kiosk.failureNumber = 53;
        kiosk.failureText = "Error 53: sin" + raw + "papel";
        kiosk.failureTime = health.now;
        kiosk.version = "0.3" + raw;
        health.kiosks.push_back(kiosk);
        health.recentFailures.push_back({kiosk.name, health.now, health.now, 53, "sin" + raw + "papel"});

        const QString text = reportText(summary, QStringLiteral("datos") + hidden + QStringLiteral(".txt"));
        const QString page =
            QString::fromUtf8(htmlPage(summary, QStringLiteral("la base"), health.now, &health));
        const std::string name = mark.toStdString();
        // Both outputs have line feeds of their own; nothing else of the hostile texts may be there.
        if (c.codePoint != 0x0a) {
            EXPECT_FALSE(text.contains(hidden)) << name;
            EXPECT_FALSE(page.contains(hidden)) << name;
        }
        if (inLog) {
            EXPECT_TRUE(text.contains(QStringLiteral(",Cen") + mark + QStringLiteral("tro»"))) << name;
            EXPECT_TRUE(page.contains(QStringLiteral(",Cen") + mark + QStringLiteral("tro</code>»"))) << name;
        }
        EXPECT_TRUE(text.contains(QStringLiteral("datos") + mark + QStringLiteral(".txt"))) << name;
        // Name (in the row and its attribute), printer, version, failure in the row and in the list.
        EXPECT_EQ(page.count(QStringLiteral("caja-2") + mark + QStringLiteral(" bien")), 3) << name;
        EXPECT_TRUE(page.contains(QStringLiteral("tickets") + mark)) << name;
        EXPECT_TRUE(page.contains(QStringLiteral("versión 0.3") + mark)) << name;
        EXPECT_EQ(page.count(QStringLiteral("sin") + mark + QStringLiteral("papel")), 2) << name;
    }
}

} // namespace
} // namespace turnero::informe
