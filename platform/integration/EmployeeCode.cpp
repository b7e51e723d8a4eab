/*
 * Rounds a code held as a double, then checks its range before narrowing it.
 */
#include "EmployeeCode.h"

#include "Exceptions.h"

#include <cmath>
#include <limits>

namespace rid::integration {

qint32 EmployeeCode(double code)
{
    // In the default rounding mode ties go to even: 2.5 gives 2.
    const double nearest = std::nearbyint(code);
    // Negated so that NaN, which fails both comparisons, is refused too.
    if (!(nearest >= std::numeric_limits<qint32>::min() && nearest <= std::numeric_limits<qint32>::max()))
        throw rid::EConvertError(QStringLiteral("El código de empleado %1 no es válido para el servidor de integración.")
                                     .arg(code, 0, 'f', 0));
    return qint32(nearest);
}

} // namespace rid::integration
