import { describe, expect, it } from 'vitest';
import { liveProviderInForce, liveTranslationBanner, optionalBanner, optionalGroups, readHiddenGroups, speechLanguageInForce, speechReadiness } from './panels';

describe('live translation banner', () => {
  const route = { source: 'summary', hymt2Ready: true };
  const base = { enabled: true, route, status: { state: 'error' }, loadPaused: false, online: false };
  it.each([
    [{ ...base, enabled: false }, null, null],
    [{ ...base, route: null }, null, null],
    [{ ...base, status: { state: 'running' } }, null, null],
    [{ ...base, status: null, loadPaused: true }, 'v187.lt.pausedBody', null],
    [{ ...base, status: { state: 'paused' } }, 'v187.lt.pausedBody', null],
    [{ ...base, route: { source: 'summary', hymt2Ready: false } }, 'v187.lt.failedDownload', 'download'],
    [{ ...base, status: { state: 'cooldown' } }, 'v187.lt.failedOwn', 'useBuiltin'],
    [{ ...base, route: { source: 'hymt2', hymt2Ready: true } }, 'v187.lt.failedOther', null],
    // Summaries by an online service: live translation never sends there, whatever is downloaded.
    [{ ...base, route: { source: 'summary', hymt2Ready: false }, online: true }, 'v187.lt.localNeeded', 'download'],
    [{ ...base, route: { source: 'own', hymt2Ready: true }, status: { state: 'cooldown' }, online: true }, 'v187.lt.localNeeded', 'useBuiltin'],
    [{ ...base, route: { source: 'hymt2', hymt2Ready: true }, online: true }, 'v187.lt.failedOther', null],
  ])('%o → %s', (input, body, action) => {
    const banner = liveTranslationBanner(input);
    expect(banner?.body ?? null).toBe(body);
    if (banner?.title === 'v187.lt.failedTitle') expect(banner.action).toBe(action);
  });

  it.each([
    ['', 'openai', 'openai'],
    [' summary ', 'openai', 'openai'],
    ['Summary', 'openai', 'Summary'],
    ['ollama', 'openai', 'ollama'],
  ])('the provider in force for "%s" with summaries by %s is %s', (own, summary, expected) => {
    expect(liveProviderInForce(own, summary)).toBe(expected);
  });
});

describe('speech readiness', () => {
  const key = (item: { kind: string; id: string }) => `${item.kind}:${item.id}`;
  const a = { kind: 'speech', id: 'a', sizeMb: 300, ready: false };
  const b = { kind: 'speech', id: 'b', sizeMb: 900, ready: false };
  it.each([
    ['unknown plan', null, {}, {}, null],
    ['everything ready', [{ ...a, ready: true }], {}, {}, null],
    ['two missing', [a, b], {}, {}, { kind: 'missing', size: '1.2 GB' }],
    ['one missing', [a, { ...b, ready: true }], {}, {}, { kind: 'missing', size: '300 MB' }],
    ['size-weighted progress', [a, b], { 'speech:a': 100, 'speech:b': 0 }, {}, { kind: 'downloading', percent: 25 }],
    ['a failure', [a, b], {}, { 'speech:b': 'disk full' }, { kind: 'failed', keys: ['speech:b'] }],
  ] as const)('%s', (_name, plan, progress, failures, expected) => {
    const view = speechReadiness(plan as never, progress, failures, key);
    if (expected === null) expect(view).toBeNull();
    else expect(view).toMatchObject(expected);
  });

  it('with a model in use that hears the language, offers the better one but shows no failure of its download', () => {
    // The user placed a model by hand, as the failure advised: the banner must not go on saying it failed.
    expect(speechReadiness([a, b], {}, { 'speech:b': 'HTTP 404' }, key, 'en', true)).toBeNull();
    expect(speechReadiness([a, b], {}, {}, key, 'en', true)).toMatchObject({ kind: 'missing', size: '1.2 GB' });
    expect(speechReadiness([a, b], { 'speech:b': 50 }, {}, key, 'en', true)).toMatchObject({ kind: 'downloading' });
  });

  it.each([
    ['ja', 'en', 'ja'],
    ['', 'en', 'en'],
    ['auto', 'fr', 'fr'],
    ['auto-translate', 'zh-CN', 'zh'],
    [null, 'de', 'de'],
  ])('the language in force of "%s" under %s is %s', (selected, ui, expected) => {
    expect(speechLanguageInForce(selected, ui)).toBe(expected);
  });
});

describe('optional downloads', () => {
  const file = (kind: string, id: string, sizeMb: number, ready = false) => ({ kind, id, sizeMb, ready });
  const key = (item: { kind: string; id: string }) => `${item.kind}:${item.id}`;
  const pack = file('gpu', 'gpu', 600);
  const gpuSpeech = file('speech', 'large-v3-turbo', 1600);
  const translation = file('translation', 'hymt2:1.8b', 1100);
  const summary = file('summary', 'qwen3-4b', 2500);

  it('groups what is missing in order and leaves out what is there', () => {
    expect(optionalGroups([pack, gpuSpeech], translation, summary).map((g) => [g.key, g.files.length])).toEqual([
      ['gpu', 2],
      ['translation', 1],
      ['summary', 1],
    ]);
    expect(optionalGroups([file('gpu', 'gpu', 600, true)], { ...translation, ready: true }, null)).toEqual([]);
  });

  it.each([
    ['offers every group with its size', {}, {}, [], { kind: 'offer', sizes: ['2.2 GB', '1.1 GB'], percents: [null, null] }],
    ['shows the running downloads of a group by their own progress', { 'speech:large-v3-turbo': 50 }, {}, ['gpu', 'translation'], { kind: 'offer', sizes: ['2.2 GB', '1.1 GB'], percents: [50, null] }],
    ['shows a failure before anything else', {}, { 'translation:hymt2:1.8b': 'No connection' }, [], { kind: 'failed', keys: ['translation:hymt2:1.8b'] }],
    ['stays away once every group shown was put off', {}, {}, ['gpu', 'translation'], null],
    ['comes back for a group not put off yet', {}, {}, ['gpu'], { kind: 'offer', sizes: ['2.2 GB', '1.1 GB'], percents: [null, null] }],
  ])('%s', (_name, progress, failures, hidden, expected) => {
    const view = optionalBanner(optionalGroups([pack, gpuSpeech], translation, null), progress, failures, hidden, key, 'en');
    const shown = view?.kind === 'offer' ? { kind: 'offer', sizes: view.groups.map((g) => g.size), percents: view.groups.map((g) => g.percent) } : view;
    expect(shown).toEqual(expected);
  });

  it('reads the groups put off from their stored list', () => {
    expect(readHiddenGroups('gpu, summary,')).toEqual(['gpu', 'summary']);
    expect(readHiddenGroups(null)).toEqual([]);
  });
});
