// What all four writers share: replacing a file, and failures that name the path and the cause.
#include "export/Exporters.h"

#include "ExportFixtures.h"
#include "support/ReadOnlyFolder.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sitelark {
namespace {

struct Writer {
    const char* name;
    void (*write)(const std::vector<LinkRow>&, const std::string&);
};

void PrintTo(const Writer& writer, std::ostream* os)
{
    *os << writer.name;
}

/// The writers of this build: the PDF one only where it is available.
std::vector<Writer> writers()
{
    std::vector<Writer> all{{"csv", export_csv}, {"json", export_json}, {"txt", export_txt}};
    if (PDF_AVAILABLE) {
        all.push_back({"pdf", export_pdf});
    }
    return all;
}

std::vector<LinkRow> two_rows()
{
    return {test::visited_row(1, "http://example.com/").build(),
            test::unvisited_row(2, "http://example.com/a").build()};
}

/// The message of the ExportError that `call` throws, or "" when it throws none.
template <typename Call>
std::string error_of(Call call)
{
    try {
        call();
    } catch (const ExportError& e) {
        return e.what();
    }
    return "";
}

class WriterTest : public ::testing::TestWithParam<Writer> {
protected:
    void write(const std::string& path) const { GetParam().write(two_rows(), path); }

    test::TempDir dir;
};

TEST_P(WriterTest, ReplacesAnExistingLongerFile)
{
    const std::string fresh = dir.file("fresh");
    const std::string old = dir.file("old");
    std::ofstream(old) << std::string(200'000, 'x');
    write(fresh);
    write(old);
    EXPECT_EQ(test::read_bytes(old), test::read_bytes(fresh));
}

TEST_P(WriterTest, MissingFolderNamesPathAndCause)
{
    const std::string path = dir.file("no-such-folder/out");
    EXPECT_EQ(error_of([&] { write(path); }),
              "Cannot open " + path + " for writing: No such file or directory");
}

TEST_P(WriterTest, FolderInPlaceOfFileNamesPathAndCause)
{
    const std::string path = dir.path().string();
    EXPECT_EQ(error_of([&] { write(path); }),
              "Cannot open " + path + " for writing: Is a directory");
}

TEST_P(WriterTest, FullDiskIsReportedNotSwallowed)
{
    if (!std::filesystem::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full";
    }
    EXPECT_EQ(error_of([&] { write("/dev/full"); }),
              "Cannot write /dev/full: No space left on device");
}

TEST_P(WriterTest, ReadOnlyFolderNamesPathAndCause)
{
    // A folder on a read-only mount: nobody may write there, root included.
    const auto locked = dir.path() / "locked";
    std::filesystem::create_directory(locked);
    const std::string path = (locked / "out").string();
    const int code = test::run_on_read_only_folder(locked.string(), [&] {
        const std::string message = error_of([&] { write(path); });
        const std::string expected = "Cannot open " + path + " for writing: Read-only file system";
        if (message == expected)
            return 0;
        std::fprintf(stderr, "got \"%s\"\nwanted \"%s\"\n", message.c_str(), expected.c_str());
        return 2;
    });
    if (code != test::NO_READ_ONLY_MOUNT) {
        EXPECT_EQ(code, 0);
        EXPECT_FALSE(std::filesystem::exists(path));
        return;
    }
    // No mount can be made here: a folder without write permission, which binds all but root.
    if (::geteuid() == 0)
        GTEST_SKIP() << "no read-only mount here, and root may write anywhere";
    std::filesystem::permissions(
        locked, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    const std::string message = error_of([&] { write(path); });
    std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
    EXPECT_EQ(message, "Cannot open " + path + " for writing: Permission denied");
}

TEST_P(WriterTest, NamedPipeIsRefusedWithoutWaitingOrWriting)
{
    const std::string path = dir.file("pipe");
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    const std::string refused = "Cannot open " + path + " for writing: not a regular file";
    // Nothing reads the pipe: a blocking open would wait for a reader for ever.
    EXPECT_EQ(error_of([&] { write(path); }), refused);
    // Something reads it: still refused, and nothing reaches the reader.
    const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(error_of([&] { write(path); }), refused);
    char byte = 0;
    EXPECT_EQ(::read(reader, &byte, 1), 0);
    ::close(reader);
}

INSTANTIATE_TEST_SUITE_P(AllFormats, WriterTest, ::testing::ValuesIn(writers()),
                         [](const auto& one) { return std::string(one.param.name); });

}  // namespace
}  // namespace sitelark
