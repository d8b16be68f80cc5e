'use strict';
// The descriptors the module could leave open: the files of a test's directory and the parallel
// addon's memory windows. A count of all descriptors would also move with the runtime's own (a
// worker's event loop, a child process's pipes), which come and go on their own time.
const fs = require('node:fs');
const path = require('node:path');

// /proc/self/fd lists this process's descriptors only on Linux (under wine it lists wine's own,
// and Windows has none): elsewhere nothing is seen as held.
const canSeeDescriptors = process.platform === 'linux' && fs.existsSync('/proc/self/fd');

function heldDescriptors(dir) {
  if (!canSeeDescriptors) return [];
  const inside = fs.realpathSync(dir) + path.sep;
  const held = [];
  for (const fd of fs.readdirSync('/proc/self/fd')) {
    let target;
    try {
      target = fs.readlinkSync(`/proc/self/fd/${fd}`);
    } catch {
      continue; // the directory's own descriptor, closed by now
    }
    if (target.startsWith(inside) || target.startsWith('/memfd:blakekit-window')) held.push(target);
  }
  return held;
}

module.exports = { heldDescriptors };
