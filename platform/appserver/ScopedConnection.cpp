/*
 * Ties a registered Qt connection to the life of an object. Both constructors register and
 * configure it through setUp, Open connects it, and the destructor closes and unregisters it. A
 * dialect passed by reference is kept as a pointer and must outlive the object.
 */
#include "ScopedConnection.h"

#include "Exceptions.h"
#include "SqlDialect.h"

#include <QAtomicInteger>

namespace rid {

namespace {

QString nextName(const QString& purpose)
{
    // One atomic counter serves all purposes and threads, so names do not collide: rid_1, then
    // test_2.
    static QAtomicInteger<quint64> counter;
    return QStringLiteral("%1_%2").arg(purpose).arg(++counter);
}

} // namespace

ScopedConnection::ScopedConnection(const SqlDialect& dialect, const ConnectionSettings& settings, const QString& purpose)
    : settings_(settings), name_(nextName(purpose))
{
    setUp(dialect);
}

ScopedConnection::ScopedConnection(const ConnectionSettings& settings, const QString& purpose)
    : ownDialect_(SqlDialect::ForEngine(settings.engine)), settings_(settings), name_(nextName(purpose))
{
    setUp(*ownDialect_);
}

void ScopedConnection::setUp(const SqlDialect& dialect)
{
    dialect_ = &dialect;
    // The failure is carried out of the inner scope because Qt wants every handle gone before
    // removeDatabase. The destructor does not run when a constructor throws, so the name is
    // removed here.
    QString failure;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(dialect.QtDriver(), name_);
        if (!db.isValid()) {
            failure = QStringLiteral("No está disponible el controlador de base de datos %1.").arg(dialect.QtDriver());
        } else {
            try {
                dialect.Configure(db, settings_);
            } catch (const Exception& e) {
                failure = e.Message();
            }
        }
    }
    if (!failure.isEmpty()) {
        QSqlDatabase::removeDatabase(name_);
        throw EDatabaseError(failure);
    }
}

ScopedConnection::~ScopedConnection()
{
    Database().close();
    QSqlDatabase::removeDatabase(name_);
}

void ScopedConnection::Open(Session session)
{
    QSqlDatabase db = Database();
    if (!db.open())
        throw EDatabaseError(QStringLiteral("No fue posible conectarse con la base de datos %1: %2")
                                 .arg(settings_.database, dialect_->OpenFailure(db)));
    if (session == Session::Module) {
        try {
            dialect_->AfterOpen(db);
        } catch (...) {
            // Closed so that no half-prepared session stays open; Open may be called again.
            db.close();
            throw;
        }
    }
}

} // namespace rid
