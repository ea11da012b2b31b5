// A CSelector made through the COM runtime from the registered server, for tests that hold the selector's
// declarations (VantoSelector_h.h).
#pragma once

#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include "VantoSelector_h.h"

namespace vanto::selector::test {

inline ISelector* createSelector() {
  ISelector* s = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_CSelector, nullptr, CLSCTX_INPROC_SERVER, IID_ISelector,
                             reinterpret_cast<void**>(&s)),
            S_OK);
  return s;
}

}  // namespace vanto::selector::test
