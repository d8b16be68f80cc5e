'use strict';
// The fuzzer in a worker thread (test/fuzz.test.js): runs with the worker's data and posts the
// number of calls made, or the failure.
const { parentPort, workerData } = require('node:worker_threads');
const { fuzz } = require('./fuzz-model');

try {
  parentPort.postMessage(fuzz(workerData));
} catch (error) {
  parentPort.postMessage({ failure: error.stack ?? String(error) });
}
