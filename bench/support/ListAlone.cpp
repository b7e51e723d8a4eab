/*
 * Wires the list to a server of its own; AfterScroll must go, since its handler needs a form.
 */
#include "ListAlone.h"

namespace ridbench {

ListAlone::ListAlone(const rid::ConnectionSettings& settings) : server_(rid::CreateAppServer(settings))
{
    connection_.Attach(server_);
    rid::SClientDataSet& list = List();
    list.RemoteServer = &connection_;
    list.AfterScroll = nullptr;
    list.AfterOpen = nullptr;
}

} // namespace ridbench
