#pragma once
// The review list's statement exactly as the request data module sends it
// (its SQL lines joined with CRLF): the data module's tests hold the module to
// it, and the application server's tests send it as the workstation does.
#include <QString>

namespace rid::test {

inline const QString kListStatement = QStringLiteral(
    "SELECT A.ACT_USUA, A.ACT_HORA, A.ACT_ESTA,\r\n"
    "       A.CAS_CONT, B.COD_RESP, A.COD_EMPR,\r\n"
    "\t   A.COD_EMPL, A.NRO_CONT, A.COD_FAMI, \r\n"
    "\t   A.COD_CONC, A.RMT_TEBE, A.TIP_APLI, \r\n"
    "\t   A.FEC_FALE, A.FEC_FALF, A.TIP_SOLI, \r\n"
    "\t   A.FEC_FINA, A.FEC_INIC, A.EST_SOLI, \r\n"
    "\t   A.FEC_NOVE, A.OBS_ERVA,  C.NOM_EMPL, \r\n"
    "\t   C.APE_EMPL,\r\n"
    "\t   (SELECT D.IND_CORR FROM NM_TEDEC D WHERE D.COD_EMPR = A.COD_EMPR\r\n"
    "\t       AND D.CAS_CONT = A.CAS_CONT AND D.IND_CORR IN ('F', 'E')) AS IND_CORR\r\n"
    "  FROM NM_TEBEN A, WF_NHTAR B, BI_EMPLE C\r\n"
    " WHERE A.COD_EMPR = B.COD_EMPR\r\n"
    "   AND A.CAS_CONT = B.CAS_CONT\r\n"
    "   AND C.COD_EMPR = B.COD_EMPR\r\n"
    "   AND C.COD_EMPL = B.COD_EMPL\r\n"
    "   AND B.RMT_CONT = 1\r\n");

} // namespace rid::test
