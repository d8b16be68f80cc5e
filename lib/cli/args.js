'use strict';
// The command's arguments as the bytes it was given. Node decodes argv as UTF-8 and turns every
// byte that is not UTF-8 into U+FFFD, so a file named in Latin-1 could not be opened. Linux keeps
// the bytes in /proc/self/cmdline; where it is missing, or does not hold the same arguments (a
// process title set since), process.argv is all there is.
const fs = require('node:fs');

function rawArguments(argv = process.argv) {
  const decoded = argv.slice(2);
  let all;
  try {
    all = fs.readFileSync('/proc/self/cmdline');
  } catch {
    return decoded.map((text) => Buffer.from(text, 'utf8'));
  }
  // NUL after each argument; node's own options come before the script and are not in argv.
  const parts = [];
  let start = 0;
  for (let at = all.indexOf(0); at !== -1; at = all.indexOf(0, start)) {
    parts.push(all.subarray(start, at));
    start = at + 1;
  }
  const mine = parts.slice(parts.length - decoded.length);
  const same = parts.length >= decoded.length && mine.every((bytes, i) => bytes.toString('utf8') === decoded[i]);
  return same ? mine : decoded.map((text) => Buffer.from(text, 'utf8'));
}

module.exports = { rawArguments };
