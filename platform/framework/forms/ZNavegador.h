#pragma once
// Navigator over a data source's dataset: move, edit, post, cancel, insert,
// refresh. Each button is enabled only where the dataset's state allows it.
#include "DataSource.h"

#include <QPointer>
#include <QToolButton>
#include <QWidget>
#include <initializer_list>
#include <map>

namespace rid {

enum class TNavigateBtn { nbFirst, nbPrior, nbNext, nbLast, nbInsert, nbDelete, nbEdit, nbPost, nbCancel, nbRefresh };

class TZNavegador : public QWidget {
    Q_OBJECT
public:
    explicit TZNavegador(QWidget* parent = nullptr);

    void SetDataSource(TDataSource* source);
    TDataSource* DataSource() const { return source_; }
    void SetVisibleButtons(std::initializer_list<TNavigateBtn> buttons);
    QToolButton* Button(TNavigateBtn button) const { return buttons_.at(button); }

    // What a click on the button does (guarded by the caller's event dispatch).
    void BtnClick(TNavigateBtn button);

private:
    void bindDataSet();
    void updateButtons();

    QPointer<TDataSource> source_;
    std::map<TNavigateBtn, QToolButton*> buttons_;
    QVector<QMetaObject::Connection> links_;
};

} // namespace rid
