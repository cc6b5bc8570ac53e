// The recordings page: search, keyset paging, live rows, and the player of one call with its waveform and
// line events.
'use strict';

const PAGE_SIZE = 50;
const LIVE_MS = 1000;
// EVENT_NAMES, the names of line events, comes from words.js, loaded before this file.
const OUTCOME_NAMES = {
  answered: 'atendida', missed: 'perdida', notAnswered: 'não atendida', busy: 'ocupado', fax: 'fax',
  inProgress: 'em andamento',
};
const DIGIT_GAP_MS = 1500;  // digits closer than this are one number
const $ = (id) => document.getElementById(id);

const state = {
  filters: {},     // the search as sent
  cursors: [null], // the cursor each page starts after; the current page is the last
  next: null,
  maxId: 0,        // the newest row seen, for the live rows
  call: null,      // the call in the player
  part: null,      // its recording in the player
  parts: [],
  peaks: null,
  role: '',
};

function clock(seconds) {
  if (!isFinite(seconds) || seconds < 0) seconds = 0;
  const s = Math.floor(seconds % 60), m = Math.floor(seconds / 60) % 60, h = Math.floor(seconds / 3600);
  const two = (n) => String(n).padStart(2, '0');
  return h > 0 ? `${h}:${two(m)}:${two(s)}` : `${m}:${two(s)}`;
}

function when(ms) {
  return new Date(ms).toLocaleString('pt-BR', { dateStyle: 'short', timeStyle: 'medium' });
}

function cell(row, text, className) {
  const td = document.createElement('td');
  td.textContent = text;
  if (className) td.className = className;
  row.appendChild(td);
  return td;
}

// The stored format of a recording's file, by its name: the WAV as recorded, or its archive.
function formatName(file) {
  const extension = (file || '').split('.').pop().toLowerCase();
  return { opus: 'Opus', flac: 'FLAC' }[extension] || 'WAV';
}

function deletedText(part) {
  return part.policyDeletedMs ? `apagada pela política em ${new Date(part.policyDeletedMs).toLocaleDateString('pt-BR')}`
    : 'apagada pela política';
}

function say(text) { $('aviso').textContent = text || ''; }

async function getJson(url) {
  const response = await fetch(url, { credentials: 'same-origin' });
  if (response.status === 401) { location.href = '/login'; throw new Error('sessão necessária'); }
  const body = await response.json().catch(() => ({}));
  if (!response.ok) throw new Error(body.error || `erro ${response.status}`);
  return body;
}

function readFilters() {
  const f = {};
  const text = (id) => $(id).value.trim();
  if (text('numero')) { f.number = text('numero'); f.match = $('comparacao').value; }
  const from = $('de').value ? new Date($('de').value).getTime() : NaN;
  const to = $('ate').value ? new Date($('ate').value).getTime() : NaN;
  if (isFinite(from)) f.from = String(from);
  if (isFinite(to)) f.to = String(to + 60000);  // the whole last minute
  for (const [id, name] of [['linha', 'line'], ['sentido', 'direction'], ['resultado', 'outcome'],
                            ['duracao', 'minSeconds'], ['gravador', 'recorder']]) {
    if (text(id)) f[name] = text(id);
  }
  return f;
}

function query(extra) {
  const params = new URLSearchParams({ ...state.filters, ...extra });
  return '/api/calls?' + params.toString();
}

function rowOf(call) {
  const tr = document.createElement('tr');
  tr.dataset.id = call.id;
  cell(tr, when(call.startMs), 'inicio');
  cell(tr, String(call.line), 'linha');
  cell(tr, call.direction === 'E' ? 'entrada' : call.direction === 'S' ? 'saída' : '—', 'sentido');
  cell(tr, call.callerId, 'bina');
  cell(tr, call.dialledNumber, 'discado');
  const length = cell(tr, clock(call.recordedMs / 1000), 'duracao');
  cell(tr, outcomeText(call), 'resultado');
  cell(tr, call.recorderId, 'gravador');
  const audio = cell(tr, '', 'audio');
  if (call.fileState === 'none') {
    audio.textContent = 'sem gravação';
    audio.className = 'audio nenhum';
  } else if (call.fileState === 'missing') {
    const deleted = call.parts.find((part) => part.status === 'policyDeleted');
    audio.textContent = deleted ? deletedText(deleted) : 'arquivo ausente';
    audio.className = deleted ? 'audio apagada' : 'audio ausente';
  } else {
    const link = document.createElement('a');
    link.href = call.downloadUrl;
    const parts = call.parts.length > 1 ? ` (${call.parts.length} partes)` : '';
    link.textContent = formatName(call.file) + (call.fileState === 'empty' ? ' (vazio)' : '') + parts;
    link.setAttribute('download', '');
    link.addEventListener('click', (event) => event.stopPropagation());
    audio.appendChild(link);
    if (call.fileState === 'empty') length.className = 'duracao vazio';
  }
  tr.addEventListener('click', () => openCall(call.id));
  return tr;
}

async function showPage() {
  const after = state.cursors[state.cursors.length - 1];
  const extra = { limit: String(PAGE_SIZE) };
  if (after) extra.after = after;
  let page;
  try {
    page = await getJson(query(extra));
  } catch (error) {
    say('Busca recusada: ' + error.message);
    return;
  }
  const body = $('linhas');
  body.replaceChildren(...page.rows.map(rowOf));
  for (const call of page.rows) state.maxId = Math.max(state.maxId, call.id);
  state.next = page.next;
  const index = state.cursors.length;
  $('pagina').textContent = `Página ${index}`;
  $('proxima').disabled = !page.next;
  $('anterior').disabled = index <= 1;
  $('primeira').disabled = index <= 1;
  say(page.rows.length === 0 ? 'Nenhuma gravação encontrada.' : '');
  markChosen();
}

async function search() {
  state.filters = readFilters();
  state.cursors = [null];
  state.maxId = 0;
  await showPage();
}

// New rows for the current search, while its first page is shown.
async function followLive() {
  try {
    if (state.cursors.length !== 1) return;
    let more = true;
    while (more) {
      const page = await getJson(query({ order: 'oldest', afterId: String(state.maxId), limit: '200' }));
      const body = $('linhas');
      for (const call of page.rows) {
        state.maxId = Math.max(state.maxId, call.id);
        if (body.querySelector(`tr[data-id="${call.id}"]`)) continue;
        const tr = rowOf(call);
        tr.classList.add('nova');
        body.insertBefore(tr, body.firstChild);
      }
      more = page.rows.length === 200;
    }
    if ($('linhas').children.length > 0) say('');
  } catch (error) {
    // the next tick tries again
  } finally {
    setTimeout(followLive, LIVE_MS);
  }
}

function outcomeText(call) {
  const name = OUTCOME_NAMES[call.outcome] || call.outcome;
  return call.outcome === 'missed' && call.rings > 0 ? `${name} (${call.rings} ${call.rings === 1 ? 'toque' : 'toques'})`
    : name;
}

// The events as they are read: a run of digits (a caller id sent as tones, a number dialled) is one entry,
// "BINA 5117829505" when it spells the call's caller id.
function readableEvents(call) {
  const out = [];
  for (const event of call.events) {
    const last = out[out.length - 1];
    if (event.kind === 'digit' && last && last.kind === 'digits' && event.offsetMs - last.lastMs <= DIGIT_GAP_MS) {
      last.text += event.detail;
      last.lastMs = event.offsetMs;
    } else if (event.kind === 'digit') {
      out.push({ kind: 'digits', offsetMs: event.offsetMs, lastMs: event.offsetMs, text: event.detail });
    } else {
      out.push({ kind: event.kind, offsetMs: event.offsetMs, name: EVENT_NAMES[event.kind] || event.kind });
    }
  }
  for (const entry of out) {
    if (entry.kind !== 'digits') continue;
    const digits = entry.text.replace(/[^0-9]/g, '');
    const caller = (call.callerId || '').replace(/[^0-9]/g, '');
    entry.name = caller && digits === caller ? `BINA ${call.callerId}`
      : entry.text.length === 1 ? `Dígito ${entry.text}` : `Dígitos ${entry.text}`;
    entry.label = caller && digits === caller ? 'BINA' : entry.text;
  }
  return out;
}

function markChosen() {
  for (const tr of $('linhas').children) tr.classList.toggle('escolhida', state.call && tr.dataset.id == state.call.id);
}

// ---- the player ----

const audio = () => $('audio');

function durationSeconds() {
  const a = audio();
  if (isFinite(a.duration) && a.duration > 0) return a.duration;
  if (state.peaks && state.peaks.sampleRate > 0) return state.peaks.frames / state.peaks.sampleRate;
  return state.part ? state.part.recordedMs / 1000 : 0;
}

// The first recording of a call that can be played, else its first.
function firstPart(call) {
  return call.parts.find((part) => part.fileState !== 'missing') || call.parts[0] || null;
}

async function openCall(id) {
  let answer;
  try {
    answer = await getJson(`/api/calls/${encodeURIComponent(id)}`);
  } catch (error) {
    say('Gravação indisponível: ' + error.message);
    return;
  }
  state.parts = answer.call.parts;
  $('detalhe').hidden = false;
  load(answer.call, firstPart(answer.call));
  markChosen();
}

// Shows a call, and one of its recordings (none for a call without any) in the player.
function load(call, part) {
  state.call = call;
  state.part = part;
  state.peaks = null;
  const a = audio();
  a.pause();
  $('titulo').textContent = `${when(call.startMs)} — linha ${call.line} — ${outcomeText(call)}` +
    (call.callerId ? ` — BINA ${call.callerId}` : '') + (call.dialledNumber ? ` — discado ${call.dialledNumber}` : '');
  const fileState = part ? part.fileState : 'none';
  const states = {
    missing: 'Arquivo ausente: a gravação não está mais no disco.', empty: 'Arquivo vazio: nada foi gravado.',
    none: 'Chamada sem gravação.',
    damaged: 'Registro danificado: parte dos dados desta gravação não pôde ser lida.',
  };
  if (part && part.status === 'policyDeleted') states.missing = deletedText(part) + '.';
  $('estado').textContent = (states[fileState] || '') +
    (part && part.lostMs > 0 ? ` Áudio perdido pela placa: ${clock(part.lostMs / 1000)}.` : '');

  const parts = $('partes');
  parts.replaceChildren();
  if (state.parts.length > 1) {
    for (const each of state.parts) {
      const li = document.createElement('li');
      const button = document.createElement('button');
      button.type = 'button';
      const gone = each.fileState === 'missing';
      const piece = {
        deleted: 'apagada', deleteFailed: 'exclusão falhou', fragment: 'fragmento', missing: 'ausente',
        policyDeleted: deletedText(each),
      };
      button.textContent = each.shownPart
        ? `Parte ${each.shownPart} (${gone ? piece[each.status] || 'ausente' : clock(each.recordedMs / 1000)})`
        : `Trecho não mantido (${piece[each.status] || each.status})`;
      button.className = part && each.id === part.id ? 'atual' : '';
      button.disabled = gone;
      button.addEventListener('click', () => load(call, each));
      li.appendChild(button);
      parts.appendChild(li);
    }
  }

  // Events timed from the recording in the player; those from before it began, from the call's start.
  const begin = part ? part.offsetMs : 0;
  const events = $('eventos');
  events.replaceChildren();
  for (const entry of readableEvents(call)) {
    const li = document.createElement('li');
    const at = entry.offsetMs - begin;
    const time = !part ? clock(entry.offsetMs / 1000)
      : at < 0 ? `antes da gravação (${clock(entry.offsetMs / 1000)} da chamada)` : clock(at / 1000);
    li.textContent = `${time} ${entry.name}`;
    events.appendChild(li);
  }

  const playable = fileState !== 'missing' && fileState !== 'none';
  $('baixar').hidden = !playable;
  $('tocar').hidden = !playable;
  $('controles').hidden = !playable;
  $('tocar').textContent = 'Tocar';
  if (!playable) {
    $('baixar').removeAttribute('href');
    a.removeAttribute('src');
    a.load();
  } else {
    $('baixar').href = part.downloadUrl;
    $('baixar').textContent = `Baixar ${formatName(part.file)}`;
    a.src = part.audioUrl;
    a.playbackRate = Number($('velocidade').value);
  }
  showHold(call);
  drawMarks();
  drawWave();
  if (playable) {
    getJson(part.peaksUrl).then((peaks) => {
      if (state.part !== part) return;
      state.peaks = peaks;
      drawWave();
      drawMarks();
    }).catch(() => { if (state.part === part) drawWave('Forma de onda indisponível'); });
  }
}

// The legal hold of the call in the player: what it is, and for an administrator the button that puts it
// or lifts it.
function showHold(call) {
  const hold = call.hold;
  $('retido').textContent = hold
    ? `Mantida (retenção legal) por ${hold.by || '—'} em ${when(hold.atMs)}: ${hold.reason}` : '';
  $('retido').hidden = !hold;
  const admin = state.role === 'administrator';
  $('manter').hidden = !admin || !!hold;
  $('liberar').hidden = !admin || !hold;
  $('motivo').value = '';
}

async function changeHold(action, reason) {
  const call = state.call;
  if (!call) return;
  const body = new URLSearchParams();
  if (reason !== undefined) body.set('reason', reason);
  try {
    const response = await fetch(`/api/calls/${encodeURIComponent(call.id)}/${action}`, {
      method: 'POST', credentials: 'same-origin', body,
    });
    const answer = await response.json().catch(() => ({}));
    if (!response.ok) throw new Error(answer.error || `erro ${response.status}`);
    if (state.call && state.call.id === call.id) {
      state.call.hold = answer.call.hold;
      showHold(state.call);
    }
    say(answer.call.hold ? 'Chamada mantida.' : 'Retenção legal retirada.');
  } catch (error) {
    say('Não foi possível mudar a retenção: ' + error.message);
  }
}

function drawWave(message) {
  const canvas = $('onda');
  const width = Math.max(1, Math.round(canvas.clientWidth * (window.devicePixelRatio || 1)));
  const height = Math.max(1, Math.round(canvas.clientHeight * (window.devicePixelRatio || 1)));
  if (canvas.width !== width) canvas.width = width;
  if (canvas.height !== height) canvas.height = height;
  const g = canvas.getContext('2d');
  g.fillStyle = '#10213a';
  g.fillRect(0, 0, width, height);
  const peaks = state.peaks;
  const middle = height / 2;
  g.fillStyle = '#3f5f8a';
  g.fillRect(0, middle, width, 1);
  if (!peaks || peaks.low.length === 0) {
    if (message || !state.part || state.part.fileState !== 'ok') {
      g.fillStyle = '#c9d6ea';
      g.font = `${Math.round(14 * (window.devicePixelRatio || 1))}px sans-serif`;
      g.fillText(message || $('estado').textContent, 10, middle - 8);
    }
    return;
  }
  const total = durationSeconds();
  const played = total > 0 ? audio().currentTime / total : 0;
  paintPeaks(g, peaks.low, peaks.high, width, height, played);
  g.fillStyle = '#ffffff';
  g.fillRect(Math.round(played * width), 0, 1, height);
}

function drawMarks() {
  const box = $('marcas');
  box.replaceChildren();
  const call = state.call;
  const total = durationSeconds();
  if (!call || !state.part || total <= 0) return;
  for (const entry of readableEvents(call)) {
    const at = (entry.offsetMs - state.part.offsetMs) / 1000;
    if (at < 0 || at > total) continue;  // listed below the player, not on this recording
    const mark = document.createElement('button');
    mark.type = 'button';
    mark.className = 'marca';
    mark.dataset.kind = entry.kind;
    mark.dataset.seconds = String(at);
    mark.title = `${entry.name} em ${clock(at)}`;
    mark.style.left = `${(at / total) * 100}%`;
    const label = document.createElement('span');
    label.textContent = entry.kind === 'digits' ? entry.label : entry.name;
    mark.appendChild(label);
    mark.addEventListener('click', () => seek(at));
    box.appendChild(mark);
  }
}

function seek(seconds) {
  const a = audio();
  a.currentTime = Math.max(0, Math.min(seconds, durationSeconds() || seconds));
  showTime();
}

function showTime() {
  const a = audio();
  const total = durationSeconds();
  $('tempo').textContent = `${clock(a.currentTime)} / ${clock(total)}`;
  const bar = $('posicao');
  bar.max = String(total);
  if (document.activeElement !== bar) bar.value = String(a.currentTime);
  if (state.peaks) drawWave();
}

function wirePlayer() {
  const a = audio();
  $('tocar').addEventListener('click', () => {
    if (a.paused) a.play().catch((error) => say('Não foi possível tocar: ' + error.message)); else a.pause();
  });
  a.addEventListener('play', () => { $('tocar').textContent = 'Pausar'; });
  a.addEventListener('pause', () => { $('tocar').textContent = 'Tocar'; });
  a.addEventListener('timeupdate', showTime);
  a.addEventListener('seeked', showTime);
  a.addEventListener('loadedmetadata', () => { showTime(); drawMarks(); });
  a.addEventListener('error', () => {
    if (state.part && a.getAttribute('src')) $('estado').textContent = 'Não foi possível abrir o áudio.';
  });
  a.addEventListener('ended', () => {
    // The split parts of a call play one after the other.
    const at = state.parts.findIndex((part) => state.part && part.id === state.part.id);
    const next = state.parts.slice(at + 1).find((part) => part.fileState !== 'missing');
    if (at >= 0 && next) { load(state.call, next); a.play().catch(() => {}); }
  });
  $('posicao').addEventListener('input', (event) => seek(Number(event.target.value)));
  $('velocidade').addEventListener('change', (event) => { a.playbackRate = Number(event.target.value); });
  $('onda').addEventListener('click', (event) => {
    const box = event.target.getBoundingClientRect();
    seek(((event.clientX - box.left) / box.width) * durationSeconds());
  });
  window.addEventListener('resize', () => { drawWave(); });
  $('manter').addEventListener('submit', (event) => {
    event.preventDefault();
    const reason = $('motivo').value.trim();
    if (!reason) { say('Informe o motivo para manter a chamada.'); return; }
    changeHold('hold', reason);
  });
  $('liberar').addEventListener('click', () => changeHold('release'));
}

function bytesText(bytes) {
  const units = ['B', 'kB', 'MB', 'GB', 'TB'];
  let value = bytes, unit = 0;
  while (value >= 1000 && unit < units.length - 1) { value /= 1000; unit++; }
  return `${value.toLocaleString('pt-BR', { maximumFractionDigits: unit === 0 ? 0 : 1 })} ${units[unit]}`;
}

// The storage panel: what the recordings and their archives take, what each of the last days recorded, and
// how long the free space lasts at that rate. Each figure carries its exact value too.
async function showStorage() {
  let storage;
  try {
    storage = await getJson('/api/storage');
  } catch (error) {
    return;  // the panel stays hidden
  }
  const figure = (id, value, text) => { $(id).textContent = text; $(id).dataset.value = String(value); };
  figure('espaco-gravacoes', storage.recordingBytes, `${bytesText(storage.recordingBytes)} em ${storage.recordingFiles} arquivos`);
  figure('espaco-arquivos', storage.archiveBytes, `${bytesText(storage.archiveBytes)} em ${storage.archiveFiles} arquivos`);
  figure('espaco-livre', storage.freeBytes, `${bytesText(storage.freeBytes)} de ${bytesText(storage.diskBytes)}`);
  figure('espaco-dia', storage.bytesPerDay, `${bytesText(Math.round(storage.bytesPerDay))} em média`);
  figure('espaco-dias', storage.daysLeft === null ? '' : storage.daysLeft,
    storage.daysLeft === null ? 'nada gravado nos últimos 30 dias' : `${Math.floor(storage.daysLeft).toLocaleString('pt-BR')} dias`);
  const most = Math.max(1, ...storage.days.map((day) => day.bytes));
  $('espaco-barras').replaceChildren(...storage.days.map((day) => {
    const bar = document.createElement('div');
    bar.className = 'barra';
    bar.dataset.date = day.date;
    bar.dataset.value = String(day.bytes);
    bar.style.height = `${Math.max(1, Math.round(100 * day.bytes / most))}%`;
    bar.title = `${day.date.split('-').reverse().join('/')}: ${bytesText(day.bytes)}`;
    return bar;
  }));
  $('armazenamento').hidden = false;
}

async function start() {
  wirePlayer();
  $('busca').addEventListener('submit', (event) => { event.preventDefault(); search(); });
  $('proxima').addEventListener('click', () => { if (state.next) { state.cursors.push(state.next); showPage(); } });
  $('anterior').addEventListener('click', () => { if (state.cursors.length > 1) { state.cursors.pop(); showPage(); } });
  $('primeira').addEventListener('click', () => { state.cursors = [null]; showPage(); });
  try {
    const me = await getJson('/api/me');
    if (me.loginRequired) { $('usuario').textContent = me.user; $('sair').hidden = false; }
    if (me.role === 'auditor') { location.href = '/audit'; return; }
    state.role = me.role;
    $('auditoria').hidden = me.role !== 'administrator';
    $('linhas-ao-vivo').hidden = !me.linhas;  // only where the service reads a recorder's live lines
    const recorders = await getJson('/api/recorders');
    for (const recorder of recorders) {
      const option = document.createElement('option');
      option.value = recorder.recorderId;
      option.textContent = recorder.recorderId;
      $('gravador').appendChild(option);
    }
  } catch (error) {
    say(error.message);
  }
  showStorage();
  await search();
  setTimeout(followLive, LIVE_MS);
}

document.addEventListener('DOMContentLoaded', start);
