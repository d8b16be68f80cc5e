'use strict';
// What the blakekit/files pool did with its tasks, for the tests of abort and of leaving hashFiles
// early: an abort rejects at once, and only the worker's answer shows whether the work stopped.
const { defaultPool } = require('../../lib/files/pool.js');

const idle = () => defaultPool.queue.length === 0 && defaultPool.workers.every((worker) => worker.task === null);

// Resolves once no task is queued or running.
async function untilIdle() {
  while (!idle()) await new Promise((resolve) => setTimeout(resolve, 5));
}

// Records each task handed to the pool while `fn` runs, with the outcome of each:
// 'digest', 'error' or 'aborted' as its worker answered, or 'withdrawn' if it never left the
// queue. Waits for the pool to be idle before it tells. The pool must have a worker already (its
// answers are seen through the workers' shared prototype).
async function watchTasks(fn) {
  if (defaultPool.workers.length === 0) throw new Error('watchTasks: start a worker first');
  const proto = Object.getPrototypeOf(defaultPool.workers[0]);
  const { submit } = defaultPool;
  const { onMessage } = proto;
  const records = [];
  const answers = new Map();
  defaultPool.submit = function watchedSubmit(task) {
    records.push(task);
    return submit.call(this, task);
  };
  proto.onMessage = function watchedOnMessage(message) {
    if (!message.ack && this.task !== null && this.task.message.id === message.id) {
      answers.set(this.task, message.aborted ? 'aborted' : message.error ? 'error' : 'digest');
    }
    return onMessage.call(this, message);
  };
  let result;
  try {
    result = await fn();
  } finally {
    defaultPool.submit = submit;
    await untilIdle();
    proto.onMessage = onMessage;
  }
  const tasks = records.map((task) => ({ path: task.message.path, outcome: answers.get(task) ?? (task.worker === null ? 'withdrawn' : 'unanswered') }));
  return { result, tasks };
}

module.exports = { idle, untilIdle, watchTasks };
