/*
 * Tests the kiosk health checks: how many seconds of silence fall inside a kiosk's usual weekly
 * hours, how assessKiosks grades and orders a whole KioskHealth, and the Spanish words for printer
 * states, paper and ages. The helpers turn moments into slots of a 168-slot week by the local
 * clock, so the expected figures hold in any machine zone. Each case builds KioskState values by
 * hand, runs the code under test, and compares levels, problem texts and order.
 */
#include "informe/kiosks.h"

#include <gtest/gtest.h>

namespace turnero::informe {
namespace {

// A Wednesday morning; the hours are those of the local clock, whatever the machine's zone.
const QDateTime kNow = QDateTime(QDate(2026, 12, 9), QTime(10, 30)).toUTC();

// Maps a UTC moment to its week slot on the local clock, with Monday as day 1: Wednesday 10:30
// gives (3 − 1) × 24 + 10 = 58, and Sunday 23:xx gives 167.
std::size_t slotOf(const QDateTime& utc)
{
    const QDateTime local = utc.toLocalTime();
    return static_cast<std::size_t>((local.date().dayOfWeek() - 1) * 24 + local.time().hour());
}

// Builds the usual hours a kiosk might have learned by setting the slot of each given moment on a
// default WeekHours; an empty list sets none.
WeekHours hoursAt(std::initializer_list<QDateTime> times)
{
    WeekHours hours;
    for (const QDateTime& time : times)
        hours.set(slotOf(time));
    return hours;
}

TEST(KioskSilence, CountsOnlyTheUsualHours)
{
    // The local 10:00 of kNow's hour, so that each case can start and end at exact offsets from a
    // whole usual hour.
    const QDateTime hourStart = QDateTime(QDate(2026, 12, 9), QTime(10, 0)).toUTC();
    const struct
    {
        const char* name;
        QDateTime from;
        QDateTime to;
        WeekHours hours;
        std::int64_t limit;
        std::int64_t expected;
    } cases[] = {
        {"no usual hours", hourStart.addSecs(-86400), kNow, {}, 1'000'000, 0},
        {"inside one usual hour", hourStart.addSecs(600), hourStart.addSecs(2400), hoursAt({hourStart}),
         1'000'000, 1800},
        {"only the middle hour of three", hourStart.addSecs(-3600 - 1200), hourStart.addSecs(3600 + 1200),
         hoursAt({hourStart}), 1'000'000, 3600},
        {"the night is not counted", hourStart.addSecs(-10 * 3600), hourStart.addSecs(900),
         hoursAt({hourStart, hourStart.addSecs(-11 * 3600)}), 1'000'000, 900},
        {"weeks of silence stop at the limit", hourStart.addSecs(-6 * 7 * 86400), kNow, hoursAt({hourStart}),
         kSilenceSeconds, kSilenceSeconds},
        {"the end before the start", kNow, kNow.addSecs(-3600), hoursAt({kNow}), 1'000'000, 0},
    };
    // Worked cases: 8:40 to 11:20 with only 10:00 usual counts 3600; 0:00 to 10:15 with 10:00 and
    // the previous 23:00 usual counts 900, since that 23:00 lies before the span; six weeks of
    // silence stop at the limit.
    for (const auto& c : cases)
        EXPECT_EQ(secondsInHours(c.from, c.to, c.hours, c.limit), c.expected) << c.name;
}

TEST(KioskMarks, NeedingTheOwnerComesFirst)
{
    KioskHealth health;
    health.now = kNow;
    // Usual hours 9:00 and 10:00 on Wednesday, so silence up to kNow falls inside them.
    const WeekHours morning = hoursAt({kNow, kNow.addSecs(-3600)});
    const auto kiosk = [&](const char* name, int minutesAgo, const char* paper, const char* reasons,
                           bool stopped, WeekHours hours) {
        KioskState state;
        state.name = name;
        state.seen = kNow.addSecs(-60 * minutesAgo);
        state.paper = paper;
        state.reasons = reasons;
        state.stopped = stopped;
        state.usualHours = hours;
        health.kiosks.push_back(state);
    };
    kiosk("a-bien", 2, "ok", "none", false, morning);
    // Sixteen minutes of silence is an alert and fourteen is not, so the silence threshold sits
    // between them.
    kiosk("b-mudo", 16, "ok", "none", false, morning);
    kiosk("c-casi", 14, "ok", "none", false, morning);
    // Seen ten hours ago, but its only usual hour is 16:00, which that span never touches, so it
    // counts no silence.
    kiosk("d-cerrado", 600, "ok", "none", false, hoursAt({kNow.addSecs(6 * 3600)}));
    kiosk("e-nuevo", 30, "ok", "", false, {}); // judged by the others' hours
    kiosk("f-poco", 1, "poco", "media-low-warning", false, morning);
    kiosk("g-sin", 1, "sin", "media-empty-error", false, morning);
    kiosk("h-tapa", 1, "ok", "cover-open-error,toner-low-warning", false, morning);
    kiosk("i-pausa", 1, "desconocido", "paused", true, morning);
    kiosk("j-offline", 1, "ok", "offline-report", false, morning);
    // The expected list puts alerts first, then warnings, then the rest, and keeps name order
    // within each level.
    assessKiosks(health);

    QStringList seen;
    for (const KioskState& state : health.kiosks) {
        const char* level = state.level == KioskLevel::Alert     ? "!"
                            : state.level == KioskLevel::Warning ? "?"
                                                                 : "";
        seen << QString::fromLatin1(state.name) + QLatin1String(level) + QLatin1Char(' ') +
                    state.problems.join(QLatin1Char('/'));
    }
    EXPECT_EQ(seen, (QStringList{
                        QStringLiteral("b-mudo! sin señal hace 16 min"),
                        QStringLiteral("e-nuevo! sin señal hace 30 min"),
                        QStringLiteral("g-sin! sin papel"),
                        QStringLiteral("h-tapa! impresora: tapa abierta/impresora: «toner-low-warning»"),
                        QStringLiteral("i-pausa! impresora detenida/impresora: en pausa"),
                        QStringLiteral("j-offline! impresora: desconectada"),
                        QStringLiteral("f-poco? poco papel"),
                        QStringLiteral("a-bien "),
                        QStringLiteral("c-casi "),
                        QStringLiteral("d-cerrado "),
                    }))
        << seen.join(QLatin1Char('\n')).toStdString();
}

TEST(KioskWords, PrinterStateAndPaperInSpanish)
{
    EXPECT_EQ(printerStateText("none"), QStringLiteral("lista"));
    EXPECT_EQ(printerStateText(""), QStringLiteral("lista"));
    // Both paper reasons give one «sin papel», and a space after a comma is still read as a
    // separator.
    EXPECT_EQ(printerStateText("media-empty-error,media-needed-error,cover-open-error"),
              QStringLiteral("sin papel, tapa abierta"));
    EXPECT_EQ(printerStateText("media-near-empty-warning, offline-report"),
              QStringLiteral("poco papel, desconectada"));
    EXPECT_EQ(printerStateText("com.example-raro"), QStringLiteral("«com.example-raro»"));
    EXPECT_EQ(paperText("ok"), QStringLiteral("con papel"));
    EXPECT_EQ(paperText("sin"), QStringLiteral("sin papel"));
    EXPECT_EQ(paperText("desconocido"), QStringLiteral("no se sabe"));
    // Under a minute reads as less than one; from hours on, minutes follow the hours; whole days
    // drop the hours.
    EXPECT_EQ(ageText(59), QStringLiteral("hace menos de 1 min"));
    EXPECT_EQ(ageText(3 * 3600 + 5 * 60), QStringLiteral("hace 3 h 5 min"));
    EXPECT_EQ(ageText(5 * 86400), QStringLiteral("hace 5 días"));
}

} // namespace
} // namespace turnero::informe
