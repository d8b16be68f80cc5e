'use strict';
// Loads the native addon (lib/native/load.js: the platform's prebuilt binary, else a build from
// source) and exports its exports object itself, unchanged.
module.exports = require('./lib/native/load.js').loadAddon();
