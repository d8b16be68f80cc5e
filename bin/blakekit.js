#!/usr/bin/env node
'use strict';
// The blakekit command: `blakekit --help` tells what it does.
const { rawArguments } = require('../lib/cli/args');
const status = require('../lib/cli/main').main(rawArguments());
// Everything is written (synchronously) once the status is known. Exiting then, rather than when
// the event loop runs dry, spares waiting for V8 to finish compiling code that will never run
// again: 5 to 15 ms of a run over 2,000 small files.
if (typeof status === 'number') process.exitCode = status;
else status.then((code) => process.exit(code));
