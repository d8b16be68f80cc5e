'use strict';
// The package's install step. With the prebuilt binary of this platform installed (an optional
// dependency) there is nothing to do; otherwise the addon is built from source, keeping only the
// binary. Also the command to build from source by hand in an installed package.
//
// An install never fails for want of a compiler: when the build cannot run or fails, the
// WebAssembly build (@blakekit/wasm32-wasi, an optional dependency for every platform) is used,
// and one line says so and how to get a native addon. When that package is not installed either
// (optional dependencies left out, or one that failed to install) the install still succeeds, so
// that a project's other packages install; the line then says that require('blakekit') will throw
// until one of the two is there, and require's error (BLAKEKIT_NOT_BUILT) says it again.
const { nativeAddonLoads, wasmPackage } = require('./load.js');
const { buildFromSource, BuildError, BUILD_NEEDS } = require('./build.js');

const nativeHint = `for a native addon, run \`npm rebuild blakekit\` where ${BUILD_NEEDS.replace('a build from source needs ', '')} are installed`;

function wasmInstalled() {
  try {
    require.resolve(wasmPackage);
    return true;
  } catch {
    return false;
  }
}

if (nativeAddonLoads()) {
  process.exit(0);
}
try {
  buildFromSource({ clean: true });
} catch (error) {
  if (!(error instanceof BuildError)) throw error;
  const why = `no prebuilt binary for ${process.platform}-${process.arch} is installed and the build ` +
    `from source failed (${error.message})`;
  if (wasmInstalled()) {
    console.warn(`blakekit: ${why}; the WebAssembly build (${wasmPackage}) will be used: slower, ` +
      `one thread per input; ${nativeHint}.`);
  } else {
    console.warn(`blakekit: ${why}, and the WebAssembly build (${wasmPackage}) is not installed ` +
      'either: require(\'blakekit\') will throw until one is; reinstall blakekit with its optional ' +
      `dependencies, or ${nativeHint}.`);
  }
}
