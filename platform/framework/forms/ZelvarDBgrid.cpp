#include "ZelvarDBgrid.h"

#include "Application.h"
#include "FieldText.h"

#include <QDateTime>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>

#include <algorithm>

namespace rid {

namespace {

// Cell editor as the edits of the detail page behave: the text reaches the
// record as it is typed once it converts for the field, so the record is in
// edit (and the navigator can post it) while the cell is still open.
class TGridDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const override
    {
        auto* editor = new QLineEdit(parent);
        editor->setFrame(false);
        const auto* model = qobject_cast<const TDataSetModel*>(index.model());
        const TField* field = model ? model->FieldOf(index.column()) : nullptr;
        if (field && IsTextField(field->DataType) && field->DataType != TFieldType::ftMemo && field->Size > 0)
            editor->setMaxLength(field->Size);
        connect(editor, &QLineEdit::textEdited, this, [this, editor, model, column = index.column()](const QString& text) {
            const TField* f = model->FieldOf(column);
            if (f && TryFieldValueFromText(*f, text))
                emit const_cast<TGridDelegate*>(this)->commitData(editor);
        });
        return editor;
    }

    void setEditorData(QWidget* editor, const QModelIndex& index) const override
    {
        auto* e = static_cast<QLineEdit*>(editor);
        // The record changing under an open cell must not undo what is being typed.
        if (!e->isModified())
            e->setText(index.data(Qt::EditRole).toString());
    }

    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override
    {
        auto* e = static_cast<QLineEdit*>(editor);
        if (e->isModified())
            model->setData(index, e->text(), Qt::EditRole);
    }
};

// Row headers drawn by the style with the header's one palette, the row's
// tint laid over them (multiplied, so the number and marks stay legible).
class TTintedHeader : public QHeaderView {
public:
    using QHeaderView::QHeaderView;

protected:
    // The header's width is measured on sections far from the view too (the
    // first and last hundred): those are sized as the first shown one with
    // their own number, so measuring reads no rows the list does not hold.
    QSize sectionSizeFromContents(int logicalIndex) const override
    {
        if (orientation() != Qt::Vertical || count() == 0)
            return QHeaderView::sectionSizeFromContents(logicalIndex);
        const int first = std::max(0, logicalIndexAt(0));
        const int last = logicalIndexAt(viewport()->height() - 1);
        if (logicalIndex >= first && (last < 0 || logicalIndex <= last))
            return QHeaderView::sectionSizeFromContents(logicalIndex);
        QSize size = QHeaderView::sectionSizeFromContents(first);
        const QFontMetrics metrics(font());
        size.rwidth() += metrics.horizontalAdvance(QString::number(logicalIndex + 1))
                         - metrics.horizontalAdvance(QString::number(first + 1));
        return size;
    }

    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override
    {
        QHeaderView::paintSection(painter, rect, logicalIndex);
        const QVariant tint = model() ? model()->headerData(logicalIndex, orientation(), TDataSetModel::HeaderTintRole)
                                      : QVariant();
        if (!tint.canConvert<QColor>())
            return;
        painter->save();
        painter->setCompositionMode(QPainter::CompositionMode_Multiply);
        painter->fillRect(rect, tint.value<QColor>());
        painter->restore();
    }
};

} // namespace

TZelvarDBgrid::TZelvarDBgrid(QWidget* parent) : QTableView(parent), model_(new TDataSetModel(this))
{
    setVerticalHeader(new TTintedHeader(Qt::Vertical, this));
    setModel(model_);
    setItemDelegate(new TGridDelegate(this));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // A double click opens the detail page; a cell is edited by typing or F2.
    setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    horizontalHeader()->setHighlightSections(false);
    // Tab leaves the grid for the next control; the arrows move in it.
    setTabKeyNavigation(false);

    connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                if (!following_ && current.isValid())
                    rowSelected(current.row());
            });
    connect(model_, &QAbstractItemModel::modelAboutToBeReset, this, &TZelvarDBgrid::noteCurrentTop);
    connect(model_, &QAbstractItemModel::modelReset, this, &TZelvarDBgrid::followDataSet);
    // Rows coming in above keep the current one where it stands.
    connect(model_, &QAbstractItemModel::rowsAboutToBeInserted, this, &TZelvarDBgrid::noteCurrentTop);
    connect(model_, &QAbstractItemModel::rowsInserted, this, [this] {
        if (currentTop_ && currentIndex().isValid())
            keepCurrentAt(currentIndex().row(), *currentTop_);
        currentTop_.reset();
    });
    connect(model_, &QAbstractItemModel::modelReset, this, &TZelvarDBgrid::sayWhenEmpty);
    connect(model_, &QAbstractItemModel::layoutChanged, this, &TZelvarDBgrid::sayWhenEmpty);
    connect(model_, &QAbstractItemModel::rowsInserted, this, &TZelvarDBgrid::sayWhenEmpty);
    connect(model_, &QAbstractItemModel::rowsRemoved, this, &TZelvarDBgrid::sayWhenEmpty);
    connect(this, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        if (index.isValid())
            emit rowActivated(index.row());
    });
}

void TZelvarDBgrid::SetDataSource(TDataSource* source)
{
    if (source_)
        disconnect(source_, nullptr, this, nullptr);
    source_ = source;
    if (source_)
        connect(source_, &TDataSource::dataSetChanged, this, &TZelvarDBgrid::bindDataSet);
    bindDataSet();
}

void TZelvarDBgrid::AddColumn(const QString& fieldName, bool readOnly) { AddColumns({{fieldName, readOnly}}); }

void TZelvarDBgrid::AddColumns(const QVector<TColumnSpec>& columns)
{
    model_->AddColumns(columns);
    fitColumns();
}

void TZelvarDBgrid::fitColumns()
{
    // Widths from the title and the field's size: fitting to the contents
    // would compute the calculated fields of every row.
    const QFontMetrics fm = fontMetrics();
    const int charWidth = fm.horizontalAdvance(QLatin1Char('0'));
    for (int c = 0; c < model_->ColumnCount(); ++c) {
        const QString title = model_->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
        int chars = 10;
        int sample = 0;
        if (const TField* f = model_->FieldOf(c)) {
            // A date is as wide as its format makes it (with the time, when it has one).
            if (f->DataType == TFieldType::ftDateTime)
                sample = fm.horizontalAdvance(FieldDisplayText(*f, QDateTime(QDate(2000, 12, 28), QTime(23, 58, 58))));
            else if (f->Size > 0)
                chars = std::min(f->Size, 40);
        }
        setColumnWidth(c, std::max({fm.horizontalAdvance(title), chars * charWidth, sample}) + 16);
    }
}

void TZelvarDBgrid::bindDataSet()
{
    disconnect(currentLink_);
    SClientDataSet* ds = source_ ? source_->DataSet() : nullptr;
    if (ds)
        currentLink_ = connect(ds, &SClientDataSet::currentChanged, this, &TZelvarDBgrid::followDataSet);
    model_->SetDataSet(ds);
    fitColumns();
}

void TZelvarDBgrid::followDataSet()
{
    // A grid out of sight follows its dataset when it is shown: moving its
    // current cell meanwhile would tell a screen reader of a page it cannot see.
    if (!isVisible()) {
        currentTop_.reset();
        return;
    }
    SClientDataSet* ds = model_->DataSet();
    const int row = ds && ds->Active() ? ds->RecNo() : -1;
    following_ = true;
    if (row >= 0 && row < model_->rowCount()) {
        const int column = std::max(0, currentIndex().column());
        selectionModel()->setCurrentIndex(model_->index(row, column),
                                          QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        if (currentTop_)
            keepCurrentAt(row, *currentTop_);
        else
            scrollTo(model_->index(row, column));
    } else {
        selectionModel()->clearSelection();
    }
    currentTop_.reset();
    following_ = false;
}

void TZelvarDBgrid::noteCurrentTop()
{
    const QRect shown = visualRect(currentIndex());
    currentTop_.reset();
    if (currentIndex().isValid() && shown.intersects(viewport()->rect()))
        currentTop_ = shown.top();
}

void TZelvarDBgrid::keepCurrentAt(int row, int top)
{
    executeDelayedItemsLayout();
    QScrollBar* bar = verticalScrollBar();
    if (verticalScrollMode() == ScrollPerPixel)
        bar->setValue(verticalHeader()->sectionPosition(row) - top);
    else
        bar->setValue(row - top / std::max(1, rowHeight(row)));
}

void TZelvarDBgrid::rowSelected(int row)
{
    SClientDataSet* ds = model_->DataSet();
    if (!ds || !ds->Active() || ds->RecNo() == row)
        return;
    const bool moved = Application().Guard([&] { ds->SetRecNo(row); });
    // The dataset stayed where it was (an event refused the move): show that.
    if (!moved || ds->RecNo() != row)
        QMetaObject::invokeMethod(this, &TZelvarDBgrid::followDataSet, Qt::QueuedConnection);
}

void TZelvarDBgrid::showEvent(QShowEvent* event)
{
    QTableView::showEvent(event);
    followDataSet();
}

void TZelvarDBgrid::SetTextoVacio(const QString& texto)
{
    textoVacio_ = texto;
    sayWhenEmpty();
}

void TZelvarDBgrid::sayWhenEmpty()
{
    // A screen reader hears it as the grid's description.
    const QString said = model_->rowCount() == 0 ? textoVacio_ : QString();
    if (accessibleDescription() != said)
        setAccessibleDescription(said);
    viewport()->update();
}

void TZelvarDBgrid::paintEvent(QPaintEvent* event)
{
    QTableView::paintEvent(event);
    if (textoVacio_.isEmpty() || model_->rowCount() > 0)
        return;
    QPainter painter(viewport());
    painter.setPen(palette().color(QPalette::PlaceholderText));
    painter.drawText(viewport()->rect().adjusted(8, 8, -8, -8), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap,
                     textoVacio_);
}

void TZelvarDBgrid::keyPressEvent(QKeyEvent* event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && state() != EditingState &&
        currentIndex().isValid()) {
        emit rowActivated(currentIndex().row());
        event->accept();
        return;
    }
    // Ctrl+End reaches the list's true last row, also while its length is still being counted.
    SClientDataSet* ds = model_->DataSet();
    // Up on the first row shown asks the dataset for the one before it: rows
    // read around a record far down start there until the count numbers them.
    if (event->key() == Qt::Key_Up && event->modifiers() == Qt::NoModifier && state() != EditingState && ds &&
        ds->Active() && currentIndex().row() == 0 && ds->RecNo() == 0) {
        Application().Guard([ds] { ds->Prior(); });
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_End && (event->modifiers() & Qt::ControlModifier) && state() != EditingState && ds &&
        ds->Active()) {
        Application().Guard([ds] { ds->Last(); });
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

} // namespace rid
