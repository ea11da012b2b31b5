// GetLocationVantoXLA, MD5File, MD5Buffer and GetVantoProject called through ISelector, and the HRESULT text.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "VantoSelector_h.h"
#include "selector_error.h"
#include "selector_test_support.h"

namespace vanto::selector::test {
namespace {

// Calls the selector's methods in process through COM and checks the HRESULT, the returned string
// and the thread's error information together. Each test gets a new object, for which CSelector
// must be registered, and starts with the error information cleared, so a description read later
// comes from its own calls. apartment_ is the first member: COM is initialised before SetUp
// creates the object and ends only after TearDown has released it.
class UtilityMethods : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoCreateInstance(CLSID_CSelector, nullptr, CLSCTX_INPROC_SERVER, IID_ISelector,
                               reinterpret_cast<void**>(&s_)),
              S_OK);
    SetErrorInfo(0, nullptr);
  }
  void TearDown() override {
    if (s_) s_->Release();
  }
  std::wstring tempFile(const char* name, const std::string& content) {
    wchar_t dir[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, dir);
    // The name is widened character by character, which is correct only for ASCII names.
    std::wstring path = std::wstring(dir) + L"vanto_md5_" + std::wstring(name, name + strlen(name));
    FILE* f = _wfopen(path.c_str(), L"wb");
    if (f) {
      fwrite(content.data(), 1, content.size(), f);
      fclose(f);
    }
    files_.push_back(path);
    return path;
  }
  // Deleting here rather than at the end of a test removes the files even when a fatal assertion
  // cuts the test short.
  ~UtilityMethods() override {
    for (const auto& f : files_) DeleteFileW(f.c_str());
  }
  ComApartment apartment_;
  ISelector* s_ = nullptr;
  std::vector<std::wstring> files_;
};

// The size is stored separately because content may hold zero bytes: the generated pattern has one
// at index 219, where 219 * 7 + 3 is 1536, a multiple of 256.
struct Md5Case {
  const char* content;
  std::size_t size;
  const char* digest;
};

TEST_F(UtilityMethods, MD5FileMatchesTheRfcVectorsAndChunkBoundaries) {
  std::string pattern(1025, '\0');
  // The bytes run 3, 10, 17 and so on, and repeat after 256. The two pattern cases differ by a
  // single byte, the last one at index 1024.
  for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<char>((i * 7 + 3) & 0xFF);
  const Md5Case cases[] = {
      {"", 0, "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", 1, "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", 3, "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", 14, "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", 26, "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", 62, "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890", 80,
       "57edf4a22be3c955ac49da2e2107b67a"},
      {pattern.data(), 1024, "a66351d9c8f941b70a02eaf9c41e69c3"},
      {pattern.data(), 1025, "ee57403eb3428e1a0be41fad4a70b174"},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::wstring path = tempFile(std::to_string(n++).c_str(), std::string(c.content, c.size));
    Bstr name(path), digest;
    ASSERT_EQ(s_->MD5File(name.get(), digest.put()), S_OK) << c.size;
    EXPECT_EQ(narrow(digest.str()), c.digest) << "size " << c.size;
  }
  // The name ends at its first NUL: what follows is not part of it.
  Bstr withNul(tempFile("abc", "abc") + std::wstring(L"\0ignored", 8)), digest;
  // The BSTR is eight characters longer than the path, yet the digest must be that of the three
  // bytes in the file.
  ASSERT_EQ(s_->MD5File(withNul.get(), digest.put()), S_OK);
  EXPECT_EQ(narrow(digest.str()), "900150983cd24fb0d6963f7d28e17f72");
}

TEST_F(UtilityMethods, MD5FileOfAnUnreadableFileReportsItsName) {
  wchar_t dir[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, dir);
  // The second path is the temp folder: it exists but cannot be read as a file, and must give the
  // same error as a missing one.
  for (std::wstring path : {std::wstring(L"C:\\no\\such\\file.bin"), std::wstring(dir)}) {
    Bstr name(path), digest;
    EXPECT_EQ(s_->MD5File(name.get(), digest.put()), E_FAIL);
    EXPECT_EQ(digest.get(), nullptr);
    EXPECT_EQ(narrow(takeErrorDescription()), "Error reading file \"" + narrow(path) + "\"");
  }
  // A very long name is cut to the 1,024-character buffer, never overrun.
  Bstr longName(std::wstring(3000, L'x')), digest;
  EXPECT_EQ(s_->MD5File(longName.get(), digest.put()), E_FAIL);
  // Taken once into a variable because reading the description also clears it, and both its length
  // and its beginning are checked.
  std::wstring text = takeErrorDescription();
  EXPECT_LT(text.size(), 1024u);
  EXPECT_EQ(narrow(text.substr(0, 20)), "Error reading file \"");
}

// The terminating zero is part of the digested data, so "abc" is hashed as four bytes and differs
// from MD5File on a three-byte file. For the same reason the empty text gives the digest of one
// zero byte, not that of no data.
TEST_F(UtilityMethods, MD5BufferDigestsTheConvertedTextWithItsZeroByte) {
  struct Case {
    std::wstring text;
    const char* digest;
  };
  const Case cases[] = {
      {L"abc", "147a664a2ca9410911e61986d3f0d52a"},
      {L"", "93b885adfe0da089cdf634904fd59f71"},
      {std::wstring(L"ab\0c", 4), "5d36fe0e221c3fd97c6b87a46c9faf43"},  // the copy ends at the NUL
      {L"\u00ffA", "7df5be241ae1449908ae709a43d71101"},
  };
  for (const auto& c : cases) {
    Bstr in(c.text), digest;
    ASSERT_EQ(s_->MD5Buffer(in.get(), digest.put()), S_OK);
    EXPECT_EQ(narrow(digest.str()), c.digest);
    EXPECT_EQ(digest.str().size(), 32u);
  }
  // U+00FF still converts in the cases above, while U+0100, the next character, must fail and
  // leave no digest.
  Bstr wide(L"a\u0100b"), digest;
  EXPECT_EQ(s_->MD5Buffer(wide.get(), digest.put()), E_FAIL);
  EXPECT_EQ(digest.get(), nullptr);
  EXPECT_EQ(narrow(takeErrorDescription()), "error while converting unicode string to multibyte character string");
}

// COM code often treats a null BSTR as an empty string; here it is refused, whereas an allocated
// empty BSTR gets a digest.
TEST_F(UtilityMethods, NullPointersGiveEPointerWithoutErrorInformation) {
  Bstr abc(L"abc"), out;
  EXPECT_EQ(s_->MD5Buffer(nullptr, out.put()), E_POINTER);
  EXPECT_EQ(s_->MD5Buffer(abc.get(), nullptr), E_POINTER);
  EXPECT_EQ(s_->MD5File(nullptr, out.put()), E_POINTER);
  EXPECT_EQ(s_->MD5File(abc.get(), nullptr), E_POINTER);
  EXPECT_EQ(s_->GetLocationVantoXLA(nullptr), E_POINTER);
  EXPECT_EQ(s_->BrowseForFolder(abc.get(), nullptr), E_POINTER);
  EXPECT_EQ(s_->GetVantoProject(abc.get(), nullptr), E_POINTER);
  EXPECT_EQ(narrow(takeErrorDescription()), "<none>");
}

TEST_F(UtilityMethods, GetLocationVantoXLALooksBesideTheDll) {
  const std::wstring xla = programFolder() + L"\\vanto.xla";
  // A file left by an earlier run would make the first call succeed.
  DeleteFileW(xla.c_str());
  Bstr path;
  EXPECT_EQ(s_->GetLocationVantoXLA(path.put()), E_FAIL);
  EXPECT_EQ(path.get(), nullptr);
  EXPECT_EQ(narrow(takeErrorDescription()), "File does not exist on the expected location: " + narrow(xla));

  // An empty file is enough, since the method is expected to look only for its existence.
  FILE* f = _wfopen(xla.c_str(), L"wb");
  ASSERT_NE(f, nullptr);
  fclose(f);
  EXPECT_EQ(s_->GetLocationVantoXLA(path.put()), S_OK);
  EXPECT_EQ(narrow(path.str()), narrow(xla));
  DeleteFileW(xla.c_str());
}

TEST(HresultText, SystemMessagesAndTheFallback) {
  EXPECT_EQ(narrow(hresultText(static_cast<HRESULT>(0x8004ABCD))),
            "[Could not find a description for error # 8004ABCD.]");
  // FACILITY_WINDOWS: only the low 16 bits are looked up.
  wchar_t* message = nullptr;
  // The system's wording depends on its language, so the expected text is fetched at run time.
  // With ALLOCATE_BUFFER the function stores a pointer to memory of its own, hence the cast and
  // the LocalFree.
  ASSERT_NE(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, ERROR_ACCESS_DENIED,
                           MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&message), 0,
                           nullptr),
            0u);
  std::wstring expected(message);
  LocalFree(message);
  // 0x80080005 has facility 8 and low bits 5, which is ERROR_ACCESS_DENIED, so both texts must
  // agree. The next case shows the same cut in the fallback, which prints 00005DEF.
  EXPECT_EQ(hresultText(static_cast<HRESULT>(0x80080005)), expected);
  EXPECT_EQ(narrow(hresultText(static_cast<HRESULT>(0x80085DEF))),
            "[Could not find a description for error # 00005DEF.]");
  SelectorException fromCode(static_cast<HRESULT>(0x8004ABCD));
  EXPECT_EQ(fromCode.message(), hresultText(static_cast<HRESULT>(0x8004ABCD)));
}

}  // namespace
}  // namespace vanto::selector::test
