// The signs of a running take in its chapter: the elapsed time, the microphone's input level, and
// a warning while the input stays silent (the take goes on). Loaded by the editor after common.js.
'use strict';

const METER_PERIOD_MS = 100;
const METER_FLOOR_DB = -60; // the level bar's empty end
const SILENCE_PEAK = 0.01; // a peak below this (-40 dBFS) is silence: a muted or missing microphone
const SILENCE_WARNING_MS = 4000;

// The meter's markup, hidden until a take starts.
function takeMeterMarkup() {
  return '<div class="take-meter" hidden>' +
    '<span class="rec-elapsed" role="timer" aria-label="' + escapeHtml(t('rec_elapsed_label')) + '">0:00</span>' +
    '<div class="rec-level" role="meter" aria-label="' + escapeHtml(t('rec_level_label')) +
    '" aria-valuemin="0" aria-valuemax="100" aria-valuenow="0"><div class="rec-level-bar"></div></div></div>' +
    '<p class="rec-silence-warning" role="alert" hidden>' + escapeHtml(t('rec_silence_warning')) + '</p>';
}

// The highest absolute sample of a buffer.
function peakOf(samples) {
  let peak = 0;
  for (let i = 0; i < samples.length; i++) {
    const v = Math.abs(samples[i]);
    if (v > peak) peak = v;
  }
  return peak;
}

// A peak as a share of the bar, on a decibel scale from METER_FLOOR_DB to 0 dBFS.
function levelShare(peak) {
  if (!(peak > 0)) return 0;
  const db = 20 * Math.log10(peak);
  return Math.max(0, Math.min(1, (db - METER_FLOOR_DB) / -METER_FLOOR_DB));
}

function formatElapsed(ms) {
  const seconds = Math.max(0, Math.floor(ms / 1000));
  const minutes = Math.floor(seconds / 60);
  const hours = Math.floor(minutes / 60);
  const mmss = String(minutes % 60).padStart(hours ? 2 : 1, '0') + ':' + String(seconds % 60).padStart(2, '0');
  return hours ? hours + ':' + mmss : mmss;
}

// An analyser on the stream that feeds the meter every period; null when the engine has none.
function listenToStream(meter, stream) {
  const AudioContextClass = window.AudioContext || window.webkitAudioContext;
  if (!AudioContextClass) return null;
  try {
    const context = new AudioContextClass();
    const analyser = context.createAnalyser();
    analyser.fftSize = 2048;
    context.createMediaStreamSource(stream).connect(analyser);
    if (context.state === 'suspended' && context.resume) context.resume().catch(() => {});
    const samples = new Float32Array(analyser.fftSize);
    const timer = setInterval(() => {
      analyser.getFloatTimeDomainData(samples);
      meter.feed(peakOf(samples));
    }, METER_PERIOD_MS);
    return () => {
      clearInterval(timer);
      context.close().catch(() => {});
    };
  } catch {
    return null;
  }
}

// Starts the signs of a take in `block`. The meter is fed with peaks (`feed`), by the recorder's own
// samples or by `listen(stream)`; `stop()` hides it. Never throws for want of Web Audio.
function startTakeMeter(block) {
  const find = (cls) => block.querySelector('.' + cls);
  const box = find('take-meter');
  const elapsed = find('rec-elapsed');
  const level = find('rec-level');
  const bar = find('rec-level-bar');
  const warning = find('rec-silence-warning');
  const startedAt = Date.now();
  let lastSoundAt = startedAt;
  let shown = 0;
  let unlisten = null;
  const meter = {
    feed(peak) {
      if (peak >= SILENCE_PEAK) lastSoundAt = Date.now();
      shown = Math.max(levelShare(peak), shown);
    },
    listen(stream) {
      if (!unlisten) unlisten = listenToStream(meter, stream);
    },
    stop() {
      clearInterval(timer);
      if (unlisten) unlisten();
      box.hidden = true;
      warning.hidden = true;
    },
  };
  const tick = () => {
    const now = Date.now();
    elapsed.textContent = formatElapsed(now - startedAt);
    bar.style.width = Math.round(shown * 100) + '%';
    level.setAttribute('aria-valuenow', String(Math.round(shown * 100)));
    shown *= 0.7; // the bar falls back between peaks
    warning.hidden = now - lastSoundAt < SILENCE_WARNING_MS;
  };
  const timer = setInterval(tick, METER_PERIOD_MS);
  box.hidden = false;
  warning.hidden = true;
  tick();
  return meter;
}
