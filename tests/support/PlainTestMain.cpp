// Test entry of the programs that need no application object.
#include "TestProgram.h"

int main(int argc, char** argv)
{
    const rid::test::OwnConfigFolder ownSettings;
    return rid::test::RunAllTests(argc, argv);
}
