#include "ticketprinter.h"

#include "common/failure.h"

namespace turnero::printing {

void printTicketOnDefaultPrinter(const QString&, const QImage&)
{
    throw Failure(FailureCode::Printer, QStringLiteral("La impresión de tickets todavía no está disponible"));
}

} // namespace turnero::printing
