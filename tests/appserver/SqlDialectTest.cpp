// What the engines answer, in the module's words: a table's columns asked of
// the engine itself (a missing table only when it knows none), and the
// failures of a file SQLite cannot read or write.
#include "Exceptions.h"
#include "ScopedConnection.h"
#include "SqlDialect.h"
#include "TestSupport.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <gtest/gtest.h>

#include <memory>

namespace rid {
namespace {

// Only the fixed start of the message, up to the parenthesis; the test compares it with startsWith
// and leaves what follows open.
const QString kBusy = QStringLiteral("La base de datos está ocupada por otro usuario; intente de nuevo en un momento (");

// Only the lock wait is set here; the other waits keep their defaults. A name other than
// "postgresql" gives the SQLite dialect. The tests pass one second so that a held database is
// reported soon.
std::unique_ptr<SqlDialect> dialectWaiting(const QString& engine, int lockSeconds)
{
    const DatabaseWaits waits{.lockSeconds = lockSeconds};
    if (engine == QLatin1String("postgresql"))
        return std::make_unique<PostgresDialect>(waits);
    return std::make_unique<SqliteDialect>(waits);
}

// The columns, or the message of the failure.
QString columnsOrMessage(const SqlDialect& dialect, const ConnectionSettings& settings,
                         ScopedConnection::Session session, const QString& table)
{
    // Declared outside the try so that it outlives `db`, whose copy of the connection is gone when
    // the block ends. A failure to open and a failed look-up both come back as text, so one string
    // comparison covers success and either failure.
    ScopedConnection connection(dialect, settings);
    try {
        connection.Open(session);
        QSqlDatabase db = connection.Database();
        return dialect.Columns(db, table).join(QLatin1Char(','));
    } catch (const EDatabaseError& e) {
        return e.Message();
    }
}

class SqlDialectTest : public ::testing::TestWithParam<QString> {
protected:
    void SetUp() override { settings = test::TestDatabases::Fresh(GetParam()); }
    ConnectionSettings settings;
    // googletest sets the parameter before it builds the fixture, so this initialiser can already
    // call GetParam(). The database itself waits for SetUp.
    std::unique_ptr<SqlDialect> dialect = dialectWaiting(GetParam(), 1);
};

TEST_P(SqlDialectTest, ATablesColumnsComeFromTheEngineAndOnlyItSaysThereIsNone)
{
    // Kept to compare with the answer given under the lock further down. The checks use upper case
    // because PostgreSQL folds unquoted names to lower case, and the commas around EST_SOLI make
    // it match as a whole name.
    const QString request = columnsOrMessage(*dialect, settings, ScopedConnection::Session::Module,
                                             QStringLiteral("NM_TEBEN"));
    EXPECT_TRUE(request.toUpper().startsWith(QStringLiteral("ACT_USUA,ACT_HORA,ACT_ESTA,"))) << request.toStdString();
    EXPECT_TRUE(request.toUpper().contains(QStringLiteral(",EST_SOLI,"))) << request.toStdString();
    EXPECT_EQ(columnsOrMessage(*dialect, settings, ScopedConnection::Session::Module, QStringLiteral("NO_TABLA")),
              QStringLiteral("La tabla NO_TABLA no existe en la base de datos."));

    // The whole file (SQLite) or the table (PostgreSQL) held by another session.
    ScopedConnection other(settings, QStringLiteral("rid_other"));
    other.Open(ScopedConnection::Session::Plain);
    QSqlQuery hold(other.Database());
    const bool pg = GetParam() == QLatin1String("postgresql");
    // LOCK TABLE works only inside a transaction block and holds until that ends, so PostgreSQL
    // starts with a plain BEGIN. ACCESS EXCLUSIVE conflicts even with a SELECT on the table, so a
    // look-up that read NM_TEBEN itself would have to wait.
    ASSERT_TRUE(hold.exec(pg ? QStringLiteral("BEGIN") : QStringLiteral("BEGIN EXCLUSIVE")));
    if (pg) {
        ASSERT_TRUE(hold.exec(QStringLiteral("LOCK TABLE NM_TEBEN IN ACCESS EXCLUSIVE MODE")));
    }
    const QString held = columnsOrMessage(*dialect, settings, ScopedConnection::Session::Plain, QStringLiteral("NM_TEBEN"));
    if (pg) {
        EXPECT_EQ(held, request) << "the catalogue answers while the table is held";
    } else {
        EXPECT_TRUE(held.startsWith(kBusy)) << held.toStdString();
    }
    // Ends the transaction, and with it the lock, before the connection closes and the fixture
    // goes away.
    hold.exec(QStringLiteral("ROLLBACK"));
}

RID_INSTANTIATE_FOR_ENGINES(SqlDialectTest);

TEST(SqliteFileTest, AFileThatIsNoDatabaseIsSaidSoWhereverItIsRead)
{
    const auto dialect = dialectWaiting(QStringLiteral("sqlite"), 1);
    ConnectionSettings text = test::TestDatabases::Unused(QStringLiteral("sqlite"));
    text.database += QStringLiteral(".texto");
    QFile file(text.database);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The content has to be there: SQLite takes an empty file for a new, empty database, and would
    // then have no wrong header to report.
    ASSERT_EQ(file.write(QByteArray(4096, 'x')), 4096);
    // Closing writes out what QFile still buffers, so SQLite finds all 4096 bytes.
    file.close();
    const QString expected = QStringLiteral("No se puede leer la base de datos %1: file is not a database.").arg(text.database);
    // The module's session finds out as it opens, a plain one at its first look-up.
    for (const auto session : {ScopedConnection::Session::Module, ScopedConnection::Session::Plain}) {
        SCOPED_TRACE(session == ScopedConnection::Session::Module ? "module" : "plain");
        EXPECT_EQ(columnsOrMessage(*dialect, text, session, QStringLiteral("NM_TEBEN")), expected);
    }
}

TEST(SqliteFileTest, AWriteToAReadOnlyFileSaysItCouldNotBeSaved)
{
    const ConnectionSettings settings = test::TestDatabases::Fresh(QStringLiteral("sqlite"));
    // Opened read-only by SQLite itself, as it does a file the user may not write.
    const QString name = QStringLiteral("rid_read_only");
    {
        // `db` and `q` live in this inner block so that both are gone before removeDatabase, which
        // Qt wants called with no handle or query still using the connection.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(settings.database);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        // Setting the column to itself changes no value but still needs write access, so it fails
        // on a read-only connection.
        EXPECT_FALSE(q.exec(QStringLiteral("UPDATE GN_EMPRE SET NOM_EMPR = NOM_EMPR")));
        EXPECT_EQ(DatabaseMessage(q.lastError(), db.databaseName()),
                  QStringLiteral("La base de datos %1 es de solo lectura; no se pudo guardar: "
                                 "attempt to write a readonly database.")
                      .arg(settings.database));
        EXPECT_TRUE(q.exec(QStringLiteral("SELECT COUNT(*) FROM GN_EMPRE"))) << "reading it is fine";
    }
    QSqlDatabase::removeDatabase(name);
}

struct ReconnectCase {
    const char* setting;   // nullptr: unset
    int seconds;
};

TEST(DatabaseWaitsTest, TheReconnectWindowComesFromItsSettingWithinItsBounds)
{
    // Both bounds, 1 and 600, are taken, and blanks around a number are ignored. A value outside
    // them is not moved to the nearest bound: "601" gives 8, the same as unset, and not 600. Text
    // that is no number gives 8 too.
    const ReconnectCase cases[] = {{nullptr, 8}, {"1", 1},  {" 20 ", 20}, {"600", 600},
                                   {"0", 8},     {"601", 8}, {"-3", 8},   {"ocho", 8}};
    for (const ReconnectCase& c : cases) {
        SCOPED_TRACE(c.setting ? c.setting : "(unset)");
        QProcessEnvironment environment;
        // Set in every case to 3, a value no row expects for the reconnect window, so reading one
        // variable in place of the other would show.
        environment.insert(QStringLiteral("RIDODARA_DB_LOCK_TIMEOUT"), QStringLiteral("3"));
        if (c.setting)
            environment.insert(QStringLiteral("RIDODARA_DB_RECONNECT_TIMEOUT"), QString::fromLatin1(c.setting));
        const DatabaseWaits waits = DatabaseWaits::FromEnvironment(environment);
        EXPECT_EQ(waits.reconnectSeconds, c.seconds);
        EXPECT_EQ(waits.lockSeconds, 3) << "each variable its own wait";
    }
}

} // namespace
} // namespace rid
