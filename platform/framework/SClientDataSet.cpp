#include "SClientDataSet.h"

#include "Exceptions.h"
#include "QbeStatement.h"
#include "SDCOMConnection.h"
#include "SqlText.h"

#include <algorithm>

namespace rid {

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
    // The server's own reader of :NAME parameters: one per distinct name, in
    // order, existing values kept by name.
    QVector<TParam> next;
    for (const QString& name : ToPositional(text).names) {
        const bool seen = std::any_of(next.begin(), next.end(),
                                      [&](const TParam& p) { return p.Name.compare(name, Qt::CaseInsensitive) == 0; });
        if (seen)
            continue;
        TParam p;
        p.Name = name;
        for (const TParam& old : params_)
            if (old.Name.compare(name, Qt::CaseInsensitive) == 0)
                p = old;
        next.push_back(p);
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

void SClientDataSet::Open()
{
    if (Active())
        return;
    if (!RemoteServer)
        throw EDatabaseError(QStringLiteral("%1: falta la conexión con el servidor (RemoteServer)").arg(name_));

    QVector<ProviderParam> params;
    for (const TParam& p : params_)
        params.push_back(ProviderParam{p.Name, p.DataType, p.IsNull() ? QVariant() : p.Value});

    const QString command = QbeStatement(*this, CommandText(), qbe_, params);

    ProviderResult result = RemoteServer->AppServer().Fetch(ProviderName, command, params);

    const bool dynamic = fields_.empty() || dynamicFields_;
    if (dynamic) {
        fields_.clear();
        dynamicFields_ = true;
        for (int c = 0; c < result.columns.size(); ++c) {
            TFieldType t = TFieldType::ftString;
            for (qsizetype r = 0; r < result.rows.size(); ++r) {
                const ResultRows::Kind kind = result.rows.KindAt(r, c);
                if (kind == ResultRows::Kind::Null)
                    continue;
                switch (kind) {
                case ResultRows::Kind::Integer: t = TFieldType::ftInteger; break;
                case ResultRows::Kind::Float: t = TFieldType::ftFloat; break;
                case ResultRows::Kind::DateTime: t = TFieldType::ftDateTime; break;
                case ResultRows::Kind::Blob: t = TFieldType::ftBlob; break;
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

    fetched_ = std::move(result.rows);
    loaded_.clear();
    appended_.clear();
    state_ = TDataSetState::dsBrowse;
    current_ = IsEmpty() ? -1 : 0;
    bof_ = true;
    eof_ = IsEmpty();
    emit layoutReset();
    emit stateChanged();
    if (AfterOpen)
        AfterOpen(*this);
    if (!IsEmpty())
        scrolled();
}

void SClientDataSet::Close()
{
    if (!Active())
        return;
    pending_.reset();
    fetched_ = ResultRows();
    loaded_.clear();
    appended_.clear();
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
    if (!IsEmpty()) {
        current_ = std::clamp(keep, 0, RecordCount() - 1);
        scrolled();
    }
}

bool SClientDataSet::IsEmpty() const { return RecordCount() == 0; }

int SClientDataSet::RecordCount() const { return static_cast<int>(fetched_.size() + qsizetype(appended_.size())); }

int SClientDataSet::RecNo() const { return current_; }

void SClientDataSet::SetRecNo(int row)
{
    bof_ = eof_ = IsEmpty();
    if (!Active() || IsEmpty())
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

bool SClientDataSet::Bof() const { return bof_ || IsEmpty(); }
bool SClientDataSet::Eof() const { return eof_ || IsEmpty(); }

void SClientDataSet::scrolled()
{
    emit currentChanged();
    if (AfterScroll)
        AfterScroll(*this);
}

} // namespace rid
