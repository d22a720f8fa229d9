/*
 * Builds the Spanish summary of one send run from a SendReport: a line of counts, then the
 * malformed lines, then one note each for an unchanged log, a last line still being written, a
 * database that cannot fold rows into the summary, and one that keeps no digest of what was sent.
 */
#include "sendreport.h"

namespace turnero::envio {

QString reportText(const SendReport& report, const QString& path, const QByteArray& kiosk)
{
    QString out =
        QStringLiteral("Registro %1, kiosco %2: %3 líneas, %4 ya estaban en la base, %5 enviadas ahora.\n")
            .arg(path, QString::fromLatin1(kiosk))
            .arg(report.lines)
            .arg(std::min(report.alreadySent, report.lines))
            .arg(report.sent);
    if (report.badLineCount > 0) {
        out += QStringLiteral("Líneas con errores, no enviadas: %1.\n").arg(report.badLineCount);
        // badLineCount counts every malformed line, while badLines keeps only the first few, so
        // the listed lines can be fewer than the count printed above them.
        for (const BadLine& bad : report.badLines)
            out += QStringLiteral("  línea %1: %2\n").arg(bad.number).arg(record::lineErrorText(bad.error));
    }
    if (report.unchanged)
        out += QStringLiteral("El registro no cambió desde la última comprobación: no se volvió a leer.\n");
    if (report.unfinishedLine)
        out += QStringLiteral("La última línea todavía no termina; se enviará en la próxima pasada.\n");
    if (!report.summaryFolded)
        out += QStringLiteral(
            "Aviso: esta cuenta no puede pasar las visitas al resumen de la base de datos "
            "(turnero_resumir): el informe las cuenta igual, fila por fila, pero más despacio. El "
            "administrador debe pasarle visitas.sql a la base o crear la cuenta del kiosco.\n");
    if (!report.digestKept)
        out += QStringLiteral(
            "Aviso: la base de datos no guarda el resumen de lo enviado (tabla «envios»): sólo se "
            "comprueba la última línea enviada. El administrador debe pasarle visitas.sql.\n");
    return out;
}

} // namespace turnero::envio
