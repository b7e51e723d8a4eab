#pragma once
// Whether a host name or address is this machine's: what may be reached
// without TLS, since nothing of it crosses a network.
#include <QString>

namespace rid {

// "localhost", 127.0.0.0/8, ::1 and ::ffff:127.x.x.x. A name that is not
// "localhost" counts as another machine, whatever it resolves to here.
bool IsLoopbackHost(const QString& host);

} // namespace rid
