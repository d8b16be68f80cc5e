'use strict';
// Lays out the packages of a release under build/package/, for scripts/package to pack:
//   build/package/blakekit/          the main package: the loader, declarations, command line and
//                                    what a build from source needs (sources, CMake files, the
//                                    Node-API headers), with an install step that builds only when
//                                    no prebuilt binary loads
//   build/package/<platform>/        one per platform of prebuilt binaries: package.json, the
//                                    addons (see `addons` below) and the licences of the code
//                                    linked into them
//   build/package/wasm32-wasi/       the WebAssembly build for every other platform: the module
//                                    blakekit.wasm, the loader of packages/wasm32-wasi, emnapi's
//                                    runtime as dependencies; no os or cpu
//
//   node scripts/stage-packages.js BLAKE3_C_SOURCE_DIR PLATFORM=BUILD_DIR...
//   (e.g. linux-x64-gnu=build/portable-x64 or win32-x64=build/win32-x64/Release, the folder that
//   holds the platform's built addons, or wasm32-wasi=build/wasm, the folder with blakekit.wasm;
//   the BLAKE3 folder is where the binaries' BLAKE3 C sources came from, for its licence)
const fs = require('node:fs');
const path = require('node:path');
const { scope, prebuiltPlatforms } = require('../lib/native/platforms.js');

const root = path.join(__dirname, '..');
const stage = path.join(root, 'build', 'package');
const source = JSON.parse(fs.readFileSync(path.join(root, 'package.json'), 'utf8'));

// Every addon the package loads, as the CMake target blakekit_addons builds them: the module
// (the platform package's main), and the one blakekit/files loads from beside it to hash a large
// BLAKE3 input on several threads. A platform package ships them all: without the second, the
// files entry would fall back to one thread per input, silently.
const addons = ['blakekit.node', 'blakekit_parallel.node'];

// os/cpu/libc of each platform package, by its name (lib/native/platforms.js).
const platforms = Object.fromEntries(prebuiltPlatforms.map(({ name, serves, ...fields }) => [name, fields]));

// The Windows addons are cross-built with mingw-w64, whose runtime start-up code and winpthreads
// (under std::mutex and std::condition_variable) are linked into them: their copyright file, as
// Debian's mingw-w64-x86-64-dev installs it. (GCC's own runtime libraries need no notice: the GCC
// Runtime Library Exception.)
const mingwRuntimeCopyright = '/usr/share/doc/mingw-w64-x86-64-dev/copyright';

function copy(from, to) {
  fs.mkdirSync(path.dirname(to), { recursive: true });
  fs.cpSync(from, to, { recursive: true });
}

function writeJson(file, value) {
  fs.writeFileSync(file, `${JSON.stringify(value, null, 2)}\n`);
}

// The third-party code inside the prebuilt binaries, with its licence text.
function blake3Licence(blake3Sources) {
  const blake3 = [path.join(blake3Sources, 'LICENSE'), path.join(blake3Sources, '..', 'LICENSE')]
    .find((file) => fs.existsSync(file));
  if (!blake3) throw new Error(`stage-packages: no LICENSE in or above ${blake3Sources}`);
  return ['BLAKE3, C implementation (https://github.com/BLAKE3-team/BLAKE3)', blake3];
}

function licenceText(parts) {
  return parts
    .map(([name, file]) => `${name}\n${'='.repeat(name.length)}\n\n${fs.readFileSync(file, 'utf8').trim()}\n`)
    .join('\n\n');
}

function nativeLicences(blake3Sources) {
  return licenceText([
    ['mimalloc (https://github.com/microsoft/mimalloc)', path.join(root, 'build', 'deps', 'mimalloc', 'LICENSE')],
    blake3Licence(blake3Sources),
  ]);
}

// The WebAssembly module links, besides BLAKE3, emnapi's libemnapi.a and the wasm32-wasi C and
// C++ libraries (Debian's packages, whose copyright files carry the licences).
function wasmLicences(blake3Sources) {
  const emnapi = path.dirname(require.resolve('emnapi/package.json', { paths: [root] }));
  return licenceText([
    blake3Licence(blake3Sources),
    ['emnapi (https://github.com/toyobayashi/emnapi)', path.join(emnapi, 'LICENSE')],
    ['wasi-libc (https://github.com/WebAssembly/wasi-libc)', '/usr/share/doc/wasi-libc/copyright'],
    ['libc++ and libc++abi (https://libcxx.llvm.org)', '/usr/share/doc/libc++-14-dev-wasm32/copyright'],
  ]);
}

// The WebAssembly package: its loader's files, the module, and emnapi's runtime (the exact
// versions the layer was written against) as its dependencies.
const wasmPlatform = 'wasm32-wasi';
const wasmFiles = ['index.js', 'layer.js', 'direct.js'];
const wasmModule = 'blakekit.wasm';
const wasmDependencies = ['@emnapi/core', '@emnapi/runtime'];

function stageWasm(buildDir, blake3Sources) {
  const file = path.join(buildDir, wasmModule);
  if (!fs.existsSync(file)) throw new Error(`stage-packages: ${buildDir} lacks ${wasmModule}`);
  const dir = path.join(stage, wasmPlatform);
  fs.mkdirSync(dir, { recursive: true });
  fs.copyFileSync(file, path.join(dir, wasmModule));
  for (const name of wasmFiles) {
    fs.copyFileSync(path.join(root, 'packages', wasmPlatform, name), path.join(dir, name));
  }
  fs.writeFileSync(path.join(dir, 'THIRD-PARTY-LICENSES.txt'), wasmLicences(blake3Sources));
  fs.copyFileSync(path.join(root, 'LICENSE'), path.join(dir, 'LICENSE'));
  fs.writeFileSync(path.join(dir, 'README.md'),
    `# ${scope}/${wasmPlatform}\n\nThe WebAssembly build of [blakekit](https://www.npmjs.com/package/blakekit), ` +
    'which blakekit uses where no native addon loads (or with BLAKEKIT_WASM=1). Install `blakekit`, ' +
    'which depends on this package; it is of no use on its own.\n');
  const dependencies = Object.fromEntries(wasmDependencies.map((name) => {
    const version = source.devDependencies[name];
    if (!/^\d+\.\d+\.\d+$/.test(version ?? '')) {
      throw new Error(`stage-packages: ${name} must be pinned to one version in devDependencies, not ${version}`);
    }
    return [name, version];
  }));
  writeJson(path.join(dir, 'package.json'), {
    name: `${scope}/${wasmPlatform}`,
    version: source.version,
    description: 'The WebAssembly build of blakekit, for every platform without a native addon',
    license: source.license,
    main: 'index.js',
    files: [...wasmFiles, wasmModule, 'THIRD-PARTY-LICENSES.txt'],
    engines: source.engines,
    dependencies,
  });
}

// The Windows addons are linked with mingw-w64's runtime start-up code and winpthreads, whose
// copyright file carries their licences.
function platformLicences(platform, licences) {
  if (!platform.startsWith('win32-')) return licences;
  if (!fs.existsSync(mingwRuntimeCopyright)) {
    throw new Error(`stage-packages: no ${mingwRuntimeCopyright} (Debian's mingw-w64-x86-64-dev) for the licences of ${platform}`);
  }
  const name = 'mingw-w64 runtime and winpthreads (https://www.mingw-w64.org)';
  return `${licences}\n\n${name}\n${'='.repeat(name.length)}\n\n${fs.readFileSync(mingwRuntimeCopyright, 'utf8').trim()}\n`;
}

function stagePlatform(platform, buildDir, blake3Sources) {
  if (platform === wasmPlatform) return stageWasm(buildDir, blake3Sources);
  const fields = platforms[platform];
  if (!fields) throw new Error(`stage-packages: unknown platform ${platform}`);
  const missing = addons.filter((addon) => !fs.existsSync(path.join(buildDir, addon)));
  if (missing.length) throw new Error(`stage-packages: ${buildDir} lacks ${missing.join(', ')}`);
  const dir = path.join(stage, platform);
  fs.mkdirSync(dir, { recursive: true });
  for (const addon of addons) fs.copyFileSync(path.join(buildDir, addon), path.join(dir, addon));
  fs.writeFileSync(path.join(dir, 'THIRD-PARTY-LICENSES.txt'), platformLicences(platform, nativeLicences(blake3Sources)));
  fs.copyFileSync(path.join(root, 'LICENSE'), path.join(dir, 'LICENSE'));
  fs.writeFileSync(path.join(dir, 'README.md'),
    `# ${scope}/${platform}\n\nThe prebuilt native addons of [blakekit](https://www.npmjs.com/package/blakekit) ` +
    `for ${platform}. Install \`blakekit\`, which depends on this package for that platform; it is of ` +
    'no use on its own.\n');
  writeJson(path.join(dir, 'package.json'), {
    name: `${scope}/${platform}`,
    version: source.version,
    description: `The prebuilt native addons of blakekit for ${platform}`,
    license: source.license,
    ...fields,
    main: 'blakekit.node',
    files: [...addons, 'THIRD-PARTY-LICENSES.txt'],
    engines: source.engines,
  });
}

// The main package names every platform package of a release, whichever this run staged: the
// macOS ones are built on macOS (scripts/package-darwin) and published beside those made here,
// and npm passes over an optional dependency whose os and cpu do not fit, or that it cannot find.
const releasePlatforms = [...Object.keys(platforms), wasmPlatform];

function stageMain() {
  const dir = path.join(stage, 'blakekit');
  // include/ is not in a checkout: the Node-API headers are copied there below.
  for (const entry of source.files) {
    if (fs.existsSync(path.join(root, entry))) copy(path.join(root, entry), path.join(dir, entry));
  }
  for (const file of ['README.md', 'LICENSE']) copy(path.join(root, file), path.join(dir, file));
  const headers = require(require.resolve('node-api-headers', { paths: [root] })).include_dir;
  copy(headers, path.join(dir, 'include', 'node-api'));
  const published = {
    name: source.name,
    version: source.version,
    description: source.description,
    license: source.license,
    main: source.main,
    bin: source.bin,
    types: source.types,
    exports: source.exports,
    files: source.files,
    engines: source.engines,
    scripts: { install: 'node lib/native/install.js' },
    optionalDependencies: Object.fromEntries(releasePlatforms.map((name) => [`${scope}/${name}`, source.version])),
  };
  writeJson(path.join(dir, 'package.json'), published);
}

const [blake3Sources, ...rest] = process.argv.slice(2);
const pairs = rest.map((arg) => arg.split('='));
if (!blake3Sources || pairs.length === 0 || pairs.some((pair) => pair.length !== 2)) {
  console.error('usage: node scripts/stage-packages.js BLAKE3_C_SOURCE_DIR PLATFORM=BUILD_DIR...');
  process.exit(2);
}
fs.rmSync(stage, { recursive: true, force: true });
for (const [platform, buildDir] of pairs) stagePlatform(platform, buildDir, blake3Sources);
stageMain();
