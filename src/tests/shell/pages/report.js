// Sends one outcome to the stand-in server, which appends it to reports.jsonl.
window.report = (name, value) =>
  fetch('/report', {method: 'POST', body: JSON.stringify({name, value, page: location.href})});
