// The pages know the back end's failure kinds by their codes: a code the App's table has and the
// pages lack is shown as a plain sentence and never recognised, one only the pages have is never sent.
import { describe, expect, it } from 'vitest';
import { FAILURE_CODES } from './failureCodes';

// Read as text at collection time: the App's table of kinds and codes.
const [table] = Object.values(
  import.meta.glob('../../../app/records/failure_kind.cpp', { query: '?raw', import: 'default', eager: true }) as Record<string, string>,
);

/** The codes of the App's table: its lines `{FailureKind::no_network, "noNetwork"},`. */
function appCodes(source: string): string[] {
  return [...source.matchAll(/\{\s*FailureKind::\w+\s*,\s*"([^"]*)"\s*\}/g)].map((found) => found[1]);
}

describe('the failure codes', () => {
  it('are the App’s codes, each once', () => {
    expect(table, 'app/records/failure_kind.cpp').toBeTruthy();
    const sent = appCodes(table);
    expect(sent.length).toBeGreaterThan(10);
    expect([...FAILURE_CODES].sort()).toEqual([...sent].sort());
    expect(new Set(FAILURE_CODES).size).toBe(FAILURE_CODES.length);
  });
});
