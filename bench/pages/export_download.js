// Benchmark driver, added to the gallery by bench/shell_export_download.sh: each time a story named
// "cue-N" is published, saves the export of story STORY_ID through the page runtime (as the
// gallery's button does) and reports /saved/N/MS or /failed/N/MS to the listener on REPORT_PORT.
(async () => {
  const story = 'STORY_ID';
  const listener = 'http://127.0.0.1:REPORT_PORT';
  let outcome = '';
  window.alert = (message) => { outcome = String(message); };
  const published = async (name) => {
    const answer = await (await fetch('/api/stories')).json();
    const list = Array.isArray(answer) ? answer : answer.stories || [];
    return list.some((s) => s.storyName === name);
  };
  for (let n = 1; ; n++) {
    while (!(await published('cue-' + n))) await new Promise((resolve) => setTimeout(resolve, 50));
    const t0 = performance.now();
    await downloadExport('/api/admin/stories/' + story + '/export/html', story + '.html', null, 'bench');
    const ms = Math.round(performance.now() - t0);
    const kind = outcome.startsWith('Saved to ') ? 'saved' : 'failed';
    await fetch(`${listener}/${kind}/${n}/${ms}`, { mode: 'no-cors' });
  }
})();
