#pragma once
// The module's screen objects as load creates them, over a test database,
// with every message box answered and kept for the test to read.
#include "DNmTeben.h"
#include "Dialogs.h"
#include "SDCOMConnection.h"
#include "UNmTeben.h"
#include "UUsuario.h"
#include "Ugnnorma.h"

#include <QStringList>
#include <memory>

namespace rid::test {

// The module's objects as load creates them, signed in as the given user.
struct Screen {
    explicit Screen(const rid::ConnectionSettings& s, const QString& user = QStringLiteral("RRHH01"),
                    const QString& company = QStringLiteral("1"))
    {
        rid::SettingsToGlobals(s);
        Ugnnorma::gStCodiUsua = user;
        Ugnnorma::gStParEmp = company;
        rid::SetDialogResponder([this](const rid::ShownDialog& d) {
            errors << d.text;
            return rid::mrOk;
        });
        data = std::make_unique<TDtmNmTeben>(nullptr);
        DtmNmTeben = data.get();
        form = std::make_unique<TFrmNmTeben>(nullptr, *data);
        FrmNmTeben = form.get();
    }
    ~Screen()
    {
        form.reset();
        FrmNmTeben = nullptr;
        data.reset();
        DtmNmTeben = nullptr;
        rid::SetDialogResponder({});
    }
    template <class T> T* child(const char* name) const
    {
        return form->findChild<T*>(QString::fromLatin1(name));
    }
    std::unique_ptr<TDtmNmTeben> data;
    std::unique_ptr<TFrmNmTeben> form;
    QStringList errors;
};

} // namespace rid::test
