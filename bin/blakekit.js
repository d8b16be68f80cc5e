#!/usr/bin/env node
'use strict';
// The blakekit command: `blakekit --help` tells what it does.
process.exitCode = require('../lib/cli/main').main(process.argv.slice(2));
