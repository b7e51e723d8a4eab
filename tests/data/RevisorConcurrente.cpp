// One reviewer of the race tests, in a process of its own with its own
// connection and data module: goes to a request, says "listo", waits for a
// line on its input (the common start), takes the decision and prints how it
// ended: "Registrada", "YaDecidida", "NoConfirmada <reason>" or "Error <message>".
//
//   decision_race_reviewer ENGINE DATABASE HOST USER CASE A|R
// The PostgreSQL password comes in RIDODARA_RACE_PASSWORD.
#include "AppServer.h"
#include "Application.h"
#include "DNmTeben.h"
#include "DatosPrueba.h"
#include "Exceptions.h"
#include "SDCOMConnection.h"
#include "Ugnnorma.h"

#include <QCoreApplication>
#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 7) {
        std::cerr << "uso: decision_race_reviewer ENGINE DATABASE HOST USER CASE A|R\n";
        return 2;
    }
    try {
        rid::ConnectionSettings ajustes{args[1], args[2], args[3], args[4],
                                        qEnvironmentVariable("RIDODARA_RACE_PASSWORD")};
        ridtest::FormaPrueba forma;
        forma.conexion.Open(ajustes);
        rid::Application().Tag = 1;
        Ugnnorma::gStCodiUsua = forma.codiUsua;
        TDtmNmTeben dtm(nullptr);
        dtm.SetForm(&forma);
        dtm.QryNmTeben.Open();
        const int caso = args[5].toInt();
        int fila = 0;
        while (fila < dtm.QryNmTeben.RecordCount()
               && dtm.QryNmTeben.ValueAt(fila, dtm.QryNmTebenCAS_CONT->Index).toInt() != caso)
            ++fila;
        if (fila == dtm.QryNmTeben.RecordCount())
            throw rid::Exception(QStringLiteral("El caso %1 no está en la lista").arg(caso));
        dtm.QryNmTeben.SetRecNo(fila);

        std::cout << "listo" << std::endl;
        std::string inicio;
        std::getline(std::cin, inicio);

        const TIntentoDecision intento = dtm.TomarDecision(dtm.ClaveActual(), args[6], QString());
        switch (intento.resultado) {
        case TIntentoDecision::Resultado::Registrada: std::cout << "Registrada" << std::endl; break;
        case TIntentoDecision::Resultado::YaDecidida: std::cout << "YaDecidida" << std::endl; break;
        case TIntentoDecision::Resultado::NoConfirmada:
            std::cout << "NoConfirmada " << intento.razon.toStdString() << std::endl;
            break;
        }
    } catch (const std::exception& e) {
        std::cout << "Error " << rid::MessageOf(e).toStdString() << std::endl;
    }
    return 0;
}
