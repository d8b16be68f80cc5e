'use strict';
// The platforms with a prebuilt package, for the loader (which package serves this machine) and
// for packaging (each package's os/cpu/libc, as npm matches them against the installing machine).
// The Linux ones are glibc builds: on musl the package is not installed (libc), or fails to load,
// and a source build or the WebAssembly build is used. The macOS packages are made by the release
// workflow's macOS jobs (scripts/package-darwin).
const scope = '@blakekit';

const prebuiltPlatforms = [
  { name: 'linux-x64-gnu', serves: 'linux-x64', os: ['linux'], cpu: ['x64'], libc: ['glibc'] },
  { name: 'linux-arm64-gnu', serves: 'linux-arm64', os: ['linux'], cpu: ['arm64'], libc: ['glibc'] },
  { name: 'win32-x64', serves: 'win32-x64', os: ['win32'], cpu: ['x64'] },
  { name: 'darwin-x64', serves: 'darwin-x64', os: ['darwin'], cpu: ['x64'] },
  { name: 'darwin-arm64', serves: 'darwin-arm64', os: ['darwin'], cpu: ['arm64'] },
];

module.exports = { scope, prebuiltPlatforms };
