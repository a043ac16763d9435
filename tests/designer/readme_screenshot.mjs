// Takes the README's picture of Vorlen Designer (docs/designer.jpg): the demo scene emitting from
// typed text, with the preset gallery beside it. Not part of the tests; run after a build:
//   node tests/designer/readme_screenshot.mjs build/release/cli/vorlen docs/designer.jpg
import { mkdtempSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { startDesigner, launchChromium } from './designer_session.mjs';

const [vorlenProgram, output] = process.argv.slice(2);
const root = mkdtempSync(path.join(tmpdir(), 'vorlen-designer-shot-'));
const profile = mkdtempSync(path.join(tmpdir(), 'vorlen-designer-profile-'));
const { server, url } = await startDesigner(vorlenProgram, ['--no-browser', '--root', root]);
const browser = await launchChromium(profile, { width: 1440, height: 900 });
try {
  const page = browser.pages()[0] || await browser.newPage();
  const count = () => page.$eval('#preview', (img) => Number(img.dataset.count || 0));
  const settle = async (c) => page.waitForFunction((n) => Number(document.querySelector('#preview').dataset.count || 0) > n &&
    document.body.dataset.previewBusy === '0', c, { timeout: 60000 });
  await page.goto(url);
  await settle(0);
  await page.selectOption('#source-kind', 'text');
  await page.waitForFunction(() => document.querySelector('#emitter').value === 'Text');
  let c = await count();
  await page.fill('#source-text', 'Designer');
  await page.fill('#source-size', '170');
  await page.press('#source-size', 'Enter');
  await settle(c);
  // A calmer look than the demo's, so the word stays legible.
  await page.evaluate(async () => {
    const token = sessionStorage.getItem('vorlen-token');
    for (const [key, value] of [['Particle/Speed', 3], ['Amount', 5], ['Life (sec)', 1.6], ['Particle/Size', 2.8]])
      await fetch('/api/values', { method: 'POST', headers: { 'X-Vorlen-Token': token, 'Content-Type': 'application/json' },
        body: JSON.stringify({ key, value }) });
  });
  await page.reload();
  await settle(0);
  c = await count();
  await page.selectOption('#size', '1');
  await settle(c);
  c = await count();
  await page.$eval('#timeline', (t) => { t.value = '40'; t.dispatchEvent(new Event('input')); });
  await settle(c);
  // The gallery's first thumbnails (one render each) have arrived.
  await page.waitForFunction(() => [...document.querySelectorAll('#presets img')].slice(0, 12)
    .every((img) => img.complete && img.naturalWidth > 0), null, { timeout: 120000 });
  await page.screenshot({ path: output, type: 'jpeg', quality: 82 });
  console.log(`${output}: ${statSync(output).size} bytes`);
} finally {
  await browser.close();
  server.kill('SIGTERM');
  rmSync(profile, { recursive: true, force: true });
  rmSync(root, { recursive: true, force: true });
}
