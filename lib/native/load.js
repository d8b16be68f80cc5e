'use strict';
// Finds the native addon: the prebuilt binary of the running platform when its package is
// installed (npm picks it among the optional dependencies by os, cpu and libc), else a build from
// source in this package's build/Release. When neither loads, the error says what was looked for
// and how to build from source here.
const path = require('node:path');

const packageRoot = path.join(__dirname, '..', '..');
const localBinary = path.join(packageRoot, 'build', 'Release', 'blakekit.node');
const installScript = path.join(packageRoot, 'lib', 'native', 'install.js');

// The platforms with a prebuilt package, by `${process.platform}-${process.arch}`. Only glibc
// builds exist; on musl the package is not installed (libc), or fails to load and a source build
// is used.
const prebuiltPackages = {
  'linux-x64': '@blakekit/linux-x64-gnu',
  'linux-arm64': '@blakekit/linux-arm64-gnu',
  'win32-x64': '@blakekit/win32-x64',
};

// The folder the main addon was loaded from: the internal addons of the same build sit beside it.
let loadedFrom = null;

function platformKey() {
  return `${process.platform}-${process.arch}`;
}

// `require` failed because the file or package is not there (rather than failing to load).
function isMissing(error, request) {
  return Boolean(error) && error.code === 'MODULE_NOT_FOUND' && String(error.message).includes(request);
}

function tryLoad(request) {
  try {
    return { addon: require(request), folder: path.dirname(require.resolve(request)) };
  } catch (error) {
    return { error, missing: isMissing(error, request) };
  }
}

function notBuiltError(prebuiltName, prebuilt) {
  let prebuiltText;
  if (!prebuiltName) {
    prebuiltText = `No prebuilt binary is published for ${platformKey()}`;
  } else if (prebuilt.missing) {
    prebuiltText = `The prebuilt binary for ${platformKey()} (package ${prebuiltName}) is not installed`;
  } else {
    prebuiltText = `The prebuilt binary ${prebuiltName} could not be loaded (${prebuilt.error.message})`;
  }
  const error = new Error(
    `blakekit: no native addon. ${prebuiltText}, and the addon has not been built from source ` +
      `(${localBinary} is missing). Install the prebuilt one by reinstalling blakekit with its ` +
      'optional dependencies, or build from source: `npm rebuild blakekit` in your project, or ' +
      `\`node ${installScript}\`. A build from ` +
      'source needs CMake 3.18 or later, a C++20 compiler, mimalloc and the BLAKE3 C sources (on ' +
      'Debian/Ubuntu: apt-get install cmake g++ make libmimalloc-dev librust-blake3-dev).',
  );
  error.code = 'BLAKEKIT_NOT_BUILT';
  if (prebuilt && !prebuilt.missing) error.cause = prebuilt.error;
  return error;
}

function loadAddon() {
  const prebuiltName = prebuiltPackages[platformKey()];
  let prebuilt = null;
  if (prebuiltName) {
    prebuilt = tryLoad(prebuiltName);
    if (prebuilt.addon) {
      loadedFrom = prebuilt.folder;
      return prebuilt.addon;
    }
  }
  const local = tryLoad(localBinary);
  if (local.addon) {
    loadedFrom = local.folder;
    return local.addon;
  }
  // A build from source that is there but does not load (a missing shared library, say) is the
  // error to show as it is.
  if (!local.missing) throw local.error;
  throw notBuiltError(prebuiltName, prebuilt);
}

// The internal addon that hashes one large BLAKE3 input on several threads, from the folder of the
// main addon: null when that build has none (one built against a
// system libblake3, which lacks the kernels it needs). One that is there but fails to load is
// reported once as a warning, and hashing goes on with one thread per input.
let parallelAddon;
function loadParallelAddon() {
  if (parallelAddon !== undefined) return parallelAddon;
  // The main addon tells where to look (it is loaded once; asking again costs nothing).
  if (loadedFrom === null) loadAddon();
  parallelAddon = null;
  const file = path.join(loadedFrom, 'blakekit_parallel.node');
  const loaded = tryLoad(file);
  if (loaded.addon) parallelAddon = loaded.addon;
  else if (!loaded.missing) process.emitWarning(`blakekit: ${file} failed to load (${loaded.error.message}); each input is hashed on one thread`);
  return parallelAddon;
}

module.exports = { loadAddon, loadParallelAddon, prebuiltPackages, platformKey, localBinary };
