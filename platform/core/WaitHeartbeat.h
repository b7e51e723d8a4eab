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
const std::function<void()>& InstalledWaitHeartbeat();
// Calls the installed function, at most every 100 ms; swallows its errors.
void WaitHeartbeat() noexcept;

// A wait the user may end (a wait panel with "Cancelar"): asked by the
// panel, seen by the network layer at its next beat, which abandons what it
// was waiting for. Cleared when a heartbeat is installed.
void RequestWaitCancel();
bool WaitCancelRequested();

// Installs a function for as long as it lives; one installed already (an
// outer wait's) beats as well, and is back afterwards.
class ScopedWaitHeartbeat {
public:
    explicit ScopedWaitHeartbeat(std::function<void()> beat);
    ~ScopedWaitHeartbeat() { SetWaitHeartbeat(std::move(outer_)); }
    ScopedWaitHeartbeat(const ScopedWaitHeartbeat&) = delete;
    ScopedWaitHeartbeat& operator=(const ScopedWaitHeartbeat&) = delete;

private:
    std::function<void()> outer_;
};

} // namespace rid
