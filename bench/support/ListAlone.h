// The module's request list alone on an application server of its own: no
// handler of a move (the detail it loads) or of the open (the marks of mails
// owed) runs, those being look-ups of their own.
#pragma once

#include "AppServer.h"
#include "DNmTeben.h"
#include "SDCOMConnection.h"

#include <memory>

namespace ridbench {

class ListAlone {
public:
    explicit ListAlone(const rid::ConnectionSettings& settings);
    ListAlone(const ListAlone&) = delete;
    ListAlone& operator=(const ListAlone&) = delete;

    rid::AppServer& Server() const { return *server_; }
    rid::SClientDataSet& List() { return dataModule_.QryNmTeben; }

private:
    std::shared_ptr<rid::AppServer> server_;
    rid::SDCOMConnection connection_;
    TDtmNmTeben dataModule_{nullptr};
};

} // namespace ridbench
