#pragma once

#include "db/connection.h"
#include "privateserver.h"
#include "record/record.h"

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>
#include <memory>

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << text.toStdString();
}
QT_END_NAMESPACE

namespace turnero::envio::test {

struct SenderRun
{
    int exitCode = -1;
    QString out;
    QString err;
};

// A log made for a test, with the rows the table must hold for it: "LINE,record" for each well-formed
// line, in line order, as storedRows() reads them back.
struct Log
{
    QByteArray bytes;
    QStringList rows;

    // Appends `count` records of `site` numbered on from the last, on days from `first` on.
    void addRecords(int count, const char* site, unsigned seed, QDate first = QDate(2018, 11, 5));
    // Appends a line that is not a record; it takes a line number but no row.
    void addBadLine(const QByteArray& line);
    int lines() const { return static_cast<int>(bytes.count('\n')); }
};

// Runs the real turnero-envio on `log` as `kiosk`, against the server the environment names.
SenderRun runSender(const QString& log, const QByteArray& kiosk, QProcessEnvironment env = {});

// The table's rows of `kiosk`, in line order, as "LINE,NUMBER,D/M/YYYY,H:MM,ANSWER,SITE".
QStringList storedRows(const db::Connection& connection, const QByteArray& kiosk);
void forgetKiosk(const db::Connection& connection, const QByteArray& kiosk);

// Runs `sql` with the mariadb client as the private server's administrator, on its socket: the client's
// DELIMITER lets it run the shipped visitas.sql whole. Returns the client's complaint, empty on success.
QString runAsAdministrator(const QByteArray& sql);
// packaging/sql/visitas.sql as shipped: the table, its summary, the summary's triggers and procedure.
QByteArray shippedSql();

// The summary's rows that hold visits, and the same figures counted here from the rows of `visitas`
// with a GROUP BY of this test's own: one text per site and month, "HEX(local),anio,mes,visitas,...".
QStringList summaryRows(const db::Connection& connection);
QStringList recountedRows(const db::Connection& connection);

// Each test connects on its own; the server is the one PrivateServer provides.
class SenderTest : public testing::Test
{
protected:
    void SetUp() override;
    std::unique_ptr<db::Connection> connect() const;

    std::unique_ptr<db::Connection> connection;
};

} // namespace turnero::envio::test
