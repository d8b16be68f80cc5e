'use strict';
// Preloaded (node --require, through NODE_OPTIONS) by scripts/test-sanitize and scripts/leak-check
// only: every native addon the JavaScript tests load from this checkout's build folder comes from
// the checked build named by BLAKEKIT_CHECKED_BUILD instead. index.js and test/support/fixture.js
// keep their paths, so the published package and the normal builds are untouched.
//
//   build/Release/blakekit.node            -> $BLAKEKIT_CHECKED_BUILD/blakekit.node
//   build/Release/blakekit_parallel.node   -> $BLAKEKIT_CHECKED_BUILD/blakekit_parallel.node
//   build/native/test/native/<name>.node   -> $BLAKEKIT_CHECKED_BUILD/test/native/<name>.node
//
// A byte-for-byte copy of one of them made elsewhere is loaded as a copy of its checked counterpart
// placed beside it. Any other addon under build/ is refused, and so is any other file by one of
// these names, so nothing unchecked slips in. Each load is appended to $BLAKEKIT_CHECKED_LOG (if
// set), so the calling script can tell that the checked binaries ran.
const fs = require('node:fs');
const path = require('node:path');

// node hands dlopen real paths (symbolic links resolved), so the folders are compared as such.
const real = (file) => (fs.existsSync(file) ? fs.realpathSync(file) : path.resolve(file));
const root = real(path.join(__dirname, '..'));
const build = real(path.join(root, 'build'));
const checked = process.env.BLAKEKIT_CHECKED_BUILD;
if (!checked) throw new Error('sanitize-preload: BLAKEKIT_CHECKED_BUILD is not set');
const checkedDir = real(path.resolve(root, checked));

// The normal addons and their checked counterparts.
const counterparts = [
  [path.join(build, 'Release', 'blakekit.node'), path.join(checkedDir, 'blakekit.node')],
  [path.join(build, 'Release', 'blakekit_parallel.node'), path.join(checkedDir, 'blakekit_parallel.node')],
  [
    path.join(build, 'native', 'test', 'native', 'frame_fixture.node'),
    path.join(checkedDir, 'test', 'native', 'frame_fixture.node'),
  ],
];
const ours = new Set(counterparts.map(([normal]) => path.basename(normal)));

function sameBytes(a, b) {
  return fs.statSync(a).size === fs.statSync(b).size && fs.readFileSync(a).equals(fs.readFileSync(b));
}

function note(target) {
  if (!fs.existsSync(target)) throw new Error(`sanitize-preload: ${target} has not been built`);
  if (process.env.BLAKEKIT_CHECKED_LOG) {
    fs.appendFileSync(process.env.BLAKEKIT_CHECKED_LOG, `${process.pid} ${target}\n`);
  }
  return target;
}

function redirect(file) {
  const resolved = real(file);
  if (resolved.startsWith(checkedDir + path.sep)) return resolved;
  for (const [normal, target] of counterparts) {
    if (resolved === normal) return note(target);
  }
  if (resolved.startsWith(build + path.sep)) {
    throw new Error(`sanitize-preload: no checked build of ${path.relative(build, resolved)}`);
  }
  if (!ours.has(path.basename(resolved))) return resolved;  // another addon (the tests load none)
  // A copy of one of ours made elsewhere (a test loading a second copy of the module beside the
  // first): it becomes a copy of the checked counterpart beside it, so it is still a separate
  // library. Anything else by that name is no build of this checkout, and is refused.
  const match = counterparts.find(([normal]) => fs.existsSync(normal) && sameBytes(resolved, normal));
  if (!match) throw new Error(`sanitize-preload: ${resolved} is not a copy of this checkout's build`);
  const copy = `${resolved}.checked-${process.pid}.node`;
  fs.copyFileSync(note(match[1]), copy);
  return copy;
}

const dlopen = process.dlopen;
process.dlopen = function checkedDlopen(module, filename, ...rest) {
  return dlopen.call(this, module, redirect(filename), ...rest);
};

// The command-line tests check the exit status of every run of the tool. Under ASan a process whose
// leak check finds the host's blocks, or whose LeakSanitizer tracer dies at exit (now and then, on a
// loaded machine), ends with the tool's exitcode (0) instead of its own, so those runs go without
// the leak check (ASan's other checks stay on). The tool's code is the module's own, whose leaks
// the test files' own processes check.
if (process.env.ASAN_OPTIONS && /[\\/]test[\\/]cli[^\\/]*\.test\.js$/.test(process.argv[1] ?? '')) {
  process.env.ASAN_OPTIONS = process.env.ASAN_OPTIONS.replace(/\bdetect_leaks=1\b/, 'detect_leaks=0');
}
