/* vantoenum: find installed releases of the Vanto modelling environment, the release a project needs, and the
 * installation to start for it. Plain C functions with undecorated names and the default calling convention.
 *
 * Strings are NUL-terminated UTF-16. Every string a function returns points into storage the library owns:
 * do not free or change it. Failures show only as a null handle, an empty string or a false result. */
#ifndef VANTOENUM_H
#define VANTOENUM_H

#include <wchar.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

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

/* Projects. openProjectInfo reads the release a project file needs; null when the file cannot be opened for
 * reading or is not recognised. Property names: "Major", "Minor", "Flavor", "Platform", and "Release" and
 * "Revision" only when the file states them. The strings stay valid until closeProjectInfo. */
typedef struct ProjectInfo ProjectInfo;

VANTOENUM_API ProjectInfo* openProjectInfo(const wchar_t* path);
/* The empty string for an unknown name (names are case-sensitive). */
VANTOENUM_API const wchar_t* getProjectInfoProperty(ProjectInfo* info, const wchar_t* name);
/* A null handle is accepted. */
VANTOENUM_API void closeProjectInfo(ProjectInfo* info);

/* The folder of the installation that should open the project, or the empty string when none fits. The string
 * belongs to the library and is shared by all callers: copy it at once, before the next call. A project that
 * cannot be read or is not recognised leaves the previous answer in place (empty before the first one). Not
 * safe for use from two threads at once. */
VANTOENUM_API const wchar_t* getVantoToStart(const wchar_t* path);

/* Registration. Both functions write machine-wide when the calling process runs elevated, for the current user
 * otherwise.
 *
 * registerCOM registers (unregister false) or unregisters the COM server in the 32-bit or 64-bit image at path by
 * running the registration tool Enlister.exe for the image's architecture, found beside this library (a library
 * in a folder whose path holds "\x64" finds the x86 tool where the last "\x64" reads "\x86"), and waits for it.
 * True when the tool was started and has ended, whatever its exit code. A path that holds a double quote or a
 * control character, or ends in a backslash, is refused. A start of the tool that fails only for the moment is
 * tried again a few times; when the tool cannot be started, GetLastError() gives the system's reason. */
VANTOENUM_API bool registerCOM(const wchar_t* path, bool unregister);
/* registerTypeLib writes the registry entries of the type library at path below Software\Classes\Typelib, in
 * the registry view of the library's platform, after removing everything registered under its LIBID there. True
 * when every entry was written. */
VANTOENUM_API bool registerTypeLib(const wchar_t* path);

#ifdef __cplusplus
}
#endif

#endif /* VANTOENUM_H */
