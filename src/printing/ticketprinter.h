#pragma once

#include <QImage>
#include <QString>

namespace turnero::printing {

// Prints one ticket for `numberText` with `logo` on the machine's default CUPS printer and returns when
// CUPS has accepted the job. Throws a Printer failure naming the printer and CUPS's reason.
void printTicketOnDefaultPrinter(const QString& numberText, const QImage& logo);

} // namespace turnero::printing
