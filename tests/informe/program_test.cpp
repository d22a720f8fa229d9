#include "fixture.h"

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace turnero::informe {
namespace {

using test::kFixtureLog;

struct Outcome
{
    int status = -1;
    QString out;
    QString err;
};

// Runs the real turnero-informe with no display and Spanish output, as the shop's machine does.
Outcome run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    EXPECT_TRUE(process.waitForFinished(30000)) << program.toStdString();
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

const QString kProgram = QStringLiteral(TURNERO_INFORME_PROGRAM);

class Program : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        write(QStringLiteral("datos.txt"), kFixtureLog);
    }
    QString path(const QString& name) const { return m_folder.filePath(name); }
    void write(const QString& name, const QByteArray& bytes) const
    {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    QTemporaryDir m_folder;
};

TEST_F(Program, ReportsALogAndWritesTheRequestedFiles)
{
    const Outcome result = run(kProgram, {path(QStringLiteral("datos.txt")), QStringLiteral("--csv"),
                                          path(QStringLiteral("r.csv")),
                                          QStringLiteral("--grafico=") + path(QStringLiteral("g.png"))});
    EXPECT_EQ(result.status, 0) << result.err.toStdString();
    EXPECT_TRUE(result.out.contains(QStringLiteral("\nTurnos: 8\n"))) << result.out.toStdString();
    EXPECT_TRUE(result.out.contains(QStringLiteral("\n  Pasé por la puerta       4   50,0 %  ███")));
    EXPECT_TRUE(
        result.out.contains(QStringLiteral("Líneas con errores: 1 de 9; no se cuentan en las cifras.")));
    EXPECT_TRUE(result.out.contains(QStringLiteral("línea 5: la fecha no es una fecha válida")));
    QFile csv(path(QStringLiteral("r.csv")));
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    EXPECT_TRUE(csv.readAll().startsWith(
        "\xEF\xBB\xBFSecci\xC3\xB3n;Local;Concepto;Turnos;Porcentaje\r\nTotal;Todos;"));
    EXPECT_EQ(QImage(path(QStringLiteral("g.png"))).size(), QSize(1080, 2560));
}

TEST_F(Program, WithoutAPathReadsDatosTxtBesideItself)
{
    const QString copy = path(QStringLiteral("turnero-informe"));
    ASSERT_TRUE(QFile::copy(kProgram, copy));
    const Outcome result = run(copy, {QStringLiteral("--hasta"), QStringLiteral("5/11/2018")});
    EXPECT_EQ(result.status, 0) << result.err.toStdString();
    EXPECT_TRUE(result.out.startsWith(QStringLiteral("Informe de visitas de ") +
                                      path(QStringLiteral("datos.txt")) +
                                      QStringLiteral("\nPeríodo pedido: hasta el 5/11/2018\nTurnos: 3\n")))
        << result.out.toStdString();
}

TEST_F(Program, AMissingLogIsAnErrorNamingIt)
{
    const QString missing = path(QStringLiteral("otro/datos.txt"));
    const Outcome result = run(kProgram, {missing});
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(result.out.isEmpty()) << result.out.toStdString();
    EXPECT_EQ(result.err,
              QStringLiteral("turnero-informe: Error 53: No se encontró el registro de visitas \"%1\"\n")
                  .arg(missing));
}

TEST_F(Program, WrongOptionsExitWithStatusTwoAndTheUsage)
{
    for (const QStringList& arguments : {QStringList{QStringLiteral("--desde"), QStringLiteral("31/2/2020")},
                                         QStringList{QStringLiteral("--todo")}}) {
        const Outcome result = run(kProgram, arguments);
        EXPECT_EQ(result.status, 2) << arguments.join(u' ').toStdString();
        EXPECT_TRUE(result.out.isEmpty());
        EXPECT_TRUE(result.err.startsWith(QStringLiteral("turnero-informe: ")));
        EXPECT_TRUE(result.err.contains(QStringLiteral("Uso: turnero-informe [OPCIONES] [RUTA]")));
    }
    const Outcome help = run(kProgram, {QStringLiteral("--help")});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.contains(QStringLiteral("--grafico ARCHIVO")));
}

TEST_F(Program, AnEmptyLogIsAReportNotACrash)
{
    write(QStringLiteral("vacio.txt"), QByteArray());
    const Outcome result = run(kProgram, {path(QStringLiteral("vacio.txt")), QStringLiteral("--grafico"),
                                          path(QStringLiteral("g.svg"))});
    EXPECT_EQ(result.status, 0) << result.err.toStdString();
    EXPECT_TRUE(result.out.contains(QStringLiteral("Turnos: 0\nNo hay turnos que contar.\n")));
    EXPECT_TRUE(QFile::exists(path(QStringLiteral("g.svg"))));
}

} // namespace
} // namespace turnero::informe
