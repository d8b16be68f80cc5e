'use strict';
// Preloaded (node -r) into a process and each of its workers: the loader finds no parallel addon,
// as in a build against a system libblake3.
const path = require('node:path');

require(path.join(__dirname, '..', '..', 'lib', 'native', 'load.js')).loadParallelAddon = () => null;
