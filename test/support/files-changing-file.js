'use strict';
// Preloaded (node -r) into a process and each of its workers: the parallel addon's hashFile finds
// the file changed under it. Before the addon reads it, a file whose name has "grows" in it gets
// GROWTH more bytes, and the addon's hash rejects with FileChanged as it does when a read at the
// length the file had at open gives bytes; one whose name has "shrinks" is cut to SHRUNK bytes,
// and the addon finds it ending early. Other files are left alone.
const fs = require('node:fs');
const path = require('node:path');

const GROWTH = Buffer.from('bytes appended while the file was hashed\n'.repeat(30_000));
const SHRUNK = 5;

const load = require(path.join(__dirname, '..', '..', 'lib', 'native', 'load.js'));
const { loadParallelAddon } = load;
let changing = null;

function fileChanged() {
  return Object.assign(new Error('the file went on past the length it had when the hash began'), { code: 'FileChanged' });
}

load.loadParallelAddon = () => {
  const addon = loadParallelAddon();
  if (addon === null) return null;
  changing ??= {
    ...addon,
    hashFile(fd, ...rest) {
      const file = fs.readlinkSync(`/proc/self/fd/${fd}`);
      if (path.basename(file).includes('grows')) {
        fs.appendFileSync(file, GROWTH);
        return Promise.reject(fileChanged());
      }
      if (path.basename(file).includes('shrinks')) fs.truncateSync(file, SHRUNK);
      return addon.hashFile(fd, ...rest);
    },
  };
  return changing;
};
