// The integration server's handling of a request that got past the HTTP
// layer, and its log line. The input holds the request's parts separated by
// NUL bytes: method, path, name, authorization, body.
#include "FuzzInput.h"
#include "RequestLog.h"
#include "Service.h"

#include <QDir>
#include <QList>
#include <QTemporaryDir>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir storage(QDir::tempPath() + QStringLiteral("/rid-fuzz-XXXXXX"));
    static DocumentStore store(storage.path());
    static const Service service(store, QStringLiteral("secreto"),
                                 [](const QString& user, const QString& password) { return user == password; });

    const QList<QByteArray> parts = Bytes(data, size).split('\0');
    ServiceRequest request;
    request.method = parts.value(0);
    request.path = parts.value(1);
    if (parts.size() > 2 && !parts[2].isEmpty())
        request.name = parts[2];
    request.authorization = parts.value(3);
    ServiceReply reply;
    try {
        request.body = store.NewBody();
        request.body->Write(parts.value(4).constData(), size_t(parts.value(4).size()));
        reply = service.Handle(request);
    } catch (const std::exception&) {
        return 0;  // the storage refused (the HTTP layer answers 500)
    }
    FUZZ_CHECK(reply.status >= 200 && reply.status <= 599);
    FUZZ_CHECK(reply.user.isEmpty() || reply.status < 400);

    const QByteArray line = LogLine(QStringLiteral("t"), QStringLiteral("p"), request.method, request.path,
                                    reply.status, reply.user);
    // One line, whatever the client sent.
    FUZZ_CHECK(line.endsWith('\n') && line.count('\n') == 1 && !line.contains('\r'));
    for (char c : line.chopped(1))
        FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f);
    FUZZ_CHECK(line.count(' ') == (reply.user.isEmpty() ? 4 : 5));
    return 0;
}
