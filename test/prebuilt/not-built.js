'use strict';
// The installed package without its platform package (an install that skipped optional
// dependencies) and with no build from source: require('blakekit') must throw an Error with code
// BLAKEKIT_NOT_BUILT whose message names a command to build from source that works in the
// installed package. Run from the tested project:
//
//   node not-built.js
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { check } = require('./check.js');

const packageDir = path.join(__dirname, 'node_modules', 'blakekit');
const manifest = JSON.parse(fs.readFileSync(path.join(packageDir, 'package.json'), 'utf8'));

let thrown = null;
try {
  require('blakekit');
} catch (error) {
  thrown = error;
}

check(`require('blakekit') throws an Error with code BLAKEKIT_NOT_BUILT (Node ${process.version} ${process.arch})`, () => {
  assert.ok(thrown instanceof Error, `it ${thrown ? `threw ${String(thrown)}` : 'loaded'}`);
  assert.strictEqual(thrown.code, 'BLAKEKIT_NOT_BUILT', thrown.stack);
});

// The files a command names (words with a slash or a script's extension), relative to the
// installed package unless absolute.
function missingFiles(command) {
  return command
    .split(/\s+/)
    .filter((word) => /\/|\.(c|m)?js$|\.sh$/.test(word) && !/^-|:\/\//.test(word))
    .filter((word) => !fs.existsSync(path.resolve(packageDir, word)));
}

// What is wrong with a command named in backquotes, or null if it can run in the installed
// package: npm commands need the package's script, files need to be there.
function commandProblem(command) {
  const words = command.trim().split(/\s+/);
  if (words[0] === 'npm') {
    let script = null;
    if (words[1] === 'run' || words[1] === 'run-script') script = words[2];
    else if (['rebuild', 'install', 'i', 'ci'].includes(words[1])) script = 'install';
    if (script) {
      const body = manifest.scripts && manifest.scripts[script];
      if (!body) return `the installed package.json has no "${script}" script`;
      const missing = missingFiles(body);
      if (missing.length) return `its "${script}" script names missing files: ${missing.join(', ')}`;
    }
    return null;
  }
  const missing = missingFiles(command);
  return missing.length ? `names missing files: ${missing.join(', ')}` : null;
}

if (thrown instanceof Error) {
  check('the message names commands to build from source, each of which exists in the installed package', () => {
    const commands = [...String(thrown.message).matchAll(/`([^`]+)`/g)].map((match) => match[1]);
    assert.ok(commands.length > 0, `no command in backquotes in: ${thrown.message}`);
    const problems = commands.map((command) => [command, commandProblem(command)]).filter(([, problem]) => problem);
    assert.deepStrictEqual(problems.map(([command, problem]) => `\`${command}\`: ${problem}`), [], thrown.message);
  });
}
