'use strict';
// The fuzzer in a worker thread (test/fuzz.test.js): runs with the worker's data and posts the
// number of calls made, or the failure.
const { parentPort, workerData } = require('node:worker_threads');
const { fuzz } = require('./fuzz-model');

try {
  parentPort.postMessage(fuzz(workerData));
} catch (error) {
  // The message names the call (it is extended after the stack was taken); the stack follows.
  parentPort.postMessage({ failure: `${error?.message}\n${String(error?.stack).split('\n').slice(1).join('\n')}` });
}
