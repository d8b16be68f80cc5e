'use strict';
// Finds the addon: the prebuilt binary of the running platform when its package is installed (npm
// picks it among the optional dependencies by os, cpu and libc), else a build from source in this
// package's build/Release, else the WebAssembly build (@blakekit/wasm32-wasi, an optional
// dependency for every platform; in a checkout, scripts/build-wasm's build/wasm/blakekit.wasm).
// BLAKEKIT_WASM=1 in the environment skips the native ones. When none loads, the error says what
// was looked for and how to build from source here.
//
// Each load of this file is a load of the addon: a second one (a fresh require cache, a worker)
// gets a new exports object, as a second load of a native addon does, and the WebAssembly build a
// new instance.
const path = require('node:path');
const { scope, prebuiltPlatforms } = require('./platforms.js');

const packageRoot = path.join(__dirname, '..', '..');
const localBinary = path.join(packageRoot, 'build', 'Release', 'blakekit.node');
const installScript = path.join(packageRoot, 'lib', 'native', 'install.js');
const wasmPackage = `${scope}/wasm32-wasi`;
// A checkout's WebAssembly build: the package's sources and the module scripts/build-wasm makes.
// Neither is part of the published main package.
const checkoutWasm = {
  loader: path.join(packageRoot, 'packages', 'wasm32-wasi', 'index.js'),
  module: path.join(packageRoot, 'build', 'wasm', 'blakekit.wasm'),
};

// The prebuilt package of each platform that has one, by `${process.platform}-${process.arch}`.
const prebuiltPackages = Object.fromEntries(
  prebuiltPlatforms.map(({ name, serves }) => [serves, `${scope}/${name}`]));

// The folder the main addon was loaded from: the internal addons of the same build sit beside it.
let loadedFrom = null;
// The addon once loaded: the native one (which require keeps too), or the WebAssembly instance's
// exports, which only this keeps.
let loaded = null;
let loadedWasm = false;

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

// Set (to anything but "" or 0) to use the WebAssembly build even where a native addon loads.
function wasmForced() {
  const value = process.env.BLAKEKIT_WASM;
  return value !== undefined && value !== '' && value !== '0';
}

// The WebAssembly build's exports: { addon } or { error, missing }.
function tryLoadWasm() {
  const fs = require('node:fs');
  const installed = tryLoad(wasmPackage);
  let instantiate = null;
  if (installed.addon) instantiate = () => installed.addon.load();
  else if (!installed.missing) return installed;
  else if (fs.existsSync(checkoutWasm.loader) && fs.existsSync(checkoutWasm.module)) {
    instantiate = () => require(checkoutWasm.loader).load(checkoutWasm.module);
  }
  if (instantiate === null) return installed;
  try {
    return { addon: instantiate() };
  } catch (error) {
    return { error, missing: false };
  }
}

function wasmNotLoadedError(wasm) {
  const error = new Error(wasm.missing
    ? `blakekit: BLAKEKIT_WASM is set, but the WebAssembly build (package ${wasmPackage}) is not ` +
      'installed; reinstall blakekit with its optional dependencies'
    : `blakekit: BLAKEKIT_WASM is set, but the WebAssembly build (package ${wasmPackage}) could ` +
      `not be loaded (${wasm.error.message})`);
  error.code = 'BLAKEKIT_NOT_BUILT';
  if (!wasm.missing) error.cause = wasm.error;
  return error;
}

function notBuiltError(prebuiltName, prebuilt, wasm) {
  let prebuiltText;
  if (!prebuiltName) {
    prebuiltText = `No prebuilt binary is published for ${platformKey()}`;
  } else if (prebuilt.missing) {
    prebuiltText = `The prebuilt binary for ${platformKey()} (package ${prebuiltName}) is not installed`;
  } else {
    prebuiltText = `The prebuilt binary ${prebuiltName} could not be loaded (${prebuilt.error.message})`;
  }
  const wasmText = wasm.missing
    ? `the WebAssembly build (package ${wasmPackage}) is not installed`
    : `the WebAssembly build (package ${wasmPackage}) could not be loaded (${wasm.error.message})`;
  const error = new Error(
    `blakekit: no native addon. ${prebuiltText}, the addon has not been built from source ` +
      `(${localBinary} is missing), and ${wasmText}. Install the prebuilt one (or the ` +
      'WebAssembly one) by reinstalling blakekit with its ' +
      'optional dependencies, or build from source: `npm rebuild blakekit` in your project, or ' +
      `\`node ${installScript}\`. A build from ` +
      'source needs CMake 3.18 or later, a C++20 compiler, mimalloc and the BLAKE3 C sources (on ' +
      'Debian/Ubuntu: apt-get install cmake g++ make libmimalloc-dev librust-blake3-dev).',
  );
  error.code = 'BLAKEKIT_NOT_BUILT';
  if (prebuilt && !prebuilt.missing) error.cause = prebuilt.error;
  else if (!wasm.missing) error.cause = wasm.error;
  return error;
}

function loadWasm(wasm) {
  loadedWasm = true;
  loaded = wasm.addon;
  return loaded;
}

function loadNative(found) {
  loadedFrom = found.folder;
  loaded = found.addon;
  return loaded;
}

// The native addon: { addon, folder } of the prebuilt binary or the build from source, or what was
// found instead ({ prebuiltName, prebuilt }). A build from source that is there but does not load
// (a missing shared library, say) is the error to show as it is.
function findNativeAddon() {
  const prebuiltName = prebuiltPackages[platformKey()];
  let prebuilt = null;
  if (prebuiltName) {
    prebuilt = tryLoad(prebuiltName);
    if (prebuilt.addon) return prebuilt;
  }
  const local = tryLoad(localBinary);
  if (local.addon) return local;
  if (!local.missing) throw local.error;
  return { prebuiltName, prebuilt };
}

// Whether a native addon loads here (the install step asks), whichever build is in use.
function nativeAddonLoads() {
  try {
    return Boolean(findNativeAddon().addon);
  } catch {
    return false;
  }
}

function loadAddon() {
  if (loaded !== null) return loaded;
  if (wasmForced()) {
    const wasm = tryLoadWasm();
    if (wasm.addon) return loadWasm(wasm);
    throw wasmNotLoadedError(wasm);
  }
  const native = findNativeAddon();
  if (native.addon) return loadNative(native);
  const wasm = tryLoadWasm();
  if (wasm.addon) return loadWasm(wasm);
  throw notBuiltError(native.prebuiltName, native.prebuilt, wasm);
}

// Whether the addon in use is the WebAssembly build (loading it if not yet loaded).
function isWasm() {
  loadAddon();
  return loadedWasm;
}

// The internal addon that hashes one large BLAKE3 input on several threads, from the folder of the
// main addon: null when that build has none (one built against a system libblake3, which lacks
// the kernels it needs, or the WebAssembly build, which has no threads). One that is there but
// fails to load is reported once as a warning, and hashing goes on with one thread per input.
let parallelAddon;
function loadParallelAddon() {
  if (parallelAddon !== undefined) return parallelAddon;
  // The main addon tells where to look.
  loadAddon();
  parallelAddon = null;
  if (loadedWasm) return parallelAddon;
  const file = path.join(loadedFrom, 'blakekit_parallel.node');
  const loaded = tryLoad(file);
  if (loaded.addon) parallelAddon = loaded.addon;
  else if (!loaded.missing) process.emitWarning(`blakekit: ${file} failed to load (${loaded.error.message}); each input is hashed on one thread`);
  return parallelAddon;
}

module.exports = { loadAddon, loadParallelAddon, isWasm, nativeAddonLoads, prebuiltPackages, platformKey, localBinary, wasmPackage };
