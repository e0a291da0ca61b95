// The backup folder's records: UNSETSTR.N bytes through the string-change reader (a record
// it reads writes back to the same bytes), and UNINSTALL.N text through the record reader and
// the copy naming (no two listed files ever share one backup copy, and none is named like the
// folder's own records). The first byte picks the reader.
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/arch.h"
#include "base/error.h"
#include "base/files.h"
#include "base/text.h"
#include "fuzz_game.h"
#include "fuzz_support.h"
#include "installer/unsetstr.h"

using namespace tarvo;

namespace {

// A backup root for the UNINSTALL records, made once.
const std::string& backup_root() {
  static const std::string root = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                       "/tarvo-fuzz-records-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    mkdir((tmpl + "/7").c_str(), 0755);
    return tmpl;
  }();
  return root;
}

void unsetstr(std::string_view in) {
  const std::string bytes(in);
  try {
    const std::deque<StringChange> changes = decode_unsetstr("UNSETSTR.7", bytes);
    FUZZ_CHECK(encode_unsetstr(changes) == bytes);
  } catch (const Error&) {
  }
}

void uninstall(std::string_view in) {
  const std::string& root = backup_root();
  fuzz::write_whole(uninstall_record_path(root, 7), std::string(in));
  std::vector<BackupEntry> entries;
  try {
    entries = read_uninstall_record(root, 7);
  } catch (const Error&) {
    return;
  }
  size_t lines = 0;
  for (char c : in) lines += c == '\n';
  FUZZ_CHECK(entries.size() <= lines + 1);
  // The names the writer and the reader give the copies, from the record's lines alone.
  CopyNamer names;
  names.counts["UNINSTALL.7"] = 1;
  names.counts["UNSETSTR.7"] = 1;
  std::unordered_set<std::string> seen;
  for (const BackupEntry& e : entries) {
    FUZZ_CHECK(!e.path.empty());
    const std::string copy = upper_ascii(names.next(arch::last_component(e.path)));
    FUZZ_CHECK(seen.insert(copy).second);
    FUZZ_CHECK(copy != "UNINSTALL.7" && copy != "UNSETSTR.7");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_output();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::string_view in(reinterpret_cast<const char*>(data + 1), size - 1);
  if ((data[0] & 1) == 0) {
    unsetstr(in);
  } else {
    uninstall(in);
  }
  return 0;
}
