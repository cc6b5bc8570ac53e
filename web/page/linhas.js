// The live lines: one tile per line the user may see, fed by the service's events (/api/linhas/eventos),
// each event every such line as it is now. A call's running time is counted here, from the service's clock.
// "Ouvir" plays a recording line's live audio (/api/linhas/PORT/ouvir?gravador=ID, a WAV stream of no end;
// another recorder's line through this service), one line at a time. A tile opens its line's live view: the
// running recording's waveform as it grows (/api/linhas/PORT/onda, asked again every quarter of a second from
// where it ended) with the line's events marked on it as they come.
'use strict';

const $ = (id) => document.getElementById(id);
const STATES = { ocioso: 'Livre', tocando: 'Tocando', discando: 'Discando', emChamada: 'Em chamada', falha: 'Falha' };
const DIRECTIONS = { E: 'Entrada', S: 'Saída' };
let lines = [];
let skew = 0;  // the service's clock minus this one, in ms

function duration(ms) {
  const s = Math.max(0, Math.floor(ms / 1000));
  const two = (n) => String(n).padStart(2, '0');
  const h = Math.floor(s / 3600);
  return (h > 0 ? h + ':' : '') + two(Math.floor(s / 60) % 60) + ':' + two(s % 60);
}

function part(tile, className) {
  let el = tile.querySelector('.' + className);
  if (!el) {
    el = document.createElement('div');
    el.className = className;
    tile.appendChild(el);
  }
  return el;
}

// Text nodes only: every value from the line is shown as text.
function draw() {
  const now = Date.now() + skew;
  const section = $('painel');
  const wanted = new Set();
  for (const line of lines) {
    const key = line.recorderId + '/' + line.porta;
    wanted.add(key);
    let tile = section.querySelector(`[data-linha="${CSS.escape(key)}"]`);
    if (!tile) {
      tile = document.createElement('article');
      tile.dataset.linha = key;
      const title = document.createElement('h2');
      const name = document.createElement('span');
      name.textContent = `Linha ${line.porta}`;
      const recorder = document.createElement('small');
      recorder.textContent = line.recorderId;
      title.append(name, recorder);
      tile.appendChild(title);
      tile.addEventListener('click', (event) => { if (!event.target.closest('button')) openView(key); });
      section.appendChild(tile);
    }
    tile.className = 'linha ' + line.estado + (line.falha ? ' falha' : '');
    tile.dataset.estado = line.estado;
    const busy = line.estado !== 'ocioso';
    part(tile, 'estado').textContent =
        (STATES[line.estado] || line.estado) + (busy && DIRECTIONS[line.sentido] ? ' · ' + DIRECTIONS[line.sentido] : '');
    part(tile, 'numero').textContent = busy ? line.numero : '';
    part(tile, 'tempo').textContent = busy && line.desde ? duration(now - line.desde) : '';
    part(tile, 'gravando').textContent =
        line.gravando ? `Gravando ${duration(now - line.gravandoDesde)} · ${line.arquivo}` : '';
    part(tile, 'falha').textContent = line.falha || '';
    let button = tile.querySelector('button.ouvir');
    if (!button) {
      button = document.createElement('button');
      button.type = 'button';
      button.className = 'ouvir';
      button.addEventListener('click', () => listen(tile.dataset.linha));
      tile.appendChild(button);
    }
    const hearing = heard !== null && heard.key === key;
    button.hidden = !line.gravando && !hearing;
    button.textContent = hearing ? 'Parar' : 'Ouvir';
  }
  for (const tile of [...section.children]) if (!wanted.has(tile.dataset.linha)) tile.remove();
  drawView();
}

// The line in the live view: its waveform so far and its events.
let view = null;  // { key, file, from, step, rate, low, high, marks: [{ atMs, kind, label }], last, timer }
const lineOf = (key) => lines.find((l) => l.recorderId + '/' + l.porta === key);

function openView(key) {
  closeView();
  view = { key, file: '', from: 0, step: 1, rate: 0, low: [], high: [], marks: [], last: '', timer: 0 };
  $('aovivo').hidden = false;
  noteEvents();
  drawView();
  fetchWave(view);
}

function closeView() {
  if (!view) return;
  clearTimeout(view.timer);
  view = null;
  $('aovivo').hidden = true;
}

// Each change of the viewed line's state is a mark: a new state at the time it began, another number or
// fault at the time it came.
function noteEvents() {
  const line = view && lineOf(view.key);
  if (!line) return;
  const signature = [line.estado, line.sentido, line.numero, line.falha].join('|');
  if (signature === view.last) return;
  const stateChanged = view.last.split('|')[0] !== line.estado;
  view.last = signature;
  const label = (STATES[line.estado] || line.estado) + (line.estado === 'falha' ? ': ' + line.falha
                                                                                : line.numero ? ' ' + line.numero : '');
  view.marks.push({ atMs: stateChanged && line.desde ? line.desde : Date.now() + skew, kind: line.estado, label });
}

async function fetchWave(me) {
  const line = lineOf(me.key);
  try {
    if (line && line.gravando) {
      const response = await fetch(`/api/linhas/${line.porta}/onda?desde=${me.from}&gravador=${encodeURIComponent(line.recorderId)}`, { credentials: 'same-origin' });
      if (view !== me) return;
      if (response.ok) {
        const wave = await response.json();
        if (view !== me) return;
        if (wave.arquivo !== me.file) {  // the line's next recording: its waveform begins again
          Object.assign(me, { file: wave.arquivo, from: 0, low: [], high: [] });
          return fetchWave(me);
        }
        me.low.push(...wave.low);
        me.high.push(...wave.high);
        Object.assign(me, { from: wave.frames, step: wave.passo, rate: wave.sampleRate });
        $('aovivo-aviso').textContent = '';
      } else {
        $('aovivo-aviso').textContent = response.status === 403 ? 'Sem acesso à forma de onda desta linha.' : '';
      }
      drawView();
    }
  } catch (error) {
    if (view === me) $('aovivo-aviso').textContent = 'Forma de onda indisponível: ' + error.message;
  }
  if (view === me) me.timer = setTimeout(() => fetchWave(me), 250);
}

function drawView() {
  if (!view) return;
  const line = lineOf(view.key);
  if (!line) return closeView();
  $('aovivo-titulo').textContent = `Linha ${line.porta} · ${line.recorderId}`;
  $('aovivo-estado').textContent = STATES[line.estado] || line.estado;
  const button = $('aovivo-ouvir');
  const hearing = heard !== null && heard.key === view.key;
  button.hidden = !line.gravando && !hearing;
  button.textContent = hearing ? 'Parar' : 'Ouvir';
  if (!line.gravando && !view.low.length) $('aovivo-aviso').textContent = 'A linha não está gravando.';

  const canvas = $('aovivo-onda');
  const ratio = window.devicePixelRatio || 1;
  const width = Math.max(1, Math.round(canvas.clientWidth * ratio));
  const height = Math.max(1, Math.round(canvas.clientHeight * ratio));
  if (canvas.width !== width) canvas.width = width;
  if (canvas.height !== height) canvas.height = height;
  const g = canvas.getContext('2d');
  g.fillStyle = '#10213a';
  g.fillRect(0, 0, width, height);
  g.fillStyle = '#3f5f8a';
  g.fillRect(0, height / 2, width, 1);
  // A pixel a slice while it fits, so that the waveform grows to the right; then the whole of it, narrower.
  const count = view.low.length;
  const drawn = Math.min(width, count);
  paintPeaks(g, view.low, view.high, drawn, height, 0);
  canvas.dataset.fatias = String(count);
  canvas.dataset.largura = String(drawn);

  const box = $('aovivo-marcas');
  box.replaceChildren();
  const slicesPerSecond = view.rate && view.step ? view.rate / view.step : 25;
  for (const mark of view.marks) {
    const slice = line.gravandoDesde ? Math.max(0, (mark.atMs - line.gravandoDesde) / 1000 * slicesPerSecond) : 0;
    const x = count > 0 ? Math.min(slice, count) * drawn / count : 0;
    const el = document.createElement('div');
    el.className = 'marca';
    el.dataset.kind = mark.kind;
    el.title = mark.label;
    el.style.left = `${(x / width) * 100}%`;
    el.textContent = mark.label;
    box.appendChild(el);
  }
}

// The line heard: its stream read as it comes and played through the page's audio, each piece scheduled right
// after the one before (or at once, when the line fell behind).
let heard = null;  // { key, controller, context, scheduled, at }

function stopListening() {
  if (!heard) return;
  heard.controller.abort();
  heard.context.close();
  heard = null;
}

// Seconds of the stream played so far.
function playedSeconds() {
  if (!heard) return 0;
  return heard.scheduled - Math.max(0, heard.at - heard.context.currentTime);
}

async function listen(key) {
  const again = heard && heard.key === key;
  stopListening();
  const line = lines.find((l) => l.recorderId + '/' + l.porta === key);
  if (again || !line) return draw();
  const me = { key, controller: new AbortController(), context: new AudioContext(), scheduled: 0, at: 0 };
  heard = me;
  draw();
  try {
    const response = await fetch(`/api/linhas/${line.porta}/ouvir?gravador=${encodeURIComponent(line.recorderId)}`, { signal: me.controller.signal });
    if (!response.ok) throw new Error(`erro ${response.status}`);
    const reader = response.body.getReader();
    let pending = new Uint8Array(0);
    let rate = 0;
    let channels = 0;
    for (;;) {
      const { value, done } = await reader.read();
      if (done) break;
      const joined = new Uint8Array(pending.length + value.length);
      joined.set(pending);
      joined.set(value, pending.length);
      pending = joined;
      if (!rate) {  // the WAV head: 16-bit samples, its rate and channels
        if (pending.length < 44) continue;
        const head = new DataView(pending.buffer, pending.byteOffset, 44);
        channels = head.getUint16(22, true);
        rate = head.getUint32(24, true);
        pending = pending.slice(44);
      }
      const frames = Math.floor(pending.length / (2 * channels));
      if (!frames) continue;
      const samples = new DataView(pending.buffer, pending.byteOffset, frames * 2 * channels);
      const buffer = me.context.createBuffer(channels, frames, rate);
      for (let c = 0; c < channels; ++c) {
        const out = buffer.getChannelData(c);
        for (let i = 0; i < frames; ++i) out[i] = samples.getInt16((i * channels + c) * 2, true) / 32768;
      }
      pending = pending.slice(frames * 2 * channels);
      const source = me.context.createBufferSource();
      source.buffer = buffer;
      source.connect(me.context.destination);
      me.at = Math.max(me.at, me.context.currentTime + 0.05);
      source.start(me.at);
      me.at += buffer.duration;
      me.scheduled += buffer.duration;
    }
  } catch (error) {
    if (heard === me) $('aviso').textContent = 'Não foi possível ouvir a linha: ' + error.message;
  }
  if (heard === me) {
    stopListening();
    draw();
  }
}

function connect() {
  const events = new EventSource('/api/linhas/eventos');
  events.onmessage = (message) => {
    const update = JSON.parse(message.data);
    skew = update.agora - Date.now();
    lines = update.linhas.slice().sort((a, b) => a.recorderId.localeCompare(b.recorderId) || a.porta - b.porta);
    $('aviso').textContent = lines.length ? '' : 'Nenhuma linha para mostrar.';
    noteEvents();
    draw();
  };
  events.onerror = () => {
    $('aviso').textContent = 'Sem contato com o serviço; tentando de novo…';
    if (events.readyState !== EventSource.CLOSED) return;  // the browser tries again by itself
    // Refused (a session that ended): to the login, or once more a little later.
    setTimeout(async () => {
      const me = await fetch('/api/me', { credentials: 'same-origin' }).then((r) => r.json()).catch(() => null);
      if (me && me.loginRequired && !me.user) location.href = '/login';
      else connect();
    }, 2000);
  };
}

(async () => {
  const me = await fetch('/api/me', { credentials: 'same-origin' }).then((r) => r.json()).catch(() => null);
  if (me && me.loginRequired) { $('usuario').textContent = me.user; $('sair').hidden = false; }
  $('aovivo-ouvir').addEventListener('click', () => { if (view) listen(view.key); });
  $('aovivo-fechar').addEventListener('click', closeView);
  connect();
  setInterval(draw, 1000);
})();
