// Another program on the catalogue, as any SQLite tool would be: opens the file, runs the
// statements given, prints the first column of every result row on a line of its own, and closes.
// Usage: catalogue_peek <database> <sql>. Exits with 1 (message on stderr) when SQLite fails.
#include <sqlite3.h>

#include <cstdio>

namespace {

int print_first_column(void*, int columns, char** values, char**)
{
    if (columns > 0)
        std::printf("%s\n", values[0] ? values[0] : "NULL");
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: catalogue_peek <database> <sql>\n");
        return 2;
    }
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_busy_timeout(db, 10'000);
        rc = sqlite3_exec(db, argv[2], print_first_column, nullptr, nullptr);
    }
    if (rc != SQLITE_OK)
        std::fprintf(stderr, "catalogue_peek: %s\n", sqlite3_errmsg(db));
    sqlite3_close(db);
    return rc == SQLITE_OK ? 0 : 1;
}
