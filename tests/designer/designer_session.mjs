// Starts the designer as users start it (`vorlen designer` runs the vorlen-designer program beside
// it) and Debian's chromium headless beside it; both the browser test and the README picture use it.
import { chromium } from 'playwright-core';
import { spawn } from 'node:child_process';

// Resolves to the page's address once the server prints it.
export async function startDesigner(vorlenProgram, args) {
  const server = spawn(vorlenProgram, ['designer', ...args], { stdio: ['ignore', 'pipe', 'inherit'] });
  const url = await new Promise((resolve, reject) => {
    let text = '';
    server.stdout.on('data', (d) => {
      text += d;
      const m = text.match(/^Vorlen Designer: (http:\/\/127\.0\.0\.1:\d+\/#token=[0-9a-f]{32})$/m);
      if (m) resolve(m[1]);
    });
    server.on('exit', (code) => reject(new Error(`vorlen-designer exited with ${code}`)));
  });
  return { server, url };
}

export function launchChromium(profile, viewport) {
  return chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    viewport,
    bypassCSP: true,  // the page forbids eval; the scripts' own probes and waits use it
  });
}
