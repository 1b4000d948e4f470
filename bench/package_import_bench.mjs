// Meeting packages of hostile sizes imported through the program as the import dialog does
// (qvpkg_import over the bridge, on a fresh library each): the time from the call to its answer
// and the program's peak resident memory.
//
//   TOVRINAX_BIN=build/default/app/tovrinax node bench/package_import_bench.mjs [CASES (entries,meetings,rows)]
//
// The packages are written by Python's zipfile into the temporary folder and removed at the end
// (about 30 MB): "entries", 100,000 small entries of which 2,000 are the meetings the manifest
// lists; "meetings", 20,000 meetings of one line; "rows", one meeting of 1,200,000 lines (a
// document of 150 MB, written as a stream). Writing "rows" takes about half a minute.
import { execFileSync } from 'node:child_process';
import { readFileSync, rmSync } from 'node:fs';
import path from 'node:path';
import { startWithFreshLibrary, tempFolder } from '../tests/e2e/harness.mjs';

const GOALS = {
  entries: { what: '100,000 entries, 2,000 of them meetings', seconds: 10 },
  meetings: { what: '20,000 meetings', seconds: 60 },
  rows: { what: 'one meeting of 1,200,000 lines', seconds: 60 },
};
const MEMORY_MB = 300;

const WRITER = String.raw`
import json, sys, zipfile
kind, out = sys.argv[1], sys.argv[2]
def dump(v): return json.dumps(v, separators=(',', ':'), sort_keys=True, ensure_ascii=False)
def meeting_row(i):
    return {'id': f'm{i}', 'title': f'Meeting {i}', 'created_at': '2026-01-01T00:00:00+00:00',
            'updated_at': '2026-01-01T00:00:00+00:00'}
def line(i, meeting):
    return {'id': f't{i}', 'meeting_id': meeting, 'transcript': f'line {i} about the budget', 'timestamp': '00:00',
            'audio_start_time': i * 2.0, 'audio_end_time': i * 2.0 + 1.5, 'duration': 1.5, 'speaker': 'Speaker 1'}
def document(i, lines):
    return dump({'tables': {'meetings': [meeting_row(i)], 'transcripts': lines}})
listed = []
with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as z:
    if kind == 'entries':
        for i in range(100000):
            if i % 50 == 0:
                z.writestr(f'meetings/m{i}.json', document(i, [line(i, f'm{i}')]))
                listed.append({'id': f'm{i}', 'title': f'Meeting {i}', 'audio': []})
            else:
                z.writestr(f'notes/{i}.txt', f'an entry no meeting lists, number {i}')
    elif kind == 'meetings':
        for i in range(20000):
            z.writestr(f'meetings/m{i}.json', document(i, [line(i, f'm{i}')]))
            listed.append({'id': f'm{i}', 'title': f'Meeting {i}', 'audio': []})
    else:
        with z.open('meetings/m0.json', 'w', force_zip64=True) as f:
            f.write(('{"tables":{"meetings":[' + dump(meeting_row(0)) + '],"transcripts":[').encode())
            for i in range(1200000):
                f.write(((',' if i else '') + dump(line(i, 'm0'))).encode())
            f.write(b']}}')
        listed.append({'id': 'm0', 'title': 'Meeting 0', 'audio': []})
    z.writestr('manifest.json', json.dumps({'format': 'qvpkg', 'format_version': 1, 'app': 'Tovrinax',
        'app_version': '0.9.0', 'exported_at': '2026-12-18T05:00:00+00:00', 'meetings': listed, 'projects': []}, indent=2))
`;

function cleanupScope() {
  const steps = [];
  return {
    after: (step) => steps.push(step),
    async close() {
      for (const step of steps.reverse()) await step();
    },
  };
}

const peakMb = (pid) => Number(readFileSync(`/proc/${pid}/status`, 'utf8').match(/^VmHWM:\s+(\d+)/m)[1]) / 1024;
const loads = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');

const cases = (process.argv[2] ?? 'entries,meetings,rows').split(',');
const work = tempFolder('package-bench');
let missed = 0;
try {
  for (const kind of cases) {
    const goal = GOALS[kind];
    if (!goal) throw new Error(`unknown case ${kind}: one of ${Object.keys(GOALS).join(', ')}`);
    const file = path.join(work, `${kind}.qvpkg`);
    execFileSync('/usr/bin/python3', ['-c', WRITER, kind, file]);
    const scope = cleanupScope();
    try {
      const app = await startWithFreshLibrary(scope);
      console.log(`${goal.what}: load averages before ${loads()}`);
      const started = process.hrtime.bigint();
      const answer = await app.call('qvpkg_import', { path: file, policy: 'copy' }, { timeoutMs: 3_600_000 });
      const seconds = Number(process.hrtime.bigint() - started) / 1e9;
      const memory = peakMb(app.child.pid);
      const lines = execFileSync('sqlite3', ['-batch', '-cmd', '.timeout 60000', path.join(app.dataDir, 'meeting_minutes.sqlite'),
        'SELECT count(*) FROM transcripts'], { encoding: 'utf8' }).trim();
      console.log(`  imported ${answer.imported} meetings with ${lines} lines, load averages after ${loads()}`);
      const judge = (what, figure, target, met) => {
        console.log(`  ${what.padEnd(40)} ${figure.padEnd(12)} goal ${target.padEnd(12)} ${met ? 'met' : 'NOT MET'}`);
        if (!met) missed++;
      };
      judge('time to the answer', `${seconds.toFixed(1)} s`, `< ${goal.seconds} s`, seconds < goal.seconds);
      judge('peak resident memory of the program', `${memory.toFixed(0)} MB`, `≤ ${MEMORY_MB} MB`, memory <= MEMORY_MB);
    } finally {
      await scope.close();
      rmSync(file, { force: true });
    }
  }
} finally {
  rmSync(work, { recursive: true, force: true });
}
console.log(missed ? `${missed} goal(s) NOT MET` : 'every goal met');
process.exitCode = missed ? 1 : 0;
