// The live lines: one tile per line the user may see, fed by the service's events (/api/linhas/eventos),
// each event every such line as it is now. A call's running time is counted here, from the service's clock.
// "Ouvir" plays a recording line's live audio (/api/linhas/PORT/ouvir, a WAV stream of no end), one line at
// a time.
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
      section.appendChild(tile);
    }
    tile.className = 'linha ' + line.estado;
    tile.dataset.estado = line.estado;
    const busy = line.estado !== 'ocioso';
    part(tile, 'estado').textContent =
        (STATES[line.estado] || line.estado) + (busy && DIRECTIONS[line.sentido] ? ' · ' + DIRECTIONS[line.sentido] : '');
    part(tile, 'numero').textContent = busy ? line.numero : '';
    part(tile, 'tempo').textContent = busy && line.desde ? duration(now - line.desde) : '';
    part(tile, 'gravando').textContent =
        line.gravando ? `Gravando ${duration(now - line.gravandoDesde)} · ${line.arquivo}` : '';
    part(tile, 'falha').textContent = line.estado === 'falha' ? line.falha : '';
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
    const response = await fetch(`/api/linhas/${line.porta}/ouvir`, { signal: me.controller.signal });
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
  connect();
  setInterval(draw, 1000);
})();
