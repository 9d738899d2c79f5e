// A crawl in a process of its own, for the test that kills it: crawls SEED into the catalogue
// DB_FILE with four workers, then exits.
//   reliability_crawl_child SEED DB_FILE

#include "LinkDB.h"
#include "SpiderEngine.h"

#include <cstdio>
#include <exception>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: reliability_crawl_child SEED DB_FILE\n");
        return 2;
    }
    try {
        sitelark::LinkDB db(argv[2]);
        sitelark::SpiderEngine engine(db, argv[1], false, 4, 25);
        engine.start();
        engine.join();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "[fatal] %s\n", e.what());
        return 1;
    }
    return 0;
}
