#pragma once

// The store keeps the kiosk's two files in the program folder: "numero.txt", the last turn number
// issued (read once at start, replaced after every answer), and "datos.txt", the visit log that gets
// one record per answer and is never read back. Both are written so that a crash or a full disk leaves
// either the old content or the complete new one, and every write is on disk before it returns.

#include "common/failure.h"

#include <QString>
#include <cstdint>

namespace turnero::store {

inline constexpr char kCounterFileName[] = "numero.txt";

// The turn counter: the last issued number, 16 bits signed.
using Numero = std::int16_t;

// The number as it goes to both files, to the thanks screen and onto the ticket.
QString numberText(Numero value);

// The next turn number: 99 wraps to 1, anything else grows by one; 32767 cannot grow (overflow).
Numero advance(Numero value);

// Converts the counter file's first line: blanks around, a leading minus and the current locale's
// decimal separator are understood; a fraction rounds to the nearest integer, a tie to the even one.
// Throws TypeMismatch or Overflow; `fileName` names the file in the description.
Numero parseNumero(const QString& line, const QString& fileName);

// Reads the first line of "numero.txt" in `folder`.
Numero loadCounter(const QString& folder);

// Removes the temporary files of saves (of the counter and of the owed tickets) that a crash or a power
// cut interrupted; the files themselves are never among them. Best effort: what cannot be removed stays, harmless.
void removeUnfinishedSaves(const QString& folder);

// Replaces "numero.txt" in `folder` with the number text and CR LF, durably: the file holds either the
// old or the new number whatever happens during the save.
void saveCounter(const QString& folder, Numero value);

} // namespace turnero::store
