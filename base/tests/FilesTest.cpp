/*
 * Checks the folder and file helpers against the real file system. Each test gets a fresh folder
 * under /tmp, which is removed with its contents afterwards, so tests can reuse names such as
 * "target" without meeting each other's files. Modes are read back with stat instead of being
 * taken on trust from the call.
 */
#include "base/Files.h"

#include "base/Error.h"
#include "base/Plugin.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvane {
namespace {

// Gives an empty text for a file that cannot be opened, so it cannot tell a missing file from an
// empty one.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

uint32_t ModeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    // Drops the file type bits and keeps the permissions with the setuid, setgid and sticky bits,
    // so an unexpected special bit also fails a comparison.
    return info.st_mode & 07777;
}

class FilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array, because mkdtemp replaces the six X characters in place with the name
        // it has chosen.
        char pattern[] = "/tmp/tolvane_files_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
    }
    void TearDown() override { std::system(("rm -rf '" + root_ + "'").c_str()); }

    std::string root_;
};

TEST_F(FilesTest, CreateFolderMakesEveryLevelPrivate) {
    const std::string folder = root_ + "/a/b/c";
    ASSERT_FALSE(IsDirectory(folder));
    CreateFolder(folder);
    EXPECT_TRUE(IsDirectory(folder));
    // The levels created on the way must be private too, not just the last one.
    EXPECT_EQ(ModeOf(root_ + "/a"), 0700u);
    EXPECT_EQ(ModeOf(folder), 0700u);
    CreateFolder(folder); // an existing folder is fine
}

TEST_F(FilesTest, CreateFolderBelowAFileFails) {
    std::ofstream(root_ + "/file") << "x";
    EXPECT_FALSE(IsDirectory(root_ + "/file"));
    EXPECT_THROW(CreateFolder(root_ + "/file/sub"), Error);
    // A regular file in the place of the folder is an error, unlike a folder that already exists.
    EXPECT_THROW(CreateFolder(root_ + "/file"), Error);
}

TEST_F(FilesTest, RegularFileSizeTellsEmptyFromMissing) {
    std::ofstream(root_ + "/empty");
    std::ofstream(root_ + "/three") << "abc";
    // Compares with an optional: 0 is a size, whereas a missing file or a folder gives no value at
    // all.
    EXPECT_EQ(RegularFileSize(root_ + "/empty"), 0u);
    EXPECT_EQ(RegularFileSize(root_ + "/three"), 3u);
    EXPECT_FALSE(RegularFileSize(root_ + "/missing"));
    EXPECT_FALSE(RegularFileSize(root_)); // a folder is no file
}

TEST_F(FilesTest, LibraryFolderOfAStaticLinkIsTheProgramFolder) {
    // The loader reports the main program by the path it was started with, which may be relative.
    auto canonical = [](const std::string& path) {
        char resolved[PATH_MAX];
        return realpath(path.c_str(), resolved) ? std::string(resolved) : path;
    };
    // Without this check two empty paths would compare equal below.
    ASSERT_FALSE(LibraryFolder().empty());
    EXPECT_EQ(canonical(LibraryFolder()), canonical(ProgramFolder()));
}

TEST_F(FilesTest, CopyFileAtomicCopiesWithTheModeGiven) {
    std::string content(200000, '\0');
    // Steps of 7 pass through all 256 byte values before repeating, so zero bytes and line ends
    // are part of the copy.
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 7);
    std::ofstream(root_ + "/source", std::ios::binary) << content;
    // With this mask a file created as 0644 would end up as 0600, so the check shows that the mode
    // given wins over the mask. The mask belongs to the whole process and is put back before the
    // checks.
    const mode_t oldMask = umask(077);
    CopyFileAtomic(root_ + "/source", root_ + "/target", 0644);
    umask(oldMask);
    EXPECT_EQ(ReadFile(root_ + "/target"), content);
    EXPECT_EQ(ModeOf(root_ + "/target"), 0644u);
    // An empty target is replaced.
    std::ofstream(root_ + "/empty");
    CopyFileAtomic(root_ + "/source", root_ + "/empty", 0644);
    EXPECT_EQ(ReadFile(root_ + "/empty"), content);
}

TEST_F(FilesTest, CopyFileAtomicFromAMissingSourceLeavesNoTarget) {
    EXPECT_THROW(CopyFileAtomic(root_ + "/missing", root_ + "/target", 0644), Error);
    EXPECT_FALSE(RegularFileSize(root_ + "/target"));
    // The same error is expected when the target's folder does not exist either.
    EXPECT_THROW(CopyFileAtomic(root_ + "/missing", root_ + "/nofolder/target", 0644), Error);
}

} // namespace
} // namespace tolvane
