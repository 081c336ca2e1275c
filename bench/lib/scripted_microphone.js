// Page-side stand-in for the microphone, for benchmarks of the page's WAV recorder: passed to
// page.addInitScript, so it must stay self-contained. It replaces AudioContext and getUserMedia with
// a scripted audio graph, and defines window.feedSeconds(seconds), which hands the recorder's own
// processing callback 4096-sample buffers of a 220 Hz tone at 16 kHz, faster than real time.
'use strict';

function installScriptedMicrophone() {
  window.desktopBridge = { invoke: async () => null };
  let processor = null;
  const node = () => ({ connect() {}, disconnect() {} });
  window.AudioContext = class {
    constructor() { this.sampleRate = 16000; this.state = 'running'; this.destination = node(); }
    createMediaStreamSource() { return node(); }
    createScriptProcessor() { processor = { ...node(), onaudioprocess: null }; return processor; }
    createGain() { return { ...node(), gain: { value: 1 } }; }
    resume() { return Promise.resolve(); }
    close() { return Promise.resolve(); }
  };
  navigator.mediaDevices.getUserMedia = async () => ({ getTracks: () => [] });
  const tone = new Float32Array(4096);
  for (let i = 0; i < tone.length; i++) tone[i] = 0.2 * Math.sin((2 * Math.PI * 220 * i) / 16000);
  const event = { inputBuffer: { getChannelData: () => tone } };
  window.feedSeconds = (seconds) => {
    const buffers = Math.ceil((seconds * 16000) / 4096);
    for (let i = 0; i < buffers; i++) processor.onaudioprocess(event);
  };
}

module.exports = { installScriptedMicrophone };
