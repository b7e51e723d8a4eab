#pragma once
// The real application server with what passes through it written down, for
// the tests of the data module, the mail and the whole module. A test may
// also answer EjecutarSQL itself, watch each call as it begins and ends, or
// act on the database before each read (changes behind the module's back).
#include "AppServer.h"

#include <QList>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace ridtest {

class RecordingServer : public rid::AppServer {
public:
    struct Read {
        QString provider;
        QString commandText;
        QVector<rid::ProviderParam> params;
        QVariant Param(const QString& name) const;   // by name, any case; invalid when absent
    };
    struct Call {
        QString method;
        QVariantList args;   // as they were sent
    };

    explicit RecordingServer(std::shared_ptr<rid::AppServer> real) : real_(std::move(real)) {}

    rid::ProviderResult Fetch(const QString& provider, const QString& commandText,
                              const QVector<rid::ProviderParam>& params) override;
    void ApplyUpdate(const rid::UpdateRequest& request) override;
    QVariant Invoke(const QString& method, QVariantList& args) override;

    std::vector<Read> reads;
    std::vector<Call> calls;
    std::vector<rid::UpdateRequest> updates;
    QList<int> transactionCodes;              // of "DBManageTransaction", in order

    // Set: EjecutarSQL is answered with it (and the reason) without the database.
    std::optional<QVariant> sqlResult;
    QString sqlReason;
    // Called before and after each call with what it is ("Fetch DtsPGnInfno",
    // "ApplyUpdate NM_TEBEN", "EjecutarSQL", "DBManageTransaction 1").
    std::function<void(const QString& what, bool begin)> onCall;
    // Runs on the real server before each read.
    std::function<void(rid::AppServer& real, const QString& commandText)> beforeFetch;

    rid::AppServer& Real() { return *real_; }
    void Clear();
    std::vector<Read> ReadsOf(const QString& provider) const;

private:
    std::shared_ptr<rid::AppServer> real_;
};

} // namespace ridtest
