// Files that change while documents have them open: readers of a file that is truncated or
// replaced, the mode of new and replaced files, rewrites by several processes at once, and
// temporaries left behind by killed writers.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "support.h"

namespace Zelkit::Testing {
namespace {

std::vector<PageImage> Pages(int n, int32_t firstWidth) {
  std::vector<PageImage> pages;
  for (int i = 0; i < n; ++i)
    pages.push_back(Pattern(ZEL_IF_CF_GRAY8, ZEL_IF_COMP_NONE, firstWidth + i, 300, i));
  return pages;
}

std::vector<int32_t> Widths(const fs::path& path) {
  Document doc;
  EXPECT_EQ(doc.Open(path, ZEL_IF_OPEN_READ), 0);
  return Widths(doc);
}

int32_t ReadPage(ZELIFDOC doc, int32_t index, std::vector<uint8_t>* rows) {
  int32_t page = 0;
  int32_t rc = ZelIFPageOpen(doc, &page, index, ZEL_IF_PAGE_READ);
  if (rc != 0) return rc;
  ZelIFPageInfo info{};
  rc = ZelIFPageGetInfo(page, &info);
  if (rc == 0) {
    rows->assign(static_cast<size_t>(info.bytesPerRow) * info.height, 0);
    rc = ZelIFPageReadRows(page, 0, info.height, rows->data(), info.bytesPerRow);
    rc = rc < 0 ? rc : 0;
  }
  ZelIFPageClose(page);
  return rc;
}

mode_t ModeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The id of a process that has ended.
pid_t GonePid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

TEST(ChangedFiles, ATruncatedFileFailsItsReadersWithACode) {
  TempDir dir;
  const fs::path path = dir / "doc.tif";
  WriteFile(path, Pages(4, 400));
  Document doc;
  ASSERT_EQ(doc.Open(path, ZEL_IF_OPEN_READ), 0);
  int32_t page = 0;
  ASSERT_EQ(ZelIFPageOpen(doc.handle(), &page, 3, ZEL_IF_PAGE_READ), 0);
  // Another program cuts the file short, then to nothing.
  for (const uintmax_t size : {uintmax_t{2000}, uintmax_t{0}}) {
    SCOPED_TRACE(size);
    fs::resize_file(path, size);
    std::vector<uint8_t> rows(403 * 300);
    EXPECT_EQ(ZelIFPageReadRows(page, 0, 300, rows.data(), 403), ZEL_ERR_READ);
    for (int32_t index : {1, 2}) EXPECT_EQ(ReadPage(doc.handle(), index, &rows), ZEL_ERR_READ);
    char text[512] = {};
    ZelIFErrorText(doc.handle(), text, sizeof text);
    EXPECT_NE(std::string(text).find("was cut short while open"), std::string::npos) << text;
  }
  ZelIFPageClose(page);
  EXPECT_EQ(doc.Close(), 0);
}

TEST(ChangedFiles, ReadersKeepTheOldFileWhenItIsRecreatedOrRewritten) {
  TempDir dir;
  const fs::path path = dir / "doc.tif";
  const std::vector<PageImage> old = Pages(4, 400);
  WriteFile(path, old);
  Document reader;
  ASSERT_EQ(reader.Open(path, ZEL_IF_OPEN_READ), 0);
  std::vector<uint8_t> rows;
  ASSERT_EQ(ReadPage(reader.handle(), 0, &rows), 0);

  // Until the new file is closed, the name holds the old file.
  Document writer;
  ASSERT_EQ(writer.Open(path, ZEL_IF_OPEN_CREATE), 0);
  writer.Append(Pages(2, 900));
  EXPECT_EQ(Widths(path), (std::vector<int32_t>{400, 401, 402, 403}));
  ASSERT_EQ(writer.Close(), 0);
  EXPECT_EQ(Widths(path), (std::vector<int32_t>{900, 901}));

  Document editor;
  ASSERT_EQ(editor.Open(path, ZEL_IF_OPEN_READWRITE), 0);
  ASSERT_EQ(ZelIFDocPageDelete(editor.handle(), 0, 0), 0);
  ASSERT_EQ(editor.Close(), 0);
  EXPECT_EQ(Widths(path), (std::vector<int32_t>{901}));

  // The reader still reads every page of the file it opened.
  ASSERT_EQ(reader.PageCount(), 4);
  for (int32_t i = 0; i < 4; ++i) {
    ASSERT_EQ(ReadPage(reader.handle(), i, &rows), 0) << i;
    EXPECT_EQ(rows, old[i].rows) << i;
  }
  EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"doc.tif"});
}

TEST(ChangedFiles, ANewFileIsCompleteOrAbsent) {
  TempDir dir;
  const fs::path path = dir / "new.tif";
  {
    Document doc;
    ASSERT_EQ(doc.Open(path, ZEL_IF_OPEN_CREATE), 0);
    doc.Append(Pages(1, 100));
    // Pages inserted before the last rewrite the new file before it takes its name.
    int32_t page = 0;
    ASSERT_EQ(ZelIFPageOpen(doc.handle(), &page, 0, ZEL_IF_PAGE_INSERT), 0);
    WritePage(page, Pages(1, 200)[0]);
    ASSERT_EQ(ZelIFPageClose(page), 0);
    EXPECT_FALSE(fs::exists(path));
    ASSERT_EQ(doc.Close(), 0);
  }
  EXPECT_EQ(Widths(path), (std::vector<int32_t>{200, 100}));
  EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"new.tif"});
}

TEST(ChangedFiles, NewFilesGetTheUsualModeAndReplacedOnesKeepTheirs) {
  struct Case {
    const char* name;
    int32_t fileType;
  };
  const Case cases[] = {{"doc.tif", ZEL_IF_FILETYPE_TIFF}, {"doc.pdf", ZEL_IF_FILETYPE_PDF}};
  const mode_t saved = ::umask(022);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path path = dir / c.name;
    ::umask(022);
    WriteFile(path, Pages(2, 100), c.fileType);
    EXPECT_EQ(ModeOf(path), 0644u);
    ::umask(077);
    WriteFile(dir / ("private-" + std::string(c.name)), Pages(1, 100), c.fileType);
    EXPECT_EQ(ModeOf(dir / ("private-" + std::string(c.name))), 0600u);
    // Re-created and rewritten, a file keeps the mode it was given.
    ::chmod(path.c_str(), 0640);
    WriteFile(path, Pages(2, 100), c.fileType);
    EXPECT_EQ(ModeOf(path), 0640u);
    if (c.fileType == ZEL_IF_FILETYPE_TIFF) {
      Document doc;
      ASSERT_EQ(doc.Open(path, ZEL_IF_OPEN_READWRITE), 0);
      ASSERT_EQ(ZelIFDocPageDelete(doc.handle(), 0, 0), 0);
      ASSERT_EQ(doc.Close(), 0);
      EXPECT_EQ(ModeOf(path), 0640u);
    }
  }
  ::umask(saved);
}

TEST(ChangedFiles, ReplacingALinkReplacesWhatItPointsTo) {
  TempDir dir;
  fs::create_directory(dir / "archive");
  WriteFile(dir / "archive" / "doc.tif", Pages(3, 100));
  fs::create_symlink("archive/doc.tif", dir / "link.tif");
  Document doc;
  ASSERT_EQ(doc.Open(dir / "link.tif", ZEL_IF_OPEN_READWRITE), 0);
  ASSERT_EQ(ZelIFDocPageDelete(doc.handle(), 1, 1), 0);
  ASSERT_EQ(doc.Close(), 0);
  EXPECT_TRUE(fs::is_symlink(dir / "link.tif"));
  EXPECT_EQ(Widths(dir / "archive" / "doc.tif"), (std::vector<int32_t>{100, 102}));
}

// Every process opens the document before any of them deletes, so each starts from the same
// file; each deletion must still land.
TEST(ChangedFiles, PageDeletionsOfSeveralProcessesAllLand) {
  TempDir dir;
  const fs::path path = dir / "doc.tif";
  WriteFile(path, Pages(8, 100));
  constexpr int kWriters = 4;
  int opened[2], go[2];
  ASSERT_EQ(::pipe(opened), 0);
  ASSERT_EQ(::pipe(go), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < kWriters; ++i) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int status = 1;
      {
        Document doc;
        const bool ready = doc.Open(path, ZEL_IF_OPEN_READWRITE) == 0 && doc.PageCount() == 8;
        char byte = ready ? 'y' : 'n';
        if (::write(opened[1], &byte, 1) == 1 && ::read(go[0], &byte, 1) == 1 && ready &&
            ZelIFDocPageDelete(doc.handle(), 0, 0) == 0 && doc.Close() == 0)
          status = 0;
      }
      ::_exit(status);
    }
    children.push_back(child);
  }
  for (int i = 0; i < kWriters; ++i) {
    char byte = 0;
    ASSERT_EQ(::read(opened[0], &byte, 1), 1);
    EXPECT_EQ(byte, 'y');
  }
  const std::string start(kWriters, 'g');
  ASSERT_EQ(::write(go[1], start.data(), start.size()), kWriters);
  for (pid_t child : children) {
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  for (int fd : {opened[0], opened[1], go[0], go[1]}) ::close(fd);
  EXPECT_EQ(Widths(path), (std::vector<int32_t>{104, 105, 106, 107}));
}

TEST(ChangedFiles, ARewriteWaitsForTheLockAndStartsFromTheFileAsItIsThen) {
  TempDir dir;
  const fs::path path = dir / "doc.tif";
  WriteFile(path, Pages(3, 100));
  Document late;
  ASSERT_EQ(late.Open(path, ZEL_IF_OPEN_READWRITE), 0);
  // Another writer holds the file for its rewrite, which leaves one page.
  const int held = ::open(path.c_str(), O_RDONLY);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  std::atomic<int32_t> result{1};
  std::thread deleter([&] { result = ZelIFDocPageDelete(late.handle(), 2, 2); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(result, 1) << "the rewrite did not wait for the lock";
  WriteFile(dir / "rewritten.tif", Pages(1, 100));
  fs::rename(dir / "rewritten.tif", path);
  ::close(held);
  deleter.join();
  // Page 2 is gone already: the late delete fails instead of bringing the pages back.
  EXPECT_EQ(result, ZEL_ERR_PARAM);
  EXPECT_EQ(late.PageCount(), 1);
  EXPECT_EQ(late.Close(), 0);
  EXPECT_EQ(Widths(path), std::vector<int32_t>{100});
}

TEST(ChangedFiles, APageAppendedAfterAnotherWritersRewriteGoesIntoTheNewFile) {
  TempDir dir;
  const fs::path path = dir / "doc.tif";
  WriteFile(path, Pages(3, 100));
  Document appender;
  ASSERT_EQ(appender.Open(path, ZEL_IF_OPEN_READWRITE), 0);
  appender.Append(Pages(1, 200));
  {
    Document editor;
    ASSERT_EQ(editor.Open(path, ZEL_IF_OPEN_READWRITE), 0);
    ASSERT_EQ(ZelIFDocPageDelete(editor.handle(), 0, 0), 0);
    ASSERT_EQ(editor.Close(), 0);
  }
  appender.Append(Pages(1, 300));
  EXPECT_EQ(appender.PageCount(), 4);
  ASSERT_EQ(appender.Close(), 0);
  EXPECT_EQ(Widths(path), (std::vector<int32_t>{101, 102, 200, 300}));
}

TEST(ChangedFiles, StaleTemporariesOfGoneWritersAreRemovedByTheNextRewrite) {
  TempDir dir;
  const fs::path path = dir / "doc.tif";
  WriteFile(path, Pages(3, 100));
  const std::string gone = std::to_string(GonePid());
  // A live writer: a process of this user that is not this one.
  const pid_t sleeper = ::fork();
  if (sleeper == 0) {
    ::pause();
    ::_exit(0);
  }
  const std::string live = std::to_string(sleeper);
  const std::vector<std::string> stale = {".doc.tif.zeltmp-" + gone + "-0123abcd"};
  const std::vector<std::string> kept = {
      ".doc.tif.zeltmp-" + live + "-0123abcd",    // its writer runs
      ".other.tif.zeltmp-" + gone + "-0123abcd",  // another document's
      ".doc.tif.zeltmp-Ab12Cd",                   // not a name of ours
      ".doc.tif.zeltmp-" + gone + "-locked00",    // not a name of ours either
      "doc.tif.zeltmp-" + gone + "-0123abcd",     // not hidden: a user's file
      ".doc.tif.backup",
  };
  for (const auto& name : stale) std::ofstream(dir / name) << "left behind";
  for (const auto& name : kept) std::ofstream(dir / name) << "keep";
  // A gone writer's temporary that someone else holds locked stays too.
  const std::string lockedName = ".doc.tif.zeltmp-" + gone + "-00c0ffee";
  std::ofstream(dir / lockedName) << "held";
  const int held = ::open((dir / lockedName).c_str(), O_RDONLY);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  Document doc;
  ASSERT_EQ(doc.Open(path, ZEL_IF_OPEN_READWRITE), 0);
  ASSERT_EQ(ZelIFDocPageDelete(doc.handle(), 0, 0), 0);
  ASSERT_EQ(doc.Close(), 0);
  ::close(held);
  ::kill(sleeper, SIGKILL);
  ::waitpid(sleeper, nullptr, 0);

  std::vector<std::string> expected = kept;
  expected.push_back("doc.tif");
  expected.push_back(lockedName);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Names(dir.Path()), expected);
}

// Closing a page on one thread while another asks for its tag list: the list is read under
// the document's lock (a thread sanitizer build sees the difference).
TEST(ChangedFiles, PageTagsAreReadUnderTheDocumentLock) {
  TempDir dir;
  const fs::path path = dir / "doc.tif";
  WriteFile(path, Pages(2, 100));
  Document doc;
  ASSERT_EQ(doc.Open(path, ZEL_IF_OPEN_READWRITE), 0);
  std::atomic<int32_t> current{0};
  std::atomic<bool> stop{false};
  std::atomic<int> badLists{0};
  std::thread asker([&] {
    while (!stop) {
      const int32_t list = ZelIFPageTags(current.load());
      // A list handed out is the page's: valid, or gone only after a later close.
      if (list < 0) ++badLists;
    }
  });
  for (int round = 0; round < 200; ++round) {
    int32_t page = 0;
    ASSERT_EQ(ZelIFPageOpen(doc.handle(), &page, 0, ZEL_IF_PAGE_READ), 0);
    current = page;
    // A rewrite closes the open page for reading.
    ASSERT_EQ(ZelIFDocPageMove(doc.handle(), 0, 0, 1), 0);
    EXPECT_EQ(ZelIFPageTags(page), 0);
    EXPECT_EQ(ZelIFPageClose(page), ZEL_ERR_BAD_HANDLE);
  }
  stop = true;
  asker.join();
  EXPECT_EQ(badLists, 0);
  EXPECT_EQ(doc.Close(), 0);
}

}  // namespace
}  // namespace Zelkit::Testing
