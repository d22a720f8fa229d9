#pragma once

// The kiosk's health as its data folder keeps it for turnero-envio to send: "estado.txt" (when the kiosk
// started, its last heartbeat and ticket, the default printer and what it reports), replaced durably on
// every change and at every heartbeat, and "fallas.txt", one line appended and synced for every failure
// the kiosk shows. Times are UTC ("2026-12-13T08:05:12Z"). Writing them never stops the kiosk from
// giving tickets: a write that fails is told, in Spanish, to the log function and nothing else.

#include "common/clock.h"
#include "common/failure.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>

namespace turnero::store {

inline constexpr char kStateFileName[] = "estado.txt";
inline constexpr char kFailuresFileName[] = "fallas.txt";

// What the kiosk knows of its default printer.
struct PrinterHealth
{
    QString queue;       // empty: no default printer
    QStringList reasons; // printer-state-reasons keywords; empty when unknown
    bool known = false;  // CUPS answered
    bool stopped = false;
    QString paper = QStringLiteral("desconocido"); // ok | poco | sin | desconocido
};

// "fallas.txt"'s line for `failure` at `when`: time, TAB, number, TAB, the description with control
// characters turned into spaces, cut to at most 500 bytes on a UTF-8 boundary; LF at the end.
QByteArray failureLine(const QDateTime& when, const Failure& failure);

// "estado.txt"'s value for a time: UTC, ISO 8601, "Z".
QString utcText(const QDateTime& when);

class KioskHealth final
{
public:
    using Log = std::function<void(const QString&)>;

    // Reads the last ticket's time from an "estado.txt" already there (it carries over restarts);
    // writes nothing yet.
    KioskHealth(QString folder, QString version, const Clock& clock, Log log);
    Q_DISABLE_COPY_MOVE(KioskHealth)

    // Writes "estado.txt" now, with a fresh heartbeat.
    void heartbeat();

    // Records the printer's state; writes "estado.txt" only when it changed.
    void setPrinter(const PrinterHealth& printer);

    // A ticket went to the printer now.
    void ticketPrinted();

    // Appends the failure the kiosk is about to show to "fallas.txt".
    void recordFailure(const Failure& failure);

    QByteArray stateText() const;

private:
    void write();

    const QString m_folder;
    const QString m_version;
    const Clock& m_clock;
    const Log m_log;
    QDateTime m_started;
    QDateTime m_lastTicket;
    QDateTime m_beat;
    PrinterHealth m_printer;
};

} // namespace turnero::store
