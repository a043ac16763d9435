// Vorlen Designer's page: talks to the server's JSON API; every picture is the module's own.
'use strict';

// The token arrives in the address's fragment, which no request carries (nor a Referer), and is
// kept for this tab (storage apart for each port), out of the address bar and its history.
const token = (() => {
  const given = new URLSearchParams(location.hash.slice(1)).get('token');
  if (given) {
    sessionStorage.setItem('vorlen-token', given);
    history.replaceState(null, '', location.pathname + location.search);
  }
  return given || sessionStorage.getItem('vorlen-token') || '';
})();
const $ = (id) => document.getElementById(id);
const state = { session: null, params: [], frame: 0, playing: false, inFlight: false, again: false };

async function api(path, options = {}) {
  const headers = Object.assign({ 'X-Vorlen-Token': token }, options.headers || {});
  const res = await fetch(path, Object.assign({}, options, { headers }));
  if (!res.ok) {
    let text = res.statusText;
    try { text = (await res.json()).error || text; } catch (e) { /* not JSON */ }
    throw new Error(text);
  }
  return res;
}
const getJson = async (path) => (await api(path)).json();
const postJson = async (path, body) =>
  (await api(path, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) })).json();

function showError(e) {
  const box = $('error');
  if (!e) { box.hidden = true; box.textContent = ''; return; }
  box.hidden = false;
  box.textContent = String(e.message || e);
}

// ---- Preview: one request in flight; changes made meanwhile ask for one more, never a queue.
function requestPreview() {
  if (state.inFlight) { state.again = true; return; }
  state.inFlight = true;
  state.again = false;
  document.body.dataset.previewBusy = '1';
  const asked = { frame: state.frame, downsample: $('size').value, format: $('format').value };
  const q = `frame=${asked.frame}&downsample=${asked.downsample}&format=${asked.format}`;
  const started = performance.now();
  api(`/api/preview?${q}`).then(async (res) => {
    if (res.status === 204) return;  // overtaken on the server by a newer request
    const blob = await res.blob();
    const img = $('preview');
    const old = img.src;
    img.src = URL.createObjectURL(blob);
    img.dataset.frame = String(asked.frame);
    img.dataset.downsample = asked.downsample;
    img.dataset.count = String(Number(img.dataset.count || 0) + 1);
    if (old.startsWith('blob:')) URL.revokeObjectURL(old);
    const ms = Number(res.headers.get('X-Render-Ms') || 0);
    $('render-time').textContent = `${ms.toFixed(0)} ms render, ${(performance.now() - started).toFixed(0)} ms in all`;
    showError(null);
  }).catch(showError).finally(() => {
    state.inFlight = false;
    if (!state.again) document.body.dataset.previewBusy = '0';
    if (state.again) requestPreview();
    else if (state.playing) setTimeout(() => step(1, true), Math.max(0, 1000 / state.session.fps - (performance.now() - started)));
  });
}

function setFrame(frame) {
  const s = state.session;
  const first = s.firstFrame, last = s.firstFrame + s.frameCount - 1;
  state.frame = Math.min(last, Math.max(first, frame));
  $('timeline').value = String(state.frame);
  $('frame-label').textContent = `frame ${state.frame}`;
  requestPreview();
  refreshCustomControls();
  drawEnvelope();
}

function step(delta, wrap) {
  const s = state.session;
  let f = state.frame + delta;
  if (wrap && f > s.firstFrame + s.frameCount - 1) f = s.firstFrame;
  setFrame(f);
}

function togglePlay() {
  state.playing = !state.playing;
  $('play').textContent = state.playing ? 'Pause' : 'Play';
  if (state.playing && !state.inFlight) step(1, true);
}

// ---- Parameters
function formatValue(p, v) {
  if (typeof v !== 'number') return String(v);
  const digits = p.precision != null ? Math.min(p.precision, 4) : 1;
  return v.toFixed(digits);
}

let valueChain = Promise.resolve();
function setValue(p, value, row) {
  // Values go one after another, in the order the user made them.
  valueChain = valueChain.then(() => postJson('/api/values', { id: p.id, value })).then((r) => {
    p.value = r.value;
    p.set = true;
    if (row) { row.classList.add('changed'); row.update(r.value); }
    showError(null);
    requestPreview();
  }).catch((e) => { showError(e); if (row) row.update(p.value); });
  return valueChain;
}

function paramRow(p) {
  const row = document.createElement('div');
  row.className = 'param' + (p.set ? ' changed' : '');
  row.id = `param-${p.id}`;
  const name = document.createElement('span');
  name.className = 'name';
  name.textContent = p.name;
  name.title = `${p.key} (${p.id})`;
  row.appendChild(name);
  let control, shown;
  if (p.control === 'slider' || p.control === 'angle') {
    control = document.createElement('input');
    control.type = 'range';
    const lo = p.control === 'angle' ? -360 : p.sliderMin, hi = p.control === 'angle' ? 360 : p.sliderMax;
    control.min = String(lo);
    control.max = String(hi);
    control.step = String(p.control === 'angle' ? 1 : Math.pow(10, -Math.min(p.precision || 0, 3)) || 0.001);
    shown = document.createElement('input');
    shown.type = 'text';
    shown.className = 'value';
    const range = p.control === 'angle' ? 'degrees' : `valid ${p.min} to ${p.max}${p.unit}`;
    let pending = null;
    control.addEventListener('input', () => {
      shown.value = control.value + p.unit;
      // While a slider is dragged only its latest position waits to be sent.
      if (pending === null) {
        pending = control.value;
        valueChain.then(() => { const v = Number(pending); pending = null; setValue(p, v, row); });
      } else {
        pending = control.value;
      }
    });
    shown.addEventListener('change', () => setValue(p, Number(String(shown.value).replace(/[%°]/g, '')), row));
    // A keyframed value (from the scene) shows as such; a new value replaces its keys.
    // A value the audio drives shows as such: the drive wins over it, as in a render.
    row.update = (v) => {
      if (typeof v === 'number') control.value = String(v);
      shown.value = p.driven ? 'audio' : v && typeof v === 'object' ? 'keyframed' : formatValue(p, v) + p.unit;
      shown.title = p.driven ? 'driven by the audio (see Audio)' : v && typeof v === 'object' ? JSON.stringify(v) : range;
    };
  } else if (p.control === 'popup') {
    control = document.createElement('select');
    p.choices.forEach((c, i) => { const o = document.createElement('option'); o.value = String(i + 1); o.textContent = c; control.appendChild(o); });
    control.addEventListener('change', () => setValue(p, Number(control.value), row));
    row.update = (v) => { control.value = String(v); };
  } else if (p.control === 'checkbox') {
    control = document.createElement('input');
    control.type = 'checkbox';
    control.addEventListener('change', () => setValue(p, control.checked, row));
    row.update = (v) => { control.checked = !!v; };
  } else if (p.control === 'layer') {
    control = document.createElement('select');
    const fill = () => {
      control.innerHTML = '';
      const none = document.createElement('option'); none.value = ''; none.textContent = 'None'; control.appendChild(none);
      for (const l of state.session.layers) { const o = document.createElement('option'); o.value = l; o.textContent = l; control.appendChild(o); }
    };
    fill();
    control.addEventListener('change', () => setValue(p, control.value === '' ? null : control.value, row));
    row.update = (v) => { fill(); control.value = v == null ? '' : v; };
  } else if (p.control === 'custom') {
    control = document.createElement('span');
    control.className = 'note';
    control.textContent = 'below the preview';
    row.update = () => {};
  } else {
    return null;
  }
  row.appendChild(control);
  row.appendChild(shown || document.createElement('span'));
  const reset = document.createElement('button');
  reset.className = 'reset';
  reset.textContent = '↺';
  reset.title = 'Reset to default';
  reset.addEventListener('click', () => {
    valueChain = valueChain.then(() => postJson('/api/reset', { id: p.id })).then((r) => {
      p.value = r.value; p.set = false; row.classList.remove('changed'); row.update(r.value);
      if (p.control === 'custom') refreshCustomControls();
      requestPreview();
    }).catch(showError);
  });
  row.appendChild(reset);
  row.update(p.value);
  return row;
}

function buildParams() {
  const box = $('params');
  box.innerHTML = '';
  const groups = new Map();
  for (const p of state.params) {
    const g = p.group || 'Effect';
    if (!groups.has(g)) groups.set(g, []);
    groups.get(g).push(p);
  }
  for (const [g, list] of groups) {
    const d = document.createElement('details');
    d.open = true;
    const s = document.createElement('summary');
    s.textContent = g;
    d.appendChild(s);
    for (const p of list) { const row = paramRow(p); if (row) d.appendChild(row); }
    box.appendChild(d);
  }
  const emitter = state.params.find((p) => p.control === 'layer' && /emitter/i.test(p.name));
  const sel = $('emitter');
  sel.innerHTML = '';
  for (const l of state.session.layers) { const o = document.createElement('option'); o.value = l; o.textContent = l; sel.appendChild(o); }
  if (emitter) sel.value = emitter.value == null ? '' : emitter.value;
  sel.onchange = () => { if (emitter) setValue(emitter, sel.value, $(`param-${emitter.id}`)); showSource(); };
  showSource();
}

// ---- Built-in sources: the emitter layer's own, when it is one, fills the form.
function showSourceFields() {
  const kind = $('source-kind').value;
  for (const el of document.querySelectorAll('.source-disc')) el.hidden = kind !== 'disc';
  for (const el of document.querySelectorAll('.source-text')) el.hidden = kind !== 'text';
  $('source-apply').hidden = kind === '';
}

function showSource() {
  const source = (state.session.sources || {})[$('emitter').value];
  $('source-kind').value = source ? source.kind : '';
  if (source && source.kind === 'disc') $('source-diameter').value = String(source.diameter);
  if (source && source.kind === 'text') { $('source-text').value = source.text; $('source-size').value = String(source.size); }
  showSourceFields();
}

async function applySource() {
  const kind = $('source-kind').value;
  if (!kind) return;
  const body = { kind };
  if (kind === 'disc') body.diameter = Number($('source-diameter').value);
  if (kind === 'text') { body.text = $('source-text').value; body.size = Number($('source-size').value); }
  try {
    await valueChain;
    const { layer } = await postJson('/api/source', body);
    await reloadParams();
    const emitter = state.params.find((p) => p.control === 'layer' && /emitter/i.test(p.name));
    if (emitter) await setValue(emitter, layer, $(`param-${emitter.id}`));
    $('emitter').value = layer;
    showSource();
    requestPreview();
  } catch (e) { showError(e); }
}

// ---- The module's own controls: gradient and life curves, drawn and handled by the module.
function refreshCustomControls() {
  for (const img of document.querySelectorAll('.custom img')) loadPanel(img);
}

function loadPanel(img) {
  api(`/api/panel?id=${img.dataset.id}&frame=${state.frame}`).then((r) => r.blob()).then((b) => {
    const old = img.src;
    img.src = URL.createObjectURL(b);
    img.dataset.count = String(Number(img.dataset.count || 0) + 1);
    if (old.startsWith('blob:')) URL.revokeObjectURL(old);
  }).catch(showError);
}

function buildCustomControls() {
  const box = $('controls');
  box.innerHTML = '';
  for (const p of state.params.filter((q) => q.control === 'custom' && q.panel)) {
    const wrap = document.createElement('div');
    wrap.className = 'custom';
    wrap.id = `custom-${p.id}`;
    const h = document.createElement('h3');
    h.textContent = p.name;
    const img = document.createElement('img');
    img.dataset.id = String(p.id);
    img.alt = p.name;
    img.draggable = false;
    const zoom = state.session.panelZoom;
    img.width = p.panel.width * zoom;
    img.height = p.panel.height * zoom;
    let chain = Promise.resolve(), down = false, waiting = null;
    const send = (kind, ev) => {
      const r = img.getBoundingClientRect();
      const x = (ev.clientX - r.left) * (img.width / r.width), y = (ev.clientY - r.top) * (img.height / r.height);
      const body = { id: p.id, kind, x, y, clicks: kind === 'click' ? Math.min(ev.detail || 1, 2) : 1, ctrl: ev.ctrlKey || ev.metaKey, frame: state.frame };
      const run = () => postJson('/api/panel/event', body).then((res) => {
        p.value = res.value;
        if (res.message) showError(res.message);
        loadPanel(img);
        requestPreview();
      }).catch(showError);
      // Drags keep only their latest position while one is being handled.
      if (kind === 'drag') {
        if (waiting) { waiting.body = body; return; }
        waiting = { body };
        chain = chain.then(() => { const b = waiting.body; waiting = null; body.x = b.x; body.y = b.y; return run(); });
      } else {
        chain = chain.then(run);
      }
    };
    img.addEventListener('pointerdown', (ev) => { down = true; img.setPointerCapture(ev.pointerId); send('click', ev); ev.preventDefault(); });
    img.addEventListener('pointermove', (ev) => { if (down) send('drag', ev); });
    img.addEventListener('pointerup', () => { down = false; });
    wrap.appendChild(h);
    wrap.appendChild(img);
    box.appendChild(wrap);
    loadPanel(img);
  }
}

// ---- Presets
let thumbnails = Promise.resolve();
async function loadPresets() {
  let presets = [];
  try { presets = await getJson('/api/presets'); } catch (e) { return; }
  const box = $('presets');
  if (!presets.length) return;
  box.innerHTML = '';
  const groups = new Map();
  for (const p of presets) { const c = p.category || 'Other'; if (!groups.has(c)) groups.set(c, []); groups.get(c).push(p); }
  for (const [c, list] of groups) {
    const g = document.createElement('div');
    g.className = 'preset-group';
    const h = document.createElement('h3');
    h.textContent = c;
    g.appendChild(h);
    for (const p of list) {
      const b = document.createElement('button');
      b.className = 'preset';
      b.dataset.name = p.name;
      b.title = p.description || p.name;
      const img = document.createElement('img');
      img.alt = '';
      img.loading = 'lazy';
      // One thumbnail at a time: each is a render, and previews come first.
      thumbnails = thumbnails.then(() => api(`/api/presets/thumbnail?name=${encodeURIComponent(p.name)}`))
        .then((r) => r.blob()).then((blob) => { img.src = URL.createObjectURL(blob); }).catch(() => {});
      const t = document.createElement('span');
      t.textContent = p.name;
      b.appendChild(img);
      b.appendChild(t);
      b.addEventListener('click', () => applyPreset(p.name));
      g.appendChild(b);
    }
    box.appendChild(g);
  }
}

async function applyPreset(name) {
  try {
    await valueChain;
    await postJson('/api/presets/apply', { name });
    await reloadParams();
    requestPreview();
    showError(null);
  } catch (e) { showError(e); }
}

async function reloadParams() {
  state.session = await getJson('/api/session');
  state.params = await getJson('/api/params');
  buildParams();
  buildCustomControls();
}

// ---- Save, render, upload
async function saveScene() {
  try {
    const r = await postJson('/api/save', { path: $('save-path').value });
    showError(null);
    $('render-status').textContent = `saved ${r.path}`;
  } catch (e) { showError(e); }
}

async function savePreset() {
  try {
    const r = await postJson('/api/presets/save', { name: $('preset-name').value });
    $('render-status').textContent = `saved preset ${r.name}`;
    showError(null);
    loadPresets();
  } catch (e) { showError(e); }
}

async function startRender() {
  try {
    const { job } = await postJson('/api/render', { output: $('render-output').value });
    const bar = $('render-progress');
    const cancel = $('render-cancel');
    bar.hidden = false;
    cancel.hidden = false;
    cancel.disabled = false;
    cancel.onclick = async () => {
      cancel.disabled = true;
      try { await postJson(`/api/render/${job}/cancel`, {}); } catch (e) { showError(e); }
    };
    const poll = async () => {
      const s = await getJson(`/api/render/${job}`);
      bar.max = Math.max(1, s.total);
      bar.value = s.done;
      $('render-status').textContent = `${s.state} ${s.done}/${s.total}`;
      if (s.state === 'failed') showError(s.error);
      if (s.state === 'queued' || s.state === 'running') setTimeout(poll, 300);
      else cancel.hidden = true;
    };
    poll();
  } catch (e) { showError(e); }
}

async function upload(file) {
  if (!file) return;
  try {
    const { layer } = await uploadFile(file, 'layer');
    await reloadParams();
    const emitter = state.params.find((p) => p.control === 'layer' && /emitter/i.test(p.name));
    if (emitter) await setValue(emitter, layer, $(`param-${emitter.id}`));
    $('emitter').value = layer;
    requestPreview();
  } catch (e) { showError(e); }
}

// ---- Audio: the sound's level per frame, measured by the server, drawn under the timeline; each
// drive maps it onto a parameter's MIN (silence) to MAX (full level).
const audio = { state: null };
const envelopeInset = 8;  // the timeline's thumb half-width: frame i sits under the thumb at i

function drawEnvelope() {
  const canvas = $('envelope');
  const st = audio.state;
  canvas.hidden = !st || !st.file;
  if (canvas.hidden || !state.session) return;
  const levels = st.levels;
  const w = canvas.clientWidth, h = canvas.clientHeight;
  const scale = window.devicePixelRatio || 1;
  canvas.width = Math.max(1, Math.round(w * scale));
  canvas.height = Math.max(1, Math.round(h * scale));
  const g = canvas.getContext('2d');
  g.setTransform(scale, 0, 0, scale, 0, 0);
  g.fillStyle = '#15171a';
  g.fillRect(0, 0, w, h);
  const x = (i) => envelopeInset + (levels.length > 1 ? i / (levels.length - 1) : 0) * (w - 2 * envelopeInset);
  g.beginPath();
  g.moveTo(x(0), h);
  levels.forEach((v, i) => g.lineTo(x(i), h - v * (h - 2)));
  g.lineTo(x(levels.length - 1), h);
  g.closePath();
  g.fillStyle = Object.keys(st.drive || {}).length ? '#4f8fbf' : '#59606a';
  g.fill();
  g.fillStyle = '#f0c674';
  g.fillRect(x(state.frame - state.session.firstFrame) - 1, 0, 2, h);
  canvas.dataset.frames = String(levels.length);
  canvas.dataset.peak = String(levels.reduce((a, b) => Math.max(a, b), 0));
}

function envelopeFrame(ev) {
  const canvas = $('envelope');
  const r = canvas.getBoundingClientRect();
  const n = audio.state.levels.length;
  const t = (ev.clientX - r.left - envelopeInset) / Math.max(1, r.width - 2 * envelopeInset);
  return state.session.firstFrame + Math.round(Math.min(1, Math.max(0, t)) * (n - 1));
}

const drivable = () => state.params.filter((p) => p.control === 'slider' || p.control === 'angle');

function driveRow(key, range) {
  const row = document.createElement('div');
  row.className = 'drive';
  const param = document.createElement('select');
  param.className = 'drive-param';
  param.setAttribute('aria-label', 'parameter the audio drives');
  for (const p of drivable()) {
    const o = document.createElement('option');
    o.value = p.key;
    o.textContent = p.key;
    param.appendChild(o);
  }
  param.value = key;
  const bounds = document.createElement('div');
  bounds.className = 'range';
  const number = (v, label) => {
    const i = document.createElement('input');
    i.type = 'number';
    i.value = String(v);
    i.title = label;
    i.setAttribute('aria-label', label);
    i.addEventListener('change', sendAudio);
    return i;
  };
  const min = number(range[0], 'value in silence');
  const max = number(range[1], 'value at full level');
  min.className = 'drive-min';
  max.className = 'drive-max';
  const remove = document.createElement('button');
  remove.textContent = '×';
  remove.title = 'Remove this drive';
  remove.addEventListener('click', () => { row.remove(); sendAudio(); });
  param.addEventListener('change', sendAudio);
  bounds.append(min, '→', max, remove);
  row.append(param, bounds);
  row.drive = () => [param.value, [Number(min.value), Number(max.value)]];
  return row;
}

// The form is refilled from the server's answer unless it was the form that asked (it is then
// what the user is editing).
function showAudio(st, refill = true) {
  audio.state = st;
  $('audio-settings').hidden = !st.file;
  if (st.file && refill) {
    $('audio-name').textContent = st.file;
    $('audio-band').value = st.band;
    $('audio-attack').value = String(st.attack);
    $('audio-release').value = String(st.release);
    const box = $('drives');
    box.innerHTML = '';
    for (const [key, range] of Object.entries(st.drive || {})) box.appendChild(driveRow(key, range));
  }
  drawEnvelope();
}

// The form as the scene file's "audio" writes it (less its file, which only an upload sets).
function audioForm() {
  const drive = {};
  for (const row of $('drives').children) { const [key, range] = row.drive(); drive[key] = range; }
  return { drive, band: $('audio-band').value, attack: Number($('audio-attack').value), release: Number($('audio-release').value) };
}

async function audioChanged(st, refill = true) {
  showAudio(st, refill);
  await reloadParams();  // the driven parameters say so
  requestPreview();
  $('drives').dataset.applied = JSON.stringify(st.drive || {});
  showError(null);
}

function sendAudio() {
  valueChain = valueChain.then(() => postJson('/api/audio', audioForm())).then((st) => audioChanged(st, false)).catch(async (e) => {
    showError(e);
    try { showAudio(await getJson('/api/audio')); } catch (e2) { /* the error shown says enough */ }
  });
  return valueChain;
}

function addDrive() {
  const taken = new Set(Object.keys(audioForm().drive));
  const list = drivable().filter((p) => !taken.has(p.key));
  const p = list.find((q) => q.key === 'Birth Rate') || list[0];
  if (!p) return;
  $('drives').appendChild(driveRow(p.key, p.control === 'angle' ? [0, 360] : [p.sliderMin, p.sliderMax]));
  sendAudio();
}

async function uploadFile(file, as) {
  if (file.size > state.session.uploadLimit) throw new Error(`${file.name} is larger than the upload limit`);
  await valueChain;
  const res = await api(`/api/upload?as=${as}&name=${encodeURIComponent(file.name)}`, { method: 'POST', body: file });
  return res.json();
}

async function uploadAudio(input) {
  const file = input.files[0];
  if (!file) return;
  try {
    await audioChanged((await uploadFile(file, 'audio')).audio);
  } catch (e) { showError(e); }
  input.value = '';  // the same file chosen again is sent again
}

async function uploadSprite(input) {
  const file = input.files[0];
  if (!file) return;
  try {
    await uploadFile(file, 'sprite');
    await reloadParams();
    requestPreview();
    showError(null);
  } catch (e) { showError(e); }
  input.value = '';
}

// ---- Start
async function start() {
  try {
    await reloadParams();
  } catch (e) { showError(e); return; }
  const s = state.session;
  $('input-name').textContent = s.input;
  const tl = $('timeline');
  tl.min = String(s.firstFrame);
  tl.max = String(s.firstFrame + s.frameCount - 1);
  tl.addEventListener('input', () => setFrame(Number(tl.value)));
  $('play').addEventListener('click', togglePlay);
  $('size').addEventListener('change', requestPreview);
  $('format').addEventListener('change', requestPreview);
  $('save').addEventListener('click', saveScene);
  $('save-preset').addEventListener('click', savePreset);
  $('render').addEventListener('click', startRender);
  $('upload').addEventListener('change', (e) => upload(e.target.files[0]));
  $('sprite-upload').addEventListener('change', (e) => uploadSprite(e.target));
  $('audio-upload').addEventListener('change', (e) => uploadAudio(e.target));
  for (const id of ['audio-band', 'audio-attack', 'audio-release']) $(id).addEventListener('change', sendAudio);
  $('drive-add').addEventListener('click', addDrive);
  $('audio-remove').addEventListener('click', () => {
    valueChain = valueChain.then(() => postJson('/api/audio/remove', {})).then(audioChanged).catch(showError);
  });
  $('envelope').addEventListener('click', (e) => setFrame(envelopeFrame(e)));
  window.addEventListener('resize', drawEnvelope);
  try { showAudio(await getJson('/api/audio')); } catch (e) { showError(e); }
  $('source-kind').addEventListener('change', () => { showSourceFields(); applySource(); });
  for (const id of ['source-diameter', 'source-text', 'source-size'])
    $(id).addEventListener('change', applySource);  // on Enter or leaving the field
  $('source-apply').addEventListener('click', applySource);
  document.addEventListener('keydown', (e) => {
    const t = e.target;
    if (t && (t.tagName === 'INPUT' && (t.type === 'text' || t.type === 'number') || t.tagName === 'SELECT' || t.tagName === 'TEXTAREA')) return;
    if (e.key === ' ') { e.preventDefault(); togglePlay(); }
    else if (e.key === 'ArrowRight') { e.preventDefault(); step(1, false); }
    else if (e.key === 'ArrowLeft') { e.preventDefault(); step(-1, false); }
  });
  setFrame(s.firstFrame);
  loadPresets();
}

start();
