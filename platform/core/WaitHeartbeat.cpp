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

} // namespace

void SetWaitHeartbeat(std::function<void()> beat)
{
    installed() = std::move(beat);
    sinceLast().invalidate();
}

void WaitHeartbeat() noexcept
{
    if (!installed())
        return;
    if (sinceLast().isValid() && sinceLast().elapsed() < 100)
        return;
    sinceLast().start();
    try {
        installed()();
    } catch (...) {
    }
}

} // namespace rid
