// Where the built page and its module are: VOSTRANE_WEB_BUILD, or build-web of the project.
'use strict';
const path = require('node:path');

const buildDir = path.resolve(process.env.VOSTRANE_WEB_BUILD || path.join(__dirname, '..', '..', 'build-web'));

module.exports = {
  buildDir,
  page: path.join(buildDir, 'Vostrane.html'),
  moduleDir: path.join(buildDir, 'web', 'module'),
};
