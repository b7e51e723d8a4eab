// The host's filter parameter: any text splits into items without fault, and
// the filter global left behind is one of the items.
#include "FuzzInput.h"
#include "UCrearPrograma.h"
#include "Ugnnorma.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Ugnnorma::gStParHpv = Text(data, size);
    SepararParametros();
    FUZZ_CHECK(Ugnnorma::gSlParams != nullptr);
    FUZZ_CHECK(Ugnnorma::gStParHpv.isEmpty() || Ugnnorma::gSlParams->contains(Ugnnorma::gStParHpv));
    FUZZ_CHECK(Ugnnorma::gStParHpv.isEmpty() || Ugnnorma::gStParHpv.startsWith(QStringLiteral("AND ")));
    return 0;
}
