#!/usr/bin/env node
'use strict';
// The blakekit command: `blakekit --help` tells what it does.
const { rawArguments } = require('../lib/cli/args');
const status = require('../lib/cli/main').main(rawArguments());
if (typeof status === 'number') process.exitCode = status;
else status.then((code) => (process.exitCode = code));
