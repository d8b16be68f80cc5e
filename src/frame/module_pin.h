// Keeps the addon's own library loaded for the rest of the process once it has been loaded: Node
// unloads an addon when the last environment that loaded it goes away (a pool that loads it only
// in workers), while mimalloc's thread-exit callbacks and the parallel addon's threads still point
// into it. On Linux the link does it (-z nodelete, cmake/node_api.cmake); on Windows and macOS the
// library pins itself here, at registration.
#pragma once

namespace blakekit {

// Pins the module that holds this function (Windows, macOS); nothing elsewhere. Pinning twice is
// harmless, so every registration may call it.
void pinThisModule() noexcept;

}  // namespace blakekit
