'use strict';
// The package's install step. With the prebuilt binary of this platform installed (an optional
// dependency) there is nothing to do; otherwise the addon is built from source, keeping only the
// binary. Also the command to build from source by hand in an installed package.
const { loadAddon } = require('./load.js');
const { buildFromSource, BuildError } = require('./build.js');

function addonLoads() {
  try {
    loadAddon();
    return true;
  } catch {
    return false;
  }
}

if (addonLoads()) {
  process.exit(0);
}
try {
  buildFromSource({ clean: true });
} catch (error) {
  if (!(error instanceof BuildError)) throw error;
  console.error(`blakekit: no prebuilt binary for ${process.platform}-${process.arch} is ` +
    `installed, and building from source failed: ${error.message}`);
  process.exit(1);
}
