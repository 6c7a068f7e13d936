// The POSIX side of the platform interface, on real files of the system.
#include "platform/platform.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "testing/product_tree.h"

namespace brindlecot::platform {
namespace {

namespace fs = std::filesystem;

class PlatformTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(dir_); }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  std::string dir_ = testing::testTempPath("platform");
};

TEST_F(PlatformTest, OnlyARegularFileOpensAsOneAndNothingWaits) {
  testing::writeFile(path("plain"), "data");
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);  // no writer: a blocking open would hang
  const struct {
    std::string path;
    FileKind kind;
  } cases[] = {
      {path("plain"), FileKind::kRegular}, {path("missing"), FileKind::kMissing},
      {dir_, FileKind::kOther},            {path("fifo"), FileKind::kOther},
      {"/dev/zero", FileKind::kOther},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::FILE* file = nullptr;
    EXPECT_EQ(openForReading(c.path, &file), c.kind);
    EXPECT_EQ(file != nullptr, c.kind != FileKind::kMissing);
    if (file != nullptr) std::fclose(file);
  }
}

TEST_F(PlatformTest, FileSizesGoBeyondFourGibibytes) {
  testing::writeFile(path("big"), "");
  const std::uintmax_t big = (std::uintmax_t{5} << 30) + 3;  // sparse: takes no room
  fs::resize_file(path("big"), big);
  std::FILE* file = nullptr;
  ASSERT_EQ(openForReading(path("big"), &file), FileKind::kRegular);
  EXPECT_EQ(fileSize(file), static_cast<std::int64_t>(big));
  std::fclose(file);
}

TEST_F(PlatformTest, CreateNewFileNeverTouchesAnExistingOne) {
  testing::writeFile(path("old"), "keep");
  std::FILE* file = nullptr;
  EXPECT_EQ(createNewFile(path("old"), false, &file), CreateResult::kExists);
  EXPECT_EQ(testing::readFile(path("old")), "keep");
  EXPECT_EQ(createNewFile(path("no/dir/x"), false, &file), CreateResult::kFailed);

  for (bool ownerOnly : {true, false}) {
    SCOPED_TRACE(ownerOnly);
    const std::string name = path(ownerOnly ? "private" : "shared");
    ASSERT_EQ(createNewFile(name, ownerOnly, &file), CreateResult::kCreated);
    std::fputs("new", file);
    EXPECT_TRUE(syncFile(file));
    std::fclose(file);
    EXPECT_EQ(testing::readFile(name), "new");
    const fs::perms others = fs::perms::group_all | fs::perms::others_all;
    EXPECT_EQ((fs::status(name).permissions() & others) == fs::perms::none, ownerOnly);
  }
}

TEST_F(PlatformTest, ReplaceFileReplacesTheTarget) {
  testing::writeFile(path("from"), "new");
  testing::writeFile(path("to"), "old");
  EXPECT_TRUE(replaceFile(path("from"), path("to")));
  EXPECT_EQ(testing::readFile(path("to")), "new");
  EXPECT_FALSE(fs::exists(path("from")));
  EXPECT_FALSE(replaceFile(path("from"), path("to")));
}

}  // namespace
}  // namespace brindlecot::platform
