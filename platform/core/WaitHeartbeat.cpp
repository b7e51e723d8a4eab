/*
 * Holds one callback, which code waiting on a peer runs through WaitHeartbeat. A scoped install
 * chains the callback it finds and puts it back when destroyed. Each install also resets the time
 * limit and the cancel request.
 */
#include "WaitHeartbeat.h"

#include <QElapsedTimer>

namespace rid {

namespace {

// The user-interface thread's only: the module runs on it alone.
std::function<void()>& installed()
{
    static std::function<void()> beat;
    return beat;
}

QElapsedTimer& sinceLast()
{
    static QElapsedTimer timer;
    return timer;
}

bool cancelRequested = false;

} // namespace

void SetWaitHeartbeat(std::function<void()> beat)
{
    installed() = std::move(beat);
    sinceLast().invalidate();
    cancelRequested = false;
}

const std::function<void()>& InstalledWaitHeartbeat() { return installed(); }

void RequestWaitCancel() { cancelRequested = true; }

bool WaitCancelRequested() { return cancelRequested; }

ScopedWaitHeartbeat::ScopedWaitHeartbeat(std::function<void()> beat) : outer_(InstalledWaitHeartbeat())
{
    if (!outer_) {
        SetWaitHeartbeat(std::move(beat));
        return;
    }
    SetWaitHeartbeat([beat = std::move(beat), outer = outer_] {
        beat();
        outer();
    });
}

void WaitHeartbeat() noexcept
{
    if (!installed())
        return;
    if (sinceLast().isValid() && sinceLast().elapsed() < 100)
        return;
    // Restarted before the call, so the 100 ms run from its start and a callback that throws is
    // held back as well.
    sinceLast().start();
    try {
        installed()();
    } catch (...) {
    }
}

} // namespace rid
