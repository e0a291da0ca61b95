/*
 * Checks loading, replacing and backing up files on a real temporary folder. Loading consults
 * inlined files before the disk, and writing prepares the new content apart from the target, which
 * changes when the write is completed. While a backup period is open, write_file first saves a
 * copy of an existing file and lists its path in a record, and reading that record back gives what
 * an uninstall needs. The inlined files, the backup period and the record are shared by the whole
 * program, so the fixture resets them around each test.
 */
#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "base/arch.h"
#include "base/error.h"
#include "base/output.h"
#include "support/game_builder.h"

namespace tarvo {
namespace {

using test::TempDir;

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_files_state(); }
  void TearDown() override { reset_files_state(); }
  // put and get use the test helpers and not the functions under test, so a fault in those cannot
  // hide itself.
  void put(const std::string& rel, std::string_view bytes) {
    test::write_file_bytes(dir.file(rel), bytes);
  }
  std::string get(const std::string& rel) { return test::read_file_bytes(dir.file(rel)); }
  // A folder is listed in no fixed order, so the names are sorted before they are compared. An
  // empty rel lists the temporary folder itself.
  std::vector<std::string> entries(const std::string& rel) {
    std::vector<std::string> out;
    for (auto& n : list_directory(dir.file(rel))) {
      if (n != "." && n != "..") out.push_back(n);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  TempDir dir;
};

// The target changes only on commit, through either way of writing, and nothing but the target
// is ever left in the folder.
TEST_F(FilesTest, ReplacingFileTouchesTheTargetOnlyOnCommit) {
  put("t.txt", "old");
  const std::string target = dir.file("t.txt");
  {
    ReplacingFile out;
    ASSERT_TRUE(out.open(target));
    int64_t written = 0;
    // The count is the length of the text, 7, even though none of it ever reaches the target.
    ASSERT_TRUE(out.write("dropped", &written));
    EXPECT_EQ(written, 7);
  }  // destroyed uncommitted
  EXPECT_EQ(get("t.txt"), "old");
  EXPECT_EQ(entries(""), std::vector<std::string>{"t.txt"});

  ReplacingFile out;
  ASSERT_TRUE(out.open(target));
  fputs("new", out.stream());
  EXPECT_EQ(get("t.txt"), "old");
  // Text sent through stream() may still sit in the stdio buffer, so commit has to flush it before
  // the new file takes the target's place.
  ASSERT_TRUE(out.commit(0640));
  EXPECT_FALSE(out.is_open());
  EXPECT_EQ(get("t.txt"), "new");
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(entries(""), std::vector<std::string>{"t.txt"});

  // A rename that cannot happen (the target is now a folder) keeps errno and leaves no temporary.
  ASSERT_TRUE(out.open(dir.file("sub")));
  // The folder is made after open has succeeded, so that the failure falls on commit: a file
  // cannot be renamed over a folder.
  arch::make_directory(dir.file("sub/inner"), 0777, true);
  EXPECT_FALSE(out.commit(0644));
  EXPECT_NE(errno, 0);
  EXPECT_EQ(entries(""), (std::vector<std::string>{"sub", "t.txt"}));
  EXPECT_FALSE(ReplacingFile().open(dir.file("missing/t.txt")));
}

TEST_F(FilesTest, LoadFileReportsEmptyMissingAndOversizedFiles) {
  put("empty.txt", "");
  {
    ConsoleCapture cap;
    EXPECT_EQ(load_file(dir.file("empty.txt")), "");
    EXPECT_EQ(cap.text(), "WARNING: [" + dir.file("empty.txt") + "] is a 0 byte file\n");
  }
  {
    ConsoleCapture cap;
    EXPECT_THROW(load_file(dir.file("absent.txt")), NotFound);
    EXPECT_EQ(cap.text(), "ERROR: error loading [" + dir.file("absent.txt") + "]\n");
  }
  // A sparse file one byte over the limit is refused from its size alone.
  std::string big = dir.file("big.bin");
  int fd = open(big.c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  // ftruncate sets the length without writing data, which keeps a file of more than 16 million
  // bytes cheap to make.
  ASSERT_EQ(ftruncate(fd, kMaxFileSize + 1), 0);
  close(fd);
  ConsoleCapture cap;
  try {
    load_file(big);
    FAIL() << "loaded a file over the limit";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "error loading " + big);
  }
  // The particular reason is printed first and the general message after it. The exception carries
  // just the general text, without the ERROR prefix and the brackets.
  EXPECT_EQ(cap.text(), "ERROR: [" + big + "] has size 16777212: TOO BIG FOR TARVO (max 16777211)\n"
                        "ERROR: error loading [" + big + "]\n");
  EXPECT_EQ(file_size(big), 16777212);
}

TEST_F(FilesTest, InlinedFileShadowsTheDisk) {
  put("a.tpa", "disk");
  add_inlined_file(dir.file("a.tpa"), "inlined");
  // The explicit length 3 is needed because a plain literal would stop at the NUL. This path has
  // no file on disk, so it can be loaded from memory alone.
  add_inlined_file("only/inlined.txt", std::string("x\0y", 3));
  ConsoleCapture cap;
  EXPECT_EQ(load_file(dir.file("a.tpa")), "inlined");
  EXPECT_EQ(load_file("only/inlined.txt"), std::string("x\0y", 3));
  EXPECT_EQ(cap.text(), "");
  clear_inlined_files();
  EXPECT_EQ(load_file(dir.file("a.tpa")), "disk");
}

TEST_F(FilesTest, FileQueries) {
  put("sub/f.itm", "1234");
  EXPECT_EQ(file_size(dir.file("sub/f.itm")), 4);
  // A missing file gives -1, which keeps it apart from an empty one of size 0.
  EXPECT_EQ(file_size(dir.file("nothing")), -1);
  EXPECT_TRUE(file_exists(dir.file("sub/f.itm")));
  EXPECT_FALSE(file_exists(dir.file("nothing")));
  EXPECT_TRUE(is_directory(dir.file("sub")));
  EXPECT_FALSE(is_directory(dir.file("sub/f.itm")));
  auto all = list_directory(dir.file("sub"));
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, (std::vector<std::string>{".", "..", "f.itm"}));
  EXPECT_TRUE(list_directory(dir.file("nothing")).empty());
  // A NUL byte would cut the name at the system call and reach another file.
  std::string cut = dir.file("sub/f.itm") + std::string("\0.bak", 5);
  // Passed to the system as a C string, this name would end at f.itm and give that file's size, 4.
  // The answer must be -1, as for a missing file.
  EXPECT_EQ(file_size(cut), -1);
  EXPECT_THROW(open_for_writing_no_backup(cut), Error);
  {
    ConsoleCapture quiet;
    EXPECT_THROW(load_file(cut), Error);
  }
}

// Only a dot in the last component counts, after either kind of slash. A trailing dot is dropped
// from the base while the extension stays empty, so base and extension do not always tell how the
// name was spelled.
TEST(SplitExtension, Cases) {
  struct Case {
    const char* name;
    const char* base;
    const char* ext;
  } cases[] = {
      {"foo.itm", "foo", "itm"},
      {"dir/foo.tar.gz", "dir/foo.tar", "gz"},
      {"dir.x/file", "dir.x/file", ""},
      {"dir.x\\file", "dir.x\\file", ""},
      {"noext", "noext", ""},
      {"trailing.", "trailing", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    auto [base, ext] = split_extension(c.name);
    EXPECT_EQ(base, c.base) << c.name;
    EXPECT_EQ(ext, c.ext) << c.name;
  }
}

TEST_F(FilesTest, WritesReplaceTheFileWhole) {
  put("f.txt", "old");
  chmod(dir.file("f.txt").c_str(), 0444);  // read-only files are overwritten too
  {
    auto out = open_for_writing_no_backup(dir.file("f.txt"));
    out->write("never");
    // destroyed without close(): nothing happens to the file
  }
  EXPECT_EQ(get("f.txt"), "old");
  auto out = open_for_writing_no_backup(dir.file("f.txt"));
  out->print("%d-%s", 7, "new");
  out->close();
  EXPECT_EQ(get("f.txt"), "7-new");
  EXPECT_EQ(entries(""), (std::vector<std::string>{"f.txt"}));  // no temporary left behind
  EXPECT_THROW(open_for_writing_no_backup(dir.file("missing/f.txt")), Error);
  EXPECT_THROW(write_file_no_backup(dir.path(), "x"), Error);
}

// Under trusted listings (an extraction into one folder) paths resolve from the cached
// listing, which the program's own writes keep current; a new file is created in place with
// the usual permissions, an existing one is still replaced whole, keeping its own.
TEST_F(FilesTest, TrustedListingsFollowTheProgramsOwnWrites) {
  put("Out/Old.itm", "old");
  chmod(dir.file("Out/Old.itm").c_str(), 0640);
  const std::string out = dir.file("Out");
  EXPECT_TRUE(arch::resolve(out + "/new.itm").missing);  // lists the folder
  // The mask is fixed so that the mode of the new file can be foretold: 0666 without the 022 bits
  // is 0644. It is put back once the writes are done.
  const mode_t mask = umask(022);
  {
    arch::TrustedListings trusted;
    EXPECT_TRUE(arch::trusted_folder(out));
    put("Out/behind.itm", "x");  // behind the cache's back: not seen meanwhile
    EXPECT_TRUE(arch::resolve(out + "/behind.itm").missing);
    write_file_no_backup(out + "/new.itm", "new");
    // OLD.ITM is matched to Old.itm through the cached listing, so the existing file is replaced
    // and no second spelling appears.
    write_file_no_backup(out + "/OLD.ITM", "replaced");
    EXPECT_EQ(arch::resolve_path(out + "/NEW.ITM"), out + "/new.itm");
    EXPECT_FALSE(arch::resolve(out + "/new.itm").missing);
    EXPECT_THROW(write_file_no_backup(out + "/sub/x.itm", "x"), Error);
  }
  umask(mask);
  EXPECT_EQ(get("Out/new.itm"), "new");
  EXPECT_EQ(get("Out/Old.itm"), "replaced");
  struct stat st;
  ASSERT_EQ(stat(dir.file("Out/new.itm").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_EQ(stat(dir.file("Out/Old.itm").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u | S_IWUSR);
  EXPECT_EQ(entries("Out"), (std::vector<std::string>{"Old.itm", "behind.itm", "new.itm"}));
  // afterwards the folder is looked at again
  EXPECT_FALSE(arch::resolve(out + "/behind.itm").missing);
}

TEST_F(FilesTest, PathsResolveWithoutRegardToCase) {
  put("Override/Sw1H01.Itm", "sword");
  EXPECT_EQ(load_file(dir.file("override/SW1H01.ITM")), "sword");
  EXPECT_EQ(file_size(dir.file("OVERRIDE\\sw1h01.itm")), 5);
  EXPECT_TRUE(is_directory(dir.file("OVERRIDE")));
  EXPECT_EQ(entries("override"), (std::vector<std::string>{"Sw1H01.Itm"}));

  // Writing an existing file spelled in another case rewrites that file.
  write_file_no_backup(dir.file("OVERRIDE/sw1h01.ITM"), "new sword");
  // On a file system that tells case apart, a write that skipped the lookup would leave two files
  // here.
  EXPECT_EQ(entries("Override"), (std::vector<std::string>{"Sw1H01.Itm"}));
  EXPECT_EQ(get("Override/Sw1H01.Itm"), "new sword");

  // A new file goes into the existing folder; the new name is kept as written.
  write_file_no_backup(dir.file("OVERRIDE/New.Spl"), "spell");
  EXPECT_EQ(entries(""), (std::vector<std::string>{"Override"}));
  EXPECT_EQ(entries("Override"), (std::vector<std::string>{"New.Spl", "Sw1H01.Itm"}));
  EXPECT_EQ(load_file(dir.file("override/new.spl")), "spell");
}

TEST(FilesFixtures, GameFilesSpelledAsTheKeyDoes) {
  std::string game = test::fixture_path("gemrb-demo");
  if (!test::have_fixture("gemrb-demo")) GTEST_SKIP() << "no fixtures at " << game;
  std::string key = load_file(game + "/CHITIN.KEY");  // on disk: chitin.key
  // The signature is compared with both of its trailing spaces, eight bytes in all.
  EXPECT_EQ(key.substr(0, 8), "KEY V1  ");
  EXPECT_EQ(load_file(game + "/OVERRIDE/RIDDLER.DLG"), load_file(game + "/override/riddler.dlg"));
  EXPECT_GT(file_size(game + "/Dialog.TLK"), 0);
}

// Reads the raw record, not the parsed one, to check its exact text. Tests call this while the
// period is still open, so each line must have reached the disk by the time write_file returns.
std::string record_of(const TempDir& d, int n) {
  return test::read_file_bytes(d.file("backup/" + std::to_string(n) + "/UNINSTALL." + std::to_string(n)));
}

TEST_F(FilesTest, BackupPeriodCopiesOnceAndRecordsEveryFile) {
  put("override/a.itm", "original");
  std::string a = dir.file("override/a.itm");
  std::string fresh = dir.file("override/new.itm");
  set_backup_component(dir.file("backup"), 3);
  EXPECT_TRUE(uninstall_record_open());
  ConsoleCapture cap;
  write_file(a, "first");
  // Were this write backed up too, the copy would become "first" and the original content would be
  // lost.
  write_file(dir.file("OVERRIDE/A.ITM"), "second");  // same key: not backed up again
  write_file(fresh, "created");
  write_file(fresh, "again");
  EXPECT_EQ(cap.text(), "[" + a + "] backed up to [" + dir.file("backup") + "/3/a.itm]\n");
  EXPECT_EQ(get("backup/3/a.itm"), "original");
  EXPECT_EQ(get("override/a.itm"), "second");
  EXPECT_EQ(record_of(dir, 3), a + "\n" + fresh + "\n");
  EXPECT_EQ(entries("backup/3"), (std::vector<std::string>{"UNINSTALL.3", "a.itm"}));

  auto rec = read_uninstall_record(dir.file("backup"), 3);
  ASSERT_EQ(rec.size(), 2u);
  EXPECT_EQ(rec[0].path, a);
  EXPECT_EQ(rec[0].backup, dir.file("backup") + "/3/a.itm");
  EXPECT_EQ(rec[1].path, fresh);
  // An empty backup name marks a file that did not exist before the period, so undoing it means
  // deleting the file and not restoring a copy.
  EXPECT_EQ(rec[1].backup, "");

  // A new period starts a fresh record and backs files up again.
  set_backup_component(dir.file("backup"), 4);
  write_file(a, "third");
  // The copy holds the content at the start of period 4, so undoing 4 and then 3 leads back
  // through "second" to "original".
  EXPECT_EQ(get("backup/4/a.itm"), "second");
  EXPECT_EQ(record_of(dir, 4), a + "\n");
}

TEST_F(FilesTest, FilesSharingALastComponentKeepSeparateCopies) {
  put("override/x.itm", "one");
  put("mymod/X.ITM", "two");
  // This file is here just so that the folder exists when other/x.itm is created.
  put("other/keep", "");
  put("data/UNINSTALL.5", "stray");
  // The third file to share the name x.itm is other/x.itm, which did not exist and so has no copy.
  // This leftover bears the name such a copy might get and must not be reported as one.
  put("backup/5/x.itm.~3~", "stale copy of an earlier period");
  set_backup_component(dir.file("backup"), 5);
  {
    ConsoleCapture quiet;
    write_file(dir.file("override/x.itm"), "1");
    write_file(dir.file("mymod/X.ITM"), "2");
    write_file(dir.file("other/x.itm"), "3");  // did not exist
    write_file(dir.file("data/UNINSTALL.5"), "4");
  }
  std::string b = dir.file("backup") + "/5/";
  EXPECT_EQ(record_of(dir, 5), dir.file("override/x.itm") + "\n" + dir.file("mymod/X.ITM") + "\n" +
                                   dir.file("other/x.itm") + "\n" + dir.file("data/UNINSTALL.5") + "\n");
  auto rec = read_uninstall_record(dir.file("backup"), 5);
  ASSERT_EQ(rec.size(), 4u);
  EXPECT_EQ(rec[0].backup, b + "x.itm");
  // The suffix counts uses of one name without regard to case, not places in the record: X.ITM
  // follows x.itm and gets 2, and so does UNINSTALL.5, the fourth file, because the record itself
  // already holds the plain name.
  EXPECT_EQ(rec[1].backup, b + "X.ITM.~2~");
  EXPECT_EQ(rec[2].backup, "");
  EXPECT_EQ(rec[3].backup, b + "UNINSTALL.5.~2~");
  EXPECT_EQ(test::read_file_bytes(rec[0].backup), "one");
  EXPECT_EQ(test::read_file_bytes(rec[1].backup), "two");
  EXPECT_EQ(test::read_file_bytes(rec[3].backup), "stray");
}

TEST_F(FilesTest, ARecordLineCutOffWhileWrittenIsNotRead) {
  // A killed or full-disk write of the record leaves a last line without its "\n"; the file
  // it names was never touched, so a restore must not delete it.
  put("backup/6/UNINSTALL.6", "override/a.itm\noverride/b.i");
  put("backup/6/a.itm", "copy");
  auto rec = read_uninstall_record(dir.file("backup"), 6);
  // The record holds one complete line; override/b.i has no newline after it and is dropped.
  ASSERT_EQ(rec.size(), 1u);
  EXPECT_EQ(rec[0].path, "override/a.itm");
  // Temporary files of a cut-off write are known by their name alone.
  EXPECT_TRUE(is_temp_file_name(".tarvo-write.Ab12Cd"));
  // Neither a further extension nor a missing leading dot may pass, since remove_temp_files
  // deletes what this test accepts.
  EXPECT_FALSE(is_temp_file_name(".tarvo-write.Ab12Cd.itm"));
  EXPECT_FALSE(is_temp_file_name("tarvo-write.Ab12Cd"));
  put("override/.tarvo-write.Ab12Cd", "half");
  put("override/keep.itm", "kept");
  EXPECT_EQ(remove_temp_files(dir.file("override")), 1);
  EXPECT_EQ(entries("override"), (std::vector<std::string>{"keep.itm"}));
}

TEST_F(FilesTest, OneFileListedUnderTwoSpellingsIsRestoredToTheOriginal) {
  put("override/a.itm", "original");
  set_backup_component(dir.file("backup"), 1);
  {
    ConsoleCapture quiet;
    write_file(dir.file("override/a.itm"), "first");
    write_file(dir.file("override/./a.itm"), "second");  // another key, same file
  }
  auto rec = read_uninstall_record(dir.file("backup"), 1);
  ASSERT_EQ(rec.size(), 2u);
  // The first copy holds "original" and the second "first", as the second write found the file
  // already changed. Going backwards writes "first" and then "original"; going forwards would end
  // with "first".
  for (auto it = rec.rbegin(); it != rec.rend(); ++it) {  // the uninstaller's order
    ASSERT_NE(it->backup, "");
    // Restoring goes through the call that makes no backup, so it adds nothing to the period that
    // is still open.
    write_file_no_backup(it->path, test::read_file_bytes(it->backup));
  }
  EXPECT_EQ(get("override/a.itm"), "original");
}

TEST_F(FilesTest, AFileThatCannotBeBackedUpIsNeitherListedNorWritten) {
  std::string big = dir.file("big.bam");
  int fd = open(big.c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, kMaxFileSize + 1), 0);
  close(fd);
  set_backup_component(dir.file("backup"), 0);
  {
    ConsoleCapture quiet;
    EXPECT_THROW(write_file(big, "small"), Error);
  }
  // The copy has to succeed before the path is listed, and the path is listed before the file is
  // written. A line without a copy would read back as a file that did not exist before, and an
  // uninstall would then delete the original.
  EXPECT_EQ(record_of(dir, 0), "");
  EXPECT_EQ(file_size(big), kMaxFileSize + 1);
}

TEST_F(FilesTest, UnopenableRecordWarnsAndGoesOn) {
  // A plain file in the folder's place makes the record impossible to create, which is where the
  // text "Not a directory" comes from.
  put("backup", "a file where the backup folder should be");
  ConsoleCapture cap;
  set_backup_component(dir.file("backup"), 2);
  // The failure is reported by a warning and this false result, not by an exception, so an
  // installation can go on without a record.
  EXPECT_FALSE(uninstall_record_open());
  EXPECT_EQ(cap.text(), "WARNING: unable to open [" + dir.file("backup") +
                            "/2/UNINSTALL.2]: Not a directory\nWill be unable to UNINSTALL later.\n");
}

TEST_F(FilesTest, PlainBackupDirectoryHasNoRecord) {
  put("game/dialog.tlk", "tlk");
  set_backup_dir(dir.file("bk"));  // made when the first copy is taken
  {
    ConsoleCapture quiet;
    write_file(dir.file("game/dialog.tlk"), "new tlk");
  }
  EXPECT_EQ(get("bk/dialog.tlk"), "tlk");
  // The saved copy is the sole entry: a backup folder set this way gets no UNINSTALL file.
  EXPECT_EQ(entries("bk"), (std::vector<std::string>{"dialog.tlk"}));
  close_backup();
  EXPECT_EQ(backup_dir(), "");
}

}  // namespace
}  // namespace tarvo
