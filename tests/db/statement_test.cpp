/*
 * Checks that Statement's array-bound inserts go into a real MariaDB table all together or not at
 * all. Each test uses the shared PrivateServer, skipping when it is not ready or failing when
 * TURNERO_REQUIRE_SERVICES demands it, then connects through Class1, turns autocommit off and
 * creates a temporary table. ArraysOfParameters binds four rows of keys, small integers and three
 * text columns once, runs a chosen number of them after optionally committed rows, and compares
 * the table with the expected text rows. A run that succeeds then reuses the same buffers with new
 * values.
 */
#include "db/class1.h"
#include "db/statement.h"
#include "privateserver.h"

#include <QStringList>
#include <array>
#include <cstring>
#include <gtest/gtest.h>

namespace turnero::db {
namespace {

using test::PrivateServer;

const QString kStep = QStringLiteral("en la prueba");

class StatementTest : public testing::Test
{
protected:
    void SetUp() override
    {
        const PrivateServer& server = PrivateServer::instance();
        if (!server.ready()) {
            // FAIL returns from SetUp, so the skip below is reached only when the server is not
            // required.
            if (PrivateServer::required())
                FAIL() << "TURNERO_REQUIRE_SERVICES=1 but no MariaDB server: "
                       << server.problem().toStdString();
            GTEST_SKIP() << "no MariaDB server for the database tests: " << server.problem().toStdString();
        }
        m_class1.Conectar();
        m_connection = m_class1.db();
        // With autocommit off each test decides commit or rollback, so a failed array can be
        // undone as a whole.
        setAutocommit(*m_connection, false, kStep);
        // A temporary table exists only on this connection, so each test starts with it empty.
        Statement(*m_connection)
            .execute("CREATE TEMPORARY TABLE filas (k BIGINT PRIMARY KEY, n SMALLINT, d DATE, h TIME, "
                     "s VARCHAR(16)) ENGINE = InnoDB",
                     kStep);
    }

    // The table's rows as "k,n,d,h,s", in key order.
    QStringList rows()
    {
        Statement select(*m_connection);
        // CONCAT_WS skips NULL arguments: a row holding only its key reads back as "3", with no
        // empty fields after it.
        select.execute("SELECT CONCAT_WS(',', k, n, d, h, s) FROM filas ORDER BY k", kStep);
        QStringList out;
        while (select.fetch(kStep))
            out << QString::fromLatin1(select.text(1, kStep).value_or("NULL"));
        return out;
    }

    Class1 m_class1;
    std::shared_ptr<Connection> m_connection;
};

// Four rows of arrays, bound once; each case runs the first `rows` of them after the table got `before`.
struct ArrayCase
{
    const char* name;
    const char* before; // rows already in the table
    // Passed to tryExecuteRows; 0, and 5 when four are bound, are expected to fail.
    std::size_t rows;
    bool taken;
    QStringList after; // the table after the run, committed or rolled back
};

class ArraysOfParameters : public StatementTest, public testing::WithParamInterface<ArrayCase>
{
};

TEST_P(ArraysOfParameters, GoInWholeOrNotAtAll)
{
    const ArrayCase& c = GetParam();
    // The earlier rows are committed so that the rollback after a failed array cannot remove them.
    if (std::strlen(c.before) > 0) {
        Statement(*m_connection).execute(QByteArray("INSERT INTO filas (k) VALUES ") + c.before, kStep);
        commit(*m_connection, kStep);
    }

    std::array<SQLBIGINT, 4> keys{1, 2, 3, 4};
    std::array<SQLSMALLINT, 4> numbers{-7, 0, 99, 32767};
    const char* texts[3][4] = {{"2018-11-05", "2019-02-28", "2020-02-29", "9999-12-31"},
                               {"00:00", "09:05", "23:59", "12:30"},
                               {"Zorodu", "", "Sucursal Centro", "a'b\\c"}};
    // Each text column is one buffer of four 16-byte slots: row i starts at i * 16, with no
    // terminator; its length array gives the bytes used, e.g. 15 for "Sucursal Centro".
    std::array<std::array<char, 4 * 16>, 3> text{};
    std::array<std::array<SQLLEN, 4>, 3> lengths{};
    for (std::size_t column = 0; column < 3; ++column) {
        for (std::size_t i = 0; i < 4; ++i) {
            lengths[column][i] = SQLLEN(std::strlen(texts[column][i]));
            std::memcpy(&text[column][i * 16], texts[column][i], std::size_t(lengths[column][i]));
        }
    }
    Statement insert(*m_connection);
    // Prepared for four rows, matching the four entries of every bound array.
    ASSERT_TRUE(insert.tryPrepare("INSERT INTO filas (k, n, d, h, s) VALUES (?, ?, ?, ?, ?)", 4));
    insert.bindIntegers(1, keys.data());
    insert.bindSmallIntegers(2, numbers.data());
    // Parameters 3 to 5 are the date, time and text columns, each with a slot width of 16 and its
    // own length array.
    for (int column = 0; column < 3; ++column)
        insert.bindTexts(3 + column, text[std::size_t(column)].data(), 16,
                         lengths[std::size_t(column)].data());

    const bool taken = insert.tryExecuteRows(c.rows);
    EXPECT_EQ(taken, c.taken);
    if (taken) {
        commit(*m_connection, kStep);
    } else {
        // A key already there is told apart from other failures: the sender starts over on it.
        EXPECT_EQ(isDuplicateKey(insert.diagnostics()), std::strlen(c.before) > 0);
        rollback(*m_connection);
    }
    EXPECT_EQ(rows(), c.after);

    // The same bound arrays serve the next run, with other values in them.
    if (taken) {
        // The buffers are bound by address, so new values take effect without rebinding; keys 11
        // to 14 avoid the committed 1 to 4, and the single row run is 11 and 5 with the first
        // row's unchanged texts.
        keys = {11, 12, 13, 14};
        numbers[0] = 5;
        ASSERT_TRUE(insert.tryExecuteRows(1));
        EXPECT_EQ(rows().back(), QStringLiteral("11,5,2018-11-05,00:00:00,Zorodu"));
    }
}

// The times read back with seconds added; row 2's empty text leaves an empty last field.
const QStringList kAllFour{QStringLiteral("1,-7,2018-11-05,00:00:00,Zorodu"),
                           QStringLiteral("2,0,2019-02-28,09:05:00,"),
                           QStringLiteral("3,99,2020-02-29,23:59:00,Sucursal Centro"),
                           QStringLiteral("4,32767,9999-12-31,12:30:00,a'b\\c")};

// The case names become the test names.
INSTANTIATE_TEST_SUITE_P(
    Statement, ArraysOfParameters,
    testing::Values(ArrayCase{"Whole", "", 4, true, kAllFour},
                    ArrayCase{"FirstRowsOnly", "", 2, true, kAllFour.mid(0, 2)},
                    // A row that cannot go in must fail the whole array, never leave the rows around it.
                    ArrayCase{"DuplicateInTheMiddle", "(3)", 4, false, {QStringLiteral("3")}},
                    ArrayCase{"DuplicateFirst", "(1)", 3, false, {QStringLiteral("1")}},
                    ArrayCase{"NoRows", "", 0, false, {}}, ArrayCase{"MoreThanBound", "", 5, false, {}}),
    [](const testing::TestParamInfo<ArrayCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace turnero::db
