#include "QtSqlAppServer.h"

#include "Exceptions.h"
#include "ProviderCatalog.h"
#include "SchemaCheck.h"
#include "SqlText.h"
#include "UserAction.h"
#include "WaitHeartbeat.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSqlError>
#include <QSqlRecord>
#include <QThread>

#include <algorithm>

namespace rid {

namespace {

// Reopening a lost connection: tried again after 0.25 s, 0.5 s, 1 s, ...
// until the action's reconnect window has gone.
constexpr int kFirstReopenPauseMs = 250;

// Waits on the user-interface thread, keeping a wait panel painted, at most
// until the deadline.
void pauseBeating(int ms, const QDeadlineTimer& deadline)
{
    QElapsedTimer paused;
    paused.start();
    while (!paused.hasExpired(ms) && !deadline.hasExpired()) {
        WaitHeartbeat();
        QThread::msleep(static_cast<unsigned long>(std::clamp<qint64>(deadline.remainingTime(), 1, 50)));
    }
}

const QString kStaleRow = QStringLiteral(
    "El registro fue modificado o eliminado por otro usuario. Actualice los datos e intente de nuevo.");

// An invalid variant and a typed null count alike. An insert leaves such a column out, and an
// update looks for it with IS NULL.
bool isNull(const QVariant& v) { return !v.isValid() || v.isNull(); }

// The main table's name is joined into the SQL text, since a placeholder cannot stand for a table.
// NM_BENSF passes; an empty name, one starting with a digit or one with a dot or a space inside
// does not.
bool isIdentifier(const QString& s)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    return re.match(s).hasMatch();
}

// Large values are not compared when a row is located by its former values.
bool isLarge(TFieldType t) { return t == TFieldType::ftMemo || t == TFieldType::ftBlob; }

// A statement that creates, changes or drops a database object.
bool changesSchema(const QString& statement)
{
    // Leading blanks and either letter case are accepted, and the word boundary keeps a longer
    // word such as CREATED from matching.
    static const QRegularExpression re(QStringLiteral("^\\s*(CREATE|ALTER|DROP)\\b"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re.match(statement).hasMatch();
}

} // namespace

// The members are built in the order the header declares them, so dialect_ must stay declared
// before connection_, which takes a reference to what it holds.
QtSqlAppServer::QtSqlAppServer(const ConnectionSettings& settings)
    : dialect_(SqlDialect::ForEngine(settings.engine)), settings_(settings),
      connection_(*dialect_, settings, QStringLiteral("rid_appserver"))
{
    // The failure is kept as text and thrown only after the block, when the local database handle
    // is gone. Qt expects no handle to be in use when a named connection is removed, and the throw
    // destroys connection_.
    QString failure;
    {
        QSqlDatabase db = database();
        failure = openConnection(db);
        // A database the module's statements do not fit is refused before
        // anything is read from it or written to it.
        if (failure.isEmpty()) {
            try {
                CheckDatabase(db, *dialect_, settings_);
            } catch (const EDatabaseError& e) {
                queries_.reset();
                db.close();
                failure = e.Message();
            }
        }
    }
    if (!failure.isEmpty())
        throw EDatabaseError(failure);   // the connection goes with its member
    // The owner receives a callable instead of a handle, so it asks for the database each time it
    // needs it. It is made only once the database has been accepted, which is why checkConnection
    // tests the pointer.
    owner_ = DecisionOwner::ForEngine(dialect_->Engine(), settings_.database, [this] { return database(); });
}

// Work still uncommitted is rolled back, not saved. The inner block ends the database handle
// before the members, connection_ among them, are destroyed.
QtSqlAppServer::~QtSqlAppServer()
{
    dropListConnection();
    queries_.reset();   // kept statements would keep the connection from closing
    {
        QSqlDatabase db = database();
        if (inTransaction_)
            db.rollback();
        db.close();
    }
}

QString QtSqlAppServer::openConnection(QSqlDatabase& db)
{
    if (!db.open())
        return unreachable(dialect_->OpenFailure(db));
    try {
        dialect_->AfterOpen(db);
        queries_ = dialect_->Queries(db);
    } catch (const EDatabaseError& e) {
        queries_.reset();
        db.close();
        return e.Message();
    }
    return {};
}

QString QtSqlAppServer::unreachable(const QString& reason) const
{
    return QStringLiteral("No fue posible conectarse con la base de datos %1: %2").arg(settings_.database, reason);
}

void QtSqlAppServer::checkConnection()
{
    if (!lost_)
        return;
    if (inTransaction_)
        throw EConnectionLost(lostMessage_);
    // The pauses below run events: a timer's call then must not open the
    // connection under the reopening (the statements kept would outlive it).
    if (reopening_)
        throw EConnectionLost(lostMessage_);
    reopening_ = true;
    const auto reopened = qScopeGuard([this] { reopening_ = false; });
    // Outside a transaction nothing is lost by opening the connection again.
    queries_.reset();
    tables_.clear();
    QSqlDatabase db = database();
    db.close();
    // A site's standby takes a moment to be promoted after its primary went:
    // tried again for a few seconds (the wait panel, when one is up, kept
    // painted), then the last reason is the user's. The window is the
    // action's: once one call has waited it out, the others of the same
    // press say so at once.
    const QDeadlineTimer window =
        UserAction::Window(UserAction::Wait::Reconnect, qint64(dialect_->Waits().reconnectSeconds) * 1000);
    if (window.hasExpired() && !reopenFailure_.isEmpty())
        throw EConnectionLost(reopenFailure_);
    QString failure = openConnection(db);
    for (int pause = kFirstReopenPauseMs; !failure.isEmpty() && !window.hasExpired(); pause *= 2) {
        pauseBeating(pause, window);
        failure = openConnection(db);
    }
    reopenFailure_ = failure;
    if (!failure.isEmpty())
        throw EConnectionLost(failure);
    lost_ = false;
    lockWaitCut_ = false;   // the session set-up gave it the whole wait again
    if (owner_)
        owner_->ConnectionReopened();
}

// Meant to be called after a failure. Once lost_ is set the engine is not asked again, so the
// first message stays until the connection is reopened.
bool QtSqlAppServer::noteIfLost()
{
    if (lost_)
        return true;
    if (dialect_->ConnectionAlive(database()))
        return false;
    lost_ = true;
    const QString reason = DatabaseMessage(database().lastError());
    lostMessage_ = QStringLiteral("Se perdió la conexión con la base de datos %1%2").arg(
        settings_.database, reason.isEmpty() ? QStringLiteral(".") : QStringLiteral(": ") + reason);
    return true;
}

void QtSqlAppServer::noteIfBusy(const QString& message)
{
    if (IsBusyMessage(message))
        UserAction::Spend(UserAction::Wait::Lock);
}

void QtSqlAppServer::keepLockWaitOfAction()
{
    // A press that gave up a lock wait says so without waiting a second time
    // (its refusal reads the request again); the next press waits in full.
    const bool cut = UserAction::Spent(UserAction::Wait::Lock);
    if (cut == lockWaitCut_)
        return;
    try {
        QSqlDatabase db = database();
        dialect_->SetLockWait(db, cut ? 0 : dialect_->Waits().lockSeconds * 1000);
        lockWaitCut_ = cut;
    } catch (const EDatabaseError&) {
        // The statement that follows meets what stopped it (an aborted
        // transaction, a lost connection) and says so.
    }
}

template <typename Work> auto QtSqlAppServer::guarded(Work&& work)
{
    checkConnection();
    keepLockWaitOfAction();
    try {
        return work();
    } catch (const EDatabaseError& e) {
        // A failure on a dead connection says so, not what the statement met.
        if (noteIfLost())
            throw EConnectionLost(lostMessage_);
        noteIfBusy(e.Message());
        throw;
    }
}

QSqlDatabase QtSqlAppServer::database() const { return connection_.Database(); }

// Makes at most two attempts. The second happens only when lost_ is set and no transaction is
// open; an error on a living connection goes straight to the caller. Inside a transaction a repeat
// would read without the work done before it.
ProviderResult QtSqlAppServer::Fetch(const QString& provider, const QString& commandText,
                                     const QVector<ProviderParam>& params)
{
    try {
        return guarded([&] { return fetch(provider, commandText, params); });
    } catch (const EDatabaseError&) {
        // A read outside a transaction is simply run again on a new connection.
        if (!lost_ || inTransaction_)
            throw;
    }
    // The check inside this second guarded call is what opens the new connection. A failure here
    // reaches the caller.
    return guarded([&] { return fetch(provider, commandText, params); });
}

// Finds the statement and puts the values in the order of its placeholders. With "COD_EMPR =
// :P_COD_EMPR AND COD_CONC = :P_COD_CONC" the values come out company first, then concept, in
// whatever order the dataset sent them.
std::pair<QString, QVariantList> QtSqlAppServer::call(const QString& provider, const QString& commandText,
                                                      const QVector<ProviderParam>& params)
{
    const ProviderDef* def = FindProvider(provider);
    if (!def)
        throw EDatabaseError(QStringLiteral("El proveedor '%1' no existe en el servidor de aplicaciones.").arg(provider));
    const QString text = ProviderStatement(*def, commandText, *dialect_);
    if (text.trimmed().isEmpty())
        throw EDatabaseError(QStringLiteral("El proveedor '%1' no recibió la sentencia a ejecutar.").arg(provider));

    // The key is the whole text, including any row-locking clause the dialect added, so a text
    // found here is not translated again.
    const PositionalStatement* found = positional_.Find(text);
    const PositionalStatement& statement = found ? *found : positional_.Insert(text, ToPositional(text));
    QVariantList values;
    // Names match without regard to case and the first match wins. A parameter the statement does
    // not name is ignored, while a missing one is an error and is not bound as null.
    for (const QString& name : statement.names) {
        const ProviderParam* given = nullptr;
        for (const ProviderParam& p : params)
            if (p.name.compare(name, Qt::CaseInsensitive) == 0) {
                given = &p;
                break;
            }
        if (!given)
            throw EDatabaseError(QStringLiteral("El proveedor '%1' no recibió el parámetro %2.").arg(provider, name));
        // The catalog's declared type prevails over the dataset's. P_COD_EMPL sent as ftInteger to
        // DtsPBiEmple is bound as ftFloat, while DtsPGnLogfi declares the same name ftInteger.
        // Providers that run the client's text declare nothing, so the dataset's type stands.
        TFieldType type = given->type;
        for (const ProviderParamDef& d : def->params)
            if (name.compare(QLatin1String(d.name), Qt::CaseInsensitive) == 0)
                type = d.type;
        values << dialect_->Bind(type, given->value);
    }
    return {statement.text, values};
}

ProviderResult QtSqlAppServer::fetch(const QString& provider, const QString& commandText,
                                     const QVector<ProviderParam>& params)
{
    const auto [text, values] = call(provider, commandText, params);
    ProviderResult result = queries_->Select(text, values);
    ++reads_.calls;
    reads_.rows += result.rows.size();
    return result;
}

// A negative row count reads everything through Fetch and returns no cursor; zero or more returns
// one. On PostgreSQL the list runs on its own connection, so it does not see changes still
// uncommitted in a transaction on the main one.
std::unique_ptr<RowCursor> QtSqlAppServer::FetchFirst(const QString& provider, const QString& commandText,
                                                      const QVector<ProviderParam>& params, qsizetype rows,
                                                      ProviderResult& first)
{
    if (rows < 0) {
        first = Fetch(provider, commandText, params);
        return nullptr;
    }
    if (dialect_->Engine() == QLatin1String("postgresql")) {
        const auto [text, values] = call(provider, commandText, params);
        return listCursor(text, values, rows, first);
    }
    const auto run = [&] {
        // Each attempt starts from an empty result, so rows of a failed first run cannot mix with
        // those of the second.
        first = {};
        const auto [text, values] = call(provider, commandText, params);
        return queries_->Cursor(text, values, rows, first);
    };
    try {
        return guarded(run);
    } catch (const EDatabaseError&) {
        // As Fetch: a read outside a transaction is run again on a new connection.
        if (!lost_ || inTransaction_)
            throw;
    }
    return guarded(run);
}

// Bypasses guarded and leaves lost_ alone: losing the lists' connection does not fail a
// transaction open on the main one. The loop returns a cursor, throws the statement's own error,
// or gives up after a second loss.
std::unique_ptr<RowCursor> QtSqlAppServer::listCursor(const QString& text, const QVariantList& values, qsizetype rows,
                                                      ProviderResult& first)
{
    for (int attempt = 0;; ++attempt) {
        first = {};
        QString reason;
        try {
            // A connection that died while idle is replaced here, within the same attempt, so the
            // one repeat is still available.
            if (listConnection_ && !dialect_->ConnectionAlive(listConnection_->Database()))
                dropListConnection();
            if (!listConnection_) {
                // Held in a local until it is open and has its queries. If either step throws,
                // listConnection_ stays empty, and the handler below does not take the failure for
                // the statement's own.
                auto connection = std::make_unique<ScopedConnection>(*dialect_, settings_, QStringLiteral("rid_list"));
                connection->Open(ScopedConnection::Session::Module);
                listQueries_ = dialect_->Queries(connection->Database());
                listConnection_ = std::move(connection);
            }
            return listQueries_->Cursor(text, values, rows, first);
        } catch (const EDatabaseError& e) {
            if (listConnection_ && dialect_->ConnectionAlive(listConnection_->Database()))
                throw;   // the statement's own failure
            reason = e.Message();
        }
        dropListConnection();
        // Like any read outside a transaction, run once more on a new connection.
        if (attempt > 0)
            throw EConnectionLost(QStringLiteral("Se perdió la conexión con la base de datos %1: %2")
                                      .arg(settings_.database, reason));
    }
}

void QtSqlAppServer::dropListConnection()
{
    // The queries go before the connection they were prepared on. Both resets do nothing when no
    // list connection was opened.
    listQueries_.reset();
    listConnection_.reset();
}

// The key is upper case, so nm_bensf and NM_BENSF share one entry. Entries last until a reopening
// or a schema change clears them. The reference points into tables_, so it must not be kept across
// a later insertion or clearing.
const QtSqlAppServer::TableColumns& QtSqlAppServer::columnsOf(const QString& table)
{
    const QString key = table.toUpper();
    auto it = tables_.constFind(key);
    if (it != tables_.constEnd())
        return *it;
    // Asked of the engine itself: a table is missing only when the engine says
    // so, not when a busy or unreadable database kept it from answering.
    QStringList names;
    try {
        QSqlDatabase db = database();
        names = dialect_->Columns(db, table);
    } catch (const EDatabaseError&) {
        if (noteIfLost())
            throw EConnectionLost(lostMessage_);
        throw;
    }
    TableColumns columns;
    // Maps the dataset's spelling to the database's: on PostgreSQL, COD_EMPR leads to cod_empr for
    // a column created without quotes, and that spelling goes into the generated SQL.
    for (const QString& name : names)
        columns.insert(name.toUpper(), name);
    return *tables_.insert(key, columns);
}

// Unlike Fetch, a change is not repeated after a lost connection: the server may already have
// applied it, and a second run could add the row twice.
void QtSqlAppServer::ApplyUpdate(const UpdateRequest& request)
{
    guarded([&] { applyUpdate(request); });
}

void QtSqlAppServer::applyUpdate(const UpdateRequest& request)
{
    if (!isIdentifier(request.mainTable))
        throw EDatabaseError(QStringLiteral("El conjunto de datos del proveedor '%1' no tiene una tabla principal válida.")
                                 .arg(request.provider));
    const TableColumns& table = columnsOf(request.mainTable);

    // Only the table's own columns take part; joined and calculated ones are ignored.
    QVector<const UpdateColumn*> columns;
    QStringList names;
    for (const UpdateColumn& c : request.columns) {
        const auto found = table.constFind(c.name.toUpper());
        if (found == table.constEnd())
            continue;
        columns << &c;
        names << *found;
    }

    QStringList assigned;
    QVariantList values;
    if (request.kind == UpdateRequest::Kind::Insert) {
        QStringList marks;
        for (int i = 0; i < columns.size(); ++i) {
            if (isNull(columns[i]->newValue))
                continue;
            assigned << names[i];
            marks << QStringLiteral("?");
            values << dialect_->Bind(columns[i]->type, columns[i]->newValue);
        }
        if (assigned.isEmpty())
            throw EDatabaseError(QStringLiteral("No hay valores para agregar el registro en %1.").arg(request.mainTable));
        queries_->Execute(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                              .arg(request.mainTable, assigned.join(QStringLiteral(", ")),
                                   marks.join(QStringLiteral(", "))),
                          values);
        return;
    }

    for (int i = 0; i < columns.size(); ++i) {
        if (!columns[i]->modified)
            continue;
        assigned << names[i] + QStringLiteral(" = ?");
        values << dialect_->Bind(columns[i]->type, columns[i]->newValue);
    }
    if (assigned.isEmpty())
        return;

    // The row as it was read: by its key where the dataset has one, otherwise
    // by every compared column's former value (optimistic concurrency).
    const bool byKey = std::any_of(columns.begin(), columns.end(), [](const UpdateColumn* c) { return c->inKey; });
    QStringList where;
    for (int i = 0; i < columns.size(); ++i) {
        const UpdateColumn& c = *columns[i];
        if (byKey ? !c.inKey : (!c.inWhere || isLarge(c.type)))
            continue;
        if (isNull(c.oldValue)) {
            where << names[i] + QStringLiteral(" IS NULL");
        } else {
            where << names[i] + QStringLiteral(" = ?");
            values << dialect_->Bind(c.type, c.oldValue);
        }
    }
    if (where.isEmpty())
        throw EDatabaseError(QStringLiteral("No se puede localizar el registro a modificar en %1.").arg(request.mainTable));

    const qint64 changed = queries_->Execute(QStringLiteral("UPDATE %1 SET %2 WHERE %3")
                                                 .arg(request.mainTable, assigned.join(QStringLiteral(", ")),
                                                      where.join(QStringLiteral(" AND "))),
                                             values);
    if (changed == 0)
        throw EUpdateConflict(kStaleRow);
}

// ExecRemoteFunction is not guarded as a whole. On a lost connection inside a transaction the
// check would throw before manageTransaction ran, and inTransaction_ could then never be cleared.
QVariant QtSqlAppServer::Invoke(const QString& method, QVariantList& args)
{
    if (method == QLatin1String("EjecutarSQL"))
        return guarded([&] { return ejecutarSql(args); });
    if (method == QLatin1String("ExecRemoteFunction"))
        return execRemoteFunction(args);
    throw EDatabaseError(QStringLiteral("El método '%1' no existe en el servidor de aplicaciones.").arg(method));
}

QVariant QtSqlAppServer::ejecutarSql(QVariantList& args)
{
    if (args.size() < 3)
        throw EDatabaseError(QStringLiteral("EjecutarSQL espera tres argumentos y recibió %1.").arg(args.size()));
    const auto fail = [&](const QString& message) {
        noteIfBusy(message);
        args[2] = noteIfLost() ? lostMessage_ : message;
        return QVariant(1);
    };
    const QVariantList statement = args[0].toList();
    if (statement.isEmpty() || statement.first().toString().trimmed().isEmpty())
        return fail(QStringLiteral("No se recibió la sentencia a ejecutar."));

    const PositionalStatement positional = ToPositional(statement.first().toString());
    const qsizetype given = statement.size() - 1;
    if (positional.names.size() != given)
        return fail(QStringLiteral("La sentencia tiene %1 parámetros y se recibieron %2 valores.")
                        .arg(positional.names.size())
                        .arg(given));

    QVariantList values;
    for (qsizetype i = 1; i < statement.size(); ++i)
        values << dialect_->Bind(TFieldType::ftUnknown, statement[i]);
    if (changesSchema(positional.text)) {
        // Run once, never kept; kept statements and column lists may
        // describe what is no longer there.
        QSqlQuery q(database());
        if (!q.prepare(positional.text))
            return fail(DatabaseMessage(q.lastError()));
        for (const QVariant& v : values)
            q.addBindValue(v);
        if (!q.exec())
            return fail(DatabaseMessage(q.lastError()));
        queries_->Clear();
        tables_.clear();
    } else {
        // Kept prepared like the reads: on PostgreSQL one round trip each.
        try {
            queries_->Execute(positional.text, values);
        } catch (const EDatabaseError& e) {
            return fail(e.Message());
        }
    }
    args[2] = QString();
    return 0;
}

// args[0] names the function, args[1] carries its codes and args[3] receives the error text, which
// is emptied on success.
QVariant QtSqlAppServer::execRemoteFunction(QVariantList& args)
{
    if (args.size() < 4)
        throw EDatabaseError(QStringLiteral("ExecRemoteFunction espera cuatro argumentos y recibió %1.").arg(args.size()));
    const QString function = args[0].toString();
    if (function == QLatin1String("DBDecisionOwner")) {
        QString error;
        const QVariant result = decisionOwner(args[1].toList(), error);
        args[3] = error;
        return result;
    }
    if (function != QLatin1String("DBManageTransaction"))
        throw EDatabaseError(QStringLiteral("La función remota '%1' no existe en el servidor de aplicaciones.").arg(function));
    // The code comes in a one-element array; a bare value is taken as well.
    const QVariantList codes = args[1].metaType().id() == QMetaType::QVariantList ? args[1].toList()
                                                                                  : QVariantList{args[1]};
    // Stays false for an empty array as well as for a code that is not a number; in both cases no
    // transaction is touched and the result is 0.
    bool ok = false;
    const int code = codes.isEmpty() ? -1 : codes.first().toInt(&ok);
    QString error;
    const QVariant result = ok ? manageTransaction(code, error) : QVariant(0);
    if (!ok)
        error = QStringLiteral("DBManageTransaction espera el código 0, 1 o 2.");
    args[3] = error;
    return result;
}

QVariant QtSqlAppServer::manageTransaction(int code, QString& error)
{
    QSqlDatabase db = database();
    switch (code) {
    case 0:
        if (inTransaction_) {
            error = QStringLiteral("Ya hay una transacción abierta en el servidor.");
            return 0;
        }
        try {
            checkConnection();
        } catch (const EDatabaseError& e) {
            error = e.Message();
            return 0;
        }
        keepLockWaitOfAction();
        error = dialect_->BeginTransaction(db);
        if (!error.isEmpty()) {
            noteIfBusy(error);
            if (noteIfLost())
                error = lostMessage_;
            return 0;
        }
        inTransaction_ = true;
        return 1;
    case 1:
        if (!inTransaction_) {
            error = QStringLiteral("No hay una transacción abierta para confirmar.");
            return 0;
        }
        inTransaction_ = false;
        if (lost_) {
            error = lostMessage_;
            return 0;
        }
        if (!db.commit()) {
            error = DatabaseMessage(db.lastError());
            db.rollback();   // leave the connection clean; nothing of the work stays
            if (noteIfLost())
                error = lostMessage_;
            return 0;
        }
        return 1;
    case 2:
        if (!inTransaction_)
            return 0;
        inTransaction_ = false;
        if (lost_)
            return 1;   // the server dropped the work with the connection
        if (!db.rollback()) {
            error = DatabaseMessage(db.lastError());
            return 0;
        }
        return 1;
    default:
        error = QStringLiteral("Código de transacción desconocido: %1.").arg(code);
        return 0;
    }
}

// For a take, 0 with an empty error means the case was not obtained, and 0 with a text means the
// call failed. The codes 1, 5, 1204 take case 1204 of company 5; an operation other than 1
// releases.
QVariant QtSqlAppServer::decisionOwner(const QVariantList& codes, QString& error)
{
    // (operation 1 take / 0 release, company, case)
    if (codes.size() != 3) {
        error = QStringLiteral("DBDecisionOwner espera la operación, la empresa y el caso.");
        return 0;
    }
    const int operation = codes[0].toInt(), company = codes[1].toInt(), caseNo = codes[2].toInt();
    try {
        return guarded([&] {
            if (operation == 1)
                return QVariant(owner_->Take(company, caseNo) ? 1 : 0);
            owner_->Release(company, caseNo);
            return QVariant(1);
        });
    } catch (const EDatabaseError& e) {
        error = e.Message();
        return 0;
    }
}

// The constructor throws when the database cannot be opened or does not pass its check, so a
// server that is returned is already connected.
std::unique_ptr<AppServer> CreateAppServer(const ConnectionSettings& settings)
{
    return std::make_unique<QtSqlAppServer>(settings);
}

} // namespace rid
