// The built page in Debian's Chromium, driven by playwright-core and served from this machine:
// what a person types, sees, downloads and shares.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import crypto from 'node:crypto';
import zlib from 'node:zlib';
import { chromium } from 'playwright-core';
import { repo, webBuild, nativeBuild } from './paths.mjs';

// ---- The page's folder on a port of the loopback address, as any static server serves it.

const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm' };
function serve(folder) {
  const server = http.createServer((req, res) => {
    const name = decodeURIComponent(new URL(req.url, 'http://x').pathname).replace(/^\/+/, '') || 'index.html';
    const file = path.join(folder, path.normalize(name));
    if (!file.startsWith(folder) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'content-type': types[path.extname(file)] || 'application/octet-stream', 'cache-control': 'no-cache' });
    res.end(fs.readFileSync(file));
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// Chromium from PATH (VELM_CHROMIUM names another); the browser is never downloaded.
function findChromium() {
  if (process.env.VELM_CHROMIUM) return process.env.VELM_CHROMIUM;
  for (const dir of (process.env.PATH || '').split(':'))
    for (const name of ['chromium', 'chromium-browser'])
      if (fs.existsSync(path.join(dir, name))) return path.join(dir, name);
  throw new Error('no chromium on PATH (apt-get install chromium)');
}

let server, browser, base;
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'velm-page-'));

before(async () => {
  server = await serve(webBuild);
  base = `http://127.0.0.1:${server.address().port}/`;
  browser = await chromium.launch({
    executablePath: findChromium(),
    headless: true,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync'],
  });
});

after(async () => {
  await browser?.close();
  server?.close();
  fs.rmSync(scratch, { recursive: true, force: true });
});

// A fresh page with the workbench loaded and its first assembly shown.
async function open(url = base, options = {}) {
  const context = await browser.newContext({ acceptDownloads: true, ...options });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(e.message));
  page.on('console', (m) => m.type() === 'error' && problems.push(m.text()));
  await page.goto(url);
  await page.waitForFunction(() => Number(document.body.dataset.assembled) >= 1);
  return { context, page, problems };
}

// Replaces the source as a person would: select everything, type. A line break goes in as it
// is, without the indentation that Enter copies from the line above.
async function typeSource(page, text) {
  await page.click('.cm-content');
  await page.keyboard.press('Control+a');
  await page.keyboard.press('Delete');
  for (const [i, line] of text.split('\n').entries()) {
    if (i) await page.keyboard.insertText('\n');
    await page.keyboard.type(line, { delay: 2 });
  }
  await page.evaluate(() => window.workbench.shown());
}

// Puts a source into the editor at once, for tests about what it does rather than its typing.
async function putSource(page, text) {
  await page.evaluate((t) => window.workbench.setSource(t), text);
  await page.evaluate(() => window.workbench.shown());
}

// Hovers the text of a line (from 1) of the editor.
const hoverLine = (page, n) => page.hover(`.cm-line:nth-child(${n})`, { position: { x: 12, y: 6 } });

const gutterTexts = (page) => page.$$eval('.cm-words .cm-gutterElement', (els) => els.map((e) => e.textContent).filter(Boolean));

test('a typed program shows its address and words beside each line, and its fields on hover', async () => {
  const { context, page, problems } = await open();
  await typeSource(page, 'start:  ADDI $t0, $zero, 5\n        ADD  $t1, $t0, $t0\n        LI   $t2, 0x12345\n');
  const words = await gutterTexts(page);
  assert.ok(words.includes('00000000 20080005'), words.join('|'));
  assert.ok(words.includes('00000004 01084820'), words.join('|'));
  assert.ok(words.includes('00000008 3c0a0001 354a2345'), words.join('|'));
  assert.match(await page.textContent('#status'), /Assembled: 16 bytes \(4 words\)/);

  await hoverLine(page, 2);
  const tip = page.locator('.cm-tooltip .fields');
  await tip.waitFor();
  const text = await tip.textContent();
  assert.match(text, /0x01084820 ADD rd, rs, rt/);
  const heads = await tip.locator('th').allTextContents();
  assert.deepEqual(heads, ['opcode', 'rs', 'rt', 'rd', 'shamt', 'funct']);
  assert.deepEqual(await tip.locator('td').allTextContents(), ['0', '8', '8', '9', '0', '32']);

  // The line's words also follow the cursor, for the keyboard and screen readers.
  await page.keyboard.press('Control+Home');
  await page.click('#tab-line');
  assert.match(await page.textContent('#line-details'), /Line 1 at 0x00000000.*0x20080005 ADDI/);
  assert.deepEqual(problems, []);
  await context.close();
});

test('both passes\' messages are listed, a note after its warning and counted as neither', async () => {
  const { context, page } = await open();
  await typeSource(page, 'x:      NOP\nx:      NOP\n        FOO\n        J nowhere\n');
  await page.locator('.cm-lintRange-error').first().waitFor();
  const items = page.locator('#problems button');
  await page.waitForFunction(() => document.querySelectorAll('#problems button').length === 4);
  assert.deepEqual(await items.allTextContents(), [
    'Line 2:1: warning: \'x\' defined again; the newest definition wins [-Wredefined]',
    'Line 1:1: note: \'x\' first defined here',
    'Line 3:9: error: unknown instruction \'FOO\'',
    'Line 4:11: error: unknown symbol \'nowhere\'',
  ]);
  assert.match(await page.textContent('#status'), /Not assembled: 2 errors, 1 warning in/);
  await context.close();
});

test('a mistake is underlined at its token, with the message on hover and in the list', async () => {
  const { context, page } = await open();
  await typeSource(page, '        NOP\n        ADD $t0, $t1, $bogus\n');
  const range = page.locator('.cm-lintRange-error');
  await range.waitFor();
  assert.equal(await range.textContent(), '$bogus');
  await range.hover();
  const tip = page.locator('.cm-tooltip-lint');
  await tip.waitFor();
  assert.match(await tip.textContent(), /'\$bogus' is not a register/);
  assert.match(await page.textContent('#status'), /Not assembled: 1 error/);
  assert.equal(await page.isDisabled('#download-image'), true);

  const item = page.locator('#problems button');
  assert.equal(await item.count(), 1);
  assert.match(await item.textContent(), /^Line 2:23: error: '\$bogus' is not a register/);
  await page.keyboard.press('Control+End');
  await item.click();
  const cursor = await page.evaluate(() => {
    const { state } = window.workbench.view;
    const head = state.selection.main.head;
    return [state.doc.lineAt(head).number, head - state.doc.lineAt(head).from];
  });
  assert.deepEqual(cursor, [2, 22]);
  await context.close();
});

test('a shared link opens the page with the same source, input and name, and the address bar always holds one', async () => {
  const { context, page } = await open();
  const source = '; shared\n        LI $a0, 42   ; ünïcode in a comment\n        SYSCALL 1\n'.repeat(20);
  await page.evaluate((text) => window.workbench.setSource(text), source);
  await page.evaluate(() => window.workbench.shown());
  await page.fill('#stdin', '12\nsecond line ü\n');
  await page.fill('#program-name', 'my prog');
  await page.click('#share');
  // The link is made by a compression stream: it arrives a moment after the click.
  await page.waitForFunction(() => /#src=/.test(document.querySelector('#share-link').value));
  const link = await page.inputValue('#share-link');
  assert.match(link, /#src=[A-Za-z0-9_-]+&in=[A-Za-z0-9_-]+&name=my%20prog$/);
  assert.ok(link.length < source.length, 'the link is compressed');
  await page.waitForFunction((l) => location.href === l, link);

  const other = await open(link);
  assert.deepEqual(await other.page.evaluate(() => [window.workbench.source(), document.getElementById('stdin').value,
    document.getElementById('program-name').value]), [source, '12\nsecond line ü\n', 'my prog']);
  const [download] = await Promise.all([other.page.waitForEvent('download'), other.page.click('#download-source')]);
  assert.equal(download.suggestedFilename(), 'my prog.s');
  await other.context.close();
  await context.close();
});

// A link of a source past 4 MiB, however small, is refused; so is an edit that would make one;
// a link past the browser's limit for an address is not offered, the download is.
const fragmentOf = (text) => zlib.deflateRawSync(Buffer.from(text)).toString('base64url');
test('sources past 4 MiB and links past the browser\'s limit are refused, saying why', async () => {
  const huge = '; a line of a comment, again and again\n'.repeat(150000);     // 5.9 MB, a link of some 20 KB
  const { context, page, problems } = await open(`${base}#src=${fragmentOf(huge)}`);
  assert.match(await page.textContent('#status'), /^The link was refused: its source or input is larger than the 4\.0 MiB/);
  assert.equal(await page.evaluate(() => window.workbench.source()), '');
  await page.evaluate((text) => window.workbench.setSource(text), huge);
  assert.equal(await page.evaluate(() => window.workbench.source()), '');
  assert.match(await page.textContent('#status'), /^The change was refused: the source would be 5\.\d MiB, and the page takes sources of up to 4\.0 MiB/);
  // 3 MB of text that does not compress: a link of 4 MB.
  const noise = Array.from({ length: 40000 }, (_, i) => '; ' + crypto.createHash('sha512').update(String(i)).digest('base64')).join('\n') + '\n';
  await page.evaluate((text) => window.workbench.setSource(text), noise);
  await page.evaluate(() => window.workbench.shown());
  await page.click('#share');
  await page.waitForFunction(() => !document.getElementById('share-download').hidden);
  assert.equal(await page.isHidden('#share-link'), true);
  assert.match(await page.textContent('#share-said'), /^No link: this program's would be \d\.\d MiB long, and the browser opens links of up to 2\.0 MiB\. Download the source instead\./);
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#share-download')]);
  assert.equal(download.suggestedFilename(), 'program.s');
  // Nor does the address bar hold a link that would open nothing.
  await page.waitForFunction(() => location.hash === '');
  assert.deepEqual(problems, []);
  await context.close();
});

test('every example from the menu downloads velm-ass\'s image and velm-list\'s listing', async () => {
  const first = await open();
  const examples = fs.readdirSync(path.join(repo, 'examples')).filter((f) => f.endsWith('.s')).sort();
  const menu = await first.page.$$eval('#examples option', (os) => os.map((o) => o.value).filter(Boolean));
  assert.deepEqual(menu, examples);
  await first.context.close();
  // A page of its own for each example: Chromium refuses a download that follows some ten others
  // from one page within a few seconds.
  for (const name of examples) {
    const { context, page } = await open();
    await page.selectOption('#examples', name);
    await page.evaluate(() => window.workbench.shown());
    const want = path.join(scratch, 'want.img');
    execFileSync(path.join(nativeBuild, 'velm-ass'), [path.join(repo, 'examples', name), want]);

    const [image] = await Promise.all([page.waitForEvent('download'), page.click('#download-image')]);
    assert.equal(image.suggestedFilename(), name.replace(/\.s$/, '.img'));
    const got = path.join(scratch, 'got.img');
    await image.saveAs(got);
    assert.ok(fs.readFileSync(got).equals(fs.readFileSync(want)), `${name}: the downloaded image differs`);

    const [listing] = await Promise.all([page.waitForEvent('download'), page.click('#download-listing')]);
    await listing.saveAs(got);
    const listed = execFileSync(path.join(nativeBuild, 'velm-list'), [path.join(repo, 'examples', name)]);
    assert.ok(fs.readFileSync(got).equals(listed), `${name}: the downloaded listing differs`);

    const [source] = await Promise.all([page.waitForEvent('download'), page.click('#download-source')]);
    await source.saveAs(got);
    assert.ok(fs.readFileSync(got).equals(fs.readFileSync(path.join(repo, 'examples', name))), `${name}: the source differs`);
    await context.close();
  }
});

test('the disassembly view shows the image as statements', async () => {
  const { context, page } = await open();
  await typeSource(page, 'loop:   ADDI $t0, $t0, 1\n        BNE  $t0, $t1, loop\n');
  await page.click('#tab-disassembly');
  await page.waitForFunction(() => /BNE/i.test(document.getElementById('disassembly').textContent));
  const text = await page.textContent('#disassembly');
  assert.match(text, /ADDI\s+\$t0, \$t0, 1/i);
  // The view follows the source.
  await typeSource(page, '        NOP\n        SYSCALL 10\n');
  await page.waitForFunction(() => /SYSCALL/i.test(document.getElementById('disassembly').textContent));
  assert.doesNotMatch(await page.textContent('#disassembly'), /BNE/i);
  await context.close();
});

test('the page works without the network once it has loaded', async () => {
  const { context, page } = await open();
  await page.evaluate(() => navigator.serviceWorker.ready);
  await page.reload();
  await page.waitForFunction(() => Number(document.body.dataset.assembled) >= 1 && navigator.serviceWorker.controller);
  await context.setOffline(true);
  await page.reload();
  await page.waitForFunction(() => Number(document.body.dataset.assembled) >= 1);
  await typeSource(page, '        DC 0x1234\n');
  assert.ok((await gutterTexts(page)).includes('00000000 00001234'));
  await context.close();
});

// ---- The machine

// Clicks a control of the machine and waits until the run or step it starts has come to rest.
async function act(page, selector) {
  const before = await page.evaluate(() => Number(document.body.dataset.stops || 0));
  await page.click(selector);
  await page.waitForFunction((n) => Number(document.body.dataset.stops || 0) > n, before);
}
const register = (page, name) => page.locator(`#registers [data-reg="${name}"]`);
const registerState = async (page, name) => [await register(page, name).locator('.value').textContent(),
  await register(page, name).evaluate((e) => e.classList.contains('changed'))];
const runStatus = (page) => page.$eval('#run-status', (e) => Number(e.dataset.status));
const pcLineText = (page) => page.textContent('.cm-pc-line');
// Clicks the breakpoint gutter beside a line (from 1) of the editor.
const gutterClick = (page, n) => page.click(`.cm-breaks .cm-gutterElement:nth-child(${n + 1})`);

// The native velm-run on a source, as prog.s: its output, standard error and status.
function velmRun(source, args = []) {
  const dir = fs.mkdtempSync(path.join(scratch, 'run-'));
  fs.writeFileSync(path.join(dir, 'prog.s'), source);
  const r = spawnSync(path.join(nativeBuild, 'velm-run'), [...args, 'prog.s'], { cwd: dir, encoding: 'utf8' });
  return { out: r.stdout, err: r.stderr, status: r.status };
}

test('Run shows hello.s\'s greeting in the console and its exit status', async () => {
  const { context, page, problems } = await open();
  page.on('dialog', (d) => { problems.push(`a ${d.type()} dialog`); d.dismiss(); });
  assert.match(await page.evaluate(() => window.workbench.source()), /Hello, Velm!/);
  await act(page, '#run');
  assert.equal(await page.textContent('#console-output'), 'Hello, Velm!\n');
  assert.equal(await page.textContent('#console-message'), '');
  assert.equal(await runStatus(page), 0);
  assert.match(await page.textContent('#run-status'), /Exited with status 0 after 3 steps/);
  // Every control has a name a screen reader can say.
  const unnamed = await page.$$eval('button, select, input, textarea', (els) => els.filter((e) => !(e.labels?.length || e.textContent.trim() || e.getAttribute('aria-label'))).map((e) => e.id));
  assert.deepEqual(unnamed, []);
  assert.deepEqual(problems, []);
  await context.close();
});

test('three Steps: $a0 changes and is marked, the greeting shows, the program exits', async () => {
  const { context, page, problems } = await open();
  await act(page, '#step');
  assert.equal(await page.getAttribute('#tab-machine', 'aria-selected'), 'true');
  assert.deepEqual(await registerState(page, '$a0'), ['0000000c', true]);
  assert.deepEqual(await registerState(page, '$sp'), ['01000000', false]);
  assert.match(await pcLineText(page), /SYSCALL 4/);
  assert.match(await page.textContent('#run-status'), /Paused at 0x00000004, line 5 after 1 step\./);
  assert.equal(await page.textContent('#run'), 'Continue');

  await act(page, '#step');
  assert.deepEqual(await registerState(page, '$a0'), ['0000000c', false]);
  assert.equal(await page.textContent('#console-output'), 'Hello, Velm!\n');
  // The memory view shows the greeting's bytes where $a0 points.
  await page.fill('#memory-address', '$a0');
  await page.click('#memory-go');
  await page.waitForFunction(() => /00000000 .*Hell.*00000010 .*o, Velm!/.test(document.getElementById('memory').textContent));

  await act(page, '#step');
  assert.equal(await runStatus(page), 0);
  assert.match(await page.textContent('#run-status'), /Exited with status 0 after 3 steps/);

  // An edit drops the machine: the next Step starts anew.
  await act(page, '#step');
  assert.match(await page.textContent('#run-status'), /after 1 step\./);
  await page.click('.cm-content');
  await page.keyboard.press('Control+End');
  await page.keyboard.type('; more');
  await page.waitForFunction(() => document.body.dataset.machine === 'idle');
  assert.equal(await page.textContent('#run'), 'Run');
  assert.equal(await page.locator('.cm-pc-line').count(), 0);
  assert.deepEqual(problems, []);
  await context.close();
});

test('a breakpoint set in the gutter stops a run before its line, each time it comes there', async () => {
  const { context, page } = await open();
  await page.selectOption('#examples', 'factorial.s');
  await page.evaluate(() => window.workbench.shown());
  await gutterClick(page, 27);                  // MFLO $v0, once for each n from 2 to 6
  assert.equal(await page.locator('.cm-break').count(), 1);
  const stops = [];
  for (let i = 0; i < 5; ++i) {
    await act(page, '#run');
    stops.push(await register(page, 'lo').locator('.value').textContent());
    assert.match(await page.textContent('#run-status'), /At the breakpoint on 0x00000048, line 27/);
    assert.match(await pcLineText(page), /MFLO/);
  }
  assert.deepEqual(stops, ['00000002', '00000006', '00000018', '00000078', '000002d0']);
  assert.equal(await page.textContent('#console-output'), '');
  // F9 on a label's line that has no word of its own stops at the next word.
  await gutterClick(page, 27);
  await page.click('.cm-line:nth-child(16)');    // "fact:   SUBIU ..."
  await page.keyboard.press('Home');
  await page.keyboard.press('F9');
  assert.equal(await page.locator('.cm-break').count(), 1);
  await act(page, '#run');
  assert.equal(await page.textContent('#console-output'), '720');
  assert.equal(await runStatus(page), 0);
  await act(page, '#run');
  assert.match(await page.textContent('#run-status'), /At the breakpoint on 0x00000018, line 16 after 3 steps/);
  await context.close();
});

test('a program that faults shows velm-run\'s words and status, and its line', async () => {
  const { context, page } = await open();
  const source = '        LI   $t0, 2\n        LW   $t1, 0($t0)\n';
  await typeSource(page, source);
  await act(page, '#run');
  const want = velmRun(source);
  assert.equal(want.status, 135);
  assert.match(want.err, /^velm-run: prog\.s:2: misaligned access at 0x00000004/);
  assert.equal(await page.textContent('#console-message'), want.err);
  assert.equal(await runStatus(page), 135);
  assert.match(await page.textContent('#run-status'), /Faulted at 0x00000004, line 2: status 135/);
  assert.match(await pcLineText(page), /LW/);
  // A source's warnings come before the run's end, as velm-run writes them on standard error.
  await putSource(page, '        B 0xfffffc\n');
  await act(page, '#run');
  const warned = velmRun('        B 0xfffffc\n');
  assert.match(warned.err, /warning: branch to 0x00fffffc/);
  assert.equal(await page.textContent('#console-message'), warned.err);
  // A source that does not assemble is not run, and says why in velm-run's words.
  await typeSource(page, '        FOO\n');
  await act(page, '#run');
  assert.equal(await page.textContent('#console-message'), velmRun('        FOO\n').err);
  assert.equal(await runStatus(page), 125);
  await context.close();
});

test('every example\'s console output and status equal velm-run\'s', async () => {
  const { context, page } = await open();
  const examples = fs.readdirSync(path.join(repo, 'examples')).filter((f) => f.endsWith('.s')).sort();
  for (const name of examples) {
    await page.selectOption('#examples', name);
    await page.evaluate(() => window.workbench.shown());
    await act(page, '#run');
    const want = velmRun(fs.readFileSync(path.join(repo, 'examples', name), 'utf8'));
    assert.deepEqual([await page.textContent('#console-output'), await page.textContent('#console-message'), await runStatus(page)],
      [want.out, want.err, want.status], name);
  }
  await context.close();
});

test('Stop halts a runaway while the page answers, and the step limit ends it as velm-run\'s does', async () => {
  const { context, page } = await open();
  const source = 'loop:   ADDIU $t0, $t0, 1\n        B     loop\n';
  await putSource(page, source);
  await page.click('#tab-machine');
  await page.fill('#max-steps', '1000000000000');
  await page.click('#run');
  await page.waitForFunction(() => /Running: [1-9]/.test(document.getElementById('run-status').textContent));
  // The page is not waiting for the machine: it takes input meanwhile.
  await page.fill('#stdin', 'typed while it runs');
  assert.equal(await page.evaluate(() => window.workbench.machine()), 'running');
  assert.equal(await page.isDisabled('#step'), true);
  const before = await page.evaluate(() => Number(document.body.dataset.stops || 0));
  await page.click('#stop');
  await page.waitForFunction((n) => Number(document.body.dataset.stops || 0) > n, before);
  assert.match(await page.textContent('#run-status'), /^Paused at 0x0000000[04], line [12] after [0-9]+ steps/);
  assert.ok(Number.parseInt(await register(page, '$t0').locator('.value').textContent(), 16) > 0);

  await page.click('#reset');
  await page.fill('#max-steps', '5000');
  await act(page, '#run');
  const want = velmRun(source, ['--max-steps', '5000']);
  assert.equal(want.status, 124);
  assert.equal(await page.textContent('#console-message'), want.err);
  assert.equal(await runStatus(page), 124);
  assert.deepEqual(await registerState(page, '$t0'), ['000009c4', true]);
  await context.close();
});

test('the program reads the standard input that the page gives it', async () => {
  const { context, page, problems } = await open();
  page.on('dialog', (d) => { problems.push(`a ${d.type()} dialog`); d.dismiss(); });
  await putSource(page, '        SYSCALL 5\n        MOVE $a0, $v0\n        SYSCALL 1\n        LI   $a0, 0x100\n        LI   $a1, 64\n' +
    '        SYSCALL 8\n        SYSCALL 4\n        SYSCALL 5\n        MOVE $a0, $v0\n        SYSCALL 17\n');
  await page.fill('#stdin', '41\nsecond line\n');
  const before = await page.evaluate(() => Number(document.body.dataset.stops || 0));
  await page.click('#run');
  // Past the box's input the program waits; Ctrl-D in the console is the end of input.
  await page.waitForFunction(() => window.workbench.machine() === 'waiting');
  assert.equal(await page.textContent('#console-output'), '41second line\n');
  assert.match(await page.textContent('#run-status'), /^Waiting for input at 0x0000001c, line 8: type a line and Enter in the console/);
  await page.focus('#console');
  await page.keyboard.press('Control+d');
  await page.waitForFunction((n) => Number(document.body.dataset.stops || 0) > n, before);
  assert.equal(await runStatus(page), 0);       // SYSCALL 5 at the end of input reads 0
  assert.deepEqual(problems, []);
  await context.close();
});

// The console reads: typed keys echo; a line goes at Enter to SYSCALL 5 and 8, a key at once to
// SYSCALL 12; the box's input comes first; Ctrl-D is the end of input.
test('the console hands what is typed to a program that waits for it', async () => {
  const { context, page, problems } = await open();
  await putSource(page, '        SYSCALL 5\n        MOVE $a0, $v0\n        SYSCALL 1\n        SYSCALL 12\n        MOVE $a0, $v0\n' +
    '        SYSCALL 11\n        LI   $a0, 0x100\n        LI   $a1, 64\n        SYSCALL 8\n        SYSCALL 4\n        SYSCALL 12\n' +
    '        MOVE $a0, $v0\n        SYSCALL 17\n');
  await page.fill('#stdin', '7');
  const before = await page.evaluate(() => Number(document.body.dataset.stops || 0));
  await page.click('#run');
  await page.waitForFunction(() => window.workbench.machine() === 'waiting');
  assert.match(await page.textContent('#run-status'), /^Waiting for input at 0x0000000c, line 4: type a key in the console/);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'console');
  await page.keyboard.type('x');                // at once: SYSCALL 12 wants a byte
  await page.waitForFunction(() => /^Waiting for input at 0x00000020, line 9: type a line/.test(document.getElementById('run-status').textContent));
  await page.keyboard.type('a linf');
  await page.keyboard.press('Backspace');
  await page.keyboard.type('e');
  assert.equal(await page.textContent('#console-input'), 'a line');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => /^Waiting for input at 0x00000028/.test(document.getElementById('run-status').textContent));
  // What was typed shows where it was typed, after the output before it.
  assert.equal(await page.textContent('#console-output'), '7xxa line\na line\n');
  assert.equal(await page.locator('#console-output .typed').count(), 2);
  await page.keyboard.press('Control+d');
  await page.waitForFunction((n) => Number(document.body.dataset.stops || 0) > n, before);
  assert.equal(await runStatus(page), 255);     // SYSCALL 12 at the end of input reads -1
  // Stop while it waits pauses it there; Continue waits again.
  await act(page, '#step');
  await page.click('#run');
  await page.waitForFunction(() => window.workbench.machine() === 'waiting');
  await act(page, '#stop');
  assert.match(await page.textContent('#run-status'), /^Paused at 0x0000000c, line 4, where the program waits for input/);
  assert.deepEqual(problems, []);
  await context.close();
});

// A program that fills memory with text and prints it in a loop: the page keeps answering, the
// console keeps its last MiB, Stop pauses it, and Reset ends it at any time.
test('a program that floods the console never holds the page: Stop and Reset end it', async () => {
  const { context, page, problems } = await open();
  const flood = '        LI   $t0, 0x1000\n        LI   $t1, 0x41\n        LUI  $t2, 0x100\n        ADDIU $t2, $t2, -1\n' +
    'fill:   SB   $t1, 0($t0)\n        ADDIU $t0, $t0, 1\n        BNE  $t0, $t2, fill\nloop:   LI   $a0, 0x1000\n        SYSCALL 4\n        B    loop\n';
  await putSource(page, flood);
  await page.click('#tab-machine');
  await page.fill('#max-steps', '1000000000000');
  const stops = () => page.evaluate(() => Number(document.body.dataset.stops || 0));
  let before = await stops();
  await page.click('#run');
  await page.waitForFunction(() => document.getElementById('console-output').textContent.length > 500000);
  // The page answers meanwhile.
  await page.fill('#stdin', 'typed meanwhile');
  assert.equal(await page.inputValue('#stdin'), 'typed meanwhile');
  await page.click('#stop');
  await page.waitForFunction((n) => Number(document.body.dataset.stops || 0) > n, before);
  // Each SYSCALL 4 writes 16 MB: the slice may outlast Stop's wait, which then ends the machine.
  assert.match(await page.textContent('#run-status'), /^(Paused at 0x000000(1[c]|2[04]), line (8|9|10) after \d+ steps|Stopped: the machine did not answer within 150 ms)/);
  const kept = await page.evaluate(() => document.getElementById('console-output').textContent.length);
  assert.ok(kept <= (1 << 20) + 100, `the console holds ${kept} characters`);
  assert.equal(await page.getAttribute('#console-output', 'data-trimmed'), 'true');
  // Reset while it runs ends it at once.
  if (await page.evaluate(() => window.workbench.machine()) === 'paused') await page.click('#reset');
  before = await stops();
  await page.click('#run');
  await page.waitForFunction(() => window.workbench.machine() === 'running' && document.getElementById('console-output').textContent.length > 0);
  await page.click('#reset');
  await page.waitForFunction(() => window.workbench.machine() === 'idle');
  assert.match(await page.textContent('#run-status'), /^Reset: the next Run or Step starts anew/);
  // And the page goes on: a new worker assembles and runs.
  await putSource(page, '        LI $a0, 42\n        SYSCALL 1\n        SYSCALL 10\n');
  await act(page, '#run');
  assert.equal(await page.textContent('#console-output'), '42');
  assert.match(await page.textContent('#status'), /^Assembled: 12 bytes/);
  assert.deepEqual(problems, []);
  await context.close();
});

test('Step over, Finish and the calls, as velm-run\'s debugger\'s next, finish and backtrace', async () => {
  const { context, page, problems } = await open();
  await page.selectOption('#examples', 'factorial.s');
  await page.evaluate(() => window.workbench.shown());
  await page.click('#tab-machine');
  await gutterClick(page, 23);                  // recur: SUBIU $a0, $a0, 1
  await act(page, '#run');
  await act(page, '#run');                      // the second time: fact(5) called from recur
  const calls = () => page.$$eval('#calls li', (li) => li.map((e) => e.textContent));
  assert.deepEqual(await calls(), ['0x00000038 in recur, line 23', '0x0000003c in recur+4, line 24 (called fact)', '0x00000008 in _start+8, line 11 (called fact)']);
  await gutterClick(page, 23);                  // no breakpoint: a next would stop at it in the call
  await act(page, '#step-over');                // SUBIU
  await act(page, '#step-over');                // JAL fact, run through to its return
  assert.match(await page.textContent('#run-status'), /^Paused at 0x00000040, line 25 after/);
  assert.deepEqual(await registerState(page, '$v0'), ['00000018', true]);   // 4! from fact(4)
  await act(page, '#finish');
  assert.match(await page.textContent('#run-status'), /^Returned to 0x00000040, line 25 after \d+ steps; \$v0 = 120\./);
  assert.equal((await calls()).length, 2);
  // Registers in decimal, the pc in hexadecimal still.
  await page.selectOption('#register-format', 'decimal');
  assert.equal(await register(page, '$v0').locator('.value').textContent(), '120');
  assert.equal(await register(page, 'pc').locator('.value').textContent(), '00000040');
  assert.equal(await register(page, '$sp').locator('.value').textContent(), String(0x7000 - 8));
  await act(page, '#finish');
  assert.match(await page.textContent('#run-status'), /^Returned to 0x0000000c, line 12 .*\$v0 = 720\./);
  await act(page, '#finish');
  assert.match(await page.textContent('#run-status'), /^Finish: no call to finish: no call seen that has not returned\. Paused at 0x0000000c/);
  // A run without breakpoints goes at full speed and follows no call: the panel says so.
  await page.click('#reset');
  await act(page, '#run');
  await page.click('#reset');
  await page.fill('#max-steps', '20');
  await act(page, '#run');
  assert.match(await page.textContent('#calls-said'), /^The last Run went at full speed/);
  assert.deepEqual(problems, []);
  await context.close();
});

test('the memory view takes labels, offsets and registers, and says what it could not read', async () => {
  const { context, page } = await open();
  await page.click('#tab-machine');
  const show = async (text) => {
    await page.evaluate(() => delete document.getElementById('memory-said').dataset.shown);
    await page.fill('#memory-address', text);
    await page.click('#memory-go');
    await page.waitForFunction(() => document.getElementById('memory-said').dataset.shown !== undefined);
    return [await page.textContent('#memory-said'), (await page.textContent('#memory')).slice(0, 8)];
  };
  assert.deepEqual(await show('$sp'), ['Cannot show memory: $sp has no value before the machine starts (Run or Step).', 'The mach']);
  await act(page, '#step');
  // Rows of 16 bytes from the one that holds the address.
  assert.deepEqual(await show('greeting'), ['', '00000000']);
  assert.match(await page.textContent('#memory'), /^00000000 .*\.\.\.\.Hell/);
  assert.deepEqual(await show('GREETING + 0x10'), ['', '00000010']);
  assert.deepEqual(await show('$sp-16'), ['', '00fffff0']);
  assert.deepEqual(await show('$a0'), ['', '00000000']);
  assert.deepEqual((await show('nowhere'))[0], "Cannot show memory: 'nowhere' is not a label of this source.");
  assert.deepEqual((await show('$t99'))[0], "Cannot show memory: '$t99' is not a register.");
  assert.deepEqual((await show('greeting*2'))[0], "Cannot show memory: 'greeting*2' is not an address, a register or a label (with +N or -N or not).");
  assert.deepEqual((await show('0x2000000'))[0], "Cannot show memory: 0x02000000 is past the end of the machine's memory (16 MiB).");
  await context.close();
});

test('the disassembly names the source\'s labels and fits its panel', async () => {
  const { context, page } = await open(base, { viewport: { width: 1024, height: 700 } });
  await page.selectOption('#examples', 'factorial.s');
  await page.evaluate(() => window.workbench.shown());
  await page.click('#tab-disassembly');
  await page.waitForFunction(() => /recur/.test(document.getElementById('disassembly').textContent));
  const text = await page.textContent('#disassembly');
  assert.match(text, /JAL\s+fact/);
  assert.match(text, /BEQ\s+\$at, \$zero, recur/);
  assert.doesNotMatch(text, /L000000/);
  // The editor of the disassembly ends where its panel ends.
  const [panel, editor] = await page.$$eval(['#panel-disassembly', '#disassembly .cm-editor'].join(','), (els) => els.map((e) => e.getBoundingClientRect().toJSON()));
  assert.ok(editor.bottom <= panel.bottom + 1 && editor.right <= panel.right + 1 && editor.height > 200, JSON.stringify([panel, editor]));
  // Nothing beyond its right edge: the addresses stand in the gutter, long lines wrap.
  assert.deepEqual(await page.$eval('#disassembly .cm-scroller', (e) => [e.scrollWidth <= e.clientWidth, e.scrollWidth]), [true, await page.$eval('#disassembly .cm-scroller', (e) => e.scrollWidth)]);
  assert.doesNotMatch(text, /; 0000/);
  const gutter = await page.$$eval('#disassembly .cm-lineNumbers .cm-gutterElement', (els) => els.map((e) => e.textContent).filter(Boolean));
  assert.deepEqual(gutter.slice(0, 3), ['00000000', '00000004', '00000008']);
  await context.close();
});

// From 1024 px: the words gutter as wide as its words, the code at least 400 px, and a click that
// leaves the code where it is.
test('at 1024 px the code keeps 400 px beside the gutters, and a click does not move it sideways', async () => {
  const { context, page } = await open(base, { viewport: { width: 1024, height: 700 } });
  await page.selectOption('#examples', 'factorial.s');
  await page.evaluate(() => window.workbench.shown());
  const widths = await page.evaluate(() => {
    const scroller = document.querySelector('#editor .cm-scroller');
    const gutters = document.querySelector('#editor .cm-gutters');
    const words = document.querySelector('#editor .cm-words');
    const widest = Math.max(...[...words.querySelectorAll('.cm-gutterElement')].map((e) => e.scrollWidth));
    return { code: scroller.clientWidth - gutters.offsetWidth, words: words.offsetWidth, widest };
  });
  assert.ok(widths.code >= 400, JSON.stringify(widths));
  assert.ok(widths.words <= widths.widest + 2, JSON.stringify(widths));
  for (const [n, x] of [[9, 300], [16, 20], [27, 390], [4, 395]]) {
    await page.click(`.cm-line:nth-child(${n})`, { position: { x, y: 5 } });
    assert.equal(await page.evaluate(() => document.querySelector('#editor .cm-scroller').scrollLeft), 0, `line ${n}`);
  }
  await context.close();
});

test('the status lines describe the source and the machine as they are now', async () => {
  const { context, page } = await open();
  await typeSource(page, '        FOO\n');
  await act(page, '#run');
  assert.match(await page.textContent('#run-status'), /^Not run: the source does not assemble/);
  await typeSource(page, '        SYSCALL 10\n');
  assert.match(await page.textContent('#run-status'), /^Not run since the source changed/);
  assert.match(await page.textContent('#status'), /^Assembled: 4 bytes/);
  await act(page, '#run');
  assert.match(await page.textContent('#run-status'), /^Exited with status 0 after 1 step/);
  await typeSource(page, '        SYSCALL 17\n');
  assert.match(await page.textContent('#run-status'), /^The source changed: the next Run or Step starts anew/);
  await context.close();
});

// No inline script or style: the policy is strict, and nothing the page does breaks it.
test('a strict Content-Security-Policy, and nothing on the page against it', async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.addInitScript(() => {
    window.violations = [];
    document.addEventListener('securitypolicyviolation', (e) => window.violations.push(`${e.violatedDirective}: ${e.sample}`));
  });
  await page.goto(base);
  await page.waitForFunction(() => Number(document.body.dataset.assembled) >= 1);
  const policy = await page.getAttribute('meta[http-equiv="Content-Security-Policy"]', 'content');
  assert.match(policy, /script-src 'self' 'wasm-unsafe-eval'(;|$)/);
  assert.match(policy, /style-src 'self'(;|$)/);
  assert.doesNotMatch(policy, /'unsafe-inline'|'unsafe-eval'/);
  // (Styles that the page's code sets through the CSSOM are no inline style to the policy.)
  assert.equal(await page.locator('script:not([src]), style').count(), 0);
  // The editor, its tooltips, the machine and the disassembly, all under the policy.
  await act(page, '#step');
  await hoverLine(page, 4);
  await page.locator('.cm-tooltip .fields').waitFor();
  await page.click('#tab-disassembly');
  await page.waitForFunction(() => /SYSCALL/.test(document.getElementById('disassembly').textContent));
  assert.deepEqual(await page.evaluate(() => window.violations), []);
  await context.close();
});

// make install puts the built page under share/velm/workbench, and any static server serves it.
test('the installed page, served as a plain folder, assembles and runs', async () => {
  // Into a DESTDIR, as make install and the package do it: nothing lands outside the scratch folder.
  const dest = fs.mkdtempSync(path.join(scratch, 'dest-'));
  const log = execFileSync('cmake', ['--install', nativeBuild, '--prefix', '/usr/local'], { encoding: 'utf8', env: { ...process.env, DESTDIR: dest } });
  const installed = path.join(dest, 'usr', 'local', 'share', 'velm', 'workbench');
  assert.ok(log.split('\n').filter((l) => /^-- (Installing|Up-to-date): /.test(l)).every((l) => l.includes(dest)), log);
  assert.match(log, /Installing: .*share\/velm\/workbench\/velm\.wasm/);
  for (const f of ['index.html', 'style.css', 'app.js', 'worker.js', 'sw.js', 'velm.js', 'velm.wasm'])
    assert.ok(fs.readFileSync(path.join(installed, f)).equals(fs.readFileSync(path.join(webBuild, f))), `${f} differs from the built page's`);
  const other = await serve(installed);
  try {
    const { context, page, problems } = await open(`http://127.0.0.1:${other.address().port}/`);
    await act(page, '#run');
    assert.equal(await page.textContent('#console-output'), 'Hello, Velm!\n');
    assert.deepEqual(problems, []);
    await context.close();
  } finally {
    other.close();
  }
});

// What Stop costs and how long the page's own thread is ever busy while a program floods it, and
// what a breakpoint that never hits costs: figures for the README, not checks.
test('how long Stop takes, the longest task of the page during a flood, and a breakpoint\'s cost (figures, not checks)', async (t) => {
  const { context, page } = await open();
  await page.click('#tab-machine');
  await page.fill('#max-steps', '1000000000000');
  await page.evaluate(() => {
    window.longest = 0;
    new PerformanceObserver((list) => { for (const e of list.getEntries()) window.longest = Math.max(window.longest, e.duration); })
      .observe({ type: 'longtask' });
  });
  const stopAfter = async (source, ms) => {
    await putSource(page, source);
    await page.evaluate(() => { window.longest = 0; });
    await page.click('#run');
    await page.waitForTimeout(ms);
    return page.evaluate(() => new Promise((resolve) => {
      const before = Number(document.body.dataset.stops || 0), started = performance.now();
      new MutationObserver((_, o) => {
        if (Number(document.body.dataset.stops || 0) > before) {
          o.disconnect();
          resolve(performance.now() - started);
        }
      }).observe(document.body, { attributes: true });
      document.getElementById('stop').click();
    }));
  };
  const lines = 'loop:   LA   $a0, text\n        SYSCALL 4\n        B    loop\ntext:   DB   "a line of output, again and again\\n"\n';
  const flood = '        LI   $t0, 0x1000\n        LI   $t1, 0x41\n        LUI  $t2, 0x100\n        ADDIU $t2, $t2, -1\n' +
    'fill:   SB   $t1, 0($t0)\n        ADDIU $t0, $t0, 1\n        BNE  $t0, $t2, fill\nloop:   LI   $a0, 0x1000\n        SYSCALL 4\n        B    loop\n';
  const tight = await stopAfter('loop:   ADDIU $t0, $t0, 1\n        B     loop\n', 1000);
  const printing = await stopAfter(lines, 2000);
  const longestPrinting = await page.evaluate(() => window.longest);
  await page.click('#reset');
  const flooding = await stopAfter(flood, 3000);
  const said = await page.textContent('#run-status');
  const longest = Math.max(longestPrinting, await page.evaluate(() => window.longest));
  t.diagnostic(`Stop: ${tight.toFixed(0)} ms in a tight loop, ${printing.toFixed(0)} ms in a loop that prints lines, ` +
    `${flooding.toFixed(0)} ms in a loop that prints 16 MB at a time (${/did not answer/.test(said) ? 'the machine ended with its worker' : 'paused'}); ` +
    `the page's longest task while a program ran: ${longestPrinting.toFixed(0)} ms while it printed lines, ${longest.toFixed(0)} ms with the flood too`);
  // A loop of 30,000,000 instructions, with no breakpoint and with one that never hits.
  await page.click('#reset');
  const rate = async (breakpoint) => {
    await putSource(page, 'loop:   ADDIU $t0, $t0, 1\n        BNE   $t0, $t1, loop\n        SYSCALL 10\n        NOP\n');
    await page.fill('#max-steps', '30000000');
    if (breakpoint) await gutterClick(page, 4);
    const started = Date.now();
    await act(page, '#run');
    return Date.now() - started;
  };
  const plain = await rate(false), marked = await rate(true);
  t.diagnostic(`30,000,000 instructions: ${plain} ms, with a breakpoint that never hits ${marked} ms (${(marked / plain).toFixed(1)}x)`);
  await context.close();
});

test('the page fits a phone: nothing wider than the screen but the editor\'s own scroller', async () => {
  const { context, page } = await open(base, { viewport: { width: 390, height: 800 }, isMobile: true });
  const width = await page.evaluate(() => document.documentElement.scrollWidth);
  assert.ok(width <= 390, `the page is ${width} px wide`);
  await context.close();
});

test('a picture of the page with an example, and the time a 10,000-line source takes', async (t) => {
  const { context, page } = await open(base, { viewport: { width: 1280, height: 760 } });
  await page.selectOption('#examples', 'factorial.s');
  await page.evaluate(() => window.workbench.shown());
  // Run to a breakpoint, the registers and memory beside the source.
  await gutterClick(page, 14);
  await act(page, '#run');
  await page.click('#tab-machine');
  // The stack, where the calls of fact kept $ra and n.
  await page.fill('#memory-address', '0x6fc0');
  await page.click('#memory-go');
  await page.waitForFunction(() => /^00006fc0 /.test(document.getElementById('memory').textContent));
  await hoverLine(page, 11);
  await page.locator('.cm-tooltip .fields').waitFor();
  const picture = process.env.VELM_SCREENSHOT ? path.resolve(repo, process.env.VELM_SCREENSHOT) : path.join(scratch, 'workbench.png');
  await page.screenshot({ path: picture });
  assert.ok(fs.statSync(picture).size > 10000);

  // From a new source in the editor to its words shown beside it, worker and all.
  const lines = [];
  for (let i = 0; i < 10000; i += 4)
    lines.push(`l${i}:     ADDI $t0, $t0, ${i % 1000}`, `        LW   $t1, ${i % 64}($sp)`, `        BNE  $t0, $t1, l${i}`, `        DC   ${i}`);
  const source = lines.join('\n') + '\n';
  const time = () => page.evaluate(async (text) => {
    const w = window.workbench;
    const took = [];
    for (let run = 0; run < 6; ++run) {
      const started = performance.now();
      w.setSource(run % 2 ? text : text + '; again\n');
      await w.shown();
      took.push(performance.now() - started);
    }
    return { took: took.slice(1).sort((a, b) => a - b), result: w.result().status, lines: w.lines() };
  }, source);
  const say = (what, { took }) => t.diagnostic(`10,000 lines${what}: assembled and shown in ${took[2].toFixed(1)} ms ` +
    `(median of 5 after the first: ${took.map((x) => x.toFixed(1)).join(', ')})`);
  await page.click('#tab-disassembly');
  await page.waitForFunction(() => /JAL/i.test(document.getElementById('disassembly').textContent));
  const withDisassembly = await time();
  await page.click('#tab-problems');
  const plain = await time();
  assert.deepEqual([plain.result, plain.lines], [0, 10000]);
  say('', plain);
  say(', the disassembly view open', withDisassembly);
  await context.close();
});
