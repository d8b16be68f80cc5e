'use strict';
// Runs a WASI command (wasm32-wasi, command model) under node:wasi and returns its exit code and
// standard output. node:wasi writes to file descriptors only, so the output goes through a file
// in a temporary directory of our own.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

// node:wasi is experimental in Node 18 to 22 and says so once per process; the warning is noise
// in a test's output, so only that one is dropped.
const emitWarning = process.emitWarning;
process.emitWarning = (warning, ...rest) => {
  const text = typeof warning === 'string' ? warning : warning && warning.message;
  if (/WASI is an experimental feature/.test(String(text))) return;
  emitWarning.call(process, warning, ...rest);
};
const { WASI } = require('node:wasi');

const compiled = new Map();

function compile(file) {
  if (!compiled.has(file)) compiled.set(file, new WebAssembly.Module(fs.readFileSync(file)));
  return compiled.get(file);
}

function runWasi(file, args) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'blakekit-wasi-'));
  const outPath = path.join(dir, 'stdout');
  const outFd = fs.openSync(outPath, 'w+');
  try {
    const wasi = new WASI({
      version: 'preview1',
      args: [path.basename(file), ...args.map(String)],
      env: {},
      stdout: outFd,
      returnOnExit: true,
    });
    const instance = new WebAssembly.Instance(compile(file), wasi.getImportObject());
    const status = wasi.start(instance);
    return { status, stdout: fs.readFileSync(outPath, 'utf8') };
  } finally {
    fs.closeSync(outFd);
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

module.exports = { runWasi };
