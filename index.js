'use strict';
// Loads the native addon and exports its exports object itself, unchanged.
const path = require('node:path');

const binary = path.join(__dirname, 'build', 'Release', 'blakekit.node');

function loadNative() {
  try {
    return require(binary);
  } catch (error) {
    if (error && error.code === 'MODULE_NOT_FOUND' && String(error.message).includes('blakekit.node')) {
      const hint = new Error(
        'blakekit: the native addon build/Release/blakekit.node has not been built. ' +
          'Build it with `npm install` (or `npm run build`) in the package folder; on a fresh ' +
          'Debian/Ubuntu machine run `scripts/setup` first to install cmake, g++, libmimalloc-dev ' +
          'and librust-blake3-dev.',
      );
      hint.code = 'BLAKEKIT_NOT_BUILT';
      hint.cause = error;
      throw hint;
    }
    throw error;
  }
}

module.exports = loadNative();
