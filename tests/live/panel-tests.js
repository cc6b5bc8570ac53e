// The live lines' panel in headless chromium (driven by playwright-core), on gravacoes-web reading a
// publisher of four lines that this script drives:
//   node panel-tests.js GRAVACOES_WEB FAKE_PUBLISHER
// A ring shows on its line's tile within a second, a call's tile shows its caller id and direction, a fault
// is drawn in red, a recording line's "Ouvir" plays its audio less than a second behind the line and the
// audit has the listening, a tile's live view grows its waveform and marks the line's events, and a listener of lines 1-2 sees those two tiles only and hears no other line.
'use strict';

const { execFileSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { chromium } = require('playwright-core');
const { startChild } = require('../web/browser/child');

const [gravacoesWeb, fakePublisher] = process.argv.slice(2);

function check(condition, message) {
  if (!condition) throw new Error(message);
}

async function login(browser, base, user) {
  const context = await browser.newContext();
  // The tests' own way to a line's tile, put in before the page's scripts (the page's policy allows no
  // evaluated strings).
  await context.addInitScript(() => {
    window.tileOf = (key) => document.querySelector(`#painel [data-linha="${key}"]`);
  });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.goto(base + '/linhas');
  await page.waitForURL(/\/login$/);
  await page.fill('#user', user);
  await page.fill('#password', 'certa');
  await page.click('#entrar-botao');
  await page.waitForURL((url) => !url.pathname.endsWith('/login'));
  await page.goto(base + '/linhas');
  page.errors = errors;
  return page;
}

const tiles = (page) => page.$$eval('#painel .linha', (all) => all.map((t) => ({
  linha: t.dataset.linha, estado: t.dataset.estado, text: t.textContent,
  color: getComputedStyle(t).backgroundColor })));

// test: a function of the tile's key, run in the page.
async function waitForTile(page, key, what, test) {
  try {
    await page.waitForFunction(test, key, { timeout: 10000, polling: 20 });
  } catch (error) {
    throw new Error(`${key}: ${what} (${error.message}); tiles ${JSON.stringify(await tiles(page))}`);
  }
}

async function main() {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'live-panel-'));
  const children = [];
  let browser;
  try {
    const socket = path.join(folder, 'linhas-ao-vivo.sock');
    fs.mkdirSync(path.join(folder, 'Gravacoes'));
    const publisher = startChild(fakePublisher, [socket, '4', path.join(folder, 'Gravacoes')]);
    children.push(publisher.child);
    check((await publisher.nextLine()) === 'ready', 'the publisher did not start');

    const hash = execFileSync(gravacoesWeb, ['--hash-password'], { input: 'certa\n' }).toString().trim();
    fs.writeFileSync(path.join(folder, 'accounts'),
                     `ana:${hash}:administrator\nbia:${hash}:listener:sala-2/1-2\n`);
    // The socket comes from the settings, as it would for the installed service.
    fs.writeFileSync(path.join(folder, 'gravacao.conf'), `recorder_id = sala-2\nlive_socket = ${socket}\n`);
    const service = startChild(gravacoesWeb, ['--listen', '127.0.0.1:0', '--accounts', path.join(folder, 'accounts'),
                                         '--peaks-cache', path.join(folder, 'cache'), path.join(folder, 'Gravacoes')],
                          { ...process.env, GRAVACAO_CONFIG: path.join(folder, 'gravacao.conf') });
    children.push(service.child);
    const base = (await service.nextLine()).replace(/\/$/, '');

    browser = await chromium.launch({
      executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
      args: ['--no-sandbox', '--autoplay-policy=no-user-gesture-required', '--disable-gpu'],
    });
    const ana = await login(browser, base, 'ana');
    const bia = await login(browser, base, 'bia');
    await ana.waitForFunction(() => document.querySelectorAll('#painel .linha').length === 4, null, { timeout: 10000 });
    await bia.waitForFunction(() => document.querySelectorAll('#painel .linha').length === 2, null, { timeout: 10000 });

    // A ring on line 3: on ana's tile within a second of the publisher having it.
    publisher.send('3 tocando E -');
    check((await publisher.nextLine()) === 'ok', 'publisher');
    const rang = Date.now();
    await waitForTile(ana, 'sala-2/3', 'rings', (k) => tileOf(k)?.dataset.estado === 'tocando');
    const delay = Date.now() - rang;
    check(delay < 1000, `the ring took ${delay} ms to show`);

    // The caller id, then the call answered: number, direction and a running time.
    publisher.send('3 tocando E 1133334444');
    await publisher.nextLine();
    await waitForTile(ana, 'sala-2/3', 'shows the caller id', (k) => tileOf(k)?.querySelector('.numero').textContent === '1133334444');
    publisher.send('3 emChamada E 1133334444');
    await publisher.nextLine();
    await waitForTile(ana, 'sala-2/3', 'is in a call', (k) => tileOf(k)?.dataset.estado === 'emChamada' &&
                      tileOf(k)?.querySelector('.estado').textContent === 'Em chamada · Entrada' &&
                      /^\d\d:\d\d$/.test(tileOf(k)?.querySelector('.tempo').textContent));
    // A fault, in red: of the line, or of a call that goes on (its state stays).
    for (const [sent, state, fault] of [['4 falha - - captura perdida', 'falha', 'captura perdida'],
                                        ['4 emChamada E 1144445555 sem áudio da linha', 'emChamada', 'sem áudio da linha']]) {
      publisher.send(sent);
      await publisher.nextLine();
      await ana.waitForFunction(([k, f]) => tileOf(k)?.querySelector('.falha').textContent === f, ['sala-2/4', fault],
                                { timeout: 10000, polling: 20 });
      const tile = (await tiles(ana)).find((t) => t.linha === 'sala-2/4');
      const [r, g, b] = tile.color.match(/\d+/g).map(Number);
      check(tile.estado === state && r > g + 10 && r > b + 10, `a fault's tile is ${JSON.stringify(tile)}`);
    }

    // "Ouvir" on line 3 while it records: its audio plays, and what plays is less than a second behind
    // what the line has written (the stream begins a fifth of a second before the request).
    publisher.send('3 grava Gravacao_ao_vivo.wav 1133334444');
    await publisher.nextLine();
    await waitForTile(ana, 'sala-2/3', 'offers its audio', (k) => tileOf(k)?.querySelector('button.ouvir')?.hidden === false);
    await new Promise((resolve) => setTimeout(resolve, 1000));
    publisher.send('segundos');
    const asked = Number(await publisher.nextLine());
    await ana.click('[data-linha="sala-2/3"] button.ouvir');
    await ana.waitForFunction(() => playedSeconds() > 1.5, null, { timeout: 20000 });
    publisher.send('segundos');
    const written = Number(await publisher.nextLine());
    const played = await ana.evaluate(() => playedSeconds());
    const behind = written - (asked - 0.2 + played);
    check(behind < 1, `the audio plays ${behind.toFixed(2)} s behind the line`);
    await ana.click('[data-linha="sala-2/3"] button.ouvir');  // "Parar"
    const status = await bia.evaluate(async () => (await fetch('/api/linhas/3/ouvir')).status);
    check(status === 403, `bia asking for line 3's audio gets ${status}`);
    const waveStatus = await bia.evaluate(async () => (await fetch('/api/linhas/3/onda')).status);
    check(waveStatus === 403, `bia asking for line 3's waveform gets ${waveStatus}`);

    // Line 3's tile opens its live view: the waveform grows as the line records, the view offers "Ouvir",
    // and an event of the line is marked on it as it comes.
    await ana.click('[data-linha="sala-2/3"] h2');
    const wave = () => ana.$eval('#aovivo-onda', (c) => ({ slices: Number(c.dataset.fatias || 0),
                                                          width: Number(c.dataset.largura || 0) }));
    await ana.waitForFunction(() => Number(document.getElementById('aovivo-onda').dataset.fatias || 0) > 0,
                              null, { timeout: 10000 });
    const before = await wave();
    await new Promise((resolve) => setTimeout(resolve, 1000));
    const after = await wave();
    check(after.slices > before.slices && after.width > before.width,
          `the live waveform went from ${JSON.stringify(before)} to ${JSON.stringify(after)}`);
    check(await ana.$eval('#aovivo-ouvir', (b) => !b.hidden && b.textContent === 'Ouvir'), 'the live view has no Ouvir');
    const marks = () => ana.$$eval('#aovivo-marcas .marca', (all) => all.map((m) => m.textContent));
    const marked = (await marks()).length;
    publisher.send('3 discando S 08001234');
    await publisher.nextLine();
    try {
      await ana.waitForFunction((n) => {
        const all = [...document.querySelectorAll('#aovivo-marcas .marca')];
        return all.length === n + 1 && all[n].textContent === 'Discando 08001234' && all[n].dataset.kind === 'discando' &&
               parseFloat(all[n].style.left) > 0;
      }, marked, { timeout: 5000, polling: 20 });
    } catch (error) {
      throw new Error(`the dialled number is not marked on the live view: ${JSON.stringify(await marks())}`);
    }

    // bia hears lines 1-2 only: line 1's ring reaches her, lines 3 and 4 never show.
    publisher.send('1 tocando E 4130001111');
    await publisher.nextLine();
    await waitForTile(bia, 'sala-2/1', 'rings', (k) => tileOf(k)?.dataset.estado === 'tocando');
    const seen = (await tiles(bia)).map((t) => t.linha).sort();
    check(seen.join() === 'sala-2/1,sala-2/2', `bia sees ${seen}`);
    const raw = await bia.evaluate(() => new Promise((resolve) => {
      const events = new EventSource('/api/linhas/eventos');
      events.onmessage = (m) => { events.close(); resolve(m.data); };
    }));
    check(!raw.includes('1133334444') && !raw.includes('captura perdida') && !raw.includes('1144445555'), 'bia is sent ' + raw);

    for (const page of [ana, bia]) check(page.errors.length === 0, 'page errors: ' + page.errors.join('; '));
    // The listening is in the audit once ana's session ends.
    await ana.evaluate(() => fetch('/logout', { method: 'POST' }));
    const ana2 = await login(browser, base, 'ana');
    const audit = await ana2.evaluate(async () => (await fetch('/api/audit')).json());
    const heard = audit.entries.filter((e) => e.action === 'listen');
    check(heard.length === 1 && heard[0].user === 'ana' && heard[0].line === 3 && heard[0].bytes > 16000,
          'the audit has ' + JSON.stringify(audit.entries));
    console.log(`panel: ok (a ring showed after ${delay} ms, the audio played ${behind.toFixed(2)} s behind)`);
    return 0;
  } finally {
    if (browser) await browser.close();
    for (const child of children) child.kill();
    fs.rmSync(folder, { recursive: true, force: true });
  }
}

main().then((code) => process.exit(code)).catch((error) => {
  console.error(`panel: ${error.stack || error}`);
  process.exit(1);
});
