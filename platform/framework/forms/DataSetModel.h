#pragma once
// Table model over a client dataset: a row per record, a column per chosen
// field. Values are read with ValueAt, so calculated fields are computed only
// for the rows a view asks for; the current row in edit shows its edit buffer.
// Calculated and looked-up columns (fields without an origin in a layout that
// gives its main table's fields one) are never editable in a view.
#include "SClientDataSet.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QPointer>
#include <functional>
#include <optional>

namespace rid {

// How a view marks the rows whose marking field holds a value: a symbol in
// the row's header, a tooltip that says it in words (also what a screen
// reader reads for the row), and a tint of the row.
struct TRowMark {
    QString value;     // the field's stored value (compared trimmed)
    QString symbol;
    QString toolTip;
    QColor tint;       // invalid: the view's usual background
};

// A second, independent remark on a row (for example something owed on it):
// a symbol after the row's mark and a line of its own in the tooltip. An
// empty symbol: nothing to remark.
struct TRowNote {
    QString symbol;
    QString toolTip;
};
using TRowNoter = std::function<TRowNote(int row)>;

// A column a view shows: its field, and whether a view may edit it.
struct TColumnSpec {
    QString fieldName;
    bool readOnly = false;
};

class TDataSetModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // The raw field value (Display: formatted text, Edit: text to type over).
    static constexpr int RawValueRole = Qt::UserRole + 1;
    // A row header's tint. Not Qt::BackgroundRole: a header that gets a brush
    // of its own paints each section through a palette of its own, and the
    // style's pixmap cache keeps one more entry per section painted.
    static constexpr int HeaderTintRole = Qt::UserRole + 2;

    explicit TDataSetModel(QObject* parent = nullptr);

    void SetDataSet(SClientDataSet* dataSet);
    SClientDataSet* DataSet() const { return dataSet_; }

    // Without columns added, every field of the dataset is a column, in order.
    void AddColumn(const QString& fieldName, bool readOnly);
    // Several columns, in order, told to the views as one change.
    void AddColumns(const QVector<TColumnSpec>& columns);
    int ColumnCount() const { return int(columns_.size()); }
    // Column of a field, -1 when not shown.
    int ColumnOf(const QString& fieldName) const;
    TField* FieldOf(int column) const;

    // Marks each row by the value of a field that need not be a column (the
    // header of a row without a listed value shows its number). A value that
    // is none of the listed ones takes the mark of otherwise when it has a
    // symbol; "%1" in its tooltip stands for the value.
    void SetRowMarks(const QString& fieldName, const QVector<TRowMark>& marks, const TRowMark& otherwise = {});
    // Remarks asked of the noter for each row shown; RowNotesChanged repaints
    // them when what the noter knows has changed.
    void SetRowNotes(TRowNoter noter);
    void RowNotesChanged();

    // Writes a value into the record at row (moving there first and putting
    // the dataset into edit); raises the dataset's or the conversion's error.
    // asText: value is what the user typed and is converted for the field.
    void WriteValue(int row, int column, const QVariant& value, bool asText);

    // A row per record fetched; the rest is read as the view scrolls to the end.
    int rowCount(const QModelIndex& parent = {}) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // Errors go to the standard error display; returns false then.
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

private:
    struct Column {
        QString fieldName;
        bool readOnly = false;
        int fieldIndex = -1;
        bool stored = false;   // a field of the main table (not calculated, not looked up)
    };
    void reset();
    void resolveColumns();
    QVariant valueAt(int row, int fieldIndex) const;
    std::optional<TRowMark> markOf(int row) const;
    // What a row's marks say in words (its header's tooltip and accessible text).
    QString wordsOf(int row) const;
    TRowNote noteOf(int row) const;
    void rowRepaint(int row);
    void rowsFetched(int first, int last);
    void rowsInsertedAt(int first, int last);

    QPointer<SClientDataSet> dataSet_;
    QVector<Column> columns_;
    bool allFields_ = true;
    QString markField_;
    int markIndex_ = -1;
    QVector<TRowMark> marks_;
    TRowMark otherwise_;
    TRowNoter noter_;
    int rows_ = 0;   // row count as last told to the views
    QVector<QMetaObject::Connection> links_;
};

} // namespace rid
