#pragma once
// Shared set-up of the request data tests: a real database on either engine
// behind the real application server, a recording decorator around it, and a
// stand-in for the review form without widgets.
#include "AppServer.h"
#include "DNmTeben.h"
#include "RecordingServer.h"
#include "SDCOMConnection.h"

#include <QDateTime>
#include <QString>
#include <QVariant>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <vector>

namespace ridtest {

// What the data module sees of the review form.
struct FormaPrueba : IFrmNmTeben {
    QString codiUsua = QStringLiteral("REVISOR");
    double gDbCodUsua = 9001;
    double gDbCodUsuaA = -1;
    bool aprobar = false;
    bool rechazo = false;
    rid::SDCOMConnection conexion;

    QString CodiUsua() const override { return codiUsua; }
    double CodUsua() const override { return gDbCodUsua; }
    void SetCodUsuaA(double value) override { gDbCodUsuaA = value; }
    void SetAprobarEnabled(bool enabled) override { aprobar = enabled; }
    void SetRechazoEnabled(bool enabled) override { rechazo = enabled; }
    rid::SDCOMConnection& DCOMCnction() override { return conexion; }
};

// A fresh database per test, with the module's schema, the data module bound
// to a form stand-in, and company 1 chosen.
class DatosTest : public testing::TestWithParam<QString> {
public:
    DatosTest();
    ~DatosTest() override;

protected:
    void SetUp() override;
    void TearDown() override;
    // The fixture's rows (DatosCarga.cpp).
    void Cargar();

    // Runs a statement with :P_ parameters bound in order, on the server's
    // own connection (it sees the server's transaction).
    void Ejecutar(const QString& sql, const QVariantList& values = {});
    // Adds a row; audit columns the row does not give are filled in.
    void Insertar(const QString& table, const QVariantMap& row);
    // Reads through the server's ad-hoc provider; values bound as :P_1, :P_2, ...
    rid::ProviderResult Consultar(const QString& sql, const QVariantList& values = {});
    QVariant Valor(const QString& sql, const QVariantList& values = {});
    // Runs DDL on a connection of its own, outside the server (trigger bodies
    // hold ';' and ':'), in one transaction.
    void Ddl(const QString& sqlite, const QString& postgresql);

    // Opens the request list (anew) and returns the row of a case, or -1.
    void AbrirSolicitudes();
    int Fila(int casCont);
    void IrA(int casCont);
    QVariant Derivado(int casCont, const rid::TField* field);

    rid::ConnectionSettings ajustes_;
    std::shared_ptr<RecordingServer> servidor;
    std::unique_ptr<FormaPrueba> forma;
    std::unique_ptr<TDtmNmTeben> dtm;
};

// Reads a stored date-time value the way the datasets do.
QDateTime FechaHora(const QVariant& v);
QDateTime Fecha(const char* iso);

} // namespace ridtest
