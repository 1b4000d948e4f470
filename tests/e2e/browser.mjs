// Debian's Chromium driven by playwright-core: headless, fresh profile, always closed.
// We never download a browser: CHROMIUM_BIN may point elsewhere, /usr/bin/chromium by default.

import { rmSync } from 'node:fs';
import { chromium } from 'playwright-core';
import { tempFolder } from './harness.mjs';

const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
  '--disable-quic',
];

/**
 * Launches Chromium for one test and answers a fresh page; the browser is closed and its
 * profile removed when the test ends.
 */
export async function openBrowser(t) {
  const profile = tempFolder('chromium');
  let context;
  const close = async () => {
    try {
      await context?.close();
    } finally {
      rmSync(profile, { recursive: true, force: true });
    }
  };
  t.after(close);
  context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CHROMIUM_BIN || '/usr/bin/chromium',
    headless: true,
    // The page's system language, whatever the machine's: the first run starts from it.
    locale: 'en-US',
    args: CHROMIUM_ARGS,
  });
  const page = context.pages()[0] ?? (await context.newPage());
  // What the page says on its console helps when an assertion fails.
  const consoleLines = [];
  page.on('console', (message) => consoleLines.push(`${message.type()}: ${message.text()}`));
  page.on('pageerror', (error) => consoleLines.push(`pageerror: ${error.message}`));
  return { context, page, consoleLines, close };
}

/**
 * Goes through the first run as a user does: the interface language on the first screen, the
 * meeting languages, then "Later" (or "Get started") on the files screen, whose completion
 * reloads the page into the main window. `fail` turns a wait that ran out into the test's error.
 */
export async function finishFirstRun(page, fail, { language = 'en', timeout = 20_000 } = {}) {
  const wait = { timeout };
  await page.getByTestId('first-run').waitFor(wait).catch(fail);
  await page.getByTestId(`ui-language-${language}`).click();
  await page.getByTestId('first-run-start').click();
  await page.getByTestId('first-run-next').click();
  await page.locator('[data-testid="first-run-files"][aria-busy="false"]').waitFor(wait).catch(fail);
  await page.locator('[data-testid="first-run-finish"], [data-testid="first-run-later"]').first().click().catch(fail);
  await page.getByTestId('nav-rail').waitFor(wait).catch(fail);
}
