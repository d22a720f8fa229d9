// The failure screen on real X displays of the smallest, the designed and the largest kiosk size: it lies
// centred inside the screen, every text gets at least the room it needs (nothing cut off), nothing in it
// is English, and a finger on its bottom bar (25 px above the window's bottom edge, at its centre)
// accepts it. A screenshot of each size is kept for a person to look at.

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace {

struct Size
{
    int width;
    int height;
};

void PrintTo(const Size& s, std::ostream* os)
{
    *os << s.width << "x" << s.height;
}

// A private Xvfb of one size, stopped at the end of the test.
class Display
{
public:
    explicit Display(const Size& size)
    {
        m_server.setProgram(QStringLiteral("Xvfb"));
        m_server.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                               QStringLiteral("0"), QStringLiteral("%1x%2x24").arg(size.width).arg(size.height),
                               QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-noreset")});
        m_server.start();
        if (!m_server.waitForStarted(10000))
            return;
        while (!m_server.canReadLine() && m_server.waitForReadyRead(20000)) {
        }
        const QByteArray number = m_server.readLine().trimmed();
        if (!number.isEmpty())
            m_name = QStringLiteral(":") + QString::fromLatin1(number);
    }
    ~Display()
    {
        m_server.terminate();
        if (!m_server.waitForFinished(5000))
            m_server.kill();
        m_server.waitForFinished(5000);
    }
    const QString& name() const { return m_name; }

private:
    QProcess m_server;
    QString m_name;
};

QRect rectOf(const QStringList& fields, int from)
{
    return QRect(fields[from].toInt(), fields[from + 1].toInt(), fields[from + 2].toInt(), fields[from + 3].toInt());
}

class FailureScreenOnDisplay : public testing::TestWithParam<Size>
{
};

TEST_P(FailureScreenOnDisplay, FitsIsReadableSpanishAndAcceptsATapOnItsBar)
{
    const Size size = GetParam();
    Display display(size);
    ASSERT_FALSE(display.name().isEmpty()) << "Xvfb did not start";

    QProcess probe;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display.name());
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    probe.setProcessEnvironment(environment);
    probe.start(QStringLiteral(TURNERO_FAILURE_PROBE), QStringList());
    QByteArray output;
    while (!output.contains("ready\n") && probe.waitForReadyRead(20000))
        output += probe.readAllStandardOutput();
    ASSERT_TRUE(output.contains("ready\n")) << output.constData() << probe.readAllStandardError().constData();

    QRect screen, window, button;
    QString title;
    QStringList texts;
    std::vector<std::pair<QString, QStringList>> labels;
    for (const QString& line : QString::fromUtf8(output).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList f = line.split(QLatin1Char(' '));
        if (f[0] == QLatin1String("screen"))
            screen = QRect(0, 0, f[1].toInt(), f[2].toInt());
        else if (f[0] == QLatin1String("window")) {
            window = rectOf(f, 1);
            title = f.mid(5).join(QLatin1Char(' '));
        } else if (f[0] == QLatin1String("button"))
            button = rectOf(f, 1);
        else if (f[0] == QLatin1String("label"))
            labels.emplace_back(f[1], f.mid(2));
        else if (f[0] == QLatin1String("text"))
            texts << line.mid(5);
    }
    EXPECT_EQ(screen.size(), QSize(size.width, size.height)) << "the screen's real size";
    EXPECT_TRUE(title.startsWith(QLatin1String("turnero: error"))) << title.toStdString();
    EXPECT_TRUE(screen.contains(window)) << "window " << window.x() << "," << window.y() << " " << window.width()
                                         << "x" << window.height();
    EXPECT_LE(std::abs(window.center().x() - screen.center().x()), 1);
    EXPECT_LE(std::abs(window.center().y() - screen.center().y()), 1);

    ASSERT_EQ(labels.size(), 3u);
    for (const auto& [name, f] : labels) {
        const QRect got = rectOf(f, 0);
        EXPECT_TRUE(window.contains(got)) << name.toStdString();
        EXPECT_LE(f[4].toInt(), got.width()) << name.toStdString() << " needs more width than it got";
        EXPECT_LE(f[5].toInt(), got.height()) << name.toStdString() << " needs " << f[5].toStdString()
                                              << " px of height, got " << got.height();
    }

    // The bar: the window's full width along its bottom, tall enough for a finger.
    EXPECT_EQ(button.left(), window.left());
    EXPECT_EQ(button.width(), window.width());
    EXPECT_EQ(button.bottom(), window.bottom());
    EXPECT_GE(button.height(), 60);

    static const QRegularExpression english(
        QStringLiteral(R"(\b(ok|error|paused|stopped|printer|media|empty|offline|report|door|open|not|)"
                       R"(accepting|jobs|the|is|responding|warning|low|supply)\b)"));
    for (const QString& text : texts) {
        const QString body = QString(text).remove(QRegularExpression(QStringLiteral("^Error \\d+$")));
        EXPECT_FALSE(english.match(body.toLower()).hasMatch()) << text.toStdString();
    }

    // A customer tapping away as the screen comes up, over and over on the bar and beside it: the
    // failure stays up, and only a tap after the screen has been left alone accepts it.
    const auto tap = [&](const QPoint& at, int times) {
        QProcess click;
        click.setProcessEnvironment(environment);
        click.start(QStringLiteral("xdotool"),
                    {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                     QStringLiteral("click"), QStringLiteral("--repeat"), QString::number(times),
                     QStringLiteral("--delay"), QStringLiteral("250"), QStringLiteral("1")});
        return click.waitForFinished(20000) && click.exitCode() == 0;
    };
    const QPoint onBar(window.center().x(), window.bottom() - 25);
    QElapsedTimer burst;
    burst.start();
    ASSERT_TRUE(tap(onBar, 8));
    ASSERT_TRUE(tap(QPoint(window.left() + 10, window.bottom() - 10), 4));
    ASSERT_TRUE(tap(onBar, 4));
    output += probe.readAllStandardOutput();
    EXPECT_FALSE(probe.waitForFinished(500)) << "a tap in the burst accepted the failure";
    output += probe.readAllStandardOutput();
    EXPECT_FALSE(output.contains("aceptado")) << output.constData();
    // The bar is armed only after the screen has been left alone since the last tap of the burst.
    EXPECT_FALSE(output.contains("armed\n")) << "armed during a burst of " << burst.elapsed() << " ms";
    while (!output.contains("armed\n") && probe.waitForReadyRead(10000))
        output += probe.readAllStandardOutput();
    ASSERT_TRUE(output.contains("armed\n")) << output.constData();

    const QString shots = QStringLiteral(TURNERO_SCREENSHOT_DIR);
    QDir().mkpath(shots);
    const QString shot = QStringLiteral("%1/falla-%2x%3.png").arg(shots).arg(size.width).arg(size.height);
    QProcess import;
    import.setProcessEnvironment(environment);
    import.start(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), shot});
    EXPECT_TRUE(import.waitForFinished(30000) && import.exitCode() == 0) << shot.toStdString();

    EXPECT_TRUE(tap(onBar, 1));
    ASSERT_TRUE(probe.waitForFinished(10000)) << "the tap on the armed bar did not accept the failure";
    EXPECT_EQ(probe.exitCode(), 0);
    EXPECT_TRUE(probe.readAllStandardOutput().contains("aceptado"));
}

INSTANTIATE_TEST_SUITE_P(Sizes, FailureScreenOnDisplay,
                         testing::Values(Size{800, 480}, Size{1280, 800}, Size{1920, 1080}),
                         [](const testing::TestParamInfo<Size>& info) {
                             return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

} // namespace
