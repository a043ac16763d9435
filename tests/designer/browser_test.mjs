// Vorlen Designer in a real browser: Debian's chromium, headless, driven by playwright-core.
// Usage: node browser_test.mjs VORLEN SCENE.json OUTPUT-FOLDER (vorlen finds vorlen-designer in the build
// tree, as cmake builds them)
import { execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, readdirSync, readFileSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import assert from 'node:assert/strict';
import { startDesigner, launchChromium } from './designer_session.mjs';

const [vorlenProgram, scenePath, outDir] = process.argv.slice(2);
mkdirSync(outDir, { recursive: true });
const root = mkdtempSync(path.join(tmpdir(), 'vorlen-designer-browser-'));
const profile = mkdtempSync(path.join(tmpdir(), 'vorlen-designer-profile-'));

const { server, url } = await startDesigner(vorlenProgram, [scenePath, '--no-browser', '--root', root]);
const browser = await launchChromium(profile, { width: 1280, height: 720 });
const results = [];
async function scenario(name, body) {
  const started = Date.now();
  await body();
  results.push(`${name}: ok (${Date.now() - started} ms)`);
  console.log(`browser: ${name}: ok`);
}

try {
  const page = browser.pages()[0] || await browser.newPage();
  const previewCount = () => page.$eval('#preview', (img) => Number(img.dataset.count || 0));
  // The preview's bytes; a preview landing meanwhile revokes the address read, so it is read again.
  const previewBytes = async () => Buffer.from(await page.evaluate(async () => {
    const img = document.querySelector('#preview');
    for (;;) {
      const src = img.src;
      try {
        return Array.from(new Uint8Array(await (await fetch(src)).arrayBuffer()));
      } catch (e) {
        if (img.src === src) throw e;
      }
    }
  }));
  // A new preview has landed and none is on its way (each change asks for one more).
  const settle = async (count) => {
    await page.waitForFunction((c) => Number(document.querySelector('#preview').dataset.count || 0) > c &&
      document.body.dataset.previewBusy === '0', count, { timeout: 30000 });
  };

  await scenario('the page loads and shows a preview', async () => {
    await page.goto(url);
    await page.waitForFunction(() => Number(document.querySelector('#preview').dataset.count || 0) > 0, null, { timeout: 30000 });
    assert.ok(await page.$eval('#preview', (img) => img.naturalWidth > 0));
    assert.ok(await page.$('#param-17 input[type=range]'), 'the Birth Rate slider');
    await page.screenshot({ path: path.join(outDir, 'designer-loaded.png') });
  });

  await scenario('applying a preset changes the preview', async () => {
    const button = await page.waitForSelector('#presets button.preset', { timeout: 10000 });
    const before = await previewBytes();
    const count = await previewCount();
    await button.click();
    await settle(count);
    assert.notDeepEqual(await previewBytes(), before);
    await page.screenshot({ path: path.join(outDir, 'designer-preset.png') });
    await page.screenshot({ path: path.join(outDir, 'designer-preset.jpg'), type: 'jpeg', quality: 70 });
  });

  await scenario('dragging a slider re-renders', async () => {
    const slider = await page.$('#param-17 input[type=range]');
    await slider.scrollIntoViewIfNeeded();
    const box = await slider.boundingBox();
    const before = await previewBytes();
    const count = await previewCount();
    await page.mouse.move(box.x + 4, box.y + box.height / 2);
    await page.mouse.down();
    // To about a fifth of the range: the preset's 14 s lives stay under 30,000 live particles, so the
    // frame keeps every one of them and the curve edit below shows.
    for (let i = 1; i <= 8; ++i) await page.mouse.move(box.x + box.width * i / 40, box.y + box.height / 2);
    await page.mouse.up();
    await settle(count);
    assert.notDeepEqual(await previewBytes(), before);
  });

  await scenario('dragging a point on the opacity curve changes the curve and the preview', async () => {
    const img = await page.$('#custom-52 img');
    await img.scrollIntoViewIfNeeded();
    const box = await img.boundingBox();
    const curveBefore = await img.evaluate((i) => Number(i.dataset.count || 0));
    const before = await previewBytes();
    const count = await previewCount();
    // A click on the curve adds a point there and drags it down.
    await page.mouse.move(box.x + box.width * 0.5, box.y + box.height * 0.3);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width * 0.55, box.y + box.height * 0.7, { steps: 5 });
    await page.mouse.up();
    await page.waitForFunction((c) => Number(document.querySelector('#custom-52 img').dataset.count || 0) > c + 1, curveBefore);
    await settle(count);
    assert.notDeepEqual(await previewBytes(), before);
    await page.screenshot({ path: path.join(outDir, 'designer-curve.png') });
  });

  await scenario('a disc, then typed text, as the emitter change the preview', async () => {
    let before = await previewBytes();
    let count = await previewCount();
    await page.selectOption('#source-kind', 'disc');  // drawn at once, at the diameter shown
    await page.waitForFunction(() => document.querySelector('#emitter').value === 'Disc');
    await settle(count);
    const disc = await previewBytes();
    assert.notDeepEqual(disc, before);
    count = await previewCount();
    await page.selectOption('#source-kind', 'text');
    await page.waitForFunction(() => document.querySelector('#emitter').value === 'Text');
    await settle(count);
    count = await previewCount();
    await page.fill('#source-text', 'Hi ✓');
    await page.fill('#source-size', '120');
    await page.press('#source-size', 'Enter');
    await settle(count);
    assert.notDeepEqual(await previewBytes(), disc);
    assert.equal(await page.$eval('#error', (e) => e.hidden), true);
    await page.screenshot({ path: path.join(outDir, 'designer-text.png') });
  });

  await scenario('a saved scene renders the full-size preview bytes', async () => {
    await page.selectOption('#size', '1');
    await page.focus('#timeline');
    let count = await previewCount();
    await page.keyboard.press('ArrowRight');  // frame 1
    await settle(count);
    count = await previewCount();
    await page.keyboard.press('ArrowRight');  // frame 2
    await settle(count);
    assert.equal(await page.$eval('#preview', (img) => img.dataset.frame), '2');
    assert.equal(await page.$eval('#preview', (img) => img.dataset.downsample), '1');
    const frame = await previewBytes();
    writeFileSync(path.join(outDir, 'preview-frame-2.png'), frame);
    await page.fill('#save-path', 'looks/browser.json');
    await page.click('#save');
    await page.waitForFunction(() => /saved/.test(document.querySelector('#render-status').textContent));
    const rendered = path.join(root, 'rendered.png');
    execFileSync(vorlenProgram, ['render', path.join(root, 'looks/browser.json'), '--frames', '2', '-o', rendered, '-q']);
    writeFileSync(path.join(outDir, 'saved-scene.json'), readFileSync(path.join(root, 'looks/browser.json')));
    assert.ok(readFileSync(rendered).equals(frame), 'vorlen render wrote other bytes than the preview showed');
  });

  await scenario('a sound drawn under the timeline and a sprite drive the preview; saved, it renders the same', async () => {
    // 4 s of silence but for a tone from 2.0 to 2.5 s (frames 60 to 75), and a green sprite.
    const tone = path.join(root, 'tone.wav'), sprite = path.join(root, 'green.png');
    execFileSync('ffmpeg', ['-y', '-v', 'error', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=4:sample_rate=16000',
      '-af', "volume=enable='not(between(t,2,2.5))':volume=0", tone]);
    execFileSync('ffmpeg', ['-y', '-v', 'error', '-f', 'lavfi', '-i', 'color=c=0x00ff00:size=12x12', '-frames:v', '1', sprite]);
    const shape = await page.$eval('#param-41 select', (s) => s.value);
    await page.setInputFiles('#audio-upload', tone);
    await page.waitForFunction(() => !document.querySelector('#envelope').hidden &&
      Number(document.querySelector('#envelope').dataset.peak) > 0.5, null, { timeout: 30000 });
    assert.equal(await page.$eval('#envelope', (c) => c.dataset.frames), '120');
    let count = await previewCount();
    await page.click('#drive-add');  // "Birth Rate", over its slider's range
    await page.waitForFunction(() => document.querySelector('#param-17 .value').value === 'audio');
    await page.fill('.drive .drive-min', '0');
    await page.fill('.drive .drive-max', '4000');
    await page.press('.drive .drive-max', 'Enter');
    await page.waitForFunction(() => /\[0,4000\]/.test(document.querySelector('#drives').dataset.applied || '') &&
      document.body.dataset.previewBusy === '0');
    await page.setInputFiles('#sprite-upload', sprite);
    await page.waitForFunction(() => document.querySelector('#param-41 select').value === '9' &&  // "Shape": Layer
      document.body.dataset.previewBusy === '0');
    // To frame 63, in the tone, by a click on the envelope.
    const box = await (await page.$('#envelope')).boundingBox();
    count = await previewCount();
    await page.mouse.click(box.x + 8 + (box.width - 16) * 63 / 119, box.y + box.height / 2);
    await settle(count);
    assert.equal(await page.$eval('#preview', (img) => img.dataset.frame), '63');
    await page.screenshot({ path: path.join(outDir, 'designer-audio.png') });
    const frame = await previewBytes();
    await page.fill('#save-path', 'looks/beat.json');
    await page.click('#save');
    await page.waitForFunction(() => /saved looks\/beat/.test(document.querySelector('#render-status').textContent));
    const saved = JSON.parse(readFileSync(path.join(root, 'looks/beat.json'), 'utf8'));
    assert.deepEqual(saved.audio.drive, { 'Birth Rate': [0, 4000] });
    const rendered = path.join(root, 'beat.png');
    execFileSync(vorlenProgram, ['render', path.join(root, 'looks/beat.json'), '--frames', '63', '-o', rendered, '-q']);
    assert.ok(readFileSync(rendered).equals(frame), 'vorlen render wrote other bytes than the preview showed');
    // Without the sound, "Birth Rate" is the slider's again, and the shape the preset's.
    await page.click('#audio-remove');
    await page.waitForFunction(() => document.querySelector('#envelope').hidden &&
      document.querySelector('#param-17 .value').value !== 'audio');
    count = await previewCount();
    await page.selectOption('#param-41 select', shape);
    await settle(count);
  });

  // Renders long enough that no machine finishes one before it is stopped: the scene's frames many
  // times over (the render request's range, widened on its way to the server).
  const longRender = { first: 0, last: 99999 };
  const framesWritten = (folder) => readdirSync(path.join(root, folder));

  await scenario('a render stops at its next frame when cancelled', async () => {
    await page.route('**/api/render', (route) => route.continue({
      postData: JSON.stringify({ ...JSON.parse(route.request().postData()), ...longRender }),
    }));
    await page.fill('#render-output', 'cancelled/c.####.png');
    await page.click('#render');
    await page.waitForSelector('#render-cancel:not([hidden])');
    await page.click('#render-cancel');
    await page.waitForFunction(() => /^cancelled/.test(document.querySelector('#render-status').textContent), null,
      { timeout: 30000 });
    await page.unroute('**/api/render');
    const files = framesWritten('cancelled');
    assert.ok(files.every((f) => !f.startsWith('.')), `temporaries left: ${files}`);
    assert.ok(files.length <= longRender.last, `${files.length} frames written`);
    await new Promise((resolve) => setTimeout(resolve, 500));
    assert.equal(framesWritten('cancelled').length, files.length, 'frames went on after the cancel');
  });

  await scenario('the token stays out of requests and the address bar; a wrong one is refused', async () => {
    // The page learnt it from the fragment, which no request carries; it is gone from the address.
    assert.ok(!page.url().includes('token'), page.url());
    const cookies = await browser.cookies();
    assert.equal(cookies.length, 0, JSON.stringify(cookies));
    const other = await browser.newPage();
    const apiStatus = [];
    other.on('response', (r) => { if (r.url().includes('/api/')) apiStatus.push(r.status()); });
    await other.goto(url.replace(/token=\w+/, 'token=0000'));
    await other.waitForFunction(() => !document.querySelector('#error').hidden);
    assert.match(await other.textContent('#error'), /token/);
    assert.ok(apiStatus.length > 0 && apiStatus.every((s) => s === 403), String(apiStatus));
    await other.screenshot({ path: path.join(outDir, 'designer-wrong-token.png') });
    await other.close();
  });
  await scenario('SIGTERM during a render stops it at the next frame and ends the designer', async () => {
    const token = url.match(/token=(\w+)/)[1];
    const res = await fetch(new URL('/api/render', url), {
      method: 'POST',
      headers: { 'X-Vorlen-Token': token, 'Content-Type': 'application/json' },
      body: JSON.stringify({ output: 'term/t.####.png', ...longRender }),
    });
    const answer = await res.text();
    assert.equal(res.status, 200, answer);
    const { job } = JSON.parse(answer);
    for (let done = 0; done < 1;) {  // under way: a frame is written
      done = (await (await fetch(new URL(`/api/render/${job}`, url), { headers: { 'X-Vorlen-Token': token } })).json()).done;
    }
    const exited = new Promise((resolve) => server.once('exit', (code) => resolve(code)));
    const start = Date.now();
    server.kill('SIGTERM');
    assert.equal(await exited, 0);
    assert.ok(Date.now() - start < 15000, `${Date.now() - start} ms to stop`);
    const files = framesWritten('term');
    assert.ok(files.every((f) => !f.startsWith('.')), `temporaries left: ${files}`);
    assert.ok(files.length <= longRender.last, `${files.length} frames written`);
  });
} finally {
  await browser.close();
  server.kill('SIGTERM');
  rmSync(profile, { recursive: true, force: true });
  rmSync(root, { recursive: true, force: true });
  writeFileSync(path.join(outDir, 'browser-results.txt'), results.join('\n') + '\n');
}
