#pragma once
// The data source of a form's data-aware controls. It holds a model of the
// dataset's fields and a QDataWidgetMapper that shows the current record in
// every bound control and follows each move; what the user types reaches the
// record through the same model.
#include "DataSetModel.h"
#include "SClientDataSet.h"

#include <QDataWidgetMapper>
#include <QObject>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QVector>

namespace rid {

class TDataSource;

// What every data-aware control shares: the data source and field it names,
// and whether the user has typed something the record does not hold yet.
class TDBFieldControl {
public:
    virtual ~TDBFieldControl();

    void SetDataSource(TDataSource* source);
    TDataSource* DataSource() const { return source_; }
    void SetDataField(const QString& fieldName);
    const QString& DataField() const { return fieldName_; }
    // The bound field of the current dataset, or null.
    TField* Field() const;

    // Shows the field's value; raw is null when there is no current record.
    virtual void ShowValue(const QVariant& raw, const QString& displayText, const QString& editText) = 0;
    // What the user entered, for the record.
    virtual QVariant EnteredValue() const = 0;
    // True when EnteredValue is typed text to convert for the field's type.
    virtual bool EntersText() const { return true; }
    // Read-only or disabled controls never write.
    virtual bool CanWrite() const;
    // The field became bound (or null): controls may adapt (e.g. length limit).
    virtual void FieldBound(const TField*) {}

    bool Dirty() const { return dirty_; }
    QWidget* Widget() const { return self_; }

protected:
    explicit TDBFieldControl(QWidget* self) : self_(self) {}
    // The user changed the control: puts a browsing dataset into edit and,
    // when commitNow, passes the value on at once (otherwise on leaving).
    void UserChanged(bool commitNow);

private:
    friend class TDataSource;
    QWidget* self_;
    QPointer<TDataSource> source_;
    QString fieldName_;
    bool dirty_ = false;
};

class TDataSource : public QObject {
    Q_OBJECT
public:
    explicit TDataSource(QObject* parent = nullptr);
    ~TDataSource() override;

    void SetDataSet(SClientDataSet* dataSet);
    SClientDataSet* DataSet() const { return dataSet_; }
    TDataSetModel* Model() const { return model_; }

    // Passes every value still pending in a control on to the record (the
    // navigator does this before Post). Raises a conversion error.
    void UpdateRecord();
    // True when the controls can change the record (an open, non-empty
    // dataset, or one inserting a row).
    bool CanModify() const;

    // Writes a value into a field of the current record, putting a browsing
    // dataset into edit (date buttons and controls use it). Raises.
    void WriteField(const QString& fieldName, const QVariant& value, bool asText);

signals:
    void dataSetChanged();

private:
    friend class TDBFieldControl;
    friend class TFieldDelegate;
    void attach(TDBFieldControl* control);
    void detach(TDBFieldControl* control);
    void remap();
    void showCurrent();
    void clearDirty();
    void userChanged(TDBFieldControl* control, bool commitNow);
    void write(TDBFieldControl* control);

    QPointer<SClientDataSet> dataSet_;
    TDataSetModel* model_;
    QDataWidgetMapper* mapper_;
    QVector<TDBFieldControl*> controls_;
    QVector<QMetaObject::Connection> links_;
};

// The mapper's delegate: puts values into the controls and, when the user
// leaves one, its pending value into the record.
class TFieldDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit TFieldDelegate(TDataSource* source) : QStyledItemDelegate(source), source_(source) {}
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;

private:
    TDataSource* source_;
};

} // namespace rid
