// The one way discovery, registration and the image reader fail: they raise a Failure that carries the system's
// short single-byte text ("Unable to read IMAGE_DOS_HEADER.", "unable to open CLSID registry entry").
//
// Only the boundaries catch it: the exported functions, which turn it (and running out of memory) into their
// failure results and let no text out, folder analysis, whose result false drops the one installation, and the
// tools' entry points, which print the text. The storage library and the database engine keep their own result
// codes (HRESULTs, the engine's error codes) and do not raise it.
#pragma once

#include <stdexcept>

namespace vanto::platform {

class Failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace vanto::platform
