#pragma once
// An HTTP proxy in front of the reference integration server that answers one
// kind of request with a fault (http_fault_proxy.py): an error status before
// or after the server did the work, an answer that comes late, never, or
// after the client's time-out, or a connection cut after the work.
#include "TestSupport.h"

#include <QProcess>
#include <QString>
#include <QStringList>

namespace ride2e {

struct HttpFault {
    QString method;    // "PUT", "DELETE", "GET"
    QString suffix;    // the path's end: "/settled", "/upload", "/state"
    QString mode;      // see http_fault_proxy.py
    int count = 1;     // the first so many matching requests
    double seconds = 1.0;   // "late": the delay
};

class FaultProxy {
public:
    // upstream: the server's base address ("http://127.0.0.1:PORT/integracion").
    explicit FaultProxy(const QString& upstream);
    ~FaultProxy();
    FaultProxy(const FaultProxy&) = delete;
    FaultProxy& operator=(const FaultProxy&) = delete;

    // The same base address, through the proxy.
    QString Url() const { return url_; }
    void Set(const HttpFault& fault);
    void Clear();
    // "METHOD PATH MODE" of each request faulted so far.
    QStringList Faulted() const;

private:
    rid::test::TempDir dir_;
    QProcess process_;
    QString url_;
    int serial_ = 0;   // tells a rule set again from the one before
};

} // namespace ride2e
