'use strict';
// Builds the addons from source with CMake into build/Release of this package: blakekit.node, and
// blakekit_parallel.node (one BLAKE3 input on all cores) when the BLAKE3 C sources are built here.
//
//   node lib/native/build.js            intermediates kept in build/addon (a checkout: quick rebuilds)
//   node lib/native/build.js --clean    intermediates in a temporary folder, removed afterwards
//                                       (an installed package keeps only the addon)
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const packageRoot = path.join(__dirname, '..', '..');
const outputDir = path.join(packageRoot, 'build', 'Release');

class BuildError extends Error {}

// What a build from source needs, as the errors and the install step say it.
const BUILD_NEEDS = 'a build from source needs CMake 3.18 or later, a C++20 compiler, make, mimalloc ' +
  'and the BLAKE3 C sources (on Debian/Ubuntu: apt-get install cmake g++ make libmimalloc-dev ' +
  'librust-blake3-dev)';

// The Node-API C headers: the copy a packed package carries in include/node-api, else the
// node-api-headers package (a checkout's development dependency).
function nodeApiHeaders() {
  const packed = path.join(packageRoot, 'include', 'node-api');
  if (fs.existsSync(path.join(packed, 'node_api.h'))) return packed;
  try {
    return require(require.resolve('node-api-headers', { paths: [packageRoot] })).include_dir;
  } catch {
    throw new BuildError('the Node-API headers are missing: neither include/node-api nor the ' +
      'node-api-headers package is there (run `npm install` in a checkout)');
  }
}

function run(command, args) {
  const result = spawnSync(command, args, { stdio: 'inherit' });
  if (result.error && result.error.code === 'ENOENT') {
    throw new BuildError(`${command} is not installed`);
  }
  if (result.error) throw result.error;
  if (result.status !== 0) {
    throw new BuildError(`\`${[command, ...args].join(' ')}\` failed (exit ${result.status ?? result.signal})`);
  }
}

function buildFromSource({ clean = false } = {}) {
  const headers = nodeApiHeaders();
  const binaryDir = clean
    ? fs.mkdtempSync(path.join(os.tmpdir(), 'blakekit-build-'))
    : path.join(packageRoot, 'build', 'addon');
  try {
    run('cmake', ['-S', packageRoot, '-B', binaryDir, '-DCMAKE_BUILD_TYPE=Release',
      `-DBLAKEKIT_NODE_API_INCLUDE=${headers}`, `-DCMAKE_LIBRARY_OUTPUT_DIRECTORY=${outputDir}`]);
    run('cmake', ['--build', binaryDir, '--target', 'blakekit_addons', '--parallel',
      String(Math.max(1, Math.min(os.cpus().length, 8)))]);
  } finally {
    if (clean) fs.rmSync(binaryDir, { recursive: true, force: true });
  }
  return path.join(outputDir, 'blakekit.node');
}

module.exports = { buildFromSource, BuildError, BUILD_NEEDS };

if (require.main === module) {
  try {
    const binary = buildFromSource({ clean: process.argv.includes('--clean') });
    console.log(`blakekit: built ${path.relative(process.cwd(), binary) || binary}`);
  } catch (error) {
    if (!(error instanceof BuildError)) throw error;
    console.error(`blakekit: cannot build the addon from source: ${error.message}; ${BUILD_NEEDS}`);
    process.exitCode = 1;
  }
}
