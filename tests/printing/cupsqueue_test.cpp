// What the operator reads about a queue that cannot print: CUPS's states, reason keywords and stock
// messages in Spanish, the operator's own words (cupsdisable -r) kept, and not a word of CUPS's English.

#include "printing/cupsqueue.h"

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
};

void PrintTo(const StateCase& c, std::ostream* os)
{
    *os << c.name;
}

class QueueProblem : public testing::TestWithParam<StateCase>
{
};

// CUPS's English as it reaches a queue's state: none of it may reach the kiosk's screen.
const QRegularExpression kEnglish(
    QStringLiteral(R"(\b(paused|stopped|printer|media|empty|offline|report|error|warning|door|open|cover|)"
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
    if (c.state.message != QStringLiteral("sin rollo nuevo")) {
        const QRegularExpressionMatch english = kEnglish.match(*text);
        EXPECT_FALSE(english.hasMatch()) << text->toStdString() << ": " << english.captured().toStdString();
    }
}

QueueState state(int value, bool accepting, QStringList reasons, QString message = {})
{
    return QueueState{value, accepting, std::move(reasons), std::move(message)};
}

INSTANTIATE_TEST_SUITE_P(
    Table, QueueProblem,
    testing::Values(
        StateCase{"Idle", state(3, true, {QStringLiteral("none")}), std::nullopt},
        StateCase{"DisabledByOperator", state(5, true, {QStringLiteral("paused")}, QStringLiteral("Paused")),
                  QStringList{QStringLiteral("detenida"), QStringLiteral("en pausa")}},
        StateCase{"OutOfPaperDoorOpenOffline",
                  state(5, true,
                        {QStringLiteral("media-empty-error"), QStringLiteral("door-open-report"),
                         QStringLiteral("offline-report")},
                        QStringLiteral("The printer is not responding.")),
                  QStringList{QStringLiteral("sin papel"), QStringLiteral("puerta"), QStringLiteral("apagada"),
                              QStringLiteral("no contesta")}},
        StateCase{"Rejecting", state(3, false, {QStringLiteral("none")}, QStringLiteral("Rejecting Jobs")),
                  QStringList{QStringLiteral("no acepta trabajos"), QStringLiteral("CUPS no informa")}},
        StateCase{"OperatorsOwnWordsKept", state(5, true, {QStringLiteral("paused")}, QStringLiteral("sin rollo nuevo")),
                  QStringList{QStringLiteral("«sin rollo nuevo»")}},
        StateCase{"UnknownKeywordQuotedAsACode", state(5, true, {QStringLiteral("com.vendor-thing-warning")}),
                  QStringList{QStringLiteral("código de CUPS «com.vendor-thing»")}}),
    [](const testing::TestParamInfo<StateCase>& info) { return std::string(info.param.name); });

} // namespace
