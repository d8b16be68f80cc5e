'use strict';
// Runs every JavaScript example of the README as a new user would type it, and checks that each
// line it prints is the one its `// prints:` comment promises.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');

const root = path.join(__dirname, '..');
const readme = fs.readFileSync(path.join(root, 'README.md'), 'utf8');
const examples = [...readme.matchAll(/^```(js|mjs)\n([\s\S]*?)^```$/gm)].map((match) => ({
  module: match[1] === 'mjs',
  code: match[2],
  line: readme.slice(0, match.index).split('\n').length,
}));

test('every export appears in a README example', () => {
  const code = examples.map((example) => example.code).join('\n');
  for (const name of Object.keys(require('..'))) assert.match(code, new RegExp(`\\b${name}\\b`), name);
});

for (const example of examples) {
  test(`README example at line ${example.line} prints what it says`, () => {
    const expected = [...example.code.matchAll(/^\s*\/\/ prints: (.*)$/gm)].map((m) => m[1]);
    const args = example.module ? ['--input-type=module', '-e', example.code] : ['-e', example.code];
    const printed = execFileSync(process.execPath, args, { cwd: root, encoding: 'utf8' });
    assert.deepEqual(printed.split('\n').filter((line) => line !== ''), expected);
  });
}
