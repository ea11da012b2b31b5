/* consumer list | consumer start FILE | consumer register IMAGE: the installations, the folder to start for a
 * project file, or the result of registering an image's COM server, each through the exports of vantoenum.dll.
 * Output is UTF-8. */
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include <vantoenum.h>

static void print(const wchar_t* text) {
  char bytes[4096];
  int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes, sizeof bytes, NULL, NULL);
  if (size > 0) fputs(bytes, stdout);
}

static int list(void) {
  static const wchar_t* const names[] = {L"Major", L"Minor", L"Flavor", L"Platform", L"Path"};
  InstallationInfo* info = openInstallationInfo();
  if (!info) return 1;
  int count = getNumberOfInstallations(info);
  printf("installations: %d\n", count);
  for (int i = 0; i < count; ++i) {
    for (size_t n = 0; n < sizeof names / sizeof names[0]; ++n) {
      print(getInstallationProperty(info, i, names[n]));
      fputs(n + 1 < sizeof names / sizeof names[0] ? " " : "\n", stdout);
    }
  }
  closeInstallationInfo(info);
  return 0;
}

int wmain(int argc, wchar_t** argv) {
  if (argc == 2 && wcscmp(argv[1], L"list") == 0) return list();
  if (argc == 3 && wcscmp(argv[1], L"start") == 0) {
    fputs("start: ", stdout);
    print(getVantoToStart(argv[2]));
    fputs("\n", stdout);
    return 0;
  }
  if (argc == 3 && wcscmp(argv[1], L"register") == 0) {
    printf("registerCOM: %s\n", registerCOM(argv[2], false) ? "true" : "false");
    return 0;
  }
  fputs("usage: consumer list | consumer start FILE | consumer register IMAGE\n", stderr);
  return 2;
}
