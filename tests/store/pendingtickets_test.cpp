// The tickets owed to customers: numbers logged and counted whose ticket did not come out, kept until
// the printer has taken each one.

#include "store/counterfile.h"
#include "store/pendingtickets.h"
#include "testfolder.h"

#include <QFile>
#include <gtest/gtest.h>

using turnero::Failure;
using turnero::FailureCode;
using turnero::store::addPendingTicket;
using turnero::store::loadPendingTickets;
using turnero::store::removePendingTicket;
using turnero::test::TestFolder;

namespace {

// Checks the pending-ticket list kept in pendiente.txt. addPendingTicket appends a number once, in
// order, as a CRLF line, removePendingTicket drops one, and loadPendingTickets reads the list back
// while skipping damaged lines. It also checks that counterfile's removeUnfinishedSaves clears
// leftovers of an unfinished save, and that an unwritable folder or a link at the file gives
// FileAccess naming the file.
const QString kPending = QStringLiteral("pendiente.txt");

TEST(PendingTickets, OwedInOrderOnceEachAndGoneWhenPrinted)
{
    TestFolder folder;
    // A missing file loads as an empty list, not as a failure.
    EXPECT_TRUE(loadPendingTickets(folder.path()).isEmpty()) << "no file, nothing owed";

    addPendingTicket(folder.path(), QStringLiteral("98"));
    addPendingTicket(folder.path(), QStringLiteral("99"));
    // Adding 98 again leaves the list unchanged, so 98 is owed once and keeps its first place.
    addPendingTicket(folder.path(), QStringLiteral("98"));
    addPendingTicket(folder.path(), QStringLiteral("1"));
    EXPECT_EQ(folder.read(kPending), QByteArray("98\r\n99\r\n1\r\n"));
    EXPECT_EQ(loadPendingTickets(folder.path()),
              (QStringList{QStringLiteral("98"), QStringLiteral("99"), QStringLiteral("1")}));

    removePendingTicket(folder.path(), QStringLiteral("99"));
    // Removing a number that is not on the list, such as 42, is not a failure.
    removePendingTicket(folder.path(), QStringLiteral("42"));
    EXPECT_EQ(loadPendingTickets(folder.path()), (QStringList{QStringLiteral("98"), QStringLiteral("1")}));
    removePendingTicket(folder.path(), QStringLiteral("98"));
    removePendingTicket(folder.path(), QStringLiteral("1"));
    EXPECT_TRUE(loadPendingTickets(folder.path()).isEmpty());
}

TEST(PendingTickets, AFileDamagedByHandOrCutShortKeepsItsNumbers)
{
    TestFolder folder;
    // Blank lines, siete, 1e3 and 123456 are dropped, the blanks around 8 are trimmed, -3 is kept,
    // and the last 9 counts without a line end.
    folder.write(kPending, "7\r\n\r\nsiete\n 8 \n-3\r\n123456\r\n1e3\n9");
    EXPECT_EQ(loadPendingTickets(folder.path()),
              (QStringList{QStringLiteral("7"), QStringLiteral("8"), QStringLiteral("-3"), QStringLiteral("9")}));
}

TEST(PendingTickets, AnUnfinishedSaveIsClearedAtStartAndTheListKept)
{
    TestFolder folder;
    addPendingTicket(folder.path(), QStringLiteral("5"));
    // A partial copy with a cut-off line end, such as a save stopped midway would leave.
    folder.write(QStringLiteral(".pendiente.txt.Ab12Cd"), "5\r\n6\r");
    turnero::store::removeUnfinishedSaves(folder.path());
    EXPECT_FALSE(folder.exists(QStringLiteral(".pendiente.txt.Ab12Cd")));
    EXPECT_EQ(loadPendingTickets(folder.path()), QStringList{QStringLiteral("5")});
}

TEST(PendingTickets, AFolderThatCannotBeWrittenIsAFailureNamingTheFile)
{
    // Root ignores the folder's permissions, so the write would succeed and the test would prove
    // nothing.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into a read-only folder";
    TestFolder folder;
    // Read and enter only, so no file can be created in the folder.
    ASSERT_TRUE(QFile::setPermissions(folder.path(), QFile::ReadOwner | QFile::ExeOwner));
    try {
        addPendingTicket(folder.path(), QStringLiteral("5"));
        ADD_FAILURE() << "no failure";
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.code(), FailureCode::FileAccess);
        EXPECT_TRUE(failure.description().contains(folder.file(kPending))) << failure.message().toStdString();
    }
    // Gives write permission back so that the folder can be removed afterwards.
    QFile::setPermissions(folder.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TEST(PendingTickets, SomethingOtherThanAFileIsAFailure)
{
    TestFolder folder;
    // A symlink at pendiente.txt pointing to a real file; loading must refuse it rather than read
    // the target.
    ASSERT_TRUE(QFile::link(QStringLiteral("/etc/hostname"), folder.file(kPending)));
    try {
        loadPendingTickets(folder.path());
        ADD_FAILURE() << "a link was followed";
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.code(), FailureCode::FileAccess);
        EXPECT_TRUE(failure.description().contains(folder.file(kPending))) << failure.message().toStdString();
    }
}

} // namespace
