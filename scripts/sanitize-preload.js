'use strict';
// Preloaded (node --require, through NODE_OPTIONS) by scripts/test-sanitize and scripts/leak-check
// only: every native addon the JavaScript tests load from this checkout's build folder comes from
// the checked build named by BLAKEKIT_CHECKED_BUILD instead. index.js and test/support/fixture.js
// keep their paths, so the published package and the normal builds are untouched.
//
//   build/Release/blakekit.node            -> $BLAKEKIT_CHECKED_BUILD/blakekit.node
//   build/native/test/native/<name>.node   -> $BLAKEKIT_CHECKED_BUILD/test/native/<name>.node
//
// Any other addon under build/ is refused, and so is a copy of these three from anywhere else, so
// nothing unchecked slips in. Each load is appended to $BLAKEKIT_CHECKED_LOG (if set), so the
// calling script can tell that the checked binaries ran.
const fs = require('node:fs');
const path = require('node:path');

// node hands dlopen real paths (symbolic links resolved), so the folders are compared as such.
const real = (file) => (fs.existsSync(file) ? fs.realpathSync(file) : path.resolve(file));
const root = real(path.join(__dirname, '..'));
const build = real(path.join(root, 'build'));
const checked = process.env.BLAKEKIT_CHECKED_BUILD;
if (!checked) throw new Error('sanitize-preload: BLAKEKIT_CHECKED_BUILD is not set');
const checkedDir = real(path.resolve(root, checked));
const ours = new Set(['blakekit.node', 'frame_fixture.node', 'frame_fixture_copy.node']);

function redirect(file) {
  const resolved = real(file);
  if (resolved.startsWith(checkedDir + path.sep)) return resolved;
  if (!resolved.startsWith(build + path.sep)) {
    // Another addon (none of the tests load one), or a copy of ours from somewhere else.
    if (ours.has(path.basename(resolved))) {
      throw new Error(`sanitize-preload: ${resolved} is not this checkout's build; no checked copy`);
    }
    return resolved;
  }
  const relative = path.relative(build, resolved).split(path.sep).join('/');
  let target;
  if (relative === 'Release/blakekit.node') {
    target = path.join(checkedDir, 'blakekit.node');
  } else if (/^native\/test\/native\/[^/]+\.node$/.test(relative)) {
    target = path.join(checkedDir, 'test', 'native', path.basename(relative));
  } else {
    throw new Error(`sanitize-preload: no checked build of ${relative}`);
  }
  if (!fs.existsSync(target)) throw new Error(`sanitize-preload: ${target} has not been built`);
  if (process.env.BLAKEKIT_CHECKED_LOG) {
    fs.appendFileSync(process.env.BLAKEKIT_CHECKED_LOG, `${process.pid} ${target}\n`);
  }
  return target;
}

const dlopen = process.dlopen;
process.dlopen = function checkedDlopen(module, filename, ...rest) {
  return dlopen.call(this, module, redirect(filename), ...rest);
};
