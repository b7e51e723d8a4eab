#include "SqlDialect.h"

#include "Exceptions.h"
#include "ResultValues.h"

#include <QDateTime>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlDriver>
#include <QSqlRecord>
#include <cmath>
#include <cstring>

#include <sqlite3.h>

namespace rid {

namespace {

bool isNull(const QVariant& v) { return !v.isValid() || v.isNull(); }

QDateTime parseDateTime(const QString& text)
{
    const QString s = text.trimmed();
    QDateTime d = QDateTime::fromString(s, Qt::ISODateWithMs);
    if (!d.isValid())
        d = QDateTime::fromString(s, QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    if (!d.isValid())
        d = QDateTime::fromString(s, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!d.isValid())
        d = QDateTime(QDate::fromString(s, Qt::ISODate), QTime(0, 0));
    return d;
}

QVariant toInteger(const QVariant& v)
{
    switch (v.metaType().id()) {
    case QMetaType::Double:
    case QMetaType::Float:
        return static_cast<qlonglong>(std::llround(v.toDouble()));
    case QMetaType::QString: {
        bool ok = false;
        const qlonglong n = v.toString().trimmed().toLongLong(&ok);
        return ok ? QVariant(n) : v;   // the database reports what it cannot take
    }
    default:
        return v.toLongLong();
    }
}

} // namespace

QString DatabaseMessage(const QSqlError& error)
{
    const QString native = error.databaseText().trimmed();
    return native.isEmpty() ? error.text().trimmed() : native;
}

QVariant SqlDialect::BindDateTime(const QVariant& value)
{
    QDateTime d;
    switch (value.metaType().id()) {
    case QMetaType::QDateTime: d = value.toDateTime(); break;
    case QMetaType::QDate: d = QDateTime(value.toDate(), QTime(0, 0)); break;
    default: d = parseDateTime(value.toString()); break;
    }
    if (!d.isValid())
        return value;
    if (d.timeSpec() != Qt::LocalTime)
        d = d.toLocalTime();
    return d.toString(QString::fromLatin1(kDateTimeFormat));
}

QVariant SqlDialect::Bind(TFieldType type, const QVariant& value) const
{
    if (isNull(value))
        return {};
    switch (type) {
    case TFieldType::ftSmallint:
    case TFieldType::ftInteger:
    case TFieldType::ftWord:
        return toInteger(value);
    case TFieldType::ftFloat:
        if (value.metaType().id() == QMetaType::QString) {
            bool ok = false;
            const double d = value.toString().trimmed().toDouble(&ok);
            return ok ? QVariant(d) : value;
        }
        return value.toDouble();
    case TFieldType::ftString:
    case TFieldType::ftFixedChar:
    case TFieldType::ftMemo:
        if (value.metaType().id() == QMetaType::QDateTime)
            return BindDateTime(value);
        return value.toString();
    case TFieldType::ftDateTime:
        return BindDateTime(value);
    case TFieldType::ftBlob:
        return value.toByteArray();
    case TFieldType::ftUnknown:
        break;
    }
    // Untyped values (statement arrays) keep their own kind.
    switch (value.metaType().id()) {
    case QMetaType::QDateTime:
    case QMetaType::QDate:
        return BindDateTime(value);
    case QMetaType::UChar:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return value.toLongLong();
    case QMetaType::Float:
        return value.toDouble();
    case QMetaType::Bool:
        return value.toBool() ? 1 : 0;
    default:
        return value;
    }
}

std::unique_ptr<SqlDialect> SqlDialect::ForEngine(const QString& engine)
{
    const QString e = engine.trimmed().toLower();
    if (e == QLatin1String("sqlite") || e.isEmpty())
        return std::make_unique<SqliteDialect>();
    if (e == QLatin1String("postgresql") || e == QLatin1String("postgres") || e == QLatin1String("pgsql"))
        return std::make_unique<PostgresDialect>();
    throw EDatabaseError(QStringLiteral("Motor de base de datos no soportado: '%1'. Use sqlite o postgresql.").arg(engine));
}

void SqliteDialect::Configure(QSqlDatabase& db, const ConnectionSettings& settings) const
{
    db.setDatabaseName(settings.database);
    // Other connections (other workstations, tests) may hold the write lock a while.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
}

ProviderResult SqlDialect::Select(const QSqlDatabase& db, const QString& text, const QVariantList& values) const
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.prepare(text))
        throw EDatabaseError(DatabaseMessage(q.lastError()));
    for (const QVariant& v : values)
        q.addBindValue(v);
    if (!q.exec())
        throw EDatabaseError(DatabaseMessage(q.lastError()));

    ProviderResult result;
    const QSqlRecord record = q.record();
    const int n = record.count();
    for (int i = 0; i < n; ++i)
        result.columns << record.fieldName(i);
    ResultValues reader(n);
    while (q.next()) {
        QVector<QVariant> row(n);
        for (int i = 0; i < n; ++i) {
            if (q.isNull(i))
                continue;
            QVariant v = q.value(i);
            row[i] = v.metaType().id() == QMetaType::QString ? reader.Text(i, v.toString()) : std::move(v);
        }
        result.rows.push_back(std::move(row));
    }
    if (q.lastError().isValid())
        throw EDatabaseError(DatabaseMessage(q.lastError()));
    return result;
}

namespace {

// A prepared SQLite statement, finalized on every path.
class SqliteStatement {
public:
    SqliteStatement(sqlite3* db, const QString& text) : db_(db)
    {
        if (sqlite3_prepare16_v2(db, text.utf16(), static_cast<int>(text.size() * sizeof(char16_t)), &st_, nullptr)
            != SQLITE_OK)
            fail();
    }
    ~SqliteStatement() { sqlite3_finalize(st_); }
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    sqlite3_stmt* get() const { return st_; }
    [[noreturn]] void fail() const
    {
        throw EDatabaseError(QString::fromUtf16(static_cast<const char16_t*>(sqlite3_errmsg16(db_))));
    }

    void bind(int index, const QVariant& v) const
    {
        int rc = SQLITE_OK;
        if (!v.isValid() || v.isNull()) {
            rc = sqlite3_bind_null(st_, index);
        } else {
            switch (v.metaType().id()) {
            case QMetaType::LongLong:
            case QMetaType::Int:
            case QMetaType::Bool:
                rc = sqlite3_bind_int64(st_, index, v.toLongLong());
                break;
            case QMetaType::Double:
                rc = sqlite3_bind_double(st_, index, v.toDouble());
                break;
            case QMetaType::QByteArray: {
                const QByteArray b = v.toByteArray();
                rc = sqlite3_bind_blob(st_, index, b.constData(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
                break;
            }
            default: {
                const QString s = v.toString();
                rc = sqlite3_bind_text16(st_, index, s.utf16(), static_cast<int>(s.size() * sizeof(char16_t)),
                                         SQLITE_TRANSIENT);
                break;
            }
            }
        }
        if (rc != SQLITE_OK)
            fail();
    }

private:
    sqlite3* db_;
    sqlite3_stmt* st_ = nullptr;
};

sqlite3* sqliteHandle(const QSqlDatabase& db)
{
    const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
    if (!handle.isValid() || std::strcmp(handle.typeName(), "sqlite3*") != 0)
        throw EDatabaseError(QStringLiteral("La conexión SQLite no está abierta."));
    return *static_cast<sqlite3* const*>(handle.constData());
}

} // namespace

ProviderResult SqliteDialect::Select(const QSqlDatabase& db, const QString& text, const QVariantList& values) const
{
    const SqliteStatement st(sqliteHandle(db), text);
    const int expected = sqlite3_bind_parameter_count(st.get());
    if (expected != values.size())
        throw EDatabaseError(QStringLiteral("La sentencia espera %1 valores y recibió %2.").arg(expected).arg(values.size()));
    for (int i = 0; i < values.size(); ++i)
        st.bind(i + 1, values[i]);

    ProviderResult result;
    const int n = sqlite3_column_count(st.get());
    QVector<bool> dateTime(n, false);
    for (int i = 0; i < n; ++i) {
        result.columns << QString::fromUtf16(static_cast<const char16_t*>(sqlite3_column_name16(st.get(), i)));
        const char* declared = sqlite3_column_decltype(st.get(), i);
        dateTime[i] = declared && sqlite3_stricmp(declared, "DATETIME") == 0;
    }
    ResultValues reader(n);
    for (;;) {
        const int rc = sqlite3_step(st.get());
        if (rc == SQLITE_DONE)
            break;
        if (rc != SQLITE_ROW)
            st.fail();
        QVector<QVariant> row(n);
        for (int i = 0; i < n; ++i) {
            switch (sqlite3_column_type(st.get(), i)) {
            case SQLITE_INTEGER:
                row[i] = static_cast<qlonglong>(sqlite3_column_int64(st.get(), i));
                break;
            case SQLITE_FLOAT:
                row[i] = sqlite3_column_double(st.get(), i);
                break;
            case SQLITE_TEXT: {
                const char* p = reinterpret_cast<const char*>(sqlite3_column_text(st.get(), i));
                const int len = sqlite3_column_bytes(st.get(), i);
                if (dateTime[i])
                    row[i] = reader.DateTime(p, len);
                if (!row[i].isValid())
                    row[i] = reader.Utf8Text(i, p, len);
                break;
            }
            case SQLITE_BLOB: {
                const char* p = static_cast<const char*>(sqlite3_column_blob(st.get(), i));
                row[i] = QByteArray(p, sqlite3_column_bytes(st.get(), i));
                break;
            }
            default:
                break;   // NULL
            }
        }
        result.rows.push_back(std::move(row));
    }
    return result;
}

namespace {

template <bool upper>
void foldCase(sqlite3_context* context, int, sqlite3_value** argv)
{
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    const auto* text = static_cast<const char16_t*>(sqlite3_value_text16(argv[0]));
    const int bytes = sqlite3_value_bytes16(argv[0]);
    const QString folded = QStringView(text, bytes / int(sizeof(char16_t))).toString();
    const QString result = upper ? folded.toUpper() : folded.toLower();
    sqlite3_result_text16(context, result.utf16(), static_cast<int>(result.size() * sizeof(char16_t)),
                          SQLITE_TRANSIENT);
}

} // namespace

void SqliteDialect::AfterOpen(QSqlDatabase& db) const
{
    QSqlQuery q(db);
    q.exec(QStringLiteral("PRAGMA foreign_keys = ON"));
    sqlite3* handle = sqliteHandle(db);
    const int flags = SQLITE_UTF16 | SQLITE_DETERMINISTIC;
    if (sqlite3_create_function_v2(handle, "UPPER", 1, flags, nullptr, foldCase<true>, nullptr, nullptr, nullptr)
            != SQLITE_OK
        || sqlite3_create_function_v2(handle, "LOWER", 1, flags, nullptr, foldCase<false>, nullptr, nullptr, nullptr)
               != SQLITE_OK)
        throw EDatabaseError(QString::fromUtf16(static_cast<const char16_t*>(sqlite3_errmsg16(handle))));
}

void PostgresDialect::Configure(QSqlDatabase& db, const ConnectionSettings& settings) const
{
    QString host = settings.hostPort.trimmed();
    int port = -1;
    const int colon = host.lastIndexOf(QLatin1Char(':'));
    if (colon > 0 && host.count(QLatin1Char(':')) == 1) {
        bool ok = false;
        const int p = host.mid(colon + 1).toInt(&ok);
        if (!ok || p <= 0 || p > 65535)
            throw EDatabaseError(QStringLiteral("Puerto no válido en el servidor '%1'.").arg(settings.hostPort));
        port = p;
        host = host.left(colon);
    }
    db.setHostName(host.isEmpty() ? QStringLiteral("127.0.0.1") : host);
    if (port > 0)
        db.setPort(port);
    db.setDatabaseName(settings.database);
    db.setUserName(settings.user);
    db.setPassword(settings.password);
    db.setConnectOptions(QStringLiteral("connect_timeout=10"));
}

void PostgresDialect::AfterOpen(QSqlDatabase&) const
{
    // Nothing to set: date-times are TIMESTAMP without zone, bound as
    // wall-clock text and read back by the driver as local time unchanged.
}

} // namespace rid
