// turnero-sesion restarts the kiosk for ever; a kiosk that ends at once (a second kiosk on the same data
// folder, a crash before its window) must not be restarted in a busy loop. A stand-in kiosk beside a copy
// of the script records each start and ends as the test's plan says; its last start ends the session.

#include "kioskrunner.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <vector>

namespace {

using turnero::test::XServer;

class Session : public testing::Test
{
protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("xset")).isEmpty()) {
            if (qEnvironmentVariableIntValue("TURNERO_REQUIRE_SERVICES") == 1)
                GTEST_FAIL() << "the session needs xset (package x11-xserver-utils)";
            GTEST_SKIP() << "the session needs xset (package x11-xserver-utils)";
        }
        if (!XServer::instance().running())
            GTEST_FAIL() << "no X server for the session";
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(
            QFile::copy(QStringLiteral(TURNERO_SESSION_SCRIPT), file(QStringLiteral("turnero-sesion"))));
        // Each start appends "start SECONDS-SINCE-BOOT"; start n runs for the n-th line of the plan, in
        // seconds, then ends with status 1; the start after the plan ends the session.
        write(QStringLiteral("turnero"),
              QStringLiteral("#!/bin/sh\n"
                             "read -r up _ </proc/uptime\n"
                             "echo \"start $up\" >>'%1'\n"
                             "n=$(grep -c '^start' '%1')\n"
                             "run=$(sed -n \"${n}p\" '%2')\n"
                             "if [ -z \"$run\" ]; then kill -TERM $PPID; exit 0; fi\n"
                             "if [ \"$run\" -gt 0 ]; then /bin/sleep \"$run\"; fi\n"
                             "exit 1\n")
                  .arg(file(QStringLiteral("events")), file(QStringLiteral("plan"))));
        m_environment = QProcessEnvironment::systemEnvironment();
        m_environment.insert(QStringLiteral("DISPLAY"), XServer::instance().display());
        for (const char* name : {"TURNERO_PAUSA", "TURNERO_ROTACION", "TURNERO_SALIDA", "TURNERO_TACTIL"})
            m_environment.remove(QLatin1String(name));
    }

    QString file(const QString& name) const { return m_dir.filePath(name); }

    void write(const QString& name, const QString& text) const
    {
        QFile out(file(name));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(text.toUtf8());
        out.close();
        out.setPermissions(out.permissions() | QFileDevice::ExeOwner);
    }

    // Instead of waiting, `sleep` only records how long the session asked to wait.
    void recordPausesInsteadOfWaiting()
    {
        ASSERT_TRUE(QDir(m_dir.path()).mkpath(QStringLiteral("bin")));
        write(QStringLiteral("bin/sleep"),
              QStringLiteral("#!/bin/sh\necho \"pause $*\" >>'%1'\n").arg(file(QStringLiteral("events"))));
        m_environment.insert(QStringLiteral("PATH"), file(QStringLiteral("bin")) + QLatin1Char(':') +
                                                         m_environment.value(QStringLiteral("PATH")));
    }

    // Runs the session until the plan is used up (bounded); returns its standard error.
    QString run(const std::vector<int>& plan, int timeoutMs)
    {
        QString lines;
        for (const int seconds : plan)
            lines += QString::number(seconds) + QLatin1Char('\n');
        write(QStringLiteral("plan"), lines);
        QProcess session;
        session.setProcessEnvironment(m_environment);
        session.start(file(QStringLiteral("turnero-sesion")), {});
        EXPECT_TRUE(session.waitForStarted(5000));
        if (!session.waitForFinished(timeoutMs)) {
            ADD_FAILURE() << "the session was still running after " << timeoutMs << " ms";
            session.kill();
            session.waitForFinished(5000);
        }
        return QString::fromUtf8(session.readAllStandardError());
    }

    // The recorded events, in order: "start ..." and "pause ...".
    QStringList events() const
    {
        QFile in(file(QStringLiteral("events")));
        if (!in.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(in.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    QStringList pauses() const { return events().filter(QRegularExpression(QStringLiteral("^pause "))); }

    QTemporaryDir m_dir;
    QProcessEnvironment m_environment;
};

struct PauseCase
{
    const char* name;
    const char* setting; // TURNERO_PAUSA, nullptr: unset
    std::vector<int> plan;
    std::vector<int> pauses;
};

void PrintTo(const PauseCase& c, std::ostream* os)
{
    *os << c.name;
}

class SessionPauses : public Session, public testing::WithParamInterface<PauseCase>
{
};

TEST_P(SessionPauses, DoubleWhileTheKioskEndsAtOnceUpToAMinute)
{
    const PauseCase& c = GetParam();
    if (c.setting)
        m_environment.insert(QStringLiteral("TURNERO_PAUSA"), QLatin1String(c.setting));
    recordPausesInsteadOfWaiting();
    const QString err = run(c.plan, 60000);

    QStringList expected;
    for (const int seconds : c.pauses)
        expected << QStringLiteral("pause %1").arg(seconds);
    EXPECT_EQ(pauses(), expected) << err.toStdString();
    EXPECT_EQ(events().filter(QRegularExpression(QStringLiteral("^start "))).size(),
              static_cast<qsizetype>(c.plan.size() + 1));
    // The journal tells each wait, and why it grew.
    QStringList told;
    for (const QRegularExpressionMatch& m :
         QRegularExpression(QStringLiteral("vuelve en (\\d+) s")).globalMatch(err))
        told << QStringLiteral("pause ") + m.captured(1);
    EXPECT_EQ(told, expected) << err.toStdString();
    qsizetype repeated = 0; // quick ends that follow a quick end
    for (std::size_t i = 1; i < c.plan.size(); ++i)
        repeated += c.plan[i] == 0 && c.plan[i - 1] == 0 ? 1 : 0;
    EXPECT_EQ(err.count(QStringLiteral("veces seguidas; vuelve en")), repeated) << err.toStdString();
}

// A plan entry of 6 is a run that lasted (6 s of real time): it starts the count again.
INSTANTIATE_TEST_SUITE_P(
    Table, SessionPauses,
    testing::Values(PauseCase{"Default", nullptr, {0, 0, 0, 0, 0, 0, 0, 0}, {3, 6, 12, 24, 48, 60, 60, 60}},
                    PauseCase{"Zero", "0", {0, 0, 0, 0}, {1, 2, 4, 8}},
                    PauseCase{"Garbage", "tres", {0, 0}, {3, 6}}, PauseCase{"Negative", "-5", {0, 0}, {3, 6}},
                    PauseCase{"LeadingZeros", "08", {0, 0}, {8, 16}},
                    PauseCase{"Huge", "99999999999999999999", {0, 0}, {60, 60}},
                    PauseCase{"ALastingRunResets", "1", {0, 0, 0, 6, 0, 0}, {1, 2, 4, 1, 1, 2}}),
    [](const testing::TestParamInfo<PauseCase>& info) { return std::string(info.param.name); });

// With the real `sleep`: TURNERO_PAUSA=0 once made 155 starts in 3 s. Now the starts of a kiosk that ends
// at once are 1, 2 and 4 s apart.
TEST_F(Session, KioskThatEndsAtOnceIsStartedAgainAfterGrowingRealPauses)
{
    m_environment.insert(QStringLiteral("TURNERO_PAUSA"), QStringLiteral("0"));
    const QString err = run({0, 0, 0}, 30000);
    std::vector<double> starts;
    for (const QString& event : events()) {
        if (event.startsWith(QLatin1String("start ")))
            starts.push_back(event.mid(6).toDouble());
    }
    ASSERT_EQ(starts.size(), 4u) << err.toStdString();
    const double expected[] = {1, 2, 4};
    for (int i = 0; i < 3; ++i) {
        const double gap = starts[static_cast<std::size_t>(i) + 1] - starts[static_cast<std::size_t>(i)];
        EXPECT_GE(gap, expected[i]) << "start " << i + 2;
        EXPECT_LT(gap, expected[i] + 2.0) << "start " << i + 2;
    }
    EXPECT_TRUE(err.contains(QStringLiteral("TURNERO_PAUSA=0 no vale"))) << err.toStdString();
}

} // namespace
