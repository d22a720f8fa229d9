// turnero-ticket-picture: the paper that ESC/POS printer bytes would give, as a PNG a person can open.
//   turnero-ticket-picture BYTES PICTURE.png
// Each cut piece of paper is one ticket: one piece is written to PICTURE.png, several to PICTURE-1.png,
// PICTURE-2.png, ... The fed paper after the last printed line is kept, so the picture has the ticket's
// real length. Each file is written under a temporary name and renamed, so that nobody opens half a
// picture. Exit status 0 when every byte was understood and every picture written, 1 otherwise.
//
// The kiosk's private print server (scripts/run-kiosk on a machine without a printer) runs it from its
// backend for each ticket; no screen is needed.

#include "escposreader.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSaveFile>
#include <cstdio>

namespace {

using turnero::escposread::EscPosTicket;

int fail(const QString& why)
{
    std::fprintf(stderr, "turnero-ticket-picture: %s\n", why.toLocal8Bit().constData());
    return 1;
}

// White paper with the printed dots in black, as long as the piece that the cutter gave.
QImage paperOf(const EscPosTicket& ticket)
{
    const int width = ticket.image.isNull() ? 8 : ticket.image.width();
    const int printed = ticket.image.isNull() ? 0 : ticket.image.height();
    QImage paper(width, std::max(1, printed + ticket.feedAfterImage), QImage::Format_Grayscale8);
    paper.fill(Qt::white);
    if (printed > 0) {
        QPainter painter(&paper);
        painter.drawImage(0, 0, ticket.image);
    }
    return paper;
}

bool save(const QImage& picture, const QString& path)
{
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && picture.save(&file, "PNG") && file.commit();
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc != 3)
        return fail(QStringLiteral("uso: turnero-ticket-picture BYTES PICTURE.png"));
    const QString input = QString::fromLocal8Bit(argv[1]);
    QString output = QString::fromLocal8Bit(argv[2]);
    QFile file(input);
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("no se pudo leer %1: %2").arg(input, file.errorString()));
    const turnero::escposread::EscPosStream stream = turnero::escposread::readEscPos(file.readAll());
    if (!stream.error.isEmpty())
        return fail(QStringLiteral("%1 no es ESC/POS del filtro de turnero: %2").arg(input, stream.error));
    if (stream.tickets.empty())
        return fail(QStringLiteral("%1 no tiene ningún ticket").arg(input));

    if (output.endsWith(QStringLiteral(".png")))
        output.chop(4);
    const std::size_t count = stream.tickets.size();
    for (std::size_t i = 0; i < count; ++i) {
        const QString path =
            count == 1 ? output + QStringLiteral(".png") : QStringLiteral("%1-%2.png").arg(output).arg(i + 1);
        if (!save(paperOf(stream.tickets[i]), path))
            return fail(QStringLiteral("no se pudo escribir %1").arg(path));
    }
    return 0;
}
