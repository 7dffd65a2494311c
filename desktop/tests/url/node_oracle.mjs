// Reads one input per line, written '>' and its bytes in base64, from the file named on the command
// line and prints, per input, Node's WHATWG URL parse of it as one JSON line:
// {href, hostname, port, pathname} or null when Node rejects it.
import fs from 'node:fs';

const lines = fs.readFileSync(process.argv[2], 'utf8').split('\n');
const out = [];
for (const line of lines) {
  if (!line.startsWith('>')) continue;
  const input = Buffer.from(line.slice(1), 'base64').toString('utf8');
  let result = null;
  try {
    const url = new URL(input);
    result = { href: url.href, hostname: url.hostname, port: url.port, pathname: url.pathname };
  } catch {
    result = null;
  }
  out.push(JSON.stringify(result));
}
process.stdout.write(out.join('\n') + '\n');
