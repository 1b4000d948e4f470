#!/usr/bin/env node
// Moves modules of ui/src and rewrites every relative path that names them: imports, dynamic
// imports and the tests' module mocks, in every file of ui/src (the moved ones included, whose own
// relative paths are made again from their new folder). Run again after a merge brought files
// that still name a module at its old place: a module already moved is left where it is and only
// the paths that name its old place are rewritten.
//
//   node scripts/ui-move.mjs OLD NEW [OLD NEW ...]
//
// OLD and NEW are paths under ui/src without the extension ("frame/routes" "lib/routes"); the
// module keeps its extension.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync, renameSync, statSync, writeFileSync } from 'node:fs';
import { dirname, join, posix } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const ui = join(root, 'ui');
const CODE = ['.ts', '.tsx', '.js', '.jsx'];

const pairs = process.argv.slice(2);
if (pairs.length === 0 || pairs.length % 2 !== 0) {
  console.error('usage: node scripts/ui-move.mjs OLD NEW [OLD NEW ...]');
  process.exit(2);
}
// Paths from here on are relative to ui/: "src/frame/routes".
const moves = new Map();
for (let i = 0; i < pairs.length; i += 2) moves.set(`src/${pairs[i]}`, `src/${pairs[i + 1]}`);

function files(folder) {
  const out = [];
  for (const entry of readdirSync(join(ui, folder))) {
    const path = posix.join(folder, entry);
    if (statSync(join(ui, path)).isDirectory()) out.push(...files(path));
    else if (CODE.some((ext) => entry.endsWith(ext))) out.push(path);
  }
  return out;
}

const stemOf = (file) => file.replace(/\.(tsx?|jsx?)$/, '');
const sources = files('src');
const stems = new Set(sources.map(stemOf));
// The build's own configuration files beside src/ name modules in it too.
const configs = readdirSync(ui).filter((entry) => /\.config\.(ts|js|mjs)$/.test(entry));
const before = [...sources, ...configs];

// Where each file is after the moves: old path -> new path.
const placed = new Map(before.map((file) => [file, file]));
for (const file of sources) {
  const target = moves.get(stemOf(file));
  if (target) placed.set(file, target + file.slice(stemOf(file).length));
}

function resolvedStem(fromFolder, spec) {
  const bare = stemOf(posix.normalize(posix.join(fromFolder, spec)));
  if (moves.has(bare) || stems.has(bare)) return { stem: bare, index: false };
  if (stems.has(`${bare}/index`)) return { stem: bare, index: true };
  return null;
}

function specFrom(folder, path) {
  const rel = posix.relative(folder, path);
  return rel.startsWith('.') ? rel : `./${rel}`;
}

const literal = /(['"])(\.\.?\/[^'"\n]*)\1/g;
let changed = 0;
for (const file of before) {
  const oldFolder = posix.dirname(file);
  const newFile = placed.get(file);
  const newFolder = posix.dirname(newFile);
  const text = readFileSync(join(ui, file), 'utf8');
  const next = text.replace(literal, (whole, quote, spec) => {
    const found = resolvedStem(oldFolder, spec);
    if (found) {
      const stem = found.index ? found.stem : (moves.get(found.stem) ?? found.stem);
      const extension = spec.match(/\.(tsx?|jsx?)$/)?.[0] ?? '';
      if (stem === found.stem && oldFolder === newFolder) return whole;
      return quote + specFrom(newFolder, stem) + extension + quote;
    }
    // Another file (a style sheet, the package file): only a moved file needs its path again.
    if (oldFolder === newFolder) return whole;
    const target = posix.normalize(posix.join(oldFolder, spec));
    if (!existsSync(join(ui, target))) return whole;
    return quote + specFrom(newFolder, target) + quote;
  });
  if (next !== text) {
    writeFileSync(join(ui, file), next);
    changed += 1;
  }
}

const inGit = (() => {
  try {
    execFileSync('git', ['-C', root, 'rev-parse', '--is-inside-work-tree'], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
})();
let moved = 0;
for (const [file, target] of placed) {
  if (file === target) continue;
  mkdirSync(dirname(join(ui, target)), { recursive: true });
  if (inGit) execFileSync('git', ['-C', root, 'mv', join('ui', file), join('ui', target)]);
  else renameSync(join(ui, file), join(ui, target));
  moved += 1;
}
console.log(`ui-move: ${moved} moved, ${changed} rewritten`);
