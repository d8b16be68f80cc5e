'use strict';
// The frame's test addons, built by `npm run test:native` into build/native.
const path = require('node:path');

const dir = path.join(__dirname, '..', '..', 'build', 'native', 'test', 'native');

module.exports = {
  fixture: require(path.join(dir, 'frame_fixture.node')),
  fixtureCopy: require(path.join(dir, 'frame_fixture_copy.node')),
};
