#pragma once
// What ridodara-notify reads from its settings file (/etc/ridodara/notify.ini):
//
//   [BASE]     MOTOR (sqlite | postgresql), BASE (SQLite file or database
//              name), SERVIDOR (PostgreSQL host[:port]), USUARIO (the module's
//              user code the command works as: PostgreSQL login, audit user
//              and sender, whose mailbox in GN_USUAR sends the mails)
//   [REENVIO]  EMPRESAS (company codes, separated by commas), ESPERA (minutes
//              after a failed attempt before the next; doubled after each),
//              ESPERA_MAXIMA (minutes the wait grows to at most), INTENTOS
//              (attempts in all, the decision's own included, after which a
//              mail is left to the reviewers; 0: no limit)
#include "AppServer.h"

#include <QDateTime>
#include <QList>
#include <QString>

struct TEsperaReenvio {
    int Minutos = 15;
    int MinutosMaximos = 24 * 60;
    int Intentos = 10;
    // When a mail with this many attempts, the last at pUltimo, may go again.
    QDateTime Siguiente(const QDateTime& pUltimo, int pInIntentos) const;
    bool Agotado(int pInIntentos) const { return Intentos > 0 && pInIntentos >= Intentos; }
};

struct TAjustesReenvio {
    rid::ConnectionSettings Base;   // without the password
    QString Usuario;
    QList<int> Empresas;
    TEsperaReenvio Espera;

    // Raises rid::Exception naming the file and the setting that is missing or wrong.
    static TAjustesReenvio Leer(const QString& pStArchivo);
};
