// The recordings page in headless chromium (the system's, driven by playwright-core):
//   node page-tests.js CASE FIXTURE_SERVER QUORVEL_SIMULATE OUTPUT_FOLDER [GRAVACOES_WEB]
// CASE: search, player, paging, waveform, archive, hold, live, login, audit, tworecorders, storage. Exits 0 when the case holds, 77 when it
// cannot run here (tworecorders without PostgreSQL's server binaries).
'use strict';

const { execFileSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { chromium } = require('playwright-core');
const { startChild } = require('./child');

const [caseName, fixtureServer, simulate, outputFolder, gravacoesWeb] = process.argv.slice(2);
const SKIP = 77;
const CALLER_ID = '11912345678';

function check(condition, message) {
  if (!condition) throw new Error(message);
}

// The simulated call: rings, caller id between the first two, answered, talk.
function renderCall(folder) {
  const scenario = path.join(folder, 'call.txt');
  fs.writeFileSync(scenario, `at 1 incoming callerid=${CALLER_ID} rings=2 talk=14\nend 24\n`);
  const wav = path.join(folder, 'call.wav');
  const truth = path.join(folder, 'truth.txt');
  execFileSync(simulate, [scenario, wav, truth]);
  return { wav, truth };
}

function startFixture(args, program = fixtureServer, env = process.env) {
  return startChild(program, args, env);
}

// Logs in on the login page the page was sent to, with the password every test account has.
async function login(page, user) {
  await page.waitForURL(/\/login$/);
  await page.fill('#user', user);
  await page.fill('#password', 'certa');
  await page.click('#entrar-botao');
}

async function rowIds(page) {
  return page.$$eval('#linhas tr', (rows) => rows.map((row) => Number(row.dataset.id)));
}

async function waitForRows(page) {
  await page.waitForFunction(() => document.querySelectorAll('#linhas tr').length > 0, null, { timeout: 30000 });
}

async function findCall(page, number) {
  await page.fill('#numero', number);
  await page.click('#buscar');
  await page.waitForFunction((id) => {
    const rows = document.querySelectorAll('#linhas tr');
    return rows.length === 1 && rows[0].querySelector('.bina').textContent === id;
  }, number, { timeout: 30000 });
}

async function openSimulatedCall(page, number = CALLER_ID) {
  await findCall(page, number);
  await page.click('#linhas tr .inicio');
  await page.waitForFunction(() => !document.getElementById('detalhe').hidden);
  await page.waitForFunction(() => document.getElementById('audio').readyState >= 1, null, { timeout: 30000 });
}

// Whether the waveform is drawn: the middle band of the canvas holds the wave's colour, not only the
// background.
async function waitForWave(page) {
  await page.waitForFunction(() => {
    const canvas = document.getElementById('onda');
    const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    let wave = 0;
    for (let i = 0; i < data.length; i += 4) if (data[i + 2] > 150 && data[i] < 140) wave++;
    return wave > canvas.width;
  }, null, { timeout: 30000 });
}

const cases = {
  async search(page) {
    await waitForRows(page);
    await openSimulatedCall(page);
    const cells = await page.$$eval('#linhas tr td', (tds) => tds.map((td) => td.textContent));
    check(cells[1] === '1' && cells[2] === 'entrada' && cells[3] === CALLER_ID, 'row: ' + JSON.stringify(cells));
    const link = await page.$eval('#linhas tr td.audio a', (a) => a.getAttribute('href'));
    check(/\/api\/calls\/\d+\/audio\?part=1&download=1$/.test(link), 'audio link ' + link);
    // A missed call, found by its caller id as people write it: its outcome and rings, nothing to play.
    await page.fill('#numero', '+55 (11) 98765-4321');
    await page.click('#buscar');
    await page.waitForFunction(() => {
      const rows = document.querySelectorAll('#linhas tr');
      return rows.length === 1 && rows[0].querySelector('.bina').textContent === '11987654321';
    }, null, { timeout: 30000 });
    const missed = await page.$$eval('#linhas tr td', (tds) => tds.map((td) => td.textContent));
    check(missed[6] === 'perdida (6 toques)' && missed[8] === 'sem gravação', 'missed row: ' + JSON.stringify(missed));
    check((await page.$$('#linhas tr td.audio a')).length === 0, 'a missed call offers audio');
    // The details of the call opened first stay shown until the missed call's arrive.
    await page.click('#linhas tr .inicio');
    await page.waitForFunction(
      () => document.getElementById('titulo').textContent.includes('perdida (6 toques) — BINA 11987654321'),
      null, { timeout: 30000 });
    check(await page.isHidden('#tocar'), 'a call without a recording has a play button');
    check((await page.textContent('#estado')) === 'Chamada sem gravação.', 'state: ' + (await page.textContent('#estado')));
    // Its caller id, sent as tones, is one entry of its events, among its rings.
    const events = await page.$$eval('#eventos li', (lis) => lis.map((li) => li.textContent));
    check(events.length === 7 && events[1] === '0:01 BINA 11987654321' && events[0] === '0:00 Toque',
      'events: ' + JSON.stringify(events));
    // A number nobody called finds nothing, and says so.
    await page.fill('#numero', '0000000');
    await page.click('#buscar');
    await page.waitForFunction(() => document.querySelectorAll('#linhas tr').length === 0);
    check((await page.textContent('#aviso')) === 'Nenhuma gravação encontrada.', 'no notice of an empty result');
  },

  async player(page) {
    await waitForRows(page);
    await openSimulatedCall(page);
    await page.click('#tocar');
    await page.waitForFunction(() => document.getElementById('audio').currentTime > 0.3, null, { timeout: 30000 });
    check((await page.textContent('#tocar')) === 'Pausar', 'the button does not offer to pause');
    await page.click('#tocar');
    await page.waitForFunction(() => document.getElementById('audio').paused);
    // Each event mark seeks the audio to its time.
    const marks = await page.$$eval('#marcas button.marca', (all) => all.map((m) => Number(m.dataset.seconds)));
    check(marks.length >= 3, 'marks: ' + JSON.stringify(marks));
    const order = marks.map((seconds, index) => ({ seconds, index })).sort((a, b) => b.seconds - a.seconds);
    for (const { seconds, index } of order.slice(0, 3)) {
      await page.click(`#marcas button.marca >> nth=${index}`);
      await page.waitForFunction((want) => Math.abs(document.getElementById('audio').currentTime - want) < 0.05,
        seconds, { timeout: 15000 });
    }
    const shown = await page.textContent('#tempo');
    check(/^\d+:\d\d \/ 0:2\d$/.test(shown), 'time shown: ' + shown);
    await page.selectOption('#velocidade', '2');
    check((await page.$eval('#audio', (a) => a.playbackRate)) === 2, 'speed not applied');
    // The seek bar moves the audio too.
    await page.$eval('#posicao', (bar) => { bar.value = '3'; bar.dispatchEvent(new Event('input')); });
    await page.waitForFunction(() => Math.abs(document.getElementById('audio').currentTime - 3) < 0.05);
  },

  async paging(page, fixture) {
    await waitForRows(page);
    const seen = [];
    for (let pages = 1; ; pages++) {
      const ids = await rowIds(page);
      check(ids.length > 0 && ids.length <= 50, `page ${pages} has ${ids.length} rows`);
      seen.push(...ids);
      if (await page.isDisabled('#proxima')) break;
      const first = ids[0];
      await page.click('#proxima');
      await page.waitForFunction((was) => {
        const row = document.querySelector('#linhas tr');
        return row && Number(row.dataset.id) !== was;
      }, first);
      check(pages < 20, 'paging does not end');
    }
    check(new Set(seen).size === seen.length, 'a row came twice');
    check(seen.length === fixture.calls, `saw ${seen.length} of ${fixture.calls} calls`);
    await page.click('#anterior');
    await page.waitForFunction(() => document.getElementById('pagina').textContent !== 'Página 6');
    await page.click('#primeira');
    await page.waitForFunction(() => document.getElementById('pagina').textContent === 'Página 1');
  },

  async waveform(page) {
    await waitForRows(page);
    await openSimulatedCall(page);
    await waitForWave(page);
    const shot = path.join(outputFolder, 'web-page.png');
    await page.screenshot({ path: shot, fullPage: true });
    console.log('screenshot: ' + shot);
    // The split call shows its three parts; the empty and the missing recordings say what they are, and so
    // does the audio the board dropped.
    await page.fill('#numero', '5551234');
    await page.click('#buscar');
    await page.waitForFunction(() => document.querySelectorAll('#linhas tr').length === 1);
    check((await page.textContent('#linhas tr td.audio a')) === 'WAV (3 partes)', 'the split call is not one row');
    await page.click('#linhas tr .inicio >> nth=0');
    await page.waitForFunction(() => document.querySelectorAll('#partes button').length === 3);
    for (const [number, text] of [['2133330000', 'Arquivo vazio'], ['2133331111', 'Arquivo ausente'],
      ['2133332222', 'Áudio perdido pela placa: 0:04.']]) {
      await page.fill('#numero', number);
      await page.click('#buscar');
      await page.waitForFunction((n) => {
        const rows = document.querySelectorAll('#linhas tr');
        return rows.length === 1 && rows[0].querySelector('.bina').textContent === n;
      }, number);
      await page.click('#linhas tr .inicio');
      await page.waitForFunction((t) => document.getElementById('estado').textContent.includes(t), text);
    }
  },

  // The simulated call as the maintenance archives it plays, seeks to an event mark and shows its waveform,
  // in Ogg Opus and in FLAC, and downloads as it is stored; a recording the policy deleted says so and offers
  // nothing to play.
  async archive(page) {
    await waitForRows(page);
    for (const [number, format, type, magic] of [['11955550000', 'Opus', 'audio/ogg', 'OggS'],
      ['11955550001', 'FLAC', 'audio/flac', 'fLaC']]) {
      await findCall(page, number);
      check((await page.textContent('#linhas tr td.audio a')) === format, `${format}: the row's link`);
      // The player still holds the previous call's audio until the page gives it this one's.
      const before = await page.$eval('#audio', (a) => a.currentSrc);
      await page.click('#linhas tr .inicio');
      await page.waitForFunction((previous) => {
        const a = document.getElementById('audio');
        return a.currentSrc !== previous && a.readyState >= 1;
      }, before, { timeout: 30000 });
      const duration = await page.$eval('#audio', (a) => a.duration);
      check(Math.abs(duration - 24) < 0.5, `${format}: duration ${duration}`);
      await waitForWave(page);
      const download = await page.$eval('#baixar', (a) => ({ href: a.href, text: a.textContent }));
      check(download.text === `Baixar ${format}`, `${format}: ${download.text}`);
      const fetched = await page.evaluate(async (url) => {
        const whole = await fetch(url, { credentials: 'same-origin' });
        const head = new Uint8Array(await whole.arrayBuffer()).slice(0, 4);
        const ranged = await fetch(url, { headers: { Range: 'bytes=10-19' }, credentials: 'same-origin' });
        return { type: whole.headers.get('Content-Type'), disposition: whole.headers.get('Content-Disposition'),
          head: String.fromCharCode(...head), status: ranged.status, length: (await ranged.arrayBuffer()).byteLength };
      }, download.href);
      check(fetched.type === type && fetched.head === magic && fetched.disposition.includes('.' + format.toLowerCase()) &&
            fetched.status === 206 && fetched.length === 10, `${format}: ${JSON.stringify(fetched)}`);
      await page.click('#tocar');
      await page.waitForFunction(() => document.getElementById('audio').currentTime > 0.3, null, { timeout: 30000 });
      // The latest mark, far into the file: the audio seeks there and plays on.
      const marks = await page.$$eval('#marcas button.marca', (all) => all.map((m) => Number(m.dataset.seconds)));
      check(marks.length >= 3, `${format}: marks ${JSON.stringify(marks)}`);
      const last = marks.indexOf(Math.max(...marks));
      await page.click(`#marcas button.marca >> nth=${last}`);
      await page.waitForFunction((want) => {
        const audio = document.getElementById('audio');
        return audio.currentTime >= want && audio.currentTime < want + 2 && !audio.paused;
      }, marks[last], { timeout: 15000 });
      await page.click('#tocar');
    }
    await findCall(page, '2133334444');
    const text = await page.textContent('#linhas tr td.audio');
    check(text === 'apagada pela política em 05/03/2026', 'deleted row: ' + text);
    check((await page.$$('#linhas tr td.audio a')).length === 0, 'a deleted recording offers a download');
    await page.click('#linhas tr .inicio');
    await page.waitForFunction(() => document.getElementById('estado').textContent.startsWith('apagada pela política em 05/03/2026'));
    check(await page.isHidden('#tocar'), 'a deleted recording has a play button');
    check(await page.isHidden('#baixar'), 'a deleted recording offers a download');
  },

  // An administrator keeps a call with a reason and lifts the hold; the page says so across a reload.
  async hold(page) {
    await login(page, 'ana');
    await waitForRows(page);
    await openSimulatedCall(page);
    check(await page.isHidden('#manter') && await page.isHidden('#liberar'), 'a listener is offered the hold');
    await page.click('#sair button');
    await login(page, 'chefe');
    await waitForRows(page);
    await openSimulatedCall(page);
    await page.click('#manter button');
    await page.waitForFunction(() => document.getElementById('aviso').textContent.startsWith('Informe o motivo'));
    await page.fill('#motivo', 'processo 0012345-67');
    await page.click('#manter button');
    await page.waitForFunction(() => !document.getElementById('retido').hidden);
    await page.reload();
    await waitForRows(page);
    await openSimulatedCall(page);
    const held = await page.textContent('#retido');
    check(held.startsWith('Mantida (retenção legal) por chefe em ') && held.endsWith(': processo 0012345-67'), held);
    check(await page.isHidden('#manter') && await page.isVisible('#liberar'), 'the held call offers to hold it again');
    await page.click('#liberar');
    await page.waitForFunction(() => document.getElementById('retido').hidden && !document.getElementById('manter').hidden);
    check((await page.textContent('#aviso')) === 'Retenção legal retirada.', await page.textContent('#aviso'));
  },

  async live(page, fixture) {
    await waitForRows(page);
    const before = await rowIds(page);
    fixture.send('add');
    const added = Number((await fixture.nextLine()).replace('added ', ''));
    const since = Date.now();
    await page.waitForFunction((id) => !!document.querySelector(`#linhas tr[data-id="${id}"]`), added,
      { timeout: 2000, polling: 50 });
    console.log(`the new row appeared after ${Date.now() - since} ms`);
    const after = await rowIds(page);
    check(after[0] === added && after.length === before.length + 1, 'the new row is not on top');
  },

  async login(page, fixture, context) {
    await page.waitForURL(/\/login$/);
    await page.fill('#user', 'ana');
    await page.fill('#password', 'errada');
    await page.click('#entrar-botao');
    await page.waitForFunction(() => document.getElementById('erro').textContent === 'Usuário ou senha incorretos.');
    await page.fill('#user', 'ana');
    await page.fill('#password', 'certa');
    await page.click('#entrar-botao');
    await waitForRows(page);
    check((await page.textContent('#usuario')) === 'ana', 'the user is not shown');
    check((await page.evaluate(() => document.cookie)) === '', 'the session cookie is readable by scripts');
    const cookies = await context.cookies();
    check(cookies.length === 1 && cookies[0].httpOnly && cookies[0].sameSite === 'Strict', JSON.stringify(cookies));
    await page.click('#sair button');
    await page.waitForURL(/\/login$/);
  },

  // A listener's playing is in the audit, which an auditor searches and checks on a page of its own.
  async audit(page) {
    await login(page, 'ana');
    await waitForRows(page);
    await openSimulatedCall(page);
    await page.click('#tocar');
    await page.waitForFunction(() => document.getElementById('audio').currentTime > 0.5, null, { timeout: 30000 });
    await page.evaluate(() => { document.getElementById('audio').currentTime = 8; });  // a seek: the same playing
    await page.waitForFunction(() => document.getElementById('audio').currentTime > 8.3, null, { timeout: 30000 });
    check(await page.$('#auditoria[hidden]') !== null, 'a listener is offered the audit');
    await page.click('#sair button');  // the logout writes the playing
    await login(page, 'chefe');
    await page.waitForURL(/\/audit$/);
    await page.waitForFunction(() => document.querySelectorAll('#entradas tr').length > 0, null, { timeout: 30000 });
    const rows = await page.$$eval('#entradas tr', (trs) => trs.map((tr) => [...tr.cells].map((td) => td.textContent)));
    check(rows.length === 1 && rows[0][2] === 'ana' && rows[0][4] === 'reprodução' &&
          rows[0][8] === 'Gravacao_simulada.wav', JSON.stringify(rows));
    await page.click('#verificar');
    await page.waitForFunction(() => document.getElementById('aviso').textContent === 'Cadeia íntegra: 1 entradas.');
    await page.fill('#quem', 'ninguem');
    await page.click('#buscar');
    await page.waitForFunction(() => document.getElementById('aviso').textContent === 'Nenhuma entrada.');
  },
};

// Two machines' services on one PostgreSQL catalogue, each with a login: each page lists both machines' calls
// and plays and seeks the other machine's call through its own service, which fetches it from the other one
// (the browser speaks to one origin, with one session).
async function twoRecorders(browser, folder) {
  const fixture = startFixture(['--two-recorders', folder]);
  const children = [fixture.child];
  try {
    const ready = await fixture.nextLine();
    if (ready.startsWith('skip')) {
      console.log(ready);
      return SKIP;
    }
    check(ready === 'ready', ready);
    const bases = {};
    for (const machine of ['pc1', 'pc2']) {
      const env = { ...process.env, GRAVACAO_CONFIG: path.join(folder, machine + '.conf') };
      const service = startFixture(['--listen', '127.0.0.1:0', '--accounts', path.join(folder, 'accounts'),
                                    '--peaks-cache', path.join(folder, 'cache-' + machine), path.join(folder, machine)],
                                   gravacoesWeb, env);
      children.push(service.child);
      bases[machine] = (await service.nextLine()).replace(/\/$/, '');
    }
    for (const [here, number] of [['pc1', '21300000001'], ['pc2', '11300000001']]) {
      const context = await browser.newContext();
      const page = await context.newPage();
      const blocked = [];
      page.on('requestfailed', (request) => blocked.push(`${request.url()} ${request.failure().errorText}`));
      page.on('request', (request) => {
        if (!request.url().startsWith(bases[here] + '/')) blocked.push('another origin: ' + request.url());
      });
      await page.goto(bases[here] + '/');
      await page.waitForURL(/\/login$/);
      await page.fill('#user', 'ana');
      await page.fill('#password', 'certa');
      await page.click('#entrar-botao');
      await page.waitForFunction(() => document.querySelectorAll('#linhas tr').length === 6, null, { timeout: 30000 });
      const machines = await page.$$eval('#linhas tr td.gravador', (tds) => [...new Set(tds.map((td) => td.textContent))]);
      check(machines.sort().join() === 'pc1,pc2', `${here} lists ${machines}`);
      await page.fill('#numero', number);
      await page.click('#buscar');
      await page.waitForFunction((n) => {
        const rows = document.querySelectorAll('#linhas tr');
        return rows.length === 1 && rows[0].querySelector('.bina').textContent === n;
      }, number);
      const link = await page.$eval('#linhas tr td.audio a', (a) => a.href);
      check(link.startsWith(bases[here] + '/'), `${here} links ${link}`);
      const ranged = await page.evaluate(async (url) => {
        const response = await fetch(url, { headers: { Range: 'bytes=100-199' }, credentials: 'same-origin' });
        return { status: response.status, length: (await response.arrayBuffer()).byteLength };
      }, link);
      check(ranged.status === 206 && ranged.length === 100, `${link} answers ${JSON.stringify(ranged)}`);
      await page.click('#linhas tr .inicio');
      await page.waitForFunction(() => document.getElementById('audio').readyState >= 1, null, { timeout: 30000 });
      const source = await page.$eval('#audio', (a) => a.currentSrc);
      check(source.startsWith(bases[here] + '/'), `${here} plays ${source}`);
      await page.waitForFunction(() => state.peaks !== null, null, { timeout: 30000 });
      await page.click('#tocar');
      await page.waitForFunction(() => document.getElementById('audio').currentTime > 0.3, null, { timeout: 30000 });
      // A seek far into the other machine's file plays on from there.
      await page.evaluate(() => { document.getElementById('audio').currentTime = 4; });
      await page.waitForFunction(() => {
        const audio = document.getElementById('audio');
        return audio.currentTime > 4.2 && !audio.paused;
      }, null, { timeout: 30000 });
      check(blocked.length === 0, `${here}: ${blocked.join('; ')}`);
      await context.close();
    }
    console.log('tworecorders: ok');
    return 0;
  } finally {
    for (const child of children) child.kill();
  }
}

// The storage panel over a folder made here: what its WAVs and archives take, the bytes of each of the last
// 30 days, and the days its free space lasts at that rate, as gravacoes-web counts them.
async function storagePanel(browser, folder) {
  const recordings = path.join(folder, 'Gravacoes');
  fs.mkdirSync(recordings);
  const stamp = (daysAgo) => {
    const day = new Date();
    day.setHours(12, 0, 0, 0);
    day.setDate(day.getDate() - daysAgo);
    const two = (n) => String(n).padStart(2, '0');
    return { name: `${day.getFullYear()}${two(day.getMonth() + 1)}${two(day.getDate())}`,
      date: `${day.getFullYear()}-${two(day.getMonth() + 1)}-${two(day.getDate())}` };
  };
  const files = [[0, '120000.wav', 30000], [0, '130000.wav', 20000], [3, '120000.opus', 4000],
    [10, '120000.flac', 9000], [40, '120000.wav', 100000]];
  const expectedDays = {};
  for (const [daysAgo, rest, bytes] of files) {
    fs.writeFileSync(path.join(recordings, `Gravacao_${stamp(daysAgo).name}${rest}`), Buffer.alloc(bytes, 1));
    if (daysAgo < 30) expectedDays[stamp(daysAgo).date] = (expectedDays[stamp(daysAgo).date] || 0) + bytes;
  }
  // A second name of one file counts once; what is not sound counts not at all.
  fs.linkSync(path.join(recordings, `Gravacao_${stamp(0).name}120000.wav`), path.join(recordings, 'outro-nome.wav'));
  fs.writeFileSync(path.join(recordings, 'notas.txt'), Buffer.alloc(5000, 1));
  const settings = path.join(folder, 'gravacao.conf');
  fs.writeFileSync(settings, 'recorder_id = sala\n');
  const service = startFixture(['--listen', '127.0.0.1:0', '--peaks-cache', path.join(folder, 'cache'), recordings],
    gravacoesWeb, { ...process.env, GRAVACAO_CONFIG: settings });
  try {
    const base = await service.nextLine();
    const page = await browser.newPage();
    await page.goto(base);
    await page.waitForFunction(() => !document.getElementById('armazenamento').hidden, null, { timeout: 30000 });
    const shown = await page.evaluate(() => {
      const value = (id) => document.getElementById(id).dataset.value;
      return { recordings: value('espaco-gravacoes'), archives: value('espaco-arquivos'), free: value('espaco-livre'),
        perDay: value('espaco-dia'), daysLeft: value('espaco-dias'), daysText: document.getElementById('espaco-dias').textContent,
        days: [...document.querySelectorAll('#espaco-barras .barra')].map((bar) => [bar.dataset.date, Number(bar.dataset.value)]) };
    });
    check(Number(shown.recordings) === 150000 && Number(shown.archives) === 13000, JSON.stringify(shown));
    check(shown.days.length === 30 && shown.days[29][0] === stamp(0).date && shown.days[0][0] === stamp(29).date,
      'days: ' + JSON.stringify(shown.days));
    for (const [date, bytes] of shown.days) check(bytes === (expectedDays[date] || 0), `${date}: ${bytes}`);
    // 63000 bytes since the first day of the window with a recording, ten days ago: eleven days.
    const rate = 63000 / 11;
    check(Math.abs(Number(shown.perDay) - rate) < 1e-6, 'per day: ' + shown.perDay);
    const disk = fs.statfsSync(recordings);
    const free = disk.bavail * disk.bsize;
    check(Math.abs(Number(shown.free) - free) < 0.01 * free + 1e8, `free ${shown.free}, statfs ${free}`);
    check(Math.abs(Number(shown.daysLeft) - Number(shown.free) / rate) < 1e-3 * Number(shown.daysLeft), 'days left ' + shown.daysLeft);
    check(shown.daysText === `${Math.floor(Number(shown.daysLeft)).toLocaleString('pt-BR')} dias`, shown.daysText);
    console.log('storage: ok');
    return 0;
  } finally {
    service.child.kill();
  }
}

async function main() {
  check(cases[caseName] || caseName === 'tworecorders' || caseName === 'storage', 'unknown case ' + caseName);
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'web-browser-'));
  let fixture;
  let browser;
  try {
    if (caseName === 'tworecorders') {
      browser = await chromium.launch({
        executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
        args: ['--no-sandbox', '--autoplay-policy=no-user-gesture-required', '--disable-gpu'],
      });
      return await twoRecorders(browser, folder);
    }
    if (caseName === 'storage') {
      browser = await chromium.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
        args: ['--no-sandbox', '--disable-gpu'] });
      return await storagePanel(browser, folder);
    }
    const call = renderCall(folder);
    const accounts = { login: ['--accounts', 'ana:certa'],
      audit: ['--accounts', 'ana:certa', '--accounts', 'chefe:certa:auditor'],
      hold: ['--accounts', 'ana:certa', '--accounts', 'chefe:certa:administrator'] }[caseName] || [];
    fixture = startFixture([call.wav, call.truth, ...accounts]);
    const base = await fixture.nextLine();
    fixture.calls = Number((await fixture.nextLine()).replace('calls ', ''));
    browser = await chromium.launch({
      executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
      args: ['--no-sandbox', '--autoplay-policy=no-user-gesture-required', '--disable-gpu'],
    });
    const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (error) => errors.push(error.message));
    await page.goto(base);
    await cases[caseName](page, fixture, context);
    check(errors.length === 0, 'page errors: ' + errors.join('; '));
    console.log(`${caseName}: ok`);
    return 0;
  } finally {
    if (browser) await browser.close();
    if (fixture) fixture.child.kill();
    fs.rmSync(folder, { recursive: true, force: true });
  }
}

main().then((code) => process.exit(code)).catch((error) => {
  console.error(`${caseName}: ${error.stack || error}`);
  process.exit(1);
});
