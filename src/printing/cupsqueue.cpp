#include "cupsqueue.h"

#include "common/failure.h"

#include <QFile>
#include <QStringList>
#include <cups/cups.h>
#include <memory>

namespace turnero::printing {

namespace {

// IPP's printer-state for a queue that CUPS has stopped: disabled by the operator, or by CUPS itself
// when the backend reported the printer unplugged or out of paper.
constexpr int kPrinterStateStopped = 5;

struct DestDeleter
{
    void operator()(cups_dest_t* dest) const { cupsFreeDests(1, dest); }
};
using DestPtr = std::unique_ptr<cups_dest_t, DestDeleter>;

QString lastCupsError()
{
    return QString::fromUtf8(cupsLastErrorString());
}

Failure printerFailure(const QString& description)
{
    return Failure(FailureCode::Printer, description);
}

QString option(const cups_dest_t& dest, const char* name)
{
    return QString::fromUtf8(cupsGetOption(name, dest.num_options, dest.options));
}

struct IppDeleter
{
    void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using IppPtr = std::unique_ptr<ipp_t, IppDeleter>;

// What CUPS says about a queue now. The destination's cached options lack printer-state-message, the
// operator's own words in `cupsdisable -r` and the backend's last message, so the queue is asked
// directly.
struct QueueState
{
    int state = 0;
    bool accepting = true;
    QStringList reasons;
    QString message;
};

QueueState queryState(const cups_dest_t& dest)
{
    QueueState result;
    result.state = option(dest, "printer-state").toInt();
    result.accepting = option(dest, "printer-is-accepting-jobs") != QLatin1String("false");
    const QString cachedReasons = option(dest, "printer-state-reasons");
    if (!cachedReasons.isEmpty())
        result.reasons = cachedReasons.split(QLatin1Char(','));

    const QByteArray uri = cupsGetOption("printer-uri-supported", dest.num_options, dest.options);
    if (uri.isEmpty())
        return result;
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.constData());
    static const char* const kAttributes[] = {"printer-state", "printer-state-reasons",
                                              "printer-state-message", "printer-is-accepting-jobs"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  int(sizeof kAttributes / sizeof *kAttributes), nullptr, kAttributes);
    const IppPtr response(cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/"));
    if (!response || ippGetStatusCode(response.get()) > IPP_STATUS_OK_EVENTS_COMPLETE)
        return result; // the cached options are the best there is

    if (ipp_attribute_t* a = ippFindAttribute(response.get(), "printer-state", IPP_TAG_ENUM))
        result.state = ippGetInteger(a, 0);
    if (ipp_attribute_t* a = ippFindAttribute(response.get(), "printer-is-accepting-jobs", IPP_TAG_BOOLEAN))
        result.accepting = ippGetBoolean(a, 0);
    if (ipp_attribute_t* a = ippFindAttribute(response.get(), "printer-state-reasons", IPP_TAG_KEYWORD)) {
        result.reasons.clear();
        for (int i = 0; i < ippGetCount(a); ++i)
            result.reasons << QString::fromUtf8(ippGetString(a, i, nullptr));
    }
    if (ipp_attribute_t* a = ippFindAttribute(response.get(), "printer-state-message", IPP_TAG_TEXT))
        result.message = QString::fromUtf8(ippGetString(a, 0, nullptr));
    return result;
}

// The reasons and the message, as far as CUPS gives them.
QString describe(const QueueState& state)
{
    QStringList parts;
    QStringList reasons = state.reasons;
    reasons.removeAll(QStringLiteral("none"));
    if (!reasons.isEmpty())
        parts << reasons.join(QStringLiteral(", "));
    if (!state.message.isEmpty())
        parts << QStringLiteral("«%1»").arg(state.message);
    return parts.isEmpty() ? QStringLiteral("CUPS no informa el motivo") : parts.join(QStringLiteral("; "));
}

} // namespace

CupsQueue CupsQueue::findDefault()
{
    const DestPtr dest(cupsGetNamedDest(CUPS_HTTP_DEFAULT, nullptr, nullptr));
    if (dest)
        return CupsQueue(dest->name, dest->instance ? QByteArray(dest->instance) : QByteArray());

    const QString reason = lastCupsError();
    // The same rules without the existence check give the name that the operator has to look for.
    const char* named = cupsGetDefault2(CUPS_HTTP_DEFAULT);
    if (named) {
        throw printerFailure(QStringLiteral("La impresora predeterminada «%1» no existe en CUPS: %2")
                                 .arg(QString::fromUtf8(named), reason));
    }
    if (cupsLastError() == IPP_STATUS_ERROR_SERVICE_UNAVAILABLE) {
        // libcups's own text here is a stale errno ("Bad file descriptor"), no help to the operator.
        throw printerFailure(QStringLiteral("No hay impresora predeterminada: CUPS no responde en «%1»")
                                 .arg(QString::fromUtf8(cupsServer())));
    }
    throw printerFailure(QStringLiteral("No hay impresora predeterminada en CUPS: %1").arg(reason));
}

QString CupsQueue::name() const
{
    QString text = QString::fromUtf8(m_name);
    if (!m_instance.isEmpty())
        text += QLatin1Char('/') + QString::fromUtf8(m_instance);
    return text;
}

std::optional<QString> CupsQueue::unreadyReason() const
{
    const DestPtr dest(cupsGetNamedDest(CUPS_HTTP_DEFAULT, m_name.constData(),
                                        m_instance.isEmpty() ? nullptr : m_instance.constData()));
    if (!dest)
        return QStringLiteral("La impresora «%1» ya no está disponible en CUPS: %2")
            .arg(name(), lastCupsError());
    const QueueState state = queryState(*dest);
    if (state.state == kPrinterStateStopped)
        return QStringLiteral("La impresora «%1» está detenida (%2)").arg(name(), describe(state));
    if (!state.accepting)
        return QStringLiteral("La impresora «%1» no acepta trabajos (%2)").arg(name(), describe(state));
    return std::nullopt;
}

void CupsQueue::requireReady() const
{
    if (const std::optional<QString> reason = unreadyReason())
        throw printerFailure(*reason);
}

int CupsQueue::submitPdf(const QString& path, const QString& title) const
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw printerFailure(QStringLiteral("No se pudo leer el ticket preparado para la impresora «%1»: %2")
                                 .arg(name(), file.errorString()));
    }

    // The queue's and the user's saved options (lpoptions) go with the job, as with lp.
    const DestPtr dest(cupsGetNamedDest(CUPS_HTTP_DEFAULT, m_name.constData(),
                                        m_instance.isEmpty() ? nullptr : m_instance.constData()));
    if (!dest)
        throw printerFailure(QStringLiteral("La impresora «%1» ya no está disponible en CUPS: %2")
                                 .arg(name(), lastCupsError()));

    const QByteArray titleBytes = title.toUtf8();
    const int jobId = cupsCreateJob(CUPS_HTTP_DEFAULT, m_name.constData(), titleBytes.constData(),
                                    dest->num_options, dest->options);
    if (jobId <= 0)
        throw printerFailure(QStringLiteral("CUPS no aceptó el ticket para la impresora «%1»: %2")
                                 .arg(name(), lastCupsError()));

    const auto refuse = [&](const QString& reason) {
        cancel(jobId);
        return printerFailure(
            QStringLiteral("CUPS no aceptó el ticket para la impresora «%1»: %2").arg(name(), reason));
    };

    if (cupsStartDocument(CUPS_HTTP_DEFAULT, m_name.constData(), jobId, titleBytes.constData(),
                          CUPS_FORMAT_PDF, 1) != HTTP_STATUS_CONTINUE) {
        const QString reason = lastCupsError();
        cupsFinishDocument(CUPS_HTTP_DEFAULT, m_name.constData());
        throw refuse(reason);
    }
    char buffer[16384];
    for (;;) {
        const qint64 count = file.read(buffer, sizeof buffer);
        if (count == 0)
            break;
        if (count < 0) {
            const QString reason = file.errorString();
            cupsFinishDocument(CUPS_HTTP_DEFAULT, m_name.constData());
            throw refuse(reason);
        }
        if (cupsWriteRequestData(CUPS_HTTP_DEFAULT, buffer, static_cast<size_t>(count)) !=
            HTTP_STATUS_CONTINUE) {
            const QString reason = lastCupsError();
            cupsFinishDocument(CUPS_HTTP_DEFAULT, m_name.constData());
            throw refuse(reason);
        }
    }
    if (cupsFinishDocument(CUPS_HTTP_DEFAULT, m_name.constData()) > IPP_STATUS_OK_EVENTS_COMPLETE)
        throw refuse(lastCupsError());
    return jobId;
}

void CupsQueue::cancel(int jobId) const noexcept
{
    cupsCancelJob2(CUPS_HTTP_DEFAULT, m_name.constData(), jobId, 0);
}

} // namespace turnero::printing
