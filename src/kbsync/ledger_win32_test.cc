#include "kbsync/ledger.h"

#include "base/files.h"
#include "base/paths.h"
#include "base/win32.h"
#include "testing/temp_dir.h"

#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>

#include <algorithm>
#include <fstream>
#include <string>

namespace kbsync {
namespace {

namespace fs = std::filesystem;

// The access list of `path` in SDDL ("D:P(A;;FA;;;S-1-5-...)..."), or "".
std::string accessList(const fs::path& path) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                              nullptr, &sd) != ERROR_SUCCESS) {
    return "";
  }
  wchar_t* text = nullptr;
  std::string out;
  if (::ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text,
                                                             nullptr)) {
    out = base::Narrow(text);
    ::LocalFree(text);
  }
  ::LocalFree(sd);
  return out;
}

TEST(LedgerWin32Test, ALedgerOutsideTheConfigFolderIsForItsOwnerAlone) {
  // Folders anyone may read, as a --ledger in a shared place would be: one
  // new ledger, and one made earlier with the folder's own access list.
  testing_util::TempDir tmp;
  fs::create_directories(tmp.path() / "shared");
  // Wine keeps a file's access list only where it can store it beside the
  // file; where it cannot, every file shows its default list.
  const fs::path probe = tmp.path() / "shared" / "probe";
  ASSERT_TRUE(base::WriteNewPrivateFile(probe, ""));
  if (!accessList(probe).starts_with("D:P")) GTEST_SKIP() << "this system keeps no access list of files";
  const fs::path fresh = tmp.path() / "shared" / "new.db";
  const fs::path earlier = tmp.path() / "shared" / "earlier.db";
  {
    auto made = OpenLedger(base::Context::Background(), earlier);
    ASSERT_TRUE(made) << made.error().message;
  }
  for (const char* suffix : {"", "-wal", "-shm"}) {
    fs::path file = earlier;
    file += suffix;
    std::ofstream(file, std::ios::app).close();
    // A list that lets everyone in, as a shared folder may give.
    std::wstring name = file.native();
    ASSERT_EQ(::SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                      DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                      nullptr, nullptr, nullptr),
              static_cast<DWORD>(ERROR_SUCCESS));
  }
  for (const fs::path& db : {fresh, earlier}) {
    auto ledger = OpenLedger(base::Context::Background(), db);
    ASSERT_TRUE(ledger) << ledger.error().message;
    for (const char* suffix : {"", "-wal", "-shm"}) {
      fs::path file = db;
      file += suffix;
      SCOPED_TRACE(base::PathText(file));
      ASSERT_TRUE(fs::exists(file));
      const std::string acl = accessList(file);
      // Protected, so nothing of the folder's list is inherited: the user and
      // the system, and nobody else.
      EXPECT_TRUE(acl.starts_with("D:P")) << acl;
      EXPECT_EQ(std::count(acl.begin(), acl.end(), '('), 2) << acl;
      EXPECT_NE(acl.find(";SY)"), std::string::npos) << acl;
      for (const char* anyone : {";WD)", ";BU)", ";AU)"}) EXPECT_EQ(acl.find(anyone), std::string::npos) << acl;
    }
  }
}

}  // namespace
}  // namespace kbsync
