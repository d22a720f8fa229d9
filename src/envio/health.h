#pragma once

// The kiosk's health, as it writes it in its data folder (estado.txt, replaced; fallas.txt, appended),
// goes to the kiosk's row of `kioscos` and to its lines of `fallas`. A health file that is missing or
// garbled is only "unknown": it never stops the visits, and a line of it that is not well formed is
// skipped, never sent.

#include "db/connection.h"
#include "envio/sender.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>

namespace turnero::envio {

inline constexpr char kStateFileName[] = "estado.txt";
inline constexpr char kFailuresFileName[] = "fallas.txt";

struct HealthReport
{
    bool stateSent = false;         // the kiosk's row was written
    std::uint64_t failuresSent = 0; // new lines of fallas.txt stored by this run
    QStringList warnings;           // in Spanish, one per problem with the files or an old database
};

// Sends `folder`'s estado.txt and the lines of its fallas.txt that the table does not hold yet.
// Throws a Failure naming the data source when the database fails; problems with the files, and a
// database without the health tables reached with the shared account, are warnings.
HealthReport sendHealth(const db::Connection& connection, const QString& folder, const QByteArray& kiosk,
                        const Targets& targets);

// "Estado del kiosco enviado; 2 fallas nuevas." and the like, in Spanish.
QString healthText(const HealthReport& report);

} // namespace turnero::envio
