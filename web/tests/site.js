// Where the built page is: VOSTRANE_SITE, or build-web/site of the project.
'use strict';
const path = require('node:path');

const siteDir = path.resolve(
  process.env.VOSTRANE_SITE || path.join(__dirname, '..', '..', 'build-web', 'site')
);

module.exports = { siteDir };
