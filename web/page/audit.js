// The audit's page: who played or downloaded which call, searched by user, recording and period, and the
// check of the entries' chain.
'use strict';

const $ = (id) => document.getElementById(id);
let before = null;

async function getJson(url) {
  const response = await fetch(url, { credentials: 'same-origin' });
  if (response.status === 401) { location.href = '/login'; throw new Error('sessão necessária'); }
  const body = await response.json().catch(() => ({}));
  if (!response.ok) throw new Error(body.error || `erro ${response.status}`);
  return body;
}

function cell(row, text) {
  const td = document.createElement('td');
  td.textContent = text;  // text nodes only: every value is shown as text
  row.appendChild(td);
}

function query() {
  const q = new URLSearchParams();
  if ($('quem').value.trim()) q.set('user', $('quem').value.trim());
  if ($('gravacao').value) q.set('call', $('gravacao').value);
  const from = $('de').value ? new Date($('de').value).getTime() : NaN;
  const to = $('ate').value ? new Date($('ate').value).getTime() : NaN;
  if (isFinite(from)) q.set('from', String(from));
  if (isFinite(to)) q.set('to', String(to + 60000));
  if (before !== null) q.set('before', String(before));
  return q;
}

const ACTIONS = {
  play: 'reprodução', download: 'download', hold: 'manter (retenção legal)', release: 'retenção legal retirada',
};

async function search(more) {
  if (!more) { before = null; $('entradas').textContent = ''; }
  try {
    const page = await getJson('/api/audit?' + query());
    for (const e of page.entries) {
      const row = document.createElement('tr');
      row.dataset.seq = e.seq;
      for (const value of [e.seq, new Date(e.atMs).toLocaleString('pt-BR'), e.user, e.address,
        ACTIONS[e.action] ? ACTIONS[e.action] + (e.note ? `: ${e.note}` : '') : e.action, e.callRow, e.recorderId, e.line, e.file,
        `${e.bytes} de ${e.fileSize}`, e.via]) cell(row, String(value));
      $('entradas').appendChild(row);
    }
    before = page.next;
    $('mais').hidden = page.next === null;
    $('aviso').textContent = $('entradas').children.length ? '' : 'Nenhuma entrada.';
  } catch (error) {
    $('aviso').textContent = error.message;
  }
}

async function check() {
  try {
    const result = await getJson('/api/audit/check');
    $('aviso').textContent = result.ok ? `Cadeia íntegra: ${result.entries} entradas.`
      : `Cadeia rompida na entrada ${result.brokenAt}: ${result.problem}`;
  } catch (error) {
    $('aviso').textContent = error.message;
  }
}

document.addEventListener('DOMContentLoaded', async () => {
  $('busca').addEventListener('submit', (event) => { event.preventDefault(); search(false); });
  $('mais').addEventListener('click', () => search(true));
  $('verificar').addEventListener('click', check);
  const me = await getJson('/api/me').catch(() => null);
  if (me && me.loginRequired) { $('usuario').textContent = me.user; $('sair').hidden = false; }
  search(false);
});
