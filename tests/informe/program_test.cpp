/*
 * Runs the built turnero-informe binary as a child process and checks its exit status, its
 * standard output and error, and the files it writes. Each test gets a fresh temporary folder from
 * the Program fixture, and the fixture log is written there as datos.txt before the test body
 * runs. Tests name their inputs and outputs by paths in that folder. The run helper clears the
 * display variables, waits for the program and returns its exit code with both streams decoded as
 * UTF-8. A parameterized table plants links, FIFOs, devices, folders or hard links at one path,
 * runs the program on it, then checks that the log and the link target are unchanged.
 */
#include "fixture.h"
#include "testfolder.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace turnero::informe {
namespace {

using test::kFixtureLog;

// Holds what one run left behind: the exit code and the full text the program wrote to standard
// output and to standard error.
struct Outcome
{
    int status = -1;
    QString out;
    QString err;
};

// Runs the real turnero-informe with no display and Spanish output, as the shop's machine does.
Outcome run(const QString& program, const QStringList& arguments)
{
    // QProcess starts with the test's own environment; the display-related variables are removed
    // from it below.
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Removing QT_QPA_PLATFORM, DISPLAY and WAYLAND_DISPLAY means the results cannot depend on a
    // window system or a platform override that the test machine happens to have.
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    // The 30-second limit turns a hang, for instance on a FIFO input, into a failed expectation
    // instead of a stuck test. These are EXPECTs, not ASSERTs, so the outcome is still returned
    // and the caller's checks still report.
    EXPECT_TRUE(process.waitForFinished(30000)) << program.toStdString();
    // A crash would give CrashExit, which makes the exit code meaningless, so the exit kind is
    // checked apart from the status.
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    // Both streams are read only after the process has finished; QProcess keeps them buffered
    // until then.
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

// The build supplies the path of the program under test as the TURNERO_INFORME_PROGRAM macro.
const QString kProgram = QStringLiteral(TURNERO_INFORME_PROGRAM);

// A fixture with one temporary folder per test, removed along with its contents when the test
// object is destroyed.
class Program : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // An invalid QTemporaryDir means no folder could be made, and every path built below would
        // then point nowhere.
        ASSERT_TRUE(m_folder.isValid());
        // Every test starts with the shared fixture log under the name datos.txt, which is the
        // name the program looks for when it is given no path.
        write(QStringLiteral("datos.txt"), kFixtureLog);
    }
    QString path(const QString& name) const { return m_folder.filePath(name); }
    // Opening with WriteOnly truncates an existing file. An ASSERT inside a void helper returns
    // only from the helper, but the failure is still recorded as fatal for the test.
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
    // The chart option uses the --grafico=PATH spelling and the CSV option uses two separate
    // arguments, so both forms are exercised in one run.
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
    // The CSV starts with a UTF-8 byte order mark, then semicolon-separated headings and a CRLF
    // line end. Its first data row is the total for all sites.
    EXPECT_TRUE(csv.readAll().startsWith(
        "\xEF\xBB\xBFSecci\xC3\xB3n;Local;Concepto;Turnos;Porcentaje\r\nTotal;Todos;"));
    // The PNG chart always has the fixed size 1080 by 2560 pixels.
    EXPECT_EQ(QImage(path(QStringLiteral("g.png"))).size(), QSize(1080, 2560));
}

TEST_F(Program, WithoutAPathReadsDatosTxtBesideItself)
{
    // Copying the binary into the temporary folder puts it beside datos.txt. With no path argument
    // it must read that file, and the first line of the report names the path it resolved.
    const QString copy = path(QStringLiteral("turnero-informe"));
    ASSERT_TRUE(QFile::copy(kProgram, copy));
    // --hasta is inclusive: only tickets on or before 5/11/2018 count, which is 3 of the fixture's
    // 8.
    const Outcome result = run(copy, {QStringLiteral("--hasta"), QStringLiteral("5/11/2018")});
    EXPECT_EQ(result.status, 0) << result.err.toStdString();
    EXPECT_TRUE(result.out.startsWith(QStringLiteral("Informe de visitas de ") +
                                      path(QStringLiteral("datos.txt")) +
                                      QStringLiteral("\nPeríodo pedido: hasta el 5/11/2018\nTurnos: 3\n")))
        << result.out.toStdString();
}

TEST_F(Program, AMissingLogIsAnErrorNamingIt)
{
    // The folder otro does not exist either, so the whole path is missing.
    const QString missing = path(QStringLiteral("otro/datos.txt"));
    const Outcome result = run(kProgram, {missing});
    // Status 1 is a runtime error. Standard output stays empty, and standard error holds exactly
    // one line with the program name, an error number and the path in quotes.
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(result.out.isEmpty()) << result.out.toStdString();
    EXPECT_EQ(result.err,
              QStringLiteral("turnero-informe: Error 53: No se encontró el registro de visitas \"%1\"\n")
                  .arg(missing));
}

TEST_F(Program, WrongOptionsExitWithStatusTwoAndTheUsage)
{
    // An impossible date (31 February) and an unknown option are both usage errors. Each must give
    // status 2, the program name as a prefix, the usage line on standard error and nothing on
    // standard output.
    for (const QStringList& arguments : {QStringList{QStringLiteral("--desde"), QStringLiteral("31/2/2020")},
                                         QStringList{QStringLiteral("--todo")}}) {
        const Outcome result = run(kProgram, arguments);
        EXPECT_EQ(result.status, 2) << arguments.join(u' ').toStdString();
        EXPECT_TRUE(result.out.isEmpty());
        EXPECT_TRUE(result.err.startsWith(QStringLiteral("turnero-informe: ")));
        EXPECT_TRUE(result.err.contains(QStringLiteral("Uso: turnero-informe [OPCIONES] [RUTA]")));
    }
    // --help is not an error: it exits with 0 and prints the option list on standard output.
    const Outcome help = run(kProgram, {QStringLiteral("--help")});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.contains(QStringLiteral("--grafico ARCHIVO")));
}

TEST_F(Program, AnEmptyLogIsAReportNotACrash)
{
    // A zero-byte log still gives a report with a ticket count of zero, and the chart file is
    // still written even though there is nothing to draw.
    write(QStringLiteral("vacio.txt"), QByteArray());
    const Outcome result = run(kProgram, {path(QStringLiteral("vacio.txt")), QStringLiteral("--grafico"),
                                          path(QStringLiteral("g.svg"))});
    EXPECT_EQ(result.status, 0) << result.err.toStdString();
    EXPECT_TRUE(result.out.contains(QStringLiteral("Turnos: 0\nNo hay turnos que contar.\n")));
    EXPECT_TRUE(QFile::exists(path(QStringLiteral("g.svg"))));
}

// What stands at an input or an output path decides what the report does with it: it never writes over
// what it reads, never follows a link, writes into a pipe or a device instead of replacing it, and reads
// only regular files (or "-"), so that nothing there makes it hang or read forever.
enum class Node { None, RegularFile, Link, Fifo, Device, Folder, HardLinkToLog, LinkToTheFolder };

// One row of the path table. The name also becomes the test name, and the arguments are expanded
// from their placeholders before the run.
struct PathCase
{
    const char* name;
    Node node;             // what is made at the path "x" in the folder before the run
    QStringList arguments; // "@LOG" is the fixture log's path, "@X" the path "x", "@DIR" the folder
    // The expected exit code: 0 for success, 1 for a runtime error, 2 for a usage error.
    int status;
    const char* says; // a piece of standard error; nullptr for a clean run ("" when Qt may warn there)
};

// gtest finds this overload by argument-dependent lookup and uses it to show a failing case by its
// name instead of as a byte dump.
void PrintTo(const PathCase& c, std::ostream* os)
{
    *os << c.name;
}

// Joins the temporary-folder fixture with one PathCase parameter taken from the table below.
class ProgramPaths : public Program, public testing::WithParamInterface<PathCase>
{
};

TEST_P(ProgramPaths, AreCheckedBeforeUse)
{
    const PathCase& c = GetParam();
    const QString x = path(QStringLiteral("x"));
    const QByteArray xEncoded = QFile::encodeName(x);
    // destino is a plain file holding known text. Links are made to point at it, so the test can
    // see whether anything wrote through a link.
    const QString target = path(QStringLiteral("destino"));
    write(QStringLiteral("destino"), "no tocar");
    switch (c.node) {
    case Node::None:
        break;
    case Node::RegularFile:
        write(QStringLiteral("x"), "anterior");
        break;
    case Node::Link:
    case Node::Fifo:
    case Node::Device: {
        // The link, FIFO or device is made at x, and a link points at destino. The result says
        // whether the node was made, or whether making it needs root.
        const auto planted = turnero::test::plantSpecialNode(
            x, c.node == Node::Link   ? turnero::test::SpecialNode::Link
               : c.node == Node::Fifo ? turnero::test::SpecialNode::Fifo
                                      : turnero::test::SpecialNode::Device,
            target);
        // A node that needs root is a skipped case rather than a failed one, so unprivileged runs
        // still pass.
        if (planted == turnero::test::Planted::NeedsRoot)
            GTEST_SKIP() << "creating a device node needs root";
        ASSERT_EQ(planted, turnero::test::Planted::Yes);
        break;
    }
    case Node::Folder:
        ASSERT_TRUE(QDir(m_folder.path()).mkdir(QStringLiteral("x")));
        break;
    case Node::LinkToTheFolder:
        // A relative link to "." makes x a second name for the folder itself, so x/b.svg and the
        // folder's b.svg are one file.
        ASSERT_EQ(::symlink(".", xEncoded.constData()), 0);
        break;
    case Node::HardLinkToLog:
        // A hard link gives the log a second name, x, that shares its inode. Comparing names alone
        // would not reveal that x is the log.
        ASSERT_EQ(::link(QFile::encodeName(path(QStringLiteral("datos.txt"))).constData(), xEncoded.constData()), 0);
        break;
    }
    QStringList arguments;
    for (const QString& argument : c.arguments) {
        QString expanded = argument;
        // @LOG is replaced first, so "@LOG/../datos.txt" becomes the log path followed by
        // "/../datos.txt", another spelling of the same file. @DIR expands to the folder followed
        // by "/.", so "@DIR/b.svg" becomes "<folder>/./b.svg", and "@X.png" becomes
        // "<folder>/x.png".
        expanded.replace(QStringLiteral("@LOG"), path(QStringLiteral("datos.txt")))
            .replace(QStringLiteral("@X"), x)
            .replace(QStringLiteral("@DIR"), path(QStringLiteral(".")));
        arguments << expanded;
    }

    const Outcome result = run(kProgram, arguments);
    EXPECT_EQ(result.status, c.status) << result.err.toStdString();
    // A null says requires standard error to be empty. An empty string is contained in any text,
    // so it accepts whatever Qt may print.
    if (c.says) {
        EXPECT_TRUE(result.err.contains(QString::fromUtf8(c.says))) << result.err.toStdString();
    } else {
        EXPECT_TRUE(result.err.isEmpty()) << result.err.toStdString();
    }
    // The usage text may appear only when status 2 is expected, which keeps path errors at run
    // time apart from option errors.
    EXPECT_FALSE(result.err.contains(QStringLiteral("Uso:")) && c.status != 2) << result.err.toStdString();

    // Whatever happened, the log and a link's target are as they were, and a node is still that node.
    QFile log(path(QStringLiteral("datos.txt")));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_EQ(log.readAll(), kFixtureLog);
    QFile other(target);
    ASSERT_TRUE(other.open(QIODevice::ReadOnly));
    EXPECT_EQ(other.readAll(), "no tocar");
    struct stat st
    {
    };
    // x must exist after the run if something was planted there or if a successful run created it.
    // With nothing planted and a failed run, x must be absent, so a rejected output leaves no file
    // behind.
    ASSERT_EQ(::lstat(xEncoded.constData(), &st) == 0, c.node != Node::None || result.status == 0);
    // lstat does not follow links. A planted link must still be a link, and a FIFO or device must
    // still be that kind of node, not a regular file put in its place.
    if (c.node == Node::Link || c.node == Node::LinkToTheFolder) {
        EXPECT_TRUE(S_ISLNK(st.st_mode));
    } else if (c.node == Node::Fifo) {
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
    } else if (c.node == Node::Device) {
        EXPECT_TRUE(S_ISCHR(st.st_mode));
    }
}

// Short names for the arguments the table uses most.
const QString kLog = QStringLiteral("@LOG");
const QString kX = QStringLiteral("@X");
const QString kCsv = QStringLiteral("--csv");
const QString kChart = QStringLiteral("--grafico");

// Each row becomes its own test, named by the lambda at the end. Outputs that name the log by any
// spelling, or two outputs landing on one file or both on "-", are usage errors (2). A link, a
// folder, a FIFO or a device as input, or a link or folder as output, is a runtime error (1). A
// device or a regular file as the CSV output succeeds.
INSTANTIATE_TEST_SUITE_P(
    Table, ProgramPaths,
    testing::Values(
        // Outputs
        PathCase{"CsvOverTheLog", Node::None, {kLog, kCsv, kLog}, 2, "es el registro que se lee"},
        PathCase{"CsvOverTheLogByAnotherName", Node::None, {kLog, kCsv, QStringLiteral("@LOG/../datos.txt")}, 2,
                 "es el registro que se lee"},
        PathCase{"CsvOverAHardLinkToTheLog", Node::HardLinkToLog, {kLog, kCsv, kX}, 2, "es el registro que se lee"},
        PathCase{"ChartOverTheLog", Node::None, {kLog, kChart, kLog}, 2, "--grafico"},
        PathCase{"BothOutputsOnOnePath", Node::None, {kLog, kCsv, QStringLiteral("@X.png"), kChart, QStringLiteral("@X.png")},
                 2, "--csv y --grafico no pueden escribir los dos"},
        // One file that does not exist yet, named through a linked folder: the same file all the same.
        PathCase{"BothOutputsThroughALinkedFolder", Node::LinkToTheFolder,
                 {kLog, kCsv, QStringLiteral("@DIR/b.svg"), kChart, QStringLiteral("@X/b.svg")}, 2,
                 "--csv y --grafico no pueden escribir los dos"},
        PathCase{"BothOutputsThroughDotDot", Node::Folder,
                 {kLog, kCsv, QStringLiteral("@X/../b.svg"), kChart, QStringLiteral("@DIR/b.svg")}, 2,
                 "no pueden escribir los dos"},
        PathCase{"CsvOverTheLogThroughALinkedFolder", Node::LinkToTheFolder,
                 {kLog, kCsv, QStringLiteral("@X/datos.txt")}, 2, "es el registro que se lee"},
        PathCase{"OutputsOfOneNameInTwoFolders", Node::Folder,
                 {kLog, kCsv, QStringLiteral("@X/b.svg"), kChart, QStringLiteral("@DIR/b.svg")}, 0, ""},
        PathCase{"BothOutputsOnStandardOutput", Node::None, {kLog, kCsv, QStringLiteral("-"), kChart, QStringLiteral("-")},
                 2, "no pueden escribir los dos"},
        PathCase{"PageOverTheLog", Node::None, {kLog, QStringLiteral("--html"), kLog}, 2, "--html"},
        PathCase{"PageAndCsvOnStandardOutput", Node::None, {kLog, kCsv, QStringLiteral("-"), QStringLiteral("--html"), QStringLiteral("-")},
                 2, "no pueden escribir los dos"},
        PathCase{"CsvValueMissing", Node::None, {kLog, kCsv, kChart, QStringLiteral("@X.png")}, 2,
                 "falta el valor de --csv"},
        PathCase{"CsvOverALink", Node::Link, {kLog, kCsv, kX}, 1, "enlace simbólico"},
        PathCase{"CsvIntoADevice", Node::Device, {kLog, kCsv, kX}, 0, nullptr},
        PathCase{"CsvOverAFolder", Node::Folder, {kLog, kCsv, kX}, 1, "carpeta"},
        PathCase{"CsvReplacesAFile", Node::RegularFile, {kLog, kCsv, kX}, 0, nullptr},
        // Inputs
        PathCase{"LogIsALink", Node::Link, {kX}, 1, "enlace simbólico"},
        PathCase{"LogIsAFifo", Node::Fifo, {kX}, 1, "FIFO"},
        PathCase{"LogIsADevice", Node::Device, {kX}, 1, "dispositivo de caracteres"},
        PathCase{"LogIsAFolder", Node::Folder, {kX}, 1, "carpeta"},
        PathCase{"LogIsDevZero", Node::None, {QStringLiteral("/dev/zero")}, 1, "dispositivo de caracteres"}),
    [](const testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

// A FIFO given as the output must be opened and written, not replaced. The reader thread opens it
// for reading and reads until the program closes its end.
TEST_F(Program, CsvIntoAFifoReachesItsReader)
{
    const QByteArray fifo = QFile::encodeName(path(QStringLiteral("tubo")));
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    QByteArray received;
    // The reader starts before the run because run waits for the program to finish, and the
    // program's open of the FIFO for writing can block until a reader exists.
    std::thread reader([&] {
        QFile file(QString::fromLocal8Bit(fifo));
        if (file.open(QIODevice::ReadOnly))
            received = file.readAll();
    });
    const Outcome result = run(kProgram, {path(QStringLiteral("datos.txt")), QStringLiteral("--csv"),
                                          QString::fromLocal8Bit(fifo)});
    // Joining before the checks ensures that received is complete and that no other thread is
    // still writing it.
    reader.join();
    EXPECT_EQ(result.status, 0) << result.err.toStdString();
    EXPECT_TRUE(received.startsWith("\xEF\xBB\xBFSecci\xC3\xB3n;")) << received.constData();
}

TEST_F(Program, CsvOnStandardOutputMovesTheReportToStandardError)
{
    // With "-" as the CSV path, the CSV goes to standard output and the text report moves to
    // standard error, so the two never mix on one stream.
    const Outcome result =
        run(kProgram, {path(QStringLiteral("datos.txt")), QStringLiteral("--csv"), QStringLiteral("-")});
    EXPECT_EQ(result.status, 0) << result.err.toStdString();
    // The byte order mark decodes to U+FEFF and is removed before the headings are compared.
    EXPECT_TRUE(QString(result.out).remove(QChar(0xFEFF)).startsWith(
        QStringLiteral("Sección;Local;Concepto;Turnos;Porcentaje\r\nTotal;Todos;")))
        << result.out.toStdString();
    EXPECT_TRUE(result.err.contains(QStringLiteral("\nTurnos: 8\n"))) << result.err.toStdString();
    // "-" names standard output. No file called "-" may appear in the test's working folder.
    EXPECT_FALSE(QFile::exists(QStringLiteral("-")));
}

TEST_F(Program, PageOnStandardOutputMovesTheReportToStandardError)
{
    const Outcome result =
        run(kProgram, {path(QStringLiteral("datos.txt")), QStringLiteral("--html"), QStringLiteral("-")});
    EXPECT_EQ(result.status, 0) << result.err.toStdString();
    EXPECT_TRUE(result.out.startsWith(QStringLiteral("<!DOCTYPE html>"))) << result.out.left(200).toStdString();
    EXPECT_TRUE(result.out.endsWith(QStringLiteral("</html>\n")));
    // The ticket count appears as the text 8 of an element that carries an empty data-turnos
    // attribute.
    EXPECT_TRUE(result.out.contains(QStringLiteral("data-turnos=\"\">8<")));
    EXPECT_TRUE(result.err.contains(QStringLiteral("\nTurnos: 8\n"))) << result.err.toStdString();
    EXPECT_FALSE(QFile::exists(QStringLiteral("-")));
}

// Replacing an existing CSV must keep its permission bits and, when the test runs as root, its
// owner and group, while the content becomes the new CSV.
TEST_F(Program, ReplacingAFileKeepsItsOwnerAndMode)
{
    const QString csv = path(QStringLiteral("r.csv"));
    write(QStringLiteral("r.csv"), "anterior");
    const QByteArray encoded = QFile::encodeName(csv);
    // The mode 0640 is set so the check below can tell that the old mode was kept.
    ASSERT_EQ(::chmod(encoded.constData(), 0640), 0);
    // Changing a file's owner needs root, so the owner and group are set and checked only in that
    // case.
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(encoded.constData(), 1, 1), 0); // daemon's, as if another user made it
    }
    const Outcome result = run(kProgram, {path(QStringLiteral("datos.txt")), QStringLiteral("--csv"), csv});
    EXPECT_EQ(result.status, 0) << result.err.toStdString();
    struct stat st
    {
    };
    ASSERT_EQ(::stat(encoded.constData(), &st), 0);
    // The mask 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type
    // bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (root) {
        EXPECT_EQ(st.st_uid, 1u);
        EXPECT_EQ(st.st_gid, 1u);
    }
    QFile file(csv);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().startsWith("\xEF\xBB\xBF"));
}

// The default log comes from the data folder setting; Qt loads plugins from its own folder alone: not from
// beside the program, nor from a folder that a qt.conf there or an environment variable names.
TEST_F(Program, DefaultLogIsInTheDataFolderAndPluginsComeOnlyFromQtsOwnFolder)
{
    // The program runs from a folder of its own. The same decoy platforms/libqoffscreen.so is
    // planted both there and in a second folder, and Qt must look in neither.
    QTemporaryDir programFolder;
    QTemporaryDir elsewhere;
    ASSERT_TRUE(programFolder.isValid() && elsewhere.isValid());
    const QString copy = programFolder.filePath(QStringLiteral("turnero-informe"));
    ASSERT_TRUE(QFile::copy(kProgram, copy));
    for (const QString& folder : {programFolder.path(), elsewhere.path()}) {
        ASSERT_TRUE(QDir(folder).mkpath(QStringLiteral("platforms")));
        QFile planted(folder + QStringLiteral("/platforms/libqoffscreen.so"));
        ASSERT_TRUE(planted.open(QIODevice::WriteOnly));
        planted.write("not a plugin");
    }
    // This qt.conf names the second folder as both the prefix and the plugin folder. It is written
    // beside the program only in the cases that ask for it.
    const QByteArray qtConf = QStringLiteral("[Paths]\nPrefix=%1\nPlugins=%1\n").arg(elsewhere.path()).toUtf8();

    struct Case
    {
        const char* name;
        const char* variable;   // set to `value`
        QString value;
        const char* configFile; // written beside the program, naming the other folder
    };
    // Six ways of pointing Qt at a foreign folder: none, QT_PLUGIN_PATH with either folder,
    // QT_QPA_PLATFORM_PLUGIN_PATH, or a qt.conf or qt6.conf beside the program.
    const Case cases[] = {
        {"nothing set, as installed", nullptr, {}, nullptr},
        {"QT_PLUGIN_PATH names the program's folder", "QT_PLUGIN_PATH", programFolder.path(), nullptr},
        {"QT_PLUGIN_PATH names another folder", "QT_PLUGIN_PATH", elsewhere.path(), nullptr},
        {"QT_QPA_PLATFORM_PLUGIN_PATH", "QT_QPA_PLATFORM_PLUGIN_PATH", elsewhere.filePath(QStringLiteral("platforms")),
         nullptr},
        {"qt.conf beside the program", nullptr, {}, "qt.conf"},
        {"qt6.conf beside the program", nullptr, {}, "qt6.conf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Config files left by the previous case are removed first, so each case sees only its
        // own.
        for (const char* name : {"qt.conf", "qt6.conf"})
            QFile::remove(programFolder.filePath(QLatin1String(name)));
        if (c.configFile) {
            QFile file(programFolder.filePath(QLatin1String(c.configFile)));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(qtConf);
        }
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        environment.remove(QStringLiteral("QT_PLUGIN_PATH"));
        environment.remove(QStringLiteral("QT_QPA_PLATFORM_PLUGIN_PATH"));
        // The data folder setting points at the test's folder, so with no path argument the
        // program must report on the datos.txt there.
        environment.insert(QStringLiteral("TURNERO_CARPETA_DATOS"), m_folder.path());
        // QT_DEBUG_PLUGINS makes Qt print to standard error each folder it searches. The checks
        // below read that output.
        environment.insert(QStringLiteral("QT_DEBUG_PLUGINS"), QStringLiteral("1"));
        if (c.variable)
            environment.insert(QLatin1String(c.variable), c.value);
        process.setProcessEnvironment(environment);
        process.start(copy, {QStringLiteral("--grafico"), path(QStringLiteral("g.png"))});
        ASSERT_TRUE(process.waitForFinished(30000));
        const QString out = QString::fromUtf8(process.readAllStandardOutput());
        const QString err = QString::fromUtf8(process.readAllStandardError());
        EXPECT_EQ(process.exitCode(), 0) << err.toStdString();
        EXPECT_TRUE(out.startsWith(QStringLiteral("Informe de visitas de %1/datos.txt\n").arg(m_folder.path())))
            << out.toStdString();
        // If Qt printed no search lines, the absence checks would pass without proving anything,
        // so at least one debug line must be present.
        EXPECT_TRUE(err.contains(QStringLiteral("checking directory path"))) << "QT_DEBUG_PLUGINS said nothing";
        // A quoted path that starts with either planted folder would mean Qt searched there.
        for (const QString& folder : {programFolder.path(), elsewhere.path()})
            EXPECT_FALSE(err.contains(QLatin1Char('"') + folder + QLatin1Char('/'))) << err.toStdString();
    }
    // The chart written by the last case has the full size, so the real platform plugin was
    // loaded.
    EXPECT_EQ(QImage(path(QStringLiteral("g.png"))).size(), QSize(1080, 2560));
}

} // namespace
} // namespace turnero::informe
