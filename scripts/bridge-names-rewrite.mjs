// Rewrites command and event names written as string literals in ui/src into the properties of the
// names module (ui/src/bridge/names.ts): 'meeting_get' becomes Command.meeting_get,
// 'recording-started' AppEvent.recording_started, and the module is imported where it is used.
// The pages' window events (ui/src/lib/windowEvents.ts) the same way: 'tovrinax:seek' becomes
// WindowEvent.seek.
// Run by `scripts/bridge-names rewrite`, again whenever pages bring new literals (the names test
// of ui/src/bridge lists them). A literal the rewrite cannot place (a member's name, one that two
// lists hold) is reported and left alone; element attributes and test ids that read like a name
// are not names.
//
//   node scripts/bridge-names-rewrite.mjs [--check] [FILE...]   (default: every file of ui/src)
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const ui = path.join(root, 'ui');
const ts = createRequire(path.join(ui, 'package.json'))('typescript');
const modulePath = path.join(ui, 'src', 'bridge', 'names.ts');
// Each object of names and the module that holds it.
const modules = { Command: modulePath, AppEvent: modulePath, WindowEvent: path.join(ui, 'src', 'lib', 'windowEvents.ts') };

/** Property by name for each object. */
function readNames() {
  const objects = {};
  for (const [object, file] of Object.entries(modules)) {
    const block = new RegExp(`export const ${object} = \\{\\n([\\s\\S]*?)\\n\\} as const;`).exec(fs.readFileSync(file, 'utf8'));
    if (!block) throw new Error(`${file}: no ${object} object`);
    const byName = new Map();
    for (const [, property, name] of block[1].matchAll(/^ {2}(\w+): '([^']+)',$/gm)) byName.set(name, property);
    objects[object] = { file, byName };
  }
  return objects;
}

function sourceFiles(dir) {
  const found = [];
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) found.push(...sourceFiles(full));
    else if (/\.(ts|tsx)$/.test(entry.name) && !Object.values(modules).includes(full)) found.push(full);
  }
  return found;
}

/** The rewrites of one file's text: edits (start, end, text), the objects it now uses, what was left. */
function rewritesOf(file, text, names) {
  const kind = file.endsWith('.tsx') ? ts.ScriptKind.TSX : ts.ScriptKind.TS;
  const source = ts.createSourceFile(file, text, ts.ScriptTarget.Latest, true, kind);
  const edits = [];
  const used = new Set();
  const left = [];
  const where = (node) => {
    const { line, character } = source.getLineAndCharacterOfPosition(node.getStart(source));
    return `${path.relative(root, file)}:${line + 1}:${character + 1}`;
  };
  const visit = (node) => {
    if (ts.isStringLiteral(node) || ts.isNoSubstitutionTemplateLiteral(node)) {
      const owners = Object.entries(names).filter(([, { byName }]) => byName.has(node.text));
      if (owners.length) place(node, owners);
    }
    ts.forEachChild(node, visit);
  };
  const place = (node, owners) => {
    const parent = node.parent;
    if (ts.isImportDeclaration(parent) || ts.isExportDeclaration(parent) || ts.isExternalModuleReference(parent)) return;
    // Test ids, element attributes and toast ids that happen to read like a name are not names.
    if (ts.isJsxAttribute(parent)) return;
    if (ts.isCallExpression(parent) && /ByTestId$/.test(parent.expression.getText(source))) return;
    if (ts.isPropertyAssignment(parent) && parent.initializer === node && parent.name.getText(source) === 'id') return;
    if (owners.length > 1) return left.push(`${where(node)}: '${node.text}' is in ${owners.map(([object]) => object).join(' and ')}`);
    const [object, { byName }] = owners[0];
    const property = `${object}.${byName.get(node.text)}`;
    if (ts.isLiteralTypeNode(parent)) {
      edits.push({ start: parent.getStart(source), end: parent.getEnd(), text: `typeof ${property}` });
      used.add(object);
      return;
    }
    const isKey = (ts.isPropertyAssignment(parent) || ts.isPropertySignature(parent) || ts.isMethodDeclaration(parent)) && parent.name === node;
    if (isKey && !ts.isPropertyAssignment(parent)) return left.push(`${where(node)}: '${node.text}' names a member`);
    edits.push({ start: node.getStart(source), end: node.getEnd(), text: isKey ? `[${property}]` : property });
    used.add(object);
  };
  visit(source);
  return { source, edits, used, left };
}

/** Adds the objects to the file's import of `module`, or a new import after the last one. */
function withImport(file, text, source, used, module) {
  let specifier = path.relative(path.dirname(file), module).replace(/\.ts$/, '').split(path.sep).join('/');
  if (!specifier.startsWith('.')) specifier = `./${specifier}`;
  const imports = source.statements.filter(ts.isImportDeclaration);
  const existing = imports.find((statement) => statement.moduleSpecifier.text === specifier);
  if (existing) {
    const bindings = existing.importClause?.namedBindings;
    const have = new Set(bindings && ts.isNamedImports(bindings) ? bindings.elements.map((element) => element.name.text) : []);
    const all = [...new Set([...have, ...used])].sort();
    if (all.length === have.size) return text;
    return `${text.slice(0, existing.getStart(source))}import { ${all.join(', ')} } from '${specifier}';${text.slice(existing.getEnd())}`;
  }
  const statement = `import { ${[...used].sort().join(', ')} } from '${specifier}';`;
  const last = imports[imports.length - 1];
  if (!last) return `${statement}\n${text}`;
  return `${text.slice(0, last.getEnd())}\n${statement}${text.slice(last.getEnd())}`;
}

/**
 * The names written as literals in `files` (every file of ui/src when none is given), one line
 * each: where, the literal and what it becomes. The pages' names test expects none.
 */
export function literalsLeft(files = []) {
  const names = readNames();
  const found = [];
  for (const file of files.length ? files : sourceFiles(path.join(ui, 'src'))) {
    const text = fs.readFileSync(file, 'utf8');
    const { edits, left } = rewritesOf(file, text, names);
    for (const edit of edits) found.push(`${path.relative(root, file)}: ${text.slice(edit.start, edit.end)} → ${edit.text}`);
    found.push(...left.map((line) => `left: ${line}`));
  }
  return found;
}

/** Rewrites the literals of `files` (every file of ui/src when none is given); answers how many, in how many files. */
export function rewrite(files = []) {
  const names = readNames();
  let changed = 0;
  let found = 0;
  for (const file of files.length ? files : sourceFiles(path.join(ui, 'src'))) {
    const text = fs.readFileSync(file, 'utf8');
    const { edits, used, left } = rewritesOf(file, text, names);
    for (const line of left) console.log(`left: ${line}`);
    if (!edits.length) continue;
    found += edits.length;
    let next = text;
    for (const edit of [...edits].sort((a, b) => b.start - a.start)) next = next.slice(0, edit.start) + edit.text + next.slice(edit.end);
    for (const module of new Set([...used].map((object) => modules[object]))) {
      const objects = [...used].filter((object) => modules[object] === module);
      const reparsed = ts.createSourceFile(file, next, ts.ScriptTarget.Latest, true, file.endsWith('.tsx') ? ts.ScriptKind.TSX : ts.ScriptKind.TS);
      next = withImport(file, next, reparsed, objects, module);
    }
    fs.writeFileSync(file, next);
    changed += 1;
  }
  return { found, changed };
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const args = process.argv.slice(2);
  const check = args[0] === '--check';
  const files = (check ? args.slice(1) : args).map((file) => path.resolve(file));
  if (check) {
    const found = literalsLeft(files);
    for (const line of found) console.log(line);
    console.log(`${found.length} names written as literals`);
    process.exit(found.length ? 1 : 0);
  }
  const { found, changed } = rewrite(files);
  console.log(`${found} literals rewritten in ${changed} files`);
}
