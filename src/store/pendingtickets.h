#pragma once

#include <QString>
#include <QStringList>

namespace turnero::store {

// "pendiente.txt": the numbers that were logged and counted but whose ticket did not come out (the
// printer stopped during the thanks screen's pause, CUPS stopped answering). Each is owed to a customer
// standing at the kiosk and is printed once, as soon as the printer is back. One number text per line,
// CR LF; the file is replaced durably on every change, so that a power cut neither loses a number nor
// brings back one already printed.
inline constexpr char kPendingFileName[] = "pendiente.txt";

// The numbers owed, oldest first; none when the file is missing. Lines that are not a number text are
// skipped (a file cut by hand must not stop the kiosk); a file that cannot be read is a FileAccess failure.
QStringList loadPendingTickets(const QString& folder);

// Adds `numberText` at the end, unless it is owed already.
void addPendingTicket(const QString& folder, const QString& numberText);

// Takes `numberText` off the list, once its ticket has been accepted by the printer.
void removePendingTicket(const QString& folder, const QString& numberText);

} // namespace turnero::store
