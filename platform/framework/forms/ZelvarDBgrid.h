#pragma once
// The list grid: one row per record of the data source's dataset, the columns
// added by the form. Selecting a row moves the dataset's current record;
// Enter or a double click on a row asks for the record's detail.
#include "DataSetModel.h"
#include "DataSource.h"

#include <QPointer>
#include <QTableView>
#include <optional>

namespace rid {

class TZelvarDBgrid : public QTableView {
    Q_OBJECT
public:
    explicit TZelvarDBgrid(QWidget* parent = nullptr);

    void SetDataSource(TDataSource* source);
    TDataSource* DataSource() const { return source_; }
    // Shows the field as the next column, titled by its display label.
    void AddColumn(const QString& fieldName, bool readOnly);
    // Several columns, in order: the grid is laid out once for all of them.
    void AddColumns(const QVector<TColumnSpec>& columns);
    TDataSetModel* Model() const { return model_; }
    // Said in the grid when it has no rows (an empty view is not a blank grid).
    void SetTextoVacio(const QString& texto);

signals:
    // Enter or a double click on a row (the master form opens the detail page).
    void rowActivated(int row);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void bindDataSet();
    void followDataSet();
    // The current row where it stood in the viewport before the rows were
    // numbered anew (a count landing, a refresh), so that it does not jump.
    void noteCurrentTop();
    void keepCurrentAt(int row, int top);
    void rowSelected(int row);
    void fitColumns();
    void sayWhenEmpty();

    QPointer<TDataSource> source_;
    TDataSetModel* model_;
    QMetaObject::Connection currentLink_;
    bool following_ = false;
    std::optional<int> currentTop_;   // the current row's top in the viewport, across a reset
    QString textoVacio_;
};

} // namespace rid
