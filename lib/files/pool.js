'use strict';
// The worker pool of the files entry. Workers start on first use, up to the pool's size
// (os.availableParallelism() by default), and each runs one task at a time; tasks beyond that wait
// in order. A worker holds the process open only while it has a task: idle, it is unref'd, so the
// pool never keeps a process alive by itself. A worker that dies fails its task and is replaced
// by the next task that needs one.
const os = require('node:os');
const path = require('node:path');
const { Worker } = require('node:worker_threads');

const WORKER_FILE = path.join(__dirname, 'worker.js');
const MAX_POOL_SIZE = 1024;

function defaultPoolSize() {
  return Math.max(1, typeof os.availableParallelism === 'function' ? os.availableParallelism() : os.cpus().length);
}

function workerExited(code, cause) {
  const how = cause ? `failed: ${cause.message}` : `exited with code ${code}`;
  return Object.assign(new Error(`a worker of the blakekit/files pool ${how} while hashing; the task was lost`), { code: 'WorkerExited', cause });
}

function toError(message) {
  const error = new Error(message.message);
  for (const field of ['name', 'code', 'errno', 'syscall', 'path']) {
    if (message[field] !== undefined && message[field] !== 'Error') error[field] = message[field];
  }
  return error;
}

// One worker and the task it runs. `task` is null while it is idle.
class PoolWorker {
  constructor(pool) {
    this.pool = pool;
    this.control = new Int32Array(new SharedArrayBuffer(4));
    this.task = null;
    this.dead = false;
    this.worker = new Worker(WORKER_FILE, { workerData: { control: this.control.buffer } });
    this.worker.unref();
    this.worker.on('message', (message) => this.onMessage(message));
    this.worker.on('error', (error) => this.onExit(1, error));
    this.worker.on('exit', (code) => this.onExit(code, null));
  }

  run(task) {
    this.task = task;
    task.worker = this;
    Atomics.store(this.control, 0, 0);
    this.worker.ref();
    this.worker.postMessage(task.message, task.transfer ?? []);
    task.onStart?.();
  }

  post(message, transfer) {
    this.worker.postMessage(message, transfer ?? []);
  }

  // Asks the running task to stop at its next chunk.
  stop(task) {
    if (this.task === task) Atomics.store(this.control, 0, task.message.id);
  }

  onMessage(message) {
    const task = this.task;
    if (task === null || message.id !== task.message.id) return;
    if (message.ack) {
      task.onAck?.(message.bytes);
      return;
    }
    this.task = null;
    this.worker.unref();
    if (message.aborted) task.settle(null, null, true);
    else if (message.error) task.settle(toError(message.error), null, false);
    else task.settle(null, Buffer.from(message.digest.buffer, message.digest.byteOffset, message.digest.byteLength), false);
    this.pool.dispatch();
  }

  onExit(code, error) {
    if (this.dead) return;
    this.dead = true;
    this.pool.forget(this);
    const task = this.task;
    this.task = null;
    if (task !== null) task.settle(workerExited(code, error), null, false);
    this.pool.dispatch();
  }

  terminate() {
    this.dead = true;
    this.pool.forget(this);
    return this.worker.terminate();
  }
}

// A task: { message, transfer, settle(error, digest, aborted), onAck?, worker }.
class Pool {
  constructor() {
    this.size = defaultPoolSize();
    this.workers = [];
    this.queue = [];
  }

  setSize(size) {
    this.size = size;
    // Idle workers beyond the new size go now; busy ones when their task is done.
    this.trim();
    this.dispatch();
  }

  submit(task) {
    this.queue.push(task);
    this.dispatch();
  }

  // Takes a task that has not started out of the queue; true if it was there.
  withdraw(task) {
    const at = this.queue.indexOf(task);
    if (at === -1) return false;
    this.queue.splice(at, 1);
    return true;
  }

  dispatch() {
    this.trim();
    while (this.queue.length !== 0) {
      let worker = this.workers.find((candidate) => candidate.task === null);
      if (worker === undefined) {
        if (this.workers.length >= this.size) return;
        worker = new PoolWorker(this);
        this.workers.push(worker);
      }
      worker.run(this.queue.shift());
    }
  }

  trim() {
    for (const worker of [...this.workers]) {
      if (this.workers.length <= this.size) break;
      if (worker.task === null) worker.terminate();
    }
  }

  forget(worker) {
    const at = this.workers.indexOf(worker);
    if (at !== -1) this.workers.splice(at, 1);
  }
}

const defaultPool = new Pool();

module.exports = { Pool, defaultPool, defaultPoolSize, MAX_POOL_SIZE };
