// One account per kiosk, enforced by the server; senders that take turns; the kiosk's health; and a
// server that stops answering.
#include "db/class1.h"
#include "db/statement.h"
#include "envio/sender.h"
#include "senderfixture.h"
#include "stopprocess.h"
#include "testfolder.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <csignal>
#include <cstdio>
#include <memory>
#include <sqlext.h>

namespace turnero::envio::test {
namespace {

using turnero::test::TestFolder;

const QString kLogName = QStringLiteral("datos.txt");

std::string show(const SenderRun& run)
{
    return QStringLiteral("status %1\nstdout: %2\nstderr: %3")
        .arg(run.exitCode)
        .arg(run.out, run.err)
        .toStdString();
}

QByteArray suffix(const QByteArray& kiosk)
{
    return QCryptographicHash::hash(kiosk, QCryptographicHash::Md5).toHex();
}

struct Forgery
{
    const char* name;
    const char* sql; // %A, %B: the two kiosks' view suffixes; A logs in, B is the victim
    std::vector<int> refusedWith;
};

// Kiosk A, logged in with its own account, tries to write as kiosk B or where no kiosk may; the server
// refuses each, and B's rows, resume point and health stay, and B still sends.
TEST_F(SenderTest, AKioskAccountCannotForgeOrBlockAnotherKiosk)
{
    const QByteArray a = "caja-a";
    const QByteArray b = "Sucursal Centro.b";
    TestFolder folderA;
    TestFolder folderB;
    Log logA;
    Log logB;
    logA.addRecords(30, "Zorodu", 1);
    logB.addRecords(40, "Centro", 2);
    folderA.write(kLogName, logA.bytes);
    folderB.write(kLogName, logB.bytes);
    folderB.write(QStringLiteral("estado.txt"), "latido=2026-12-13T08:05:12Z\npapel=ok\n");
    forgetKiosk(*connection, a);
    forgetKiosk(*connection, b, "Centro");
    for (const auto& [kiosk, folder] : {std::pair<QByteArray, TestFolder*>{a, &folderA}, {b, &folderB}}) {
        const SenderRun run = runSender(folder->file(kLogName), kiosk);
        ASSERT_EQ(run.exitCode, 0) << show(run);
        EXPECT_FALSE(run.err.contains(QStringLiteral("tarvinel")))
            << "sent with the shared account: " << show(run);
    }
    const QString before =
        adminSql(QStringLiteral("SELECT linea, posicion, HEX(resumen) FROM envios WHERE kiosco = '%1'; "
                                "SELECT COUNT(*), SUM(linea) FROM visitas WHERE kiosco = '%1'; "
                                "SELECT papel FROM kioscos WHERE kiosco = '%1'")
                     .arg(QString::fromLatin1(b)));

    const Forgery forgeries[] = {
        {"rows under B's name in A's view",
         "INSERT INTO visitas_%A (kiosco,linea,posicion,numero,fecha,hora,respuesta,local) "
         "VALUES ('Sucursal Centro.b',41,0,1,'2019-01-01','09:00','Radio','Centro')",
         {1369}},
        {"a huge line under B's name",
         "INSERT INTO visitas_%A (kiosco,linea,posicion,numero,fecha,hora,respuesta,local) "
         "VALUES ('Sucursal Centro.b',99999999,0,1,'2019-01-01','09:00','Radio','Centro')",
         {1369}},
        {"B's view",
         "INSERT INTO visitas_%B (kiosco,linea,posicion,numero,fecha,hora,respuesta,local) "
         "VALUES ('Sucursal Centro.b',99999999,0,1,'2019-01-01','09:00','Radio','Centro')",
         {1142}},
        {"rows of another site in its own view",
         "INSERT INTO visitas_%A (kiosco,linea,posicion,numero,fecha,hora,respuesta,local) "
         "VALUES ('caja-a',31,0,1,'2019-01-01','09:00','Radio','Centro')",
         {1369}},
        {"the table itself",
         "INSERT INTO visitas (kiosco,linea,posicion,numero,fecha,hora,respuesta,local) "
         "VALUES ('Sucursal Centro.b',99999999,0,1,'2019-01-01','09:00','Radio','Centro')",
         {1142}},
        {"own rows renamed to B", "UPDATE visitas_%A SET kiosco = 'Sucursal Centro.b'", {1142}},
        {"B's rows changed", "UPDATE visitas_%B SET numero = 7", {1142}},
        {"B's rows deleted", "DELETE FROM visitas_%B", {1142}},
        {"all rows deleted", "DELETE FROM visitas", {1142}},
        {"own rows deleted", "DELETE FROM visitas_%A", {1142}},
        {"B's rows read", "SELECT * FROM visitas_%B", {1142}},
        {"own rows read (and locked)", "SELECT * FROM visitas_%A FOR UPDATE", {1142}},
        {"own failures read", "SELECT * FROM fallas_%A", {1142}},
        {"B's last visit", "CALL turnero_ultima_visita('Sucursal Centro.b')", {1644}},
        {"B's last failure", "CALL turnero_ultima_falla('Sucursal Centro.b')", {1644}},
        {"B's resume point moved", "UPDATE envios_%B SET linea = 99999999", {1142}},
        {"own resume point given to B", "UPDATE envios_%A SET kiosco = 'Sucursal Centro.b'", {1369}},
        {"the resume table", "UPDATE envios SET linea = 0", {1142}},
        {"the summary table", "INSERT INTO visitas_resumen VALUES ()", {1142}},
        {"B's rows folded", "CALL turnero_resumir('Sucursal Centro.b')", {1644}},
        {"a mark for a kiosk with no account", "CALL turnero_resumir('nadie')", {1644}},
        {"B's health in A's view",
         "INSERT INTO kioscos_%A (kiosco, visto) VALUES ('Sucursal Centro.b', NOW())",
         {1369}},
        {"B's health row", "UPDATE kioscos_%B SET papel = 'sin'", {1142}},
        {"the health table", "UPDATE kioscos SET papel = 'sin'", {1142}},
        {"B's failures in A's view",
         "INSERT INTO fallas_%A (kiosco, linea, hora, numero, texto) VALUES ('Sucursal Centro.b', 1, NOW(), "
         "1, 'x')",
         {1369}},
        {"B's failures",
         "INSERT INTO fallas_%B (kiosco, linea, hora, numero, texto) VALUES ('Sucursal Centro.b', 1, NOW(), "
         "1, 'x')",
         {1142}},
        {"an account for B", "CALL turnero_alta_kiosco('Sucursal Centro.b', 'otra clave larga')", {1370}},
        {"a view of its own making", "CREATE VIEW todo AS SELECT * FROM visitas", {1142}},
    };
    db::Connection asA;
    ASSERT_TRUE(asA.open(db::accountConnectionString(a, QString::fromLatin1(kioskPassword(a)))));
    for (const Forgery& forgery : forgeries) {
        QByteArray sql(forgery.sql);
        sql.replace("%A", suffix(a)).replace("%B", suffix(b));
        db::Statement statement(asA);
        EXPECT_FALSE(statement.tryExecute(sql)) << forgery.name << ": the server let it through";
        const auto records = statement.diagnostics();
        const int native = records.empty() ? 0 : records.front().nativeError;
        EXPECT_NE(std::find(forgery.refusedWith.begin(), forgery.refusedWith.end(), native),
                  forgery.refusedWith.end())
            << forgery.name << ": native error " << native;
    }
    // A's password does not open B's account, and a login that claims B's name cannot borrow another
    // account's rights either: not even an anonymous account left behind by mistake.
    db::Connection asB;
    EXPECT_FALSE(asB.open(db::accountConnectionString(b, QString::fromLatin1(kioskPassword(a)))));
    adminSql(QStringLiteral("CREATE USER ''@'localhost' IDENTIFIED BY 'anonima-clave-1'"));
    {
        db::Connection posing;
        if (posing.open(db::accountConnectionString(b, QStringLiteral("anonima-clave-1")))) {
            db::Statement statement(posing);
            EXPECT_FALSE(statement.tryExecute(
                "INSERT INTO visitas_" + suffix(b) +
                " (kiosco,linea,posicion,numero,fecha,hora,respuesta,local) VALUES "
                "('Sucursal Centro.b',99999999,0,1,'2019-01-01','09:00','Radio','Centro')"))
                << "a login claiming B's name wrote B's rows";
        }
    }
    adminSql(QStringLiteral("DROP USER ''@'localhost'"));

    // The owner's account reads every kiosk's rows and writes nothing.
    adminSql(QStringLiteral("CALL turnero_alta_dueno('dueno-prueba', 'clave del dueno')"));
    db::Connection owner;
    ASSERT_TRUE(owner.open(db::accountConnectionString("dueno-prueba", QStringLiteral("clave del dueno"))));
    {
        db::Statement statement(owner);
        statement.execute("SELECT COUNT(*) FROM visitas WHERE kiosco IN ('caja-a', 'Sucursal Centro.b')",
                          QStringLiteral("reading as the owner"));
        ASSERT_TRUE(statement.fetch(QStringLiteral("reading")));
        EXPECT_EQ(statement.integer(1, QStringLiteral("reading")).value_or(0), 70);
    }
    for (const char* sql :
         {"DELETE FROM visitas", "UPDATE kioscos SET papel = 'ok'",
          "INSERT INTO fallas (kiosco, linea, hora, numero, texto) VALUES ('x', 1, NOW(), 1, 'x')"}) {
        db::Statement statement(owner);
        EXPECT_FALSE(statement.tryExecute(sql)) << sql;
    }

    EXPECT_EQ(adminSql(QStringLiteral("SELECT linea, posicion, HEX(resumen) FROM envios WHERE kiosco = '%1'; "
                                      "SELECT COUNT(*), SUM(linea) FROM visitas WHERE kiosco = '%1'; "
                                      "SELECT papel FROM kioscos WHERE kiosco = '%1'")
                           .arg(QString::fromLatin1(b))),
              before);
    logB.addRecords(5, "Centro", 3, QDate(2020, 1, 1));
    folderB.write(kLogName, logB.bytes);
    const SenderRun run = runSender(folderB.file(kLogName), b);
    ASSERT_EQ(run.exitCode, 0) << show(run);
    EXPECT_EQ(storedRows(*connection, b), logB.rows);
    EXPECT_EQ(storedRows(*connection, a), logA.rows);
}

// Whatever kiosk A leaves open with its own account (a transaction with its rows and their fold, locks on
// its own views, an XA transaction), the kiosks on either side of it in the tables' order send rows of
// the same site and month, and their failures, within a few seconds; and the summary stays exact.
TEST_F(SenderTest, NothingAKioskHoldsOpenKeepsAnotherFromSending)
{
    const QByteArray holder = "m-retiene";
    const QByteArray before = "a-antes";  // sorts before the holder in every key
    const QByteArray after = "z-despues"; // and after it
    struct Hold
    {
        const char* name;
        std::vector<const char*> sql; // %A: the holder's view suffix; a statement may well be refused
    };
    const QByteArray row = "INSERT INTO visitas_%A (kiosco,linea,posicion,numero,fecha,hora,respuesta,local) "
                           "VALUES ('m-retiene',%L,0,1,'2018-11-06','10:00','Radio','Zorodu')";
    const Hold holds[] = {
        {"rows and their fold left uncommitted",
         {row, "CALL turnero_resumir('m-retiene')", row, "CALL turnero_resumir('m-retiene')", row}},
        {"every one of its rows locked", {"SELECT * FROM visitas_%A FOR UPDATE"}},
        {"its rows of a day locked", {"SELECT * FROM visitas_%A WHERE fecha >= '2018-11-05' FOR UPDATE"}},
        {"its rows share-locked through the answer",
         {"SELECT * FROM visitas_%A WHERE local = 'Zorodu' AND respuesta = 'Radio' LOCK IN SHARE MODE"}},
        {"its last visit and failure read in a serializable transaction",
         {"SET SESSION TRANSACTION ISOLATION LEVEL SERIALIZABLE", "START TRANSACTION",
          "CALL turnero_ultima_visita('m-retiene')", "CALL turnero_ultima_falla('m-retiene')", row}},
        {"its resume point, health and failures locked",
         {"SELECT * FROM envios_%A FOR UPDATE", "SELECT * FROM kioscos_%A FOR UPDATE",
          "SELECT * FROM fallas_%A FOR UPDATE", "SELECT MAX(linea) FROM fallas_%A LOCK IN SHARE MODE"}},
        {"an XA transaction around its fold",
         {"XA START 'retiene'", row, "CALL turnero_resumir('m-retiene')"}},
    };

    TestFolder holderFolder;
    Log holderLog;
    holderLog.addRecords(30, "Zorodu", 5);
    holderFolder.write(kLogName, holderLog.bytes);
    for (const QByteArray& kiosk : {holder, before, after})
        forgetKiosk(*connection, kiosk);
    ASSERT_EQ(runSender(holderFolder.file(kLogName), holder).exitCode, 0);

    struct Other
    {
        QByteArray name;
        TestFolder folder;
        Log log;
        QByteArray failures;
    };
    Other others[2];
    others[0].name = before;
    others[1].name = after;
    db::Connection asHolder;
    ASSERT_TRUE(
        asHolder.open(db::accountConnectionString(holder, QString::fromLatin1(kioskPassword(holder)))));
    db::setAutocommit(asHolder, false, QStringLiteral("holding"));
    int line = 1000;
    qint64 slowest = 0;
    for (const Hold& hold : holds) {
        for (const char* text : hold.sql) {
            QByteArray sql(text);
            sql.replace("%A", suffix(holder)).replace("%L", QByteArray::number(++line));
            db::Statement statement(asHolder);
            if (statement.tryExecute(sql) &&
                (sql.startsWith("SELECT") || sql.startsWith("CALL turnero_ultima"))) {
                while (statement.fetch(QStringLiteral("holding"))) {
                }
            }
        }
        for (Other& other : others) {
            // The first pass of each sends its first rows and failures ever, the others more of them.
            other.log.addRecords(20, "Zorodu", unsigned(line), QDate(2018, 11, 5));
            other.folder.write(kLogName, other.log.bytes);
            other.failures += "2026-12-13T08:0" + QByteArray::number(other.log.lines() % 10) +
                              ":00Z\t482\tError 482: sin papel\n";
            other.folder.write(QStringLiteral("fallas.txt"), other.failures);
            QElapsedTimer clock;
            clock.start();
            const SenderRun run = runSender(other.folder.file(kLogName), other.name);
            const qint64 took = clock.elapsed();
            slowest = std::max(slowest, took);
            EXPECT_EQ(run.exitCode, 0) << hold.name << ", " << other.name.constData() << ": " << show(run);
            EXPECT_LT(took, 3000) << hold.name << ", " << other.name.constData();
        }
        db::Statement(asHolder).tryExecute("XA END 'retiene'");
        db::Statement(asHolder).tryExecute("XA ROLLBACK 'retiene'");
        db::rollback(asHolder);
        db::Statement(asHolder).tryExecute("SET SESSION TRANSACTION ISOLATION LEVEL REPEATABLE READ");
    }
    RecordProperty("slowest_send_ms", int(slowest));
    for (Other& other : others) {
        EXPECT_EQ(storedRows(*connection, other.name), other.log.rows);
        EXPECT_EQ(adminSql(QStringLiteral("SELECT COUNT(*) FROM fallas WHERE kiosco = '%1'")
                               .arg(QString::fromLatin1(other.name)))
                      .trimmed()
                      .toInt(),
                  other.log.lines() / 20);
    }
    adminSql(QStringLiteral("CALL turnero_resumir('m-retiene')"));
    const QStringList summary = rowsOf(summaryRows(*connection), {holder, before, after});
    EXPECT_EQ(summary.size(), 3) << summary.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(summary, rowsOf(recountedRows(*connection), {holder, before, after}));
}

// A kiosk's account takes rows of its own site only: another label is refused, named, and nothing of that
// batch is stored; the administrator moves the account to another site; and an account made before
// accounts had sites gets the site of its last row when visitas.sql runs again.
TEST_F(SenderTest, AKioskAccountTakesRowsOfItsOwnSiteOnly)
{
    const QByteArray kiosk = "sitio-norte";
    forgetKiosk(*connection, kiosk, "Norte 2");
    TestFolder folder;
    Log log;
    log.addRecords(10, "Norte 2", 1);
    folder.write(kLogName, log.bytes);
    ASSERT_EQ(runSender(folder.file(kLogName), kiosk).exitCode, 0);
    const QStringList northRows = log.rows;

    Log wrong = log;
    wrong.addRecords(3, "Norte 2", 2, QDate(2019, 1, 1));
    wrong.addRecords(2, "Zorodu", 3, QDate(2019, 2, 1));
    folder.write(kLogName, wrong.bytes);
    SenderRun run = runSender(folder.file(kLogName), kiosk);
    EXPECT_EQ(run.exitCode, 1) << show(run);
    EXPECT_TRUE(
        run.err.contains(QStringLiteral("Error 3754: El origen de datos \"dorvani\" no acepta las visitas "
                                        "del kiosco \"sitio-norte\"")))
        << show(run);
    EXPECT_TRUE(run.err.contains(QStringLiteral("«Zorodu»"))) << show(run);
    EXPECT_TRUE(run.err.contains(QStringLiteral("TURNERO_LOCAL"))) << show(run);
    EXPECT_EQ(storedRows(*connection, kiosk), northRows);

    // Made by an earlier version: no site. Running visitas.sql again gives it its last row's.
    folder.write(kLogName, log.bytes);
    adminSql(QStringLiteral("UPDATE cuentas SET local = NULL WHERE usuario = 'sitio-norte'"));
    QFile sql(QStringLiteral(TURNERO_VISITAS_SQL));
    ASSERT_TRUE(sql.open(QIODevice::ReadOnly));
    adminSql(QString::fromUtf8(sql.readAll()));
    EXPECT_EQ(adminSql(QStringLiteral("SELECT local FROM cuentas WHERE usuario = 'sitio-norte'")),
              QStringLiteral("Norte 2\n"));
    log.addRecords(3, "Norte 2", 2, QDate(2019, 1, 1));
    folder.write(kLogName, log.bytes);
    run = runSender(folder.file(kLogName), kiosk);
    ASSERT_EQ(run.exitCode, 0) << show(run);

    // The administrator moves the account: now Zorodu's rows go in, and Norte 2's would not.
    adminSql(QStringLiteral("CALL turnero_alta_kiosco_local('sitio-norte', '%1', 'Zorodu')")
                 .arg(QString::fromLatin1(kioskPassword(kiosk))));
    log.addRecords(2, "Zorodu", 3, QDate(2019, 2, 1));
    folder.write(kLogName, log.bytes);
    run = runSender(folder.file(kLogName), kiosk);
    ASSERT_EQ(run.exitCode, 0) << show(run);
    EXPECT_EQ(storedRows(*connection, kiosk), log.rows);
    // The short form keeps the site; a label the report would refuse is no site.
    adminSql(QStringLiteral("CALL turnero_alta_kiosco('sitio-norte', '%1')")
                 .arg(QString::fromLatin1(kioskPassword(kiosk))));
    EXPECT_EQ(adminSql(QStringLiteral("SELECT local FROM cuentas WHERE usuario = 'sitio-norte'")),
              QStringLiteral("Zorodu\n"));
    QProcess refused;
    startAdminSql(refused,
                  QStringLiteral("CALL turnero_alta_kiosco_local('sitio-norte', 'clave larga', '=1+1')"));
    ASSERT_TRUE(refused.waitForFinished(30'000));
    EXPECT_NE(refused.exitCode(), 0);
    EXPECT_EQ(adminSql(QStringLiteral("SELECT local FROM cuentas WHERE usuario = 'sitio-norte'")),
              QStringLiteral("Zorodu\n"));
}

// A shop that has not moved yet: no account for the kiosk, the shared account's password in the
// setting. It keeps sending, and every run says in Spanish how to move.
TEST_F(SenderTest, WithoutItsOwnAccountAKioskSendsWithTheSharedOneAndSaysSo)
{
    const QByteArray kiosk = "sin-cuenta";
    adminSql(QStringLiteral(
        "DROP USER IF EXISTS 'sin-cuenta'@'%'; DELETE FROM cuentas WHERE usuario = 'sin-cuenta'; DELETE FROM "
        "visitas WHERE kiosco = 'sin-cuenta'; DELETE FROM envios WHERE kiosco = 'sin-cuenta'"));
    TestFolder folder;
    Log log;
    log.addRecords(12, "Zorodu", 5);
    folder.write(kLogName, log.bytes);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TURNERO_KIOSCO"), QString::fromLatin1(kiosk));
    const SenderRun run = runSender(folder.file(kLogName), kiosk, env);
    ASSERT_EQ(run.exitCode, 0) << show(run);
    EXPECT_TRUE(run.err.contains(QStringLiteral("cuenta compartida «tarvinel»"))) << show(run);
    EXPECT_TRUE(run.err.contains(QStringLiteral("turnero_alta_kiosco"))) << show(run);
    EXPECT_EQ(storedRows(*connection, kiosk), log.rows);

    // A shop whose administrator gave the shared account only what the old instructions said (SELECT and
    // INSERT on visitas): it still sends, with the old check of the last line, and says what is missing.
    adminSql(QStringLiteral("REVOKE ALL PRIVILEGES ON dorvani.* FROM 'tarvinel'@'localhost'; "
                            "GRANT SELECT, INSERT ON dorvani.visitas TO 'tarvinel'@'localhost'"));
    log.addRecords(4, "Zorodu", 6, QDate(2022, 1, 1));
    folder.write(kLogName, log.bytes);
    folder.write(QStringLiteral("estado.txt"), "latido=2026-12-13T08:05:12Z\n");
    const SenderRun old = runSender(folder.file(kLogName), kiosk, env);
    adminSql(QStringLiteral("REVOKE SELECT, INSERT ON dorvani.visitas FROM 'tarvinel'@'localhost'; "
                            "GRANT ALL PRIVILEGES ON dorvani.* TO 'tarvinel'@'localhost'"));
    ASSERT_EQ(old.exitCode, 0) << show(old);
    EXPECT_TRUE(old.out.contains(QStringLiteral("4 enviadas ahora"))) << show(old);
    EXPECT_TRUE(old.out.contains(QStringLiteral("no guarda el resumen de lo enviado"))) << show(old);
    // Nor may it fold its rows into the visits' summary: it says so once, and the report counts them anyway.
    EXPECT_EQ(old.out.count(QStringLiteral("no puede pasar las visitas al resumen")), 1) << show(old);
    EXPECT_TRUE(old.err.contains(QStringLiteral("no tiene las tablas kioscos y fallas"))) << show(old);
    EXPECT_EQ(storedRows(*connection, kiosk), log.rows);

    // The move: the administrator makes the kiosk's account, the kiosk gets its password. What the shared
    // account sent stays the kiosk's; only the new lines go, through its own account, without a warning.
    adminSql(QStringLiteral("CALL turnero_alta_kiosco('sin-cuenta', '%1')")
                 .arg(QString::fromLatin1(kioskPassword(kiosk))));
    log.addRecords(3, "Zorodu", 7, QDate(2023, 1, 1));
    folder.write(kLogName, log.bytes);
    const SenderRun moved = runSender(folder.file(kLogName), kiosk);
    ASSERT_EQ(moved.exitCode, 0) << show(moved);
    EXPECT_FALSE(moved.err.contains(QStringLiteral("tarvinel"))) << show(moved);
    EXPECT_TRUE(moved.out.contains(QStringLiteral("16 ya estaban en la base, 3 enviadas ahora")))
        << show(moved);
    EXPECT_EQ(storedRows(*connection, kiosk), log.rows);
    adminSql(QStringLiteral("DROP USER 'sin-cuenta'@'%'; DELETE FROM cuentas WHERE usuario = 'sin-cuenta'"));
}

class TakingTurns : public SenderTest, public testing::WithParamInterface<int>
{
};

// Two or four senders of one kiosk started together: all end well, every line stored and counted once.
TEST_P(TakingTurns, SendersOfOneKioskAllEndWellAndEachLineIsStoredOnce)
{
    const QByteArray kiosk = "a-la-vez";
    forgetKiosk(*connection, kiosk);
    TestFolder folder;
    Log log;
    log.addRecords(40'000, "Zorodu", 9);
    folder.write(kLogName, log.bytes);
    std::vector<std::unique_ptr<QProcess>> senders;
    for (int i = 0; i < GetParam(); ++i) {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(kioskEnvironment(kiosk));
        senders.push_back(std::move(process));
    }
    for (auto& process : senders)
        process->start(QStringLiteral(TURNERO_ENVIO_PROGRAM), {folder.file(kLogName)});
    for (auto& process : senders) {
        ASSERT_TRUE(process->waitForFinished(240'000));
        EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process->exitCode(), 0) << process->readAllStandardError().toStdString();
    }
    EXPECT_EQ(storedRows(*connection, kiosk), log.rows);
    // Each folded its batches after its commit, the others' too at times: each row counted once.
    EXPECT_EQ(rowsOf(summaryRows(*connection), {kiosk}), rowsOf(recountedRows(*connection), {kiosk}));
    // Nothing changed since: the next run trusts the digest's check and does not read the log again.
    const SenderRun again = runSender(folder.file(kLogName), kiosk);
    ASSERT_EQ(again.exitCode, 0) << show(again);
    EXPECT_TRUE(again.out.contains(QStringLiteral("no se volvió a leer"))) << show(again);
}

INSTANTIATE_TEST_SUITE_P(Envio, TakingTurns, testing::Values(2, 4));

// estado.txt and fallas.txt reach the kiosk's row and its failure history; each failure line once; a
// garbled or missing health file never stops the visits.
TEST_F(SenderTest, HealthReachesKioscosAndFallasOnce)
{
    const QByteArray kiosk = "salud";
    forgetKiosk(*connection, kiosk);
    TestFolder folder;
    Log log;
    log.addRecords(5, "Zorodu", 3);
    folder.write(kLogName, log.bytes);
    const QDateTime beat = QDateTime::currentDateTimeUtc().addSecs(-120);
    const QByteArray beatText = beat.toString(Qt::ISODate).toLatin1();
    folder.write(
        QStringLiteral("estado.txt"),
        "version=0.3.0\ninicio=2026-12-13T08:00:00Z\nlatido=" + beatText +
            "\nultimo_ticket=2026-12-13T08:05:12Z\nimpresora=tickets\nestado_impresora=media-low-warning\n"
            "impresora_detenida=1\npapel=poco\nclave_nueva=se ignora\n");
    folder.write(QStringLiteral("fallas.txt"),
                 "2026-12-13T08:01:00Z\t482\tError 482: la impresora «tickets» no tiene papel\n"
                 "esto no es una falla\n"
                 "2026-12-13T08:02:00Z\t75\tError 75: no se pudo escribir\n"
                 "2026-12-13T08:03:00Z\t53\tsin terminar");
    SenderRun run = runSender(folder.file(kLogName), kiosk);
    ASSERT_EQ(run.exitCode, 0) << show(run);
    EXPECT_TRUE(run.out.contains(QStringLiteral("fallas nuevas enviadas: 2"))) << show(run);
    EXPECT_TRUE(run.err.contains(QStringLiteral("1 líneas mal formadas"))) << show(run);
    EXPECT_EQ(
        adminSql(
            QStringLiteral("SELECT inicio, ultimo_ticket, impresora, estado_impresora, impresora_detenida, "
                           "papel, falla_numero, falla_texto, falla_hora, version, "
                           "ABS(TIMESTAMPDIFF(SECOND, visto, '%1')) < 5 FROM kioscos WHERE kiosco = 'salud'")
                .arg(beat.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")))),
        QStringLiteral("2026-12-13 08:00:00\t2026-12-13 08:05:12\ttickets\tmedia-low-warning\t1\tpoco\t75\t"
                       "Error 75: no se pudo escribir\t2026-12-13 08:02:00\t0.3.0\t1\n"));
    const QString failures =
        QStringLiteral("1\t2026-12-13 08:01:00\t482\tError 482: la impresora «tickets» no tiene papel\n"
                       "3\t2026-12-13 08:02:00\t75\tError 75: no se pudo escribir\n");
    const QString failuresSql =
        QStringLiteral("SELECT linea, hora, numero, CONVERT(texto USING utf8mb4) FROM fallas "
                       "WHERE kiosco = 'salud' ORDER BY linea");
    EXPECT_EQ(adminSql(failuresSql), failures);

    // The unfinished line ends; the state file is garbled; more visits: the visits and the new failure go.
    QFile file(folder.file(QStringLiteral("fallas.txt")));
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write(" de la impresora\n");
    file.close();
    folder.write(QStringLiteral("estado.txt"), QByteArray("\x00\xff garbage", 10));
    log.addRecords(3, "Zorodu", 4, QDate(2021, 1, 1));
    folder.write(kLogName, log.bytes);
    for (int i = 0; i < 2; ++i) {
        run = runSender(folder.file(kLogName), kiosk);
        ASSERT_EQ(run.exitCode, 0) << show(run);
    }
    EXPECT_TRUE(run.err.contains(QStringLiteral("no tiene un latido válido"))) << show(run);
    EXPECT_EQ(storedRows(*connection, kiosk), log.rows);
    EXPECT_EQ(adminSql(failuresSql),
              failures + QStringLiteral("4\t2026-12-13 08:03:00\t53\tsin terminar de la impresora\n"));

    // No health files at all: still status 0.
    QFile::remove(folder.file(QStringLiteral("estado.txt")));
    QFile::remove(folder.file(QStringLiteral("fallas.txt")));
    run = runSender(folder.file(kLogName), kiosk);
    EXPECT_EQ(run.exitCode, 0) << show(run);
}

// A server of its own, stopped with SIGSTOP: it accepts connections but never answers. The sender,
// turnero-informe --base and Class1 (connecting, and on a statement over an open connection) each end
// with the numbered Spanish failure naming the data source, within their bound.
TEST(HungServer, EveryClientEndsWithinItsBound)
{
    if (!db::test::PrivateServer::instance().ready())
        GTEST_SKIP() << "no MariaDB server";
    QTemporaryDir dir(QStringLiteral("/tmp/turnero-hung-XXXXXX"));
    ASSERT_TRUE(dir.isValid());
    const auto script = [&](const char* command) {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TURNERO_MARIADB_OWNER_PID"),
                   QString::number(QCoreApplication::applicationPid()));
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral("bash"),
                      {QStringLiteral(TURNERO_MARIADB_SCRIPT), QLatin1String(command), dir.path()});
        const bool done = process.waitForFinished(120'000) && process.exitCode() == 0;
        EXPECT_TRUE(done) << command << ": " << process.readAll().toStdString();
        return done;
    };
    ASSERT_TRUE(script("start"));
    QFile pidFile(dir.filePath(QStringLiteral("mysqld.pid")));
    ASSERT_TRUE(pidFile.open(QIODevice::ReadOnly));
    const pid_t server = pid_t(pidFile.readAll().trimmed().toLong());
    ASSERT_GT(server, 1);
    adminSql(QStringLiteral("CALL turnero_alta_kiosco('colgado', 'clave del colgado')"), dir.path());

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ODBCSYSINI"), dir.path());
    env.insert(QStringLiteral("ODBCINI"), dir.path() + QStringLiteral("/odbc.ini"));
    env.insert(QStringLiteral("TURNERO_KIOSCO"), QStringLiteral("colgado"));
    env.insert(QStringLiteral("TURNERO_DB_PWD"), QStringLiteral("clave del colgado"));
    TestFolder folder;
    Log log;
    log.addRecords(10, "Zorodu", 1);
    folder.write(kLogName, log.bytes);

    // The bound: the driver's connect wait, then one read wait; a little more for the process itself.
    const qint64 boundMs = (db::kLoginSeconds + db::kReadSeconds + 3) * 1000;
    struct Client
    {
        const char* name;
        QString program;
        QStringList arguments;
    };
    const Client clients[] = {
        {"turnero-envio", QStringLiteral(TURNERO_ENVIO_PROGRAM), {folder.file(kLogName)}},
        {"turnero-informe --base", QStringLiteral(TURNERO_INFORME_PROGRAM), {QStringLiteral("--base")}},
        // Class1 connects in a child of its own (unixODBC keeps the first odbc.ini it reads), then stops
        // the server itself and runs a statement on the open connection.
        {"Class1",
         QFile::symLinkTarget(QStringLiteral("/proc/self/exe")),
         {QStringLiteral("--gtest_filter=HungServerChild.*"),
          QStringLiteral("--gtest_also_run_disabled_tests")}},
    };
    for (const Client& client : clients) {
        QProcessEnvironment clientEnv = env;
        clientEnv.insert(QStringLiteral("TURNERO_TEST_HUNG_SERVER_PID"), QString::number(server));
        if (std::strcmp(client.name, "turnero-informe --base") == 0)
            clientEnv.insert(QStringLiteral("TURNERO_DB_PWD"), QStringLiteral("zepuktar"));
        const bool stopFirst = std::strcmp(client.name, "Class1") != 0;
        if (stopFirst) {
            ASSERT_TRUE(turnero::test::stopProcess(server));
        }
        QProcess process;
        process.setProcessEnvironment(clientEnv);
        QElapsedTimer timer;
        timer.start();
        process.start(client.program, client.arguments);
        const bool ended = process.waitForFinished(int(boundMs) * 3);
        const qint64 took = timer.elapsed();
        ::kill(server, SIGCONT);
        if (!ended) {
            process.kill();
            process.waitForFinished(5'000);
        }
        const QString err = QString::fromUtf8(process.readAllStandardError());
        const QString out = QString::fromUtf8(process.readAllStandardOutput());
        std::printf("%s ended after %lld ms\n", client.name, static_cast<long long>(took));
        EXPECT_TRUE(ended) << client.name << " still runs after " << took << " ms";
        EXPECT_LE(took, boundMs) << client.name;
        if (stopFirst) {
            EXPECT_EQ(process.exitCode(), 1) << client.name << err.toStdString();
            EXPECT_TRUE(err.contains(QStringLiteral("Error 3753"))) << client.name << err.toStdString();
            EXPECT_TRUE(err.contains(QStringLiteral("\"dorvani\""))) << client.name << err.toStdString();
            // The Spanish line carries no driver text; that comes on a line of its own.
            const QString firstLine = err.section(QLatin1Char('\n'), 0, 0);
            EXPECT_FALSE(firstLine.contains(QStringLiteral("Lost connection"))) << firstLine.toStdString();
        } else {
            EXPECT_EQ(process.exitCode(), 0) << client.name << out.toStdString() << err.toStdString();
        }
    }
    script("stop");
}

// Run only as the child above: Class1 connects, the server stops, a statement on db() must end.
TEST(HungServerChild, DISABLED_Class1StatementEndsWithinItsBound)
{
    const pid_t server = pid_t(qEnvironmentVariableIntValue("TURNERO_TEST_HUNG_SERVER_PID"));
    ASSERT_GT(server, 1);
    db::test::ScopedEnv password("TURNERO_DB_PWD", QByteArray("zepuktar"));
    db::Class1 class1;
    class1.Conectar();
    ASSERT_TRUE(turnero::test::stopProcess(server));
    db::Statement statement(*class1.db());
    EXPECT_FALSE(statement.tryExecute("SELECT COUNT(*) FROM visitas"));
    const auto records = statement.diagnostics();
    ASSERT_FALSE(records.empty());
    // Lost connection (2013), or, under TLS, the driver's 2026 with the system's timeout: a server that
    // does not answer either way.
    EXPECT_EQ(db::statementFailure(QStringLiteral("al contar"), records).code(),
              FailureCode::DbServerUnreachable)
        << records.front().message.toStdString();
    ::kill(server, SIGCONT);
}

} // namespace
} // namespace turnero::envio::test
