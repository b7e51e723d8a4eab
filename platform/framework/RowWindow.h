#pragma once
// The rows a dataset over a long list holds: one run of consecutive rows at
// a known position of the list, replaced as the views and the moves need
// others. Whatever the list's length and however far it was scrolled, no
// more than Size() rows are held. The dataset owns its window; ListReader
// reads the rows that fill it.
#include "ResultRows.h"

namespace rid {

class RowWindow {
public:
    // How the rows for a row outside the window are read: by the key of a
    // row the window holds (the anchor) while the row is near, from either
    // end of the list, or by position when it is far from all of them.
    struct Read {
        enum class From { Start, After, Before, End, Offset } from = From::Start;
        int anchor = -1;    // After, Before: the held row whose key bounds the read
        int offset = 0;     // Offset: the first row to read
    };

    explicit RowWindow(int size) : size_(size) {}

    int Size() const { return size_; }
    // Rows kept on either side of a row asked for, so that a screenful
    // straddling the window's edge does not read back and forth.
    int Margin() const { return size_ / 4; }
    int Start() const { return start_; }
    int End() const { return start_ + static_cast<int>(rows_.size()); }
    bool Contains(int row) const { return row >= start_ && row < End(); }
    bool IsEmpty() const { return rows_.isEmpty(); }
    const ResultRows& Rows() const { return rows_; }
    qsizetype Physical(int row) const { return row - start_; }

    void Place(int start, ResultRows&& rows)
    {
        start_ = start;
        rows_ = std::move(rows);
    }
    void Clear() { Place(0, ResultRows()); }
    // The same rows at another position (the list was counted again).
    void Shift(int delta) { start_ += delta; }

    // The read that brings `row` of a list of `count` rows into the window.
    Read PlanFor(int row, int count) const;
    // Where the `got` rows of a read begin in the list.
    int StartOf(const Read& read, int count, int got) const;

private:
    int size_;
    int start_ = 0;
    ResultRows rows_;
};

} // namespace rid
