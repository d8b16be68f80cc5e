'use strict';
// Lays out the packages of a release under build/package/, for scripts/package to pack:
//   build/package/blakekit/          the main package: the loader, declarations, command line and
//                                    what a build from source needs (sources, CMake files, the
//                                    Node-API headers), with an install step that builds only when
//                                    no prebuilt binary loads
//   build/package/<platform>/        one per platform of prebuilt binaries: package.json, the
//                                    addons (see `addons` below) and the licences of the code
//                                    linked into them
//
//   node scripts/stage-packages.js BLAKE3_C_SOURCE_DIR PLATFORM=BUILD_DIR...
//   (e.g. linux-x64-gnu=build/portable-x64 or win32-x64=build/win32-x64/Release, the folder that
//   holds the platform's built addons; the
//   BLAKE3 folder is where the binaries' BLAKE3 C sources came from, for its licence)
const fs = require('node:fs');
const path = require('node:path');

const root = path.join(__dirname, '..');
const stage = path.join(root, 'build', 'package');
const source = JSON.parse(fs.readFileSync(path.join(root, 'package.json'), 'utf8'));
const scope = '@blakekit';

// Every addon the package loads, as the CMake target blakekit_addons builds them: the module
// (the platform package's main), and the one blakekit/files loads from beside it to hash a large
// BLAKE3 input on several threads. A platform package ships them all: without the second, the
// files entry would fall back to one thread per input, silently.
const addons = ['blakekit.node', 'blakekit_parallel.node'];

// os/cpu/libc of each platform package, as npm matches them against the installing machine.
const platforms = {
  'linux-x64-gnu': { os: ['linux'], cpu: ['x64'], libc: ['glibc'] },
  'linux-arm64-gnu': { os: ['linux'], cpu: ['arm64'], libc: ['glibc'] },
  'win32-x64': { os: ['win32'], cpu: ['x64'] },
};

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
function linkedLicences(blake3Sources) {
  const blake3 = [path.join(blake3Sources, 'LICENSE'), path.join(blake3Sources, '..', 'LICENSE')]
    .find((file) => fs.existsSync(file));
  if (!blake3) throw new Error(`stage-packages: no LICENSE in or above ${blake3Sources}`);
  const parts = [
    ['mimalloc (https://github.com/microsoft/mimalloc)', path.join(root, 'build', 'deps', 'mimalloc', 'LICENSE')],
    ['BLAKE3, C implementation (https://github.com/BLAKE3-team/BLAKE3)', blake3],
  ];
  return parts
    .map(([name, file]) => `${name}\n${'='.repeat(name.length)}\n\n${fs.readFileSync(file, 'utf8').trim()}\n`)
    .join('\n\n');
}

function platformLicences(platform, licences) {
  if (!platform.startsWith('win32-')) return licences;
  if (!fs.existsSync(mingwRuntimeCopyright)) {
    throw new Error(`stage-packages: no ${mingwRuntimeCopyright} (Debian's mingw-w64-x86-64-dev) for the licences of ${platform}`);
  }
  const name = 'mingw-w64 runtime and winpthreads (https://www.mingw-w64.org)';
  return `${licences}\n\n${name}\n${'='.repeat(name.length)}\n\n${fs.readFileSync(mingwRuntimeCopyright, 'utf8').trim()}\n`;
}

function stagePlatform(platform, buildDir, licences) {
  const fields = platforms[platform];
  if (!fields) throw new Error(`stage-packages: unknown platform ${platform}`);
  const missing = addons.filter((addon) => !fs.existsSync(path.join(buildDir, addon)));
  if (missing.length) throw new Error(`stage-packages: ${buildDir} lacks ${missing.join(', ')}`);
  const dir = path.join(stage, platform);
  fs.mkdirSync(dir, { recursive: true });
  for (const addon of addons) fs.copyFileSync(path.join(buildDir, addon), path.join(dir, addon));
  fs.writeFileSync(path.join(dir, 'THIRD-PARTY-LICENSES.txt'), platformLicences(platform, licences));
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

function stageMain(platformNames) {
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
    optionalDependencies: Object.fromEntries(platformNames.map((name) => [`${scope}/${name}`, source.version])),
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
const licences = linkedLicences(blake3Sources);
for (const [platform, buildDir] of pairs) stagePlatform(platform, buildDir, licences);
stageMain(pairs.map(([platform]) => platform));
