import { describe, expect, it } from 'vitest';
// @ts-expect-error: the rewrite is a plain script of ours, without type declarations
import { literalsLeft } from '../../../scripts/bridge-names-rewrite.mjs';

// The pages name commands and events only through the names modules (./names, made from the back
// end, and ../lib/windowEvents), so that a renamed one breaks the type check rather than a page.
// A page that brings a literal back is listed here; `scripts/bridge-names rewrite` replaces it.
describe('command and event names in the pages', () => {
  it('are never written as string literals', () => {
    expect((literalsLeft as () => string[])()).toEqual([]);
  }, 60_000);
});
