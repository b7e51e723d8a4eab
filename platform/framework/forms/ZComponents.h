#pragma once
// Frame components that the layouts place: the form's notes and the dataset
// change log.
#include "SClientDataSet.h"

#include <QPointer>
#include <QToolButton>

class QDialog;
class QPlainTextEdit;

namespace rid {

// The form's notes: a button that opens a notes window titled after the form.
// The notes live for the session.
class TZNotas : public QToolButton {
    Q_OBJECT
public:
    explicit TZNotas(QWidget* parent = nullptr);

    QString TituloForma;
    QString Notas() const;

private:
    void openNotes();

    QDialog* window_ = nullptr;
    QPlainTextEdit* text_ = nullptr;
};

// Change log of a dataset, placed by the layouts; the module never calls it.
class TZDatasetLog : public QObject {
    Q_OBJECT
public:
    explicit TZDatasetLog(QObject* parent = nullptr) : QObject(parent) {}
    QPointer<SClientDataSet> DataSet;
    bool Active = false;
};

} // namespace rid
