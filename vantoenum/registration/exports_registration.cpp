// The exported registration functions: nothing raised inside them leaves them.
#include "vantoenum.h"

#include "registration/com_registration.h"
#include "registration/type_library_registration.h"

extern "C" bool registerCOM(const wchar_t* path, bool unregister) {
  try {
    return vanto::registration::registerComServer(path, unregister);
  } catch (...) {
    return false;
  }
}

extern "C" bool registerTypeLib(const wchar_t* path) {
  try {
    return vanto::registration::registerTypeLibrary(path);
  } catch (...) {
    return false;
  }
}
