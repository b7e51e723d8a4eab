// The PostgreSQL cluster of a whole test run, as ctest's fixture starts and
// stops it:
//   rid_test_pg_cluster start FILE   starts it (with its template databases)
//                                    and saves it to FILE; it keeps running
//   rid_test_pg_cluster stop FILE    stops it, removes its folder and FILE
// The test programs attach to it through RIDODARA_TEST_PG_CLUSTER=FILE.
#include "TestSupport.h"

#include <QCoreApplication>
#include <cstdio>
#include <stdexcept>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() != 2 || (args[0] != QLatin1String("start") && args[0] != QLatin1String("stop"))) {
        std::fprintf(stderr, "usage: %s start|stop FILE\n", argv[0]);
        return 2;
    }
    const QString& file = args[1];
    try {
        // A run that was cut short left its cluster behind: gone first.
        rid::test::PgCluster::StopSaved(file);
        if (args[0] == QLatin1String("start")) {
            rid::test::PgCluster cluster(rid::test::PgCluster::Options{.connections = 500});
            cluster.SaveAndKeep(file);
            std::printf("PostgreSQL for the test run on 127.0.0.1:%u (%s)\n", unsigned(cluster.Port()), qPrintable(file));
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
