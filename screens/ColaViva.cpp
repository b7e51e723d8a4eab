#include "ColaViva.h"

#include "Application.h"
#include "DNmTeben.h"
#include "SDCOMConnection.h"

TColaViva::TColaViva(TDtmNmTeben& datos, rid::SDCOMConnection& conexion, QObject* parent)
    : QObject(parent), datos_(datos), conexion_(conexion), lector_(conexion)
{
    ponerAlDia_.setSingleShot(true);
    connect(&ponerAlDia_, &QTimer::timeout, this, &TColaViva::ponerAlDia);
    connect(&contar_, &QTimer::timeout, this, &TColaViva::contarTramo);
    // The edit ended (posted or cancelled): what came meanwhile is shown now.
    connect(&datos_.QryNmTeben, &rid::SClientDataSet::stateChanged, this, [this] {
        seguir();   // from the list's first opening on
        if (listaAtrasada_)
            ponerAlDia_.start(0);
    });
}

TColaViva::~TColaViva() = default;

void TColaViva::seguir()
{
    if (cambios_ || !conexion_.Connected())
        return;
    // Asked for at every reading: a test or a reconnection may put another in its place.
    cambios_ = rid::ListChanges::Follow(
        [&c = conexion_]() -> rid::AppServer* { return c.Connected() ? &c.AppServer() : nullptr; });
    if (!cambios_)
        return;
    connect(cambios_.get(), &rid::ListChanges::changed, this, &TColaViva::aplicar);
    connect(cambios_.get(), &rid::ListChanges::lost, this, &TColaViva::perdidos);
    cambios_->Start();
}

std::optional<TCuentasCola> TColaViva::Cuentas(int empresa)
{
    seguir();
    if (!cambios_) {
        cuentas_.reset();   // nothing tells the changes: read each time
        contar_.stop();
        return lector_.Leer(empresa);
    }
    cambios_->Poll();
    if (fallo_)
        std::rethrow_exception(std::exchange(fallo_, nullptr));
    if (cuentas_ && cuentas_->first == empresa)
        return cuentas_->second;
    if (!contar_.isActive() || lector_.Empresa() != empresa) {
        cuentas_.reset();
        lector_.Empezar(empresa);
        contar_.start(0);
    }
    return std::nullopt;
}

void TColaViva::contarTramo()
{
    try {
        // What committed before the slice is read comes first, as a change
        // of the part counted or as part of the slice.
        if (cambios_)
            cambios_->Poll();
        if (!contar_.isActive())
            return;   // changes were missed meanwhile: counted afresh when asked
        if (!lector_.Seguir())
            return;
        cuentas_.emplace(lector_.Empresa(), lector_.Parcial());
    } catch (const std::exception&) {
        fallo_ = std::current_exception();
    }
    contar_.stop();
    emit CuentasCambiadas();
}

void TColaViva::aplicar(const QVector<rid::ListChange>& cambios)
{
    const int empresa = rid::Application().Tag;
    bool cuentas = false;
    for (const rid::ListChange& c : cambios) {
        // A change the counts' reads saw is in them already.
        const bool nueva = !lector_.Incluye(c);
        if (cuentas_ && cuentas_->first == c.empresa) {
            if (nueva)
                cuentas_->second += c.counts;
            cuentas = cuentas || (nueva && c.counts != TCuentasCola{});
        } else if (contar_.isActive() && lector_.Empresa() == c.empresa && nueva) {
            lector_.Parcial() += c.counts;
        }
        if (c.empresa == empresa) {
            solicitudes_.insert(c.rmtTebe);
            listaAtrasada_ = true;
        }
    }
    if (cuentas)
        emit CuentasCambiadas();
    if (listaAtrasada_ && !ponerAlDia_.isActive())
        ponerAlDia_.start(0);
}

void TColaViva::perdidos()
{
    cuentas_.reset();
    contar_.stop();
    listaAtrasada_ = true;
    todoAtrasado_ = true;
    emit CuentasCambiadas();
    ponerAlDia_.start(0);
}

void TColaViva::ponerAlDia()
{
    rid::SClientDataSet& lista = datos_.QryNmTeben;
    if (!listaAtrasada_ || !lista.Active())
        return;
    const bool editando = lista.State() == rid::TDataSetState::dsEdit || lista.State() == rid::TDataSetState::dsInsert;
    if (editando)
        return;   // stateChanged brings it back
    if (Ocupada && Ocupada()) {
        ponerAlDia_.start(250);
        return;
    }
    listaAtrasada_ = false;
    const QSet<int> solicitudes = std::exchange(solicitudes_, {});
    // The rows read again bring their owed-mail marks with them.
    try {
        if (todoAtrasado_) {
            lista.Refresh();
        } else {
            QVector<QVector<QVariant>> claves;
            for (int solicitud : solicitudes)
                claves.push_back({rid::Application().Tag, solicitud});
            lista.RefreshKeys(claves);
        }
        todoAtrasado_ = false;
    } catch (const std::exception&) {
        // The list says it is not current (Stale); the next change tries again.
        listaAtrasada_ = true;
        solicitudes_ += solicitudes;
    }
}
