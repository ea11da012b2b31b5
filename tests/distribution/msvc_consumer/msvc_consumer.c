/* msvc_consumer PROJECT: the number of installations and the folder to start for a project file, through the
 * exports of vantoenum.dll, linked by an MSVC-compatible linker against the release's vantoenum.lib. It needs no
 * C runtime: kernel32 alone writes the lines, so that no Microsoft library is needed to link it. */
#include <vantoenum.h>

typedef void* Handle;
__declspec(dllimport) Handle __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(Handle file, const void* data, unsigned long size,
                                              unsigned long* written, void* overlapped);
__declspec(dllimport) int __stdcall WideCharToMultiByte(unsigned int codePage, unsigned long flags,
                                                        const wchar_t* text, int units, char* bytes, int size,
                                                        const char* defaultChar, int* usedDefault);
__declspec(dllimport) wchar_t* __stdcall GetCommandLineW(void);
__declspec(dllimport) void __stdcall ExitProcess(unsigned int code);

#define STD_OUTPUT (unsigned long)-11
#define UTF8 65001

static void writeWide(const wchar_t* text) {
  char bytes[1024];
  int size = WideCharToMultiByte(UTF8, 0, text, -1, bytes, sizeof bytes, 0, 0);
  unsigned long written;
  if (size > 1) WriteFile(GetStdHandle(STD_OUTPUT), bytes, (unsigned long)(size - 1), &written, 0);
}

/* The last argument of the command line, unquoted; the program's own name when there is none. */
static const wchar_t* lastArgument(wchar_t* line) {
  wchar_t* start = line;
  int quoted = 0;
  for (wchar_t* p = line; *p; ++p) {
    if (*p == L'"') {
      quoted = !quoted;
      *p = 0;
      if (quoted) start = p + 1;
    } else if (*p == L' ' && !quoted) {
      *p = 0;
      if (p[1] && p[1] != L' ') start = p + 1;
    }
  }
  return start;
}

void start(void) {
  InstallationInfo* info = openInstallationInfo();
  int count = getNumberOfInstallations(info);
  closeInstallationInfo(info);
  wchar_t digits[16];
  wchar_t* first = digits + 15;
  *first = 0;
  do *--first = (wchar_t)(L'0' + count % 10); while ((count /= 10) > 0);
  writeWide(L"installations: ");
  writeWide(first);
  writeWide(L"\nstart: ");
  writeWide(getVantoToStart(lastArgument(GetCommandLineW())));
  writeWide(L"\n");
  ExitProcess(0);
}
