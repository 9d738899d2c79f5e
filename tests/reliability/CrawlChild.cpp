// A crawl in a process of its own, for the tests that kill it or make its disk fail: crawls
// SEED into the catalogue DB_FILE with four workers, writing the log lines to LOG_FILE when one
// is given, then exits (1 when the crawl could not start).
//   reliability_crawl_child SEED DB_FILE [LOG_FILE]

#include "catalogue/LinkDB.h"
#include "crawler/SpiderEngine.h"

#include <cstdio>
#include <exception>
#include <fstream>
#include <mutex>

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: reliability_crawl_child SEED DB_FILE [LOG_FILE]\n");
        return 2;
    }
    std::ofstream log_file;
    if (argc == 4)
        log_file.open(argv[3]);
    std::mutex log_mutex;
    auto log = [&](const std::string& line) {
        std::lock_guard lock(log_mutex);
        if (log_file.is_open())
            log_file << line << '\n' << std::flush;
    };
    try {
        sitelark::LinkDB db(argv[2]);
        sitelark::SpiderEngine engine(db, argv[1], {.workers = 4, .max_depth = 25}, log);
        engine.start();
        engine.join();
    } catch (const std::exception& e) {
        log(std::string("[fatal] ") + e.what());
        return 1;
    }
    return 0;
}
