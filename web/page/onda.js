// A waveform's drawing, shared by a recording's player and a line's live view: peaks (pairs of the lowest
// and highest sample of each slice, -127..127) drawn over the first `width` pixels of a canvas's context,
// the part before `played` (0..1) in a lighter blue.
'use strict';

function paintPeaks(g, low, high, width, height, played) {
  const middle = height / 2;
  const count = low.length;
  for (let x = 0; x < width; x++) {
    const first = Math.floor(x * count / width);
    const last = Math.max(first + 1, Math.floor((x + 1) * count / width));
    let lowest = 0, highest = 0;
    for (let i = first; i < last && i < count; i++) {
      lowest = Math.min(lowest, low[i]);
      highest = Math.max(highest, high[i]);
    }
    g.fillStyle = x / width < played ? '#7fd0ff' : '#4c8fd6';
    const top = middle - (highest / 127) * (middle - 2);
    const bottom = middle - (lowest / 127) * (middle - 2);
    g.fillRect(x, top, 1, Math.max(1, bottom - top));
  }
}
