/* vantoenum: find installed releases of the Vanto modelling environment, the release a project needs, and the
 * installation to start for it. Plain C functions with undecorated names and the default calling convention.
 *
 * Strings are NUL-terminated UTF-16. Every string a function returns points into storage the library owns:
 * do not free or change it. Failures show only as a null handle, an empty string or a false result. */
#ifndef VANTOENUM_H
#define VANTOENUM_H

#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32) && defined(VANTOENUM_BUILDING)
#define VANTOENUM_API __declspec(dllexport)
#elif defined(_WIN32)
#define VANTOENUM_API __declspec(dllimport)
#else
#define VANTOENUM_API
#endif

/* Installations. A handle holds one snapshot of the machine, taken by openInstallationInfo; its strings stay
 * valid until closeInstallationInfo. Property names: "Major", "Minor", "Release", "Revision", "Flavor"
 * ("Unicode" or "ASCII"), "Platform" ("x64" or "x86"), "IsViewer", "IsInstallFree" ("Yes" or "No"), "Path". */
typedef struct InstallationInfo InstallationInfo;

VANTOENUM_API InstallationInfo* openInstallationInfo(void);
VANTOENUM_API int getNumberOfInstallations(InstallationInfo* info);
/* The empty string for an index out of range or an unknown name (names are case-sensitive). */
VANTOENUM_API const wchar_t* getInstallationProperty(InstallationInfo* info, int index, const wchar_t* name);
/* A null handle is accepted. */
VANTOENUM_API void closeInstallationInfo(InstallationInfo* info);

#ifdef __cplusplus
}
#endif

#endif /* VANTOENUM_H */
