#pragma once
// While the user-interface thread waits on a peer (the SMTP server, the
// integration server), the network layers beat now and then; a screen that
// shows a wait panel installs what keeps it painted (a repaint of the panel,
// never an event loop: nothing else may run meanwhile). Nothing is
// installed by default.
#include <functional>

namespace rid {

// Replaces the installed function; an empty one uninstalls.
void SetWaitHeartbeat(std::function<void()> beat);
// Calls the installed function, at most every 100 ms; swallows its errors.
void WaitHeartbeat() noexcept;

// Installs a function for as long as it lives.
class ScopedWaitHeartbeat {
public:
    explicit ScopedWaitHeartbeat(std::function<void()> beat) { SetWaitHeartbeat(std::move(beat)); }
    ~ScopedWaitHeartbeat() { SetWaitHeartbeat({}); }
    ScopedWaitHeartbeat(const ScopedWaitHeartbeat&) = delete;
    ScopedWaitHeartbeat& operator=(const ScopedWaitHeartbeat&) = delete;
};

} // namespace rid
