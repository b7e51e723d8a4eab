/*
 * Keeps a single record of the action under way, which the outermost UserAction object opens and
 * clears. Window hands out the deadline fixed by the first caller, and Spend expires it for the
 * rest of the action. With no action open, nothing is recorded.
 */
#include "UserAction.h"

#include <array>

namespace rid {

namespace {

// The user-interface thread's only: the module runs on it alone.
struct Current {
    quint64 id = 0;
    std::array<QDeadlineTimer, static_cast<size_t>(UserAction::Wait::Count)> windows{};
    std::array<bool, static_cast<size_t>(UserAction::Wait::Count)> started{};
};

Current& current()
{
    static Current c;
    return c;
}

quint64 lastId = 0;

size_t slot(UserAction::Wait wait) { return static_cast<size_t>(wait); }

} // namespace

UserAction::UserAction() : outer_(current().id == 0)
{
    if (outer_) {
        current() = {};
        current().id = ++lastId;
    }
}

UserAction::~UserAction()
{
    if (outer_)
        current() = {};
}

quint64 UserAction::CurrentId() { return current().id; }

QDeadlineTimer UserAction::Window(Wait wait, qint64 ms)
{
    Current& c = current();
    if (c.id == 0)
        return QDeadlineTimer(ms);
    // The first caller's ms wins: after Window(wait, 5000), a later call with 9000 still gets the
    // first deadline.
    if (!c.started[slot(wait)]) {
        c.windows[slot(wait)] = QDeadlineTimer(ms);
        c.started[slot(wait)] = true;
    }
    return c.windows[slot(wait)];
}

void UserAction::Spend(Wait wait)
{
    Current& c = current();
    if (c.id == 0)
        return;
    c.windows[slot(wait)] = QDeadlineTimer(0);
    // Marked as started too, or the next Window call would set a fresh deadline over the expired
    // one.
    c.started[slot(wait)] = true;
}

bool UserAction::Spent(Wait wait)
{
    const Current& c = current();
    return c.id != 0 && c.started[slot(wait)] && c.windows[slot(wait)].hasExpired();
}

} // namespace rid
