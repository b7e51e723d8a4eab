#pragma once
// The employee code as the integration server keys a document.
#include <QtGlobal>

namespace rid::integration {

// The nearest whole number to the stored code, which must fit the key's 32
// bits; anything else raises EConvertError.
qint32 EmployeeCode(double code);

} // namespace rid::integration
