// A program the browser tests start and talk to by lines: its standard output read line by line, its
// standard input written a line at a time.
'use strict';

const { spawn } = require('child_process');
const path = require('path');
const readline = require('readline');

// nextLine() waits at most `wait` ms for the program's next line.
function startChild(program, args, env = process.env, wait = 90000) {
  const child = spawn(program, args, { stdio: ['pipe', 'pipe', 'inherit'], env });
  const lines = readline.createInterface({ input: child.stdout });
  const waiting = [];
  const queued = [];
  lines.on('line', (line) => { if (waiting.length) waiting.shift()(line); else queued.push(line); });
  const nextLine = () => new Promise((resolve, reject) => {
    if (queued.length) return resolve(queued.shift());
    const timer = setTimeout(() => reject(new Error(`${path.basename(program)} said nothing`)), wait);
    waiting.push((line) => { clearTimeout(timer); resolve(line); });
  });
  return { child, nextLine, send: (text) => child.stdin.write(text + '\n') };
}

module.exports = { startChild };
