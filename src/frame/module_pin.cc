#include "frame/module_pin.h"

#if defined(_WIN32)
#include <windows.h>
#elif defined(__APPLE__)
#include <dlfcn.h>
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
#elif defined(__APPLE__)
  // Apple's linker has no -z nodelete; the loader's RTLD_NODELETE does the same for an image that
  // is already loaded. RTLD_NOLOAD only finds it (by the file dladdr names for this function), and
  // the handle is kept on purpose: it is one more reference, never closed.
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void*>(&pinThisModule), &info) != 0 && info.dli_fname != nullptr) {
    static_cast<void>(dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE));
  }
#endif
}

}  // namespace blakekit
