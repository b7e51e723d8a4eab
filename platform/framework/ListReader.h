#pragma once
// Reads a list by its key: the dataset's statement (with its conditions) as
// a sub-query ordered by the key fields, which must tell its rows apart and
// be indexed, so that each read is a seek on the index and costs the rows it
// returns, however far into the list they are. Counts come from the
// database too. The SQL is the same on both engines (row values, LIMIT and
// OFFSET); each engine's prepared statements run it.
#include "AppServer.h"

#include <QStringList>
#include <QVector>

namespace rid {

class ListReader {
public:
    enum class Seek {
        Start,      // from the first row
        After,      // rows after the key
        AtOrAfter,  // the key's row (when listed) and those after it
        Before,     // rows before the key, nearest last
        End,        // the last rows
        Offset,     // from a position
    };
    struct Key {
        QStringList columns;        // the list's order
        QVector<TFieldType> types;  // to bind the values with
        // Values of the leading columns that a condition of the list holds
        // every row at (the company): a seek from a key with those values
        // compares the other columns alone, which both engines read as a
        // range of the index after the equality (SQLite reads a row value
        // beside an equality on its first column as a filter of all the
        // company's rows).
        QVector<QVariant> fixed;
    };

    ListReader(AppServer& server, QString provider, QString command, QVector<ProviderParam> params, Key key);

    // Rows in the list's order (also for Before and End), `offset` rows on
    // from where the seek starts. Raises EDatabaseError.
    ProviderResult Read(Seek seek, const QVector<QVariant>& key, int offset, int rows) const;
    // Rows of the list after one key and before another (either bound may
    // be empty). With `atMost`, counted in the key's order and no further:
    // the engine walks the key's index over that range alone.
    int Count(const QVector<QVariant>& after = {}, const QVector<QVariant>& before = {}, int atMost = 0) const;
    // The key of the row `offset` rows on after a key (from the start when
    // empty); empty when the list ends before.
    QVector<QVariant> KeyAt(const QVector<QVariant>& after, int offset) const;
    // Whether key a comes before key b in the list's order (numbers by value, texts by their characters).
    static bool KeyBefore(const QVector<QVariant>& a, const QVector<QVariant>& b);
    // What the list is read with: equal for the same statement, parameters and conditions.
    QString Signature() const;

private:
    QString base() const;
    QString order(bool descending) const;
    QString compare(const char* op, const QVector<QVariant>& key, const QString& prefix,
                    QVector<ProviderParam>& params) const;
    QString bounds(const QVector<QVariant>& after, const QVector<QVariant>& before,
                   QVector<ProviderParam>& params) const;

    AppServer& server_;
    QString provider_;
    QString command_;
    QVector<ProviderParam> params_;
    Key key_;
};

} // namespace rid
