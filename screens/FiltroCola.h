#pragma once
// The one-click views of the request list ("En trámite", "Decididas",
// "Correo pendiente", "Todas"). A view narrows the list's own statement; the
// query by example narrows what the view shows, so the two compose.
#include <QObject>
#include <QString>
#include <optional>

namespace rid {
class SClientDataSet;
class TZSDBQbe;
} // namespace rid

enum class TVistaCola { EnTramite, Decididas, CorreoPendiente, Todas };

class TFiltroCola : public QObject {
    Q_OBJECT
public:
    // The list and its query by example outlive the filter.
    TFiltroCola(rid::SClientDataSet& lista, rid::TZSDBQbe& consulta, QObject* parent);

    TVistaCola Vista() const { return vista_; }
    // The view for the list's next opening; nothing is read now.
    void Preparar(TVistaCola vista);
    // The list read again in the view, with the values typed in the query by
    // example. Refused (and the view kept) while the record is being edited.
    void Mostrar(TVistaCola vista);

    static QString Nombre(TVistaCola vista);
    // The view's name in the settings, and back.
    static QString Clave(TVistaCola vista);
    static std::optional<TVistaCola> DeClave(const QString& clave);

signals:
    void VistaCambiada(TVistaCola vista);

private:
    QString sentencia(TVistaCola vista) const;

    rid::SClientDataSet& lista_;
    rid::TZSDBQbe& consulta_;
    const QString base_;
    TVistaCola vista_ = TVistaCola::Todas;
};
