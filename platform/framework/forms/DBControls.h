#pragma once
// Data-aware controls: each names a data source and a field, shows the
// current record's value and passes what the user enters back to the record.
#include "DataSource.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStringList>

namespace rid {

// Single-line edit. Text reaches the record as it is typed once it converts
// for the field (a half-typed date waits until the user leaves the control).
class TDBEdit : public QLineEdit, public TDBFieldControl {
    Q_OBJECT
public:
    explicit TDBEdit(QWidget* parent = nullptr);

    // By default the text is limited to the field's size; off for no limit.
    void SetLimitToFieldSize(bool on) { limitToField_ = on; }

    void ShowValue(const QVariant& raw, const QString& displayText, const QString& editText) override;
    QVariant EnteredValue() const override { return text(); }
    bool EntersText() const override { return true; }
    bool CanWrite() const override { return isEnabled() && !isReadOnly(); }
    void FieldBound(const TField* field) override;

protected:
    void focusOutEvent(QFocusEvent* event) override;

private:
    bool limitToField_ = true;
    int fieldSize_ = 0;   // text length the field holds; 0 for no limit
};

// Multi-line text; every change reaches the record at once.
class TDBMemo : public QPlainTextEdit, public TDBFieldControl {
    Q_OBJECT
public:
    explicit TDBMemo(QWidget* parent = nullptr);

    void ShowValue(const QVariant& raw, const QString& displayText, const QString& editText) override;
    QVariant EnteredValue() const override { return toPlainText(); }
    bool EntersText() const override { return true; }
    bool CanWrite() const override { return isEnabled() && !isReadOnly(); }

private:
    bool showing_ = false;
};

// Radio buttons for the codes of a field. The mapper's own binding writes a
// widget property; a group shows a code as the button it stands for, so the
// control maps between captions and stored values itself.
class TDBRadioGroup : public QGroupBox, public TDBFieldControl {
    Q_OBJECT
public:
    explicit TDBRadioGroup(QWidget* parent = nullptr);

    void SetItems(const QStringList& captions);
    const QStringList& Items() const { return items_; }
    // Stored values, one per item; without them the caption is stored.
    void SetValues(const QStringList& values);
    const QStringList& Values() const { return values_; }
    void SetColumns(int columns);
    int Columns() const { return columns_; }
    bool ReadOnly = false;

    // Selected item, -1 when the field's value is none of the values.
    int ItemIndex() const;
    void SetItemIndex(int index);
    // Caption of the selected item; raises EListError when none is selected.
    QString SelectedCaption() const;

    void ShowValue(const QVariant& raw, const QString& displayText, const QString& editText) override;
    QVariant EnteredValue() const override;
    bool CanWrite() const override { return isEnabled() && !ReadOnly; }

private:
    void rebuild();
    QString valueOf(int index) const;

    QStringList items_, values_;
    int columns_ = 1;
    QButtonGroup* group_;
};

// Check box over a field with a stored value for each state.
class TDBCheckBox : public QCheckBox, public TDBFieldControl {
    Q_OBJECT
public:
    explicit TDBCheckBox(QWidget* parent = nullptr);

    QString ValueChecked = QStringLiteral("True");
    QString ValueUnchecked = QStringLiteral("False");
    bool ReadOnly = false;

    void ShowValue(const QVariant& raw, const QString& displayText, const QString& editText) override;
    QVariant EnteredValue() const override { return isChecked() ? ValueChecked : ValueUnchecked; }
    bool CanWrite() const override { return isEnabled() && !ReadOnly; }
};

// Read-only text of a field (the audit strip's time and operation).
class TDBText : public QLabel, public TDBFieldControl {
    Q_OBJECT
public:
    explicit TDBText(QWidget* parent = nullptr);

    void ShowValue(const QVariant& raw, const QString& displayText, const QString& editText) override;
    QVariant EnteredValue() const override { return {}; }
    bool CanWrite() const override { return false; }
};

} // namespace rid
