// Reads velto-app's stdout line by line; the returned function waits for
// the next line matching a pattern (lines before it are consumed).
export function lineWatcher(child) {
  const lines = [];
  let partial = '';
  let wake = () => {};
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (chunk) => {
    partial += chunk;
    const parts = partial.split('\n');
    partial = parts.pop();
    lines.push(...parts);
    wake();
  });
  return async (pattern, timeout = 30000) => {
    const deadline = Date.now() + timeout;
    for (;;) {
      const index = lines.findIndex((line) => pattern.test(line));
      if (index >= 0) return lines.splice(0, index + 1).pop();
      if (Date.now() > deadline) throw new Error(`no app line matched ${pattern}: ${lines.join(' | ')}`);
      await new Promise((resolve) => {
        const timer = setTimeout(resolve, 200);
        wake = () => { clearTimeout(timer); resolve(); };
      });
    }
  };
}
