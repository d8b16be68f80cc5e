'use strict';
// The `blakekit/files` entry: files, large inputs and streams hashed off the main thread
// (lib/files/).
const { hashFile, hash, hashFiles, createHashStream, setPoolSize, getPoolSize } = require('./lib/files/index.js');

module.exports = { hashFile, hash, hashFiles, createHashStream, setPoolSize, getPoolSize };
