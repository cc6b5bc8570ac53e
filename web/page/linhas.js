// The live lines: one tile per line the user may see, fed by the service's events (/api/linhas/eventos),
// each event every such line as it is now. A call's running time is counted here, from the service's clock.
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
  }
  for (const tile of [...section.children]) if (!wanted.has(tile.dataset.linha)) tile.remove();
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
