import { describe, expect, it } from 'vitest';

describe('feedback address', async () => {
  const { feedbackUrl, webViewSystem } = await import('./reportProblem');
  it('names the system by what the web view offers, never as Windows', () => {
    expect([webViewSystem('Linux', '6.1.0'), webViewSystem(' Linux ', ''), webViewSystem(undefined, null)]).toEqual(['Linux 6.1.0', 'Linux', '']);
  });
  it('trims, cuts and leaves out empty values', () => {
    const url = new URL(feedbackUrl({ version: ' 2.1.9 ', build: '2025-01-02T03:04Z', os: '', lang: 'x'.repeat(50) }, 'https://feedback.invalid/form'));
    expect([...url.searchParams]).toEqual([
      ['product', 'desktop'],
      ['version', '2.1.9'],
      ['build', '2025-01-02T03:04Z'],
      ['lang', 'x'.repeat(40)],
    ]);
  });
});
