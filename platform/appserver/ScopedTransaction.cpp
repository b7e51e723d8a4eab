/*
 * Ties a transaction to a C++ scope and carries it out either through the application server or
 * through a Qt SQL connection. ScopedTransaction relies on the open_ flag: set once Begin() has
 * returned, cleared by commit() or rollback(), and read by the destructor to decide whether an
 * undo is still owed. The two controls turn their engine's answers into the same contract, an
 * exception from Begin() and a text from Commit().
 */
#include "ScopedTransaction.h"

#include "Exceptions.h"
#include "SqlDialect.h"

#include <QSqlError>
#include <QVariantList>

namespace rid {

ScopedTransaction::ScopedTransaction(TransactionControl& control) : control_(control)
{
    // A Begin() that throws leaves the object unconstructed, so its destructor sends no
    // Rollback().
    control_.Begin();
    open_ = true;
}

ScopedTransaction::~ScopedTransaction()
{
    if (!open_)
        return;
    try {
        control_.Rollback();
    } catch (...) {
        // Leaving a scope must not fail; the server drops the work with the connection.
    }
}

bool ScopedTransaction::commit()
{
    if (!open_)
        throw EDatabaseError(QStringLiteral("No hay una transacción abierta para confirmar."));
    // Cleared before the call, so that a Commit() that fails or throws is not followed by an undo
    // from the destructor.
    open_ = false;
    error_ = control_.Commit();
    return error_.isEmpty();
}

void ScopedTransaction::rollback()
{
    if (!open_)
        return;
    open_ = false;
    control_.Rollback();
}

namespace {

// Runs "DBManageTransaction" with a code; the result and the server's text.
QVariant manage(AppServer& server, quint8 code, QString& text)
{
    QVariantList args{QVariant(QStringLiteral("DBManageTransaction")),
                      QVariant(QVariantList{QVariant::fromValue<quint8>(code)}), QVariant(QVariantList()),
                      QVariant(QString())};
    const QVariant result = server.Invoke(QStringLiteral("ExecRemoteFunction"), args);
    // The fourth argument carries the server's text back.
    text = args.value(3).toString();
    return result;
}

bool nonZero(const QVariant& v) { return v.isValid() && !v.isNull() && v.toDouble() != 0; }

} // namespace

void ServerTransactionControl::Begin()
{
    QString text;
    if (!nonZero(manage(server_, 0, text)))
        throw EDatabaseError(text.isEmpty() ? QStringLiteral("El servidor no pudo iniciar la transacción.") : text);
}

QString ServerTransactionControl::Commit()
{
    QString text;
    if (nonZero(manage(server_, 1, text)))
        return {};
    return text.isEmpty() ? QStringLiteral("El servidor no confirmó la transacción.") : text;
}

void ServerTransactionControl::Rollback()
{
    QString text;
    manage(server_, 2, text);
}

void SqlTransactionControl::Begin()
{
    const QString failure = dialect_.BeginTransaction(db_);
    if (!failure.isEmpty())
        throw EDatabaseError(failure);
}

QString SqlTransactionControl::Commit()
{
    if (db_.commit())
        return {};
    // Taken before the rollback, which may replace the last error.
    const QString failure = DatabaseMessage(db_.lastError());
    db_.rollback();   // nothing of the work stays, and the connection is usable again
    return failure.isEmpty() ? QStringLiteral("La base de datos no confirmó la transacción.") : failure;
}

void SqlTransactionControl::Rollback()
{
    if (!db_.rollback())
        throw EDatabaseError(DatabaseMessage(db_.lastError()));
}

} // namespace rid
