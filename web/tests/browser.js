// Starts a browser for the page's tests through puppeteer-core, which never downloads a browser
// of its own: Debian's Chromium (or CHROMIUM, or the first chromium on the PATH) over the
// DevTools protocol, Firefox ESR (or FIREFOX) over WebDriver BiDi. Downloads go to a folder of
// the test's, where they are waited for as a user would find them.
'use strict';
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const puppeteer = require('puppeteer-core');

function onPath(names) {
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of names) {
      const candidate = path.join(dir, name);
      if (fs.existsSync(candidate)) {
        return candidate;
      }
    }
  }
  return null;
}

const engines = {
  chromium: () => process.env.CHROMIUM || onPath(['chromium', 'chromium-browser']),
  firefox: () => process.env.FIREFOX || onPath(['firefox-esr', 'firefox']),
};

// The engines to test: VOSTRANE_ENGINES (comma-separated), or both.
function enginesToTest() {
  return (process.env.VOSTRANE_ENGINES || 'chromium,firefox').split(',').filter(Boolean);
}

// Launches `engine` headless; returns { browser, context, downloads } where `context` saves
// every download into the folder `downloads`. `dark` sets Firefox's colour scheme to dark, as a
// system in dark mode does (Chromium's is set per page); `cores` makes Firefox tell pages it
// has that many (it tells the machine's, whatever cores it may run on; Chromium tells those).
async function launch(engine, { dark = false, cores = 0 } = {}) {
  const executablePath = engines[engine]();
  if (!executablePath) {
    throw new Error(`no ${engine} found: install it or set ${engine.toUpperCase()}`);
  }
  const downloads = fs.mkdtempSync(path.join(os.tmpdir(), `vostrane-${engine}-downloads-`));
  let browser;
  if (engine === 'chromium') {
    const asRoot = process.getuid?.() === 0;
    browser = await puppeteer.launch({
      browser: 'chrome',
      executablePath,
      headless: true,
      // Nothing of Chromium's own may reach for the network either. (Chromium will not start
      // as root without --no-sandbox; a user's never runs as root.) Each window it opens, even
      // headless, loads two web pages of its own for the address bar's popups (the full popup
      // and the AI one), which it never shows here: each takes about a second of CPU in a
      // renderer of its own as a window opens, the time a page under test needs its cores for.
      // With those two features off, the popups are Chromium's native ones, made only when
      // shown. The same for every page, the floors' too.
      args: [
        '--disable-gpu',
        '--disable-quic',
        '--no-first-run',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
        '--disable-features=WebUIOmniboxPopup,WebUIOmniboxAimPopup',
        ...(asRoot ? ['--no-sandbox'] : []),
      ],
    });
  } else {
    browser = await puppeteer.launch({
      browser: 'firefox',
      executablePath,
      headless: true,
      extraPrefsFirefox: {
        'browser.download.dir': downloads,
        'browser.download.folderList': 2,
        'browser.download.useDownloadDir': true,
        'browser.download.always_ask_before_handling_new_types': false,
        'browser.helperApps.neverAsk.saveToDisk': 'application/octet-stream,application/zip',
        'browser.download.manager.showWhenStarting': false,
        'network.connectivity-service.enabled': false,
        'network.captive-portal-service.enabled': false,
        'app.update.enabled': false,
        'browser.safebrowsing.downloads.enabled': false,
        'layout.css.prefers-color-scheme.content-override': dark ? 0 : 1,
        'ui.systemUsesDarkTheme': dark ? 1 : 0,
        ...(cores ? { 'dom.maxHardwareConcurrency': cores } : {}),
      },
    });
  }
  let context;
  try {
    context = await browser.createBrowserContext({
      downloadBehavior: { policy: 'allow', downloadPath: downloads },
    });
  } catch (error) {
    context = browser.defaultBrowserContext(); // the preferences above decide
  }
  return { browser, context, downloads };
}

// Waits until the folder holds a finished file named `name`; returns its bytes.
async function waitForDownload(downloads, name, timeoutMs = 15000) {
  const file = path.join(downloads, name);
  const start = Date.now();
  for (;;) {
    const partial = fs.readdirSync(downloads).some((entry) => entry.endsWith('.crdownload') || entry.endsWith('.part'));
    if (fs.existsSync(file) && !partial) {
      const bytes = fs.readFileSync(file);
      if (bytes.length > 0 || Date.now() - start > 1000) {
        return bytes;
      }
    }
    if (Date.now() - start > timeoutMs) {
      throw new Error(`no download ${name} in ${downloads}: ${fs.readdirSync(downloads).join(', ')}`);
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

module.exports = { launch, waitForDownload, enginesToTest };
