// Memory of the pages a benchmark drives in Chromium, read through the DevTools protocol and /proc.
'use strict';
const fs = require('node:fs');

// The largest resident memory of the browser's renderer processes, in MB (`browserCdp`: a session
// from browser.newBrowserCDPSession()).
async function rendererRssMb(browserCdp) {
  const { processInfo } = await browserCdp.send('SystemInfo.getProcessInfo');
  let largest = 0;
  for (const info of processInfo.filter((p) => p.type === 'renderer')) {
    const status = fs.readFileSync(`/proc/${info.id}/status`, 'utf8');
    largest = Math.max(largest, Number(/VmRSS:\s+(\d+)/.exec(status)[1]));
  }
  return largest / 1024;
}

// The page's JavaScript heap in use, in MB (`pageCdp`: a session from context.newCDPSession(page)).
async function jsHeapMb(pageCdp) {
  return (await pageCdp.send('Runtime.getHeapUsage')).usedSize / 1048576;
}

module.exports = { rendererRssMb, jsHeapMb };
