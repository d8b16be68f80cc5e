'use strict';
// The package as a dependency sees it: a temporary project whose node_modules/blakekit links to this
// folder loads the package with require and with import, and compiles TypeScript against it.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync, spawnSync } = require('node:child_process');

const root = path.join(__dirname, '..');
const manifest = JSON.parse(fs.readFileSync(path.join(root, 'package.json'), 'utf8'));
const tsc = path.join(path.dirname(require.resolve('typescript/package.json')), 'bin', 'tsc');
const typesConfig = JSON.parse(fs.readFileSync(path.join(__dirname, 'types', 'tsconfig.json'), 'utf8'));
const blakekit = require('..');

// Made as the file loads and removed at exit, not in before and after hooks: Node 18.0.0 has
// neither, and 20.0.0 does not run a file's top-level before hook ahead of its tests.
const project = fs.mkdtempSync(path.join(os.tmpdir(), 'blakekit-consumer-'));
process.on('exit', () => fs.rmSync(project, { recursive: true, force: true }));
fs.mkdirSync(path.join(project, 'node_modules'));
// Where the dependency's files are as the project sees them: this folder, linked as npm links a
// local dependency; on Windows, where making a symbolic link needs developer mode or an
// administrator (and wine 8 makes directory links nothing can be read through), a copy of what
// the package ships and of its built addons.
const dependency = path.join(project, 'node_modules', 'blakekit');
const dependencyRoot = process.platform === 'win32' ? dependency : root;
function placeFolder(from, to, names) {
  if (process.platform !== 'win32') return fs.symlinkSync(from, to, 'dir');
  for (const name of names.filter((name) => fs.existsSync(path.join(from, name)))) {
    fs.cpSync(path.join(from, name), path.join(to, name), { recursive: true });
  }
}
placeFolder(root, dependency, ['package.json', ...manifest.files, path.join('build', 'Release')]);
// Node's declarations, and the package they import (which a copy of @types/node finds only beside it).
for (const name of ['@types', 'undici-types']) {
  const folder = path.join(root, 'node_modules', name);
  if (fs.existsSync(folder)) placeFolder(folder, path.join(project, 'node_modules', name), fs.readdirSync(folder));
}
write('package.json', JSON.stringify({ name: 'consumer', private: true, dependencies: { blakekit: '*' } }));

function write(name, text) {
  const file = path.join(project, name);
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, text);
}

function runNode(name) {
  return JSON.parse(execFileSync(process.execPath, [name], { cwd: project, encoding: 'utf8' }));
}

// Compiles the given files of the project with the options of test/types; returns the diagnostics.
function compile(dir, files) {
  write(path.join(dir, 'tsconfig.json'), JSON.stringify({ compilerOptions: typesConfig.compilerOptions, files }));
  const run = spawnSync(process.execPath, [tsc, '-p', path.join(project, dir), '--pretty', 'false'], {
    cwd: project,
    encoding: 'utf8',
  });
  assert.equal(run.error, undefined);
  const diagnostics = [...run.stdout.matchAll(/^(\S+)\((\d+),\d+\): error (TS\d+): (.*)$/gm)].map(
    ([, file, line, code, message]) => ({ file: path.basename(file), line: Number(line), code, message }),
  );
  assert.equal(run.status === 0, diagnostics.length === 0, run.stdout + run.stderr);
  return diagnostics;
}

// Own names of a class: its static members, and the members of its prototype.
function members(cls) {
  const statics = Object.getOwnPropertyNames(cls).filter((name) => !['length', 'name', 'prototype', 'arguments', 'caller'].includes(name));
  const methods = Object.getOwnPropertyNames(cls.prototype).filter((name) => name !== 'constructor');
  return { statics, methods };
}

const classNames = Object.keys(blakekit).filter((name) => /^[A-Z]/.test(name));

test('package.json maps import and require to their entries and declarations', () => {
  assert.equal(manifest.main, 'index.js');
  assert.equal(manifest.types, './index.d.ts');
  const entry = manifest.exports['.'];
  // TypeScript reads conditions in order and takes the first match, so types comes first.
  assert.deepEqual(Object.entries(entry.import), [['types', './index.d.mts'], ['default', './index.mjs']]);
  assert.deepEqual(Object.entries(entry.require), [['types', './index.d.ts'], ['default', './index.js']]);
  for (const file of ['index.js', 'index.mjs', 'index.d.ts', 'index.d.mts']) {
    assert.ok(manifest.files.includes(file), `files lists ${file}`);
    assert.ok(fs.existsSync(path.join(root, file)), file);
  }
});

test('require and import of the dependency give the very same values', () => {
  write('probe.mjs', `
    import { createRequire } from 'node:module';
    import blakekit, * as namespace from 'blakekit';
    import { blake3, Blake3Hasher } from 'blakekit';
    const required = createRequire(import.meta.url)('blakekit');
    process.stdout.write(JSON.stringify({
      defaultIsRequired: blakekit === required,
      namedKeys: Object.keys(namespace).filter((name) => name !== 'default'),
      namedDiffer: Object.keys(required).filter((name) => namespace[name] !== required[name]),
      picked: blake3 === required.blake3 && Blake3Hasher === required.Blake3Hasher,
      digest: blake3('abc').toString('hex'),
      keyed: Blake3Hasher.newKeyed(Buffer.alloc(32, 7)).update('abc').digest(),
    }));`);
  write('probe.cjs', `
    const required = require('blakekit');
    import('blakekit').then((imported) => process.stdout.write(JSON.stringify({
      resolved: require.resolve('blakekit'),
      keys: Object.keys(required),
      defaultIsRequired: imported.default === required,
      digest: required.blake3('abc').toString('hex'),
      keyed: required.Blake3Hasher.newKeyed(Buffer.alloc(32, 7)).update('abc').digest(),
    })));`);
  const esm = runNode('probe.mjs');
  const cjs = runNode('probe.cjs');
  assert.equal(fs.realpathSync(cjs.resolved), fs.realpathSync(path.join(dependencyRoot, 'index.js')));
  assert.deepEqual(cjs.keys, Object.keys(blakekit));
  assert.deepEqual([...esm.namedKeys].sort(), [...cjs.keys].sort());
  assert.deepEqual(esm.namedDiffer, []);
  assert.equal(esm.picked, true);
  assert.equal(esm.defaultIsRequired, true);
  assert.equal(cjs.defaultIsRequired, true);
  assert.equal(esm.digest, blakekit.blake3('abc').toString('hex'));
  assert.equal(esm.digest, cjs.digest);
  assert.equal(esm.keyed, cjs.keyed);
});

test('the declarations name exactly the runtime exports and class members, for require and import', () => {
  const literal = (names) => `{ ${names.map((name) => `${name}: true`).join(', ')} }`;
  const checks = (ref) => classNames.flatMap((name) => {
    const { statics, methods } = members(blakekit[name]);
    return [
      `const staticsOf${name}: Statics<typeof ${ref}.${name}> = ${literal(statics)};`,
      `const methodsOf${name}: Names<InstanceType<typeof ${ref}.${name}>> = ${literal(methods)};`,
    ];
  });
  const helpers = `type Names<T> = { [K in keyof T]: true };
type Statics<C> = { [K in Exclude<keyof C, 'prototype'>]: true };`;
  write('parity/required.cts', [
    "import m = require('blakekit');",
    helpers,
    `const exported: Names<typeof m> = ${literal(Object.keys(blakekit))};`,
    ...checks('m'),
    '',
  ].join('\n'));
  write('parity/imported.mts', [
    "import * as m from 'blakekit';",
    helpers,
    `const exported: Names<typeof m> = ${literal([...Object.keys(blakekit), 'default'])};`,
    `const defaulted: Names<typeof m.default> = ${literal(Object.keys(blakekit))};`,
    ...checks('m.default'),
    '',
  ].join('\n'));
  assert.deepEqual(compile('parity', ['required.cts', 'imported.mts']), []);
});

test('each wrong use in test/types/fail is an error of the marked kind, and nothing else is', () => {
  const folder = path.join(__dirname, 'types', 'fail');
  const expected = [];
  const files = fs.readdirSync(folder).filter((name) => /\.[cm]?ts$/.test(name));
  for (const name of files) {
    const lines = fs.readFileSync(path.join(folder, name), 'utf8').split('\n');
    const stripped = lines.map((line, index) => {
      const marked = /^\s*\/\/ @ts-expect-error (TS\d+)$/.exec(line);
      assert.ok(marked || !line.includes('@ts-expect-error'), `${name}:${index + 1} names the error code it expects`);
      if (!marked) return line;
      expected.push({ file: name, line: index + 2, code: marked[1] });
      return '//';
    });
    write(path.join('fail', name), stripped.join('\n'));
  }
  assert.ok(expected.length > 0);
  const found = compile('fail', files).map(({ file, line, code }) => ({ file, line, code }));
  const key = ({ file, line, code }) => `${file}:${line} ${code}`;
  assert.deepEqual([...new Set(found.map(key))].sort(), expected.map(key).sort());
});
