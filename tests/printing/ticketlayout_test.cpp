#include "printing/ticketlayout.h"

#include <gtest/gtest.h>
#include <vector>

using namespace turnero::printing;

namespace {

// Records every call that changes the page, with the state in force when the text is printed. Its
// text metrics are fixed: each character is 10 twips wide per point of font size, a line is 20 twips
// per point high, the printable width is 4000 twips unless a test chooses another.
class RecordingSurface final : public TwipSurface
{
public:
    explicit RecordingSurface(double printableWidth = 4000) : m_printableWidth(printableWidth) {}

    struct Call
    {
        QString what; // "picture", "x", "y", "size", "bold", "line", "end"
        QString text;
        double x = 0;
        double y = 0;
        double size = 0;
        bool bold = false;
        QRectF rect;
        bool operator==(const Call& other) const
        {
            return what == other.what && text == other.text && x == other.x && y == other.y &&
                   size == other.size && bold == other.bold && rect == other.rect;
        }
    };

    void drawPicture(const QImage& picture, const QRectF& twips) override
    {
        pictureSize = picture.size();
        record(QStringLiteral("picture"), {}, twips);
    }
    double currentX() const override { return m_x; }
    double currentY() const override { return m_y; }
    void setCurrentX(double twips) override
    {
        m_x = twips;
        record(QStringLiteral("x"));
    }
    void setCurrentY(double twips) override
    {
        m_y = twips;
        record(QStringLiteral("y"));
    }
    void setFontSize(double points) override
    {
        m_size = points;
        record(QStringLiteral("size"));
    }
    void setBold(bool bold) override
    {
        m_bold = bold;
        record(QStringLiteral("bold"));
    }
    void printLine(const QString& text) override
    {
        record(QStringLiteral("line"), text);
        m_x = 0;
        m_y += 20 * m_size;
    }
    double textWidth(const QString& text) const override { return 10 * m_size * text.size(); }
    double measureText(const QString& text, double points, bool) const override
    {
        return 10 * points * text.size();
    }
    double printableWidth() const override { return (m_printableWidth - 2 * m_left) / m_scale; }
    void setScale(double scale, double leftTwips) override
    {
        m_scale = scale;
        m_left = leftTwips;
        record(QStringLiteral("scale"));
        calls.back().size = scale;
        calls.back().x = leftTwips;
    }
    void endDocument() override { record(QStringLiteral("end")); }

    std::vector<Call> calls;
    QSize pictureSize;

private:
    void record(const QString& what, const QString& text = {}, const QRectF& rect = {})
    {
        calls.push_back({what, text, m_x, m_y, m_size, m_bold, rect});
    }

    double m_x = 0;
    double m_y = 0;
    double m_size = 0;
    bool m_bold = false;
    double m_printableWidth;
    double m_scale = 1;
    double m_left = 0;
};

void PrintTo(const RecordingSurface::Call& c, std::ostream* os)
{
    *os << c.what.toStdString() << " \"" << c.text.toStdString() << "\" x=" << c.x << " y=" << c.y
        << " size=" << c.size << " bold=" << c.bold;
}

using Call = RecordingSurface::Call;

Call line(const QString& text, double x, double y, double size, bool bold)
{
    return {QStringLiteral("line"), text, x, y, size, bold, {}};
}

TEST(TicketLayout, DrawsTheWholeTicketInOrder)
{
    RecordingSurface surface;
    const QImage logo(834, 834, QImage::Format_Grayscale8);
    drawTicket(surface, QStringLiteral("42"), logo);

    // Lines go down by 20 twips per point: 3000, +360, +360, +1200, +200, +200.
    const std::vector<Call> expected = {
        {QStringLiteral("picture"), {}, 0, 0, 0, false, QRectF(500, 1, 3000, 3000)},
        {QStringLiteral("y"), {}, 0, 3000, 0, false, {}},
        {QStringLiteral("size"), {}, 0, 3000, 18, false, {}},
        {QStringLiteral("bold"), {}, 0, 3000, 18, true, {}},
        line(QStringLiteral("Bienvenido a Tarvinel"), 0, 3000, 18, true),
        {QStringLiteral("bold"), {}, 0, 3360, 18, false, {}},
        line(QStringLiteral("Su número es:"), 0, 3360, 18, false),
        {QStringLiteral("size"), {}, 0, 3720, 60, false, {}},
        // (4000 - 2 * 600) / 2
        {QStringLiteral("x"), {}, 1400, 3720, 60, false, {}},
        line(QStringLiteral("42"), 1400, 3720, 60, false),
        {QStringLiteral("size"), {}, 0, 4920, 10, false, {}},
        line(QString(), 0, 4920, 10, false),
        // Measured at 10 points: (4000 - 21 * 100) / 2 and (4000 - 23 * 100) / 2.
        {QStringLiteral("x"), {}, 950, 5120, 10, false, {}},
        line(QStringLiteral("Facebook @TarvinelMza"), 950, 5120, 10, false),
        {QStringLiteral("x"), {}, 850, 5320, 10, false, {}},
        line(QStringLiteral("Instagram @tarvinel.mza"), 850, 5320, 10, false),
        {QStringLiteral("end"), {}, 0, 5520, 10, false, {}},
    };
    EXPECT_EQ(surface.calls, expected);
    EXPECT_EQ(surface.pictureSize, QSize(834, 834));
}

// On a roll narrower than the widest line (the greeting: 21 characters at 18 points, 3780 twips),
// the whole ticket is scaled and centred once, before anything is drawn; the layout then works on a
// page exactly as wide as the design, and its own positions stay as they are.
TEST(TicketLayout, NarrowRollScalesTheWholeTicketToItsWidthBeforeDrawing)
{
    RecordingSurface wide;
    drawTicket(wide, QStringLiteral("42"), QImage(8, 8, QImage::Format_Grayscale8));

    RecordingSurface narrow(3000);
    drawTicket(narrow, QStringLiteral("42"), QImage(8, 8, QImage::Format_Grayscale8));
    ASSERT_FALSE(narrow.calls.empty());
    EXPECT_EQ(narrow.calls.front().what, QStringLiteral("scale"));
    EXPECT_DOUBLE_EQ(narrow.calls.front().size, 0.99 * 3000 / 3780);
    EXPECT_NEAR(narrow.calls.front().x, 15, 1e-9);
    const std::vector<Call> rest(narrow.calls.begin() + 1, narrow.calls.end());
    // The number and the handles are centred on 3780 twips instead of 4000: 110 twips further left.
    ASSERT_EQ(rest.size(), wide.calls.size());
    for (std::size_t i = 0; i < rest.size(); ++i) {
        const bool centred = rest[i].x != 0;
        EXPECT_EQ(rest[i].what, wide.calls[i].what) << i;
        EXPECT_EQ(rest[i].y, wide.calls[i].y) << i;
        EXPECT_EQ(rest[i].x, centred ? wide.calls[i].x - 110 : 0) << i;
    }
}

// A number so long that it is the widest line decides the scale too.
TEST(TicketLayout, TheWidestLineDecidesTheScale)
{
    RecordingSurface surface(3000);
    drawTicket(surface, QStringLiteral("1234567"), QImage(8, 8, QImage::Format_Grayscale8)); // 4200 twips
    ASSERT_FALSE(surface.calls.empty());
    EXPECT_EQ(surface.calls.front().what, QStringLiteral("scale"));
    EXPECT_DOUBLE_EQ(surface.calls.front().size, 0.99 * 3000 / 4200);
}

struct NumberRow
{
    const char* number;
    double x;
};

void PrintTo(const NumberRow& row, std::ostream* os)
{
    *os << "number " << row.number;
}

class NumberCentring : public testing::TestWithParam<NumberRow>
{
};

// The number is centred as a whole, sign included, at 60 points: one digit more moves it half a
// 60-point digit (300 twips here) to the left.
TEST_P(NumberCentring, NumberIsCentredWithItsSign)
{
    RecordingSurface surface;
    drawTicket(surface, QString::fromLatin1(GetParam().number), QImage(8, 8, QImage::Format_Grayscale8));
    const auto printed = std::find_if(surface.calls.begin(), surface.calls.end(), [](const Call& c) {
        return c.what == QLatin1String("line") && c.size == 60;
    });
    ASSERT_NE(printed, surface.calls.end());
    EXPECT_EQ(printed->text, QString::fromLatin1(GetParam().number));
    EXPECT_EQ(printed->x, GetParam().x);
}

INSTANTIATE_TEST_SUITE_P(Numbers, NumberCentring,
                         testing::Values(NumberRow{"7", 1700}, NumberRow{"42", 1400}, NumberRow{"-5", 1400},
                                         NumberRow{"-32768", 200},
                                         // 7 digits are 4200 twips: the ticket shrinks to fit them
                                         NumberRow{"1234567", 0}));

} // namespace
