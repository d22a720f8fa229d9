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

// Runs the real turnero-envio on `log` as `kiosk`, against the server the environment names. Without an
// environment, it logs in with the kiosk's own account (kioskPassword).
SenderRun runSender(const QString& log, const QByteArray& kiosk, QProcessEnvironment env = {});
QByteArray kioskPassword(const QByteArray& kiosk);
// The system's environment with the kiosk's name and its own account's password.
QProcessEnvironment kioskEnvironment(const QByteArray& kiosk);

// Runs `sql` as the database's administrator (root on the private server's socket) in "dorvani";
// returns its tab-separated output, one row a line. A failure fails the test.
QString adminSql(const QString& sql, const QString& serverDir = QString());
// The same, started in `client` without waiting for it: for statements that run beside others.
void startAdminSql(QProcess& client, const QString& sql, const QString& serverDir = QString());

// The table's rows of `kiosk`, in line order, as "LINE,NUMBER,D/M/YYYY,H:MM,ANSWER,SITE".
QStringList storedRows(const db::Connection& connection, const QByteArray& kiosk);
// Gives `kiosk` its own account (turnero_alta_kiosco_local), bound to `site`, and a clean start: no rows,
// no resume point, no summary, no mark, no health.
void forgetKiosk(const db::Connection& connection, const QByteArray& kiosk, const QByteArray& site = "Zorodu");

// The summary's rows that hold visits, and the same figures counted here from the rows of `visitas`
// with a GROUP BY of this test's own: one text per kiosk, site and month,
// "HEX(kiosco),HEX(local),anio,mes,visitas,...".
QStringList summaryRows(const db::Connection& connection);
QStringList recountedRows(const db::Connection& connection);
// What the report reads, in the same form: the summary plus each kiosk's rows above its mark (all of them
// for a kiosk without one), summed by kiosk, site and month.
QStringList summaryAndUnfoldedRows(const db::Connection& connection);
// Of such rows, those of `kiosks`.
QStringList rowsOf(QStringList rows, const QList<QByteArray>& kiosks);

// Each test connects on its own; the server is the one PrivateServer provides.
class SenderTest : public testing::Test
{
protected:
    void SetUp() override;
    std::unique_ptr<db::Connection> connect() const;

    std::unique_ptr<db::Connection> connection;
};

} // namespace turnero::envio::test
