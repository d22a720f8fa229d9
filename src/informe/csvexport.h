#pragma once

#include "statistics.h"

#include <QByteArray>
#include <QString>

namespace turnero::informe {

// The summary as a CSV file for a spreadsheet set up in Spanish, as the shop's is: UTF-8 with a byte
// order mark (so that "Recomendación" keeps its accent when the file is opened with a double click),
// ';' between fields and a decimal comma in the percentages (',' is the decimal separator there), and
// CR LF line ends. One table with the columns Sección;Local;Concepto;Turnos;Porcentaje, so that a filter
// on the first two columns picks any list; "Todos" in Local is every site together. Each site has its
// Total row; the first kSitesInFull sites (most tickets first) also every other row. Texts from the log
// or the database carry the same marks for invisible characters as the page and the text report
// (visibleText): a spreadsheet hides a zero-width space or a direction override just as a browser does,
// and a raw line or paragraph separator in a cell could split the row. The marks cost exactness only for
// labels that were never valid ones.
QByteArray csvBytes(const Summary& summary);

// Writes csvBytes to `path`, replacing the file only once it is complete. Throws Failure naming the file.
void writeCsv(const QString& path, const Summary& summary);

} // namespace turnero::informe
