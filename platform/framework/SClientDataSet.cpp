#include "SClientDataSet.h"

#include "Exceptions.h"
#include "SDCOMConnection.h"
#include "SysUtils.h"
#include "Ugnnorma.h"

#include <QHash>
#include <QLocale>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>

namespace rid {

// A row keeps the server's raw values as fetched (what an update is checked
// against) and converts them to the fields' types only when a field is read.
// Rows that are edited or calculated get typed values of their own.
struct SClientDataSet::Row {
    QVector<QVariant> raw;     // by result column; null = invalid QVariant
    QVector<QVariant> values;  // by field, typed; empty until the row is materialized
    bool calculated = false;
    bool fromServer = true;
};

struct SClientDataSet::Pending {
    bool inserting = false;
    Row before;
    QVector<bool> assigned;
};

namespace {

bool isNull(const QVariant& v) { return !v.isValid() || v.isNull(); }

bool isText(TFieldType t)
{
    return t == TFieldType::ftString || t == TFieldType::ftFixedChar || t == TFieldType::ftMemo;
}

QDateTime parseDateTime(const QString& s)
{
    static const Qt::DateFormat isoFormats[] = {Qt::ISODateWithMs, Qt::ISODate};
    for (Qt::DateFormat f : isoFormats) {
        QDateTime d = QDateTime::fromString(s, f);
        if (d.isValid())
            return d;
    }
    static const char* patterns[] = {"yyyy-MM-dd HH:mm:ss.zzz", "yyyy-MM-dd HH:mm:ss", "yyyy-MM-dd", "dd/MM/yyyy"};
    for (const char* p : patterns) {
        QDateTime d = QDateTime::fromString(s, QString::fromLatin1(p));
        if (d.isValid())
            return d;
    }
    return {};
}

QString fieldLabel(const TField& f) { return f.DisplayLabel.isEmpty() ? f.FieldName : f.DisplayLabel; }

// Converts a value to the representation a field of the given type keeps.
QVariant toFieldType(const TField& f, const QVariant& v)
{
    if (isNull(v))
        return {};
    switch (f.DataType) {
    case TFieldType::ftString:
    case TFieldType::ftFixedChar:
    case TFieldType::ftMemo: {
        if (v.metaType().id() == QMetaType::QDateTime)
            return v.toDateTime().toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
        QString s = v.toString();
        if (s.isEmpty())
            return {};
        return s;
    }
    case TFieldType::ftSmallint:
    case TFieldType::ftInteger:
    case TFieldType::ftWord: {
        if (v.metaType().id() == QMetaType::QString) {
            const QString s = v.toString();
            if (Trim(s).isEmpty())
                return {};
            return StrToInt(s);
        }
        bool ok = false;
        const double d = v.toDouble(&ok);
        if (!ok)
            throw EConvertError(QStringLiteral("'%1' no es un valor entero válido").arg(v.toString()));
        return static_cast<int>(std::llround(d));
    }
    case TFieldType::ftFloat: {
        if (v.metaType().id() == QMetaType::QString) {
            const QString s = Trim(v.toString());
            if (s.isEmpty())
                return {};
            bool ok = false;
            double d = s.toDouble(&ok);
            if (!ok)
                d = QLocale().toDouble(s, &ok);
            if (!ok)
                throw EConvertError(QStringLiteral("'%1' no es un valor numérico válido").arg(s));
            return d;
        }
        bool ok = false;
        const double d = v.toDouble(&ok);
        if (!ok)
            throw EConvertError(QStringLiteral("'%1' no es un valor numérico válido").arg(v.toString()));
        return d;
    }
    case TFieldType::ftDateTime: {
        if (v.metaType().id() == QMetaType::QDateTime)
            return v.toDateTime();
        if (v.metaType().id() == QMetaType::QDate)
            return QDateTime(v.toDate(), QTime(0, 0));
        const QString s = Trim(v.toString());
        if (s.isEmpty())
            return {};
        QDateTime d = parseDateTime(s);
        if (!d.isValid())
            throw EConvertError(QStringLiteral("'%1' no es una fecha válida").arg(s));
        return d;
    }
    case TFieldType::ftBlob:
        return v.toByteArray();
    case TFieldType::ftUnknown:
        return v;
    }
    return v;
}

// FormatFloat for the simple masks the layouts use: literal text around
// '0'/'#' digit placeholders with an optional decimal point.
QString formatFloat(const QString& mask, double value)
{
    const qsizetype first = mask.indexOf(QRegularExpression(QStringLiteral("[0#]")));
    if (first < 0)
        return mask;
    qsizetype last = first;
    while (last + 1 < mask.size() && QStringLiteral("0#.,").contains(mask.at(last + 1)))
        ++last;
    const QString digits = mask.mid(first, last - first + 1);
    const qsizetype point = digits.indexOf(u'.');
    const QString intPart = point < 0 ? digits : digits.left(point);
    const QString fracPart = point < 0 ? QString() : digits.mid(point + 1);
    const int minInt = static_cast<int>(intPart.count(u'0'));
    const int decimals = static_cast<int>(fracPart.size());
    QString number = QString::number(std::fabs(value), 'f', decimals);
    qsizetype intLen = number.indexOf(u'.');
    if (intLen < 0)
        intLen = number.size();
    if (intLen < minInt)
        number.prepend(QString(minInt - intLen, u'0'));
    if (minInt == 0 && number.startsWith(QLatin1String("0")) && intLen == 1 && decimals == 0 && value == 0)
        number.clear();
    if (value < 0)
        number.prepend(u'-');
    return mask.left(first) + number + mask.mid(last + 1);
}

QString notEditing(const QString& name)
{
    return QStringLiteral("El conjunto de datos %1 no está en modo de edición o inserción").arg(name);
}

} // namespace

// ---------------------------------------------------------------- TField

bool TField::IsNull() const { return isNull(dataSet_->activeValueConst(Index)); }


QVariant TField::Value() const
{
    const QVariant v = dataSet_->activeValueConst(Index);
    return isNull(v) ? QVariant() : v;
}

QString TField::AsString() const
{
    const QVariant v = Value();
    if (!v.isValid())
        return {};
    if (DataType == TFieldType::ftDateTime)
        return DisplayText();
    if (DataType == TFieldType::ftFloat)
        return FloatToStr(v.toDouble());
    return v.toString();
}

int TField::AsInteger() const
{
    const QVariant v = Value();
    if (!v.isValid())
        return 0;
    if (v.metaType().id() == QMetaType::QString)
        return StrToInt(v.toString());
    return static_cast<int>(std::llround(v.toDouble()));
}

double TField::AsFloat() const
{
    const QVariant v = Value();
    if (!v.isValid())
        return 0;
    if (v.metaType().id() == QMetaType::QString) {
        bool ok = false;
        const double d = Trim(v.toString()).toDouble(&ok);
        if (!ok)
            throw EConvertError(QStringLiteral("'%1' no es un valor numérico válido").arg(v.toString()));
        return d;
    }
    return v.toDouble();
}

QDateTime TField::AsDateTime() const
{
    const QVariant v = Value();
    if (!v.isValid())
        return {};
    if (v.metaType().id() == QMetaType::QDateTime)
        return v.toDateTime();
    return parseDateTime(v.toString());
}

QByteArray TField::AsBytes() const { return Value().toByteArray(); }

QString TField::DisplayText() const
{
    const QVariant v = Value();
    if (!v.isValid())
        return {};
    switch (DataType) {
    case TFieldType::ftDateTime: {
        const QDateTime d = v.toDateTime();
        if (d.time() == QTime(0, 0))
            return d.toString(QStringLiteral("dd/MM/yyyy"));
        return d.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
    }
    case TFieldType::ftFloat:
    case TFieldType::ftSmallint:
    case TFieldType::ftInteger:
    case TFieldType::ftWord:
        if (!DisplayFormat.isEmpty())
            return formatFloat(DisplayFormat, v.toDouble());
        return DataType == TFieldType::ftFloat ? FloatToStr(v.toDouble()) : v.toString();
    case TFieldType::ftBlob:
        return QStringLiteral("(BLOB)");
    default:
        return v.toString();
    }
}

void TField::SetValue(const QVariant& v)
{
    SClientDataSet& ds = *dataSet_;
    const TDataSetState st = ds.state_;
    const bool calcWrite = st == TDataSetState::dsCalcFields && Calculated();
    if (!calcWrite && st != TDataSetState::dsEdit && st != TDataSetState::dsInsert)
        throw EDatabaseError(notEditing(ds.objectName()));
    if (ReadOnly && !calcWrite)
        throw EDatabaseError(QStringLiteral("El campo '%1' no se puede modificar").arg(fieldLabel(*this)));
    QVariant converted = toFieldType(*this, v);
    if (isText(DataType) && Size > 0 && converted.isValid() && DataType != TFieldType::ftMemo)
        converted = converted.toString().left(Size);
    ds.activeValue(Index) = converted;
    if (!calcWrite) {
        ds.pending_->assigned[Index] = true;
        emit ds.rowChanged(ds.current_);
    }
}

void TField::SetAsString(const QString& v) { SetValue(v); }
void TField::SetAsInteger(int v) { SetValue(v); }
void TField::SetAsFloat(double v) { SetValue(v); }
void TField::SetAsDateTime(const QDateTime& v) { SetValue(v.isValid() ? QVariant(v) : QVariant()); }
void TField::Clear() { SetValue(QVariant()); }

// ---------------------------------------------------------------- SClientDataSet

SClientDataSet::SClientDataSet(const QString& name, QObject* owner) : QObject(owner), name_(name)
{
    setObjectName(name);
}

SClientDataSet::~SClientDataSet() = default;

QString SClientDataSet::CommandText() const
{
    if (commandTextSet_)
        return commandText_;
    if (SQL.isEmpty())
        return {};
    return SQL.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
}

void SClientDataSet::SetCommandText(const QString& text)
{
    commandText_ = text;
    commandTextSet_ = true;
    // One parameter per distinct :NAME outside quoted literals; '::' casts are not parameters.
    QVector<TParam> next;
    QChar quote;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
            continue;
        }
        if (c == u'\'' || c == u'"') {
            quote = c;
            continue;
        }
        if (c != u':')
            continue;
        if (i + 1 < text.size() && text.at(i + 1) == u':') {
            ++i;
            continue;
        }
        qsizetype j = i + 1;
        while (j < text.size() && (text.at(j).isLetterOrNumber() || text.at(j) == u'_'))
            ++j;
        if (j == i + 1)
            continue;
        const QString name = text.mid(i + 1, j - i - 1);
        const bool seen = std::any_of(next.begin(), next.end(),
                                      [&](const TParam& p) { return p.Name.compare(name, Qt::CaseInsensitive) == 0; });
        if (!seen) {
            TParam p;
            p.Name = name;
            for (const TParam& old : params_)
                if (old.Name.compare(name, Qt::CaseInsensitive) == 0)
                    p = old;
            next.push_back(p);
        }
        i = j - 1;
    }
    params_ = next;
}

TField& SClientDataSet::AddField(const QString& name, TFieldType type, int size, bool required)
{
    auto f = std::make_unique<TField>();
    f->FieldName = name;
    f->DataType = type;
    f->Size = size;
    f->Required = required;
    f->FixedChar = type == TFieldType::ftFixedChar;
    f->Index = static_cast<int>(fields_.size());
    f->dataSet_ = this;
    if (type == TFieldType::ftMemo || type == TFieldType::ftBlob)
        f->ProviderFlags.inWhere = false;
    fields_.push_back(std::move(f));
    return *fields_.back();
}

TField& SClientDataSet::AddCalcField(const QString& name, TFieldType type, int size)
{
    TField& f = AddField(name, type, size, false);
    f.FieldKind = TFieldKind::fkCalculated;
    f.ProviderFlags = TProviderFlags{false, false, false};
    return f;
}

int SClientDataSet::FieldCount() const { return static_cast<int>(fields_.size()); }

TField& SClientDataSet::Fields(int index) const { return *fields_.at(static_cast<size_t>(index)); }

TField* SClientDataSet::FindField(const QString& name) const
{
    for (const auto& f : fields_)
        if (f->FieldName.compare(name, Qt::CaseInsensitive) == 0)
            return f.get();
    return nullptr;
}

TField& SClientDataSet::FieldByName(const QString& name) const
{
    if (TField* f = FindField(name))
        return *f;
    throw EDatabaseError(QStringLiteral("%1: no se encontró el campo '%2'").arg(name_, name));
}

TParam& SClientDataSet::AddParam(const QString& name, TFieldType type)
{
    TParam p;
    p.Name = name;
    p.DataType = type;
    params_.push_back(p);
    return params_.back();
}

TParam& SClientDataSet::ParamByName(const QString& name)
{
    for (TParam& p : params_)
        if (p.Name.compare(name, Qt::CaseInsensitive) == 0)
            return p;
    throw EDatabaseError(QStringLiteral("%1: no se encontró el parámetro '%2'").arg(name_, name));
}

void SClientDataSet::SetQbeConditions(const QVector<TQbeCondition>& conditions) { qbe_ = conditions; }

QVariant SClientDataSet::rowValue(const Row& r, int fieldIndex) const
{
    if (!r.values.isEmpty())
        return r.values[fieldIndex];
    const int column = columnOf_.value(fieldIndex, -1);
    if (column < 0 || column >= r.raw.size())
        return {};
    return toFieldType(*fields_[static_cast<size_t>(fieldIndex)], r.raw[column]);
}

void SClientDataSet::materialize(Row& r) const
{
    if (!r.values.isEmpty())
        return;
    QVector<QVariant> values(FieldCount());
    for (int i = 0; i < FieldCount(); ++i)
        if (!fields_[static_cast<size_t>(i)]->Calculated())
            values[i] = rowValue(r, i);
    r.values = std::move(values);
}

QVariant& SClientDataSet::activeValue(int fieldIndex)
{
    const int row = state_ == TDataSetState::dsCalcFields ? calcRow_ : current_;
    if (row < 0 || row >= static_cast<int>(rows_.size()))
        throw EDatabaseError(QStringLiteral("%1: no hay un registro actual").arg(name_));
    Row& r = rows_[static_cast<size_t>(row)];
    materialize(r);
    return r.values[fieldIndex];
}

QVariant SClientDataSet::activeValueConst(int fieldIndex) const
{
    const int row = state_ == TDataSetState::dsCalcFields ? calcRow_ : current_;
    if (row < 0 || row >= static_cast<int>(rows_.size()))
        return {};
    if (state_ != TDataSetState::dsCalcFields && fields_[static_cast<size_t>(fieldIndex)]->Calculated())
        const_cast<SClientDataSet*>(this)->ensureCalculated(row);
    return rowValue(rows_[static_cast<size_t>(row)], fieldIndex);
}

void SClientDataSet::ensureCalculated(int row)
{
    Row& r = rows_[static_cast<size_t>(row)];
    if (r.calculated)
        return;
    // Marked first: a failing look-up is reported once, not at every repaint.
    r.calculated = true;
    if (!OnCalcFields)
        return;
    materialize(r);
    for (const auto& f : fields_)
        if (f->Calculated())
            r.values[f->Index] = QVariant();
    const TDataSetState saved = state_;
    const int savedRow = calcRow_;
    state_ = TDataSetState::dsCalcFields;
    calcRow_ = row;
    struct Restore {
        SClientDataSet* ds;
        TDataSetState st;
        int row;
        ~Restore() { ds->state_ = st; ds->calcRow_ = row; }
    } restore{this, saved, savedRow};
    OnCalcFields(*this);
}

QVariant SClientDataSet::ValueAt(int row, int fieldIndex)
{
    if (row < 0 || row >= static_cast<int>(rows_.size()))
        return {};
    if (fields_[static_cast<size_t>(fieldIndex)]->Calculated() && state_ != TDataSetState::dsCalcFields)
        ensureCalculated(row);
    return rowValue(rows_[static_cast<size_t>(row)], fieldIndex);
}

void SClientDataSet::Open()
{
    if (Active())
        return;
    if (!RemoteServer)
        throw EDatabaseError(QStringLiteral("%1: falta la conexión con el servidor (RemoteServer)").arg(name_));

    QVector<ProviderParam> params;
    for (const TParam& p : params_)
        params.push_back(ProviderParam{p.Name, p.DataType, p.IsNull() ? QVariant() : p.Value});

    QString command = CommandText();
    if (!qbe_.isEmpty()) {
        // The user's values travel only as bound parameters around the statement.
        QStringList where;
        int n = 0;
        for (const TQbeCondition& c : qbe_) {
            const TField* f = FindField(c.column);
            if (!f || !QRegularExpression(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$")).match(c.column).hasMatch())
                throw EDatabaseError(QStringLiteral("%1: la columna '%2' no se puede consultar").arg(name_, c.column));
            const QString param = QStringLiteral("QBE_%1").arg(++n);
            const QString col = QStringLiteral("QBE.") + f->FieldName;
            if (isText(f->DataType)) {
                const QString lhs = c.upperCase ? QStringLiteral("UPPER(%1)").arg(col) : col;
                const QString rhs = c.upperCase ? QStringLiteral("UPPER(:%1)").arg(param) : QStringLiteral(":%1").arg(param);
                where << QStringLiteral("%1 %2 %3").arg(lhs, c.like ? QStringLiteral("LIKE") : QStringLiteral("="), rhs);
                params.push_back(ProviderParam{param, TFieldType::ftString, c.value.toString()});
            } else {
                where << QStringLiteral("%1 = :%2").arg(col, param);
                params.push_back(ProviderParam{param, f->DataType, toFieldType(*f, c.value)});
            }
        }
        command = QStringLiteral("SELECT * FROM (\r\n%1\r\n) QBE WHERE %2").arg(command, where.join(QStringLiteral(" AND ")));
    }

    ProviderResult result = RemoteServer->AppServer().Fetch(ProviderName, command, params);

    const bool dynamic = fields_.empty() || dynamicFields_;
    if (dynamic) {
        fields_.clear();
        dynamicFields_ = true;
        for (int c = 0; c < result.columns.size(); ++c) {
            TFieldType t = TFieldType::ftString;
            for (const auto& row : result.rows) {
                const QVariant& v = row.value(c);
                if (isNull(v))
                    continue;
                switch (v.metaType().id()) {
                case QMetaType::Int: case QMetaType::LongLong: case QMetaType::Short: t = TFieldType::ftInteger; break;
                case QMetaType::Double: case QMetaType::Float: t = TFieldType::ftFloat; break;
                case QMetaType::QDateTime: case QMetaType::QDate: t = TFieldType::ftDateTime; break;
                case QMetaType::QByteArray: t = TFieldType::ftBlob; break;
                default: t = TFieldType::ftString; break;
                }
                break;
            }
            AddField(result.columns[c].toUpper(), t);
        }
    }

    // Field → result column, and column name → result column for updates.
    columnOf_ = QVector<int>(FieldCount(), -1);
    for (int i = 0; i < FieldCount(); ++i)
        for (int c = 0; c < result.columns.size(); ++c)
            if (result.columns[c].compare(fields_[static_cast<size_t>(i)]->FieldName, Qt::CaseInsensitive) == 0) {
                columnOf_[i] = c;
                break;
            }
    rawColumn_.clear();
    for (int c = 0; c < result.columns.size(); ++c)
        rawColumn_.insert(result.columns[c].toLower(), c);

    rows_.clear();
    rows_.reserve(static_cast<size_t>(result.rows.size()));
    for (auto& raw : result.rows) {
        Row r;
        r.raw = std::move(raw);
        rows_.push_back(std::move(r));
    }
    state_ = TDataSetState::dsBrowse;
    current_ = rows_.empty() ? -1 : 0;
    bof_ = true;
    eof_ = rows_.empty();
    emit layoutReset();
    emit stateChanged();
    if (AfterOpen)
        AfterOpen(*this);
    if (!rows_.empty())
        scrolled();
}

void SClientDataSet::Close()
{
    if (!Active())
        return;
    pending_.reset();
    rows_.clear();
    current_ = -1;
    state_ = TDataSetState::dsInactive;
    emit layoutReset();
    emit stateChanged();
}

void SClientDataSet::Refresh()
{
    if (!Active())
        return;
    if (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert)
        Post();
    const int keep = current_;
    const auto afterScroll = AfterScroll;
    AfterScroll = nullptr;
    struct Restore {
        SClientDataSet* ds;
        std::function<void(SClientDataSet&)> handler;
        ~Restore() { ds->AfterScroll = handler; }
    } restore{this, afterScroll};
    Close();
    Open();
    AfterScroll = afterScroll;
    if (!rows_.empty()) {
        current_ = std::clamp(keep, 0, RecordCount() - 1);
        scrolled();
    }
}

bool SClientDataSet::IsEmpty() const { return rows_.empty(); }

int SClientDataSet::RecordCount() const { return static_cast<int>(rows_.size()); }

int SClientDataSet::RecNo() const { return current_; }

void SClientDataSet::SetRecNo(int row)
{
    bof_ = eof_ = rows_.empty();
    if (!Active() || rows_.empty())
        return;
    row = std::clamp(row, 0, RecordCount() - 1);
    if (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert)
        Post(); // moving away stores the pending edit, as the framework does
    if (row == current_)
        return;
    current_ = row;
    scrolled();
}

void SClientDataSet::First()
{
    SetRecNo(0);
    bof_ = true;
}

void SClientDataSet::Prior()
{
    const bool atFirst = current_ <= 0;
    SetRecNo(current_ - 1);
    bof_ = atFirst;
}

void SClientDataSet::Next()
{
    const bool atLast = current_ >= RecordCount() - 1;
    SetRecNo(current_ + 1);
    eof_ = atLast; // set by trying to move past the last row, so while (!Eof()) loops see every row
}

void SClientDataSet::Last()
{
    SetRecNo(RecordCount() - 1);
    eof_ = true;
}

bool SClientDataSet::Bof() const { return bof_ || rows_.empty(); }
bool SClientDataSet::Eof() const { return eof_ || rows_.empty(); }

void SClientDataSet::scrolled()
{
    emit currentChanged();
    if (AfterScroll)
        AfterScroll(*this);
}

void SClientDataSet::Edit()
{
    if (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert)
        return;
    if (!Active())
        throw EDatabaseError(QStringLiteral("%1: el conjunto de datos está cerrado").arg(name_));
    if (rows_.empty()) {
        Append();
        return;
    }
    pending_ = std::make_unique<Pending>();
    materialize(rows_[static_cast<size_t>(current_)]);
    pending_->before = rows_[static_cast<size_t>(current_)];
    pending_->assigned = QVector<bool>(FieldCount(), false);
    state_ = TDataSetState::dsEdit;
    emit stateChanged();
}

void SClientDataSet::Append()
{
    if (!Active())
        throw EDatabaseError(QStringLiteral("%1: el conjunto de datos está cerrado").arg(name_));
    if (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert)
        Post();
    Row r;
    r.raw.resize(rawColumn_.size());
    r.values.resize(FieldCount());
    r.fromServer = false;
    r.calculated = false;
    rows_.push_back(r);
    pending_ = std::make_unique<Pending>();
    pending_->inserting = true;
    pending_->assigned = QVector<bool>(FieldCount(), false);
    current_ = RecordCount() - 1;
    state_ = TDataSetState::dsInsert;
    emit layoutReset();
    emit stateChanged();
    emit currentChanged();
}

bool SClientDataSet::Modified() const
{
    return pending_ && std::any_of(pending_->assigned.begin(), pending_->assigned.end(), [](bool b) { return b; });
}

void SClientDataSet::Post()
{
    if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert)
        throw EDatabaseError(notEditing(name_));
    if (BeforePost)
        BeforePost(*this);

    Row& row = rows_[static_cast<size_t>(current_)];
    materialize(row);
    const bool inserting = pending_->inserting;
    const auto rawIndex = [&](const QString& name) { return rawColumn_.value(name.toLower(), -1); };

    const auto changedSinceEdit = [&](const TField& f) {
        const QVariant& now = row.values[f.Index];
        const QVariant& before = pending_->before.values.value(f.Index);
        return isNull(now) != isNull(before) || (!isNull(now) && now != before);
    };

    if (SAuditFields) {
        TField* user = FindField(QStringLiteral("ACT_USUA"));
        TField* hora = FindField(QStringLiteral("ACT_HORA"));
        TField* esta = FindField(QStringLiteral("ACT_ESTA"));
        const auto assigned = [&](TField* f) { return f && pending_->assigned[f->Index]; };
        // An edit that changed no value of the row is no change to stamp.
        const bool dataChanged = std::any_of(fields_.begin(), fields_.end(), [&](const auto& f) {
            return !f->Calculated() && f.get() != user && f.get() != hora && f.get() != esta && changedSinceEdit(*f);
        });
        const auto stamp = [&](TField* f, const QVariant& v, bool onlyIfNull) {
            if (f && (!onlyIfNull || isNull(row.values[f->Index])))
                row.values[f->Index] = toFieldType(*f, v);
        };
        if (inserting) {
            // New rows: whatever the code left empty.
            stamp(user, Ugnnorma::gStCodiUsua, true);
            stamp(hora, Now(), true);
            stamp(esta, QStringLiteral("A"), true);
        } else if (row.fromServer && dataChanged && !assigned(user) && !assigned(hora) && !assigned(esta)) {
            // A change to a stored row that set no audit column of its own.
            stamp(user, Ugnnorma::gStCodiUsua, false);
            stamp(hora, Now(), false);
            stamp(esta, QStringLiteral("M"), false);
        }
    }

    UpdateRequest request;
    request.kind = inserting ? UpdateRequest::Kind::Insert : UpdateRequest::Kind::Update;
    request.provider = ProviderName;
    request.mainTable = SMainTable;
    for (const auto& f : fields_) {
        const int column = rawIndex(f->FieldName);
        const QVariant old = column >= 0 && column < row.raw.size() ? row.raw[column] : QVariant();
        if (f->Calculated()) {
            // A calculated key column only locates the row it was fetched with.
            if (f->ProviderFlags.inKey && !inserting && column >= 0)
                request.columns.push_back(UpdateColumn{f->FieldName, f->DataType, {}, old, false, true, false});
            continue;
        }
        const QVariant& now = row.values[f->Index];
        const bool changed = inserting ? !isNull(now) : changedSinceEdit(*f);
        request.columns.push_back(UpdateColumn{f->FieldName, f->DataType, now, old, changed,
                                               f->ProviderFlags.inKey, f->ProviderFlags.inWhere});
    }

    const bool anyChange = std::any_of(request.columns.begin(), request.columns.end(),
                                       [](const UpdateColumn& c) { return c.modified; });
    if (inserting || anyChange) {
        if (!RemoteServer)
            throw EDatabaseError(QStringLiteral("%1: falta la conexión con el servidor (RemoteServer)").arg(name_));
        RemoteServer->AppServer().ApplyUpdate(request);
    }

    // The stored values are now what the next change is checked against.
    for (const UpdateColumn& c : request.columns)
        if (inserting || c.modified)
            if (const int column = rawIndex(c.name); column >= 0 && column < row.raw.size())
                row.raw[column] = c.newValue;
    row.calculated = false;
    pending_.reset();
    state_ = TDataSetState::dsBrowse;
    emit rowChanged(current_);
    emit stateChanged();
    if (AfterPost)
        AfterPost(*this);
}

void SClientDataSet::Cancel()
{
    if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert)
        return;
    const bool inserting = pending_->inserting;
    if (inserting) {
        rows_.erase(rows_.begin() + current_);
        current_ = rows_.empty() ? -1 : std::min(current_, RecordCount() - 1);
    } else {
        rows_[static_cast<size_t>(current_)] = pending_->before;
    }
    pending_.reset();
    state_ = TDataSetState::dsBrowse;
    if (inserting)
        emit layoutReset();
    else
        emit rowChanged(current_);
    emit stateChanged();
    if (inserting && current_ >= 0)
        scrolled();
}

} // namespace rid
