#include "DBControls.h"

#include "Exceptions.h"
#include "FieldText.h"

#include <QFocusEvent>
#include <QGridLayout>
#include <QRadioButton>
#include <algorithm>

namespace rid {

// --- TDBEdit ---

TDBEdit::TDBEdit(QWidget* parent) : QLineEdit(parent), TDBFieldControl(this)
{
    connect(this, &QLineEdit::textEdited, this, [this](const QString& text) {
        const TField* f = Field();
        UserChanged(f && TryFieldValueFromText(*f, text).has_value());
    });
}

void TDBEdit::ShowValue(const QVariant&, const QString& displayText, const QString& editText)
{
    // What can be typed over shows the plain value; what only displays, the formatted one.
    const bool writable = CanWrite();
    const QString shown = writable ? editText : displayText;
    // Only what the user types is held to the field's size; a value shown
    // for reading is never cut.
    setMaxLength(writable && fieldSize_ > 0 ? std::max<int>(fieldSize_, int(shown.size())) : 32767);
    if (text() != shown)
        setText(shown);
    // The beginning of the value in sight, also when it is longer than the
    // control: the same value shown again may have the cursor at its end.
    if (!hasFocus())
        setCursorPosition(0);
}

void TDBEdit::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    // Tab selects the whole value and leaves the cursor at its end; a narrow
    // control would go on showing the end once left.
    if (event->reason() != Qt::PopupFocusReason)
        setCursorPosition(0);
}

void TDBEdit::FieldBound(const TField* field)
{
    if (!limitToField_) {
        fieldSize_ = 0;
        return;
    }
    const bool limited = field && IsTextField(field->DataType) && field->DataType != TFieldType::ftMemo && field->Size > 0;
    fieldSize_ = limited ? field->Size : 0;
}

// --- TDBMemo ---

TDBMemo::TDBMemo(QWidget* parent) : QPlainTextEdit(parent), TDBFieldControl(this)
{
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        if (!showing_)
            UserChanged(true);
    });
}

void TDBMemo::ShowValue(const QVariant&, const QString&, const QString& editText)
{
    if (toPlainText() == editText)
        return;
    showing_ = true;
    setPlainText(editText);
    showing_ = false;
}

// --- TDBRadioGroup ---

TDBRadioGroup::TDBRadioGroup(QWidget* parent) : QGroupBox(parent), TDBFieldControl(this), group_(new QButtonGroup(this))
{
    new QGridLayout(this);
    connect(group_, &QButtonGroup::idClicked, this, [this](int) { UserChanged(true); });
}

void TDBRadioGroup::SetItems(const QStringList& captions)
{
    items_ = captions;
    rebuild();
}

void TDBRadioGroup::SetValues(const QStringList& values) { values_ = values; }

void TDBRadioGroup::SetColumns(int columns)
{
    columns_ = std::max(1, columns);
    rebuild();
}

void TDBRadioGroup::rebuild()
{
    const int index = ItemIndex();
    for (QAbstractButton* b : group_->buttons()) {
        group_->removeButton(b);
        delete b;
    }
    auto* grid = static_cast<QGridLayout*>(layout());
    // Items run down each column first, as the platform's radio groups do.
    const int rows = int((items_.size() + columns_ - 1) / columns_);
    for (int i = 0; i < items_.size(); ++i) {
        auto* b = new QRadioButton(items_[i], this);
        b->setObjectName(QStringLiteral("%1_%2").arg(objectName()).arg(i));
        group_->addButton(b, i);
        grid->addWidget(b, rows ? i % rows : 0, rows ? i / rows : 0);
    }
    SetItemIndex(index < items_.size() ? index : -1);
}

int TDBRadioGroup::ItemIndex() const { return group_->checkedId(); }

void TDBRadioGroup::SetItemIndex(int index)
{
    if (QAbstractButton* b = group_->button(index)) {
        b->setChecked(true);
        return;
    }
    // An exclusive group keeps one button checked; let go of it to show none.
    if (QAbstractButton* checked = group_->checkedButton()) {
        group_->setExclusive(false);
        checked->setChecked(false);
        group_->setExclusive(true);
    }
}

QString TDBRadioGroup::SelectedCaption() const
{
    const int index = ItemIndex();
    if (index < 0 || index >= items_.size())
        throw EListError(QStringLiteral("List index out of bounds (%1)").arg(index));
    return items_[index];
}

QString TDBRadioGroup::valueOf(int index) const
{
    return index < values_.size() ? values_[index] : items_.value(index);
}

void TDBRadioGroup::ShowValue(const QVariant& raw, const QString&, const QString& editText)
{
    int found = -1;
    if (raw.isValid() && !raw.isNull()) {
        // Codes of fixed-width columns may come padded.
        const QString code = editText.trimmed();
        for (int i = 0; i < items_.size() && found < 0; ++i)
            if (valueOf(i) == code)
                found = i;
    }
    SetItemIndex(found);
}

QVariant TDBRadioGroup::EnteredValue() const
{
    const int index = ItemIndex();
    return index < 0 ? QVariant() : QVariant(valueOf(index));
}

// --- TDBCheckBox ---

TDBCheckBox::TDBCheckBox(QWidget* parent) : QCheckBox(parent), TDBFieldControl(this)
{
    connect(this, &QCheckBox::clicked, this, [this] { UserChanged(true); });
}

void TDBCheckBox::ShowValue(const QVariant&, const QString&, const QString& editText)
{
    setChecked(editText.trimmed().compare(ValueChecked, Qt::CaseInsensitive) == 0);
}

// --- TDBText ---

TDBText::TDBText(QWidget* parent) : QLabel(parent), TDBFieldControl(this) {}

void TDBText::ShowValue(const QVariant&, const QString& displayText, const QString&)
{
    setText(displayText);
}

} // namespace rid
