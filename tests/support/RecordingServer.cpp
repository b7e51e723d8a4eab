/*
 * Writes each call down first, then announces it through onCall, then passes it to the real
 * server, so calls that fail are recorded too. CallScope pairs the begin and end announcements
 * around the forwarding. Only EjecutarSQL can be answered here, when sqlResult is set; otherwise
 * the real server's results and exceptions reach the caller unchanged.
 */
#include "RecordingServer.h"

namespace ridtest {

namespace {

// Tells the listener that a call begins, and that it ended (also by an error).
class CallScope {
public:
    CallScope(const std::function<void(const QString&, bool)>& listener, QString what)
        : listener_(listener), what_(std::move(what))
    {
        if (listener_)
            listener_(what_, true);
    }
    ~CallScope()
    {
        if (listener_)
            listener_(what_, false);
    }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

private:
    // Refers to the server's onCall rather than a copy, so a listener replaced during a call
    // receives that call's end.
    const std::function<void(const QString&, bool)>& listener_;
    QString what_;
};

} // namespace

QVariant RecordingServer::Read::Param(const QString& name) const
{
    for (const auto& p : params)
        if (p.name.compare(name, Qt::CaseInsensitive) == 0)
            return p.value;
    return {};
}

rid::ProviderResult RecordingServer::Fetch(const QString& provider, const QString& commandText,
                                           const QVector<rid::ProviderParam>& params)
{
    reads.push_back(Read{provider, commandText, params});
    CallScope scope(onCall, QStringLiteral("Fetch ") + provider);
    // The hook works on the real server directly, so what it does there is not recorded.
    if (beforeFetch)
        beforeFetch(*real_, commandText);
    return real_->Fetch(provider, commandText, params);
}

void RecordingServer::ApplyUpdate(const rid::UpdateRequest& request)
{
    updates.push_back(request);
    CallScope scope(onCall, QStringLiteral("ApplyUpdate ") + request.mainTable);
    real_->ApplyUpdate(request);
}

QVariant RecordingServer::Invoke(const QString& method, QVariantList& args)
{
    calls.push_back(Call{method, args});
    QString what = method;
    // With the arguments "DBManageTransaction" and [1], code 1 is stored and the call is announced
    // as "DBManageTransaction 1"; a missing list or element counts as 0.
    if (method == QLatin1String("ExecRemoteFunction") && args.value(0).toString() == QLatin1String("DBManageTransaction")) {
        transactionCodes << args.value(1).toList().value(0).toInt();
        what = QStringLiteral("DBManageTransaction %1").arg(transactionCodes.last());
    } else if (method == QLatin1String("ExecRemoteFunction")) {
        // "DBDecisionOwner 1" takes a request's turn, "… 0" gives it back.
        what = args.value(0).toString() + QStringLiteral(" ") + args.value(1).toList().value(0).toString();
    }
    CallScope scope(onCall, what);
    // The reason goes out through args[2] when the caller passed that many; the entry in calls was
    // copied earlier and keeps the arguments as sent.
    if (method == QLatin1String("EjecutarSQL") && sqlResult) {
        if (args.size() > 2)
            args[2] = sqlReason;
        return *sqlResult;
    }
    return real_->Invoke(method, args);
}

// Empties the records only: sqlResult, sqlReason and both hooks stay in force.
void RecordingServer::Clear()
{
    reads.clear();
    calls.clear();
    updates.clear();
    transactionCodes.clear();
}

std::vector<RecordingServer::Read> RecordingServer::ReadsOf(const QString& provider) const
{
    std::vector<Read> out;
    for (const auto& r : reads)
        if (r.provider == provider)
            out.push_back(r);
    return out;
}

} // namespace ridtest
