// Summary statistics of a benchmark's repeated timings.
'use strict';

// Minimum, median, 90th percentile and maximum of a non-empty list of numbers.
function summary(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const pick = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return { min: sorted[0], median: pick(0.5), p90: pick(0.9), max: sorted[sorted.length - 1] };
}

// Prints one line: the label, the number of cold contexts measured, and their summary in ms.
function reportTimes(label, values) {
  const s = summary(values);
  console.log(`${label} (${values.length} cold contexts): min ${s.min.toFixed(0)} ms, `
    + `median ${s.median.toFixed(0)} ms, p90 ${s.p90.toFixed(0)} ms, max ${s.max.toFixed(0)} ms`);
}

module.exports = { summary, reportTimes };
