// The calendar feed stand-in (tests/calendar, built as calendar-feed-server beside the program):
// serves the files of a folder on loopback; a file "<name>.status" answers that status instead.
//
//   const feeds = await startFeedServer(t);
//   feeds.write('team.ics', text);
//   await app.call('calendar_add_url', { name: 'Team', url: feeds.url('team.ics') });

import { existsSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { programPath, tempFolder } from './harness.mjs';
import { startHelperProgram } from './stand_in.mjs';

export async function startFeedServer(t) {
  const bin = path.resolve(path.dirname(programPath()), '..', 'tests', 'calendar', 'calendar-feed-server');
  if (!existsSync(bin)) throw new Error(`${bin} does not exist: build the project first`);
  const folder = tempFolder('feeds');
  t.after(() => rmSync(folder, { recursive: true, force: true }));
  const base = await startHelperProgram(t, bin, [folder], (line) => line.replace(/^ready /, ''));
  return {
    url: (name) => `${base}/${name}`,
    write: (name, text) => writeFileSync(path.join(folder, name), text),
  };
}
