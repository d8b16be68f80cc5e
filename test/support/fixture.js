'use strict';
// The frame's test addon in build/native, built by scripts/build-test-addons (which `npm run
// test:js` runs first) or `npm run test:native`.
const path = require('node:path');

const dir = path.join(__dirname, '..', '..', 'build', 'native', 'test', 'native');

module.exports = {
  fixture: require(path.join(dir, 'frame_fixture.node')),
};
