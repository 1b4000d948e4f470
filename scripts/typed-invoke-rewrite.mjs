// Drops the answer types that pages write at their calls (`invoke<Meeting[]>(Command.x, …)`,
// `invokeRows<Row>(Command.x, …)`) for every command whose answer the names module
// (ui/src/bridge/names.ts) types from the back end's records: the call then takes its answer's
// type from there. Run by `scripts/bridge-names types`, again after commands gained their types
// or pages brought new calls; a call the rewrite cannot drop (its command's answer is not typed
// yet, or the command is no `Command.x`) is left alone and, with --check, reported.
//
//   node scripts/typed-invoke-rewrite.mjs [--check] [FILE...]   (default: every file of ui/src)
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const ui = path.join(root, 'ui');
const ts = createRequire(path.join(ui, 'package.json'))('typescript');
const modulePath = path.join(ui, 'src', 'bridge', 'names.ts');

/** Property -> name of the Command object, and the names whose answer is typed. */
function readModule() {
  const text = fs.readFileSync(modulePath, 'utf8');
  const block = /export const Command = \{\n([\s\S]*?)\n\} as const;/.exec(text);
  if (!block) throw new Error(`${modulePath}: no Command object`);
  const byProperty = new Map();
  for (const [, property, name] of block[1].matchAll(/^ {2}(\w+): '([^']+)',$/gm)) byProperty.set(property, name);
  const typed = new Set();
  const types = /export interface CommandTypes \{\n([\s\S]*?)\n\}/.exec(text);
  for (const [, quoted, bare, answer] of (types?.[1] ?? '').matchAll(/^ {2}(?:'([^']+)'|(\w+)): \{ args: .*; answer: (.*) \};$/gm))
    if (answer !== 'unknown') typed.add(quoted ?? bare);
  return { byProperty, typed };
}

function sourceFiles(dir) {
  const found = [];
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) found.push(...sourceFiles(full));
    else if (/\.(ts|tsx)$/.test(entry.name) && !/\.test\.tsx?$/.test(entry.name) && full !== modulePath) found.push(full);
  }
  return found;
}

const CALLS = new Set(['invoke', 'invokeRows']);

function calleeName(expression) {
  if (ts.isIdentifier(expression)) return expression.text;
  if (ts.isPropertyAccessExpression(expression)) return expression.name.text;
  return null;
}

/** The spans of the type arguments to drop, and the calls left with theirs. */
function rewritesOf(file, text, names) {
  const kind = file.endsWith('.tsx') ? ts.ScriptKind.TSX : ts.ScriptKind.TS;
  const source = ts.createSourceFile(file, text, ts.ScriptTarget.Latest, true, kind);
  const drops = [];
  const left = [];
  const visit = (node) => {
    if (ts.isCallExpression(node) && node.typeArguments?.length && CALLS.has(calleeName(node.expression))) {
      const first = node.arguments[0];
      const property =
        first && ts.isPropertyAccessExpression(first) && ts.isIdentifier(first.expression) && first.expression.text === 'Command'
          ? first.name.text
          : null;
      const name = property && names.byProperty.get(property);
      if (name && names.typed.has(name)) {
        // From the "<" after the callee to the ">" before the arguments.
        drops.push([node.typeArguments.pos - 1, text.indexOf('>', node.typeArguments.end) + 1]);
      } else {
        const { line, character } = source.getLineAndCharacterOfPosition(node.getStart(source));
        left.push(`${path.relative(root, file)}:${line + 1}:${character + 1}: ${node.getText(source).split('\n')[0].slice(0, 100)}`);
      }
    }
    ts.forEachChild(node, visit);
  };
  visit(source);
  return { drops, left };
}

const args = process.argv.slice(2);
const check = args[0] === '--check';
const files = (check ? args.slice(1) : args).map((file) => path.resolve(file));
const names = readModule();
let dropped = 0;
const leftOver = [];
for (const file of files.length ? files : sourceFiles(path.join(ui, 'src'))) {
  const text = fs.readFileSync(file, 'utf8');
  const { drops, left } = rewritesOf(file, text, names);
  leftOver.push(...left);
  if (check || drops.length === 0) continue;
  let next = text;
  for (const [start, end] of drops.sort((a, b) => b[0] - a[0])) next = next.slice(0, start) + next.slice(end);
  fs.writeFileSync(file, next);
  dropped += drops.length;
}
if (check) {
  for (const line of leftOver) console.log(line);
  process.exit(leftOver.length ? 1 : 0);
}
console.log(`typed-invoke-rewrite: ${dropped} answer types dropped, ${leftOver.length} calls keep theirs`);
