#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

namespace turnero::db::test {

// Sets or unsets one environment variable for the lifetime of the object.
class ScopedEnv final
{
public:
    ScopedEnv(const char* name, std::optional<QByteArray> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    QByteArray m_name;
    std::optional<QByteArray> m_saved;
};

// The administrator's mariadb client on the server whose folder is `serverDir` (the shared one if empty):
// root on its socket, no option files, and the character set named, because the client otherwise takes
// it from the locale: with none set it sends and prints latin1, so «tickets» read back as two stray
// bytes and text written through it was stored garbled.
QStringList adminClientArguments(const QString& serverDir = QString());

// The MariaDB server the tests connect to: the one TURNERO_TEST_MARIADB_DIR names, or else a private one
// started for this process and stopped at its end. Either way the ODBC variables and TURNERO_DB_PWD
// point at it before the first test runs.
class PrivateServer final : public testing::Environment
{
public:
    static PrivateServer& instance();

    void SetUp() override;
    void TearDown() override;

    bool ready() const { return m_ready; }
    // Why the server is not ready, for the skip or failure message.
    const QString& problem() const { return m_problem; }
    // The folder of odbc.ini, odbcinst.ini and the server's socket.
    const QString& dir() const { return m_dir; }
    // Services are required when TURNERO_REQUIRE_SERVICES is "1": a missing server then fails the tests.
    static bool required();

private:
    bool runScript(const QString& command, QString* output);

    std::unique_ptr<QTemporaryDir> m_folder;
    QString m_dir;
    QString m_problem;
    bool m_ready = false;
    bool m_ownServer = false;
};

} // namespace turnero::db::test
