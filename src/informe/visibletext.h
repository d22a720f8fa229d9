#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

namespace turnero::informe {

// Every text that reaches an output from a kiosk, a log or the database (site labels, kiosk names,
// printer names, failure texts, excerpts of bad lines) passes through visibleText() before the output
// gives it its own form (HTML escaping, the text report's columns, the CSV's cells). A text must not be
// able to hide part of itself or rearrange what stands next to it: a zero-width space or joiner, a
// direction override, a line separator or a tag character would make "caja-2 bien" look like a
// statement about another kiosk. Each such code point is shown as a mark, "⟨U+200B⟩", that the owner
// sees and can quote.

// True for a code point that shows as nothing, as a blank other than the ordinary space, or as something
// else than itself: controls (line ends and tabs included), format characters (category Cf: zero-width
// space, joiners, direction controls, soft hyphen, byte order mark, tags), line and paragraph
// separators, every space but U+0020, surrogates, private-use and unassigned code points, variation
// selectors, and the few letters and marks that are drawn as nothing (Hangul fillers, the braille blank,
// the combining grapheme joiner).
bool isInvisible(char32_t codePoint);

// `text` with each invisible code point replaced by its mark "⟨U+XXXX⟩" (at least four upper-case hex
// digits). Everything else stays as it is.
QString visibleText(QStringView text);
// The same for bytes that should be UTF-8 (the database's and the log's texts): a byte that is not shows
// as U+FFFD.
QString visibleBytes(const QByteArray& bytes);

} // namespace turnero::informe
