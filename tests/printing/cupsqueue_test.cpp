// What the operator reads about a queue that cannot print: CUPS's states, reason keywords and stock
// messages in Spanish, not a word of CUPS's English, and free text (the operator's or a backend's
// printer-state-message) in the log only; which reasons stop the kiosk, and the paper they report.

#include "printing/cupsqueue.h"
#include "printing/printerprobe.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

using turnero::printing::queueProblemText;
using turnero::printing::QueueState;

namespace {

struct StateCase
{
    const char* name;
    QueueState state;
    std::optional<QStringList> says; // nullopt: the queue can print
    const char* paper = "ok";
    QString advice = {}; // part of the failure's own advice
};

void PrintTo(const StateCase& c, std::ostream* os)
{
    *os << c.name;
}

class QueueProblem : public testing::TestWithParam<StateCase>
{
};

// CUPS's English as it reaches a queue's state: none of it may reach the kiosk's screen.
const QRegularExpression
    kEnglish(QStringLiteral(
                 R"(\b(paused|stopped|printer|media|empty|offline|report|error|warning|door|open|cover|)"
                 R"(not|accepting|jobs|rejecting|responding|waiting|available|the|is|none|other|jam|low)\b)"),
             QRegularExpression::CaseInsensitiveOption);

TEST_P(QueueProblem, IsSpanishAndNamesTheQueue)
{
    const StateCase& c = GetParam();
    const std::optional<QString> text = queueProblemText(QStringLiteral("tickets"), c.state);
    if (!c.says) {
        EXPECT_FALSE(text) << text->toStdString();
        return;
    }
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->contains(QStringLiteral("«tickets»"))) << text->toStdString();
    for (const QString& part : *c.says)
        EXPECT_TRUE(text->contains(part)) << text->toStdString() << " lacks " << part.toStdString();
    const QRegularExpressionMatch english = kEnglish.match(*text);
    EXPECT_FALSE(english.hasMatch()) << text->toStdString() << ": " << english.captured().toStdString();

    const std::optional<turnero::Failure> failure =
        turnero::printing::queueProblem(QStringLiteral("tickets"), c.state);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->description(), *text);
    if (!c.state.message.isEmpty()) {
        EXPECT_TRUE(failure->logDetail().contains(c.state.message)) << failure->logDetail().toStdString();
    }
    if (!c.advice.isEmpty()) {
        EXPECT_TRUE(failure->advice().contains(c.advice)) << failure->advice().toStdString();
    }
}

TEST_P(QueueProblem, ReportsThePaper)
{
    EXPECT_STREQ(turnero::printing::paperWord(turnero::printing::paperState(GetParam().state)),
                 GetParam().paper);
}

QueueState state(int value, bool accepting, QStringList reasons, QString message = {})
{
    return QueueState{value, accepting, std::move(reasons), std::move(message), {}};
}

INSTANTIATE_TEST_SUITE_P(
    Table, QueueProblem,
    testing::Values(
        StateCase{"Idle", state(3, true, {QStringLiteral("none")}), std::nullopt},
        // Paper near end is only recorded; paper end, an open cover or an offline printer stop the kiosk
        // even on a queue that CUPS keeps running.
        StateCase{"PaperLowPrints", state(3, true, {QStringLiteral("media-low-warning")}), std::nullopt,
                  "poco"},
        StateCase{"PaperEndOnARunningQueue",
                  state(3, true, {QStringLiteral("media-empty-error")},
                        QStringLiteral("printer reports media-empty-error")),
                  QStringList{QStringLiteral("no puede imprimir"), QStringLiteral("sin papel")}, "sin",
                  QStringLiteral("Cargue papel")},
        StateCase{"CoverOpen", state(4, true, {QStringLiteral("cover-open-error")}),
                  QStringList{QStringLiteral("tapa")}, "ok", QStringLiteral("Cierre la tapa")},
        StateCase{"OfflineReport", state(3, true, {QStringLiteral("offline-report")}),
                  QStringList{QStringLiteral("apagada o desconectada")}, "ok",
                  QStringLiteral("Encienda la impresora")},
        StateCase{"DisabledByOperator", state(5, true, {QStringLiteral("paused")}, QStringLiteral("Paused")),
                  QStringList{QStringLiteral("detenida"), QStringLiteral("en pausa")}},
        StateCase{"OutOfPaperDoorOpenOffline",
                  state(5, true,
                        {QStringLiteral("media-empty-error"), QStringLiteral("door-open-report"),
                         QStringLiteral("offline-report")},
                        QStringLiteral("The printer is not responding.")),
                  QStringList{QStringLiteral("sin papel"), QStringLiteral("puerta"),
                              QStringLiteral("apagada"), QStringLiteral("no contesta")},
                  "sin"},
        StateCase{"Rejecting", state(3, false, {QStringLiteral("none")}, QStringLiteral("Rejecting Jobs")),
                  QStringList{QStringLiteral("no acepta trabajos"), QStringLiteral("CUPS no informa")}},
        StateCase{"FreeTextToTheLogOnly",
                  state(3, false, {QStringLiteral("none")}, QStringLiteral("Rejecting jobs for maintenance")),
                  QStringList{QStringLiteral("no acepta trabajos"), QStringLiteral("quedó en el registro")}},
        StateCase{"UnknownKeywordQuotedAsACode", state(5, true, {QStringLiteral("com.vendor-thing-warning")}),
                  QStringList{QStringLiteral("código de CUPS «com.vendor-thing»")}}),
    [](const testing::TestParamInfo<StateCase>& info) { return std::string(info.param.name); });

struct ProbeCase
{
    const char* name;
    QueueState state;
    bool probe; // the queue's reasons may be stale ones that a blank job refreshes
};

void PrintTo(const ProbeCase& c, std::ostream* os)
{
    *os << c.name;
}

class ProbeDecision : public testing::TestWithParam<ProbeCase>
{
};

// Only reasons that the printer reported through the filter are worth asking it again about; a queue
// that CUPS or the operator stopped, or another fault, is left to the operator.
TEST_P(ProbeDecision, OnlyForReasonsThePrinterReported)
{
    EXPECT_EQ(turnero::printing::blockedOnlyByPrinterReport(GetParam().state), GetParam().probe);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProbeDecision,
    testing::Values(
        ProbeCase{"PaperEnd", state(3, true, {QStringLiteral("media-empty-error")}), true},
        ProbeCase{"MediaNeeded", state(3, true, {QStringLiteral("media-needed-error")}), true},
        ProbeCase{"CoverOpenAndPaperLow",
                  state(3, true, {QStringLiteral("media-low-warning"), QStringLiteral("cover-open-error")}),
                  true},
        ProbeCase{"Offline", state(3, true, {QStringLiteral("offline-report")}), true},
        ProbeCase{"PaperLowOnlyPrints", state(3, true, {QStringLiteral("media-low-warning")}), false},
        ProbeCase{"Ready", state(3, true, {QStringLiteral("none")}), false},
        ProbeCase{"StoppedQueue", state(5, true, {QStringLiteral("media-empty-error")}), false},
        ProbeCase{"NotAccepting", state(3, false, {QStringLiteral("media-empty-error")}), false},
        ProbeCase{"AnotherError",
                  state(3, true, {QStringLiteral("media-empty-error"), QStringLiteral("media-jam-error")}),
                  false}),
    [](const testing::TestParamInfo<ProbeCase>& info) { return std::string(info.param.name); });

TEST(ProbeDriver, OnlyTurnerosOwn)
{
    using turnero::printing::isTurneroDriver;
    EXPECT_TRUE(isTurneroDriver(QStringLiteral("Generic ESC/POS 80 mm receipt printer, turnero")));
    EXPECT_TRUE(isTurneroDriver(QStringLiteral("Generic ESC/POS 58 mm receipt printer, Turnero")));
    EXPECT_FALSE(isTurneroDriver(QStringLiteral("Local Raw Printer")));
    EXPECT_FALSE(isTurneroDriver(QStringLiteral("Generic PDF Printer")));
    EXPECT_FALSE(isTurneroDriver(QString()));
}

} // namespace
