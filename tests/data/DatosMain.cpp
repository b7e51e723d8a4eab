// The request data tests run on both engines.
#include "DatosPrueba.h"
#include "TestSupport.h"

#include <QCoreApplication>

namespace ridtest {
RID_INSTANTIATE_FOR_ENGINES(DatosTest);
} // namespace ridtest

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
