// Validates every .glb under a folder; prints each file's errors and warnings
// and exits 1 when any file has one.
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const validator = require('gltf-validator');

function* glbs(dir) {
  for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, e.name);
    if (e.isDirectory()) yield* glbs(p);
    else if (e.name.endsWith('.glb')) yield p;
  }
}

let bad = 0;
let count = 0;
for (const file of glbs(process.argv[2])) {
  const report = await validator.validateBytes(new Uint8Array(fs.readFileSync(file)));
  count++;
  const issues = report.issues.messages.filter((m) => m.severity <= 1);
  if (issues.length) {
    bad++;
    console.log(`${file}:`);
    for (const m of issues) console.log(`  ${m.severity === 0 ? 'error' : 'warning'} ${m.code} ${m.pointer ?? ''}: ${m.message}`);
  }
}
console.log(`${count} files, ${bad} with errors or warnings`);
process.exit(bad || count === 0 ? 1 : 0);
