/*
 * Turns the kiosk rows read from the database into words and levels for the owner.
 * printerStateText, paperText and isStoppingReason read the printer and paper columns.
 * secondsInHours measures silence only within usual hours. assessKiosks combines these with the
 * stopped flag and the clock offset to set each kiosk's level and problems, then reorders the
 * kiosks. It needs `now` and each kiosk's `usualHours` filled in first. ageText and
 * clockOffsetText format the durations it shows.
 */
#include "kiosks.h"

#include <QList>
#include <algorithm>
#include <cstdlib>
#include <utility>

namespace turnero::informe {

namespace {

// Standard IPP and CUPS keywords, without their "-error", "-warning" or "-report" ending.
const std::pair<const char*, const char*> kReasonWords[] = {
    {"media-empty", "sin papel"},
    {"media-needed", "sin papel"},
    {"media-near-empty", "poco papel"},
    {"media-low", "poco papel"},
    {"media-jam", "papel atascado"},
    {"cover-open", "tapa abierta"},
    {"door-open", "puerta abierta"},
    {"offline", "desconectada"},
    {"paused", "en pausa"},
    {"stopped", "detenida"},
    {"not-accepting-jobs", "no acepta trabajos"},
    {"shutdown", "apagada"},
    {"timed-out", "no responde"},
    {"connecting-to-device", "conectando"},
    {"input-tray-missing", "falta la bandeja"},
    {"output-area-full", "bandeja de salida llena"},
    {"marker-supply-low", "poca tinta"},
    {"marker-supply-empty", "sin tinta"},
    {"cups-missing-filter", "falta el filtro de CUPS"},
    {"other", "otra falla"},
};

// Strips only the first ending that matches, so "media-empty-error" becomes "media-empty". A
// keyword without any of the three endings comes back unchanged.
QByteArray withoutSeverity(const QByteArray& keyword)
{
    for (const char* ending : {"-error", "-warning", "-report"}) {
        if (keyword.endsWith(ending))
            return keyword.chopped(static_cast<qsizetype>(qstrlen(ending)));
    }
    return keyword;
}

// Parts are trimmed, and empty parts and "none" are dropped, so "", "none" or " , " give an empty
// list. Duplicates are kept.
QList<QByteArray> keywords(const QByteArray& reasons)
{
    QList<QByteArray> result;
    for (const QByteArray& part : reasons.split(',')) {
        const QByteArray keyword = part.trimmed();
        if (!keyword.isEmpty() && keyword != "none")
            result += keyword;
    }
    return result;
}

// Gives the sort an explicit order: Alert 0, Warning 1, Ok 2.
int levelRank(KioskLevel level)
{
    return level == KioskLevel::Alert ? 0 : level == KioskLevel::Warning ? 1 : 2;
}

} // namespace

QString printerStateText(const QByteArray& reasons)
{
    QStringList words;
    for (const QByteArray& keyword : keywords(reasons)) {
        const QByteArray base = withoutSeverity(keyword);
        // An unknown keyword is shown whole, ending included; a known one is replaced by its
        // Spanish word.
        QString word = QStringLiteral("«%1»").arg(QString::fromUtf8(keyword));
        for (const auto& [name, text] : kReasonWords) {
            if (base == name) {
                word = QString::fromUtf8(text);
                break;
            }
        }
        // Repeated words are dropped: "media-empty-error,media-needed-warning" gives "sin papel"
        // only once.
        if (!words.contains(word))
            words += word;
    }
    return words.isEmpty() ? QStringLiteral("lista") : words.join(QStringLiteral(", "));
}

QString paperText(const QByteArray& paper)
{
    if (paper == "ok")
        return QStringLiteral("con papel");
    if (paper == "poco")
        return QStringLiteral("poco papel");
    if (paper == "sin")
        return QStringLiteral("sin papel");
    // Anything else, "desconocido" or an empty column included, reads as unknown.
    return QStringLiteral("no se sabe");
}

bool isStoppingReason(const QByteArray& keyword)
{
    // For example, "media-low-warning" is not a stopping reason, but "offline-report" is.
    return keyword.endsWith("-error") || withoutSeverity(keyword) == "offline";
}

std::int64_t secondsInHours(const QDateTime& from, const QDateTime& to, const WeekHours& hours,
                            std::int64_t limit)
{
    // With no usual hours the result is 0, so such a kiosk is never judged silent.
    if (hours.none() || !from.isValid() || !to.isValid())
        return 0;
    std::int64_t counted = 0;
    QDateTime at = from.toLocalTime();
    const QDateTime end = to.toLocalTime();
    // A kiosk silent for weeks has long passed any limit: five weeks of hours are enough to tell.
    for (int step = 0; at < end && counted < limit && step < 5 * 7 * 24 + 2; ++step) {
        // From 9:40 the slice runs to 10:00, and its 20 minutes count only if that hour's bit is
        // set.
        const QDateTime hourStart(at.date(), QTime(at.time().hour(), 0));
        QDateTime next = hourStart.addSecs(3600);
        if (next <= at) // a clock change folded the hour
            next = at.addSecs(3600);
        const QDateTime stop = std::min(next, end);
        // dayOfWeek is 1 for Monday, so Tuesday at 9 h is slot 24 + 9 = 33.
        const auto slot = static_cast<std::size_t>((at.date().dayOfWeek() - 1) * 24 + at.time().hour());
        if (hours.test(slot))
            counted += at.secsTo(stop);
        at = stop;
    }
    return std::min(counted, limit);
}

void assessKiosks(KioskHealth& health)
{
    WeekHours shopHours;
    for (const KioskState& kiosk : health.kiosks)
        shopHours |= kiosk.usualHours;

    for (KioskState& kiosk : health.kiosks) {
        QStringList alerts;
        QStringList warnings;
        // If no kiosk has any usual hours, shopHours is empty and no kiosk can be silent.
        const WeekHours& hours = kiosk.usualHours.any() ? kiosk.usualHours : shopHours;
        kiosk.silent = secondsInHours(kiosk.seen, health.now, hours, kSilenceSeconds) >= kSilenceSeconds;
        if (kiosk.silent)
            alerts += QStringLiteral("sin señal %1").arg(ageText(kiosk.seen.secsTo(health.now)));
        if (kiosk.stopped)
            alerts += QStringLiteral("impresora detenida");
        if (kiosk.paper == "sin")
            alerts += QStringLiteral("sin papel");
        else if (kiosk.paper == "poco")
            warnings += QStringLiteral("poco papel");
        for (const QByteArray& keyword : keywords(kiosk.reasons)) {
            const QString word = QStringLiteral("impresora: ") + printerStateText(keyword);
            QStringList& list = isStoppingReason(keyword) ? alerts : warnings;
            // "sin papel" from the paper column already says what media-empty-error says.
            const QString plain = printerStateText(keyword);
            if (!alerts.contains(plain) && !warnings.contains(plain) && !list.contains(word))
                list += word;
        }
        // An offset of 301 s raises an alert; exactly 300 s does not.
        if (kiosk.clockOffset && std::abs(*kiosk.clockOffset) > kClockToleranceSeconds)
            alerts += QStringLiteral("reloj ") + clockOffsetText(*kiosk.clockOffset);
        kiosk.level = !alerts.isEmpty()     ? KioskLevel::Alert
                      : !warnings.isEmpty() ? KioskLevel::Warning
                                            : KioskLevel::Ok;
        // Alerts come before warnings, which keeps `problems` most urgent first.
        kiosk.problems = alerts + warnings;
    }
    // A stable sort, with names compared as bytes within each level.
    std::stable_sort(health.kiosks.begin(), health.kiosks.end(),
                     [](const KioskState& a, const KioskState& b) {
                         if (a.level != b.level)
                             return levelRank(a.level) < levelRank(b.level);
                         return a.name < b.name;
                     });
}

QString clockOffsetText(std::int64_t seconds)
{
    const std::int64_t size = seconds < 0 ? -seconds : seconds;
    // Within tolerance the sign is always shown: 0 gives "bien (+0 s)".
    if (size <= kClockToleranceSeconds)
        return QStringLiteral("bien (%1%2 s)")
            .arg(seconds < 0 ? QStringLiteral("-") : QStringLiteral("+"))
            .arg(size);
    QString amount;
    // 7500 s ahead gives "2 h 5 min adelantado"; 200000 s behind gives "2 días atrasado".
    if (size < 3600)
        amount = QStringLiteral("%1 min").arg(size / 60);
    else if (size < 48 * 3600)
        amount = QStringLiteral("%1 h %2 min").arg(size / 3600).arg(size / 60 % 60);
    else
        amount = QStringLiteral("%1 días").arg(size / 86400);
    return amount + (seconds > 0 ? QStringLiteral(" adelantado") : QStringLiteral(" atrasado"));
}

QString ageText(std::int64_t seconds)
{
    // Negative ages, such as a time ahead of `now`, are clamped to 0 and read "hace menos de 1
    // min".
    seconds = std::max<std::int64_t>(seconds, 0);
    const std::int64_t minutes = seconds / 60;
    if (minutes < 1)
        return QStringLiteral("hace menos de 1 min");
    if (minutes < 60)
        return QStringLiteral("hace %1 min").arg(minutes);
    const std::int64_t hours = minutes / 60;
    if (hours < 48) {
        // 120 min gives "hace 2 h", and 125 min gives "hace 2 h 5 min".
        return minutes % 60 == 0 ? QStringLiteral("hace %1 h").arg(hours)
                                 : QStringLiteral("hace %1 h %2 min").arg(hours).arg(minutes % 60);
    }
    // From 48 h on, only whole days are shown: 50 h gives "hace 2 días".
    return QStringLiteral("hace %1 días").arg(hours / 24);
}

} // namespace turnero::informe
