#pragma once

#include "kiosks.h"
#include "statistics.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace turnero::informe {

// At most this many kiosks have a row of their own on the page, those that need the owner first; the
// rest are counted in one line.
inline constexpr std::size_t kKiosksListed = 500;

// The report as one web page the owner opens on a phone or a PC: UTF-8, in Spanish, with everything
// inside (styles, and charts drawn as inline SVG; no script, no font, no picture or file from elsewhere,
// and a content security policy that forbids them), laid out for a 390 px wide phone without sideways
// scrolling and for a wide screen. It shows the figures of the text report (tickets and period, the
// answers, tickets per month, answers per month, per weekday and per hour, each site as the text report
// bounds them (kSitesInFull, kSitesListed), the lines left out) and, when `health` is given, the kiosks'
// state first, those that need the owner at the top. It asks the browser to load it again every five minutes,
// for a page that a timer rewrites. `source` names the log or the database; `generated` is when the page was
// made. Every text that comes from a log or the database is escaped, its invisible characters shown as marks.
QByteArray htmlPage(const Summary& summary, const QString& source, const QDateTime& generated,
                    const KioskHealth* health);

// Writes the page to `path` ("-": standard output) like the other outputs. Throws Failure naming the file.
void writeHtml(const QString& path, const QByteArray& page);

// `text` made safe inside an HTML element or a quoted attribute: every invisible code point as its mark
// (visibleText, line breaks and tabs included), then the five special characters as references.
QString htmlEscaped(const QString& text);

} // namespace turnero::informe
