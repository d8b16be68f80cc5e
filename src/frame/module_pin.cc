#include "frame/module_pin.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace blakekit {

void pinThisModule() noexcept {
#if defined(_WIN32)
  // FROM_ADDRESS: the module is the one whose code holds this function, whatever its file is
  // called. A failure leaves the DLL as Windows would have it (unloaded with its last environment):
  // nothing to report to JavaScript.
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                     reinterpret_cast<LPCWSTR>(&pinThisModule), &module);
#endif
}

}  // namespace blakekit
