#include "cupsqueue.h"

#include "common/failure.h"

#include <QHash>
#include <algorithm>
#include <cups/cups.h>
#include <cups/ppd.h>
#include <memory>
#include <unistd.h>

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

struct IppDeleter
{
    void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using IppPtr = std::unique_ptr<ipp_t, IppDeleter>;

Failure printerFailure(const QString& description)
{
    return Failure(FailureCode::Printer, description);
}

QString serverName()
{
    return QString::fromUtf8(cupsServer());
}

// CUPS's answer to the last request, in Spanish: libcups's own text is English unless its catalogue
// matches the locale.
QString lastCupsErrorText()
{
    switch (cupsLastError()) {
    case IPP_STATUS_ERROR_NOT_FOUND:
        return QStringLiteral("la impresora no existe");
    case IPP_STATUS_ERROR_FORBIDDEN:
    case IPP_STATUS_ERROR_NOT_AUTHORIZED:
    case IPP_STATUS_ERROR_NOT_AUTHENTICATED:
        return QStringLiteral("CUPS no permite imprimir a este usuario");
    case IPP_STATUS_ERROR_NOT_ACCEPTING_JOBS:
        return QStringLiteral("la impresora no acepta trabajos");
    case IPP_STATUS_ERROR_DOCUMENT_FORMAT_NOT_SUPPORTED:
        return QStringLiteral("la impresora no acepta documentos PDF");
    case IPP_STATUS_ERROR_TOO_MANY_JOBS:
    case IPP_STATUS_ERROR_TOO_MANY_DOCUMENTS:
        return QStringLiteral("la cola de CUPS está llena");
    case IPP_STATUS_ERROR_SERVICE_UNAVAILABLE:
        return QStringLiteral("CUPS no está disponible");
    case IPP_STATUS_ERROR_INTERNAL:
        return QStringLiteral("error interno de CUPS");
    default:
        return QStringLiteral("CUPS respondió con el código 0x%1")
            .arg(static_cast<unsigned>(cupsLastError()), 4, 16, QLatin1Char('0'));
    }
}

// CUPS's printer-state-reasons keywords (RFC 8011 and CUPS's own), without their -report, -warning or
// -error ending.
QString reasonText(QString keyword)
{
    static const QHash<QString, QString> kTexts = {
        {QStringLiteral("media-empty"), QStringLiteral("sin papel")},
        {QStringLiteral("media-needed"), QStringLiteral("hay que cargar papel")},
        {QStringLiteral("media-low"), QStringLiteral("queda poco papel")},
        {QStringLiteral("media-jam"), QStringLiteral("papel atascado")},
        {QStringLiteral("offline"), QStringLiteral("la impresora está apagada o desconectada")},
        {QStringLiteral("timed-out"), QStringLiteral("la impresora no contesta")},
        {QStringLiteral("shutdown"), QStringLiteral("la impresora se está apagando")},
        {QStringLiteral("connecting-to-device"), QStringLiteral("conectando con la impresora")},
        {QStringLiteral("door-open"), QStringLiteral("la puerta de la impresora está abierta")},
        {QStringLiteral("cover-open"), QStringLiteral("la tapa de la impresora está abierta")},
        {QStringLiteral("interlock-open"), QStringLiteral("un seguro de la impresora está abierto")},
        {QStringLiteral("paused"), QStringLiteral("en pausa")},
        {QStringLiteral("moving-to-paused"), QStringLiteral("pasando a pausa")},
        {QStringLiteral("stopped-partly"), QStringLiteral("detenida en parte")},
        {QStringLiteral("stopping"), QStringLiteral("deteniéndose")},
        {QStringLiteral("input-tray-missing"), QStringLiteral("falta la bandeja de papel")},
        {QStringLiteral("output-tray-missing"), QStringLiteral("falta la bandeja de salida")},
        {QStringLiteral("output-area-full"), QStringLiteral("la bandeja de salida está llena")},
        {QStringLiteral("output-area-almost-full"), QStringLiteral("la bandeja de salida está casi llena")},
        {QStringLiteral("marker-supply-empty"), QStringLiteral("se acabó la tinta o el tóner")},
        {QStringLiteral("marker-supply-low"), QStringLiteral("queda poca tinta o tóner")},
        {QStringLiteral("toner-empty"), QStringLiteral("se acabó el tóner")},
        {QStringLiteral("toner-low"), QStringLiteral("queda poco tóner")},
        {QStringLiteral("marker-waste-full"), QStringLiteral("el depósito de desechos está lleno")},
        {QStringLiteral("fuser-over-temp"), QStringLiteral("la impresora está demasiado caliente")},
        {QStringLiteral("fuser-under-temp"), QStringLiteral("la impresora se está calentando")},
        {QStringLiteral("spool-area-full"), QStringLiteral("la cola de CUPS está llena")},
        {QStringLiteral("cups-missing-filter"),
         QStringLiteral("falta un filtro de CUPS para esta impresora")},
        {QStringLiteral("cups-insecure-filter"), QStringLiteral("CUPS rechaza un filtro inseguro")},
        {QStringLiteral("cups-waiting-for-job-completed"), QStringLiteral("terminando el trabajo anterior")},
        {QStringLiteral("other"), QStringLiteral("otro problema de la impresora")},
    };
    for (const char* ending : {"-report", "-warning", "-error"}) {
        if (keyword.endsWith(QLatin1String(ending))) {
            keyword.chop(static_cast<int>(qstrlen(ending)));
            break;
        }
    }
    const auto found = kTexts.constFind(keyword);
    return found != kTexts.constEnd() ? *found
                                      : QStringLiteral("motivo con código de CUPS «%1»").arg(keyword);
}

// The messages that CUPS itself and its stock backends put in printer-state-message; anything else is
// the operator's own words (cupsdisable -r) and is shown as given.
std::optional<QString> stockMessageText(const QString& message)
{
    static const QHash<QString, QString> kTexts = {
        {QStringLiteral("paused"), QString()},
        {QStringLiteral("stopped"), QString()},
        {QStringLiteral("rejecting jobs"), QString()},
        {QStringLiteral("reason unknown"), QString()},
        {QStringLiteral("ready to print"), QString()},
        {QStringLiteral("the printer is not responding"), QStringLiteral("la impresora no contesta")},
        {QStringLiteral("the printer is not connected"), QStringLiteral("la impresora no está conectada")},
        {QStringLiteral("waiting for printer to become available"),
         QStringLiteral("esperando que la impresora esté disponible")},
        {QStringLiteral("the printer may not exist or is unavailable at this time"),
         QStringLiteral("la impresora no está disponible")},
        {QStringLiteral("printer is out of paper"), QStringLiteral("sin papel")},
        {QStringLiteral("media tray empty"), QStringLiteral("sin papel")},
        {QStringLiteral("unable to open device file"),
         QStringLiteral("no se puede abrir la conexión con la impresora")},
        {QStringLiteral("unplugged or turned off"), QStringLiteral("desconectada o apagada")},
    };
    QString key = message.trimmed().toLower();
    while (key.endsWith(QLatin1Char('.')))
        key.chop(1);
    const auto found = kTexts.constFind(key);
    if (found == kTexts.constEnd())
        return std::nullopt;
    return *found;
}

// The reasons, as far as they can be put in Spanish: the printer-state-message is free text (the
// operator's or a backend's words, often English) and goes to the log instead, except CUPS's own stock
// messages, which are translated.
QString describe(const QueueState& state)
{
    QStringList parts;
    for (const QString& reason : state.reasons) {
        if (reason == QLatin1String("none") || reason.isEmpty())
            continue;
        const QString text = reasonText(reason);
        if (!parts.contains(text))
            parts << text;
    }
    bool untranslated = false;
    if (!state.message.trimmed().isEmpty()) {
        const std::optional<QString> stock = stockMessageText(state.message);
        if (!stock)
            untranslated = true;
        else if (!stock->isEmpty() && !parts.contains(*stock))
            parts << *stock;
    }
    if (parts.isEmpty())
        return untranslated ? QStringLiteral("el motivo que da CUPS quedó en el registro del kiosco")
                            : QStringLiteral("CUPS no informa el motivo");
    return parts.join(QStringLiteral("; "));
}

bool stopsTickets(const QString& reason)
{
    return reason.endsWith(QLatin1String("-error")) || reason == QLatin1String("offline-report");
}

bool hasReason(const QueueState& state, const char* prefix)
{
    for (const QString& reason : state.reasons) {
        if (reason.startsWith(QLatin1String(prefix)))
            return true;
    }
    return false;
}

// What the operator can do about it, from the reasons the printer gives.
QString adviceFor(const QueueState& state)
{
    if (hasReason(state, "media-empty") || hasReason(state, "media-needed"))
        return QStringLiteral("Cargue papel en la impresora y cierre la tapa; después toque Aceptar.");
    if (hasReason(state, "media-jam"))
        return QStringLiteral(
            "Abra la impresora, quite el papel atascado y ciérrela; después toque Aceptar.");
    if (hasReason(state, "cover-open") || hasReason(state, "door-open") || hasReason(state, "interlock-open"))
        return QStringLiteral("Cierre la tapa de la impresora; después toque Aceptar.");
    if (hasReason(state, "offline") || hasReason(state, "timed-out") || hasReason(state, "shutdown"))
        return QStringLiteral("Encienda la impresora y revise su cable; después toque Aceptar.");
    if (state.state == kPrinterStateStopped || !state.accepting)
        return QStringLiteral(
            "Revise la impresora (papel, tapa, cable); si sigue, pida que reactiven su cola "
            "(«cupsenable» y «cupsaccept»). Después toque Aceptar.");
    return {};
}

QString notAnsweringText()
{
    return QStringLiteral("CUPS no contesta en «%1» (esperé %2 segundos en total); no se puede imprimir el "
                          "ticket")
        .arg(serverName())
        .arg(kCupsTimeoutSeconds);
}

} // namespace

std::optional<QString> queueProblemText(const QString& queue, const QueueState& state)
{
    if (state.state == kPrinterStateStopped)
        return QStringLiteral("La impresora «%1» está detenida: %2").arg(queue, describe(state));
    if (!state.accepting)
        return QStringLiteral("La impresora «%1» no acepta trabajos: %2").arg(queue, describe(state));
    for (const QString& reason : state.reasons) {
        if (stopsTickets(reason))
            return QStringLiteral("La impresora «%1» no puede imprimir: %2").arg(queue, describe(state));
    }
    return std::nullopt;
}

std::optional<Failure> queueProblem(const QString& queue, const QueueState& state)
{
    const std::optional<QString> text = queueProblemText(queue, state);
    if (!text)
        return std::nullopt;
    Failure failure = printerFailure(*text);
    if (!state.message.trimmed().isEmpty())
        failure.withLogDetail(QStringLiteral("CUPS dice de «%1»: «%2»").arg(queue, state.message.trimmed()));
    failure.withAdvice(adviceFor(state));
    return failure;
}

Paper paperState(const std::optional<QueueState>& state)
{
    if (!state)
        return Paper::Unknown;
    if (hasReason(*state, "media-empty") || hasReason(*state, "media-needed"))
        return Paper::Out;
    if (hasReason(*state, "media-low") || hasReason(*state, "media-near-empty"))
        return Paper::Low;
    return Paper::Ok;
}

const char* paperWord(Paper paper)
{
    switch (paper) {
    case Paper::Ok:
        return "ok";
    case Paper::Low:
        return "poco";
    case Paper::Out:
        return "sin";
    case Paper::Unknown:
        break;
    }
    return "desconocido";
}

CupsConnection::CupsConnection(std::chrono::milliseconds budget)
    : m_deadline(std::chrono::steady_clock::now() + budget)
{
    m_http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                          static_cast<int>(budget.count()), nullptr);
    if (!m_http)
        throw notAnswering();
    // Short waits, each checking the one deadline: a byte now and then must not keep the kiosk waiting.
    httpSetTimeout(m_http, 0.2, &CupsConnection::keepWaiting, this);
}

CupsConnection::~CupsConnection()
{
    httpClose(m_http);
}

int CupsConnection::keepWaiting(http_t*, void* self)
{
    auto* connection = static_cast<CupsConnection*>(self);
    if (std::chrono::steady_clock::now() < connection->m_deadline)
        return 1;
    connection->m_timedOut = true;
    return 0;
}

Failure CupsConnection::failure(const QString& description) const
{
    if (m_timedOut || cupsLastError() == IPP_STATUS_ERROR_SERVICE_UNAVAILABLE)
        return notAnswering();
    return printerFailure(QStringLiteral("%1: %2").arg(description, lastCupsErrorText()))
        .withLogDetail(QStringLiteral("libcups: %1").arg(QString::fromUtf8(cupsLastErrorString())));
}

Failure CupsConnection::notAnswering()
{
    return printerFailure(notAnsweringText())
        .withAdvice(
            QStringLiteral("Espere un momento y toque Aceptar; si vuelve a aparecer, reinicie el equipo."));
}

namespace {

QByteArray printerUri(const QByteArray& name)
{
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(),
                     "/printers/%s", name.constData());
    return uri;
}

// The queue's state, asked of the queue itself on our connection. Looking it up by name through
// cupsGetNamedDest would not do: when that answer is late, libcups goes on to list every destination
// on a connection of its own, with waits of a minute, outside the deadline. Nothing when CUPS did not
// answer; the status of the answer in `status`.
std::optional<QueueState> queryState(http_t* http, const QByteArray& name, ipp_status_t& status)
{
    const QByteArray uri = printerUri(name);
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.constData());
    static const char* const kAttributes[] = {"printer-state", "printer-state-reasons",
                                              "printer-state-message", "printer-is-accepting-jobs",
                                              "printer-make-and-model"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  int(sizeof kAttributes / sizeof *kAttributes), nullptr, kAttributes);
    const IppPtr response(cupsDoRequest(http, request, "/"));
    status = cupsLastError();
    if (!response)
        return std::nullopt;
    status = ippGetStatusCode(response.get());
    QueueState result;
    if (status > IPP_STATUS_OK_EVENTS_COMPLETE)
        return result;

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
    if (ipp_attribute_t* a = ippFindAttribute(response.get(), "printer-make-and-model", IPP_TAG_TEXT))
        result.makeAndModel = QString::fromUtf8(ippGetString(a, 0, nullptr));
    return result;
}

// The default destination by CUPS's own rules. Asked without a name, cupsGetNamedDest stays on our
// connection: only a lookup by name goes on to libcups's own when its answer is late.
DestPtr defaultDest(CupsConnection& cups)
{
    return DestPtr(cupsGetNamedDest(cups.http(), nullptr, nullptr));
}

} // namespace

CupsQueue CupsQueue::findDefault(CupsConnection& cups)
{
    const DestPtr dest = defaultDest(cups);
    if (dest)
        return CupsQueue(dest->name, dest->instance ? QByteArray(dest->instance) : QByteArray());
    if (cups.timedOut() || cupsLastError() == IPP_STATUS_ERROR_SERVICE_UNAVAILABLE)
        throw CupsConnection::notAnswering();

    const QString reason = lastCupsErrorText();
    const ipp_status_t status = cupsLastError();
    // The same rules without the existence check give the name that the operator has to look for, and
    // where it came from.
    const char* named = cupsGetDefault2(cups.http());
    if (cups.timedOut())
        throw CupsConnection::notAnswering();
    if (named) {
        QString source = QStringLiteral("la eligen lpoptions o el servidor");
        for (const char* variable : {"LPDEST", "PRINTER"}) {
            if (!qEnvironmentVariableIsEmpty(variable)) {
                source = QStringLiteral("la nombra la variable %1").arg(QLatin1String(variable));
                break;
            }
        }
        throw printerFailure(QStringLiteral("La impresora predeterminada «%1» no existe en CUPS (%2)")
                                 .arg(QString::fromUtf8(named), source));
    }
    if (status == IPP_STATUS_ERROR_NOT_FOUND)
        throw printerFailure(
            QStringLiteral("No hay impresora predeterminada en CUPS (se elige con «lpadmin -d»)"));
    throw printerFailure(QStringLiteral("No hay impresora predeterminada en CUPS: %1").arg(reason));
}

CupsQueue CupsQueue::named(const QString& name)
{
    const qsizetype slash = name.indexOf(QLatin1Char('/'));
    if (slash < 0)
        return CupsQueue(name.toUtf8(), {});
    return CupsQueue(name.left(slash).toUtf8(), name.mid(slash + 1).toUtf8());
}

QString CupsQueue::name() const
{
    QString text = QString::fromUtf8(m_name);
    if (!m_instance.isEmpty())
        text += QLatin1Char('/') + QString::fromUtf8(m_instance);
    return text;
}

QueueState CupsQueue::state(CupsConnection& cups) const
{
    ipp_status_t status = IPP_STATUS_OK;
    const std::optional<QueueState> state = queryState(cups.http(), m_name, status);
    if (cups.timedOut() || status == IPP_STATUS_ERROR_SERVICE_UNAVAILABLE)
        throw CupsConnection::notAnswering();
    if (status == IPP_STATUS_ERROR_NOT_FOUND)
        throw printerFailure(QStringLiteral("La impresora «%1» ya no está disponible en CUPS").arg(name()));
    if (!state || status > IPP_STATUS_OK_EVENTS_COMPLETE)
        throw cups.failure(QStringLiteral("No se pudo preguntar a CUPS por la impresora «%1»").arg(name()));
    return *state;
}

void CupsQueue::requireReady(CupsConnection& cups) const
{
    if (std::optional<Failure> problem = queueProblem(name(), state(cups)))
        throw *problem;
}

int CupsQueue::submitPdf(CupsConnection& cups, const QByteArray& pdf, const QString& title) const
{
    http_t* http = cups.http();
    const QString refused = QStringLiteral("CUPS no aceptó el ticket para la impresora «%1»").arg(name());
    const QByteArray titleBytes = title.toUtf8();
    // The job is made with a request of our own on our connection. cupsCreateJob would first look the
    // queue up by name, and a late answer there sends libcups on to list every destination with waits of
    // a minute on a connection of its own. The queue's own defaults (paper, cut) apply as always; the
    // kiosk user's lpoptions do not go with the job.
    ipp_t* request = ippNewRequest(IPP_OP_CREATE_JOB);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 printerUri(m_name).constData());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, titleBytes.constData());
    const IppPtr created(cupsDoRequest(http, request, "/"));
    ipp_attribute_t* id = created && ippGetStatusCode(created.get()) <= IPP_STATUS_OK_EVENTS_COMPLETE
                              ? ippFindAttribute(created.get(), "job-id", IPP_TAG_INTEGER)
                              : nullptr;
    const int jobId = id ? ippGetInteger(id, 0) : 0;
    if (jobId <= 0)
        throw cups.failure(refused);

    // A CUPS that has stopped answering is not asked again: each question would wait once more.
    const auto refuse = [&] {
        const Failure failure = cups.failure(refused);
        if (!cups.timedOut()) {
            cupsFinishDocument(http, m_name.constData());
            cancel(jobId);
        }
        return failure;
    };
    if (cupsStartDocument(http, m_name.constData(), jobId, titleBytes.constData(), CUPS_FORMAT_PDF, 1) !=
        HTTP_STATUS_CONTINUE)
        throw refuse();
    constexpr qsizetype kChunk = 16384;
    for (qsizetype at = 0; at < pdf.size(); at += kChunk) {
        const size_t count = static_cast<size_t>(std::min(kChunk, pdf.size() - at));
        if (cupsWriteRequestData(http, pdf.constData() + at, count) != HTTP_STATUS_CONTINUE)
            throw refuse();
    }
    if (cupsFinishDocument(http, m_name.constData()) > IPP_STATUS_OK_EVENTS_COMPLETE) {
        const Failure failure = cups.failure(refused);
        if (!cups.timedOut())
            cancel(jobId);
        throw failure;
    }
    return jobId;
}

namespace {

// libcups marks its PPD interface deprecated in favour of cupsCopyDestInfo, which answers in PWG media
// names rounded to hundredths of a millimetre and leaves out the driver's resolutions; the PPD itself
// is what CUPS rasterises the ticket with, so the page is read from it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

struct PpdCloser
{
    void operator()(ppd_file_t* ppd) const { ppdClose(ppd); }
};
using PpdPtr = std::unique_ptr<ppd_file_t, PpdCloser>;

// "203dpi" or "300x600dpi": the dots across.
int dotsPerInch(const char* choice)
{
    QByteArray text(choice);
    text = text.left(text.indexOf('x') < 0 ? text.size() : text.indexOf('x'));
    if (text.endsWith("dpi"))
        text.chop(3);
    bool ok = false;
    const int dots = text.toInt(&ok);
    return ok && dots > 0 ? dots : 0;
}

QueuePage pageOf(ppd_file_t* ppd)
{
    ppdMarkDefaults(ppd);

    QueuePage page;
    if (const ppd_choice_t* paper = ppdFindMarkedChoice(ppd, "PageSize")) {
        if (const ppd_size_t* size = ppdPageSize(ppd, paper->choice)) {
            page.paperName = QString::fromUtf8(paper->text);
            page.paperPoints = QSize(qRound(size->width), qRound(size->length));
            // ImageableArea counts from the bottom left corner.
            page.unprintable =
                QMarginsF(size->left, size->length - size->top, size->width - size->right, size->bottom);
        }
    }
    if (const ppd_option_t* resolutions = ppdFindOption(ppd, "Resolution")) {
        for (int i = 0; i < resolutions->num_choices; ++i)
            page.resolution = std::max(page.resolution, dotsPerInch(resolutions->choices[i].choice));
    }
    if (page.resolution == 0) {
        if (const ppd_attr_t* fallback = ppdFindAttr(ppd, "DefaultResolution", nullptr))
            page.resolution = dotsPerInch(fallback->value);
    }
    return page;
}

} // namespace

QueuePage CupsQueue::page(CupsConnection& cups) const
{
    // Only the PPD, which carries the queue's saved defaults (lpadmin -o): the saved options of a user
    // (lpoptions) come with cupsGetNamedDest, which, when its answer is late, goes on to look for the
    // printer on the network over libcups's own connection with waits of a minute each.
    char path[1024] = "";
    time_t changed = 0; // no cached copy: the whole file every time
    const http_status_t status = cupsGetPPD3(cups.http(), m_name.constData(), &changed, path, sizeof path);
    if (cups.timedOut())
        throw CupsConnection::notAnswering();
    if (status != HTTP_STATUS_OK) {
        if (path[0] != '\0')
            ::unlink(path);
        if (cupsLastError() == IPP_STATUS_ERROR_SERVICE_UNAVAILABLE)
            throw CupsConnection::notAnswering();
        return {}; // a raw queue: cupsd has no driver to give
    }
    const PpdPtr ppd(ppdOpenFile(path));
    ::unlink(path);
    return ppd ? pageOf(ppd.get()) : QueuePage{};
}

#pragma GCC diagnostic pop

namespace {

// The queue's IPP address as cupsd knows it locally, whatever server name the client used.
} // namespace

bool CupsQueue::hasUnfinishedJobs(CupsConnection& cups) const
{
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOBS);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 printerUri(m_name).constData());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "not-completed");
    ippAddBoolean(request, IPP_TAG_OPERATION, "my-jobs", 0);
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "limit", 1);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "job-id");
    const IppPtr response(cupsDoRequest(cups.http(), request, "/"));
    if (!response || ippGetStatusCode(response.get()) > IPP_STATUS_OK_EVENTS_COMPLETE)
        throw cups.failure(
            QStringLiteral("CUPS no dijo qué trabajos esperan en la impresora «%1»").arg(name()));
    return ippFindAttribute(response.get(), "job-id", IPP_TAG_INTEGER) != nullptr;
}

namespace {

// The job's IPP job-state; nothing when the server no longer knows the job (it keeps no history of
// ended jobs, as a queue set up with PreserveJobHistory No).
std::optional<int> jobState(CupsConnection& cups, const QByteArray& queueName, const QString& shownName,
                            int jobId)
{
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 printerUri(queueName).constData());
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", jobId);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "job-state");
    const IppPtr response(cupsDoRequest(cups.http(), request, "/"));
    if (response && ippGetStatusCode(response.get()) == IPP_STATUS_ERROR_NOT_FOUND)
        return std::nullopt;
    if (!response || ippGetStatusCode(response.get()) > IPP_STATUS_OK_EVENTS_COMPLETE)
        throw cups.failure(
            QStringLiteral("CUPS no dijo cómo va el trabajo %1 de la impresora «%2»").arg(jobId).arg(shownName));
    ipp_attribute_t* state = ippFindAttribute(response.get(), "job-state", IPP_TAG_ENUM);
    return state ? ippGetInteger(state, 0) : IPP_JSTATE_COMPLETED;
}

} // namespace

bool CupsQueue::jobEnded(CupsConnection& cups, int jobId) const
{
    const std::optional<int> state = jobState(cups, m_name, name(), jobId);
    return !state || *state >= IPP_JSTATE_CANCELED;
}

bool CupsQueue::jobDone(CupsConnection& cups, int jobId) const
{
    const std::optional<int> state = jobState(cups, m_name, name(), jobId);
    return !state || *state == IPP_JSTATE_COMPLETED;
}

void CupsQueue::cancel(int jobId) const noexcept
{
    try {
        CupsConnection cups;
        cupsCancelJob2(cups.http(), m_name.constData(), jobId, 0);
    } catch (const Failure&) {
        // CUPS is not answering: the job cannot be withdrawn now, and the failure already says why.
    }
}

PrinterCheck checkDefaultPrinter()
{
    PrinterCheck check;
    try {
        CupsConnection cups;
        try {
            const CupsQueue queue = CupsQueue::findDefault(cups);
            check.queue = queue.name();
            check.state = queue.state(cups);
        } catch (const Failure&) {
            check.answered = !cups.timedOut() && cupsLastError() != IPP_STATUS_ERROR_SERVICE_UNAVAILABLE;
            throw;
        }
        check.answered = true;
        check.problem = queueProblem(check.queue, *check.state);
    } catch (const Failure& failure) {
        check.problem = failure;
    } catch (const std::exception& e) {
        check.problem = printerFailure(QStringLiteral("No se pudo preguntar a CUPS por la impresora"))
                            .withLogDetail(QString::fromLocal8Bit(e.what()));
    }
    return check;
}

} // namespace turnero::printing
