#pragma once
// One action of the user (a press of a command) while it lives. The waits the
// module allows for a fault (reopening a lost database connection, another
// session's lock) are counted once for the whole action, whichever of its
// calls meet the fault: a press that makes ten server calls to a stopped
// server waits one reconnect window, not ten. Outside any action (a batch
// run, a single call), each call has its own.
#include <QDeadlineTimer>
#include <QtGlobal>

namespace rid {

class UserAction {
public:
    enum class Wait { Reconnect, Lock, Count };

    // Starts an action; inside one already under way (a command that runs
    // another), the outer one goes on.
    UserAction();
    ~UserAction();
    UserAction(const UserAction&) = delete;
    UserAction& operator=(const UserAction&) = delete;

    // The action under way: 0 outside any; a new number for each.
    static quint64 CurrentId();
    // When the wait ends: inside an action, the deadline set at the first
    // call of it (`ms` from then); outside, `ms` from now.
    static QDeadlineTimer Window(Wait wait, qint64 ms);
    // The wait was given up: the rest of the action does not wait again.
    static void Spend(Wait wait);
    static bool Spent(Wait wait);

private:
    bool outer_ = false;
};

} // namespace rid
