/*
 * Reads and writes one field of the dataset's active row: the row being calculated during
 * dsCalcFields, the current one otherwise. The typed getters start from Value, which turns any
 * null form into an invalid QVariant, and the typed setters end in SetValue, which checks the
 * state, converts and stores.
 */
#include "SClientDataSet.h"

#include "Exceptions.h"
#include "FieldText.h"
#include "FieldValues.h"
#include "SysUtils.h"

#include <cmath>

namespace rid {

namespace {

QString fieldLabel(const TField& f) { return f.DisplayLabel.isEmpty() ? f.FieldName : f.DisplayLabel; }

} // namespace

bool TField::IsNull() const { return IsNullValue(dataSet_->activeValueConst(Index)); }

QVariant TField::Value() const
{
    const QVariant v = dataSet_->activeValueConst(Index);
    return IsNullValue(v) ? QVariant() : v;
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
    // Rounds halves away from zero instead of truncating: 2.5 gives 3 and -2.5 gives -3.
    return static_cast<int>(std::llround(v.toDouble()));
}

double TField::AsFloat() const
{
    const QVariant v = Value();
    if (!v.isValid())
        return 0;
    if (v.metaType().id() == QMetaType::QString) {
        bool ok = false;
        // The whole trimmed text must parse with a decimal point: " 12.5 " gives 12.5, while
        // "12,5" raises.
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
    return ParseValueDateTime(v.toString());
}

QByteArray TField::AsBytes() const { return Value().toByteArray(); }

QString TField::DisplayText() const { return FieldDisplayText(*this, Value()); }

void TField::SetValue(const QVariant& v)
{
    SClientDataSet& ds = *dataSet_;
    const TDataSetState st = ds.state_;
    // During dsCalcFields only calculated fields take values, even ReadOnly ones; other fields
    // raise the not-editing error.
    const bool calcWrite = st == TDataSetState::dsCalcFields && Calculated();
    if (!calcWrite && st != TDataSetState::dsEdit && st != TDataSetState::dsInsert)
        throw EDatabaseError(ds.notEditingMessage());
    if (ReadOnly && !calcWrite)
        throw EDatabaseError(QStringLiteral("El campo '%1' no se puede modificar").arg(fieldLabel(*this)));
    QVariant converted = ToFieldValue(*this, v);
    // Longer text is cut without an error: with Size 3, "ABCD" becomes "ABC". Memos and fields
    // with Size 0 stay whole.
    if (IsTextField(DataType) && Size > 0 && converted.isValid() && DataType != TFieldType::ftMemo)
        converted = converted.toString().left(Size);
    ds.activeValue(Index) = converted;
    if (!calcWrite) {
        // Needs pending_ to exist already. Calculated writes skip this, so they neither count as
        // assigned nor signal a row change.
        ds.pending_->assigned[Index] = true;
        emit ds.rowChanged(ds.current_);
    }
}

void TField::SetAsString(const QString& v) { SetValue(v); }
void TField::SetAsInteger(int v) { SetValue(v); }
void TField::SetAsFloat(double v) { SetValue(v); }
// An invalid date is stored as null.
void TField::SetAsDateTime(const QDateTime& v) { SetValue(v.isValid() ? QVariant(v) : QVariant()); }
void TField::Clear() { SetValue(QVariant()); }

} // namespace rid
