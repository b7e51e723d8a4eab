/*
 * Chooses how to read the rows around one outside the window, then works out where they begin in
 * the list. PlanFor's result goes to StartOf along with the number of rows the read returned.
 */
#include "RowWindow.h"

#include <algorithm>

namespace rid {

RowWindow::Read RowWindow::PlanFor(int row, int count) const
{
    using From = Read::From;
    // With size 200 and rows 0 to 199 held, row 200 gives anchor 150, so the read starts at 151
    // and keeps 49 rows before it.
    if (!IsEmpty() && row >= End() && row < End() + size_)
        return Read{From::After, std::clamp(row - Margin(), start_, End() - 1), 0};
    if (!IsEmpty() && row < start_ && row >= start_ - size_)
        return Read{From::Before, std::clamp(row + Margin() + 1, start_, End() - 1), 0};
    if (row < size_)
        return Read{From::Start, -1, 0};
    if (row >= count - size_)
        return Read{From::End, -1, 0};
    return Read{From::Offset, -1, std::clamp(row - Margin(), 0, std::max(0, count - size_))};
}

int RowWindow::StartOf(const Read& read, int count, int got) const
{
    switch (read.from) {
    case Read::From::Start: return 0;
    case Read::From::After: return read.anchor + 1;
    // The read ends just below its anchor: anchor 450 with 200 rows starts at 250.
    case Read::From::Before: return read.anchor - got;
    case Read::From::End: return std::max(0, count - got);
    case Read::From::Offset: return read.offset;
    }
    return 0;
}

} // namespace rid
