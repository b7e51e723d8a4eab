#pragma once
// Query by example over a list dataset: the user types a value for any of
// the offered columns and the list is reopened narrowed by them. Values go to
// the dataset as bound conditions around its statement, never as SQL text.
#include "SClientDataSet.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

class QTableWidget;
class QPushButton;

namespace rid {

class TZSDBQbe : public QWidget {
    Q_OBJECT
public:
    explicit TZSDBQbe(QWidget* parent = nullptr);

    int Tag = 0;
    bool PermiteFiltro = false;   // kept for the layouts; narrowing is always on the server
    bool SQLUpperCase = false;    // text compares in upper case
    QStringList ExcluirCampos;    // columns not offered

    void SetDataset(SClientDataSet* dataSet);
    SClientDataSet* Dataset() const { return dataSet_; }

    // Field names the user can give values for, in the dataset's order.
    QStringList CamposOfrecidos() const;
    void SetValor(const QString& fieldName, const QString& text);
    QString Valor(const QString& fieldName) const;

    // Conditions the frame always adds (the chosen company); their columns
    // are not offered.
    void SetCondicionesFijas(const QVector<TQbeCondition>& conditions);

    // The conditions the typed values stand for. Text matches whole, or as a
    // pattern where the user typed '*'; raises EConvertError for a value that
    // is no value of its column.
    QVector<TQbeCondition> Condiciones() const;
    // Reopens the list narrowed by the typed values.
    void Consultar();
    // Clears the values and shows the whole list again.
    void Limpiar();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refreshFields();

    QPointer<SClientDataSet> dataSet_;
    QVector<TQbeCondition> fixed_;
    QTableWidget* table_;
    QPushButton* consultar_;
    QPushButton* limpiar_;
};

} // namespace rid
