/*
 * Keeps a two-column table of fields and typed values, and turns its filled rows into query
 * conditions for the dataset. refreshFields rebuilds the rows from the fields that CamposOfrecidos
 * lets through; it runs when the dataset, its layout or the fixed conditions change, when the
 * panel is shown and before a query. Consultar joins the fixed conditions with those from
 * Condiciones, hands them to the dataset and reopens it. Limpiar empties the values and then takes
 * the same path.
 */
#include "ZSDBQbe.h"

#include "Application.h"
#include "Exceptions.h"
#include "FieldText.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace rid {

namespace {
// Item role holding the real field name, since the label cell may show the field's DisplayLabel
// instead. Lookups compare this role, not the visible text.
constexpr int kFieldNameRole = Qt::UserRole + 1;
}

TZSDBQbe::TZSDBQbe(QWidget* parent)
    : QWidget(parent), table_(new QTableWidget(0, 2, this)), consultar_(new QPushButton(QStringLiteral("Consultar"), this)),
      limpiar_(new QPushButton(QStringLiteral("Limpiar"), this))
{
    table_->setObjectName(QStringLiteral("TblQbe"));
    table_->setHorizontalHeaderLabels({QStringLiteral("Campo"), QStringLiteral("Valor")});
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->verticalHeader()->hide();
    table_->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    table_->setColumnWidth(0, 200);
    table_->setEditTriggers(QAbstractItemView::AllEditTriggers);
    consultar_->setObjectName(QStringLiteral("BtnConsultar"));
    limpiar_->setObjectName(QStringLiteral("BtnLimpiar"));

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(new QLabel(QStringLiteral("Escriba los valores a buscar; * reemplaza cualquier texto."), this), 1);
    buttons->addWidget(consultar_);
    buttons->addWidget(limpiar_);
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(2, 2, 2, 2);
    box->addWidget(table_);
    box->addLayout(buttons);

    connect(consultar_, &QPushButton::clicked, this, [this] { Application().Guard([this] { Consultar(); }); });
    connect(limpiar_, &QPushButton::clicked, this, [this] { Application().Guard([this] { Limpiar(); }); });
}

void TZSDBQbe::SetDataset(SClientDataSet* dataSet)
{
    if (dataSet_)
        disconnect(dataSet_, nullptr, this, nullptr);
    dataSet_ = dataSet;
    if (dataSet)
        // Datasets without persistent fields know their columns once open.
        connect(dataSet, &SClientDataSet::layoutReset, this, &TZSDBQbe::refreshFields);
    refreshFields();
}

void TZSDBQbe::SetCondicionesFijas(const QVector<TQbeCondition>& conditions)
{
    fixed_ = conditions;
    // Runs after fixed_ is stored, because the list of offered fields depends on it.
    refreshFields();
}

void TZSDBQbe::showEvent(QShowEvent* event)
{
    refreshFields();
    QWidget::showEvent(event);
}

QStringList TZSDBQbe::CamposOfrecidos() const
{
    QStringList names;
    if (!dataSet_)
        return names;
    for (int i = 0; i < dataSet_->FieldCount(); ++i) {
        const TField& f = dataSet_->Fields(i);
        // Calculated columns exist only on the client; large objects do not compare.
        if (f.Calculated() || f.DataType == TFieldType::ftBlob)
            continue;
        if (ExcluirCampos.contains(f.FieldName, Qt::CaseInsensitive))
            continue;
        // A column under a fixed condition gets no row, so a typed value cannot add a second
        // condition on it. With COD_EMPR fixed, the user neither sees nor changes that column
        // here.
        if (std::any_of(fixed_.begin(), fixed_.end(), [&](const TQbeCondition& c) {
                return c.column.compare(f.FieldName, Qt::CaseInsensitive) == 0;
            }))
            continue;
        names << f.FieldName;
    }
    return names;
}

void TZSDBQbe::refreshFields()
{
    const QStringList names = CamposOfrecidos();
    QStringList shown;
    for (int r = 0; r < table_->rowCount(); ++r)
        shown << table_->item(r, 0)->data(kFieldNameRole).toString();
    // The same names in the same order leave the table untouched. This keeps the items and their
    // typed text in place through the frequent calls from shows, layout resets and queries.
    if (shown == names)
        return;
    // Typed values are saved by field name, not by row. If a field moves from row 0 to row 2, its
    // text moves with it; a field no longer offered loses its text.
    QHash<QString, QString> typed;
    for (int r = 0; r < table_->rowCount(); ++r)
        typed.insert(shown[r], table_->item(r, 1)->text());
    table_->setRowCount(int(names.size()));
    for (int r = 0; r < names.size(); ++r) {
        const TField& f = dataSet_->FieldByName(names[r]);
        auto* label = new QTableWidgetItem(f.DisplayLabel.isEmpty() ? f.FieldName : f.DisplayLabel);
        label->setData(kFieldNameRole, f.FieldName);
        label->setFlags(Qt::ItemIsEnabled);
        table_->setItem(r, 0, label);
        table_->setItem(r, 1, new QTableWidgetItem(typed.value(names[r])));
    }
}

void TZSDBQbe::SetValor(const QString& fieldName, const QString& text)
{
    // Brings the rows in line with the dataset first, so a value can be set before the panel has
    // ever been shown. A field that is not offered ends in the exception below.
    refreshFields();
    for (int r = 0; r < table_->rowCount(); ++r)
        if (table_->item(r, 0)->data(kFieldNameRole).toString().compare(fieldName, Qt::CaseInsensitive) == 0) {
            table_->item(r, 1)->setText(text);
            return;
        }
    throw Exception(QStringLiteral("El campo %1 no está disponible para la consulta").arg(fieldName));
}

QString TZSDBQbe::Valor(const QString& fieldName) const
{
    for (int r = 0; r < table_->rowCount(); ++r)
        if (table_->item(r, 0)->data(kFieldNameRole).toString().compare(fieldName, Qt::CaseInsensitive) == 0)
            return table_->item(r, 1)->text();
    return {};
}

QVector<TQbeCondition> TZSDBQbe::Condiciones() const
{
    QVector<TQbeCondition> conditions;
    if (!dataSet_)
        return conditions;
    for (int r = 0; r < table_->rowCount(); ++r) {
        const QString typed = table_->item(r, 1)->text();
        // A row left empty or holding only spaces adds no condition, rather than a search for an
        // empty value.
        if (typed.trimmed().isEmpty())
            continue;
        const TField& f = dataSet_->FieldByName(table_->item(r, 0)->data(kFieldNameRole).toString());
        TQbeCondition c;
        c.column = f.FieldName;
        if (IsTextField(f.DataType)) {
            QString value = typed.trimmed();
            // For text fields a star makes the condition a pattern: " gar*ez " is trimmed to
            // "gar*ez", like becomes true and the value becomes "gar%ez". Without a star, like
            // takes false and the trimmed text is passed as it is.
            c.like = value.contains(u'*');
            if (c.like)
                value.replace(u'*', u'%');
            c.upperCase = SQLUpperCase;
            c.value = value;
        } else {
            c.value = FieldValueFromText(f, typed);
        }
        conditions << c;
    }
    return conditions;
}

void TZSDBQbe::Consultar()
{
    if (!dataSet_)
        return;
    // Checked before the conditions are replaced, so a refused query leaves the dataset and its
    // current conditions as they were.
    if (dataSet_->State() == TDataSetState::dsEdit || dataSet_->State() == TDataSetState::dsInsert)
        throw Exception(QStringLiteral("Grabe o cancele los cambios del registro antes de consultar."));
    refreshFields();
    dataSet_->SetQbeConditions(fixed_ + Condiciones());
    // The record shown stays current while it still qualifies.
    dataSet_->Reopen();
}

void TZSDBQbe::Limpiar()
{
    for (int r = 0; r < table_->rowCount(); ++r)
        table_->item(r, 1)->setText(QString());
    // The fixed conditions are not cleared, so the list goes back to the rows they allow.
    Consultar();
}

} // namespace rid
